// qt418 against radiosim and tarnsim on pseudo-terminals, run as the user runs it.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <thread>

#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/serial/dc_RsDrv.h"
#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/firmware/SflTestFiles.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"
#include "tools/tarnsim/TarnSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;

// Fixture for the write command. SetUp makes a firmware file and the image expected from it, Plug
// starts a simulated radio, and Args points the real program at both. The tests then compare the
// child's exit status and texts with what the simulator stored and counted. The statuses they
// expect are 0 for a confirmed write, 1 for a port or link failure, 2 for bad input with nothing
// sent, 3 for a radio checksum that differs or is missing, and 130 for Ctrl-C.
class WriteCommand : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can rely on dir, file
    // and image.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // 128 * 12 - 5 = 1531 bytes: eleven full blocks of 128 and a last one of 123, so the write
        // also has to deal with a block that the file does not fill.
        file =
            radiotest::WriteFile(dir, "KP207_V0300.SFL",
                                 radiotest::PlainSfl({{0, radiotest::Pattern(128 * kBlocks - 5)}}));
        int key = 0;
        // Built in this process from the same file, so the tests have an expected result that does
        // not come from the child's own report.
        image = firmware::BuildFirmwareImage(file, key);
    }
    // Kept out of SetUp because each test chooses its own faults and timing, and these have to be
    // in the options before the simulator starts.
    void Plug(radiosim::Options options = {}) {
        sim = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->errorText();
    }
    // Needs Plug first, since it reads the device path from sim. The extra arguments go at the
    // end, after the file and the port.
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args = {QT418_PATH, "write", file, "--port", sim->slavePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The sum of the whole user MAT as the file leaves it: the image, then 0x20000 erased
    // bytes.
    std::string ExpectedRadioSum() const {
        // An erased byte is 0xFF, so the tail adds 0x20000 * 0xFF = 0x1FE0000 to the image's sum.
        return clitest::Hex8(image.imageSum + 0x20000u * 0xFFu);
    }

    // Tied to the file length in SetUp: the pattern must end inside the twelfth block, or the
    // block counts that the tests expect no longer fit.
    static constexpr int kBlocks = 12;
    // Declared before sim, so it is destroyed after it: the simulator goes first, then the folder
    // with the test's files.
    QTemporaryDir dir;
    std::string file;
    firmware::FirmwareImage image;
    std::unique_ptr<radiosim::RadioSim> sim;
};

// The fault-free run: the simulator's memory, its block counter and the JSON report must all agree
// on the same write.
TEST_F(WriteCommand, FullWriteLeavesTheImageInTheRadioAndReportsBothSumsAsJson) {
    Plug();
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args({"--yes", "--json"})));
    ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;

    const std::vector<std::uint8_t> mat = sim->mat();
    // std::equal below is given only the start of mat, so a shorter mat would be read past its
    // end. This check has to stop the test first.
    ASSERT_GE(mat.size(), firmware::kImageSize);
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
    EXPECT_EQ(sim->counters().blocksProgrammed, static_cast<std::uint64_t>(kBlocks));

    QJsonParseError error{};
    // All of standard output must parse as one document. A human text that strayed there under
    // --json would fail here, not just look untidy.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(child.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << child.out;
    const QJsonObject o = doc.object();
    EXPECT_EQ(o["result"].toString(), "written");
    EXPECT_EQ(o["file"].toString().toStdString(), file);
    EXPECT_EQ(o["device"].toString().toStdString(), sim->slavePath());
    EXPECT_EQ(o["blocks"].toInt(), kBlocks);
    EXPECT_EQ(o["pc_checksum"].toString().toStdString(), clitest::Hex8(image.imageSum));
    // The radio's sum is checked against the simulator's memory and the expected one against the
    // test's own arithmetic, so the program cannot pass by printing one value twice.
    EXPECT_EQ(o["radio_checksum"].toString().toStdString(), clitest::Hex8(sim->matSum()));
    EXPECT_EQ(o["expected_radio_checksum"].toString().toStdString(), ExpectedRadioSum());
    EXPECT_GT(o["seconds"].toDouble(), 0.0);
    // The human texts went to standard error, with the sums and the verdict.
    EXPECT_NE(child.err.find("CHECKSUM"), std::string::npos);
    EXPECT_NE(child.err.find("(CPU)"), std::string::npos);
    EXPECT_NE(child.err.find("equals the file's display checksum"), std::string::npos);
}

// A block refused by the radio ends the attempt with status 1, and the user is told how to prepare
// the radio again.
TEST_F(WriteCommand, RefusedBlockExitsOneWithTheNoAcknowledgementSteps) {
    radiosim::Options options;
    // Blocks count from 0: blocks 0 to 4 are programmed and the sixth is refused, which is why the
    // counter must stand at exactly 5 at the end.
    options.blockFaults = {{5, radiosim::BlockFaultKind::Nak}};
    Plug(options);
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args({"--yes"})));
    ASSERT_EQ(child.Wait(60s), 1) << child.out << child.err;
    for (const char* line :
         {"No acknowledgement from the radio.  Please do the following "
          "procedure again.",
          "1. Disconnect the DC cable.", "2. Connect a D-sub 9 pin straight cable.",
          "3. Turn \"S3002\" on.", "4. Connect the DC cable to the radio."}) {
        // Without --json these steps belong on standard output; the JSON test expects its human
        // texts on standard error.
        EXPECT_NE(child.out.find(line), std::string::npos) << line << "\n" << child.out;
    }
    EXPECT_EQ(sim->counters().blocksProgrammed, 5u);
}

// The simulator is plugged in although no write may begin: its byte counter is the proof that the
// file is checked before anything goes down the line.
TEST_F(WriteCommand, FileThatCannotBeWrittenExitsTwoAndSendsNothing) {
    Plug();
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string good = radiotest::PlainSfl({{0, radiotest::Pattern(64)}});
    std::string badField = good;
    // Overwrites two characters, four places after the start of the first "S2", with letters that
    // are not hex digits. The text keeps its length, so only the field's content is wrong.
    badField.replace(badField.find("S2") + 4, 2, "ZZ");
    const Case cases[] = {
        {"bad hex field", badField},
        {"no marker line", "QT-418 main unit\r\nno records at all\r\n"},
        {"data outside the image", radiotest::PlainSfl({{0x60000, radiotest::Pattern(16)}})},
    };
    for (const Case& c : cases) {
        const std::string path =
            radiotest::WriteFile(dir, std::string("KP207_V") + "9999.SFL", c.text);
        // Each run needs a new ChildProcess: Start clears neither the collected output nor the
        // exit state of an earlier run.
        ChildProcess child;
        ASSERT_TRUE(child.Start({QT418_PATH, "write", path, "--port", sim->slavePath(), "--yes"}));
        EXPECT_EQ(child.Wait(30s), 2) << c.name << "\n" << child.out << child.err;
        EXPECT_NE(child.err.find("Nothing was sent."), std::string::npos) << c.name << child.err;
    }
    // The fourth refusal: a name of the usual form in the test's folder, but no such file was
    // written.
    ChildProcess missing;
    ASSERT_TRUE(missing.Start({QT418_PATH, "write", dir.filePath("KP207_V0000.SFL").toStdString(),
                               "--port", sim->slavePath(), "--yes"}));
    EXPECT_EQ(missing.Wait(30s), 2) << missing.err;
    // The counter runs on across the children, so this one check covers the three bad files and
    // the missing one.
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
}

// The same scrambled file is tried with no key, a broken key file, a missing key file and the
// right one; only the last may reach the radio.
TEST_F(WriteCommand, KeyFileReadsAFileScrambledWithItsTableAndNothingElseDoes) {
    // The lookup also reaches the user's configuration folder: keep the tester's own out.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Set in this process, but it works on the children too: ChildProcess copies the environment
    // at each Start. It must therefore come before the first one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    const firmware::KeyTable own = fwtest::OwnKeyTable();
    // The second record starts where the first ends: 200 bytes from 0x000 reach up to 0x0C8.
    // Together they give 300 bytes of data without a gap.
    const std::string plain =
        fwtest::Text({"QT-418 main unit", "Release 3.02", fwtest::Header(),
                      fwtest::S2(0x000, fwtest::Bytes(200, 7, 3)),
                      fwtest::S2(0x0C8, fwtest::Bytes(100, 9, 3)), fwtest::EndS9()});
    int keyPos = 0;
    // The expected image comes from the text before scrambling, so a wrong unscrambling in the
    // child cannot also spoil the expectation.
    const firmware::FirmwareImage ownImage = firmware::BuildFirmwareImageFromText(plain, keyPos);
    const std::string scrambled =
        radiotest::WriteFile(dir, "KP207_V0302.SFL", fwtest::Scrambled(plain, own));
    const std::string keyFile = radiotest::WriteFile(dir, "own.key", fwtest::KeyFileText(own));
    // The last field, zz, is not hex, so the file can be opened but not used as a table. That
    // keeps this case apart from the missing file.
    const std::string brokenKey = radiotest::WriteFile(dir, "broken.key", "# ours\n00 11 zz\n");
    Plug();

    // Each case carries the words that must appear on standard error, since status 2 alone does
    // not tell the three refusals apart.
    const struct {
        const char* name;
        std::vector<std::string> key;
        const char* said;
    } refused[] = {
        {"built-in table", {}, "was scrambled with a key table that this program does not have"},
        {"broken key file", {"--key", brokenKey}, "broken.key\" cannot be used"},
        {"missing key file", {"--key", dir.filePath("none.key").toStdString()}, "none.key"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {QT418_PATH, "write",          scrambled,
                                         "--port",   sim->slavePath(), "--yes"};
        args.insert(args.end(), c.key.begin(), c.key.end());
        ChildProcess child;
        ASSERT_TRUE(child.Start(args));
        EXPECT_EQ(child.Wait(30s), 2) << c.name << "\n" << child.out << child.err;
        EXPECT_NE(child.err.find(c.said), std::string::npos) << c.name << "\n" << child.err;
        EXPECT_NE(child.err.find("Nothing was sent."), std::string::npos) << c.name;
    }
    // Checked before the good run below, which does send bytes and would hide anything sent by a
    // refused one.
    EXPECT_EQ(sim->counters().bytesReceived, 0u);

    ChildProcess child;
    ASSERT_TRUE(child.Start(
        {QT418_PATH, "write", scrambled, "--port", sim->slavePath(), "--yes", "--key", keyFile}));
    EXPECT_EQ(child.Wait(60s), 0) << child.out << child.err;
    const std::vector<std::uint8_t> mat = sim->mat();
    ASSERT_GE(mat.size(), firmware::kImageSize);
    EXPECT_TRUE(std::equal(ownImage.bytes.begin(), ownImage.bytes.end(), mat.begin()));
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

// Needs no Plug, and so spells out its arguments: Args would read the path of a simulator that
// does not exist here.
TEST_F(WriteCommand, PortThatCannotBeOpenedIsNamedWithItsReason) {
    ChildProcess child;
    ASSERT_TRUE(
        child.Start({QT418_PATH, "write", file, "--port", "/nonexistent/qt418-tty", "--yes"}));
    // The file is good and the port is not, which gives status 1, where a bad file gives 2.
    EXPECT_EQ(child.Wait(30s), 1) << child.out << child.err;
    EXPECT_NE(child.err.find("/nonexistent/qt418-tty cannot be opened: "), std::string::npos)
        << child.err;
    EXPECT_NE(child.err.find("no such device"), std::string::npos) << child.err;
}

// Here the write runs to its end and only the checksum shows the damage, hence status 3 and not
// the 1 of a refused block.
TEST_F(WriteCommand, RadioThatProgramsAWrongByteExitsThree) {
    radiosim::Options options;
    options.blockFaults = {{3, radiosim::BlockFaultKind::WrongByte}};
    Plug(options);
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args({"--yes", "--json"})));
    ASSERT_EQ(child.Wait(60s), 3) << child.out << child.err;
    // The parse error is not looked at: a failed parse gives an empty object, whose result reads
    // as an empty string and fails the next check.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
    EXPECT_EQ(o["result"].toString(), "checksum differs");
    // The report must carry the sum of what the radio really holds, wrong byte included, not the
    // sum the program hoped for.
    EXPECT_EQ(o["radio_checksum"].toString().toStdString(), clitest::Hex8(sim->matSum()));
    EXPECT_NE(o["radio_checksum"].toString(), o["expected_radio_checksum"].toString());
    EXPECT_NE(child.err.find("DIFFERS"), std::string::npos) << child.err;
}

TEST_F(WriteCommand, NoSumReplyExitsThree) {
    radiosim::Options options;
    radiosim::CommandFault silent;
    silent.command = radiosim::kCmdSumCheck;
    // The radio takes the blocks as usual but stays silent when asked for its sum, so the program
    // can neither confirm nor deny the write.
    silent.kind = radiosim::ReplyFault::NoReply;
    options.commandFaults = {silent};
    Plug(options);
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args({"--yes", "--json"})));
    ASSERT_EQ(child.Wait(60s), 3) << child.out << child.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
    EXPECT_EQ(o["result"].toString(), "no radio checksum");
    // The key must be present with a JSON null. A missing key would read as undefined, for which
    // isNull is false.
    EXPECT_TRUE(o["radio_checksum"].isNull());
}

TEST_F(WriteCommand, CtrlCDuringTheBlocksClosesThePortAndSendsNothingMore) {
    radiosim::Options options;
    options.pace = true;
    options.eraseTime = 50ms;
    // At 40 ms a block the twelve take at least 480 ms, so after the third some 360 ms remain in
    // which the signal can land.
    options.programTime = 40ms;  // the blocks take long enough to be interrupted
    Plug(options);
    const std::string tracePath = dir.filePath("cancel.trace").toStdString();
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args({"--yes", "--trace", tracePath})));
    const auto started = std::chrono::steady_clock::now();
    // Waits on the simulator's counter, not on the program's texts, so the signal is sent when
    // blocks are known to be in the radio.
    while (sim->counters().blocksProgrammed < 3 && std::chrono::steady_clock::now() - started < 60s)
        std::this_thread::sleep_for(5ms);
    // The loop also ends when its time is up, so the count is checked again before the signal.
    ASSERT_GE(sim->counters().blocksProgrammed, 3u) << child.out << child.err;

    child.Signal(SIGINT);
    // A guard against a hang only: how fast Ctrl-C ends it is the benchmarks' to measure.
    EXPECT_EQ(child.Wait(60s), 130) << child.out << child.err;
    // Wait also returns 128 + 2 = 130 for a child that SIGINT killed outright. This text is what
    // shows that the program handled the signal itself.
    EXPECT_NE(child.out.find("Cancelled"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("holds no firmware until a write completes"), std::string::npos)
        << child.out;

    // The trace: the cancel, then the closing, and no byte written after the cancel.
    const std::vector<clitest::TraceLine> trace = clitest::ReadTrace(tracePath);
    // The trace's size stands for "no CANCEL found"; the check after the loop rejects it.
    std::size_t cancel = trace.size();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].event == "CANCEL") {
            cancel = i;
            break;
        }
    }
    ASSERT_LT(cancel, trace.size());
    bool closedAfter = false;
    for (std::size_t i = cancel; i < trace.size(); ++i) {
        // The scan begins at the CANCEL line, so blocks sent before it are allowed and any later
        // TX fails.
        EXPECT_NE(trace[i].event, "TX") << trace[i].detail;
        closedAfter = closedAfter || trace[i].event == "CLOSE";
    }
    EXPECT_TRUE(closedAfter);
    // The program is gone, so nothing more can come than what it wrote: the radio's own count
    // reaches the traced bytes (what was on the line at the cancel) and never passes them.
    std::uint64_t written = 0;
    for (const clitest::TraceLine& l : trace)
        if (l.event == "TX")
            written += l.bytes.size();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Bytes may still be in the pseudo-terminal when the child ends, so the simulator gets time to
    // read them before the counts are compared.
    while (sim->counters().bytesReceived < written && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sim->counters().bytesReceived, written);
    // Shows that the cancel came in the middle: with all twelve blocks programmed, the checks
    // above would say little about interrupting a write.
    EXPECT_LT(sim->counters().blocksProgrammed, static_cast<std::uint64_t>(kBlocks));
}

// The radio refuses the first programming command; the user then presses Enter and the second
// attempt must succeed in the same run.
TEST_F(WriteCommand, RetryAfterAFailedAttemptSucceeds) {
    radiosim::Options options;
    radiosim::CommandFault refuse;
    refuse.command = radiosim::kCmdUserMatProgramming;
    refuse.kind = radiosim::ReplyFault::ErrorCode;
    // Only the first such command is refused. With a fault on every one, the single retry would
    // fail too.
    refuse.occurrence = 1;
    options.commandFaults = {refuse};
    Plug(options);
    // Through the kit's COM mapping this time.
    const std::string com = "COM" + std::to_string(radiotest::FreshComNumber());
    ChildProcess child;
    // There is no --yes, so the program waits for Enter and the test has to play the user through
    // standard input. The COM name is led to the simulator by the extra environment entry.
    ASSERT_TRUE(child.Start({QT418_PATH, "write", file, "--port", com, "--retries", "1", "--json"},
                            {"QT418_" + com + "=" + sim->slavePath()}));
    ASSERT_TRUE(child.WaitForOutput("", 1s));
    child.Write("\n");  // the preparation steps are done
    ASSERT_TRUE(child.WaitForOutput("", 1s));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (child.err.find("Press Enter to try again") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        // WaitForOutput searches standard output only, but its reading fills err as well. It is
        // called here for that, with a word that is not expected, to pace the loop.
        child.WaitForOutput("never", 50ms);
    }
    ASSERT_NE(child.err.find("Press Enter to try again"), std::string::npos) << child.err;
    EXPECT_NE(child.err.find("No acknowledgement from the radio."), std::string::npos);
    // The user redoes the cable and switch steps: the boot program starts again.
    sim->powerCycle();
    // Must follow the power cycle: this Enter starts the second attempt, which needs the boot
    // program running afresh.
    child.Write("\n");
    ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
    EXPECT_EQ(o["attempts"].toInt(), 2);
    // The report names the port as the user gave it, the COM name and not the device path behind
    // it.
    EXPECT_EQ(o["port"].toString().toStdString(), com);
    const std::vector<std::uint8_t> mat = sim->mat();
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
}

// No simulator is needed, as none of these runs should get as far as a port.
TEST(WriteUsage, BadUsageExitsTwoAndHelpExitsZero) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // One case gives tarn the --retries option, which write accepts: options are checked for each
    // command, not for the program as a whole.
    const Case cases[] = {
        {{QT418_PATH}, 2},
        {{QT418_PATH, "flash"}, 2},
        {{QT418_PATH, "write"}, 2},
        {{QT418_PATH, "write", "a.SFL", "--retries", "many"}, 2},
        {{QT418_PATH, "write", "a.SFL", "--port", "COMX"}, 2},
        {{QT418_PATH, "write", "a.SFL", "--baud", "9600"}, 2},
        {{QT418_PATH, "tarn", "a.out", "--retries", "1"}, 2},
        {{QT418_PATH, "--help"}, 0},
        {{QT418_PATH, "--version"}, 0},
        {{QT418_PATH, "write", "--help"}, 0},
        {{QT418_PATH, "tarn", "--help"}, 0},
        {{QT418_PATH, "ports", "--help"}, 0},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(c.args));
        // The last argument labels a failure, such as "many" or "COMX".
        EXPECT_EQ(child.Wait(10s), c.status) << c.args.back() << child.err;
        // Status 2 also stands for a file that cannot be read, and a.SFL is not created here. The
        // usage line is what shows that the arguments were refused.
        if (c.status == 0)
            EXPECT_NE(child.out.find("qt418"), std::string::npos) << child.out;
        else
            EXPECT_NE(child.err.find("usage: qt418"), std::string::npos) << child.err;
    }
}

// ---------------------------------------------------------------------------------------

class TarnCommand : public ::testing::Test {
protected:
    // Writes 700 pattern bytes to tarn.out and keeps the same bytes in data, so a test can compare
    // what arrived with what was in the file.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        data = radiotest::Pattern(700, 0x33);
        file = dir.filePath("tarn.out").toStdString();
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    void Plug(tarnsim::Options options = {}) {
        sim = std::make_unique<tarnsim::TarnSim>(options);
        ASSERT_TRUE(sim->start()) << sim->errorText();
    }
    QTemporaryDir dir;
    std::vector<std::uint8_t> data;
    std::string file;
    std::unique_ptr<tarnsim::TarnSim> sim;
};

TEST_F(TarnCommand, SendsTheFileByteForByte) {
    Plug();
    ChildProcess child;
    ASSERT_TRUE(child.Start({QT418_PATH, "tarn", file, "--port", sim->slavePath(), "--json"}));
    ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;
    // Compares length and content at once, so a lost, doubled or changed byte fails.
    EXPECT_EQ(sim->received(), data);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
    EXPECT_EQ(o["result"].toString(), "sent");
    EXPECT_EQ(o["bytes"].toInt(), static_cast<int>(data.size()));
    // The echoes are counted apart from the bytes sent; in a complete transfer the two are equal.
    EXPECT_EQ(o["bytes_echoed"].toInt(), static_cast<int>(data.size()));
}

TEST_F(TarnCommand, MissingEchoExitsOne) {
    tarnsim::Options options;
    // Bytes count from 0: byte 100 arrives but is not echoed, so the unit holds bytes 0 to 100,
    // which makes 101.
    options.noEchoAt = 100;
    Plug(options);
    ChildProcess child;
    ASSERT_TRUE(child.Start({QT418_PATH, "tarn", file, "--port", sim->slavePath()}));
    ASSERT_EQ(child.Wait(60s), 1) << child.out << child.err;
    EXPECT_NE(child.out.find("Communication Error !!!"), std::string::npos) << child.out;
    EXPECT_EQ(sim->received().size(), 101u);  // nothing sent after the byte left unechoed
}

TEST_F(TarnCommand, CtrlCEndsTheTransferAndClosesThePort) {
    // 8000 bytes, each with its echo at 38400 bit/s: about four seconds to interrupt.
    data = radiotest::Pattern(8000, 0x44);
    // Opening with "wb" empties the 700-byte file from SetUp. File and data must change together,
    // because the last checks measure the transfer against data.size().
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    tarnsim::Options options;
    // Without pacing the bytes could all be through before the signal is sent.
    options.pace = true;
    Plug(options);
    const std::string tracePath = dir.filePath("tarn.trace").toStdString();
    ChildProcess child;
    ASSERT_TRUE(
        child.Start({QT418_PATH, "tarn", file, "--port", sim->slavePath(), "--trace", tracePath}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Twenty of the 8000 bytes are enough to show that the transfer is running and leave nearly
    // all of it still to interrupt.
    while (sim->received().size() < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_GE(sim->received().size(), 20u) << child.out << child.err;
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(60s), 130) << child.out << child.err;
    // The program is gone: the unit gets what it wrote (the trace's data bytes, ENQ aside) and
    // nothing more. Waited for on the unit's own record, never on a sleep.
    std::size_t written = 0;
    for (const clitest::TraceLine& l : clitest::ReadTrace(tracePath))
        if (l.event == "TX")
            written += l.bytes.size();
    // Guards the subtraction below: written is unsigned, so with no TX in the trace 0 - 1 would
    // wrap to a huge count.
    ASSERT_GE(written, 1u);
    written -= 1;  // the ENQ
    const auto settle = std::chrono::steady_clock::now() + 60s;
    while (sim->received().size() < written && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(2ms);
    // Equality works both ways: fewer bytes would mean some were lost, more would mean some were
    // sent without being traced.
    EXPECT_EQ(sim->received().size(), written);
    EXPECT_LT(written, data.size());
    EXPECT_NE(child.out.find("Cancelled"), std::string::npos) << child.out;
}

TEST_F(TarnCommand, FileOfAnotherKindExitsTwoAndSendsNothing) {
    Plug();
    const std::string other = dir.filePath("tarn.bin").toStdString();
    // Only the name changes, from tarn.out to tarn.bin. The content stays valid, so the refusal
    // can rest on the name alone.
    std::rename(file.c_str(), other.c_str());
    ChildProcess child;
    ASSERT_TRUE(child.Start({QT418_PATH, "tarn", other, "--port", sim->slavePath()}));
    EXPECT_EQ(child.Wait(30s), 2) << child.out << child.err;
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
}

// ---------------------------------------------------------------------------------------

TEST(PortsCommand, NamesTheProgramThatHoldsABusyPort) {
    // Three ports in three states: this one is free, the next is held open, and the third path
    // does not exist.
    radiosim::RadioSim sim;
    ASSERT_TRUE(sim.start());
    const std::string free = sim.slavePath();
    tarnsim::TarnSim other;
    ASSERT_TRUE(other.start());
    TCRsDrv holder;  // another program holding the port
    // The test process itself is the holder, which is why the program must report this process's
    // own number further down.
    ASSERT_EQ(holder.OpenDevice(other.slavePath()), 0);

    ChildProcess child;
    ASSERT_TRUE(
        child.Start({QT418_PATH, "ports"}, {"QT418_COM2=" + free, "QT418_COM3=" + other.slavePath(),
                                            "QT418_COM4=/nonexistent/qt418-test-com4"}));
    // Ports that cannot be opened are findings here, not failures: the listing still ends with
    // status 0.
    ASSERT_EQ(child.Wait(30s), 0) << child.err;
    const std::string& out = child.out;
    EXPECT_NE(out.find("COM2: " + free + " (set by QT418_COM2)\n      can be opened"),
              std::string::npos)
        << out;
    const std::string busy =
        "COM3: " + other.slavePath() + " (set by QT418_COM3)\n      cannot be opened: ";
    // The position is kept because the reason starts right after this text, at + busy.size(), and
    // runs to the end of that line.
    const std::size_t at = out.find(busy);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string reason =
        out.substr(at + busy.size(), out.find('\n', at + busy.size()) - at - busy.size());
    // Searched in the cut-out reason and not in the whole output, so words from another port's
    // entry cannot satisfy the check.
    EXPECT_NE(reason.find("busy"), std::string::npos) << reason;
    EXPECT_NE(reason.find("process " + std::to_string(::getpid())), std::string::npos) << reason;
    EXPECT_NE(out.find("COM4: /nonexistent/qt418-test-com4"), std::string::npos) << out;
    holder.Close();
}

}  // namespace
