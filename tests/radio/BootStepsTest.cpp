// The boot-mode steps one by one against the simulated boot program.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/radio/TestWindow.h"

namespace {

using namespace std::chrono_literals;
using radiosim::CommandFault;
using radiosim::ReplyFault;
using radiotest::CountCommand;

// Runs the boot-mode steps of TRadio one at a time against a simulated boot program and checks
// both their return values and the bytes that reached the simulator. Start comes first: it
// launches the simulator and puts its COM number into state, from which the radio code takes its
// port. The steps then have to follow the order of the boot dialogue, which ReachProgrammingData
// walks to its end. Blocks builds on this with a firmware file and its image, loaded by LoadImage
// and sent by ProgramBlocks. The parameter tables put one fault into the simulator's options and
// check how the affected step ends.
class BootSteps : public ::testing::Test {
protected:
    // The options are handed over when the simulator starts, so faults and timings must be set
    // before this call. The short interval suits the quick inquiries; it is raised to 5000 before
    // the step that erases.
    void Start(radiosim::Options options = {}) {
        radio_ = radiotest::StartRadio(std::move(options));
        ASSERT_NE(radio_.sim, nullptr);
        state.comPortNumber = radio_.comNumber;
        state.TimerCom.setInterval(500);
    }
    radiosim::RadioSim& sim() { return *radio_.sim; }

    // Walks the boot program up to where programming data is expected.
    void ReachProgrammingData() {
        // The boot program accepts each step only in its phase, so the order is fixed. An ASSERT
        // here leaves only this helper, not the test that called it.
        ASSERT_TRUE(radio.ConnectBootMode());
        ASSERT_EQ(radio.InquireProgrammingUnit(), 0);
        ASSERT_EQ(radio.SelectDevice(), 0);
        ASSERT_EQ(radio.SelectClockMode(), 0);
        ASSERT_EQ(radio.SelectNewBitRate(), 0);
        ASSERT_EQ(radio.ConfirmNewBitRate(), 0);
        // EnterProgrammingState includes the erasure, which takes far longer than the replies
        // before it, so the interval is raised first.
        state.TimerCom.setInterval(5000);
        ASSERT_EQ(radio.EnterProgrammingState(), 0);
        ASSERT_EQ(radio.InquireBootStatus(), 0);
        ASSERT_EQ(radio.BlankCheck(), 0);
        ASSERT_EQ(radio.SelectUserMatProgramming(), 0);
        ASSERT_EQ(sim().phase(), radiosim::Phase::ProgramData);
    }

    // Closes the port while the simulator at its other end still exists, also after a test that an
    // ASSERT ended early.
    void TearDown() override { radio.CloseRadioPort(); }

    radiotest::SimulatedRadio radio_;
    TMainState state;
    TestWindow window;
    // Holds references to state and window, so it has to stay declared after them: it is built
    // last and destroyed first.
    TRadio radio{state, window};
};

TEST_F(BootSteps, ConnectsAtFirstTryAt9600) {
    Start();
    ASSERT_TRUE(radio.ConnectBootMode());
    ASSERT_NE(radio.RadioPort(), nullptr);
    EXPECT_EQ(radio.RadioPort()->BaudRate(), 9600);
    EXPECT_EQ(radio.RadioPortName(), "COM" + std::to_string(radio_.comNumber));
    // One 0x00 to match the bit rate and one 0x55 to confirm it: a second 0x00 would mean that the
    // first try had not been enough.
    EXPECT_EQ(radiotest::CommandBytes(sim()), (std::vector<std::uint8_t>{0x00, 0x55}));
    EXPECT_EQ(sim().phase(), radiosim::Phase::DeviceSelection);
}

TEST_F(BootSteps, RadioSilentAt9600IsMatchedAt4800AndCommandsFollowThere) {
    radiosim::Options options;
    options.silentRates = {9600};
    options.acceptedRates = {4800};
    Start(options);
    ASSERT_TRUE(radio.ConnectBootMode());
    EXPECT_EQ(radio.RadioPort()->BaudRate(), 4800);
    EXPECT_EQ(radio.InquireProgrammingUnit(), 0);
    EXPECT_EQ(radio.SelectDevice(), 0);
    // SelectDevice also returns 0 when nothing answers, so its result does not prove that the
    // radio heard it. The log does: the last request received is 0x10, at 4800.
    const auto log = sim().commandLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().request.front(), 0x10);
    EXPECT_EQ(log.back().baudRate, 4800);
}

TEST_F(BootSteps, RadioAnsweringZeroWithAnotherByteGetsTheConfirmationAt9600) {
    radiosim::Options options;
    // The radio does answer the zeros, but with a byte that is not the matching reply. This is
    // treated differently from silence: the rate stays at 9600 and the confirmation is still sent.
    options.matchReply = 0x11;
    Start(options);
    EXPECT_FALSE(radio.ConnectBootMode());
    EXPECT_EQ(radio.RadioPort(), nullptr);
    std::size_t zeros = 0;
    bool confirmationSeen = false;
    for (const auto& e : sim().commandLog()) {
        // An entry without request bytes has no front to look at.
        if (e.request.empty())
            continue;
        EXPECT_EQ(e.baudRate, 9600) << "stages 2 and 3 are not tried";
        if (e.request.front() == 0x00)
            ++zeros;
        if (e.request.front() == 0x55)
            confirmationSeen = true;
    }
    // All twenty zeros are sent at 9600, since no answer was the one that ends the matching early.
    EXPECT_EQ(zeros, 20u);
    EXPECT_TRUE(confirmationSeen);
}

TEST_F(BootSteps, ConfirmationAnsweredWithFFFailsAndClosesThePort) {
    radiosim::Options options;
    // Matching succeeds here and only the confirmation fails, so the port is already open and has
    // to be closed again.
    options.confirmReply = 0xFF;
    Start(options);
    EXPECT_FALSE(radio.ConnectBootMode());
    EXPECT_EQ(radio.RadioPort(), nullptr);
}

TEST_F(BootSteps, CancelDuringMatchingClosesThePort) {
    radiosim::Options options;
    options.silentRates = {9600, 4800, 2400};
    Start(options);
    int cycles = 0;
    // The flag is set from inside the message processing, the way a user's click would arrive
    // while the code waits. With all three rates silent, matching cannot succeed before the
    // twentieth call.
    window.onProcessMessages = [&] {
        if (++cycles == 20)
            state.cancelFlag = true;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(radio.ConnectBootMode());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(radio.RadioPort(), nullptr);
}

TEST_F(BootSteps, PortThatCannotBeOpenedFailsTheConnection) {
    Start();
    // Mapped anew after Start, so the COM number in state stays valid but now leads to a device
    // that does not exist.
    radiotest::MapComPort(radio_.comNumber, "/nonexistent/tty");
    EXPECT_FALSE(radio.ConnectBootMode());
    EXPECT_EQ(radio.RadioPort(), nullptr);
}

struct StepCase {
    const char* name;
    CommandFault fault;
    // The step under test as a member pointer. It both marks where the walk through the dialogue
    // stops and is the call whose result is compared with expected.
    int (TRadio::*step)();
    int expected;
};

// GoogleTest finds this overload by argument type and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row walks the dialogue up to the step under test; the fault hits that step's command.
class StepReplies : public BootSteps, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepReplies, StepResultFollowsTheReply) {
    const StepCase& c = GetParam();
    radiosim::Options options;
    options.commandFaults = {c.fault};
    Start(options);
    ASSERT_TRUE(radio.ConnectBootMode());
    using Step = int (TRadio::*)();
    // The steps in the order the boot program demands. For BlankCheck, for example, the seven
    // before it are run and must each return 0.
    const Step order[] = {&TRadio::InquireProgrammingUnit,  &TRadio::SelectDevice,
                          &TRadio::SelectClockMode,         &TRadio::SelectNewBitRate,
                          &TRadio::ConfirmNewBitRate,       &TRadio::EnterProgrammingState,
                          &TRadio::InquireBootStatus,       &TRadio::BlankCheck,
                          &TRadio::SelectUserMatProgramming};
    for (const Step step : order) {
        // This stands before the break so that the longer interval is also set when
        // EnterProgrammingState is itself the step under test.
        if (step == &TRadio::EnterProgrammingState)
            state.TimerCom.setInterval(5000);
        if (step == c.step)
            break;
        ASSERT_EQ((radio.*step)(), 0);
    }
    EXPECT_EQ((radio.*c.step)(), c.expected);
    // A refused or lost reply is a failure of the step and must not look like a cancel by the
    // user.
    EXPECT_FALSE(state.cancelFlag);
}

// The code matters only to the ErrorCode kind; the default serves rows whose expected result does
// not depend on it.
CommandFault Fault(std::uint8_t command, ReplyFault kind, std::uint8_t code = radiosim::kErrSum) {
    CommandFault f;
    f.command = command;
    f.kind = kind;
    f.errorCode = code;
    return f;
}

// A refusal normally returns the radio's own code, so 0x21 comes back as 0x21. A refusal with code
// 0 becomes 1, because 0 would read as success. Silence is not the same for each step:
// SelectDevice, ConfirmNewBitRate and InquireBootStatus pass with 0, while InquireProgrammingUnit
// returns 1. The row names become part of the test names, so they must be unique and without
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, StepReplies,
    ::testing::Values(StepCase{"UnitInquiryRefused", Fault(0x27, ReplyFault::ErrorCode),
                               &TRadio::InquireProgrammingUnit, 1},
                      StepCase{"UnitInquiryGarbled", Fault(0x27, ReplyFault::Garbage),
                               &TRadio::InquireProgrammingUnit, 1},
                      StepCase{"UnitInquiryUnanswered", Fault(0x27, ReplyFault::NoReply),
                               &TRadio::InquireProgrammingUnit, 1},
                      StepCase{"Inquiry29Unanswered", Fault(0x29, ReplyFault::NoReply),
                               &TRadio::InquireProgrammingUnit, 1},
                      StepCase{"DeviceRefusedWithCode", Fault(0x10, ReplyFault::ErrorCode, 0x21),
                               &TRadio::SelectDevice, 0x21},
                      StepCase{"DeviceRefusedWithCodeZero", Fault(0x10, ReplyFault::ErrorCode, 0),
                               &TRadio::SelectDevice, 1},
                      StepCase{"DeviceGarbledThenNoCode", Fault(0x10, ReplyFault::Garbage),
                               &TRadio::SelectDevice, 1},
                      StepCase{"DeviceUnansweredPasses", Fault(0x10, ReplyFault::NoReply),
                               &TRadio::SelectDevice, 0},
                      StepCase{"DeviceAnsweredInPieces", Fault(0x10, ReplyFault::InPieces),
                               &TRadio::SelectDevice, 0},
                      StepCase{"ClockRefusedWithCode", Fault(0x11, ReplyFault::ErrorCode, 0x22),
                               &TRadio::SelectClockMode, 0x22},
                      StepCase{"BitRateRefusedWithCode", Fault(0x3F, ReplyFault::ErrorCode, 0x24),
                               &TRadio::SelectNewBitRate, 0x24},
                      StepCase{"ConfirmationRefused", Fault(0x06, ReplyFault::ErrorCode),
                               &TRadio::ConfirmNewBitRate, 1},
                      StepCase{"ConfirmationUnansweredPasses", Fault(0x06, ReplyFault::NoReply),
                               &TRadio::ConfirmNewBitRate, 0},
                      StepCase{"ProgrammingStateRefused", Fault(0x40, ReplyFault::ErrorCode, 0x53),
                               &TRadio::EnterProgrammingState, 0x53},
                      StepCase{"ProgrammingStateRefusedWithCodeZero",
                               Fault(0x40, ReplyFault::ErrorCode, 0),
                               &TRadio::EnterProgrammingState, 1},
                      StepCase{"StatusWithError", Fault(0x4F, ReplyFault::ErrorCode, 0x11),
                               &TRadio::InquireBootStatus, 0x11},
                      StepCase{"StatusUnansweredPasses", Fault(0x4F, ReplyFault::NoReply),
                               &TRadio::InquireBootStatus, 0},
                      StepCase{"BlankCheckRefused", Fault(0x4D, ReplyFault::ErrorCode, 0x52),
                               &TRadio::BlankCheck, 0x52},
                      StepCase{"UserMatSelectionRefused", Fault(0x43, ReplyFault::ErrorCode, 0x80),
                               &TRadio::SelectUserMatProgramming, 0x80},
                      StepCase{"BlankCheckRefusedWithCodeZero",
                               Fault(0x4D, ReplyFault::ErrorCode, 0), &TRadio::BlankCheck, 1}),
    [](const ::testing::TestParamInfo<StepCase>& row) { return std::string(row.param.name); });

TEST_F(BootSteps, ConfirmationWhenThePortCannotBeReopenedFailsAndLeavesNoPort) {
    Start();
    ASSERT_TRUE(radio.ConnectBootMode());
    ASSERT_EQ(radio.InquireProgrammingUnit(), 0);
    ASSERT_EQ(radio.SelectDevice(), 0);
    ASSERT_EQ(radio.SelectClockMode(), 0);
    ASSERT_EQ(radio.SelectNewBitRate(), 0);
    // Done only after SelectNewBitRate: the port already open keeps working, and the failure first
    // shows when ConfirmNewBitRate opens the port again for the new rate.
    radiotest::MapComPort(radio_.comNumber, "/nonexistent/tty");
    EXPECT_EQ(radio.ConfirmNewBitRate(), 1);
    EXPECT_EQ(radio.RadioPort(), nullptr);
}

TEST_F(BootSteps, ErasureThatTakesEightSecondsIsWaitedFor) {
    radiosim::Options options;
    // Longer than the interval of 5000 set below, so a step that gave up after a single interval
    // would fail.
    options.forcedEraseTime = 8000ms;
    Start(options);
    ASSERT_TRUE(radio.ConnectBootMode());
    ASSERT_EQ(radio.InquireProgrammingUnit(), 0);
    ASSERT_EQ(radio.SelectDevice(), 0);
    ASSERT_EQ(radio.SelectClockMode(), 0);
    ASSERT_EQ(radio.SelectNewBitRate(), 0);
    ASSERT_EQ(radio.ConfirmNewBitRate(), 0);
    state.TimerCom.setInterval(5000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(radio.EnterProgrammingState(), 0);
    // The half second below the forced 8 seconds allows for the two clocks not starting at the
    // same moment.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 7500ms);
    // The step waits on without repeating its command.
    EXPECT_EQ(CountCommand(sim(), 0x40), 1u);
}

// Block programming and what follows it, on a small image.
class Blocks : public BootSteps {
protected:
    // Writes the data as an SFL file, names it in state for LoadImage, and builds the test's own
    // image from the same file. That image is what the packets and the simulator's memory are
    // compared with.
    void Write(const std::map<std::uint32_t, std::vector<std::uint8_t>>& data) {
        state.selectedFileName =
            radiotest::WriteFile(dir, "KP207_V0001.SFL", radiotest::PlainSfl(data));
        int key = 0;
        image = firmware::BuildFirmwareImage(state.selectedFileName, key);
    }
    // Packets of 134 bytes that reached the simulator, in order.
    std::vector<std::vector<std::uint8_t>> Packets() {
        std::vector<std::vector<std::uint8_t>> packets;
        for (const auto& e : sim().commandLog()) {
            // The end packet starts with 0x50 as well and is therefore included: an image of n
            // blocks gives n + 1 entries.
            if (!e.request.empty() && e.request.front() == 0x50)
                packets.push_back(e.request);
        }
        return packets;
    }
    // The block address is all ones and the last byte brings the sum to zero modulo 256: 0x50 + 4
    // * 0xFF is 0x44C, and 0x4C + 0xB4 is 0x100.
    static std::vector<std::uint8_t> EndPacket() { return {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4}; }

    QTemporaryDir dir;
    firmware::FirmwareImage image;
};

TEST_F(Blocks, WholeImageIsProgrammedAndTheSumsAreShown) {
    Start();
    // Two pieces with a gap: the first ends in block 5, the second lies in block 32, as 0x103F /
    // 128 is 32.
    Write({{0x000, radiotest::Pattern(0x2A0)}, {0x1000, radiotest::Pattern(0x40, 0x11)}});
    ASSERT_EQ(image.highestBlock, 0x103F / 128);
    ReachProgrammingData();
    state.keyPos = 0;
    radio.LoadImage();
    ASSERT_EQ(radio.ProgramBlocks(), 0);

    const auto packets = Packets();
    // Blocks 0 to 32 and the end packet make 34. The blocks in the gap, 6 to 31, are sent too,
    // although the file holds no data for them.
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(image.highestBlock) + 2);
    EXPECT_EQ(packets.back(), EndPacket());
    // Bytes 1 to 4 hold the address, high byte first. Block 2 starts at 2 * 128 = 256, which is
    // 0x00000100.
    EXPECT_EQ(packets[2][1], 0x00);
    EXPECT_EQ(packets[2][3], 0x01);
    EXPECT_EQ(packets[2][4], 0x00);
    const auto mat = sim().mat();
    // The comparison below reads as many bytes from mat as the image has, so mat must not be
    // shorter.
    ASSERT_GE(mat.size(), image.bytes.size());
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
    EXPECT_EQ(radio.PcChecksumText(), firmware::FormatPcChecksum(image.imageSum));
    EXPECT_EQ(window.progressTotal, image.highestBlock + 1);
    EXPECT_EQ(window.progressDone, image.highestBlock + 1);
    EXPECT_TRUE(window.progressVisible);

    EXPECT_EQ(radio.InquireBootStatus(), 0);
    EXPECT_EQ(radio.ReadRadioChecksum(), 0);
    char expected[64];
    // The expected figure comes from the simulator's own memory, not from the image, so the text
    // must show what the radio reported.
    std::snprintf(expected, sizeof expected, "\r\n        %08X (CPU)", sim().matSum());
    EXPECT_EQ(radio.CpuChecksumText(), expected);
}

TEST_F(Blocks, SingleBlockImageSendsBlockZeroThenTheEndPacket) {
    Start();
    // Only 16 of the block's 128 bytes are given. As they are 0xFF like the rest of the expected
    // block, the whole block comes out uniform.
    Write({{0x10, std::vector<std::uint8_t>(16, 0xFF)}});
    ASSERT_EQ(image.highestBlock, 0);
    ReachProgrammingData();
    state.keyPos = 0;
    radio.LoadImage();
    ASSERT_EQ(radio.ProgramBlocks(), 0);
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    std::vector<std::uint8_t> block0 = {0x50, 0, 0, 0, 0};
    block0.insert(block0.end(), 128, 0xFF);
    // The sum byte: 0x50 + 128 * 0xFF is 0x7FD0, and 0xD0 + 0x30 is 0x100.
    block0.push_back(0x30);
    EXPECT_EQ(packets[0], block0);
    EXPECT_EQ(packets[1], EndPacket());
}

TEST_F(Blocks, LastBlockOfTheImageCarriesItsAddress) {
    Start();
    // 0x5FF80 / 128 is 3071, so blocks 0 to 3071 are sent, 3072 in all, and the end packet is the
    // 3073rd.
    Write({{0x5FF80, radiotest::Pattern(128)}});
    ASSERT_EQ(image.highestBlock, 3071);
    ReachProgrammingData();
    state.keyPos = 0;
    // Checks at the moment of the last block that done and total meet, not only after the
    // procedure has ended.
    window.onProgress = [&](int done) {
        if (done == 3072) {
            EXPECT_EQ(window.progressDone, window.progressTotal);
        }
    };
    radio.LoadImage();
    ASSERT_EQ(radio.ProgramBlocks(), 0);
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 3073u);
    EXPECT_EQ(std::vector<std::uint8_t>(packets[3071].begin() + 1, packets[3071].begin() + 5),
              (std::vector<std::uint8_t>{0x00, 0x05, 0xFF, 0x80}));
}

struct BlockFaultCase {
    const char* name;
    radiosim::BlockFaultKind kind;
};

void PrintTo(const BlockFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockFaults : public Blocks, public ::testing::WithParamInterface<BlockFaultCase> {};

TEST_P(BlockFaults, FaultAtBlockFiveEndsProgrammingThere) {
    radiosim::Options options;
    // Blocks count from 0, so the fault hits the sixth packet.
    options.blockFaults = {{5, GetParam().kind}};
    Start(options);
    Write({{0, radiotest::Pattern(128 * 10)}});
    ReachProgrammingData();
    state.keyPos = 0;
    radio.LoadImage();
    EXPECT_EQ(radio.ProgramBlocks(), 1);
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 6u) << "block 6 and the end packet are not sent";
    // Block 5 starts at 640, or 0x0280; the low address byte is 640 % 256 = 128.
    EXPECT_EQ(packets[5][4], 5 * 128 % 256);
    EXPECT_EQ(window.progressDone, 6);  // block 5 was sent
}

// A refusal, no reply and a closed line must all end the same way, with result 1 and nothing more
// sent.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockFaults,
    ::testing::Values(BlockFaultCase{"Nak", radiosim::BlockFaultKind::Nak},
                      BlockFaultCase{"Silence", radiosim::BlockFaultKind::NoReply},
                      BlockFaultCase{"LineClosed", radiosim::BlockFaultKind::CloseLine}),
    [](const ::testing::TestParamInfo<BlockFaultCase>& row) {
        return std::string(row.param.name);
    });

TEST_F(Blocks, CancelWhileABlockReplyIsAwaitedSendsNoFurtherBlock) {
    radiosim::Options options;
    options.blockFaults = {{3, radiosim::BlockFaultKind::NoReply}};
    Start(options);
    Write({{0, radiotest::Pattern(128 * 10)}});
    ReachProgrammingData();
    state.keyPos = 0;
    window.onProcessMessages = [&] {
        // The progress counts blocks sent, so 4 means that blocks 0 to 3 are out and the reply to
        // block 3, which never comes, is being awaited.
        if (window.progressDone == 4)  // block 3 sent
            state.cancelFlag = true;
    };
    const auto start = std::chrono::steady_clock::now();
    radio.LoadImage();
    EXPECT_EQ(radio.ProgramBlocks(), 1);
    // Below the interval of 5000 that ReachProgrammingData set, so that running out of time cannot
    // pass for the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // Blocks 0 to 3 only: after a cancel the end packet is left out as well.
    EXPECT_EQ(Packets().size(), 4u);
}

struct BadFileCase {
    const char* name;
    std::string text;  // empty: no file at all
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class BadFiles : public Blocks, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFiles, ImageThatCannotBeBuiltRaisesBeforeAnyBlockIsSent) {
    Start();
    ReachProgrammingData();
    // The path names a file that is not there; the rows with a text replace it by a real one.
    state.selectedFileName = dir.filePath("missing.SFL").toStdString();
    if (!GetParam().text.empty()) {
        state.selectedFileName = radiotest::WriteFile(dir, "bad.SFL", GetParam().text);
    }
    state.keyPos = 0;
    EXPECT_ANY_THROW(radio.LoadImage());
    // After a failed load ProgramBlocks must return 1 and send nothing, not even the end packet,
    // although the boot program is waiting for data.
    EXPECT_EQ(radio.ProgramBlocks(), 1);
    EXPECT_TRUE(Packets().empty());
}

// In BadHexField a G stands within the address digits. In DataOutsideTheImage the address is
// 0x060000, the first one after block 3071, which ends at 0x5FFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFiles,
    ::testing::Values(BadFileCase{"Missing", ""},
                      BadFileCase{"BadHexField",
                                  "S00600004844521B\r\nS2080000G0112233FF\r\nS804000000FB\r\n"},
                      BadFileCase{"DataOutsideTheImage",
                                  "S00600004844521B\r\nS2080600001122334455\r\nS804000000FB\r\n"}),
    [](const ::testing::TestParamInfo<BadFileCase>& row) { return std::string(row.param.name); });

TEST_F(Blocks, SumCheckWithoutReplyLeavesTheTextAsItWas) {
    radiosim::Options options;
    CommandFault lost = Fault(0x4B, ReplyFault::NoReply);
    // The first sum request is answered and only the second is lost, so there is already a text
    // that could be wrongly cleared.
    lost.occurrence = 2;
    options.commandFaults = {lost};
    Start(options);
    Write({{0, radiotest::Pattern(128)}});
    ReachProgrammingData();
    state.keyPos = 0;
    radio.LoadImage();
    ASSERT_EQ(radio.ProgramBlocks(), 0);
    ASSERT_EQ(radio.ReadRadioChecksum(), 0);
    const std::string first = radio.CpuChecksumText();
    // Line break 2, spaces 8, hex digits 8 and " (CPU)" 6, which is 24 characters.
    ASSERT_EQ(first.size(), 2u + 8u + 8u + 6u);
    // A missing sum is not a failure of the step: it returns 0 and keeps the earlier text.
    EXPECT_EQ(radio.ReadRadioChecksum(), 0);
    EXPECT_EQ(radio.CpuChecksumText(), first);
}

// Only a whole sum reply (0x5B, size 4, four sum bytes, its sum byte) is shown as the radio's
// sum; anything else on the line leaves the text unset.
struct SumReplyCase {
    const char* name;
    // Empty for the row in which the simulator answers undisturbed.
    std::optional<CommandFault> fault;
    const char* expectedDigits;  // nullptr: no text; "" : the simulator's own sum
};

void PrintTo(const SumReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SumReplies : public Blocks, public ::testing::WithParamInterface<SumReplyCase> {};

TEST_P(SumReplies, OnlyAWholeSumReplyBecomesTheRadiosSum) {
    const SumReplyCase& c = GetParam();
    radiosim::Options options;
    if (c.fault)
        options.commandFaults = {*c.fault};
    Start(options);
    Write({{0, radiotest::Pattern(128)}});
    ReachProgrammingData();
    radio.LoadImage();
    ASSERT_EQ(radio.ProgramBlocks(), 0);
    // The result is 0 in each row, even for a reply that is thrown away; only the text tells the
    // rows apart.
    EXPECT_EQ(radio.ReadRadioChecksum(), 0);
    if (c.expectedDigits == nullptr) {
        EXPECT_EQ(radio.CpuChecksumText(), "");
        return;
    }
    char expected[64];
    // With no digits given, the simulator's sum is asked for here, since it is known only after
    // the blocks are programmed.
    if (*c.expectedDigits == '\0')
        std::snprintf(expected, sizeof expected, "\r\n        %08X (CPU)", sim().matSum());
    else
        std::snprintf(expected, sizeof expected, "\r\n        %s (CPU)", c.expectedDigits);
    EXPECT_EQ(radio.CpuChecksumText(), expected);
}

// Builds a fault that answers the sum request 0x4B with exactly these bytes; the caller supplies
// the sum byte too.
CommandFault SumReplyOf(std::vector<std::uint8_t> bytes) {
    CommandFault f = Fault(0x4B, ReplyFault::Replaced);
    f.extraBytes = std::move(bytes);
    return f;
}

// Given adds up to 0x150 before its last byte, so 0xB0 completes it to 0x200. WrongCommandByte and
// WrongSize carry sum bytes that fit their changed content, 0xB1 and 0xAF, so only the command or
// the size can be the reason for rejecting them. WrongSumByte differs from Given in its last byte
// alone. StatusReplyInstead has seven bytes like a sum reply and also adds up to zero modulo 256,
// so neither length nor sum gives it away.
INSTANTIATE_TEST_SUITE_P(
    Table, SumReplies,
    ::testing::Values(
        SumReplyCase{"Proper", std::nullopt, ""},
        SumReplyCase{"Given", SumReplyOf({0x5B, 0x04, 0x00, 0x12, 0xAB, 0x34, 0xB0}), "0012AB34"},
        SumReplyCase{"Garbled", Fault(0x4B, ReplyFault::Garbage), nullptr},
        SumReplyCase{"WrongCommandByte", SumReplyOf({0x5A, 0x04, 0x00, 0x12, 0xAB, 0x34, 0xB1}),
                     nullptr},
        SumReplyCase{"WrongSize", SumReplyOf({0x5B, 0x05, 0x00, 0x12, 0xAB, 0x34, 0xAF}), nullptr},
        SumReplyCase{"WrongSumByte", SumReplyOf({0x5B, 0x04, 0x00, 0x12, 0xAB, 0x34, 0xB1}),
                     nullptr},
        SumReplyCase{"StatusReplyInstead", SumReplyOf({0x5F, 0x02, 0x3F, 0x00, 0x60, 0x00, 0x00}),
                     nullptr}),
    [](const ::testing::TestParamInfo<SumReplyCase>& row) { return std::string(row.param.name); });

}  // namespace
