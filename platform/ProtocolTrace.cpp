#include "platform/ProtocolTrace.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A line that babbles for hours must not hold the whole trace in memory; a full write of the
// radio makes about 1.5 MB, so a normal attempt is never cut by this.
constexpr std::size_t kMaxHeldBytes = 8u << 20;

constexpr char kHeading[] =
    "# qt418 protocol trace: microseconds since the start, event, details; bytes in hex\n";

const char* parityLetter(Parity p) {
    switch (p) {
        case Parity::None:
            return "N";
        case Parity::Odd:
            return "O";
        case Parity::Even:
            return "E";
        case Parity::Mark:
            return "M";
        case Parity::Space:
            return "S";
    }
    return "?";
}

const char* stopBitsText(StopBits s) {
    switch (s) {
        case StopBits::One:
            return "1";
        case StopBits::OneAndHalf:
            return "1.5";
        case StopBits::Two:
            return "2";
    }
    return "?";
}

}  // namespace

std::string frameText(const LineSettings& settings) {
    return std::to_string(settings.dataBits) + parityLetter(settings.parity) +
           stopBitsText(settings.stopBits);
}

ProtocolTrace::~ProtocolTrace() {
    std::lock_guard lock(mutex_);
    flushHeld();
    if (file_ != nullptr)
        std::fclose(file_);
}

bool ProtocolTrace::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        flushHeld();
        std::fclose(file_);
        file_ = nullptr;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        errorText_ = path + ": " + std::strerror(errno);
        return false;
    }
    errorText_.clear();
    start_ = std::chrono::steady_clock::now();
    buffer_ = kHeading;
    flushHeld();
    return true;
}

bool ProtocolTrace::isOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void ProtocolTrace::append(const char* event) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    char head[48];
    std::snprintf(head, sizeof head, "%12lld %-8s", static_cast<long long>(us), event);
    buffer_ += head;
}

void ProtocolTrace::line(const char* event, const std::string& detail) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr)
        return;
    append(event);
    if (!detail.empty()) {
        buffer_ += ' ';
        buffer_ += detail;
    } else {
        while (!buffer_.empty() && buffer_.back() == ' ')
            buffer_.pop_back();
    }
    buffer_ += '\n';
    if (buffer_.size() > kMaxHeldBytes)
        flushHeld();
}

void ProtocolTrace::lineHex(const char* event, const std::uint8_t* data, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::lock_guard lock(mutex_);
    if (file_ == nullptr)
        return;
    append(event);
    buffer_ += ' ';
    buffer_ += std::to_string(count);
    buffer_ += ':';
    for (std::size_t i = 0; i < count; ++i) {
        const char hex[3] = {' ', kDigits[data[i] >> 4], kDigits[data[i] & 0x0F]};
        buffer_.append(hex, 3);
    }
    buffer_ += '\n';
    if (buffer_.size() > kMaxHeldBytes)
        flushHeld();
}

void ProtocolTrace::opened(const std::string& device, const LineSettings& settings) {
    line("OPEN", device + " " + std::to_string(settings.baudRate) + " " + frameText(settings));
}

void ProtocolTrace::openFailed(const std::string& name, const std::string& reason) {
    line("OPENFAIL", name + (reason.empty() ? std::string() : ": " + reason));
}

void ProtocolTrace::written(const std::uint8_t* data, std::size_t count) {
    lineHex("TX", data, count);
}

void ProtocolTrace::received(const std::uint8_t* data, std::size_t count) {
    lineHex("RX", data, count);
}

void ProtocolTrace::writeFailed(std::size_t count, const std::string& reason) {
    line("TXFAIL", std::to_string(count) + (reason.empty() ? std::string() : ": " + reason));
}

void ProtocolTrace::timedOut(int ms, const std::string& what) {
    line("TIMEOUT",
         "after " + std::to_string(ms) + " ms" + (what.empty() ? std::string() : " " + what));
}

void ProtocolTrace::cancelled(const std::string& what) {
    line("CANCEL", what);
}

void ProtocolTrace::closed(const std::string& device) {
    line("CLOSE", device);
}

void ProtocolTrace::step(const std::string& name, int result) {
    line("STEP", name + " " + std::to_string(result));
}

void ProtocolTrace::result(const std::string& text) {
    line("RESULT", text);
}

void ProtocolTrace::note(const std::string& text) {
    line("NOTE", text);
}

void ProtocolTrace::flush() {
    std::lock_guard lock(mutex_);
    flushHeld();
}

void ProtocolTrace::flushHeld() {
    if (file_ == nullptr || buffer_.empty())
        return;
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    std::fflush(file_);
    buffer_.clear();
}

}  // namespace platform
