// qt418 write against radiosim where earlier versions erased or programmed a radio while
// saying something else: each row asserts the exit status, the words, and what the simulated
// radio holds and received, together.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "plv724/firmware/SflFile.h"
#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;
using clitest::Json;
using clitest::ReadAll;
using clitest::WaitFor;

constexpr int kFaultBlocks = 12;

// Holds one firmware file, the image expected from it and one simulated radio. A test calls Plug
// before Args or MatHolds, as both use the simulator.
class WriteFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // 128 * 12 - 5 = 1531 bytes: eleven full blocks and one of 123 bytes, which still makes
        // 12. The text is kept so that tests can compare the file with it or build variants.
        text = radiotest::PlainSfl({{0, radiotest::Pattern(128 * kFaultBlocks - 5)}});
        file = radiotest::WriteFile(dir, "KP207_V0300.SFL", text);
        int key = 0;
        image = firmware::BuildFirmwareImage(file, key);
    }
    // Calling it again puts a new simulator in place of the old one, with fresh counters and a
    // port of its own. Arguments must therefore be built after the last Plug.
    void Plug(radiosim::Options options = {}) {
        sim = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->errorText();
    }
    std::vector<std::string> Args(const std::string& path, std::vector<std::string> extra) const {
        std::vector<std::string> args = {QT418_PATH, "write", path, "--port", sim->slavePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The size test guards std::equal, which does not check where its second range ends.
    bool MatHolds(const firmware::FirmwareImage& what) const {
        const std::vector<std::uint8_t> mat = sim->mat();
        return mat.size() >= firmware::kImageSize &&
               std::equal(what.bytes.begin(), what.bytes.end(), mat.begin());
    }

    QTemporaryDir dir;
    std::string text;
    std::string file;
    firmware::FirmwareImage image;
    std::unique_ptr<radiosim::RadioSim> sim;
};

// The image shown at the prompt is the one written, whatever happens to the file meanwhile.
TEST_F(WriteFaults, FileReplacedAtThePromptIsNotWhatGetsWritten) {
    Plug();
    ChildProcess child;
    // Without --yes the program stops at the prompt, which gives the test time to replace the
    // file.
    ASSERT_TRUE(child.Start(Args(file, {"--json"})));
    // The prompt is looked for on standard error. The 20 ms wait for a word that is not expected
    // only paces the polling.
    ASSERT_TRUE(WaitFor([&] {
        child.WaitForOutput("never", 20ms);
        return child.err.find("Start writing? [Y/n]") != std::string::npos;
    })) << child.err;
    // The other file differs in both content and length, 15 blocks against 12, so writing it would
    // show in the memory and in the block count.
    const std::string other =
        radiotest::PlainSfl({{0, radiotest::Pattern(128 * (kFaultBlocks + 3), 0x33)}});
    radiotest::WriteFile(dir, "KP207_V0300.SFL", other);
    // An empty line takes the default, which the prompt marks as yes with its capital Y.
    child.Write("\n");
    ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;

    EXPECT_TRUE(MatHolds(image));
    EXPECT_EQ(sim->counters().blocksProgrammed, static_cast<std::uint64_t>(kFaultBlocks));
    const QJsonObject o = Json(child.out);
    EXPECT_EQ(o["result"].toString(), "written");
    EXPECT_EQ(o["blocks"].toInt(), kFaultBlocks);
    EXPECT_EQ(o["pc_checksum"].toString().toStdString(), clitest::Hex8(image.imageSum));
    // An erase did take place, but the flag tells how the radio was left, and after a complete
    // write it holds firmware again.
    EXPECT_FALSE(o["radio_erased"].toBool());
}

// After the erase, no word may say that nothing was sent; the radio's state is said.
TEST_F(WriteFaults, ErasedRadioIsSaidAfterAFailureAndAfterACancel) {
    struct Row {
        const char* name;
        int exit;
        const char* result;
    };
    const Row rows[] = {{"refused block", 1, "failed"},
                        {"Ctrl-C during the blocks", 130, "cancelled"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        radiosim::Options options;
        // The expected exit status also selects the setup: a refused block for 1, a slowed radio
        // for 130. At 40 ms a block, the nine blocks left after the third take about 360 ms, which
        // leaves room for the signal to land during the write.
        if (row.exit == 1) {
            options.blockFaults = {{3, radiosim::BlockFaultKind::Nak}};
        } else {
            options.pace = true;
            options.eraseTime = 50ms;
            options.programTime = 40ms;
        }
        // A new simulator for each row, so the counters below belong to that row alone.
        Plug(options);
        ChildProcess child;
        ASSERT_TRUE(child.Start(Args(file, {"--yes", "--json"})));
        if (row.exit == 130) {
            // Three programmed blocks show that the erase is done and the block loop is running
            // before the signal goes out.
            ASSERT_TRUE(WaitFor([&] { return sim->counters().blocksProgrammed >= 3; }))
                << child.err;
            child.Signal(SIGINT);
        }
        ASSERT_EQ(child.Wait(60s), row.exit) << child.out << child.err;
        // Neither a refusal nor a cancel may lead to a second erase.
        EXPECT_EQ(sim->counters().erases, 1u);
        EXPECT_LT(sim->counters().blocksProgrammed, static_cast<std::uint64_t>(kFaultBlocks));
        // The search minds capitals, so the words are looked for both at the start of a sentence
        // and inside one.
        EXPECT_EQ(child.err.find("Nothing was sent"), std::string::npos) << child.err;
        EXPECT_EQ(child.err.find("nothing was sent"), std::string::npos) << child.err;
        EXPECT_NE(child.err.find("holds no firmware until a write completes"), std::string::npos)
            << child.err;
        const QJsonObject o = Json(child.out);
        EXPECT_EQ(o["result"].toString(), row.result);
        EXPECT_TRUE(o["radio_erased"].toBool()) << child.out;
        EXPECT_TRUE(o["erase_sent"].toBool());
        EXPECT_GT(o["bytes_sent"].toInt(), 0);
    }
}

// The trace: never over the firmware file, appended to, and every line on disk at once.
TEST_F(WriteFaults, TraceNeverReplacesTheFirmwareAndKeepsEverythingUpToAKill) {
    // The first two sessions share this radio. Both must end before a byte is sent, so its counter
    // has to be zero after each.
    Plug();
    {
        SCOPED_TRACE("trace naming the firmware file");
        ChildProcess child;
        ASSERT_TRUE(child.Start(Args(file, {"--yes", "--json", "--trace", file})));
        EXPECT_EQ(child.Wait(30s), 2) << child.out << child.err;
        // The file must be unchanged to the byte: not emptied and nothing appended.
        EXPECT_EQ(ReadAll(file), text);
        EXPECT_NE(child.err.find("Nothing was sent."), std::string::npos) << child.err;
        EXPECT_FALSE(Json(child.out)["trace_error"].toString().isEmpty()) << child.out;
        EXPECT_EQ(sim->counters().bytesReceived, 0u);
    }
    {
        SCOPED_TRACE("trace that cannot be written");
        ChildProcess child;
        // On Linux /dev/full can be opened, but writing to it fails as if the disk were full. A
        // successful open is thus not enough, and the failed write must be noticed before the
        // radio is touched.
        ASSERT_TRUE(child.Start(Args(file, {"--yes", "--json", "--trace", "/dev/full"})));
        EXPECT_EQ(child.Wait(30s), 2) << child.out << child.err;
        EXPECT_NE(child.err.find("/dev/full"), std::string::npos) << child.err;
        EXPECT_NE(Json(child.out)["trace_error"].toString().toStdString().find("/dev/full"),
                  std::string::npos)
            << child.out;
        EXPECT_EQ(sim->counters().bytesReceived, 0u);
    }
    {
        SCOPED_TRACE("killed session");
        radiosim::Options options;
        options.pace = true;
        options.eraseTime = 50ms;
        options.programTime = 40ms;
        // Slowed down so that the kill comes while blocks are still being sent. This also replaces
        // the radio used by the two sessions above.
        Plug(options);
        const std::string tracePath = dir.filePath("kept.trace").toStdString();
        radiotest::WriteFile(dir, "kept.trace", "# an earlier session\n");
        ChildProcess child;
        ASSERT_TRUE(child.Start(Args(file, {"--yes", "--trace", tracePath})));
        ASSERT_TRUE(WaitFor([&] { return sim->counters().blocksProgrammed >= 3; })) << child.err;
        // SIGKILL cannot be caught, so no handler or destructor gets to write out what is still
        // buffered in the process.
        child.Signal(SIGKILL);
        // The status is of no interest here; the wait makes sure the process is gone before its
        // trace is read.
        child.Wait(30s);
        const std::string kept = ReadAll(tracePath);
        EXPECT_EQ(kept.rfind("# an earlier session\n", 0), 0u) << kept.substr(0, 200);
        EXPECT_NE(kept.find("# session started"), std::string::npos);
        // Counts the packets of 134 bytes sent, which is the 128 data bytes of a block and six
        // more around them. More than three may be found, since the program ran on until the kill.
        std::size_t packets = 0;
        for (const clitest::TraceLine& l : clitest::ReadTrace(tracePath))
            packets += l.event == "TX" && l.bytes.size() == 134 ? 1 : 0;
        // Every block the radio programmed was written to the trace before the kill.
        EXPECT_GE(packets, 3u);
    }
}

// Text from files and file names reaches the terminal escaped.
TEST_F(WriteFaults, ControlCharactersFromTheFileAndItsNameAreShownEscaped) {
    Plug();
    // Sent raw, these sequences would make the terminal hide a word. The line stands before the
    // firmware records, where the program takes it as text to show.
    const std::string preamble = "Release \x1B[8mhidden\x1B[0m 3.00\r\n";
    // The name is split after \x07 because a hex escape takes in every hex digit that follows, and
    // the 1 would become part of it.
    const std::string path = radiotest::WriteFile(dir,
                                                  "KP207_V03\x07"
                                                  "1.SFL",
                                                  preamble + text);
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args(path, {"--yes"})));
    ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;
    // Neither raw byte may appear anywhere in the output, whichever text it came from; the two
    // checks after these want the visible escaped form instead.
    EXPECT_EQ(child.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(child.out.find('\x07'), std::string::npos);
    EXPECT_NE(child.out.find("Release \\x1B[8mhidden\\x1B[0m 3.00"), std::string::npos)
        << child.out;
    EXPECT_NE(child.out.find("KP207_V03\\x071.SFL"), std::string::npos) << child.out;
    // The image was built in SetUp from the file without the extra line, so that line must not
    // have changed what is written.
    EXPECT_TRUE(MatHolds(image));
}

// Each way an attempt can fail is named: the step, the block and the radio's code.
TEST_F(WriteFaults, FailureKindsNameTheStepTheBlockAndTheCode) {
    // One way to fail and all that must be reported for it. The fault function changes the options
    // before the simulator is built; a null code means that the JSON must hold null there.
    struct Row {
        const char* name;
        std::function<void(radiosim::Options&)> fault;
        const char* words;
        const char* failure;
        const char* step;
        int block;  // 0: none
        const char* code;
    };
    const Row rows[] = {
        {"refused block",
         [](radiosim::Options& o) {
             // Position 5 counted from 0 is the sixth block, which the message gives as block 6 of
             // 12. The code 0x11 must come back both in the words and in the JSON.
             radiosim::BlockFault f{5, radiosim::BlockFaultKind::ErrorCode};
             f.errorCode = 0x11;
             o.blockFaults = {f};
         },
         "block 6 of 12 refused by the radio: error 0x11, checksum", "refused", "ProgramBlocks", 6,
         "0x11"},
        {"silent block",
         [](radiosim::Options& o) {
             // With no reply there is no code to report, so the row expects null for it.
             o.blockFaults = {{5, radiosim::BlockFaultKind::NoReply}};
         },
         "block 6 of 12: no reply from the radio", "no reply", "ProgramBlocks", 6, nullptr},
        {"closed line",
         [](radiosim::Options& o) {
             // Told apart from the silent block above by the failure kind, although the step and
             // the block are the same.
             o.blockFaults = {{5, radiosim::BlockFaultKind::CloseLine}};
         },
         "block 6 of 12: the line closed", "line closed", "ProgramBlocks", 6, nullptr},
        {"refused erase",
         [](radiosim::Options& o) {
             // A fault on a command and not on a block: the write ends before the first block, so
             // no block number is expected.
             radiosim::CommandFault f;
             f.command = radiosim::kCmdProgrammingState;
             f.kind = radiosim::ReplyFault::ErrorCode;
             f.errorCode = 0x51;
             o.commandFaults = {f};
         },
         "the erase (EnterProgrammingState) refused by the radio: error 0x51, erasure", "refused",
         "EnterProgrammingState", 0, "0x51"},
        {"silent radio",
         [](radiosim::Options& o) {
             // Silence at all three rates leaves the connection step nothing to succeed with, so
             // this row never reaches the erase.
             o.silentRates = {9600, 4800, 2400};
         },
         "no radio answered the boot-mode connection", "no radio", "ConnectBootMode", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        radiosim::Options options;
        row.fault(options);
        Plug(options);
        ChildProcess child;
        ASSERT_TRUE(child.Start(Args(file, {"--yes", "--json"})));
        ASSERT_EQ(child.Wait(90s), 1) << child.out << child.err;
        EXPECT_NE(child.err.find(row.words), std::string::npos) << child.err;
        const QJsonObject o = Json(child.out);
        EXPECT_EQ(o["result"].toString(), "failed");
        EXPECT_EQ(o["failure"].toString().toStdString(), row.failure);
        EXPECT_EQ(o["step"].toString().toStdString(), row.step);
        // A failure outside the blocks is reported as null, not as block 0, so a reader of the
        // JSON cannot take it for a real block.
        if (row.block > 0)
            EXPECT_EQ(o["block"].toInt(), row.block);
        else
            EXPECT_TRUE(o["block"].isNull());
        if (row.code != nullptr)
            EXPECT_EQ(o["error_code"].toString().toStdString(), row.code);
        else
            EXPECT_TRUE(o["error_code"].isNull());
        // The std::string makes this a comparison of text; two plain char pointers would compare
        // addresses. A refused erase is expected to count as erased as well, because the command
        // had already gone out.
        const bool erased = row.step != std::string("ConnectBootMode");
        EXPECT_EQ(o["radio_erased"].toBool(), erased);
        // This holds for the silent radio too, where the attempts to connect had already put bytes
        // on the line.
        EXPECT_EQ(child.err.find("Nothing was sent"), std::string::npos) << child.err;
    }
}

}  // namespace
