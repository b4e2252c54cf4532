/*
 * Carries bytes between a device's serial port and a pseudo-terminal, adding the delays of a USB
 * adapter. start() opens both ends and then leaves them to one thread running relay(), which moves
 * data until stop() writes to a wake pipe and joins it. Bytes for the device go straight on, while
 * bytes from it gather in held_ until flushToProgram() lets them go. The descriptors have no lock:
 * apart from the wake pipe's write end, the calling thread touches them only before the relay
 * thread starts or after it is joined.
 */
#include "tools/usbrelay/UsbRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace usbrelay {

namespace {

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Turns a deadline into a poll() timeout. Rounding up matters: 300 microseconds left gives 1 ms,
// where rounding down would give 0 and make the relay loop spin until the deadline. A deadline
// already past gives 0, since a negative timeout would make poll() wait for ever.
int msUntil(std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

}  // namespace

UsbRelay::UsbRelay(Options options) : options_(std::move(options)) {}

UsbRelay::~UsbRelay() {
    stop();
}

std::string UsbRelay::slavePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slavePath_;
}

std::string UsbRelay::errorText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorText_;
}

bool UsbRelay::fail(const std::string& what) {
    // The text is built first because the closes in closeAll() may overwrite errno.
    const std::string text = what + ": " + std::strerror(errno);
    closeAll();
    std::lock_guard<std::mutex> lock(mutex_);
    errorText_ = text;
    return false;
}

void UsbRelay::closeAll() {
    link_.remove();  // before the line: nothing may open it once it is going
    // Each descriptor is set to -1 once closed, so a second call, such as the destructor's after
    // stop(), finds nothing to close.
    for (int* fd : {&masterFd_, &slaveFd_, &deviceFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool UsbRelay::start() {
    // A second start() first ends the previous run and releases its descriptors. The byte counters
    // are not reset, so they run on across restarts.
    stop();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];

    deviceFd_ = ::open(options_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (deviceFd_ < 0)
        return fail("cannot open " + options_.device);
    termios tio{};
    if (::tcgetattr(deviceFd_, &tio) != 0)
        return fail(options_.device + " is not a serial port");
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(deviceFd_, TCSANOW, &tio) != 0)
        return fail("tcsetattr " + options_.device);

    masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd_ < 0 || ::grantpt(masterFd_) != 0 || ::unlockpt(masterFd_) != 0)
        return fail("posix_openpt");
    char name[128] = {};
    if (::ptsname_r(masterFd_, name, sizeof name) != 0)
        return fail("ptsname_r");
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveFd_ < 0)
        return fail("open pseudo-terminal");
    if (!link_.create(name))
        return fail("link the pseudo-terminal in $TMPDIR or /tmp");
    // Raw at once: a fresh pseudo-terminal echoes, which would send the program's bytes
    // straight back to it.
    termios slave{};
    if (::tcgetattr(slaveFd_, &slave) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&slave);
    slave.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&slave, ::cfgetospeed(&tio));
    ::cfsetospeed(&slave, ::cfgetospeed(&tio));
    // The master must be non-blocking like the device, because both are written through
    // writeAll(), which waits in poll() when a write returns EAGAIN.
    if (::tcsetattr(slaveFd_, TCSANOW, &slave) != 0 || !setNonBlocking(masterFd_))
        return fail("pseudo-terminal settings");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slavePath_ = link_.path();
        errorText_.clear();
    }
    held_.clear();
    lastSpeed_ = 0;
    lastCflag_ = 0;
    // Last of all, so the thread sees every descriptor and its own state already set.
    thread_ = std::thread([this] { relay(); });
    return true;
}

void UsbRelay::stop() {
    if (thread_.joinable()) {
        const char byte = 0;
        // The byte is never read back, so the pipe stays readable: a wait in throttle() that it
        // cuts short is followed by relay() seeing it too.
        [[maybe_unused]] const auto n = ::write(wakeWrite_, &byte, 1);
        thread_.join();
    }
    closeAll();
}

// The program's rate, size, parity and stop bits become the device line's, as a real
// adapter's chip takes them from the driver before the next byte goes out.
bool UsbRelay::copySettingsToDevice() {
    termios program{};
    // Terminal settings belong to the terminal, not to one descriptor, so what the program sets on
    // its own open of the port can be read through slaveFd_.
    if (::tcgetattr(slaveFd_, &program) != 0)
        return false;
    const unsigned speed = static_cast<unsigned>(::cfgetospeed(&program));
    const unsigned lineBits =
        static_cast<unsigned>(program.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB));
    // Runs for every block forwarded, so the device is touched only when something changed. The
    // remembered values are updated after tcsetattr() succeeds.
    if (speed == lastSpeed_ && lineBits == lastCflag_)
        return true;
    termios device{};
    if (::tcgetattr(deviceFd_, &device) != 0)
        return false;
    device.c_cflag = (device.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB)) |
                     static_cast<tcflag_t>(lineBits);
    ::cfsetispeed(&device, static_cast<speed_t>(speed));
    ::cfsetospeed(&device, static_cast<speed_t>(speed));
    if (::tcsetattr(deviceFd_, TCSANOW, &device) != 0)
        return false;
    lastSpeed_ = speed;
    lastCflag_ = lineBits;
    return true;
}

// Spaces out blocks in one direction, with nextFree as that direction's own deadline. A block
// waits for the time booked by those before it, then books its own: at a ceiling of 1000 bytes/s,
// 62 bytes push nextFree 62 ms on.
void UsbRelay::throttle(std::size_t count, Clock::time_point& nextFree) {
    if (options_.rateCeiling <= 0)
        return;
    const auto now = Clock::now();
    if (nextFree > now) {
        // Only the relay thread waits here, and only as long as the ceiling says.
        pollfd none{wakeRead_, POLLIN, 0};
        ::poll(&none, 1, msUntil(nextFree));
    }
    // Taking the later of the two times means an idle spell earns no credit for a burst above the
    // ceiling.
    nextFree =
        std::max(nextFree, Clock::now()) +
        std::chrono::microseconds(static_cast<long long>(count) * 1000000 / options_.rateCeiling);
}

// Writes the whole block, however many partial writes it takes. An interrupted write is retried, a
// full buffer is waited on, and any other error, or a write of nothing, returns false, which ends
// relaying.
bool UsbRelay::writeAll(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n > 0) {
            data += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) < 0 && errno != EINTR)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool UsbRelay::forwardToDevice() {
    std::uint8_t buf[512];
    const ssize_t n = ::read(masterFd_, buf, sizeof buf);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR || errno == EIO;  // EIO: program's port closed
    if (n == 0)
        return true;
    if (!copySettingsToDevice())
        return false;
    throttle(static_cast<std::size_t>(n), nextToDevice_);
    // Counted before they go, so that whoever sees the answer sees the count too.
    toDevice_ += static_cast<std::uint64_t>(n);
    return writeAll(deviceFd_, buf, static_cast<std::size_t>(n));
}

bool UsbRelay::readFromDevice() {
    char buf[512];
    const ssize_t n = ::read(deviceFd_, buf, sizeof buf);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    // End of file on the device means it has gone, so relaying ends.
    if (n == 0)
        return false;
    // Only the first byte of a batch starts the timer; later ones join it without extending the
    // wait.
    if (held_.empty())
        heldSince_ = Clock::now();
    held_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// A full packet goes at once; a short one when the latency timer runs out.
bool UsbRelay::flushToProgram() {
    // With 62-byte packets, 130 held bytes leave as 62 and 62, and the last 6 stay behind with a
    // timer restarted when the second packet went. With a latency of 0 the time test never holds
    // anything back.
    while (!held_.empty()) {
        const bool full = held_.size() >= options_.packetBytes;
        if (!full && Clock::now() < heldSince_ + options_.latency)
            return true;
        const std::size_t count = std::min(held_.size(), options_.packetBytes);
        throttle(count, nextToProgram_);
        toProgram_ += count;
        if (!writeAll(masterFd_, reinterpret_cast<const std::uint8_t*>(held_.data()), count))
            return false;
        held_.erase(0, count);
        heldSince_ = Clock::now();
    }
    return true;
}

void UsbRelay::relay() {
    for (;;) {
        pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {masterFd_, POLLIN, 0}, {deviceFd_, POLLIN, 0}};
        // Nothing held means no deadline, so poll() sleeps until a descriptor is ready. With a 16
        // ms latency and a batch begun 5 ms ago it sleeps at most 11 ms.
        const int timeout = held_.empty() ? -1 : msUntil(heldSince_ + options_.latency);
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR)
            break;
        // Bytes still held are dropped here, and the descriptors are left for stop() to close
        // after the join.
        if (fds[0].revents != 0)
            return;
        // The device first: its reply may be due before the program's next byte is read.
        if ((fds[2].revents & POLLIN) && !readFromDevice())
            break;
        // A hang-up reported together with readable data waits, so the device's last bytes are
        // read first.
        if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[2].revents & POLLIN))
            break;
        if ((fds[1].revents & POLLIN) && !forwardToDevice())
            break;
        if (!flushToProgram())
            break;
    }
    // The device went away: the adapter goes with it, so the program's port loses its line.
    if (masterFd_ >= 0)
        ::close(masterFd_);
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
    // Cleared so that closeAll() does not later close numbers that may by then belong to other
    // files.
    masterFd_ = -1;
    slaveFd_ = -1;
    // The thread then idles until stop() wakes it; the wake pipe and the device stay open until
    // closeAll().
    pollfd wake{wakeRead_, POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
}

std::unique_ptr<UsbRelay> StartInFront(const std::string& device, std::chrono::microseconds latency,
                                       std::string* error) {
    Options options;
    options.device = device;
    options.latency = latency;
    auto relay = std::make_unique<UsbRelay>(options);
    if (relay->start())
        return relay;
    *error = relay->errorText();
    return nullptr;
}

}  // namespace usbrelay
