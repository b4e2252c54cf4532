/*
 * Plays the unit byte by byte: onByte() runs on the server's thread, picks the reply from the
 * phase and the fault options, waits out any delay, then logs and sends it. The decision is made
 * under mutex_, but the sleep and the write happen outside it, so snapshots and powerCycle() from
 * other threads are not held up by pacing. An optional second thread sends unasked bytes while the
 * unit waits for ENQ. It writes to the same master descriptor, so it starts after the server and
 * ends before it.
 */
#include "tools/tarnsim/TarnSim.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/simcore/LineTime.h"

namespace tarnsim {

namespace {

constexpr std::size_t kMaxLog = 300000;  // exchanges kept; a large file is about 200000 bytes

}  // namespace

TarnSim::TarnSim(Options options) : options_(std::move(options)) {}

TarnSim::~TarnSim() {
    // Both threads use members of this object, and a std::thread destroyed while still joinable
    // would terminate the program.
    stop();
}

void TarnSim::setExchangeObserver(std::function<void(const Exchange&)> observer) {
    observer_ = std::move(observer);
}

bool TarnSim::start() {
    if (!loop_.running()) {  // a second start fails below and must not reset the device
        std::lock_guard lock(mutex_);
        phase_ = Phase::WaitEnq;
    }
    if (!server_.start(
            [this](std::uint8_t byte, const simcore::LineSettings& line,
                   std::chrono::steady_clock::time_point arrival) { onByte(byte, line, arrival); }))
        return false;
    if (options_.babbleEvery.count() > 0 && !babbler_.joinable()) {
        babbleStop_ = false;
        babbler_ = std::thread([this] { babble(); });
    }
    return true;
}

void TarnSim::stop() {
    if (babbler_.joinable()) {
        {
            // Set under the lock, so the babbler cannot check the flag, miss the notify and then
            // sleep through another whole interval.
            std::lock_guard lock(babbleMutex_);
            babbleStop_ = true;
        }
        babbleCv_.notify_all();
        babbler_.join();
    }
    server_.stop();
}

void TarnSim::babble() {
    static constexpr std::uint8_t kPair[] = {0x55, 0xAA};
    std::unique_lock lock(babbleMutex_);
    // wait_for() gives false when the interval runs out, which means one pair is due, and true
    // once a stop is asked for. phase() takes mutex_ while babbleMutex_ is held, so no code may
    // lock the two in the opposite order.
    while (!babbleCv_.wait_for(lock, options_.babbleEvery, [this] { return babbleStop_; })) {
        if (phase() != Phase::WaitEnq)
            continue;
        [[maybe_unused]] const ssize_t n = ::write(pty_.masterFd(), kPair, sizeof kPair);
    }
}

std::string TarnSim::errorText() const {
    return server_.errorText();
}

std::string TarnSim::slavePath() const {
    return server_.slavePath();
}

void TarnSim::powerCycle() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::WaitEnq;
}

std::vector<std::uint8_t> TarnSim::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

Counters TarnSim::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

Phase TarnSim::phase() const {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Receiving && options_.restartAfter.count() > 0 &&
        std::chrono::steady_clock::now() - lastHeard_ >= options_.restartAfter) {
        return Phase::WaitEnq;  // restarted in the quiet; onByte makes it so at the next byte
    }
    return phase_;
}

void TarnSim::restartIfQuiet(std::chrono::steady_clock::time_point now) {
    // With 3000 ms and a last reply at 10.0 s, a byte at 12.9 s is still data, while one at 13.0 s
    // finds the unit waiting for ENQ. A delayed reply can put lastHeard_ after now; the difference
    // is then negative and nothing restarts.
    if (phase_ == Phase::Receiving && options_.restartAfter.count() > 0 &&
        now - lastHeard_ >= options_.restartAfter) {
        phase_ = Phase::WaitEnq;
        ++counters_.loaderRestarts;
    }
}

std::vector<Exchange> TarnSim::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

bool TarnSim::saveReceived(const std::string& path, std::string* errorText) const {
    const std::vector<std::uint8_t> data = received();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (errorText)
            *errorText = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Kept because fclose() may overwrite errno. The close is checked too, as buffered data may
    // reach the disk only there.
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        if (errorText)
            *errorText = path + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

void TarnSim::record(const Exchange& exchange) {
    {
        std::lock_guard lock(mutex_);
        // A full log drops new exchanges and keeps the oldest; the observer still gets them all.
        if (log_.size() < kMaxLog)
            log_.push_back(exchange);
    }
    // Called without mutex_, so an observer may use counters() or received() without deadlocking.
    if (observer_)
        observer_(exchange);
}

void TarnSim::countEarlyBytes() {
    // Whatever the PC has sent by now came before this reply.
    const std::size_t waiting = server_.bytesAfterCurrent();
    std::lock_guard lock(mutex_);
    const std::uint64_t through = counters_.bytesReceived + waiting;
    if (through > earlyThrough_) {
        // Counts each early byte once, though it may wait through several replies. With 10
        // received and 2 waiting, through is 12 and 2 are added; at the next reply, 11 received
        // and 1 waiting give 12 again and add nothing.
        counters_.bytesEarly += through - std::max(earlyThrough_, counters_.bytesReceived);
        earlyThrough_ = through;
    }
}

void TarnSim::onByte(std::uint8_t byte, const simcore::LineSettings& line,
                     std::chrono::steady_clock::time_point arrival) {
    Exchange e{std::chrono::steady_clock::now(), line.baudRate, byte, {}, {}};
    bool toEnq = false;  // the reply answers ENQ
    {
        std::lock_guard lock(mutex_);
        ++counters_.bytesReceived;
        restartIfQuiet(arrival);
        // Tested before the phase, so a garbled byte is neither stored nor taken as ENQ, and does
        // not extend the quiet time.
        if (line.baudRate != kBitRate || !line.isEightNone()) {
            // The unit's receiver runs at 38400 8N1 only; anything else arrives as noise.
            ++counters_.bytesGarbled;
            e.note = "garbled: sent at " + std::to_string(line.baudRate) + " bit/s";
        } else if (options_.silent) {
            e.note = "fault: silent";
        } else if (phase_ == Phase::WaitEnq) {
            if (byte != kEnq) {
                e.note = "ignored: waiting for ENQ";
            } else {
                ++counters_.enqs;
                toEnq = true;
                // Both ENQ faults leave the phase at WaitEnq, so the bytes that follow are ignored
                // until an ENQ is properly acknowledged.
                if (options_.noAck) {
                    e.note = "fault: ENQ not answered";
                } else if (options_.ackReply) {
                    e.reply = {*options_.ackReply};
                    e.note = "fault: ENQ answered wrongly";
                } else {
                    e.reply = {kAck};
                    e.note = "ready";
                    phase_ = Phase::Receiving;
                    // Quiet counts from the unit's own reply, late or not.
                    lastHeard_ = arrival + options_.ackDelay;
                    received_.clear();
                }
            }
        } else {
            // Taken before the push, so the first byte after the ACK has index 0. In this phase a
            // byte equal to kEnq is plain data.
            const std::size_t index = received_.size();
            received_.push_back(byte);
            lastHeard_ = arrival + options_.echoDelay;
            e.note = "byte " + std::to_string(index);
            // An unset option equals no index. The byte is already stored, so these faults alter
            // only the echo; if several name the same index, the first branch wins.
            if (options_.noEchoAt == index) {
                e.note += "; fault: not echoed";
            } else if (options_.wrongEchoAt == index) {
                e.reply = {static_cast<std::uint8_t>(~byte)};
                e.note += "; fault: wrong echo";
            } else if (options_.doubleEchoAt == index) {
                e.reply = {byte, byte};
                e.note += "; fault: echoed twice";
            } else {
                e.reply = {byte};
            }
        }
    }
    if (!e.reply.empty()) {
        const std::chrono::milliseconds late = toEnq ? options_.ackDelay : options_.echoDelay;
        if (options_.pace || late.count() > 0) {
            const auto lineTime = options_.pace ? simcore::lineTime(1 + e.reply.size(), kBitRate)
                                                : std::chrono::microseconds(0);
            // Replies queue behind one another. If two bytes arrive in one read at time 0 and each
            // exchange takes T, the first reply goes out at T and the second at 2T, because
            // lineFree_ is then later than the arrival.
            lineFree_ = std::max(arrival + late, lineFree_) + lineTime;
            if (!loop_.sleepUntil(lineFree_))
                return;
        }
        // Done after the sleep and before the write, so bytes sent while the reply was being held
        // back count as early.
        countEarlyBytes();
        simcore::LineSettings now;
        // Read again because the PC may have changed its settings during the sleep.
        pty_.lineSettings(now);
        if (now.baudRate != kBitRate || !now.isEightNone()) {
            {
                std::lock_guard lock(mutex_);
                ++counters_.repliesLost;
            }
            e.note += "; reply lost: PC listens at " + std::to_string(now.baudRate) + " bit/s";
            e.reply.clear();
            record(e);
            return;
        }
        // Recorded before the write, so the exchange is already in the log when the PC sees the
        // reply.
        record(e);
        loop_.writeAll(pty_.masterFd(), e.reply.data(), e.reply.size());
        return;
    }
    record(e);
}

}  // namespace tarnsim
