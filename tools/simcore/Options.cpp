/*
 * Walks the arguments from left to right, looks each one up in the option table and runs its
 * callback at once, so options ahead of a refused one have already taken effect. The value readers
 * check their text through the CliSupport parsers and write the result only on success.
 */
#include "tools/simcore/Options.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "tools/simcore/CliSupport.h"

namespace simcore {

std::optional<int> parseOptions(const char* program, const char* usage, int argc,
                                const char* const* argv, const std::vector<Option>& table) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        const auto option = std::find_if(table.begin(), table.end(), [&](const Option& o) {
            return std::find(o.names.begin(), o.names.end(), arg) != o.names.end();
        });
        if (option == table.end()) {
            std::fprintf(stderr, "%s: unknown option %s\n%s", program, arg.c_str(), usage);
            return 2;
        }
        if (!option->withValue) {
            option->flag();
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", program, arg.c_str());
            return 2;
        }
        // Stepping i here keeps the value from being looked up as an option; even "--help" is
        // taken as a value in this place.
        const std::string value = argv[++i];
        if (!option->withValue(value)) {
            std::fprintf(stderr, "%s: bad value for %s: %s\n%s", program, arg.c_str(),
                         value.c_str(), usage);
            return 2;
        }
    }
    return std::nullopt;
}

bool readNumber(const std::string& text, long min, long max, long& out) {
    const auto n = parseNumber(text);
    // Both bounds are inclusive.
    if (!n || *n < min || *n > max)
        return false;
    out = *n;
    return true;
}

bool readOneHexByte(const std::string& text, std::uint8_t& out) {
    const auto bytes = parseHexBytes(text);
    // "AA55" parses well but gives two bytes, so it is refused.
    if (!bytes || bytes->size() != 1)
        return false;
    out = bytes->front();
    return true;
}

std::function<bool(const std::string&)> millisecondsInto(std::chrono::milliseconds& out) {
    // The reader holds a reference and writes through it when called later, so out must outlive
    // the returned function.
    return [&out](const std::string& v) {
        long n = 0;
        if (!readNumber(v, 0, LONG_MAX, n))
            return false;
        out = std::chrono::milliseconds(n);
        return true;
    };
}

}  // namespace simcore
