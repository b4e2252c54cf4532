// What the write procedure tells its face beside the fixed texts: the failed attempt's reason
// with its box, the blocks' time left, a slow USB adapter with its cost, and a latency timer
// the port did not get down to 1 ms. Against the simulated radio, through the relay that holds
// replies as an FTDI chip does, and with a sysfs tree of the test's own for the timer.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/radio/TestWindow.h"
#include "tools/usbrelay/UsbRelay.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AdapterPace : public ::testing::Test {
protected:
    void SetUp() override {
        state.productName = "PLV724";
        NewWindow();
    }
    void TearDown() override {
        radio->CloseRadioPort();
        if (relay)
            relay->stop();
        if (sim)
            sim->stop();
        radiotest::UnmapComPort(state.comPortNumber);
    }

    // A fresh face and radio code for each write procedure of a table.
    void NewWindow() {
        radio.reset();
        window = std::make_unique<TestWindow>();
        radio = std::make_unique<TRadio>(state, *window);
    }

    void UseImageOf(int blocks) {
        const std::map<std::uint32_t, std::vector<std::uint8_t>> data = {
            {0x000, radiotest::Pattern(128 * static_cast<std::size_t>(blocks))}};
        state.selectedFileName =
            radiotest::WriteFile(dir, "KP207_V0102.SFL", radiotest::PlainSfl(data));
        int key = 0;
        image = firmware::BuildFirmwareImage(state.selectedFileName, key);
        ASSERT_EQ(image.highestBlock, blocks - 1);
    }

    // The radio on a fresh COM number, through an adapter with this latency timer when one is
    // given. Paced: a block's reply comes after its line time, as on a real line.
    void PlugRadio(radiosim::Options options,
                   std::optional<std::chrono::milliseconds> latency = std::nullopt) {
        sim = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->errorText();
        state.comPortNumber = radiotest::FreshComNumber();
        device = sim->slavePath();
        if (latency) {
            std::string error;
            relay = usbrelay::StartInFront(sim->slavePath(), *latency, &error);
            ASSERT_TRUE(relay) << error;
            device = relay->slavePath();
        }
        radiotest::MapComPort(state.comPortNumber, device);
    }

    static radiosim::Options Paced() {
        radiosim::Options options;
        options.pace = true;
        options.programTime = 0ms;  // the line time alone: a direct line shows no extra delay
        options.eraseTime = 50ms;
        return options;
    }

    void ExpectMatHoldsTheImage() {
        const auto mat = sim->mat();
        ASSERT_GE(mat.size(), image.bytes.size());
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
    }

    QTemporaryDir dir;
    firmware::FirmwareImage image;
    std::unique_ptr<radiosim::RadioSim> sim;
    std::unique_ptr<usbrelay::UsbRelay> relay;
    std::string device;
    TMainState state;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<TRadio> radio;
};

TEST_F(AdapterPace, ASlowAdapterIsToldOnceWithItsCostAndADirectLineNot) {
    // The 32 replies the rule wants, judged once. The direct line's radio replies as soon as
    // it has read a block: on a busy machine a paced one's replies come late too (by the
    // scheduler, not the line), and a direct line would rightly look slow.
    constexpr int kBlocks = 32;
    const struct {
        const char* what;
        std::chrono::milliseconds latency;
        bool slow;
    } cases[] = {
        {"FTDI default, 16 ms", 16ms, true},
        {"no latency", 0ms, false},
    };
    UseImageOf(kBlocks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewWindow();
        radiosim::Options options = Paced();
        options.pace = c.slow;
        PlugRadio(options, c.latency);
        window->answers = {true};
        const TWriteOutcome outcome = radio->RunWriteProcedure();
        ASSERT_EQ(outcome.result, TWriteResult::Written)
            << "failed at " << StepName(outcome.Last()->failedStep) << ", "
            << FailureKindName(outcome.Last()->failure) << " in attempt "
            << outcome.attempts.size();
        ExpectMatHoldsTheImage();
        ASSERT_EQ(window->slowReplies.size(), c.slow ? 1U : 0U);
        if (c.slow) {
            const TSlowReplies& slow = window->slowReplies[0];
            EXPECT_EQ(slow.device, device);
            EXPECT_GE(slow.medianExtra, 4ms);
            // Each block's 135 bytes take 35.2 ms at 38400 bit/s; the adapter adds its timer.
            const auto lineTime = platform::LineTimeOfBytes(135, 38400);
            EXPECT_GE(slow.blocksAtPace, kBlocks * (lineTime + 4ms));
            EXPECT_LE(slow.blocksAt1Ms, kBlocks * (lineTime + 1ms));
            EXPECT_GT(slow.blocksAtPace, slow.blocksAt1Ms);
        }
        // The bytes on the line are the same either way.
        EXPECT_EQ(sim->counters().blocksProgrammed, static_cast<std::uint64_t>(kBlocks));
        EXPECT_TRUE(window->timersHigh.empty()) << "a pseudo-terminal has no latency timer";
        radio->CloseRadioPort();
        if (relay) {
            relay->stop();
            relay.reset();
        }
        sim->stop();
    }
}

TEST_F(AdapterPace, TimeLeftComesAfterTheEighthBlockAndIsClearedAtTheEnd) {
    UseImageOf(12);
    PlugRadio({});
    window->answers = {true};
    ASSERT_EQ(radio->RunWriteProcedure().result, TWriteResult::Written);
    ASSERT_GE(window->timeLeft.size(), 2U);
    // The first comes once block 8 is acknowledged: with 8 blocks sent, the 9th not yet.
    const ToldTimeLeft& first = window->timeLeft.front();
    ASSERT_TRUE(first.left.has_value());
    EXPECT_EQ(first.blocksSent, 8);
    EXPECT_FALSE(window->timeLeft.back().left.has_value());
    EXPECT_EQ(window->timeLeft.back().blocksSent, 12);
}

TEST_F(AdapterPace, AFailedAttemptsBoxCarriesThatAttemptsReason) {
    UseImageOf(12);
    radiosim::Options options;
    options.blockFaults = {{5, radiosim::BlockFaultKind::ErrorCode, radiosim::kErrProgramming}};
    PlugRadio(options);
    window->answers = {false};
    ASSERT_EQ(radio->RunWriteProcedure().result, TWriteResult::Failed);
    ASSERT_EQ(window->boxes.size(), 1U);
    EXPECT_EQ(window->boxes[0].text, "Problem on COM port");
    EXPECT_EQ(window->boxes[0].kind, TRadioMessage::Problem);
    const std::string& reason = window->boxes[0].reason;
    EXPECT_NE(reason.find("The radio refused block 6 of 12."), std::string::npos) << reason;
    EXPECT_NE(reason.find("error 0x53"), std::string::npos) << reason;
    EXPECT_NE(reason.find("erased"), std::string::npos) << reason;
    // A failed attempt clears the time left it may have shown.
    if (!window->timeLeft.empty()) {
        EXPECT_FALSE(window->timeLeft.back().left.has_value());
    }
}

// After the port opens: an adapter whose timer stayed above 1 ms is told once a write
// procedure, though the port opens again at 38400 bit/s; one at 1 ms or one the system tells
// nothing of (a pseudo-terminal) is not.
TEST_F(AdapterPace, ALatencyTimerAboveOneMsIsToldOnceAfterTheOpen) {
    const struct {
        const char* what;
        std::optional<int> timerMs;
        bool told;
    } cases[] = {
        {"16 ms", 16, true},
        {"1 ms", 1, false},
        {"nothing known", std::nullopt, false},
    };
    UseImageOf(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewWindow();
        PlugRadio({});
        QTemporaryDir sysfs;
        ASSERT_TRUE(sysfs.isValid());
        const fs::path tty = fs::canonical(device).filename();
        const fs::path port =
            fs::path(sysfs.path().toStdString()) / "class" / "tty" / tty / "device";
        fs::create_directories(port);
        if (c.timerMs) {
            std::ofstream(port / "latency_timer") << *c.timerMs << "\n";
        }
        radio->SetSysfsRoot(sysfs.path().toStdString());
        window->answers = {true};
        ASSERT_EQ(radio->RunWriteProcedure().result, TWriteResult::Written);
        ASSERT_EQ(window->timersHigh.size(), c.told ? 1U : 0U);
        if (c.told) {
            EXPECT_EQ(window->timersHigh[0].device, device);
            EXPECT_EQ(window->timersHigh[0].timerMs, 16);
        }
        radio->CloseRadioPort();
        sim->stop();
    }
}

}  // namespace
