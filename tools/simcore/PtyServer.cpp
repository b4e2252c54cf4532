/*
 * Serves the master side of a pseudo-terminal on its own thread. start() opens the pair and
 * launches serve(), which reads input in blocks and hands it to the handler byte by byte, each
 * with the slave's settings read just before. The mutex covers the two texts, while the
 * descriptors and the handler rely on the order of start and stop.
 */
#include "tools/simcore/PtyServer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace simcore {

PtyServer::~PtyServer() {
    stop();
}

bool PtyServer::start(ByteHandler onByte) {
    std::unique_lock lock(mutex_);
    if (loop_.running()) {
        errorText_ = "already running";
        return false;
    }
    if (!pty_.open()) {
        errorText_ = pty_.errorText();
        return false;
    }
    slavePath_ = pty_.slavePath();
    // Set before the thread starts, as serve() calls it without taking the lock.
    onByte_ = std::move(onByte);
    if (!loop_.start([this] { serve(); })) {
        errorText_ = loop_.errorText();
        pty_.hangUp();
        return false;
    }
    return true;
}

void PtyServer::stop() {
    // Joins the thread first, so serve() cannot poll or read a descriptor that hangUp() has
    // closed.
    loop_.stop();
    pty_.hangUp();
}

std::string PtyServer::errorText() const {
    std::lock_guard lock(mutex_);
    return errorText_;
}

std::string PtyServer::slavePath() const {
    std::lock_guard lock(mutex_);
    return slavePath_;
}

std::size_t PtyServer::bytesAfterCurrent() const {
    int queued = 0;
    if (::ioctl(pty_.masterFd(), FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    return batchLeft_ + static_cast<std::size_t>(queued);
}

void PtyServer::serve() {
    std::uint8_t buf[512];
    for (;;) {
        const ServeLoop::Wait w =
            loop_.waitReadable(pty_.masterFd(), std::chrono::microseconds(-1));
        if (w == ServeLoop::Wait::Stopped)
            return;
        if (w != ServeLoop::Wait::Readable) {
            // Not expected while the slave is held open; do not spin on it.
            if (!loop_.sleepFor(std::chrono::milliseconds(10)))
                return;
            continue;
        }
        const auto arrival = std::chrono::steady_clock::now();
        const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
        if (n <= 0)
            continue;
        // The PC may have changed the rate between two bytes that one read returns.
        for (ssize_t i = 0; i < n && pty_.isOpen(); ++i) {
            // For a read of 3 bytes this goes 2, 1, 0, which bytesAfterCurrent() adds to what is
            // still queued.
            batchLeft_ = static_cast<std::size_t>(n - i - 1);
            LineSettings line;
            pty_.lineSettings(line);
            onByte_(buf[i], line, arrival);
            if (loop_.stopRequested())
                return;
        }
    }
}

}  // namespace simcore
