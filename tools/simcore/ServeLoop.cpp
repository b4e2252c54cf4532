#include "tools/simcore/ServeLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace simcore {

ServeLoop::~ServeLoop() {
    stop();
}

bool ServeLoop::start(std::function<void()> body) {
    if (thread_.joinable()) {
        errorText_ = "already running";
        return false;
    }
    if (stopFd_ >= 0)
        ::close(stopFd_);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        errorText_ = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    stopRequested_ = false;
    thread_ = std::thread(std::move(body));
    return true;
}

void ServeLoop::stop() {
    if (thread_.joinable()) {
        stopRequested_ = true;
        const std::uint64_t one = 1;
        // The counter stays raised, so every later wait of the body ends at once too.
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
}

ServeLoop::Wait ServeLoop::waitFor(int fd, std::chrono::microseconds timeout, short events) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, events, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout.count() >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
        ts.tv_nsec = static_cast<long>((timeout.count() % 1000000) * 1000);
        tsp = &ts;
    }
    for (;;) {
        const int n = ::ppoll(fds, count, tsp, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;  // a signal for the program's main thread; the time left restarts
            return Wait::Error;
        }
        if (stopRequested_ || (fds[0].revents & POLLIN) != 0)
            return Wait::Stopped;
        if (n == 0)
            return Wait::Timeout;
        if ((fds[1].revents & events) != 0)
            return Wait::Readable;
        if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return Wait::Error;
    }
}

ServeLoop::Wait ServeLoop::waitReadable(int fd, std::chrono::microseconds timeout) {
    return waitFor(fd, timeout, POLLIN);
}

bool ServeLoop::sleepFor(std::chrono::microseconds duration) {
    return sleepUntil(std::chrono::steady_clock::now() + duration);
}

bool ServeLoop::sleepUntil(std::chrono::steady_clock::time_point deadline) {
    // A timed wait wakes tens to hundreds of microseconds late, and a byte lasts 260 us at
    // 38400 bit/s: sleep to just short of the deadline, then spin the rest, so the pacing
    // is the line's and not the scheduler's.
    constexpr std::chrono::microseconds kSpin{200};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return !stopRequested_;
        if (left > kSpin) {
            if (waitFor(-1, left - kSpin, 0) == Wait::Stopped)
                return false;
        } else if (stopRequested_) {
            return false;
        } else {
            std::this_thread::yield();
        }
    }
}

bool ServeLoop::writeAll(int fd, const std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (stopRequested_)
            return false;
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The PC is not reading: its input queue is full. Wait for room.
            if (waitFor(fd, std::chrono::milliseconds(50), POLLOUT) == Wait::Stopped)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace simcore
