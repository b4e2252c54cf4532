// The real qt418 as a child process: its standard input, output and error through pipes, its
// exit status, and signals sent to it as a user's Ctrl-C would be.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace clitest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0)
                ::close(fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // args[0] is the program. extraEnv: "NAME=value" entries added to this process's own.
    bool Start(const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}) {
        int inPipe[2], outPipe[2], errPipe[2];
        if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
            return false;
        // Everything the child needs is made before fork: the parent has threads.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        for (const std::string& e : extraEnv)
            env.push_back(e);
        std::vector<char*> envp, argv;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argCopy = args;
        for (std::string& a : argCopy)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            ::dup2(inPipe[0], 0);
            ::dup2(outPipe[1], 1);
            ::dup2(errPipe[1], 2);
            for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                ::close(fd);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(inPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        in_ = inPipe[1];
        out_ = outPipe[0];
        err_ = errPipe[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
        return true;
    }

    void Write(const std::string& text) {
        if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) {
            // the child has gone; its status tells the test
        }
    }
    void CloseInput() {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }
    void Signal(int sig) {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    // Until stdout holds needle; false on time-out or exit.
    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (out.find(needle) != std::string::npos)
                return true;
            if (!Pump(20) && exited_)
                return out.find(needle) != std::string::npos;
        }
        return out.find(needle) != std::string::npos;
    }

    // The exit status (128 + n for a signal), or -1 when the time-out passed first.
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Pump(20);
            if (exited_) {
                while (Pump(0)) {
                }
                return status_;
            }
        }
        return -1;
    }

    std::string out;
    std::string err;

private:
    // Reads what is there; true when something came.
    bool Pump(int waitMs) {
        bool got = false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(fds, 2, waitMs) > 0) {
            char buf[4096];
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0)
                    continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
                    got = true;
                }
            }
        }
        if (!exited_ && pid_ > 0) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        return got;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

}  // namespace clitest
