/*
 * Walks through a byte string once and copies printable ASCII, tabs and well-formed UTF-8, while
 * control characters and stray bytes become visible \xNN text. The sequence check decides how far
 * each step moves: a whole sequence, or a single byte when none is valid.
 */
#include "platform/TextEscape.h"

#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

void AppendEscaped(std::string& out, std::uint8_t byte) {
    char buf[5];
    // Four characters and the closing NUL fill the five bytes exactly: 0x1B becomes \x1B.
    std::snprintf(buf, sizeof buf, "\\x%02X", byte);
    out += buf;
}

// Length of the well-formed UTF-8 sequence starting at text[i] (2 to 4), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid; this test also keeps the loop below
    // inside the text.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return 0;
    }
    return len;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t') || b == 0x7F) {
                AppendEscaped(out, b);
            } else {
                out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceLength(text, i);
        // Only this byte is skipped, so a good character right after a broken one survives: E2 41
        // gives \xE2A.
        if (len == 0) {
            AppendEscaped(out, b);
            ++i;
            continue;
        }
        // C1 controls are U+0080 to U+009F: C2 80 to C2 9F.
        const auto b1 = static_cast<std::uint8_t>(text[i + 1]);
        if (b == 0xC2 && b1 <= 0x9F) {
            AppendEscaped(out, b);
            AppendEscaped(out, b1);
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace platform
