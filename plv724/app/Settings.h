// The COM port number and the small file that keeps it: the product name + ".ini" in the
// current directory, holding the number in decimal with no line end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

class TMainState;
class TRadio;

namespace ui {

// The integer conversion of the settings file: leading blanks, an optional sign, then
// decimal digits or hexadecimal digits after "$", "x", "X", "0x" or "0X"; the whole text
// must be used and the value must fit 32 bits (hexadecimal up to FFFFFFFF, taken as its
// 32-bit pattern). Empty when the text is no such number.
std::optional<std::int32_t> StrToInt32(std::string_view text);

// False when the file cannot be opened; otherwise the number from its first line (1 when
// that is no number). Throws std::runtime_error when a file that opened cannot be read.
bool LoadSettings(TMainState& state);
// False when the file cannot be created. Throws std::runtime_error on a failed write.
bool SaveSettings(const TMainState& state);
// At start: the settings file's number, else the first of COM1..COM10 that opens (saved),
// else 0 (nothing saved).
void InitComPort(TMainState& state, TRadio& radio);

inline constexpr int kFirstProbedPort = 1;
inline constexpr int kLastProbedPort = 10;

}  // namespace ui
