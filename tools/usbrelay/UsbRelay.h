// A USB serial adapter between a program and a simulated device: the program gets a
// pseudo-terminal of the relay's own, and the relay talks to the device's port with the line
// settings the program set. Bytes towards the program are held as an FTDI-style chip holds
// them: until its latency timer runs out after the first byte of a batch, or until a USB
// packet's worth has gathered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/simcore/PtyLink.h"

namespace usbrelay {

struct Options {
    std::string device;                    // the simulated device's port
    std::chrono::microseconds latency{0};  // 0: every byte passes at once
    long rateCeiling = 0;                  // bytes/s through the adapter each way; 0: none
    std::size_t packetBytes = 62;          // payload of one full USB packet from the chip
};

class UsbRelay {
public:
    explicit UsbRelay(Options options);
    ~UsbRelay();
    UsbRelay(const UsbRelay&) = delete;
    UsbRelay& operator=(const UsbRelay&) = delete;

    // Opens the device and the program's pseudo-terminal, and relays on a thread of its own.
    // False with errorText() on failure.
    bool start();
    void stop();
    std::string slavePath() const;  // the program's port; empty before start()
    std::string errorText() const;
    // Bytes passed each way so far.
    std::uint64_t toDevice() const { return toDevice_.load(); }
    std::uint64_t toProgram() const { return toProgram_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    bool fail(const std::string& what);
    void closeAll();
    void relay();
    bool copySettingsToDevice();
    bool forwardToDevice();
    bool readFromDevice();
    bool flushToProgram();
    bool writeAll(int fd, const std::uint8_t* data, std::size_t count);
    void throttle(std::size_t count, Clock::time_point& nextFree);

    Options options_;
    int masterFd_ = -1;  // the program's pseudo-terminal, relay side
    int slaveFd_ = -1;   // kept open so the program may close and reopen its port
    int deviceFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    simcore::PtyLink link_;  // the program's name for its port, gone with the line
    std::thread thread_;
    std::atomic<std::uint64_t> toDevice_{0};
    std::atomic<std::uint64_t> toProgram_{0};
    mutable std::mutex mutex_;  // guards the two texts
    std::string slavePath_;
    std::string errorText_;

    // Relay thread only.
    std::string held_;                  // bytes from the device the chip has not sent yet
    Clock::time_point heldSince_{};     // when the first of them arrived
    Clock::time_point nextToDevice_{};  // rate ceiling
    Clock::time_point nextToProgram_{};
    unsigned lastSpeed_ = 0;
    unsigned lastCflag_ = 0;
};

// A relay started in front of device with the given latency timer: the program's port is its
// slavePath(). Null, with the reason in *error, when it does not start.
std::unique_ptr<UsbRelay> StartInFront(const std::string& device, std::chrono::microseconds latency,
                                       std::string* error);

}  // namespace usbrelay
