// The line descrambler of scrambled SFL files.
#pragma once

#include <string>
#include <string_view>

#include "plv724/firmware/KeyTable.h"

namespace firmware {

// Descrambles one line from the key position, which the caller owns and which runs on
// from line to line; a line that begins with "VS" becomes "S0" plus the rest descrambled.
std::string DescrambleLine(std::string_view line, int& keyPos,
                           const KeyTable& key = KeyTable::BuiltIn());

// The same into a buffer the caller reuses, so that a pass over a file allocates nothing
// per line. `out` is replaced.
void DescrambleLineInto(std::string_view line, int& keyPos, std::string& out,
                        const KeyTable& key = KeyTable::BuiltIn());

// The inverse for the tools that prepare files: adds the key to every character of
// `text` with no "VS" rule; the caller writes a marker's "VS" itself.
std::string ScrambleText(std::string_view text, int& keyPos,
                         const KeyTable& key = KeyTable::BuiltIn());

// The key byte at a position 0 to kKeyLength - 1.
unsigned char KeyByte(int keyPos, const KeyTable& key = KeyTable::BuiltIn());

}  // namespace firmware
