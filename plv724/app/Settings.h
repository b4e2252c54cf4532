// The COM port number and the small file that keeps it: the product name + ".ini" in the
// current directory, holding the number in decimal with no line end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TMainState;
class TRadio;

namespace app {

// The integer conversion of the settings file: leading blanks, an optional sign, then
// decimal digits or hexadecimal digits after "$", "x", "X", "0x" or "0X"; the whole text
// must be used and the value must fit 32 bits (hexadecimal up to FFFFFFFF, taken as its
// 32-bit pattern). Empty when the text is no such number.
std::optional<std::int32_t> StrToInt32(std::string_view text);

// False when the file cannot be opened; otherwise the number from its first line (1 when
// that is no number). Throws std::runtime_error when a file that opened cannot be read.
bool LoadSettings(TMainState& state);
// False when the file cannot be created; `reason` then gets the system's words. Throws
// std::runtime_error on a failed write.
bool SaveSettings(const TMainState& state, std::string* reason = nullptr);
// SaveSettings, with a failure raised as std::runtime_error whose text tells the user that
// the number holds only until the program ends.
void SaveSettingsOrRaise(const TMainState& state);

// Whether the port that the start-up probe finds is written to the settings file. A start
// from the desktop menu leaves no file behind in a folder that had none.
enum class ProbedPort { Save, InMemoryOnly };

// At start: the settings file's number, else the first of COM1..COM10 that opens (saved as
// `probed` says, raising as SaveSettingsOrRaise when that fails), else 0 (nothing saved).
void InitComPort(TMainState& state, TRadio& radio, ProbedPort probed = ProbedPort::Save);

}  // namespace app
