// What the radio holds after a write procedure, as the outcome says it, against what the
// simulated radio holds: one row per state, and rows over several attempts.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/radio/TestWindow.h"

namespace {

using namespace std::chrono_literals;
using radiosim::BlockFaultKind;
using radiosim::ReplyFault;

// The image fills blocks 0 to 5, which is 6 * 128 = 768 bytes. The fault rows depend on this
// count: blocks 2 and 3 must exist, and the end packet's occurrence is worked out from it.
constexpr int kStateBlocks = 6;

using Fault = std::function<void(radiosim::Options&)>;

// Makes a fault that Plug applies later, so the arguments are captured by value. Numbered
// occurrences count from 1 among requests with the same first byte. Block packets and the end
// packet both start with 0x50, so the end packet after six blocks is number 7, kStateBlocks + 1.
// Likewise 0x4F with occurrence 2 means the status request after programming, since the first one
// comes before the blocks.
Fault Command(std::uint8_t command, ReplyFault kind, int occurrence = 0) {
    return [=](radiosim::Options& o) {
        radiosim::CommandFault f;
        f.command = command;
        f.kind = kind;
        f.occurrence = occurrence;
        // The erase command gets the code that the explanation words as "erasure"; the other
        // commands get the checksum error.
        f.errorCode = command == 0x40 ? 0x51 : radiosim::kErrSum;
        o.commandFaults.push_back(f);
    };
}

// Faults a single block packet by its number, where Command() would have to count 0x50 requests.
Fault Block(std::uint32_t block, BlockFaultKind kind) {
    return [=](radiosim::Options& o) { o.blockFaults.push_back({block, kind}); };
}

// Leaves the simulator's options at their defaults, for an attempt that is meant to succeed.
const Fault kHealthy = [](radiosim::Options&) {};

// What the radio of the last attempt holds.
enum class TMat {
    OldFirmware,  // as before: not erased
    Image,        // the image, in full
    NotTheImage,  // erased and programmed in part, or programmed wrongly
};

// The expected state covers the whole procedure, but mat describes only the last simulator. Each
// attempt gets a new simulator with the old firmware, so "ErasedThenNoRadio" rightly pairs Erased
// with OldFirmware: the erase happened on the first simulator, and the second never received one.
struct StateCase {
    const char* name;
    std::vector<Fault> attempts;  // one radio per attempt; OK on the problem box between them
    TRadioState state;
    const char* stateName;
    TWriteResult result;
    TMat mat;
    // Command bytes run from 0 to 255, which leaves -1 free to mean that nothing is cancelled.
    int cancelAt = -1;  // Cancel once this command has reached the radio
};

// Names the row in a failure message, since its faults are functions with nothing readable to
// print.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the real write procedure against a simulator that can be exchanged between attempts. The
// COM number is picked once in SetUp and kept, so the procedure finds each new simulator on the
// same port. radio is built from state and window and therefore has to be declared after them.
class WriteOnRadiosim : public ::testing::Test {
protected:
    void SetUp() override {
        state.selectedFileName = radiotest::WriteFile(
            dir, "KP207_V0104.SFL",
            radiotest::PlainSfl({{0, radiotest::Pattern(128 * kStateBlocks)}}));
        int key = 0;
        image = firmware::BuildFirmwareImage(state.selectedFileName, key);
        // If the file gave another number of blocks, the occurrence numbers in the table would hit
        // the wrong packets, so the test stops here.
        ASSERT_EQ(image.highestBlock, kStateBlocks - 1);
        state.productName = "PLV724";
        state.comPortNumber = radiotest::FreshComNumber();
    }
    // The program lets go of the port before the simulator at its other end stops. sim is null
    // when no simulator was started.
    void TearDown() override {
        radio.CloseRadioPort();
        if (sim)
            sim->stop();
    }
    // Stops the former simulator first, then maps the new one to the same COM number, which
    // replaces the old device path. Counters, log and flash contents start afresh, so later checks
    // see only the last attempt.
    void Plug(const Fault& fault) {
        if (sim)
            sim->stop();
        radiosim::Options options;
        fault(options);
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

class RadioState : public WriteOnRadiosim, public ::testing::WithParamInterface<StateCase> {};

// The first radio is plugged in before the procedure starts, and each further one when the problem
// box reports the failed attempt. next counts the radios used so far; its check after the run
// proves that the procedure made every planned attempt.
TEST_P(RadioState, OutcomeSaysWhatTheRadioHolds) {
    const StateCase& c = GetParam();
    std::size_t next = 0;
    Plug(c.attempts[next++]);
    window.onBox = [&](const ShownBox& box) {
        // The last attempt may end in the same box, when no radio is left to plug in.
        if (box.text == "Problem on COM port" && next < c.attempts.size())
            Plug(c.attempts[next++]);
    };
    // Cancels only once the simulator has logged the command, so the request is known to have
    // reached the radio. The rows that use this also suppress the reply, which keeps the procedure
    // waiting while the flag is set.
    if (c.cancelAt >= 0) {
        window.onProcessMessages = [&] {
            if (radiotest::CountCommand(*sim, static_cast<std::uint8_t>(c.cancelAt)) > 0)
                state.cancelFlag = true;
        };
    }
    // One OK for each retry, then a refusal: two attempts give {true, false}, one attempt gives
    // {false}. The final false keeps a failed last attempt from being repeated.
    window.answers = std::deque<bool>(c.attempts.size() - 1, true);
    window.answers.push_back(false);

    const TWriteOutcome outcome = radio.RunWriteProcedure();
    ASSERT_EQ(next, c.attempts.size());
    ASSERT_EQ(outcome.attempts.size(), c.attempts.size());
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.RadioState(), c.state);
    EXPECT_STREQ(RadioStateName(outcome.RadioState()), c.stateName);
    EXPECT_EQ(outcome.RadioErased(),
              c.state == TRadioState::MaybeErased || c.state == TRadioState::Erased);

    const auto mat = sim->mat();
    // The three-iterator std::equal below reads as many bytes from mat as the image has, so mat
    // must not be shorter. Bytes beyond the image are not compared.
    ASSERT_GE(mat.size(), image.bytes.size());
    const bool holdsImage = std::equal(image.bytes.begin(), image.bytes.end(), mat.begin());
    switch (c.mat) {
        case TMat::OldFirmware:
            // The counter belongs to the last simulator only, so an erase on an earlier one does
            // not disturb this check.
            EXPECT_EQ(sim->counters().erases, 0u);
            EXPECT_TRUE(mat == radiosim::oldFirmwarePattern());
            break;
        case TMat::Image:
            EXPECT_TRUE(holdsImage);
            break;
        case TMat::NotTheImage:
            EXPECT_EQ(sim->counters().erases, 1u);
            EXPECT_FALSE(holdsImage);
            break;
    }
    // These two states rest on a sum that the radio really sent. It must match the simulator's own
    // sum, and it equals the expected one exactly when the state is Written.
    if (c.state == TRadioState::Written || c.state == TRadioState::WrittenMismatch) {
        ASSERT_TRUE(outcome.radioSum.has_value());
        EXPECT_EQ(*outcome.radioSum, sim->matSum());
        EXPECT_EQ(*outcome.expectedRadioSum == sim->matSum(), c.state == TRadioState::Written);
    }
}

// State and contents are checked apart because the PC may know less than the flash shows. In
// "EndPacketRefused" the flash holds the full image, yet the state stays Erased, as programming
// was never confirmed. In "SumNeverAnswered" the result is Written but the state is
// WrittenUnconfirmed.
INSTANTIATE_TEST_SUITE_P(
    Table, RadioState,
    ::testing::Values(
        StateCase{"DeviceRefused",
                  {Command(0x10, ReplyFault::ErrorCode)},
                  TRadioState::Untouched,
                  "untouched",
                  TWriteResult::Failed,
                  TMat::OldFirmware},
        // Refused, the erase is not carried out; the PC cannot know that it was not.
        StateCase{"EraseRefused",
                  {Command(0x40, ReplyFault::ErrorCode)},
                  TRadioState::MaybeErased,
                  "maybe_erased",
                  TWriteResult::Failed,
                  TMat::OldFirmware},
        StateCase{"CancelWhileTheEraseIsAwaited",
                  {Command(0x40, ReplyFault::NoReply)},
                  TRadioState::MaybeErased,
                  "maybe_erased",
                  TWriteResult::Cancelled,
                  TMat::OldFirmware,
                  0x40},
        StateCase{"BlockRefused",
                  {Block(3, BlockFaultKind::Nak)},
                  TRadioState::Erased,
                  "erased",
                  TWriteResult::Failed,
                  TMat::NotTheImage},
        StateCase{"EndPacketRefused",
                  {Command(0x50, ReplyFault::ErrorCode, kStateBlocks + 1)},
                  TRadioState::Erased,
                  "erased",
                  TWriteResult::Failed,
                  TMat::Image},
        StateCase{"StatusRefusedAfterProgramming",
                  {Command(0x4F, ReplyFault::ErrorCode, 2)},
                  TRadioState::WrittenUnconfirmed,
                  "written_unconfirmed",
                  TWriteResult::Failed,
                  TMat::Image},
        StateCase{"SumNeverAnswered",
                  {Command(0x4B, ReplyFault::NoReply)},
                  TRadioState::WrittenUnconfirmed,
                  "written_unconfirmed",
                  TWriteResult::Written,
                  TMat::Image},
        StateCase{"CancelWhileTheSumIsAwaited",
                  {Command(0x4B, ReplyFault::NoReply)},
                  TRadioState::WrittenUnconfirmed,
                  "written_unconfirmed",
                  TWriteResult::Cancelled,
                  TMat::Image,
                  0x4B},
        StateCase{"BlockProgrammedWrongly",
                  {Block(2, BlockFaultKind::WrongByte)},
                  TRadioState::WrittenMismatch,
                  "written_mismatch",
                  TWriteResult::Written,
                  TMat::NotTheImage},
        StateCase{"Written",
                  {kHealthy},
                  TRadioState::Written,
                  "written",
                  TWriteResult::Written,
                  TMat::Image},
        // The state is the radio's: an attempt that sends no erase leaves it as it was.
        StateCase{"ErasedThenNoRadio",
                  {Block(3, BlockFaultKind::Nak), Command(0x10, ReplyFault::ErrorCode)},
                  TRadioState::Erased,
                  "erased",
                  TWriteResult::Failed,
                  TMat::OldFirmware},
        StateCase{"ErasedThenEraseRefused",
                  {Block(3, BlockFaultKind::Nak), Command(0x40, ReplyFault::ErrorCode)},
                  TRadioState::Erased,
                  "erased",
                  TWriteResult::Failed,
                  TMat::OldFirmware},
        StateCase{"MaybeErasedThenErased",
                  {Command(0x40, ReplyFault::ErrorCode), Block(3, BlockFaultKind::Nak)},
                  TRadioState::Erased,
                  "erased",
                  TWriteResult::Failed,
                  TMat::NotTheImage},
        StateCase{"UnconfirmedThenNoRadio",
                  {Command(0x4F, ReplyFault::ErrorCode, 2), Command(0x10, ReplyFault::ErrorCode)},
                  TRadioState::WrittenUnconfirmed,
                  "written_unconfirmed",
                  TWriteResult::Failed,
                  TMat::OldFirmware},
        StateCase{"ErasedThenWritten",
                  {Block(3, BlockFaultKind::Nak), kHealthy},
                  TRadioState::Written,
                  "written",
                  TWriteResult::Written,
                  TMat::Image}),
    [](const ::testing::TestParamInfo<StateCase>& row) { return std::string(row.param.name); });

// A refusal is a failure whatever code follows it, 0x00 included.
TEST_F(WriteOnRadiosim, RefusalWithCodeZeroEndsTheAttemptAtItsStep) {
    // Sets the fault by hand because Command() would give 0x10 the checksum error code.
    Plug([](radiosim::Options& o) {
        radiosim::CommandFault f;
        f.command = 0x10;
        f.kind = ReplyFault::ErrorCode;
        f.errorCode = 0x00;
        o.commandFaults.push_back(f);
    });
    window.answers = {false};
    const TWriteOutcome outcome = radio.RunWriteProcedure();
    EXPECT_EQ(outcome.result, TWriteResult::Failed);
    // Last() returns a pointer that the next lines dereference, so a null must end the test here.
    ASSERT_NE(outcome.Last(), nullptr);
    EXPECT_EQ(outcome.Last()->failedStep, TWriteStep::SelectDevice);
    EXPECT_EQ(outcome.Last()->failure, TFailureKind::Refused);
    EXPECT_EQ(outcome.Last()->errorCode, 0x00);
    // The step reports failure by its own result, not by the code, which is 0 here and could pass
    // for success.
    EXPECT_EQ(outcome.Last()->stepResult, 1);
    // In a normal run 0x11 is the request that follows 0x10.
    EXPECT_EQ(radiotest::CountCommand(*sim, 0x11), 0u) << "no step after the refused one";
    EXPECT_EQ(outcome.RadioState(), TRadioState::Untouched);
}

}  // namespace
