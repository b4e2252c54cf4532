// qt418 write's face at the bench: the prompt's answers, the options' conventions, Ctrl-C under
// a pipe, and the progress line on a terminal of 80 columns.
#include <gtest/gtest.h>
#include <pty.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <iterator>

#include "plv724/firmware/SflFile.h"
#include "tests/cli/ChildProcess.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"
#include "tools/tarnsim/TarnSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;

// Gives each test a firmware file of 30 blocks and a started simulator without faults. A test that
// needs faults puts its own simulator in place of this one and starts it before it calls Args.
class BenchWrite : public ::testing::Test {
protected:
    // A failed assertion here is fatal, so the test body does not run with a missing file or a
    // simulator that never started.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        file =
            radiotest::WriteFile(dir, "KP207_V0300.SFL",
                                 radiotest::PlainSfl({{0, radiotest::Pattern(128 * kBlocks - 5)}}));
        sim = std::make_unique<radiosim::RadioSim>();
        ASSERT_TRUE(sim->start()) << sim->errorText();
    }
    // The port path is read from the simulator at the time of the call, so arguments built before
    // the simulator is replaced would name the old one's port.
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args = {QT418_PATH, "write", file, "--port", sim->slavePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Long enough for a fault in the middle and for several progress updates: 128 * 30 - 5 = 3835
    // bytes, the last block being partial.
    static constexpr int kBlocks = 30;
    QTemporaryDir dir;
    std::string file;
    std::unique_ptr<radiosim::RadioSim> sim;
};

// Runs the prompt once for each answer. A refusal must exit 2, say that nothing was sent and leave
// the simulator's byte count unchanged.
TEST_F(BenchWrite, PromptStartsOnlyOnEnterYOrYes) {
    struct Case {
        const char* input;  // what the user types; closed after it
        bool starts;
    };
    // Case and surrounding blanks do not matter, but the line must be finished: "y" followed by
    // end of input is a refusal, and so is end of input alone.
    const Case cases[] = {
        {"\n", true},    {"y\n", true},     {"YES\n", true}, {"  yes \n", true}, {"n\n", false},
        {"no\n", false}, {"nope\n", false}, {"", false},     {"y", false},
    };
    for (const Case& c : cases) {
        // An accepted answer ends in a completed write, so the radio is restarted to keep one
        // case's state out of the next.
        sim->powerCycle();
        // The simulator outlives the cases, so each one compares with the count at its own start
        // and not with zero.
        const std::uint64_t before = sim->counters().bytesReceived;
        ChildProcess child;
        ASSERT_TRUE(child.Start(Args({})));
        ASSERT_TRUE(child.WaitForOutput("Start writing?", 30s)) << child.out << child.err;
        child.Write(c.input);
        // End of input is what decides the "" and "y" cases; with the pipe left open the prompt
        // would go on waiting for the rest of the line.
        child.CloseInput();
        const int status = child.Wait(60s);
        if (c.starts) {
            EXPECT_EQ(status, 0) << "input \"" << c.input << "\"\n" << child.out << child.err;
            EXPECT_GT(sim->counters().bytesReceived, before);
        } else {
            EXPECT_EQ(status, 2) << "input \"" << c.input << "\"\n" << child.out << child.err;
            EXPECT_EQ(sim->counters().bytesReceived, before) << "input \"" << c.input << "\"";
            EXPECT_NE((child.out + child.err).find("nothing was sent"), std::string::npos)
                << child.out << child.err;
        }
    }
}

// The checks cover the effects of two values: the trace file must appear at the given path, and
// all 30 blocks must reach the simulator on the given port.
TEST_F(BenchWrite, EveryOptionTakesItsValueAfterAnEqualsSign) {
    const std::string trace = dir.filePath("w.trace").toStdString();
    ChildProcess child;
    ASSERT_TRUE(child.Start({QT418_PATH, "write", file, "--port=" + sim->slavePath(), "--yes",
                             "--retries=1", "--retry-pause=0", "--trace=" + trace, "--json"}));
    ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;
    std::ifstream in(trace);
    std::string first;
    std::getline(in, first);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(sim->counters().blocksProgrammed, static_cast<std::uint64_t>(kBlocks));
}

// Each case has a valid firmware file and a working port, so the bad option, key file or trace
// path is the only reason to stop.
TEST_F(BenchWrite, ProblemsBeforeTheRadioAreNamedAndSendNothing) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::vector<std::string> said;  // on standard error
        // For the key cases this is the firmware file's name with a colon: the message must blame
        // the key file and not the file being written.
        std::string notSaid;
    };
    const std::string missingKey = dir.filePath("missing.key").toStdString();
    const std::string brokenKey = radiotest::WriteFile(dir, "broken.key", "not a key table\n");
    const Case cases[] = {
        {Args({"--yes"}), {"QT418_TRACE=/nonexistent/qt418/w.trace"}, 2, {"QT418_TRACE"}, ""},
        {Args({"--yes", "--key", missingKey}), {}, 2, {"key file", missingKey}, file + ":"},
        {Args({"--yes", "--key=" + brokenKey}), {}, 2, {"key file", brokenKey}, file + ":"},
        {Args({"--retry-pause", "soon"}), {}, 2, {"--retry-pause"}, ""},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(c.args, c.env));
        EXPECT_EQ(child.Wait(30s), c.status) << child.err;
        for (const std::string& s : c.said)
            EXPECT_NE(child.err.find(s), std::string::npos) << s << "\n" << child.err;
        if (!c.notSaid.empty()) {
            EXPECT_EQ(child.err.find(c.notSaid), std::string::npos) << child.err;
        }
    }
    // One check after the loop covers all the cases, because the simulator is new for this test
    // and its count starts at zero.
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
}

TEST_F(BenchWrite, UsageErrorUnderJsonIsOneJsonObject) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args({"--json", "--retries=many"})));
    ASSERT_EQ(child.Wait(30s), 2) << child.out << child.err;
    // The whole of standard output is parsed, so any text around the object would make the parse
    // fail and leave the fields below empty.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
    EXPECT_EQ(o["result"].toString(), "usage");
    EXPECT_EQ(o["command"].toString(), "write");
    EXPECT_EQ(o["exit"].toInt(), 2);
    EXPECT_NE(o["error"].toString().indexOf("--retries"), -1) << child.out;
}

// A refused block makes the first try fail, which leads to the pause; the interrupt must end the
// pause at once, send nothing more and leave a record in the trace.
TEST_F(BenchWrite, CtrlCInTheRetryPauseEnds130AndIsInTheTrace) {
    radiosim::Options options;
    options.blockFaults = {{3, radiosim::BlockFaultKind::Nak}};
    sim = std::make_unique<radiosim::RadioSim>(options);
    ASSERT_TRUE(sim->start()) << sim->errorText();
    const std::string trace = dir.filePath("retry.trace").toStdString();
    ChildProcess child;
    // A pause of 600 seconds is far longer than the 30 seconds allowed after the signal, so the
    // test passes only if the signal cuts the pause short.
    ASSERT_TRUE(
        child.Start(Args({"--yes", "--retries", "2", "--retry-pause", "600", "--trace", trace})));
    ASSERT_TRUE(child.WaitForOutput("Trying again in 600 seconds", 60s)) << child.out << child.err;
    // The steps to follow come before the pause, and the stderr line shows where it stopped.
    EXPECT_NE(child.out.find("1. Disconnect the DC cable."), std::string::npos) << child.out;
    // Taken once the pause has been announced, when the failed try is over, so any later increase
    // would mean that a new try had begun.
    const std::uint64_t sent = sim->counters().bytesReceived;
    child.Signal(SIGINT);
    ASSERT_EQ(child.Wait(30s), 130) << child.out << child.err;
    EXPECT_EQ(sim->counters().bytesReceived, sent);
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // On failure only the last 600 characters of the trace are shown; the condition keeps a
    // shorter trace from making the subtraction wrap around.
    EXPECT_NE(text.find("CANCEL"), std::string::npos)
        << text.substr(text.size() > 600 ? text.size() - 600 : 0);
    EXPECT_NE(text.find("retry pause"), std::string::npos);
}

TEST_F(BenchWrite, LastProgressLineOfAFailedWriteShowsTheBlockReached) {
    radiosim::Options options;
    // The fault's block number counts from zero and the progress line from one, so a fault at 13
    // is shown as 14/30.
    options.blockFaults = {{13, radiosim::BlockFaultKind::NoReply}};
    sim = std::make_unique<radiosim::RadioSim>(options);
    ASSERT_TRUE(sim->start()) << sim->errorText();
    ChildProcess child;
    ASSERT_TRUE(child.Start(Args({"--yes"})));
    ASSERT_EQ(child.Wait(60s), 1) << child.out << child.err;
    // Standard error is a pipe: a line per tenth, then where it stopped.
    const std::size_t last = child.err.rfind("Writing: ");
    ASSERT_NE(last, std::string::npos) << child.err;
    // If the last line has no newline, find gives npos and the length is still large enough for
    // substr to take everything to the end.
    const std::string line = child.err.substr(last, child.err.find('\n', last) - last);
    EXPECT_NE(line.find("stopped at 14/" + std::to_string(kBlocks) + " blocks"), std::string::npos)
        << child.err;
}

// "qt418 write ... | tee log" and Ctrl-C: the pipe's reader is gone before the last texts.
TEST_F(BenchWrite, CtrlCWithStandardOutputIntoAClosedPipeStillEnds130) {
    // The pipes are made by hand because the test has to close the reading end of standard output
    // while the child is still running.
    int out[2], err[2], in[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(in), 0);
    std::vector<std::string> args = Args({"--json"});
    // These pointers refer to the strings in args, which must stay alive and unchanged until
    // execv. The list is built before the fork, leaving the child only system calls to make.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The child must drop its own copy of out[0] too: while any process holds a reading end,
        // writes to the pipe would not fail and the test would prove nothing.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(out[0]);  // tee has gone
    // Under --json the prompt is looked for on standard error, which is also the only output still
    // being read.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (text.find("Start writing?") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = ::read(err[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ASSERT_NE(text.find("Start writing?"), std::string::npos) << text;
    ::kill(pid, SIGINT);
    // The writing end of standard input stays open until the child has ended, so the prompt is
    // ended by the signal and not by end of input.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(in[1]);
    ::close(err[0]);
    // A write to a pipe without a reader raises SIGPIPE, which kills a process by default; a
    // normal exit shows that this did not happen.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
}

// Standard error on a terminal of 80 columns: every state of the line fits in 79.
TEST_F(BenchWrite, ProgressLineFitsATerminalOf80Columns) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    // Raw mode keeps the terminal from turning "\n" into "\r\n", so the text read from the master
    // is what the program wrote.
    termios raw{};
    ::cfmakeraw(&raw);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, &size), 0);
    std::vector<std::string> args = Args({"--yes"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Standard input and output go here, so that standard error alone is on the terminal and no
    // other text mixes with the progress line.
    const int devnull = ::open("/dev/null", O_RDWR);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::close(slave);
        ::close(devnull);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(devnull);
    std::string text;
    // Stays -1 until the child has been reaped; after that it is an exit status, or 128 plus the
    // signal's number.
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool open = true;
    // Ends when the terminal is read to its end and the child is reaped, or at the deadline.
    // Reading goes on while the child runs, since a full terminal buffer would block its writes.
    while (std::chrono::steady_clock::now() < deadline && (open || status < 0)) {
        pollfd p{master, POLLIN, 0};
        if (open && ::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                text.append(buf, static_cast<std::size_t>(n));
            else
                open = false;  // the child's end is closed: everything has been read
        }
        int st = 0;
        if (status < 0 && ::waitpid(pid, &st, WNOHANG) == pid)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // With the terminal closed the poll above is skipped, so this short sleep keeps the loop
        // from spinning until the child can be reaped.
        if (!open && status < 0)
            ::poll(nullptr, 0, 20);
    }
    ::close(master);
    ASSERT_EQ(status, 0) << text;
    ASSERT_NE(text.find("Writing ["), std::string::npos) << text;
    std::size_t start = 0;
    int drawn = 0;
    // The index runs one past the last character, so that a final piece without a line end is
    // measured as well.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // A carriage return ends a piece too, because a redrawn line starts over with it; split at
        // newlines alone, many drawings would count as one long line.
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            const std::string piece = text.substr(start, i - start);
            EXPECT_LE(piece.size(), 79u) << "\"" << piece << "\"";
            drawn += piece.find("Writing [") != std::string::npos ? 1 : 0;
            start = i + 1;
        }
    }
    // At least two drawings show that the line was updated during the write and not just printed
    // once.
    EXPECT_GE(drawn, 2);
    EXPECT_NE(text.find(std::to_string(kBlocks) + "/" + std::to_string(kBlocks)), std::string::npos)
        << text;
    // The radio code's time left reaches the line: from the eighth block on it is known, and
    // the full bar has none left.
    EXPECT_NE(text.find(" 0:00 left"), std::string::npos) << text;
}

// A bad file must be reported as such even when the port is bad too, and a working port must not
// receive a single byte.
TEST(TarnFile, CheckedBeforeThePortWhateverThePort) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    tarnsim::TarnSim sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    const std::string missing = dir.filePath("missing.out").toStdString();
    const std::string folder = dir.filePath("folder.out").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    struct Case {
        std::string file;
        std::string port;
        const char* reason;
    };
    // The first and last cases have a working port and a bad file; in the two between both are
    // bad, and the file's reason must be the one given.
    const Case cases[] = {
        {missing, sim.slavePath(), "no such file"},
        {missing, "COM9999", "no such file"},
        {missing, "/nonexistent/qt418-tty", "no such file"},
        {folder, sim.slavePath(), "a folder"},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start({QT418_PATH, "tarn", c.file, "--port", c.port, "--json"}));
        EXPECT_EQ(child.Wait(30s), 2) << c.port << child.err;
        EXPECT_NE(child.err.find(c.reason), std::string::npos) << child.err;
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
        EXPECT_EQ(o["result"].toString(), "bad file") << child.out;
    }
    EXPECT_EQ(sim.counters().bytesReceived, 0u);
}

}  // namespace
