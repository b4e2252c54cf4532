// The simulator's serving thread: one body run on its own thread, with waits and sleeps that
// a stop request ends at once, so that a test can always stop a simulator in the middle of a
// long erase or a slow reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace simcore {

class ServeLoop {
public:
    enum class Wait { Readable, Timeout, Stopped, Error };

    ServeLoop() = default;
    ~ServeLoop();
    ServeLoop(const ServeLoop&) = delete;
    ServeLoop& operator=(const ServeLoop&) = delete;

    // Runs body on a new thread. False (with errorText()) when already running or when the
    // stop signal cannot be made.
    bool start(std::function<void()> body);
    // Asks the body to end and waits for it. Harmless when not running; never from the body.
    void stop();
    bool running() const { return thread_.joinable(); }
    bool stopRequested() const { return stopRequested_.load(); }

    // For the body: waits until fd is readable, the timeout passes (negative: no limit) or a
    // stop is asked for.
    Wait waitReadable(int fd, std::chrono::microseconds timeout);
    // For the body: false when a stop ended the sleep early.
    bool sleepFor(std::chrono::microseconds duration);
    bool sleepUntil(std::chrono::steady_clock::time_point deadline);
    // For the body: writes everything to a non-blocking fd, waiting while its buffer is full.
    // False on a stop or a write error.
    bool writeAll(int fd, const std::uint8_t* data, std::size_t count);

    const std::string& errorText() const { return errorText_; }

private:
    Wait waitFor(int fd, std::chrono::microseconds timeout, short events);

    std::thread thread_;
    int stopFd_ = -1;  // eventfd, readable once a stop has been asked for
    std::atomic<bool> stopRequested_{false};
    std::string errorText_;
};

}  // namespace simcore
