// The PC's end of a simulator's pseudo-terminal, opened and configured the way a serial port
// driver would: raw, a given bit rate, reopened for every bit-rate change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Long enough for a loaded machine under a sanitizer; only spent when a test fails.
inline constexpr std::chrono::milliseconds kReplyWait = 5000ms;
// How long a test listens to be sure nothing comes.
inline constexpr std::chrono::milliseconds kQuietWait = 200ms;

class PcLine {
public:
    PcLine() = default;
    ~PcLine();
    PcLine(const PcLine&) = delete;
    PcLine& operator=(const PcLine&) = delete;

    // 8N1 at baudRate (a pseudo-terminal carries no other framing).
    bool open(const std::string& path, int baudRate);
    bool reopen(int baudRate);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    bool send(const Bytes& bytes);
    // Reads until count bytes have arrived or wait has passed; returns what arrived.
    Bytes receive(std::size_t count, std::chrono::milliseconds wait = kReplyWait);
    // Everything that arrives within wait.
    Bytes receiveAll(std::chrono::milliseconds wait = kQuietWait);
    // One byte as soon as it comes, then only what is already there.
    Bytes receiveBurst(std::chrono::milliseconds wait = kReplyWait);
    // True when the line reports a hang-up (read error or end of file) within wait.
    bool hungUp(std::chrono::milliseconds wait = kReplyWait);

    Bytes exchange(const Bytes& request, std::size_t replyLength) {
        return send(request) ? receive(replyLength) : Bytes{};
    }

    const std::string& errorText() const { return error_; }

private:
    bool configure(int baudRate);

    int fd_ = -1;
    std::string path_;
    std::string error_;
};

// Names the rows of a parameter table by their name field.
struct CaseName {
    template <class Param>
    std::string operator()(const Param& p) const {
        return p.param.name;
    }
};

// A command with its sum byte appended.
Bytes withSum(Bytes bytes);
// A 134-byte programming packet for block b from a 128-byte slice.
Bytes programPacket(std::uint32_t block, const std::uint8_t* data);
// The 3072-block image a flashing test programs: varied bytes, some all-0xFF blocks.
Bytes testImage(std::size_t size);

}  // namespace simtest
