// The simulated DSP unit, Tarn, served on a pseudo-terminal: ENQ is answered with ACK, then
// every byte is echoed and kept. It listens and talks at 38400 bit/s 8N1 only; a byte sent
// with other line settings is garbled and lost, and so is an echo the PC cannot hear.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/simcore/PtyServer.h"
#include "tools/simcore/ServeLoop.h"

namespace tarnsim {

inline constexpr int kBitRate = 38400;  // bit/s
inline constexpr std::uint8_t kEnq = 0x05;
inline constexpr std::uint8_t kAck = 0x06;

// After this much quiet in the receiving phase the unit's loader starts over and waits for
// ENQ again, as a unit does once it has taken an image (it cannot tell the file's end). As long
// as the PC's wait for an echo and longer than its pause after the ACK, so a running transfer
// never meets it.
inline constexpr std::chrono::milliseconds kDefaultRestartAfter{3000};

struct Options {
    bool pace = false;  // each echo waits for the line time of the byte and its echo
    std::chrono::milliseconds restartAfter = kDefaultRestartAfter;  // 0: never
    // Slower than usual, yet within the PC's time-outs: counted from the byte's arrival.
    std::chrono::milliseconds ackDelay{0};
    std::chrono::milliseconds echoDelay{0};
    // A unit that talks while no transfer runs: two bytes this often while it waits for ENQ.
    std::chrono::milliseconds babbleEvery{0};

    // Faults. Byte indexes count the data bytes after the ACK, from 0.
    bool silent = false;                      // answers nothing at all
    bool noAck = false;                       // ENQ unanswered (the unit stays waiting for ENQ)
    std::optional<std::uint8_t> ackReply;     // ENQ answered with this byte instead of ACK
    std::optional<std::size_t> wrongEchoAt;   // echo of byte k has its bits inverted
    std::optional<std::size_t> noEchoAt;      // byte k kept but not echoed
    std::optional<std::size_t> doubleEchoAt;  // byte k echoed twice in one write
};

enum class Phase { WaitEnq, Receiving };

struct Exchange {
    std::chrono::steady_clock::time_point when;
    int baudRate = 0;
    std::uint8_t received = 0;
    std::vector<std::uint8_t> reply;
    std::string note;
};

struct Counters {
    std::uint64_t bytesReceived = 0;  // all bytes heard, ENQ included
    std::uint64_t bytesGarbled = 0;
    std::uint64_t repliesLost = 0;
    std::uint64_t enqs = 0;
    std::uint64_t loaderRestarts = 0;  // starts over after a quiet time
    // Bytes the PC sent before the ACK or the echo of its previous byte had gone out: a PC
    // that waits for each echo never does this.
    std::uint64_t bytesEarly = 0;
};

class TarnSim {
public:
    explicit TarnSim(Options options = {});
    ~TarnSim();
    TarnSim(const TarnSim&) = delete;
    TarnSim& operator=(const TarnSim&) = delete;

    // Called on the serving thread for every byte heard; set before start().
    void setExchangeObserver(std::function<void(const Exchange&)> observer);

    bool start();
    void stop();
    std::string errorText() const;
    std::string slavePath() const;

    // The unit switched off and on: waits for ENQ again; the kept bytes stay until the next ACK.
    // Its loader does the same by itself after a quiet time (Options::restartAfter).
    void powerCycle();

    // Snapshots, safe while serving. received(): the data bytes since the last ACK.
    std::vector<std::uint8_t> received() const;
    Counters counters() const;
    Phase phase() const;
    std::vector<Exchange> log() const;

    // Writes received() to a file; false with the reason in errorText.
    bool saveReceived(const std::string& path, std::string* errorText = nullptr) const;

private:
    void onByte(std::uint8_t byte, const simcore::LineSettings& line,
                std::chrono::steady_clock::time_point arrival);
    void record(const Exchange& exchange);
    // Under mutex_: the loader's restart after a quiet time, as seen at the given moment.
    void restartIfQuiet(std::chrono::steady_clock::time_point now);
    void countEarlyBytes();
    void babble();

    const Options options_;
    std::function<void(const Exchange&)> observer_;
    simcore::PtyServer server_;
    simcore::Pty& pty_ = server_.pty();
    simcore::ServeLoop& loop_ = server_.loop();

    // Serving thread only. When the wire back to the PC is free again: echoes are timed from
    // the byte's arrival, as a real line's are, not from when the thread got round to it.
    std::chrono::steady_clock::time_point lineFree_{};
    std::uint64_t earlyThrough_ = 0;  // bytesReceived up to which early bytes are counted
    std::thread babbler_;
    std::mutex babbleMutex_;
    std::condition_variable babbleCv_;
    bool babbleStop_ = false;  // with babbleMutex_

    mutable std::mutex mutex_;  // guards everything below
    Phase phase_ = Phase::WaitEnq;
    std::chrono::steady_clock::time_point lastHeard_{};  // the receiving phase's last reply
    std::vector<std::uint8_t> received_;
    std::vector<Exchange> log_;
    Counters counters_;
};

}  // namespace tarnsim
