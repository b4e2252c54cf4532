#include "cli/Interrupt.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#else
#include <cstdio>
#endif

namespace cli {

namespace {

// Atomic, not volatile: with several radios, every radio's thread reads it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch a lock-free atomic");

constexpr int kPollSliceMs = 50;  // how soon a wait notices a signal
constexpr std::size_t kMaxAnswerLength = 256;

extern "C" void OnInterrupt(int sig) {
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    // A second signal of the same kind ends a program that no longer listens.
    std::signal(sig, SIG_DFL);
}

#ifndef _WIN32
enum class InputByte { Got, Nothing, End };

// One byte of standard input if one comes within waitMs. A descriptor that is not open
// (POLLNVAL) or a read error that does not pass (EIO of a terminal that hung up) is the end of
// the input: polling it again would only spin.
InputByte ReadInputByte(int waitMs, char& c) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, waitMs);
    if (ready < 0)
        return errno == EINTR ? InputByte::Nothing : InputByte::End;
    if (ready == 0)
        return InputByte::Nothing;
    if ((in.revents & POLLNVAL) != 0)
        return InputByte::End;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1)
        return InputByte::Got;
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return InputByte::Nothing;
    return InputByte::End;
}
#endif

}  // namespace

void InstallInterruptHandler() {
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read returns at once
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    // Under "| tee log" Ctrl-C ends tee too: the texts that follow must not kill the program
    // with SIGPIPE before it has closed the port and returned 130. A broken pipe is an EPIPE
    // write error instead, which the texts can afford to lose.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#else
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#endif
}

bool Interrupted() {
    return g_signal != 0;
}

int InterruptedExitStatus() {
    const int sig = g_signal.load();
    return 128 + (sig != 0 ? sig : SIGINT);
}

std::string InterruptName() {
    switch (g_signal.load()) {
        case SIGTERM:
            return "SIGTERM";
#ifndef _WIN32
        case SIGHUP:
            return "SIGHUP";
#endif
        default:
            return "Ctrl-C";
    }
}

void OpenClosedStandardStreams() {
#ifndef _WIN32
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd itself: the ones below it are open by now.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd)
            ::close(null);
    }
#endif
}

EnterResult WaitForEnter(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Interrupted())
            return EnterResult::Interrupted;
        int slice = kPollSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return EnterResult::TimedOut;
            slice = static_cast<int>(std::min<long long>(left.count(), kPollSliceMs));
        }
#ifndef _WIN32
        char c = 0;
        switch (ReadInputByte(slice, c)) {
            case InputByte::Nothing:
                continue;
            case InputByte::End:
                return Interrupted() ? EnterResult::Interrupted : EnterResult::EndOfInput;
            case InputByte::Got:
                break;
        }
#else
        (void)slice;
        const int c = std::getchar();
        if (c == EOF)
            return Interrupted() ? EnterResult::Interrupted : EnterResult::EndOfInput;
#endif
        if (c == '\n')
            return EnterResult::Enter;
    }
}

Answer AnswerFromLine(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return Answer::Yes;  // Enter alone
    const std::size_t last = line.find_last_not_of(" \t\r");
    std::string word = line.substr(first, last - first + 1);
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "y" || word == "yes" ? Answer::Yes : Answer::No;
}

Answer ReadAnswer() {
    std::string line;
    for (;;) {
        if (Interrupted())
            return Answer::Interrupted;
#ifndef _WIN32
        char c = 0;
        switch (ReadInputByte(kPollSliceMs, c)) {
            case InputByte::Nothing:
                continue;
            case InputByte::End:  // a line without its newline does not count
                return Interrupted() ? Answer::Interrupted : Answer::EndOfInput;
            case InputByte::Got:
                break;
        }
#else
        const int c = std::getchar();
        if (c == EOF)
            return Interrupted() ? Answer::Interrupted : Answer::EndOfInput;
#endif
        if (c == '\n')
            return AnswerFromLine(line);
        if (line.size() < kMaxAnswerLength)
            line += static_cast<char>(c);
    }
}

bool SleepUnlessInterrupted(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Interrupted())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
    }
    return !Interrupted();
}

}  // namespace cli
