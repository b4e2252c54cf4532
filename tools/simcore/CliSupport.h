// Small pieces shared by the simulators' command-line programs.
#pragma once

#include <chrono>
#include <cstdint>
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
std::string hexBytes(const std::vector<std::uint8_t>& bytes);

// Blocks SIGINT, SIGTERM and SIGUSR1 for every thread started afterwards; call first in main.
void blockServeSignals();
// Waits for SIGINT or SIGTERM; on each SIGUSR1 calls onUser1 (the simulated power cycle),
// and every tick calls onTick when one is given.
void waitForStopSignal(const std::function<void()>& onUser1,
                       const std::function<void()>& onTick = {},
                       std::chrono::milliseconds tick = std::chrono::milliseconds(0));

}  // namespace simcore
