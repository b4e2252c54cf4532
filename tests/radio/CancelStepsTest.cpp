// The write procedure's command sequence seen from the radio: Cancel while any step's reply is
// awaited ends the attempt there, and matching that locks only at the slowest rate.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <thread>

#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/radio/TestWindow.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCancelBlocks = 3;

class CommandSequence : public ::testing::Test {
protected:
    void SetUp() override {
        state.selectedFileName = radiotest::WriteFile(
            dir, "KP207_V0103.SFL",
            radiotest::PlainSfl({{0, radiotest::Pattern(128 * kCancelBlocks - 9)}}));
        int key = 0;
        image = firmware::BuildFirmwareImage(state.selectedFileName, key);
        state.productName = "PLV724";
        state.comPortNumber = radiotest::FreshComNumber();
    }
    void TearDown() override {
        radio.CloseRadioPort();
        if (sim)
            sim->stop();
    }
    void Plug(radiosim::Options options) {
        sim = radiotest::StartRadio(std::move(options), state.comPortNumber).sim;
        ASSERT_NE(sim, nullptr);
    }

    QTemporaryDir dir;
    firmware::FirmwareImage image;
    std::unique_ptr<radiosim::RadioSim> sim;
    TMainState state;
    TestWindow window;
    TRadio radio{state, window};
};

// A step's request has reached the radio, whose reply is held back, when the exchange before
// it is the last one logged and more bytes have arrived than the log accounts for.
struct CancelCase {
    const char* name;
    std::uint8_t command;
    int occurrence;          // of the command in the attempt
    std::uint8_t before;     // first byte of the exchange just before it
    std::size_t beforeSize;  // and its length (blocks and the end packet both begin 0x50)
    int next;                // the command that must never be sent; -1: none follows
    // Which exchange of that kind it is: the status inquiry comes twice, and the request after
    // the first may reach the radio before the radio has logged it.
    int beforeOccurrence = 1;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelInStep : public CommandSequence, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelInStep, AttemptEndsAsACancelAndTheNextCommandIsNeverSent) {
    const CancelCase& c = GetParam();
    constexpr auto kHeldBack = 1000ms;  // longer than the 500 ms of the short steps' timer
    radiosim::CommandFault late;
    late.command = c.command;
    late.kind = radiosim::ReplyFault::Late;
    late.occurrence = c.occurrence;
    late.delay = kHeldBack;
    radiosim::Options options;
    options.commandFaults = {late};
    Plug(options);

    bool cancelled = false;
    window.onProcessMessages = [&] {
        if (cancelled)
            return;
        const auto log = sim->commandLog();
        std::uint64_t logged = 0;
        for (const auto& e : log)
            logged += e.request.size();
        const auto isBefore = [&](const radiosim::Exchange& e) {
            return e.request.front() == c.before && e.request.size() == c.beforeSize;
        };
        if (!log.empty() && isBefore(log.back()) &&
            std::count_if(log.begin(), log.end(), isBefore) == c.beforeOccurrence &&
            sim->counters().bytesReceived > logged) {
            state.cancelFlag = true;  // what the busy dialog's Cancel does
            cancelled = true;
        }
    };
    window.answers = {true};
    const TWriteOutcome outcome = radio.RunWriteProcedure();

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(outcome.result, TWriteResult::Cancelled);
    // The port is closed: the radio gets what was handed to the line and nothing more. Its own
    // count reaching that number is the end of the line's traffic, and the log is complete.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sim->counters().bytesReceived < outcome.BytesSent() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sim->counters().bytesReceived, outcome.BytesSent());
    // The held-back reply still comes, and with it the command's entry in the log.
    while (radiotest::CountCommand(*sim, c.command) < static_cast<std::size_t>(c.occurrence) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(radiotest::CountCommand(*sim, c.command), static_cast<std::size_t>(c.occurrence));
    if (c.next >= 0) {
        EXPECT_EQ(radiotest::CountCommand(*sim, static_cast<std::uint8_t>(c.next)), 0u)
            << "the command after the cancelled step was sent";
    }
    const auto log = sim->commandLog();
    EXPECT_EQ(log.back().request.front(), c.command);

    // A cancel: no box, no success, the window as it was, the port closed.
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_TRUE(window.errorReports.empty());
    EXPECT_EQ(window.events, (std::vector<std::string>{"write begins", "working", "idle", "write ends"}));
    EXPECT_EQ(window.stepText, "Now writing...");
    EXPECT_EQ(window.busyBegun, 1);
    EXPECT_FALSE(window.busyShown);
    EXPECT_FALSE(window.progressVisible);
    EXPECT_EQ(radio.RadioPort(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, CancelInStep,
    ::testing::Values(CancelCase{"ProgrammingUnitInquiry", 0x27, 1, 0x55, 1, 0x29},
                      CancelCase{"Inquiry29", 0x29, 1, 0x27, 1, 0x10},
                      CancelCase{"DeviceSelection", 0x10, 1, 0x29, 1, 0x11},
                      CancelCase{"ClockModeSelection", 0x11, 1, 0x10, 7, 0x3F},
                      CancelCase{"NewBitRateSelection", 0x3F, 1, 0x11, 4, 0x06},
                      CancelCase{"BitRateConfirmation", 0x06, 1, 0x3F, 10, 0x40},
                      CancelCase{"FirstStatusInquiry", 0x4F, 1, 0x40, 1, 0x4D},
                      CancelCase{"BlankCheck", 0x4D, 1, 0x4F, 1, 0x43},
                      CancelCase{"UserMatSelection", 0x43, 1, 0x4D, 1, 0x50},
                      CancelCase{"SecondStatusInquiry", 0x4F, 2, 0x50, 6, 0x4B},
                      CancelCase{"SumCheck", 0x4B, 1, 0x4F, 1, -1, 2}),
    [](const ::testing::TestParamInfo<CancelCase>& row) { return std::string(row.param.name); });

// A radio that locks only on the slowest rate: two silent stages of twenty tries, then the
// whole update at 2400 bit/s until the switch to 38400.
TEST_F(CommandSequence, MatchingThatSucceedsOnlyAt2400ProgramsTheImage) {
    radiosim::Options options;
    options.acceptedRates = {2400};
    Plug(options);
    window.answers = {true};
    radio.RunWriteProcedure();

    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Ok ?");
    const auto mat = sim->mat();
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));

    std::map<int, std::size_t> zeros;  // 0x00 bytes per bit rate
    int confirmRate = 0;
    std::vector<int> selectionRates;
    for (const auto& e : sim->commandLog()) {
        const std::uint8_t first = e.request.front();
        if (first == 0x00)
            ++zeros[e.baudRate];
        if (first == 0x55)
            confirmRate = e.baudRate;
        if (first == 0x27 || first == 0x29 || first == 0x10 || first == 0x11 || first == 0x3F) {
            selectionRates.push_back(e.baudRate);
        }
        if (first == 0x06 || first == 0x40) {
            EXPECT_EQ(e.baudRate, 38400);
        }
    }
    EXPECT_EQ(zeros[9600], 20u);
    EXPECT_EQ(zeros[4800], 20u);
    EXPECT_EQ(zeros[2400], 1u);
    EXPECT_EQ(confirmRate, 2400);
    EXPECT_EQ(selectionRates, std::vector<int>(5, 2400));
}

}  // namespace
