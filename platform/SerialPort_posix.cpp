// The serial port on Linux and macOS, through termios.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/BitRate.h"
#include "platform/SerialPort.h"
#include "platform/PortStatus.h"

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace platform {
namespace {

// A write gives up when no byte has left the port for this long plus the line time of
// kStallSlackChars characters: a pseudo-terminal whose peer stopped reading, or a UART held
// by a line that never drains, must not hang the caller. A slow line that moves is waited for,
// however long the kernel's queue takes to drain.
constexpr int kWriteStallBaseMs = 1000;
constexpr int kStallSlackChars = 16;
constexpr int kBitsPerCharMax = 12;  // start, 8 data, parity, 2 stop
// How often a waiting write looks whether bytes have left the output queue.
constexpr int kProgressPollMs = 50;

std::string groupNameOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    struct group grp {};
    struct group* found = nullptr;
    std::array<char, 1024> buf{};
    if (::getgrgid_r(st.st_gid, &grp, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return std::to_string(st.st_gid);
    return found->gr_name;
}

}  // namespace

// The one place where an errno becomes a kind and the words the callers keep.
PortError systemPortError(unsigned long code, const std::string& what, const std::string& device) {
    const int err = static_cast<int>(code);
    PortError e;
    e.systemText = std::strerror(err);
    std::string reason;
    switch (err) {
        case EACCES:
        case EPERM: {
            e.kind = PortErrorKind::Permission;
            reason = "permission denied";
            const std::string group = groupNameOf(device);
            if (!group.empty())
                reason += " (the device belongs to group " + group + ")";
            break;
        }
        case EBUSY:
        case EWOULDBLOCK: {
            e.kind = PortErrorKind::Busy;
            reason = "busy, another program holds it";
            const std::string holder = portHolder(device);
            if (!holder.empty())
                reason += " (" + holder + ")";
            break;
        }
        case ENOENT:
        case ENODEV:
        case ENXIO:
            e.kind = PortErrorKind::NotFound;
            reason = "no such device";
            break;
        case ENOTTY:
            e.kind = PortErrorKind::NotATerminal;
            reason = "not a serial device";
            break;
        case EIO:
            e.kind = PortErrorKind::Gone;
            reason = "input/output error, the device has gone";
            break;
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            e.kind = PortErrorKind::Resource;
            reason = e.systemText;
            break;
        default:
            e.kind = PortErrorKind::Other;
            reason = e.systemText;
            break;
    }
    e.text = what + " " + device + ": " + reason;
    return e;
}

namespace {

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort() { makeWakeChannel(); }

    ~PosixSerialPort() override {
        close();
        if (wakeRead_ >= 0)
            ::close(wakeRead_);
        if (wakeWrite_ >= 0)
            ::close(wakeWrite_);
    }

    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool open(const std::string& devicePath) override {
        close();
        clearError();
        // Without the wake-up channel nothing could end a reader's wait: no port, then.
        if (wakeRead_ < 0 && !makeWakeChannel())
            return fail(systemPortError(static_cast<unsigned long>(wakeChannelError_),
                                        "cannot make the wake-up channel for", devicePath));
        const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(errno, "cannot open", devicePath);
        if (!::isatty(fd)) {
            ::close(fd);
            return fail(ENOTTY, "cannot open", devicePath);
        }
        // TIOCEXCL keeps out other users, but root passes it; the lock holds against root too
        // and against a second open inside this process.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(err, "cannot open", devicePath);
        }
        if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
            const int err = errno;
            ::close(fd);
            return fail(err, "cannot open", devicePath);
        }
        requestLowLatency(fd);

        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) {
            const int err = errno;
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
            return fail(err, "cannot read the settings of", devicePath);
        }
        // Raw bytes both ways, reads that return at once; flow control off, or as it was.
        const tcflag_t softFlow = tio.c_iflag & static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        const tcflag_t hardFlow = tio.c_cflag & static_cast<tcflag_t>(CRTSCTS);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (openOptions_.line == OpenOptions::Line::KeepModemAndFlowControl) {
            tio.c_iflag |= softFlow;
            tio.c_cflag |= hardFlow;
        }
        // No parity checking on reception: a byte with a parity or framing error is delivered
        // as received. cfmakeraw leaves INPCK as an earlier program set it, and with it the
        // kernel would hand over such a byte as 0x00 (or drop it under IGNPAR).
        tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            const int err = errno;
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
            return fail(err, "cannot set raw mode on", devicePath);
        }
        fd_ = fd;
        path_ = devicePath;
        baudRate_ = rateOfSpeedCode(::cfgetospeed(&tio));
        return true;
    }

    void close() override {
        if (fd_ < 0)
            return;
        // The exclusive flag outlives this descriptor on a pseudo-terminal; clear it so that a
        // later open by a normal user is not refused.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
        path_.clear();
    }

    bool isOpen() const override { return fd_ >= 0; }

    bool setQueueSizes(std::size_t, std::size_t) override {
        // The kernel sizes its own buffers; there is nothing to ask for.
        return checkOpen();
    }

    bool configure(const LineSettings& s) override {
        if (!checkOpen())
            return false;
        termios before{};
        if (::tcgetattr(fd_, &before) != 0)
            return fail(errno, "cannot read the settings of", path_);

        const std::optional<speed_t> speedCode = speedCodeOfRate(s.baudRate);
        if (!speedCode)
            return refuse(path_, "bit rate " + std::to_string(s.baudRate) + " is not supported");
        tcflag_t size = 0;
        switch (s.dataBits) {
            case 5:
                size = CS5;
                break;
            case 6:
                size = CS6;
                break;
            case 7:
                size = CS7;
                break;
            case 8:
                size = CS8;
                break;
            default:
                return refuse(path_, std::to_string(s.dataBits) + " data bits are not supported");
        }
        tcflag_t parity = 0;
        switch (s.parity) {
            case Parity::None:
                break;
            case Parity::Odd:
                parity = PARENB | PARODD;
                break;
            case Parity::Even:
                parity = PARENB;
                break;
#if defined(CMSPAR)
            case Parity::Mark:
                parity = PARENB | CMSPAR | PARODD;
                break;
            case Parity::Space:
                parity = PARENB | CMSPAR;
                break;
#else
            case Parity::Mark:
            case Parity::Space:
                return refuse(path_, "mark and space parity are not supported here");
#endif
        }
        tcflag_t stop = 0;
        switch (s.stopBits) {
            case StopBits::One:
                break;
            case StopBits::Two:
                stop = CSTOPB;
                break;
            case StopBits::OneAndHalf:
                return refuse(path_, "1.5 stop bits are not supported here");
        }

        termios tio = before;
        tcflag_t parityMask = PARENB | PARODD;
#if defined(CMSPAR)
        parityMask |= CMSPAR;
#endif
        tio.c_cflag &= ~(CSIZE | parityMask | CSTOPB);
        tio.c_cflag |= size | parity | stop;
        ::cfsetispeed(&tio, *speedCode);
        ::cfsetospeed(&tio, *speedCode);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            const int err = errno;
            ::tcsetattr(fd_, TCSANOW, &before);
            return fail(err, "cannot set the line of", path_);
        }
        // tcsetattr succeeds when any part was taken; compare to see whether the device kept
        // all of it (a pseudo-terminal forces 8 data bits and no parity).
        LineSettings now;
        if (!readSettings(now)) {
            ::tcsetattr(fd_, TCSANOW, &before);
            return false;
        }
        if (!(now == s)) {
            ::tcsetattr(fd_, TCSANOW, &before);
            return refuse(
                path_, "the device does not keep these settings (it keeps " + describe(now) + ")");
        }
        baudRate_ = s.baudRate;
        return true;
    }

    bool currentSettings(LineSettings& out) override {
        if (!checkOpen())
            return false;
        return readSettings(out);
    }

    bool setDtr(bool on) override {
        return setModemLine(TIOCM_DTR, on, "DTR");
    }
    bool setRts(bool on) override {
        return setModemLine(TIOCM_RTS, on, "RTS");
    }

    long bytesWaiting() override {
        if (!checkOpen())
            return -1;
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) != 0) {
            fail(errno, "cannot read the status of", path_);
            return -1;
        }
        return n;
    }

    long read(std::uint8_t* buf, std::size_t maxBytes) override {
        if (!checkOpen())
            return -1;
        if (maxBytes == 0)
            return 0;
        const std::size_t len = std::min<std::size_t>(maxBytes, SSIZE_MAX);
        for (;;) {
            const ssize_t n = ::read(fd_, buf, len);
            if (n > 0)
                return static_cast<long>(n);
            if (n == 0) {
                // Nothing, or a line that hung up (a pulled USB adapter, a closed pty peer):
                // only poll tells them apart.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                    fail(EIO, "cannot read from", path_);
                    return -1;
                }
                return 0;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            fail(errno, "cannot read from", path_);
            return -1;
        }
    }

    long write(const std::uint8_t* buf, std::size_t count) override {
        if (!checkOpen())
            return -1;
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const OpenOptions& o = openOptions_;
        const bool bounded = o.writeTimeoutConstantMs != 0 || o.writeTimeoutPerByteMs != 0;
        const auto totalLimit =
            std::chrono::milliseconds(o.writeTimeoutConstantMs) +
            std::chrono::milliseconds(o.writeTimeoutPerByteMs) * static_cast<long long>(count);
        auto lastProgress = start;
        // Measured only once the write has to wait: most writes never do, and a byte-at-a-time
        // caller must not pay a status call per byte.
        int lastQueued = -1;
        std::size_t sent = 0;
        while (sent < count) {
            const ssize_t n =
                ::write(fd_, buf + sent, std::min<std::size_t>(count - sent, SSIZE_MAX));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                lastProgress = Clock::now();
                lastQueued = -1;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(errno, "cannot write to", path_);
                return sent > 0 ? static_cast<long>(sent) : -1;
            }
            int wait = kProgressPollMs;
            if (bounded) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    start + totalLimit - Clock::now());
                if (left.count() <= 0) {
                    setError({PortErrorKind::Timeout,
                              "cannot write to " + path_ + ": the write timed out after " +
                                  std::to_string(totalLimit.count()) + " ms",
                              {}});
                    return static_cast<long>(sent);
                }
                wait = static_cast<int>(std::min<long long>(left.count(), wait));
            }
            if (lastQueued < 0)
                lastQueued = outputQueued();
            pollfd p{fd_, POLLOUT, 0};
            const int r = pollRetrying(&p, 1, wait);
            if (r < 0) {
                fail(errno, "cannot write to", path_);
                return sent > 0 ? static_cast<long>(sent) : -1;
            }
            if (r == 0) {
                // No room yet; a UART's queue may hold thousands of bytes and signal room only
                // once it is nearly empty, so bytes leaving it count as the line moving.
                const int queued = outputQueued();
                if (queued >= 0 && lastQueued >= 0 && queued < lastQueued)
                    lastProgress = Clock::now();
                lastQueued = queued;
                if (Clock::now() - lastProgress >= std::chrono::milliseconds(stallTimeoutMs())) {
                    setError({PortErrorKind::Timeout,
                              "cannot write to " + path_ + ": the device took nothing for " +
                                  std::to_string(stallTimeoutMs()) + " ms",
                              {}});
                    return static_cast<long>(sent);
                }
                continue;
            }
            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
                fail(EIO, "cannot write to", path_);
                return sent > 0 ? static_cast<long>(sent) : -1;
            }
        }
        return static_cast<long>(sent);
    }

    void drainOutput(int maxMs) override {
        if (fd_ < 0)
            return;
        // tcdrain() could wait for ever on a line that never drains; this waits while bytes
        // still leave, and at most maxMs.
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(maxMs, 0));
        auto lastProgress = Clock::now();
        int lastQueued = outputQueued();
        while (lastQueued > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int queued = outputQueued();
            if (queued < lastQueued)
                lastProgress = Clock::now();
            else if (Clock::now() - lastProgress >= std::chrono::milliseconds(stallTimeoutMs()))
                return;
            lastQueued = queued;
        }
    }

    void purge(bool rx, bool tx) override {
        if (fd_ < 0 || (!rx && !tx))
            return;
        ::tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH);
    }

    WaitResult waitForData(int timeoutMs) override {
        if (wakeRead_ < 0) {
            // Nothing could end this wait.
            fail(systemPortError(static_cast<unsigned long>(wakeChannelError_),
                                 "cannot wait without the wake-up channel on", path_));
            return WaitResult::Error;
        }
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        // Readable with nothing queued happens when another thread read the bytes first;
        // a line that keeps doing it without a hang-up is treated as gone.
        constexpr int kEmptyWakeupsMax = 1000;
        for (int empty = 0; empty < kEmptyWakeupsMax; ++empty) {
            int wait = timeoutMs;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait = static_cast<int>(std::max<long long>(left.count(), 0));
            }
            pollfd p[2] = {{wakeRead_, POLLIN, 0}, {fd_, POLLIN, 0}};
            const nfds_t count = fd_ >= 0 ? 2 : 1;
            const int r = pollRetrying(p, count, wait);
            if (r < 0) {
                fail(errno, "cannot wait on", path_);
                return WaitResult::Error;
            }
            if ((p[0].revents & POLLIN) != 0) {
                std::array<char, 64> drain{};
                while (::read(wakeRead_, drain.data(), drain.size()) > 0) {
                }
                return WaitResult::Woken;
            }
            if (r == 0)
                return WaitResult::Timeout;
            int n = 0;
            if ((p[1].revents & POLLIN) != 0 && ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0)
                return WaitResult::Data;
            if ((p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                fail(EIO, "cannot wait on", path_);
                return WaitResult::Error;
            }
        }
        fail(EIO, "cannot wait on", path_);
        return WaitResult::Error;
    }

    void wake() override {
        if (wakeWrite_ < 0)
            return;
        const char one = 1;
        // A full pipe already holds a wake-up; nothing is lost when this write fails.
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &one, 1);
    }

private:
    bool makeWakeChannel() {
        int fds[2] = {-1, -1};
        if (testhook::WakeChannelFails()) {
            wakeChannelError_ = EMFILE;
            return false;
        }
        if (::pipe(fds) != 0) {
            wakeChannelError_ = errno;
            return false;
        }
        for (int fd : fds) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        return true;
    }

    static void requestLowLatency(int fd) {
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
        // USB adapters otherwise hold received bytes until their latency timer (FTDI: 16 ms)
        // runs out, which slows byte-by-byte echo protocols to a crawl. Drivers without the
        // setting (pseudo-terminals, some adapters) simply keep their own behaviour.
        serial_struct ss{};
        if (::ioctl(fd, TIOCGSERIAL, &ss) == 0 && (ss.flags & ASYNC_LOW_LATENCY) == 0) {
            ss.flags |= ASYNC_LOW_LATENCY;
            ::ioctl(fd, TIOCSSERIAL, &ss);
        }
#else
        (void)fd;
#endif
    }

    static int pollRetrying(pollfd* fds, nfds_t n, int timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            int wait = timeoutMs;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait = static_cast<int>(std::max<long long>(left.count(), 0));
            }
            const int r = ::poll(fds, n, wait);
            if (r >= 0 || errno != EINTR)
                return r;
        }
    }

    // Bytes written and not yet sent, or -1 where the device cannot tell.
    int outputQueued() const {
        int n = 0;
        return ::ioctl(fd_, TIOCOUTQ, &n) == 0 ? n : -1;
    }

    int stallTimeoutMs() const {
        const int rate = baudRate_ > 0 ? baudRate_ : 9600;
        return kWriteStallBaseMs + kStallSlackChars * kBitsPerCharMax * 1000 / rate;
    }

    bool readSettings(LineSettings& out) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0)
            return fail(errno, "cannot read the settings of", path_);
        LineSettings s;
        s.baudRate = rateOfSpeedCode(::cfgetospeed(&tio));
        switch (tio.c_cflag & CSIZE) {
            case CS5:
                s.dataBits = 5;
                break;
            case CS6:
                s.dataBits = 6;
                break;
            case CS7:
                s.dataBits = 7;
                break;
            default:
                s.dataBits = 8;
                break;
        }
        if ((tio.c_cflag & PARENB) == 0) {
            s.parity = Parity::None;
        } else {
            const bool odd = (tio.c_cflag & PARODD) != 0;
#if defined(CMSPAR)
            if ((tio.c_cflag & CMSPAR) != 0) {
                s.parity = odd ? Parity::Mark : Parity::Space;
            } else
#endif
            {
                s.parity = odd ? Parity::Odd : Parity::Even;
            }
        }
        s.stopBits = (tio.c_cflag & CSTOPB) != 0 ? StopBits::Two : StopBits::One;
        out = s;
        return true;
    }

    static std::string describe(const LineSettings& s) {
        static constexpr std::array<char, 5> kParityLetter{'N', 'O', 'E', 'M', 'S'};
        std::string text = std::to_string(s.baudRate) + " bit/s " + std::to_string(s.dataBits);
        text += kParityLetter[static_cast<std::size_t>(s.parity)];
        text += s.stopBits == StopBits::Two ? "2" : s.stopBits == StopBits::One ? "1" : "1.5";
        return text;
    }

    bool setModemLine(int line, bool on, const char* name) {
        if (!checkOpen())
            return false;
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
            return true;
        // Pseudo-terminals and some adapters have no modem lines; there is nothing to switch.
        if (errno == ENOTTY || errno == EINVAL || errno == ENOTSUP)
            return true;
        return fail(errno, std::string("cannot switch ") + name + " of", path_);
    }

    bool fail(int err, const std::string& what, const std::string& device) {
        return SerialPort::fail(systemPortError(static_cast<unsigned long>(err), what, device));
    }
    using SerialPort::fail;

    int fd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int wakeChannelError_ = 0;
    int baudRate_ = 0;
    std::string path_;
};

}  // namespace

std::unique_ptr<SerialPort> createSerialPort() {
    return std::make_unique<PosixSerialPort>();
}

}  // namespace platform
