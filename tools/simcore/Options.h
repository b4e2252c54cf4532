// The simulators' command lines: a table of options, one parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace simcore {

struct Option {
    std::vector<std::string> names;  // "--verbose", "-v"
    // A flag when unset; otherwise the option takes the next argument as its value.
    std::function<bool(const std::string& value)> withValue;
    std::function<void()> flag;
};

inline Option flagOption(std::initializer_list<std::string> names, std::function<void()> set) {
    return {names, nullptr, std::move(set)};
}
// take returns false for a value it refuses.
inline Option valueOption(std::initializer_list<std::string> names,
                          std::function<bool(const std::string&)> take) {
    return {names, std::move(take), nullptr};
}

// Applies argv[1..] to the table. Empty when the program is to go on; otherwise its exit
// status: 0 after --help / -h (usage on standard output), 2 after an unknown option, a
// missing value or a refused one (the reason and the usage on standard error).
std::optional<int> parseOptions(const char* program, const char* usage, int argc,
                                const char* const* argv, const std::vector<Option>& table);

// Value readers for the table: false when the text is no such value.
bool readNumber(const std::string& text, long min, long max, long& out);
bool readOneHexByte(const std::string& text, std::uint8_t& out);
// A valueOption's reader for a whole number of milliseconds, 0 or more.
std::function<bool(const std::string&)> millisecondsInto(std::chrono::milliseconds& out);

}  // namespace simcore
