// The command-line simulators: they print the line to set, serve, and end on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/PcLine.h"

// POSIX leaves this declaration to the program; posix_spawn gets it so that the child inherits the
// test's environment.
extern char** environ;

namespace {

using namespace simtest;

// Runs one child process with its output and error streams on a single pipe. pid_ is positive only
// while there is a child to reap, which is what started() and the destructor go by.
class Program {
public:
    // Taken by value because argv needs writable character pointers, which point into these
    // strings until the spawn is done. The first argument must be a path, as posix_spawn does not
    // search PATH.
    explicit Program(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // On failure the stored pid is unspecified, so it is set back to -1.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // The parent then closes its write end; otherwise readUntil() would never see end of file
        // when the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        // A test that stops early on a failed assertion still leaves no running child or zombie
        // behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // Output up to and including a line that starts with prefix.
    std::string readUntil(const std::string& prefix) {
        std::string text;
        // The prefix counts only at the start of a line, so the same words in the middle of a
        // message do not end the search.
        while (text.find("\n" + prefix) == std::string::npos &&
               text.compare(0, prefix.size(), prefix) != 0) {
            pollfd p{out_, POLLIN, 0};
            // The limit applies to each wait for more output, not to the whole call.
            if (::poll(&p, 1, static_cast<int>(kReplyWait.count())) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Exit status after SIGTERM, or -1.
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // The child is reaped here, so pid_ is cleared to keep the destructor from signalling a
        // number the system may have given away. Death by a signal gives -1.
        const pid_t done = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::string mappedPath(const std::string& output, const std::string& variable) {
    const std::size_t at = output.find(variable + "=");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + variable.size() + 1;
    // From "QT418_COM3=/dev/pts/7" and a newline this takes "/dev/pts/7". Without a newline the
    // length is huge and substr() stops at the end of the text.
    return output.substr(start, output.find('\n', start) - start);
}

TEST(Programs, RadiosimPrintsItsLineAndServes) {
    Program radiosim({RADIOSIM_PATH, "--no-pace", "--com", "3"});
    ASSERT_TRUE(radiosim.started());
    const std::string path = mappedPath(radiosim.readUntil("QT418_COM3="), "QT418_COM3");
    ASSERT_FALSE(path.empty());
    PcLine pc;
    ASSERT_TRUE(pc.open(path, 9600)) << pc.errorText();
    EXPECT_EQ(pc.exchange({0x00}, 1), Bytes{0x00});
    EXPECT_EQ(pc.exchange({0x55}, 1), Bytes{0xE6});
    EXPECT_EQ(radiosim.terminate(), 0);
}

TEST(Programs, TarnsimPrintsItsLineAndServes) {
    Program tarnsim({TARNSIM_PATH, "--no-pace"});
    ASSERT_TRUE(tarnsim.started());
    const std::string path = mappedPath(tarnsim.readUntil("QT418_COM1="), "QT418_COM1");
    ASSERT_FALSE(path.empty());
    PcLine pc;
    ASSERT_TRUE(pc.open(path, 38400)) << pc.errorText();
    EXPECT_EQ(pc.exchange({0x05}, 1), Bytes{0x06});
    EXPECT_EQ(pc.exchange({0x7E}, 1), Bytes{0x7E});
    EXPECT_EQ(tarnsim.terminate(), 0);
}

TEST(Programs, TarnsimTakesASecondTransferAfterAQuietTime) {
    // The 800 ms pause below exceeds the 500 ms given here, so the second round's first 0x05 is
    // answered with 0x06 again instead of being echoed.
    Program tarnsim({TARNSIM_PATH, "--no-pace", "--restart-after", "500"});
    ASSERT_TRUE(tarnsim.started());
    const std::string path = mappedPath(tarnsim.readUntil("QT418_COM1="), "QT418_COM1");
    ASSERT_FALSE(path.empty());
    PcLine pc;
    ASSERT_TRUE(pc.open(path, 38400)) << pc.errorText();
    for (int transfer = 0; transfer < 2; ++transfer) {
        EXPECT_EQ(pc.exchange({0x05}, 1), Bytes{0x06}) << "transfer " << transfer;
        EXPECT_EQ(pc.exchange({0x05}, 1), Bytes{0x05}) << "ENQ within a transfer is data";
        EXPECT_EQ(pc.exchange({0x7E}, 1), Bytes{0x7E});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    EXPECT_EQ(tarnsim.terminate(), 0);
}

TEST(Programs, BadOptionsAreRefused) {
    for (const char* program : {RADIOSIM_PATH, TARNSIM_PATH}) {
        Program p({program, "--no-such-option"});
        ASSERT_TRUE(p.started());
        const std::string output = p.readUntil("never");  // until it exits
        EXPECT_NE(output.find("unknown option --no-such-option"), std::string::npos) << output;
        // The child has already ended by itself, so the signal changes nothing and its own exit
        // status is collected.
        EXPECT_EQ(p.terminate(), 2) << program;
    }
}

}  // namespace
