#include "cli/Interrupt.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#else
#include <cstdio>
#endif

namespace cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

constexpr int kPollSliceMs = 50;  // how soon a wait notices Ctrl-C

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
    // A second Ctrl-C ends a program that no longer listens.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

void InstallInterruptHandler() {
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read returns at once
    sigaction(SIGINT, &action, nullptr);
    // Under "| tee log" Ctrl-C ends tee too: the texts that follow must not kill the program
    // with SIGPIPE before it has closed the port and returned 130. A broken pipe is an EPIPE
    // write error instead, which the texts can afford to lose.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#else
    std::signal(SIGINT, OnInterrupt);
#endif
}

bool Interrupted() {
    return g_interrupted != 0;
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
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, slice);
        if (ready <= 0)
            continue;  // nothing yet, or a signal
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 0)
            return EnterResult::EndOfInput;
        if (got < 0)
            continue;
        if (c == '\n')
            return EnterResult::Enter;
#else
        (void)slice;
        const int c = std::getchar();
        if (c == EOF)
            return Interrupted() ? EnterResult::Interrupted : EnterResult::EndOfInput;
        if (c == '\n')
            return EnterResult::Enter;
#endif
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
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, kPollSliceMs) <= 0)
            continue;  // nothing yet, or a signal
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 0)
            return Answer::EndOfInput;  // a line without its newline does not count
        if (got < 0)
            continue;
#else
        const int c = std::getchar();
        if (c == EOF)
            return Interrupted() ? Answer::Interrupted : Answer::EndOfInput;
#endif
        if (c == '\n')
            return AnswerFromLine(line);
        if (line.size() < 256)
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
