/*
 * Runs EscapeControls over a table of byte strings: control bytes and bytes that are not valid
 * UTF-8 must come out as \xHH with upper-case digits, while tab, printable ASCII and well-formed
 * letters pass unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "plv724/firmware/DisplayText.h"

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(DisplayText, EscapesWhatATerminalWouldObey) {
    // A hex escape takes in every hex digit that follows, so "\x9b" and "2J" stand as separate
    // literals; joined, the escape would read as 9b2.
    const Case cases[] = {
        {"plain text and tab stay", "KP207 V3.00\tok", "KP207 V3.00\tok"},
        {"ESC sequence", "\x1b[8mhidden", "\\x1B[8mhidden"},
        {"CR and LF", "a\r\nb", "a\\x0D\\x0Ab"},
        {"NUL does not cut the text", std::string("ab\0cd", 5), "ab\\x00cd"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"UTF-8 letters stay", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"C1 CSI in UTF-8",
         "a\xc2\x9b"
         "2J",
         "a\\xC2\\x9B2J"},
        {"8-bit C1 byte",
         "a\x9b"
         "2J",
         "a\\x9B2J"},
        {"8-bit Latin-1 letter", "caf\xe9", "caf\\xE9"},
        {"truncated sequence at the end", "a\xe2\x82", "a\\xE2\\x82"},
        {"overlong form", "\xc0\xaf", "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firmware::EscapeControls(c.in), c.out) << c.name;
    }
}

}  // namespace
