// qt418 against radiosim and tarnsim where a run ends in an ordinary way that earlier versions
// got wrong: a signal from `timeout` or a closed terminal, input that is closed or gone, each
// state the radio can be left in, text from outside on its way to a terminal or a trace, and
// files that must not be used as a trace or a transfer's file.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "tests/firmware/SflTestFiles.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"
#include "tools/tarnsim/TarnSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;
using clitest::Json;
using clitest::ReadAll;
using clitest::WaitFor;

constexpr int kEndingBlocks = 12;
constexpr char kEsc = '\x1B';

bool HasEvent(const std::vector<clitest::TraceLine>& trace, const std::string& event,
              const std::string& detail) {
    for (const clitest::TraceLine& l : trace)
        if (l.event == event && l.detail.find(detail) != std::string::npos)
            return true;
    return false;
}

// qt418 started by a shell that first changes its standard input ("<&-", "</dev/null").
std::vector<std::string> WithInput(const std::string& redirection, std::vector<std::string> args) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection};
    shell.insert(shell.end(), args.begin(), args.end());
    return shell;
}

// A supported-devices reply (0x30, size, count, then length, code and name per device, sum)
// whose product name is the given text.
std::vector<std::uint8_t> DeviceReply(const std::string& name) {
    const std::string entry = std::string(radiosim::kDeviceCode) + name;
    std::vector<std::uint8_t> reply = {0x30, static_cast<std::uint8_t>(2 + entry.size()), 1,
                                       static_cast<std::uint8_t>(entry.size())};
    for (const char c : entry)
        reply.push_back(static_cast<std::uint8_t>(c));
    std::uint8_t sum = 0;
    for (const std::uint8_t b : reply)
        sum = static_cast<std::uint8_t>(sum + b);
    reply.push_back(static_cast<std::uint8_t>(0x100 - sum));
    return reply;
}

class Endings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        file = radiotest::WriteFile(
            dir, "KP207_V0300.SFL",
            radiotest::PlainSfl({{0, radiotest::Pattern(128 * kEndingBlocks - 5)}}));
        int key = 0;
        image = firmware::BuildFirmwareImage(file, key);
        tarnFile = radiotest::WriteFile(dir, "unit.out", std::string(4000, '\x44'));
    }
    void Plug(radiosim::Options options = {}) {
        sim = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->errorText();
    }
    std::vector<std::string> Write(std::vector<std::string> extra) const {
        std::vector<std::string> args = {QT418_PATH, "write", file, "--port", sim->slavePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    bool MatHoldsImage() const {
        const std::vector<std::uint8_t> mat = sim->mat();
        return mat.size() >= firmware::kImageSize &&
               std::equal(image.bytes.begin(), image.bytes.end(), mat.begin());
    }
    std::string Path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    QTemporaryDir dir;
    std::string file;
    std::string tarnFile;
    firmware::FirmwareImage image;
    std::unique_ptr<radiosim::RadioSim> sim;
};

// SIGTERM (timeout, a service manager) and SIGHUP (a closed terminal) end a write as Ctrl-C
// does: the JSON object, the trace's result line, the words about the radio, 128 + the signal.
TEST_F(Endings, SignalDuringTheBlocksEndsTheWriteWithItsVerdict) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        radiosim::Options options;
        options.pace = true;
        options.eraseTime = 50ms;
        options.programTime = 40ms;  // the blocks take long enough to be interrupted
        Plug(options);
        const std::string trace = Path("signal" + std::to_string(sig) + ".trace");
        ChildProcess child;
        ASSERT_TRUE(child.Start(Write({"--yes", "--json", "--trace", trace})));
        ASSERT_TRUE(WaitFor([&] { return sim->counters().blocksProgrammed >= 3; })) << child.err;
        child.Signal(sig);
        const int status = child.Wait(60s);
        EXPECT_EQ(status, 128 + sig) << child.out << child.err;

        const QJsonObject o = Json(child.out);
        EXPECT_EQ(o["result"].toString(), "cancelled");
        EXPECT_EQ(o["exit"].toInt(), 128 + sig);
        EXPECT_EQ(o["radio_state"].toString(), "erased");
        EXPECT_TRUE(o["radio_erased"].toBool());
        EXPECT_NE(child.err.find("Cancelled: the port is closed"), std::string::npos) << child.err;
        EXPECT_NE(child.err.find("holds no firmware until a write completes"), std::string::npos)
            << child.err;
        const std::vector<clitest::TraceLine> lines = clitest::ReadTrace(trace);
        EXPECT_TRUE(HasEvent(lines, "RESULT", "cancelled")) << ReadAll(trace);
        EXPECT_TRUE(HasEvent(lines, "CLOSE", sim->slavePath()));
        EXPECT_LT(sim->counters().blocksProgrammed, static_cast<std::uint64_t>(kEndingBlocks));
    }
}

TEST_F(Endings, SignalEndsAProbeAndATransferTheSameWay) {
    radiosim::Options silent;
    silent.silentRates = {9600, 4800, 2400};  // the probe keeps trying to connect
    Plug(silent);
    tarnsim::Options paced;
    paced.pace = true;
    tarnsim::TarnSim unit(paced);
    ASSERT_TRUE(unit.start()) << unit.errorText();
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::function<bool()> started;
        const char* result;
    };
    const std::string probeTrace = Path("probe.trace");
    const std::string tarnTrace = Path("tarn.trace");
    const Row rows[] = {
        {"probe",
         {QT418_PATH, "probe", "--port", sim->slavePath(), "--json", "--trace", probeTrace},
         [&] { return sim->counters().bytesReceived > 0; },
         "cancelled"},
        {"tarn",
         {QT418_PATH, "tarn", tarnFile, "--port", unit.slavePath(), "--json", "--trace", tarnTrace},
         [&] { return unit.received().size() >= 20; },
         "cancelled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess child;
        ASSERT_TRUE(child.Start(row.args));
        ASSERT_TRUE(WaitFor(row.started)) << child.err;
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(60s), 128 + SIGTERM) << child.out << child.err;
        const QJsonObject o = Json(child.out);
        EXPECT_EQ(o["result"].toString(), row.result);
        EXPECT_EQ(o["exit"].toInt(), 128 + SIGTERM);
        EXPECT_NE(child.err.find("Cancelled: the port is closed"), std::string::npos) << child.err;
        const std::string& trace = row.args[row.args.size() - 1];
        EXPECT_TRUE(HasEvent(clitest::ReadTrace(trace), "RESULT", "cancelled by SIGTERM"))
            << ReadAll(trace);
    }
}

// No answer can come: a closed standard input, an empty one, a terminal that hung up. Each is
// "not confirmed" at once, nothing sent, and no poll of a dead descriptor in a loop.
TEST_F(Endings, EndOfInputAtThePromptIsNotConfirmed) {
    Plug();
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::close(master);  // the terminal hangs up: reads of the slave fail with EIO from now on
    const struct {
        const char* name;
        std::string redirection;
    } rows[] = {
        {"closed", "<&-"},
        {"empty", "</dev/null"},
        {"terminal that hung up", "<&" + std::to_string(slave)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess child;
        ASSERT_TRUE(child.Start(WithInput(row.redirection, Write({"--json"}))));
        ASSERT_EQ(child.Wait(30s), 2) << child.out << child.err;
        EXPECT_EQ(Json(child.out)["result"].toString(), "not confirmed");
        EXPECT_NE(child.err.find("nothing was sent"), std::string::npos) << child.err;
    }
    ::close(slave);
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
}

// One row per state the radio can be left in: the words, the JSON and what the radio holds.
TEST_F(Endings, EachRadioStateIsSaidAsTheRadioHoldsIt) {
    const auto fault = [](std::uint8_t command, radiosim::ReplyFault kind, int occurrence = 0) {
        radiosim::CommandFault f;
        f.command = command;
        f.kind = kind;
        f.occurrence = occurrence;
        return f;
    };
    enum class Holds { OldFirmware, Erased, Image, NotImage };
    struct Row {
        const char* state;
        std::function<void(radiosim::Options&)> make;
        int exit;
        const char* words;
        Holds holds;
        bool erased;
    };
    const Row rows[] = {
        {"untouched",
         [&](radiosim::Options& o) {
             o.commandFaults = {fault(radiosim::kCmdDevice, radiosim::ReplyFault::ErrorCode)};
         },
         1, "Nothing on the radio changed.", Holds::OldFirmware, false},
        {"maybe_erased",
         [&](radiosim::Options& o) {
             o.commandFaults = {
                 fault(radiosim::kCmdProgrammingState, radiosim::ReplyFault::ErrorCode)};
         },
         1, "the radio may have been erased: write again", Holds::OldFirmware, true},
        {"erased",
         [](radiosim::Options& o) {
             o.blockFaults = {{3, radiosim::BlockFaultKind::Nak}};
         },
         1, "holds no firmware until a write completes", Holds::Erased, true},
        {"written_unconfirmed",
         [&](radiosim::Options& o) {
             o.commandFaults = {fault(radiosim::kCmdSumCheck, radiosim::ReplyFault::NoReply)};
         },
         3, "written but not confirmed: read the sum again or write again", Holds::Image, false},
        {"written_unconfirmed",
         [&](radiosim::Options& o) {
             radiosim::CommandFault f =
                 fault(radiosim::kCmdStatus, radiosim::ReplyFault::ErrorCode, 2);
             f.errorCode = radiosim::kErrProgramming;
             o.commandFaults = {f};
         },
         1, "written but not confirmed: read the sum again or write again", Holds::Image, false},
        {"written_mismatch",
         [](radiosim::Options& o) {
             o.blockFaults = {{3, radiosim::BlockFaultKind::WrongByte}};
         },
         3, "DIFFERS from the file's display checksum", Holds::NotImage, false},
        {"written", [](radiosim::Options&) {}, 0,
         "equals the file's display checksum: the firmware is written", Holds::Image, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        radiosim::Options options;
        row.make(options);
        Plug(options);
        const std::vector<std::uint8_t> before = sim->mat();
        ChildProcess child;
        ASSERT_TRUE(child.Start(Write({"--yes", "--json"})));
        ASSERT_EQ(child.Wait(120s), row.exit) << child.out << child.err;
        EXPECT_NE(child.err.find(row.words), std::string::npos) << child.err;
        const QJsonObject o = Json(child.out);
        EXPECT_EQ(o["radio_state"].toString().toStdString(), row.state) << child.out;
        EXPECT_EQ(o["radio_erased"].toBool(), row.erased) << child.out;
        switch (row.holds) {
            case Holds::OldFirmware:
                EXPECT_EQ(sim->counters().erases, 0u);
                EXPECT_EQ(sim->mat(), before);
                break;
            case Holds::Erased:
                EXPECT_EQ(sim->counters().erases, 1u);
                EXPECT_LT(sim->counters().blocksProgrammed,
                          static_cast<std::uint64_t>(kEndingBlocks));
                EXPECT_FALSE(MatHoldsImage());
                break;
            case Holds::Image:
                EXPECT_TRUE(MatHoldsImage());
                break;
            case Holds::NotImage:
                EXPECT_EQ(sim->counters().blocksProgrammed,
                          static_cast<std::uint64_t>(kEndingBlocks));
                EXPECT_FALSE(MatHoldsImage());
                break;
        }
    }
}

// An ESC sequence through every way text from outside reaches a terminal or the trace: none
// arrives raw, and a name with a line end cannot forge a line of the trace.
TEST_F(Endings, TextFromOutsideNeverReachesATerminalOrTheTraceRaw) {
    const std::string hostile = "\x1B]0;owned\x07\x1B[2J";
    radiosim::Options options;
    radiosim::CommandFault device;
    device.command = radiosim::kCmdSupportedDevices;
    device.kind = radiosim::ReplyFault::Replaced;
    device.extraBytes = DeviceReply("QT-418" + hostile);
    options.commandFaults = {device};
    Plug(options);
    tarnsim::TarnSim unit;
    ASSERT_TRUE(unit.start()) << unit.errorText();
    const std::string forged = "x\n123 RESULT completed, 4000 bytes echoed\n" + hostile + ".out";
    const std::string oddTarn = radiotest::WriteFile(dir, forged, std::string(40, '\x21'));
    const std::string trace = Path("hostile.trace");
    struct Row {
        const char* path;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exit;
    };
    const Row rows[] = {
        {"probe: the device name in the 0x20 reply",
         {QT418_PATH, "probe", "--port", sim->slavePath(), "--trace", trace},
         {},
         0},
        {"probe under --json", {QT418_PATH, "probe", "--port", sim->slavePath(), "--json"}, {}, 0},
        {"tarn: the file name",
         {QT418_PATH, "tarn", oddTarn, "--port", unit.slavePath(), "--json", "--trace", trace},
         {},
         0},
        {"tarn: the port",
         {QT418_PATH, "tarn", tarnFile, "--port", "/dev/" + hostile, "--json"},
         {},
         2},
        {"unknown option", {QT418_PATH, "write", file, "--" + hostile, "--json"}, {}, 2},
        {"unexpected argument", {QT418_PATH, "probe", hostile}, {}, 2},
        {"--port value", {QT418_PATH, "write", file, "--port", "COM" + hostile}, {}, 2},
        {"unknown command", {QT418_PATH, hostile}, {}, 2},
        {"ports: a device named by QT418_COM2",
         {QT418_PATH, "ports"},
         {"QT418_COM2=/dev/" + hostile},
         0},
        {"write: a device named by QT418_COM7",
         {QT418_PATH, "write", file, "--port", "COM7", "--json"},
         {"QT418_COM7=/dev/" + hostile},
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        sim->powerCycle();  // a probe leaves the boot program past its matching
        ChildProcess child;
        ASSERT_TRUE(child.Start(row.args, row.env));
        EXPECT_EQ(child.Wait(60s), row.exit) << child.out << child.err;
        EXPECT_EQ(child.out.find(kEsc), std::string::npos) << child.out;
        EXPECT_EQ(child.err.find(kEsc), std::string::npos) << child.err;
        EXPECT_NE((child.out + child.err).find("\\x1B"), std::string::npos)
            << "the text is shown, escaped\n"
            << child.out << child.err;
    }
    const std::string text = ReadAll(trace);
    EXPECT_EQ(text.find(kEsc), std::string::npos) << text;
    EXPECT_NE(text.find("\\x1B"), std::string::npos) << text;
    std::size_t results = 0;
    for (const clitest::TraceLine& l : clitest::ReadTrace(trace))
        results += l.event == "RESULT" ? 1 : 0;
    EXPECT_EQ(results, 2u) << text;  // the probe's and the transfer's own, and no forged one
    EXPECT_EQ(unit.received(), std::vector<std::uint8_t>(40, 0x21));
}

// A trace that would block, reach a terminal or device, or be sent to the radio, and a
// transfer's file that would block: refused before the port is opened, at once.
TEST_F(Endings, FilesThatMustNotBeUsedAreRefusedBeforeTheFirstByte) {
    Plug();
    tarnsim::TarnSim unit;
    ASSERT_TRUE(unit.start()) << unit.errorText();
    const std::string fifo = Path("fifo.trace");
    fwtest::MakeFifo(fifo);
    const std::string fifoOut = Path("fifo.out");
    fwtest::MakeFifo(fifoOut);
    const int com = radiotest::FreshComNumber();
    const std::string comName = "COM" + std::to_string(com);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* words;
    };
    const Row rows[] = {
        {"FIFO as the write's trace",
         Write({"--yes", "--json", "--trace", fifo}),
         {},
         "it is a FIFO (named pipe), not a regular file"},
        {"FIFO named by QT418_TRACE",
         {QT418_PATH, "probe", "--port", sim->slavePath(), "--json"},
         {"QT418_TRACE=" + fifo},
         "QT418_TRACE"},
        {"FIFO as the tarn file",
         {QT418_PATH, "tarn", fifoOut, "--port", unit.slavePath(), "--json"},
         {},
         "it is a FIFO (named pipe), not a regular file"},
        {"FIFO as the tarn trace",
         {QT418_PATH, "tarn", tarnFile, "--port", unit.slavePath(), "--json", "--trace", fifo},
         {},
         "it is a FIFO (named pipe), not a regular file"},
        {"a terminal as the trace",
         Write({"--yes", "--json", "--trace", "/dev/tty"}),
         {},
         "not a regular file"},
        {"the radio's own port as the trace",
         Write({"--yes", "--json", "--trace", sim->slavePath()}),
         {},
         "the port this run talks to"},
        {"the radio's port through its COM name",
         {QT418_PATH, "write", file, "--port", comName, "--yes", "--json", "--trace",
          sim->slavePath()},
         {"QT418_" + comName + "=" + sim->slavePath()},
         "the port this run talks to"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess child;
        ASSERT_TRUE(child.Start(row.args, row.env));
        // A regression that blocks on the FIFO ends here as a time-out, not as a hung test.
        ASSERT_EQ(child.Wait(30s), 2) << child.out << child.err;
        EXPECT_NE(child.err.find(row.words), std::string::npos) << child.err;
        EXPECT_NE(child.err.find("Nothing was sent."), std::string::npos) << child.err;
        const QJsonObject o = Json(child.out);
        EXPECT_TRUE(o["result"].toString() == "trace not opened" ||
                    o["result"].toString() == "bad file")
            << child.out;
    }
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
    EXPECT_EQ(unit.counters().bytesReceived, 0u);
}

// A name in an old 8-bit encoding: the file opens as it is named, and the texts and the JSON
// show the same escaped name.
TEST_F(Endings, NamesThatAreNotUtf8OpenAndAreShownEscaped) {
    Plug();
    tarnsim::TarnSim unit;
    ASSERT_TRUE(unit.start()) << unit.errorText();
    const std::string folder = dir.path().toStdString() + "/";
    const std::string sfl = folder + "KP207_V\xE9\xFF.SFL";
    const std::string out = folder + "unit\xE9.out";
    std::ofstream(sfl, std::ios::binary) << ReadAll(file);
    std::ofstream(out, std::ios::binary) << std::string(30, '\x21');
    const struct {
        std::vector<std::string> args;
        const char* shown;
    } rows[] = {
        {{QT418_PATH, "write", sfl, "--port", sim->slavePath(), "--yes", "--json"},
         "KP207_V\\xE9\\xFF.SFL"},
        {{QT418_PATH, "tarn", out, "--port", unit.slavePath(), "--json"}, "unit\\xE9.out"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        ChildProcess child;
        ASSERT_TRUE(child.Start(row.args));
        ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;
        const QJsonObject o = Json(child.out);
        EXPECT_EQ(o["file"].toString().toStdString(), folder + row.shown) << child.out;
        EXPECT_NE(child.err.find(folder + row.shown), std::string::npos) << child.err;
    }
    EXPECT_TRUE(MatHoldsImage());
    EXPECT_EQ(unit.received(), std::vector<std::uint8_t>(30, 0x21));
    // QTemporaryDir cannot name them to remove them.
    std::remove(sfl.c_str());
    std::remove(out.c_str());
}

}  // namespace

namespace {

// The file proves itself before the first byte: a record whose own checksum is wrong is
// refused with its line, and the radio hears nothing. --unchecked-records reads it as the
// records stand, and says so before the prompt, in the JSON and in the trace.
TEST_F(Endings, DamagedFileSendsNothingUnlessReadUnchecked) {
    Plug();
    std::string text = radiotest::PlainSfl({{0, radiotest::Pattern(128 * kEndingBlocks - 5)}});
    std::size_t at = 0;
    for (int line = 1; line < 6; ++line)
        at = text.find("\r\n", at) + 2;
    const std::size_t sum = text.find("\r\n", at) - 1;  // the checksum's last digit, line 6
    text[sum] = text[sum] == '0' ? '1' : '0';
    const std::string damaged = radiotest::WriteFile(dir, "KP207_V0301.SFL", text);

    ChildProcess refused;
    ASSERT_TRUE(refused.Start(
        {QT418_PATH, "write", damaged, "--port", sim->slavePath(), "--yes", "--json"}));
    ASSERT_EQ(refused.Wait(30s), 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("line 6"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Nothing was sent."), std::string::npos) << refused.err;
    QJsonObject o = Json(refused.out);
    EXPECT_EQ(o["result"].toString(), "bad file");
    EXPECT_FALSE(o["unchecked_records"].toBool());
    EXPECT_EQ(sim->counters().bytesReceived, 0u);

    const std::string trace = Path("unchecked.trace");
    ChildProcess unchecked;
    ASSERT_TRUE(unchecked.Start({QT418_PATH, "write", damaged, "--port", sim->slavePath(), "--json",
                                 "--unchecked-records", "--trace", trace}));
    ASSERT_TRUE(WaitFor([&] {
        unchecked.WaitForOutput("never", 20ms);
        return unchecked.err.find("Start writing?") != std::string::npos;
    })) << unchecked.err;
    EXPECT_NE(unchecked.err.find("read unchecked (--unchecked-records)"), std::string::npos)
        << unchecked.err;
    unchecked.Write("\n");
    ASSERT_EQ(unchecked.Wait(60s), 0) << unchecked.out << unchecked.err;
    o = Json(unchecked.out);
    EXPECT_TRUE(o["unchecked_records"].toBool());
    EXPECT_EQ(o["radio_state"].toString(), "written");
    EXPECT_TRUE(MatHoldsImage());
    EXPECT_TRUE(HasEvent(clitest::ReadTrace(trace), "NOTE", "records read unchecked"))
        << ReadAll(trace);
}

}  // namespace
