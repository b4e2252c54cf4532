// The slow-adapter relay that tests and benchmarks put between a program and a simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/sim/PcLine.h"
#include "tools/tarnsim/TarnSim.h"
#include "tools/usbrelay/UsbRelay.h"

namespace {

using namespace simtest;
using namespace std::chrono_literals;

// Far longer than any test waits: a byte that arrives shows the relay did not hold it.
constexpr auto kHoldForever = std::chrono::microseconds(60s);

class UsbRelayTest : public ::testing::Test {
protected:
    void start(std::chrono::microseconds latency) {
        tarnsim::Options simOptions;
        simOptions.pace = false;
        // Never starting over after a quiet time: on a busy machine a test's own pauses can
        // stretch past it, and the unit would then ignore what follows as "waiting for ENQ".
        simOptions.restartAfter = std::chrono::milliseconds(0);
        sim_ = std::make_unique<tarnsim::TarnSim>(simOptions);
        ASSERT_TRUE(sim_->start()) << sim_->errorText();
        usbrelay::Options options;
        options.device = sim_->slavePath();
        options.latency = latency;
        relay_ = std::make_unique<usbrelay::UsbRelay>(options);
        ASSERT_TRUE(relay_->start()) << relay_->errorText();
        ASSERT_TRUE(pc_.open(relay_->slavePath(), 38400)) << pc_.errorText();
    }

    std::unique_ptr<tarnsim::TarnSim> sim_;
    std::unique_ptr<usbrelay::UsbRelay> relay_;
    PcLine pc_;
};

// The unit hears only 38400 bit/s, and the relay's line to it starts at 9600: an answered
// ENQ shows the program's rate reached the device.
TEST_F(UsbRelayTest, PassesEveryByteBothWaysAtTheProgramsRate) {
    start(0us);
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    const Bytes data{0x00, 0x05, 0x06, 0x11, 0x13, 0xFF, 0x1A, 0x0D};
    for (std::uint8_t b : data)
        ASSERT_EQ(pc_.exchange({b}, 1), Bytes{b});
    EXPECT_EQ(sim_->received(), data);
    EXPECT_EQ(relay_->toDevice(), data.size() + 1);
    EXPECT_EQ(relay_->toProgram(), data.size() + 1);
}

TEST_F(UsbRelayTest, HoldsAShortBatchUntilTheLatencyTimerAndAFullPacketNot) {
    start(kHoldForever);
    ASSERT_TRUE(pc_.send({0x05}));
    EXPECT_EQ(pc_.receiveAll(kQuietWait), Bytes{}) << "one byte is held for the timer";

    // The ACK and 61 echoes make a full 62-byte packet, which the chip sends at once.
    Bytes data(61);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x20 + i);
    ASSERT_TRUE(pc_.send(data));
    Bytes expected{0x06};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(pc_.receive(expected.size()), expected);
}

TEST_F(UsbRelayTest, AReplyComesNoSoonerThanTheLatencyTimer) {
    constexpr auto kLatency = 50ms;
    start(kLatency);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    EXPECT_GE(std::chrono::steady_clock::now() - sent, kLatency);
}

TEST_F(UsbRelayTest, TheProgramsPortLosesItsLineWhenTheDeviceGoes) {
    start(0us);
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    sim_->stop();
    EXPECT_TRUE(pc_.hungUp());
}

TEST(UsbRelay, ADeviceThatCannotBeOpenedIsNamed) {
    usbrelay::Options options;
    options.device = "/nonexistent/tty";
    usbrelay::UsbRelay relay(options);
    EXPECT_FALSE(relay.start());
    EXPECT_NE(relay.errorText().find("/nonexistent/tty"), std::string::npos);
    EXPECT_TRUE(relay.slavePath().empty());
}

}  // namespace
