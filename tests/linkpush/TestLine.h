// A line between one of the dialog's COM ports and the test, which plays the unit at its far
// end. On Linux a pseudo-terminal in this process: COM<n> reaches its slave through
// QT418_COM<n> once the line is attached, and leads nowhere before. On Windows (run under Wine
// by tests/wine/windows-programs) COM<n> and COM<n+10> are the two ends of one line that the
// stage script joins: the test holds COM<n+10>, and holds COM<n> as well until the line is
// attached, so that the dialog finds that port taken. A run of the stage that joins nothing to
// COM<n> leaves that port leading nowhere, for the tests that need it missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

#ifdef _WIN32
#include <algorithm>
#include <chrono>
#include <iterator>
#else
#include <termios.h>
#include <unistd.h>

#include "tests/linkpush/TestSupport.h"
#include "tools/simcore/Pty.h"
#endif

namespace linkpush::testing {

// Whether a port's device is free again (the updater closed it).
inline bool DeviceIsFree(const std::string& device) {
    auto probe = platform::createSerialPort();
    return probe->open(device);
}

#ifdef _WIN32

class TestLine {
public:
    explicit TestLine(int com) : com_(com) {}

    bool Open() {
        far_ = OpenPort(com_ + kFarEndOffset);
        held_ = OpenPort(com_);
        if (!far_ && !held_) {
            // This run joins nothing to COM<n>: the port leads nowhere, and stays unattached.
            absent_ = true;
            return true;
        }
        if (!far_ || !held_) {
            return false;
        }
        // The line outlives a test: what an earlier test left on it must not reach this one.
        return Flush(*held_, *far_) && Flush(*far_, *held_);
    }
    const std::string& ErrorText() const { return errorText_; }
    int ComNumber() const { return com_; }

    // The dialog's COM<n> leads to this line from now on.
    void Attach() {
        if (absent_) {
            ADD_FAILURE() << "COM" << com_ << " has no line in this run";
        }
        held_.reset();
    }

    void Send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_FALSE(absent_) << "COM" << com_ << " has no line in this run";
        ASSERT_EQ(far_->write(bytes.data(), bytes.size()), static_cast<long>(bytes.size()))
            << far_->errorText();
    }

    // What the PC has sent to the unit so far.
    std::vector<std::uint8_t> Drain() {
        std::vector<std::uint8_t> all;
        std::uint8_t buf[4096];
        while (far_) {
            const long n = far_->read(buf, sizeof buf);
            if (n <= 0) {
                return all;
            }
            all.insert(all.end(), buf, buf + n);
        }
        return all;
    }

    // Whether the dialog let go of its end of the line.
    bool IsFree() const { return DeviceIsFree(DevicePath(com_)); }

    // A COM port shows its far end nothing of its settings: there is no mark to set.
    bool SetMark() { return false; }
    bool MarkKept() const { return false; }

private:
    // COM1 and COM11, COM2 and COM12: see tests/wine/windows-programs.
    static constexpr int kFarEndOffset = 10;

    // Bytes of an earlier test may still be on their way: a marker sent behind them arrives
    // after them (a line keeps the order), and everything up to it is dropped.
    bool Flush(platform::SerialPort& from, platform::SerialPort& to) {
        static const std::uint8_t kMarker[] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0};
        const std::vector<std::uint8_t> marker(std::begin(kMarker), std::end(kMarker));
        if (from.write(kMarker, sizeof kMarker) != static_cast<long>(sizeof kMarker)) {
            errorText_ = "COM" + std::to_string(com_) + ": " + from.errorText();
            return false;
        }
        std::vector<std::uint8_t> got;
        std::uint8_t buf[4096];
        // Only reached when the line is broken.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const platform::WaitResult waited = to.waitForData(1000);
            if (waited == platform::WaitResult::Error) {
                break;
            }
            if (waited != platform::WaitResult::Data) {
                continue;
            }
            const long n = to.read(buf, sizeof buf);
            if (n < 0) {
                break;
            }
            got.insert(got.end(), buf, buf + n);
            if (got.size() >= marker.size() &&
                std::equal(marker.begin(), marker.end(), got.end() - marker.size())) {
                return true;
            }
        }
        errorText_ =
            "COM" + std::to_string(com_) + ": the line passed no marker: " + to.errorText();
        return false;
    }

    static std::string DevicePath(int com) {
        return platform::devicePathForPortName("COM" + std::to_string(com));
    }
    std::unique_ptr<platform::SerialPort> OpenPort(int com) {
        auto port = platform::createSerialPort();
        if (!port->open(DevicePath(com)) || !port->configure({38400})) {
            errorText_ = "COM" + std::to_string(com) + ": " + port->errorText();
            return nullptr;
        }
        return port;
    }

    int com_;
    std::unique_ptr<platform::SerialPort> far_;
    std::unique_ptr<platform::SerialPort> held_;
    bool absent_ = false;
    std::string errorText_;
};

#else

class TestLine {
public:
    explicit TestLine(int com) : com_(com) {}

    bool Open() { return pty_.open(); }
    const std::string& ErrorText() const { return pty_.errorText(); }
    int ComNumber() const { return com_; }

    // The dialog's COM<n> leads to this line from now on.
    void Attach() { MapComPort(com_, pty_.slavePath()); }

    void Send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(pty_.masterFd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // What the PC has sent to the unit so far.
    std::vector<std::uint8_t> Drain() {
        std::vector<std::uint8_t> all;
        std::uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
            if (n <= 0) {
                return all;
            }
            all.insert(all.end(), buf, buf + n);
        }
    }

    // Whether the dialog let go of its end of the line.
    bool IsFree() const { return DeviceIsFree(pty_.slavePath()); }

    // A mark on the line's settings that an open of the port would clear (it makes the line
    // raw again).
    bool SetMark() {
        termios line{};
        if (::tcgetattr(pty_.masterFd(), &line) != 0) {
            return false;
        }
        line.c_iflag |= ICRNL;
        return ::tcsetattr(pty_.masterFd(), TCSANOW, &line) == 0;
    }
    bool MarkKept() const {
        termios line{};
        return ::tcgetattr(pty_.masterFd(), &line) == 0 && (line.c_iflag & ICRNL) != 0;
    }

private:
    int com_;
    simcore::Pty pty_;
};

#endif

}  // namespace linkpush::testing
