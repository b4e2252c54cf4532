/*
 * Opens a terminal device as a raw, non-blocking descriptor and moves byte vectors through it for
 * the tests. open() or reopen() must succeed before bytes can be sent or received, since both
 * directions use the one descriptor in fd_. The receiving calls poll against a deadline and return
 * whatever came, so a short result is how a caller learns of silence. Opening and sending return
 * false on failure and leave the reason in error_. The free functions at the end build packets
 * with a sum byte and the image to flash.
 */
#include "tests/sim/PcLine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/radiosim/RadioSim.h"

namespace simtest {

namespace {

// Clamped at 0 because poll() takes a negative timeout as no limit; with 0 it still reports bytes
// already waiting. Part milliseconds are dropped: 1.9 ms left gives 1.
int msLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The codes named here, not taken from the port's table. B0 for a rate this line does not use.
speed_t speedCodeOf(int baudRate) {
    switch (baudRate) {
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

}  // namespace

PcLine::~PcLine() {
    close();
}

bool PcLine::open(const std::string& path, int baudRate) {
    close();
    path_ = path;
    // O_NONBLOCK makes an idle read return EAGAIN, which the receive loops rely on. O_NOCTTY keeps
    // the line from becoming the test's controlling terminal, and O_CLOEXEC keeps it out of
    // spawned programs.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    // close() leaves error_ alone, so the reason set by configure() survives it.
    if (!configure(baudRate)) {
        close();
        return false;
    }
    return true;
}

bool PcLine::reopen(int baudRate) {
    const std::string path = path_;
    close();
    return open(path, baudRate);
}

void PcLine::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close harmless, such as the destructor's after an explicit one.
    fd_ = -1;
}

bool PcLine::configure(int baudRate) {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        error_ = std::string("tcgetattr: ") + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&tio);
    // Raw mode has just switched off echo, line editing and newline translation, which would alter
    // binary bytes. CLOCAL ignores modem lines and CREAD enables input.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, speedCodeOf(baudRate));
    ::cfsetospeed(&tio, speedCodeOf(baudRate));
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        error_ = std::string("tcsetattr: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool PcLine::send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The line is full or a signal came: wait up to 100 ms for room, then write the rest
            // from done onwards.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            error_ = std::string("write: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

Bytes PcLine::receive(std::size_t count, std::chrono::milliseconds wait) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.size() < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(end)) <= 0)
            break;
        std::uint8_t buf[512];
        // Never asks for more than is still missing, so bytes beyond count stay queued for the
        // next call.
        const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN)
                continue;
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

Bytes PcLine::receiveAll(std::chrono::milliseconds wait) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(end)) <= 0)
            return got;
        std::uint8_t buf[512];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN)
                continue;
            return got;
        }
        got.insert(got.end(), buf, buf + n);
    }
}

Bytes PcLine::receiveBurst(std::chrono::milliseconds wait) {
    Bytes got = receive(1, wait);
    if (got.empty())
        return got;
    std::uint8_t buf[512];
    // A single read without waiting; EAGAIN here just means that the first byte came alone.
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0)
        got.insert(got.end(), buf, buf + n);
    return got;
}

bool PcLine::hungUp(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, msLeft(end));
        if (r <= 0)
            return false;
        // poll() reports these two unasked. Other input is read and dropped below, or it would end
        // every later poll at once.
        if ((p.revents & (POLLHUP | POLLERR)) != 0)
            return true;
        std::uint8_t buf[64];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

Bytes withSum(Bytes bytes) {
    bytes.push_back(radiosim::sumByte(bytes.data(), bytes.size()));
    return bytes;
}

Bytes programPacket(std::uint32_t block, const std::uint8_t* data) {
    // Block 3 gives 3 * 128 = 384 = 0x180, sent high byte first as 00 00 01 80. data must hold a
    // whole block.
    const std::uint32_t address = block * static_cast<std::uint32_t>(radiosim::kBlockSize);
    Bytes packet{0x50, static_cast<std::uint8_t>(address >> 24),
                 static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address)};
    packet.insert(packet.end(), data, data + radiosim::kBlockSize);
    return withSum(packet);
}

Bytes testImage(std::size_t size) {
    Bytes image(size);
    // i * 13 repeats every 256 bytes, so the block number is mixed in: byte 0 is 0x00, byte 256 is
    // 0x02. The last term tells apart blocks 256 apart, where the low byte of i >> 7 repeats.
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 7) ^ (i >> 15));
    // Erased-looking blocks are programmed too; the last ones stay 0xFF as in a short image.
    for (std::size_t i = 5 * 128; i < 6 * 128 && i < size; ++i)
        image[i] = 0xFF;
    return image;
}

}  // namespace simtest
