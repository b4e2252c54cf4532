#include "tools/simcore/Pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simcore {

namespace {

// The simulator's own reading of the termios speed codes, kept apart from the port's table so
// that a wrong row there shows up as a rate the far end does not hear. 0: no rate it knows.
int rateOfSpeedCode(speed_t code) {
    switch (code) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

}  // namespace

Pty::~Pty() {
    hangUp();
}

bool Pty::fail(const char* what) {
    errorText_ = std::string(what) + ": " + std::strerror(errno);
    hangUp();
    return false;
}

bool Pty::open() {
    hangUp();
    errorText_.clear();
    masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd_ < 0)
        return fail("posix_openpt");
    if (::grantpt(masterFd_) != 0)
        return fail("grantpt");
    if (::unlockpt(masterFd_) != 0)
        return fail("unlockpt");
    char name[128] = {};
    if (::ptsname_r(masterFd_, name, sizeof name) != 0)
        return fail("ptsname_r");
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveFd_ < 0)
        return fail("open slave");
    if (!link_.create(name))
        return fail("link the slave in $TMPDIR or /tmp");

    // Raw from the start: a pty echoes and edits lines by default, which would bounce every
    // byte of the PC back to it before the PC has configured its port.
    termios tio{};
    if (::tcgetattr(slaveFd_, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(slaveFd_, TCSANOW, &tio) != 0)
        return fail("tcsetattr");

    const int flags = ::fcntl(masterFd_, F_GETFL);
    if (flags < 0 || ::fcntl(masterFd_, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    ::fcntl(masterFd_, F_SETFD, FD_CLOEXEC);
    return true;
}

bool Pty::lineSettings(LineSettings& out) const {
    if (slaveFd_ < 0)
        return false;
    termios tio{};
    if (::tcgetattr(slaveFd_, &tio) != 0)
        return false;
    out.baudRate = rateOfSpeedCode(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            out.dataBits = 5;
            break;
        case CS6:
            out.dataBits = 6;
            break;
        case CS7:
            out.dataBits = 7;
            break;
        default:
            out.dataBits = 8;
            break;
    }
    out.parity = (tio.c_cflag & PARENB) != 0;
    out.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return true;
}

void Pty::hangUp() {
    // The name first: nothing may open the line once it is going.
    link_.remove();
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
    if (masterFd_ >= 0)
        ::close(masterFd_);
    slaveFd_ = -1;
    masterFd_ = -1;
}

}  // namespace simcore
