// The protocol trace for support: one line per event on the line, with the microseconds since
// the trace began. The owner makes one and lends it to the port code; without one, nothing is
// recorded; a trace whose file is not open records nothing. Lines are kept in memory and go to the
// file only when flush() is called (the end of an attempt, a failure) so that writing the file
// never delays a byte on the line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/SerialPort.h"

namespace platform {

class ProtocolTrace {
public:
    ProtocolTrace() = default;
    ~ProtocolTrace();  // flushes and closes
    ProtocolTrace(const ProtocolTrace&) = delete;
    ProtocolTrace& operator=(const ProtocolTrace&) = delete;

    // Creates or empties the file and writes the heading line. False with errorText().
    bool open(const std::string& path);
    bool isOpen() const;
    const std::string& errorText() const { return errorText_; }

    // OPEN device 38400 8N1
    void opened(const std::string& device, const LineSettings& settings);
    // OPENFAIL name: reason
    void openFailed(const std::string& name, const std::string& reason);
    // TX n: hex bytes / RX n: hex bytes
    void written(const std::uint8_t* data, std::size_t count);
    void received(const std::uint8_t* data, std::size_t count);
    // TXFAIL n: the bytes that could not be handed over, and why
    void writeFailed(std::size_t count, const std::string& reason);
    // TIMEOUT after ms
    void timedOut(int ms, const std::string& what = {});
    // CANCEL
    void cancelled(const std::string& what = {});
    // CLOSE device
    void closed(const std::string& device);
    // STEP name result
    void step(const std::string& name, int result);
    // RESULT text (the end of an attempt or a transfer)
    void result(const std::string& text);
    // NOTE text
    void note(const std::string& text);

    // Hands the kept lines to the file.
    void flush();

private:
    void line(const char* event, const std::string& detail);
    void lineHex(const char* event, const std::uint8_t* data, std::size_t count);
    void append(const char* event);
    void flushHeld();

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::string errorText_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "8N1", "7E2", "8N1.5": data bits, parity letter, stop bits.
std::string frameText(const LineSettings& settings);

}  // namespace platform
