// A simulated device's end of the line: the pseudo-terminal and the thread that serves it,
// handing every byte the PC sends to the device with the line settings it was sent at.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tools/simcore/Pty.h"
#include "tools/simcore/ServeLoop.h"

namespace simcore {

class PtyServer {
public:
    // arrival: when the byte was seen, for timing replies as a real line would.
    using ByteHandler = std::function<void(std::uint8_t byte, const LineSettings& line,
                                           std::chrono::steady_clock::time_point arrival)>;

    PtyServer() = default;
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal and serves it on its own thread. False with errorText().
    bool start(ByteHandler onByte);
    void stop();
    std::string errorText() const;
    std::string slavePath() const;  // empty before start()

    // Serving thread, inside the handler: bytes the PC has sent after the one being handled
    // (the rest of the current read and what waits in the line).
    std::size_t bytesAfterCurrent() const;

    Pty& pty() { return pty_; }
    ServeLoop& loop() { return loop_; }

private:
    void serve();

    Pty pty_;
    ServeLoop loop_;
    ByteHandler onByte_;
    std::size_t batchLeft_ = 0;  // serving thread only
    mutable std::mutex mutex_;   // guards the two texts
    std::string errorText_;
    std::string slavePath_;
};

}  // namespace simcore
