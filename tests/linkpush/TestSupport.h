// Shared by the updater's tests: COM names mapped to pseudo-terminals, waiting for a condition.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace linkpush::testing {

// Long enough for a slow sanitizer build; only ever reached when the awaited thing is broken.
inline constexpr auto kPatience = std::chrono::seconds(20);

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#ifndef _WIN32
// COM<n> (1 to 10) to a device; every port not mapped by a test leads nowhere, so that the
// machine's own serial ports never take part.
inline void MapComPort(int n, const std::string& device) {
    ::setenv(("QT418_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
}

inline void UnmapAllComPorts() {
    for (int n = 1; n <= 10; ++n) {
        MapComPort(n, "/nonexistent/linkpush-test-com" + std::to_string(n));
    }
}

#else
// On Windows the COM names are the system's: the Wine stage maps every one, nothing to undo.
inline void UnmapAllComPorts() {}
#endif

}  // namespace linkpush::testing
