// Small pieces shared by the simulators' command-line programs, and the hex texts of their logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simcore {

std::optional<long> parseNumber(const std::string& text, int base = 10);
// "9600,4800" -> {9600, 4800}
std::optional<std::vector<int>> parseRateList(const std::string& text);
// "AA55" or "AA 55" or "AA,55" -> {0xAA, 0x55}
std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text);
// The low byte of v as two upper-case hexadecimal digits: 0x3F -> "3F".
std::string hexByte(unsigned v);
// {0xAA, 0x55} -> "AA 55"
std::string hexBytes(const std::vector<std::uint8_t>& bytes);

// Starts a simulator's server and prints where the PC finds it (its pseudo-terminal and
// the line "QT418_COM<n>=<path>"), or on standard error why it could not start.
template <typename Sim>
bool startAndAnnounce(const char* program, Sim& sim, long com) {
    if (!sim.start()) {
        std::fprintf(stderr, "%s: cannot create the pseudo-terminal: %s\n", program,
                     sim.errorText().c_str());
        return false;
    }
    const std::string path = sim.slavePath();
    std::printf("%s serving on %s\nQT418_COM%ld=%s\n", program, path.c_str(), com, path.c_str());
    std::fflush(stdout);
    return true;
}

// Blocks SIGINT, SIGTERM and SIGUSR1 for every thread started afterwards; call first in main.
void blockServeSignals();
// Waits for SIGINT or SIGTERM; on each SIGUSR1 calls onUser1 (the simulated power cycle),
// and every tick calls onTick when one is given.
void waitForStopSignal(const std::function<void()>& onUser1,
                       const std::function<void()>& onTick = {},
                       std::chrono::milliseconds tick = std::chrono::milliseconds(0));

}  // namespace simcore
