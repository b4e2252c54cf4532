// The protocol trace for support: one line per event on the line, with the microseconds since
// the session began. The owner makes one and lends it to the port code; without one, nothing is
// recorded; a trace whose file is not open records nothing. The file is appended to, with a
// heading per session, and every line is handed to the operating system as it is written, so a
// session that is killed or hangs leaves every line up to that moment. A line costs a few
// microseconds, far below a byte's time on the line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace platform {

class ProtocolTrace {
public:
    ProtocolTrace() = default;
    ~ProtocolTrace();  // closes
    ProtocolTrace(const ProtocolTrace&) = delete;
    ProtocolTrace& operator=(const ProtocolTrace&) = delete;

    // Opens the file for appending (creating it) and writes a session heading. Refuses a path
    // that is one of notThese (the same file, by device and inode), so that a trace can never
    // be written into the files the session reads. False with errorText().
    bool open(const std::string& path, const std::vector<std::string>& notThese = {});
    // Names the file but opens it only at activate(): a program that starts with a trace set
    // must not touch the file before it knows which files the session reads. Lines recorded
    // until then are kept (up to a limit) and written after the heading.
    void openLater(const std::string& path);
    // Opens the file named by openLater, once, as open() does. True when the trace is open.
    bool activate(const std::vector<std::string>& notThese);
    // Open, or named to be opened.
    bool isOpen() const;
    // The open failed, or a line could not be written (disk full, file gone read-only): the
    // reason. Empty while all is well. After a failed line the trace records nothing more.
    std::string errorText() const;
    bool failed() const;
    // Where a failure to open or write the trace is said at once ("program: ..."), for the
    // programs whose window has no place for it; nullptr (the default) says nothing.
    void reportFailuresTo(std::FILE* to, const std::string& program);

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
    // STEP name result (0 passed, 1 failed, a radio error code in hex: 0x11)
    void step(const std::string& name, int result);
    // RESULT text (the end of an attempt or a transfer)
    void result(const std::string& text);
    // NOTE text
    void note(const std::string& text);

    // Every line is written through already; kept for callers that mark an end.
    void flush();

private:
    void line(const char* event, const std::string& detail);
    void lineHex(const char* event, const std::uint8_t* data, std::size_t count);
    void append(const char* event);
    void writeOut();
    void report();

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string buffer_;  // the line being built
    std::string errorText_;
    bool failed_ = false;
    std::string pendingPath_;
    std::string held_;  // lines before activate()
    std::FILE* reportTo_ = nullptr;
    std::string program_;
    std::string path_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "8N1", "7E2", "8N1.5": data bits, parity letter, stop bits.
std::string frameText(const LineSettings& settings);

}  // namespace platform
