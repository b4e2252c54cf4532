// The line descrambler of scrambled SFL files.
#pragma once

#include <string>
#include <string_view>

namespace fw {

constexpr int kKeyLength = 43;

// Descrambles one line from the key position, which the caller owns and which runs on
// from line to line; a line that begins with "VS" becomes "S0" plus the rest descrambled.
std::string DescrambleLine(std::string_view line, int& keyPos);

}  // namespace fw
