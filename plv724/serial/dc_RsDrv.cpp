// TCRsDrv on the platform serial port.
#include "plv724/serial/dc_RsDrv.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Long enough for the 2048 bytes one write hands over at 2400 bit/s, the slowest line.
constexpr int kCloseDrainMaxMs = 10000;

// The line settings are held in the codes of the Windows DCB, which the callers pass; only
// the low byte of the parity and stop-bit codes ever reached the port.
bool ParityFromCode(std::int32_t code, platform::Parity& out) {
    switch (static_cast<std::uint8_t>(code)) {
        case 0:
            out = platform::Parity::None;
            return true;
        case 1:
            out = platform::Parity::Odd;
            return true;
        case 2:
            out = platform::Parity::Even;
            return true;
        case 3:
            out = platform::Parity::Mark;
            return true;
        case 4:
            out = platform::Parity::Space;
            return true;
        default:
            return false;
    }
}

bool StopBitsFromCode(std::int32_t code, platform::StopBits& out) {
    switch (static_cast<std::uint8_t>(code)) {
        case 0:
            out = platform::StopBits::One;
            return true;
        case 1:
            out = platform::StopBits::OneAndHalf;
            return true;
        case 2:
            out = platform::StopBits::Two;
            return true;
        default:
            return false;
    }
}

}  // namespace

TCRsDrv::TCRsDrv() : FPort(platform::createSerialPort()) {}

TCRsDrv::TCRsDrv(std::unique_ptr<platform::SerialPort> port) : FPort(std::move(port)) {}

// The port object releases the device if a caller forgot Close.
TCRsDrv::~TCRsDrv() = default;

int TCRsDrv::Fail(const char* text) {
    ErrorText = text;
    return 1;
}

bool TCRsDrv::PortUsable() {
    // Besides a failed first step of Open, a port never opened or already closed is refused
    // too: the system call would only fail on a stale handle.
    return FPort != nullptr && !FInvalidHandle && FPort->isOpen();
}

void TCRsDrv::BeginOpen(const std::string& portName) {
    ErrorText.clear();
    FSystemErrorText.clear();
    // An earlier open would otherwise keep its device held with nothing left to close it.
    Close();
    FPortName = portName;
}

int TCRsDrv::Open(const std::string& portName) {
    BeginOpen(portName);
    std::string reason;
    const std::string device = platform::devicePathForPortName(portName, &reason);
    return OpenResolved(device, reason);
}

int TCRsDrv::OpenDevice(const std::string& devicePath) {
    BeginOpen(devicePath);
    return OpenResolved(devicePath, "no device named");
}

int TCRsDrv::OpenResolved(const std::string& device, const std::string& reason) {
    FDevice = device;
    const int result = OpenSteps(device, reason);
    if (FTrace != nullptr) {
        if (result == 0) {
            platform::LineSettings settings;
            settings.baudRate = FBaudRate;
            settings.dataBits = FByteSize;
            ParityFromCode(FParity, settings.parity);
            StopBitsFromCode(FStopBits, settings.stopBits);
            FTrace->opened(device, settings);
        } else {
            FTrace->openFailed(
                device.empty() ? FPortName : device,
                ErrorText + (FSystemErrorText.empty() ? "" : ", " + FSystemErrorText));
            FTrace->flush();
        }
    }
    return result;
}

int TCRsDrv::OpenSteps(const std::string& device, const std::string& reason) {
    if (FPort != nullptr) {
        // A three-wire line with DTR and RTS on and no flow control; no total limit on a write,
        // which the callers make only as long as the line can take at once.
        FPort->setOpenOptions({platform::OpenOptions::Line::Plain, 0, 0});
    }
    if (FPort == nullptr || device.empty() || !FPort->open(device)) {
        FInvalidHandle = true;
        if (device.empty())
            FSystemErrorText = FPortName + ": " + reason;
        else if (FPort != nullptr)
            FSystemErrorText = FPort->errorText();
        return Fail("Port Open Error");
    }
    FInvalidHandle = false;

    if (!FPort->setQueueSizes(FInQueueSize, FOutQueueSize)) {
        FSystemErrorText = FPort->errorText();
        return Fail("SetupComm Error");
    }
    FPort->purge(true, true);
    // Reads return at once with what has arrived; a write is bounded by the port.
    if (!FPort->applyTimeouts()) {
        FSystemErrorText = FPort->errorText();
        return Fail("SetCommTimeouts Error");
    }

    platform::LineSettings settings;
    settings.baudRate = FBaudRate;
    settings.dataBits = FByteSize;
    const bool codesKnown =
        ParityFromCode(FParity, settings.parity) && StopBitsFromCode(FStopBits, settings.stopBits);
    if (!codesKnown) {
        FSystemErrorText = "unknown parity or stop-bit code";
        return Fail("SetCommState Error");
    }
    if (!FPort->configure(settings) || !FPort->setDtr(true) || !FPort->setRts(true)) {
        FSystemErrorText = FPort->errorText();
        return Fail("SetCommState Error");
    }
    return 0;
}

void TCRsDrv::Close() {
    if (FPort == nullptr || !FPort->isOpen())
        return;
    // The tail of the last write still in the system's queue would be lost to the purge.
    FPort->drainOutput(kCloseDrainMaxMs);
    FPort->setRts(false);
    FPort->setDtr(false);
    FPort->purge(true, true);
    FPort->close();
    if (FTrace != nullptr)
        FTrace->closed(FDevice);
}

void TCRsDrv::PurgeReceive() {
    if (FPort != nullptr)
        FPort->purge(true, false);
}

int TCRsDrv::Write(const std::uint8_t* buf, std::uint32_t count) {
    ErrorText.clear();
    FSystemErrorText.clear();
    if (!PortUsable())
        return Fail("Invalid Handle Error");
    std::uint32_t sent = 0;
    while (sent < count) {
        const std::uint32_t chunk = std::min(count - sent, FOutQueueSize);
        const long written = FPort->write(buf + sent, chunk);
        if (written != static_cast<long>(chunk)) {
            // A failed call counts as nothing handed over.
            const long shown = std::max(written, 0L);
            if (FTrace != nullptr) {
                if (shown > 0)
                    FTrace->written(buf + sent, static_cast<std::size_t>(shown));
                FTrace->writeFailed(chunk - static_cast<std::uint32_t>(shown), FPort->errorText());
                FTrace->flush();
            }
            char text[40];
            std::snprintf(text, sizeof text, "WriteFile Error [%ld]", shown);
            FSystemErrorText = FPort->errorText();
            ErrorText = text;
            return 1;
        }
        if (FTrace != nullptr)
            FTrace->written(buf + sent, chunk);
        sent += chunk;
    }
    return 0;
}

std::int32_t TCRsDrv::InQueueCount() {
    ErrorText.clear();
    FSystemErrorText.clear();
    if (!PortUsable()) {
        Fail("Invalid Handle Error");
        return -1;
    }
    const long waiting = FPort->bytesWaiting();
    if (waiting < 0) {
        FSystemErrorText = FPort->errorText();
        Fail("ClearCommError");
        return -1;
    }
    return static_cast<std::int32_t>(
        std::min<long>(waiting, std::numeric_limits<std::int32_t>::max()));
}

int TCRsDrv::Read(std::uint32_t count, std::uint8_t* buf, std::uint32_t& bytesRead) {
    ErrorText.clear();
    FSystemErrorText.clear();
    bytesRead = 0;
    const std::int32_t waiting = InQueueCount();
    if (waiting < 0)
        return 1;
    if (waiting == 0 || count == 0)
        return 0;
    const long got = FPort->read(buf, std::min(count, FOutQueueSize));
    if (got < 0) {
        // Reported rather than passed off as "nothing arrived": the device has gone.
        FSystemErrorText = FPort->errorText();
        return Fail("ReadFile Error");
    }
    bytesRead = static_cast<std::uint32_t>(got);
    if (FTrace != nullptr && got > 0)
        FTrace->received(buf, bytesRead);
    return 0;
}
