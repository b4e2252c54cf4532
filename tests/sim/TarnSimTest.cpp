// The simulated DSP unit, driven over its pseudo-terminal the way the updater will.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <thread>

#include "tests/sim/PcLine.h"
#include "tools/tarnsim/TarnSim.h"

namespace {

using namespace simtest;

class TarnSimTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE leaves its function with a plain return. The simulator has
    // to start first, as its slave path is what the PC side opens.
    void startSim(tarnsim::Options options = {}) {
        sim_ = std::make_unique<tarnsim::TarnSim>(std::move(options));
        ASSERT_TRUE(sim_->start()) << sim_->errorText();
        ASSERT_TRUE(pc_.open(sim_->slavePath(), 38400)) << pc_.errorText();
    }

    // Declared before pc_ and so destroyed after it: the PC side goes while the simulator still
    // exists.
    std::unique_ptr<tarnsim::TarnSim> sim_;
    PcLine pc_;
};

// ENQ comes first and again later, so a unit that still answered it with 0x06 after the handshake
// would fail at once.
const Bytes kData{0x05, 0x00, 0x06, 0xFF, 0x41, 0x05, 0x42};  // ENQ and ACK values as data too

TEST_F(TarnSimTest, EchoesEveryByteAndKeepsThem) {
    startSim();
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    // Sending one byte at a time and waiting for its echo is what keeps bytesEarly at 0 below.
    for (std::uint8_t b : kData)
        ASSERT_EQ(pc_.exchange({b}, 1), Bytes{b});
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    EXPECT_EQ(sim_->received(), kData);
    EXPECT_EQ(sim_->counters().bytesEarly, 0u) << "each byte waited for its echo";

    // The process id keeps test processes running at the same time from sharing a file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("tarnsim_test_" + std::to_string(::getpid()) + ".out");
    std::string error;
    ASSERT_TRUE(sim_->saveReceived(path.string(), &error)) << error;
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, without skipping whitespace values as
    // formatted reading would.
    const Bytes saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(saved, kData);
    std::filesystem::remove(path);
}

TEST_F(TarnSimTest, SaveToAnUnwritablePlaceSaysWhy) {
    startSim();
    std::string error;
    EXPECT_FALSE(sim_->saveReceived("/nonexistent-dir/x.out", &error));
    EXPECT_NE(error.find("/nonexistent-dir/x.out"), std::string::npos);
}

TEST_F(TarnSimTest, IgnoresBytesBeforeEnq) {
    startSim();
    ASSERT_TRUE(pc_.send({0x41, 0x42}));
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    EXPECT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    EXPECT_EQ(pc_.exchange({0x41}, 1), Bytes{0x41});
    // Only the 0x41 sent after the ENQ is kept; had the earlier bytes counted, this would be 0x41,
    // 0x42, 0x41.
    EXPECT_EQ(sim_->received(), Bytes{0x41});
}

TEST_F(TarnSimTest, HearsNothingAtAnotherRate) {
    startSim();
    ASSERT_TRUE(pc_.reopen(9600));
    ASSERT_TRUE(pc_.send({0x05}));
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    EXPECT_EQ(sim_->counters().bytesGarbled, 1u);
    ASSERT_TRUE(pc_.reopen(38400));
    // An ACK and not an echo of 0x05 shows that the garbled byte left the unit waiting for ENQ.
    EXPECT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
}

// The reply to the same byte tells the phase: 0x06 while waiting for ENQ, 0x05 once receiving, and
// 0x06 again after the power cycle.
TEST_F(TarnSimTest, PowerCycleWaitsForEnqAgain) {
    startSim();
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x05}) << "after the ACK, ENQ is data";
    sim_->powerCycle();
    EXPECT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
}

TEST_F(TarnSimTest, LoaderWaitsForEnqAgainAfterAQuietTime) {
    tarnsim::Options options;
    options.restartAfter = std::chrono::milliseconds(1000);
    startSim(options);
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    for (std::uint8_t b : kData)
        ASSERT_EQ(pc_.exchange({b}, 1), Bytes{b});
    // A pause well short of the quiet time, like the PC's after the ACK, keeps it receiving.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x05});
    EXPECT_EQ(sim_->phase(), tarnsim::Phase::Receiving);

    // Longer than the 1000 ms quiet time by 300 ms, to leave room for a late timer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(sim_->phase(), tarnsim::Phase::WaitEnq);
    EXPECT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06}) << "a second transfer starts";
    EXPECT_EQ(pc_.exchange({0x41}, 1), Bytes{0x41});
    // The second transfer starts with an empty store: nothing of kData or the later 0x05 is left.
    EXPECT_EQ(sim_->received(), Bytes{0x41});
    EXPECT_EQ(sim_->counters().loaderRestarts, 1u);
}

TEST_F(TarnSimTest, ANeverRestartingLoaderEchoesEnqAsData) {
    tarnsim::Options options;
    // Zero turns the restart off; it does not mean starting over at once.
    options.restartAfter = std::chrono::milliseconds(0);
    startSim(options);
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pc_.exchange({0x05}, 1), Bytes{0x05});
    EXPECT_EQ(sim_->counters().loaderRestarts, 0u);
}

// Checks only that pacing loses and changes nothing, not how long the echoes take.
TEST_F(TarnSimTest, PacedEchoesStillArrive) {
    tarnsim::Options options;
    options.pace = true;
    startSim(options);
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    for (std::uint8_t b : kData)
        ASSERT_EQ(pc_.exchange({b}, 1), Bytes{b});
}

// One way of misbehaving and the replies it must bring. The test sends as many data bytes as
// echoes has entries, so there may be fewer than in kFaultData but not more; an empty entry means
// that byte brings nothing back.
struct FaultCase {
    const char* name;
    tarnsim::Options options;
    Bytes enqReply;
    std::vector<Bytes> echoes;  // what each byte of kFaultData brings back
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kFaultData{0x10, 0x20, 0x30, 0x40};

class TarnSimFault : public TarnSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TarnSimFault, MisbehavesAsAsked) {
    const FaultCase& c = GetParam();
    startSim(c.options);
    ASSERT_TRUE(pc_.send({0x05}));
    // Collects whatever comes instead of using exchange(), since a case may expect no byte, or
    // two.
    EXPECT_EQ(pc_.receiveAll(), c.enqReply);
    for (std::size_t i = 0; i < c.echoes.size(); ++i) {
        ASSERT_TRUE(pc_.send({kFaultData[i]}));
        EXPECT_EQ(pc_.receiveAll(), c.echoes[i]) << "byte " << i;
    }
}

// Takes a plain function pointer, so the lambdas passed in cannot capture. Each call starts from
// default options, so a case differs from them only in what it sets.
tarnsim::Options with(void (*set)(tarnsim::Options&)) {
    tarnsim::Options o;
    set(o);
    return o;
}

// Positions count data bytes from 0, without the ENQ: wrongEchoAt = 2 hits 0x30, which comes back
// as 0xCF, all its bits inverted, and 0x40 is echoed properly again. With no ACK, or another reply
// in its place, the data byte that follows brings nothing either.
INSTANTIATE_TEST_SUITE_P(
    Faults, TarnSimFault,
    ::testing::Values(
        FaultCase{"noAck", with([](tarnsim::Options& o) { o.noAck = true; }), {}, {{}}},
        FaultCase{"otherAck", with([](tarnsim::Options& o) { o.ackReply = 0x15; }), {0x15}, {{}}},
        FaultCase{"wrongEchoAt2",
                  with([](tarnsim::Options& o) { o.wrongEchoAt = 2; }),
                  {0x06},
                  {{0x10}, {0x20}, {0xCF}, {0x40}}},
        FaultCase{"noEchoAt1",
                  with([](tarnsim::Options& o) { o.noEchoAt = 1; }),
                  {0x06},
                  {{0x10}, {}, {0x30}}},
        FaultCase{"twoBytesAt0",
                  with([](tarnsim::Options& o) { o.doubleEchoAt = 0; }),
                  {0x06},
                  {{0x10, 0x10}, {0x20}}},
        FaultCase{"silent", with([](tarnsim::Options& o) { o.silent = true; }), {}, {{}, {}}}),
    CaseName());

TEST_F(TarnSimTest, CountsBytesSentBeforeTheEchoOfTheLastOne) {
    tarnsim::Options options;
    // The delays keep each reply outstanding long enough for the bytes sent along with it to
    // arrive first.
    options.ackDelay = std::chrono::milliseconds(150);
    options.echoDelay = std::chrono::milliseconds(150);
    startSim(options);
    // A data byte before the ACK, and one before each of two echoes; then one that waited.
    ASSERT_TRUE(pc_.send({0x05, 0x10}));
    EXPECT_EQ(pc_.receive(2), (Bytes{0x06, 0x10}));
    ASSERT_TRUE(pc_.send({0x20, 0x30, 0x40}));
    EXPECT_EQ(pc_.receive(3), (Bytes{0x20, 0x30, 0x40}));
    EXPECT_EQ(pc_.exchange({0x50}, 1), Bytes{0x50});
    // 0x10 came before the ACK, 0x30 before the echo of 0x20, and 0x40 before that of 0x30. 0x20
    // and 0x50 were sent after all earlier replies had been received, so they do not count.
    EXPECT_EQ(sim_->counters().bytesEarly, 3u);
    // Early bytes are counted but not dropped: all five are kept, in order.
    EXPECT_EQ(sim_->received(), (Bytes{0x10, 0x20, 0x30, 0x40, 0x50}));
}

TEST_F(TarnSimTest, LateAckAndEchoesComeThatMuchLater) {
    using Clock = std::chrono::steady_clock;
    tarnsim::Options options;
    options.ackDelay = std::chrono::milliseconds(400);
    options.echoDelay = std::chrono::milliseconds(250);
    startSim(options);
    // Taken before the send, so the measured time cannot come out shorter than the delay. Only
    // lower bounds are checked, as a busy machine may add any amount.
    auto sent = Clock::now();
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(400));
    sent = Clock::now();
    ASSERT_EQ(pc_.exchange({0x41}, 1), Bytes{0x41});
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(250));
    // A slow reply alone does not make a byte early; the PC waited for each one.
    EXPECT_EQ(sim_->counters().bytesEarly, 0u);
}

TEST_F(TarnSimTest, TwoBytesAtOnceArriveTogether) {
    tarnsim::Options options;
    options.doubleEchoAt = 0;
    startSim(options);
    ASSERT_EQ(pc_.exchange({0x05}, 1), Bytes{0x06});
    ASSERT_TRUE(pc_.send({0x10}));
    // The twoBytesAt0 case checks which bytes come back; here both have to come in a single burst.
    EXPECT_EQ(pc_.receiveBurst(), (Bytes{0x10, 0x10}));
}

}  // namespace
