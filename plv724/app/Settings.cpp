/*
 * Keeps the COM port number between runs and finds one at the first start. InitComPort() ties the
 * parts together: a number loaded from the file ends the search, otherwise ports are probed in
 * ascending order and the first that answers may be saved. A file that cannot be opened is an
 * ordinary result, while a failed read or write throws.
 */
#include "plv724/app/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/ComPortMap.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/U_Radio.h"

namespace app {

namespace {

constexpr char kEndOfText = 0x1A;  // old editors' end-of-file mark: nothing after it counts

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Callers pass errno as an argument, so it is read before any string here is built, which could
// change it.
std::runtime_error IoError(const std::string& path, int err) {
    return std::runtime_error(path + ": " + std::strerror(err));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Parses by hand because the forms "$1F" and "x1F" and the strict end are not what the standard
// conversions offer.
std::optional<std::int32_t> StrToInt32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size())
        return std::nullopt;  // no digits at all

    // A negative decimal may reach 2147483648, one more than a positive one, as the 32-bit range
    // is not symmetric.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            return std::nullopt;  // a letter, a trailing blank
        value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        // Tested after each digit: value is at most FFFFFFFF before the next step, so the 64-bit
        // product cannot overflow however long the text is.
        if (value > limit)
            return std::nullopt;
    }
    // Negating without a sign avoids signed overflow: "-2147483648" works, "$FFFFFFFF" gives -1
    // and "-$FFFFFFFF" gives 1.
    auto bits = static_cast<std::uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

bool LoadSettings(TMainState& state) {
    // A folder of that name opens here but cannot be read: it is no settings file.
    std::error_code ignored;
    if (std::filesystem::is_directory(state.settingsPath, ignored))
        return false;
    FilePtr file(std::fopen(state.settingsPath.c_str(), "rb"));
    if (!file)
        return false;
    // The first line: it ends at LF; a CR is never part of it.
    std::string line;
    for (;;) {
        const int c = std::fgetc(file.get());
        if (c == EOF) {
            if (std::ferror(file.get()))
                throw IoError(state.settingsPath, errno);
            break;
        }
        if (c == '\n' || c == kEndOfText)
            break;
        if (c != '\r')
            line.push_back(static_cast<char>(c));
    }
    // Set only after the line was read without error, so a throw leaves the old number. An empty
    // file gives 1.
    state.comPortNumber = StrToInt32(line).value_or(1);
    return true;
}

// Opening with "wb" empties the file at once, so a write that fails later has already lost the old
// number.
bool SaveSettings(const TMainState& state, std::string* reason) {
    FilePtr file(std::fopen(state.settingsPath.c_str(), "wb"));
    if (!file) {
        if (reason != nullptr)
            *reason = std::strerror(errno);
        return false;
    }
    const std::string text = std::to_string(state.comPortNumber);
    // The flush brings buffered write errors out here; FileCloser ignores what fclose() returns.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        std::fflush(file.get()) != 0) {
        throw IoError(state.settingsPath, errno);
    }
    return true;
}

// Only a file that cannot be opened gets this longer text; a failed write passes through as
// SaveSettings() threw it.
void SaveSettingsOrRaise(const TMainState& state) {
    std::string reason;
    if (SaveSettings(state, &reason))
        return;
    std::error_code ignored;
    const std::filesystem::path where = std::filesystem::absolute(state.settingsPath, ignored);
    throw std::runtime_error("The COM port number cannot be saved: \"" + where.string() +
                             "\" cannot be written (" + reason + "). COM" +
                             std::to_string(state.comPortNumber) +
                             " is used until the program ends; the next start reads the "
                             "settings file as it is, or looks for a port again.");
}

void InitComPort(TMainState& state, TRadio& radio, ProbedPort probed) {
    if (LoadSettings(state))
        return;
    // A file that loads ends the search even if its number is unusable; probing is only for a
    // missing one.
    state.comPortNumber = 0;
    for (int n = platform::kFirstComPort; n <= platform::kLastComPort; ++n) {
        if (radio.ProbePort(n)) {
            state.comPortNumber = n;
            // The number is stored before saving, so it holds for this run even if saving throws.
            if (probed == ProbedPort::Save)
                SaveSettingsOrRaise(state);
            return;
        }
    }
}

}  // namespace app
