// Small helpers of the qt418 tests: sums as the programs print them, and the trace read back
// the way a support script would read it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

inline std::string Hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

struct TraceLine {
    long long us = -1;
    std::string event;
    std::string detail;               // the rest of the line
    std::vector<std::uint8_t> bytes;  // TX and RX: the bytes
};

// "<us> <EVENT> <detail>"; TX and RX details are "<count>: XX XX ...". Comment lines skipped.
inline std::vector<TraceLine> ReadTrace(const std::string& path) {
    std::vector<TraceLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream fields(text);
        TraceLine line;
        fields >> line.us >> line.event;
        std::getline(fields, line.detail);
        line.detail.erase(0, line.detail.find_first_not_of(' ') == std::string::npos
                                 ? line.detail.size()
                                 : line.detail.find_first_not_of(' '));
        if (line.event == "TX" || line.event == "RX") {
            std::istringstream hex(line.detail.substr(line.detail.find(':') + 1));
            std::string byte;
            while (hex >> byte)
                line.bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace clitest
