// Small helpers of the qt418 tests: sums as the programs print them, the trace read back
// the way a support script would read it, files and JSON read back, and waits on a condition.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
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

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// qt418's --json output; text that is not JSON fails the test.
inline QJsonObject Json(const std::string& out) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out;
    return doc.object();
}

// Waits on the simulator's own record, never on a sleep.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::seconds guard = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace clitest
