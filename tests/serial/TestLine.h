// The line the serial tests drive: the port under test at one end, the test playing the far end.
// On Linux a pseudo-terminal pair (the far end is the master). On Windows, run under Wine by
// scripts/test-wine, two COM ports joined to each other (a socat pair of pseudo-terminals): the
// far end is the second port; and one COM port whose far end goes away after one byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#else
#include <cstdlib>

#include "tests/serial/PtyPair.h"
#endif

namespace serial_test {

#ifdef _WIN32
// Generous: Wine on a loaded machine is slow, and a pass never waits this long.
constexpr std::chrono::milliseconds kPatience{5000};

// The COM ports that scripts/test-wine joins (see there).
constexpr const char* kLinePort = "COM11";
constexpr const char* kFarEndPort = "COM12";
constexpr const char* kVanishingPort = "COM3";
constexpr const char* kUnmappedPort = "COM16";

// Bytes pass through the system's queues (PtyPair.h has the same on Linux), so they show up a
// moment after the write.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::vector<std::uint8_t> pattern(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

inline bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The far end: a COM port of its own, synchronous, reads that return at once.
class TestLine {
public:
    TestLine() : TestLine(kLinePort, kFarEndPort) {}
    ~TestLine() { closeFarEnd(); }
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;

    bool ok() const { return far_ != INVALID_HANDLE_VALUE; }
    std::string path() const { return std::string("\\\\.\\") + portName_; }
    const std::string& portName() const { return portName_; }

    bool send(const std::vector<std::uint8_t>& bytes) const {
        DWORD put = 0;
        return WriteFile(far_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
               put == bytes.size();
    }

    std::vector<std::uint8_t> receive(std::size_t count) const {
        std::vector<std::uint8_t> got;
        std::vector<std::uint8_t> buf(4096);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min(buf.size(), count - got.size()));
            if (ReadFile(far_, buf.data(), want, &n, nullptr) && n > 0)
                got.insert(got.end(), buf.begin(), buf.begin() + n);
            else
                Sleep(2);
        }
        return got;
    }

private:
    friend class VanishingLine;
    TestLine(const char* portName, const char* farEndPort) : portName_(portName) {
        if (farEndPort == nullptr)
            return;
        far_ = CreateFileA((std::string("\\\\.\\") + farEndPort).c_str(),
                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (far_ == INVALID_HANDLE_VALUE)
            return;
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.WriteTotalTimeoutConstant = 5000;
        SetCommTimeouts(far_, &t);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(far_, &dcb);
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        SetCommState(far_, &dcb);
        // The line outlives a test: what an earlier test left on it must not reach this one.
        const HANDLE ownEnd = CreateFileA(path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            if (ownEnd != INVALID_HANDLE_VALUE)
                PurgeComm(ownEnd, PURGE_RXCLEAR | PURGE_TXCLEAR);
            PurgeComm(far_, PURGE_RXCLEAR | PURGE_TXCLEAR);
            Sleep(20);
        }
        if (ownEnd != INVALID_HANDLE_VALUE)
            CloseHandle(ownEnd);
    }
    void closeFarEnd() {
        if (far_ != INVALID_HANDLE_VALUE)
            CloseHandle(far_);
        far_ = INVALID_HANDLE_VALUE;
    }

    std::string portName_;
    HANDLE far_ = INVALID_HANDLE_VALUE;
};

// A line whose far end goes away: the far end leaves when it has heard one byte.
class VanishingLine {
public:
    bool ok() const { return true; }
    std::string path() const { return std::string("\\\\.\\") + kVanishingPort; }
    template <typename Port>
    void vanish(Port& port) {
        const std::uint8_t bye = 0;
        port.write(&bye, 1);
        Sleep(300);
    }
};

#else

inline bool RunningUnderWine() {
    return false;
}

// The far end is the master of a pseudo-terminal pair; the COM name reaches it through
// QT418_COM<n> while the line exists. High COM numbers that no machine has devices for.
constexpr const char* kLinePort = "COM4701";
constexpr const char* kUnmappedPort = "COM4702";

class TestLine {
public:
    TestLine() {
        if (pty_.ok())
            ::setenv("QT418_COM4701", pty_.path().c_str(), 1);
    }
    ~TestLine() { ::unsetenv("QT418_COM4701"); }
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;

    bool ok() const { return pty_.ok(); }
    const std::string& path() const { return pty_.path(); }
    std::string portName() const { return kLinePort; }
    bool send(const std::vector<std::uint8_t>& bytes) const { return pty_.send(bytes); }
    std::vector<std::uint8_t> receive(std::size_t count) const { return pty_.receive(count); }

    // The slave's line as the far end sees it.
    termios line() const { return pty_.line(); }
    PtyPair& pty() { return pty_; }

private:
    PtyPair pty_;
};

class VanishingLine {
public:
    bool ok() const { return pty_.ok(); }
    const std::string& path() const { return pty_.path(); }
    template <typename Port>
    void vanish(Port&) {
        pty_.closeMaster();
    }

private:
    PtyPair pty_;
};

#endif

}  // namespace serial_test

// Where Wine behaves unlike Windows, the test is skipped with the reason; never weakened.
#define SKIP_UNDER_WINE(reason)                                      \
    do {                                                             \
        if (::serial_test::RunningUnderWine())                       \
            GTEST_SKIP() << "Wine differs from Windows: " << reason; \
    } while (false)
