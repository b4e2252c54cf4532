// The write procedure against the simulated boot program, with a window that records what it
// was told: the whole update, and a table of faults across every exchange.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>

#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/radio/TestWindow.h"

namespace {

using namespace std::chrono_literals;
using radiosim::BlockFaultKind;
using radiosim::CommandFault;
using radiosim::ReplyFault;

// Runs the write procedure against a simulated radio and checks three things: the bytes in the
// radio's memory, what the window was told, and what was sent. The fixture writes a small SFL file
// and builds its image separately, as the measure for the memory and the sums. RunWriteProcedure
// returns when everything is over, so states in between are checked from the window's hooks.
// Single tests cover success, Cancel, the sum lines and a file replaced midway; two tables cover
// faults on the line and files that are refused.
const std::string kCompletionTail =
    "\r\nThe writing procedure is completed.  To terminate the writing procedure, follow the "
    "steps below.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Turn \"S3002\" off.\r\n"
    "3. Disconnect a D-sub 9 pin straight cable from the radio.\r\n"
    "4. Click on the OK button on the screen.";

const std::string kNoAcknowledgement =
    "No acknowledgement from the radio.  Please do the following procedure again.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Connect a D-sub 9 pin straight cable.\r\n"
    "3. Turn \"S3002\" on.\r\n"
    "4. Connect the DC cable to the radio.\r\n"
    "5. Click on the OK button on the screen.";

// In blocks of 128 bytes. The end packet's row in the fault table is derived from this count too.
constexpr int kImageBlocks = 12;  // the test image: blocks 0 to 11

class WriteProcedure : public ::testing::Test {
protected:
    void SetUp() override {
        // 128 * 12 - 40 = 1496 bytes: blocks 0 to 10 are full and block 11, from 1408 on, gets 88
        // bytes. The short last block brings the image's padding into the comparison.
        const std::map<std::uint32_t, std::vector<std::uint8_t>> data = {
            {0x000, radiotest::Pattern(128 * kImageBlocks - 40)}};
        state.selectedFileName =
            radiotest::WriteFile(dir, "KP207_V0102.SFL", radiotest::PlainSfl(data));
        int key = 0;
        image = firmware::BuildFirmwareImage(state.selectedFileName, key);
        // Holds the file and kImageBlocks together; packet counts and progress totals below rely
        // on it.
        ASSERT_EQ(image.highestBlock, kImageBlocks - 1);
        state.productName = "PLV724";
        // Chosen once per test, so that each PlugRadio lands on the port that the procedure opens.
        state.comPortNumber = radiotest::FreshComNumber();
    }
    // For a test that an assertion ended early; with the port already closed this does nothing.
    void TearDown() override { radio.CloseRadioPort(); }

    // The radio on the line; a new one replaces the old on the same COM number, as a user who
    // redoes the cable and switch procedure gets a freshly started boot program.
    void PlugRadio(radiosim::Options options = {}) {
        // The new simulator is started before the assignment destroys the old one, so without this
        // stop both would run at once for a moment.
        if (sim)
            sim->stop();
        sim = radiotest::StartRadio(std::move(options), state.comPortNumber).sim;
        ASSERT_NE(sim, nullptr);
    }

    // The memory may be larger than the image, and only its first bytes are compared. The size
    // test comes first because std::equal takes no end for the second range and would read past a
    // shorter one. A failed ASSERT leaves just this helper, not the calling test.
    void ExpectMatHoldsTheImage() {
        const auto mat = sim->mat();
        ASSERT_GE(mat.size(), image.bytes.size());
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
    }
    // Takes the CPU sum from the current simulator's memory, not from what the radio code read, so
    // call it after the run. A sum of 0x12AB34 becomes "0012AB34 (CPU)" after eight spaces.
    std::string ExpectedCompletion() const {
        char cpu[64];
        std::snprintf(cpu, sizeof cpu, "\r\n        %08X (CPU)", sim->matSum());
        return firmware::FormatPcChecksum(image.imageSum) + cpu + kCompletionTail;
    }
    std::size_t BlockPacketsSent() const {
        std::size_t n = 0;
        for (const auto& e : sim->commandLog()) {
            // The first byte is not enough: with 12 blocks the thirteenth 0x50 request is the end
            // packet, so the length is tested as well.
            n += e.request.size() == 134 && e.request.front() == 0x50 ? 1 : 0;
        }
        return n;
    }

    QTemporaryDir dir;
    firmware::FirmwareImage image;
    std::unique_ptr<radiosim::RadioSim> sim;
    TMainState state;
    TestWindow window;
    // Works on the very state and window above, so it is declared after them: built later and
    // destroyed earlier.
    TRadio radio{state, window};
};

TEST_F(WriteProcedure, FullUpdateProgramsTheImageAndShowsBothSums) {
    PlugRadio();
    bool portOpenDuringBox = false;
    std::string labelDuringBox;
    // The port is closed again by the time RunWriteProcedure returns, so what holds while the box
    // is up has to be caught here.
    window.onBox = [&](const ShownBox&) {
        portOpenDuringBox = radio.RadioPort() != nullptr;
        labelDuringBox = window.stepText;
        EXPECT_FALSE(window.busyShown);
        EXPECT_TRUE(window.writing);
        EXPECT_EQ(window.status, TRadioStatus::Idle);
    };
    window.answers = {true};
    radio.RunWriteProcedure();

    ExpectMatHoldsTheImage();
    EXPECT_EQ(labelDuringBox, ExpectedCompletion());
    EXPECT_EQ(window.stepText, ExpectedCompletion());
    EXPECT_TRUE(portOpenDuringBox);
    EXPECT_EQ(radio.RadioPort(), nullptr);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Ok ?");
    EXPECT_EQ(window.boxes[0].kind, TRadioMessage::Written);
    // The whole list is compared, so an extra box, a passing "failed" or a status told after the
    // box would show.
    EXPECT_EQ(window.events,
              (std::vector<std::string>{"write begins", "working", "idle", "box Ok ?", "write ends"}));
    EXPECT_EQ(window.busyBegun, 1);
    EXPECT_EQ(window.busyCaption, "PLV724");
    EXPECT_FALSE(window.busyShown);
    EXPECT_FALSE(window.progressVisible);
    EXPECT_EQ(window.progressTotal, kImageBlocks);
    // The flag is up after a success as well, so it does not tell a cancelled run from a finished
    // one. A later run on the same state still works, as the test with two runs shows.
    EXPECT_TRUE(state.cancelFlag);
    EXPECT_EQ(state.TimerCom.interval(), 5000);
    EXPECT_EQ(sim->counters().erases, 1u);
}

TEST_F(WriteProcedure, ProblemBoxCancelEndsTheProcedureAfterOneAttempt) {
    radiosim::Options options;
    options.commandFaults = {{0x27, ReplyFault::ErrorCode, 0, radiosim::kErrCommand, 0ms, {}}};
    PlugRadio(options);
    window.answers = {false};
    radio.RunWriteProcedure();
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Problem on COM port");
    EXPECT_EQ(window.boxes[0].kind, TRadioMessage::Problem);
    EXPECT_EQ(window.stepText, kNoAcknowledgement);
    // The failed status lasts as long as the box: Cancel brings back idle before the write ends,
    // and no second "working" follows.
    EXPECT_EQ(window.events,
              (std::vector<std::string>{"write begins", "working", "failed",
                                        "box Problem on COM port", "idle", "write ends"}));
    EXPECT_EQ(window.busyBegun, 1);
    EXPECT_FALSE(window.busyShown);
    EXPECT_EQ(radio.RadioPort(), nullptr);
}

TEST_F(WriteProcedure, SumCheckWithoutReplyIsSaidPlainlyNotTakenFromAnEarlierAttempt) {
    PlugRadio();
    // No answer is prepared, so "Ok ?" gets false; the completion text stays all the same.
    radio.RunWriteProcedure();
    ASSERT_EQ(window.stepText, ExpectedCompletion());
    // The same TRadio runs again below and could still hold this line. Both radios receive the
    // same image, so a sum left over from the first run would look right on the screen.
    const std::string earlierCpuLine = radio.CpuChecksumText();

    radiosim::Options options;
    options.commandFaults = {{0x4B, ReplyFault::NoReply, 0, 0, 0ms, {}}};
    PlugRadio(options);
    radio.RunWriteProcedure();
    EXPECT_EQ(window.boxes.back().text, "Ok ?");
    EXPECT_EQ(window.stepText.find(earlierCpuLine), std::string::npos);
    EXPECT_EQ(window.stepText, firmware::FormatPcChecksum(image.imageSum) +
                                 "\r\n        no checksum reply from the radio (CPU)" +
                                 kCompletionTail);
}

// What was checked before the first byte is what is written: another release that lands
// under the same name during the attempt is not read.
TEST_F(WriteProcedure, FileReplacedOnDiskDuringTheAttemptIsNotReadAgain) {
    const std::string original =
        radiotest::PlainSfl({{0x000, radiotest::Pattern(128 * kImageBlocks - 40)}});  // as SetUp
    // Differs in seed and in length, a full 1536 bytes, so its sum and its last block differ too.
    const std::map<std::uint32_t, std::vector<std::uint8_t>> otherData = {
        {0x000, radiotest::Pattern(128 * kImageBlocks, 0x33)}};
    bool replaced = false;
    const auto replace = [&] {
        // The hooks fire many times in a run; the file is to be replaced at the first of them.
        if (!replaced) {
            radiotest::WriteFile(dir, "KP207_V0102.SFL", radiotest::PlainSfl(otherData));
            replaced = true;
        }
    };
    struct Moment {
        const char* what;
        std::function<void()> arm;
    };
    const std::vector<Moment> moments = {
        // The first wait for the radio.
        {"during the connection", [&] { window.onProcessMessages = replace; }},
        // Told by the progress itself: a radio that always answers at once leaves no wait.
        {"during the blocks",
         [&] {
             window.onProgress = [&](int done) {
                 if (done >= 4)
                     replace();
             };
         }},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        // The previous moment left the other release on the disk, so the original goes back before
        // each run.
        radiotest::WriteFile(dir, "KP207_V0102.SFL", original);
        PlugRadio();
        replaced = false;
        m.arm();
        window.answers = {true};
        radio.RunWriteProcedure();
        // Both hooks are cleared, so that the next round replaces the file at its own moment and
        // not at this one's.
        window.onProcessMessages = nullptr;
        window.onProgress = nullptr;
        ASSERT_TRUE(replaced);
        int key = 0;
        // Shows that the file on the disk really gives another image by now; otherwise the checks
        // below would pass without proving anything.
        ASSERT_NE(firmware::BuildFirmwareImage(state.selectedFileName, key).imageSum,
                  image.imageSum);

        ExpectMatHoldsTheImage();
        EXPECT_EQ(window.stepText, ExpectedCompletion());
        EXPECT_EQ(window.boxes.back().text, "Ok ?");
    }
}

TEST_F(WriteProcedure, GarbledSumReplyIsNotShownAsTheRadiosSum) {
    radiosim::Options options;
    options.commandFaults = {{0x4B, ReplyFault::Garbage, 0, 0, 0ms, {}}};
    PlugRadio(options);
    window.answers = {true};
    radio.RunWriteProcedure();
    ExpectMatHoldsTheImage();
    // An unusable sum reply does not fail the write: no problem box comes, and the text is the
    // same as for a radio that stays silent.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Ok ?");
    EXPECT_EQ(window.stepText, firmware::FormatPcChecksum(image.imageSum) +
                                 "\r\n        no checksum reply from the radio (CPU)" +
                                 kCompletionTail);
}

// ---------------------------------------------------------------------------------------
// Faults across every exchange. Each row ends its first attempt through the failure path;
// OK on the problem box then meets a radio without the fault, and that attempt succeeds.

struct FaultCase {
    const char* name;
    // Changes the options of the first radio; the one plugged in at the problem box has defaults.
    std::function<void(radiosim::Options&)> fault;
    // Cancel instead (what the busy dialog's button does), raised at one of these moments.
    int cancelAtBlock = -1;
    // At -1 this and the other cancel fields are off. A row with any of them set is expected to
    // end without a box.
    int cancelAfterPolls = -1;  // counted in the window's message processing
    int cancelAfterMs = -1;     // from the start of the procedure
    // In a failing row it is looked up in the first radio's log, before that radio is replaced.
    int mustNotBeSent = -1;     // a command that the fault or the cancel must have prevented
};

// GoogleTest finds this by the argument's type and prints the row's name instead of the struct's
// raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Occurrences are counted from 1: 0x4F with 2 is the second status inquiry, and 0x50 with
// kImageBlocks + 1 = 13 is the packet after the twelve blocks. The error code is filled in for
// every kind of fault, whether it uses one or not.
CommandFault On(std::uint8_t command, ReplyFault kind, int occurrence = 0,
                std::vector<std::uint8_t> extra = {}) {
    CommandFault f;
    f.command = command;
    f.kind = kind;
    f.occurrence = occurrence;
    f.errorCode = radiosim::kErrSum;
    f.extraBytes = std::move(extra);
    return f;
}

// The fault is captured by value because the function sits in the parameter table long after this
// call has returned.
std::function<void(radiosim::Options&)> Command(CommandFault f) {
    return [f](radiosim::Options& o) { o.commandFaults.push_back(f); };
}

// Blocks count from 0, unlike the occurrences of a command.
std::function<void(radiosim::Options&)> Block(std::uint32_t block, BlockFaultKind kind) {
    return [block, kind](radiosim::Options& o) { o.blockFaults.push_back({block, kind}); };
}

class Faults : public WriteProcedure, public ::testing::WithParamInterface<FaultCase> {};

// One body for two endings. A failing row goes through the problem box, where the hook plugs in a
// healthy radio and OK starts the second attempt; a cancel row ends in its first attempt and
// returns early.
TEST_P(Faults, AttemptFailsCleanlyAndOkStartsOneThatSucceeds) {
    const FaultCase& c = GetParam();
    const bool cancelRow = c.cancelAtBlock >= 0 || c.cancelAfterPolls >= 0 || c.cancelAfterMs >= 0;
    radiosim::Options options;
    if (c.fault)
        c.fault(options);
    PlugRadio(options);

    int polls = 0;
    // Taken after the radio is plugged in, so the simulator's start does not count towards
    // cancelAfterMs.
    const auto start = std::chrono::steady_clock::now();
    window.onProcessMessages = [&] {
        const bool late = c.cancelAfterMs >= 0 && std::chrono::steady_clock::now() - start >
                                                      std::chrono::milliseconds(c.cancelAfterMs);
        // The count stands first in the condition, so every call is counted. Progress already
        // includes the block whose reply is awaited: with cancelAtBlock 3 the flag goes up at
        // progressDone 4.
        if (++polls == c.cancelAfterPolls || (late && !state.cancelFlag) ||
            (c.cancelAtBlock >= 0 && window.progressVisible &&
             window.progressDone == c.cancelAtBlock + 1)) {
            state.cancelFlag = true;
        }
    };

    bool portClosedAtBox = false;
    window.onBox = [&](const ShownBox& box) {
        if (box.text != "Problem on COM port")
            return;
        portClosedAtBox = radio.RadioPort() == nullptr;
        // Has to come before PlugRadio below, which replaces the simulator and its log.
        if (c.mustNotBeSent >= 0) {
            EXPECT_EQ(radiotest::CountCommand(*sim, static_cast<std::uint8_t>(c.mustNotBeSent)),
                      0u);
        }
        EXPECT_EQ(window.status, TRadioStatus::Failed);
        EXPECT_EQ(window.stepText, kNoAcknowledgement);
        EXPECT_FALSE(window.busyShown);
        EXPECT_TRUE(window.writing);
        // The second attempt must run without this hook, which belongs to the fault of the first.
        window.onProcessMessages = nullptr;
        // The box has not returned its answer yet, so the new radio is on the line before OK
        // starts the next attempt.
        PlugRadio();
    };
    // One OK for the problem box and one for "Ok ?"; a cancel row leaves both unused.
    window.answers = {true, true};
    radio.RunWriteProcedure();

    EXPECT_EQ(radio.RadioPort(), nullptr);
    EXPECT_FALSE(window.writing);
    EXPECT_FALSE(window.busyShown);
    EXPECT_FALSE(window.progressVisible);
    // Faults of the radio are told by the box; the error report is for a file that gives no image.
    EXPECT_TRUE(window.errorReports.empty());
    if (cancelRow) {
        // Cancel: no box, no success, the window as it was.
        EXPECT_TRUE(window.boxes.empty());
        EXPECT_EQ(window.status, TRadioStatus::Idle);
        EXPECT_EQ(window.stepText, "Now writing...");
        EXPECT_EQ(window.busyBegun, 1);
        if (c.cancelAtBlock >= 0) {
            // Blocks count from 0: cancelled while block 3 waits for its reply, 0 to 3 have gone
            // out, which makes 4 packets.
            EXPECT_EQ(BlockPacketsSent(), static_cast<std::size_t>(c.cancelAtBlock) + 1);
        }
        // No box came in a cancel row, so sim is still the radio of the only attempt and its log
        // is complete.
        if (c.mustNotBeSent >= 0) {
            EXPECT_EQ(radiotest::CountCommand(*sim, static_cast<std::uint8_t>(c.mustNotBeSent)),
                      0u);
        }
        return;
    }
    // An ASSERT, because the lines below index both boxes.
    ASSERT_EQ(window.boxes.size(), 2u) << "the last radio's log:\n" << radiotest::LogText(*sim);
    EXPECT_EQ(window.boxes[0].text, "Problem on COM port");
    EXPECT_TRUE(portClosedAtBox);
    EXPECT_EQ(window.boxes[1].text, "Ok ?");
    EXPECT_EQ(window.busyBegun, 2);
    EXPECT_EQ(window.status, TRadioStatus::Idle);
    // The second attempt read the file from key position 0 again and programmed it whole.
    ExpectMatHoldsTheImage();
    EXPECT_EQ(window.stepText, ExpectedCompletion());
}

// The numbers after the fault are, in order, cancelAtBlock, cancelAfterPolls, cancelAfterMs and
// mustNotBeSent. So -1, -1, -1, 0x10 is no cancel and no 0x10 sent, and -1, -1, 3000, 0x4F is a
// cancel after 3 s with no status inquiry. Row names become part of the test names and must be
// unique, without spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(
        // Matching and its confirmation. The silent radio is the one slow row (~30 s).
        FaultCase{"SilentRadio",
                  [](radiosim::Options& o) {
                      o.silentRates = {9600, 4800, 2400};
                  }},
        FaultCase{"ZeroAnsweredWrongly", [](radiosim::Options& o) { o.matchReply = 0x11; }},
        FaultCase{"ConfirmationAnsweredFF", [](radiosim::Options& o) { o.confirmReply = 0xFF; }},
        FaultCase{"UnitInquiryRefused", Command(On(0x27, ReplyFault::ErrorCode)), -1, -1, -1, 0x10},
        FaultCase{"UnitInquiryGarbled", Command(On(0x27, ReplyFault::Garbage)), -1, -1, -1, 0x10},
        FaultCase{"UnitInquirySilent", Command(On(0x27, ReplyFault::NoReply))},
        FaultCase{"Inquiry29Silent", Command(On(0x29, ReplyFault::NoReply))},
        FaultCase{"DeviceRefused", Command(On(0x10, ReplyFault::ErrorCode))},
        FaultCase{"DeviceGarbled", Command(On(0x10, ReplyFault::Garbage))},
        FaultCase{"DeviceSilent", Command(On(0x10, ReplyFault::NoReply))},
        FaultCase{"GarbageBurstAfterDeviceAck", Command(On(0x10, ReplyFault::ExtraBytes, 0,
                                                           std::vector<std::uint8_t>(16, 0xAA)))},
        FaultCase{"ClockModeRefused", Command(On(0x11, ReplyFault::ErrorCode))},
        FaultCase{"NewBitRateRefused", Command(On(0x3F, ReplyFault::ErrorCode))},
        FaultCase{"BitRateConfirmationRefused", Command(On(0x06, ReplyFault::ErrorCode))},
        FaultCase{"ProgrammingStateRefused", Command(On(0x40, ReplyFault::ErrorCode))},
        FaultCase{"FirstStatusWithError", Command(On(0x4F, ReplyFault::ErrorCode, 1))},
        FaultCase{"BlankCheckRefused", Command(On(0x4D, ReplyFault::ErrorCode))},
        FaultCase{"UserMatSelectionRefused", Command(On(0x43, ReplyFault::ErrorCode))},
        FaultCase{"BlockZeroLineClosed", Block(0, BlockFaultKind::CloseLine)},
        FaultCase{"BlockFiveNak", Block(5, BlockFaultKind::Nak)},
        FaultCase{"BlockFiveSilent", Block(5, BlockFaultKind::NoReply)},
        FaultCase{"EndPacketRefused", Command(On(0x50, ReplyFault::ErrorCode, kImageBlocks + 1))},
        FaultCase{"SecondStatusWithError", Command(On(0x4F, ReplyFault::ErrorCode, 2))},
        FaultCase{"SecondStatusGarbled", Command(On(0x4F, ReplyFault::Garbage, 2))},
        // Cancel while a reply is awaited: during matching, the erase and the blocks.
        FaultCase{"CancelDuringMatching",
                  [](radiosim::Options& o) { o.silentRates = {9600, 4800, 2400}; }, -1, 300},
        // The erase takes 8 s; Cancel comes well inside it.
        FaultCase{"CancelDuringErasure", [](radiosim::Options& o) { o.forcedEraseTime = 8000ms; },
                  -1, -1, 3000, 0x4F},
        FaultCase{"CancelDuringBlocks", Block(3, BlockFaultKind::NoReply), 3}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------
// A file that cannot become an image: its error is reported, nothing is sent.

struct BadImageCase {
    const char* name;
    std::string text;  // empty: the file is gone
};

void PrintTo(const BadImageCase& c, std::ostream* os) {
    *os << c.name;
}

class BadImage : public WriteProcedure, public ::testing::WithParamInterface<BadImageCase> {};

// A radio that would answer is on the line, so an empty log means that nothing was sent, not that
// nobody was listening.
TEST_P(BadImage, ErrorIsReportedAndTheProcedureEndsUsable) {
    PlugRadio();
    // Stands for the row without text: this name is never written to the folder.
    state.selectedFileName = dir.filePath("gone.SFL").toStdString();
    if (!GetParam().text.empty()) {
        state.selectedFileName = radiotest::WriteFile(dir, "bad.SFL", GetParam().text);
    }
    std::string expectedText;
    // Builds the file the same way to learn the text to expect. If the build throws, its message
    // must reach the report word for word; if it succeeds, the procedure itself has to refuse the
    // block number.
    try {
        int key = 0;
        const auto built = firmware::BuildFirmwareImage(state.selectedFileName, key);
        expectedText = "The firmware data lies outside the image.";
        ASSERT_GT(built.highestBlock, 3071);
    } catch (const std::exception& e) {
        expectedText = e.what();
    }
    bool portClosedAtReport = false;
    window.onErrorReport = [&](const std::string&) {
        portClosedAtReport = radio.RadioPort() == nullptr;
        EXPECT_FALSE(window.busyShown);
    };
    window.answers = {true};
    // Kept from before the run, to show that the memory was left as it was.
    const auto matBefore = sim->mat();
    radio.RunWriteProcedure();
    EXPECT_TRUE(portClosedAtReport);
    // Not a byte reached the radio: no 0x00 of the matching, no erasure.
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
    EXPECT_TRUE(sim->commandLog().empty());
    EXPECT_EQ(sim->counters().erases, 0u);
    EXPECT_TRUE(sim->mat() == matBefore);

    ASSERT_EQ(window.errorReports.size(), 1u);
    EXPECT_EQ(window.errorReports[0], expectedText);
    // Two empty texts would also be equal, so the message must say something.
    EXPECT_FALSE(expectedText.empty());
    EXPECT_TRUE(window.boxes.empty());
    // Unlike Cancel on the problem box, a refused file leaves the failed status standing after the
    // end.
    EXPECT_EQ(window.status, TRadioStatus::Failed);
    EXPECT_FALSE(window.writing);
    EXPECT_FALSE(window.busyShown);
    EXPECT_FALSE(window.progressVisible);
    EXPECT_EQ(radio.RadioPort(), nullptr);
    EXPECT_EQ(BlockPacketsSent(), 0u);
    // The busy display had come up before the file was refused, and no second attempt followed.
    EXPECT_EQ(window.busyBegun, 1);
}

// BadHexField has a G in its address. DataOutsideTheImage is well formed, but its address 0x060000
// is 393216, and divided by 128 that is block 3072, the first one above the limit of 3071.
INSTANTIATE_TEST_SUITE_P(
    Table, BadImage,
    ::testing::Values(BadImageCase{"FileGone", ""},
                      BadImageCase{"BadHexField",
                                   "S00600004844521B\r\nS2080000G0112233FF\r\nS804000000FB\r\n"},
                      BadImageCase{"DataOutsideTheImage",
                                   "S00600004844521B\r\nS2080600001122334455\r\nS804000000FB\r\n"}),
    [](const ::testing::TestParamInfo<BadImageCase>& row) { return std::string(row.param.name); });

}  // namespace
