// A pseudo-terminal whose slave side plays the PC's serial port.
// The simulator talks on the master; it also keeps its own descriptor of the slave open, so
// that the PC may close and reopen the port (it does so for every bit-rate change) without
// the master ever seeing a hang-up, and so that it can read back the line settings the PC set.
#pragma once

#include <string>

#include "tools/simcore/PtyLink.h"

namespace simcore {

struct LineSettings {
    int baudRate = 0;  // bit/s; 0 when the setting is not a known rate
    int dataBits = 8;
    bool parity = false;
    int stopBits = 1;
    bool operator==(const LineSettings&) const = default;
    // What the simulated devices speak: 8 data bits, no parity (stop bits do not matter to a
    // receiver that samples one).
    bool isEightNone() const { return dataBits == 8 && !parity; }
};

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Creates the pair; the slave starts raw at 9600 bit/s 8N1. False with errorText() on failure.
    bool open();
    bool isOpen() const { return masterFd_ >= 0; }
    // A private link to the slave, gone once the line is hung up.
    const std::string& slavePath() const { return link_.path(); }
    // Non-blocking; the simulator's side of the line.
    int masterFd() const { return masterFd_; }

    // The settings the PC side set on its port, read back from the slave.
    bool lineSettings(LineSettings& out) const;

    // Pulls the plug: both of our ends close, so the PC's port loses its line for good.
    void hangUp();

    const std::string& errorText() const { return errorText_; }

private:
    bool fail(const char* what);

    int masterFd_ = -1;
    int slaveFd_ = -1;
    PtyLink link_;  // the slave's name: /dev/pts/N outlives this line under another owner
    std::string errorText_;
};

}  // namespace simcore
