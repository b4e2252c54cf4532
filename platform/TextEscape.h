// Text from outside (a file, a file name, the line, an argument, the environment), made safe
// to show: a terminal must not take it for commands, a trace line must not end inside it, and
// an error text must not end at a NUL.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Escapes control characters as \xNN: C0 other than tab, DEL, and the C1 range (U+0080 to
// U+009F in UTF-8 text). Bytes that are not valid UTF-8 are escaped too, so an 8-bit text
// from an old file cannot form a C1 sequence on an 8-bit terminal. Backslashes stay as they are.
std::string EscapeControls(std::string_view text);

}  // namespace platform
