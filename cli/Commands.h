// The commands of qt418. Each returns the program's exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Exit statuses, for scripts.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the radio or unit did not acknowledge, or the line failed
inline constexpr int kExitUsage = 2;   // bad usage or a file that cannot be written; nothing sent
inline constexpr int kExitSumDiffers = 3;  // written, but the radio's sum differs or never came
inline constexpr int kExitCancelled = 130;

int RunWrite(const std::vector<std::string>& args);
int RunTarn(const std::vector<std::string>& args);

// A byte as the radio's codes are written: "0x11".
std::string Hex2(unsigned v);

// JSON string literal of 8-bit text (bytes that are not UTF-8 are taken as Latin-1).
std::string JsonString(const std::string& text);

}  // namespace cli
