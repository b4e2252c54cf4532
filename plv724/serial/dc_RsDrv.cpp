// TCRsDrv on the platform serial port.
#include "plv724/serial/dc_RsDrv.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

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

TCRsDrv::TCRsDrv() : port_(platform::createSerialPort()) {}

TCRsDrv::TCRsDrv(std::unique_ptr<platform::SerialPort> port) : port_(std::move(port)) {}

// The port object releases the device if a caller forgot Close.
TCRsDrv::~TCRsDrv() = default;

int TCRsDrv::Fail(const char* text, platform::PortError cause) {
    errorText_ = text;
    portError_ = std::move(cause);
    return 1;
}

int TCRsDrv::Fail(const char* text) {
    return Fail(text, port_ != nullptr ? port_->error() : platform::PortError{});
}

void TCRsDrv::ClearError() {
    errorText_.clear();
    portError_ = {};
}

bool TCRsDrv::PortUsable() {
    // Besides a failed first step of Open, a port never opened or already closed is refused
    // too: the system call would only fail on a stale handle.
    return port_ != nullptr && !invalidHandle_ && port_->isOpen();
}

void TCRsDrv::BeginOpen(const std::string& portName) {
    ClearError();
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
    device_ = device;
    const int result = OpenSteps(device, reason);
    if (trace_ != nullptr) {
        if (result == 0) {
            platform::LineSettings settings;
            settings.baudRate = FBaudRate;
            settings.dataBits = FByteSize;
            ParityFromCode(FParity, settings.parity);
            StopBitsFromCode(FStopBits, settings.stopBits);
            trace_->opened(device, settings);
        } else {
            trace_->openFailed(
                device.empty() ? FPortName : device,
                errorText_ + (portError_.text.empty() ? "" : ", " + portError_.text));
            trace_->flush();
        }
    }
    return result;
}

int TCRsDrv::OpenSteps(const std::string& device, const std::string& reason) {
    if (port_ != nullptr) {
        // A three-wire line with DTR and RTS on and no flow control; no total limit on a write,
        // which the callers make only as long as the line can take at once.
        port_->setOpenOptions({platform::OpenOptions::Line::Plain, 0, 0});
    }
    if (port_ == nullptr || device.empty() || !port_->open(device)) {
        invalidHandle_ = true;
        if (device.empty())
            return Fail("Port Open Error",
                        {platform::PortErrorKind::NotFound, FPortName + ": " + reason, {}});
        return Fail("Port Open Error");
    }
    invalidHandle_ = false;

    if (!port_->setQueueSizes(FInQueueSize, FOutQueueSize))
        return Fail("SetupComm Error");
    port_->purge(true, true);
    // Reads return at once with what has arrived; a write is bounded by the port.
    if (!port_->applyTimeouts())
        return Fail("SetCommTimeouts Error");

    platform::LineSettings settings;
    settings.baudRate = FBaudRate;
    settings.dataBits = FByteSize;
    const bool codesKnown =
        ParityFromCode(FParity, settings.parity) && StopBitsFromCode(FStopBits, settings.stopBits);
    if (!codesKnown) {
        return Fail("SetCommState Error",
                    {platform::PortErrorKind::Unsupported, "unknown parity or stop-bit code", {}});
    }
    if (!port_->configure(settings) || !port_->setDtr(true) || !port_->setRts(true))
        return Fail("SetCommState Error");
    return 0;
}

void TCRsDrv::Close() {
    if (port_ == nullptr || !port_->isOpen())
        return;
    // The tail of the last write still in the system's queue would be lost to the purge.
    port_->drainOutput(kCloseDrainMaxMs);
    port_->setRts(false);
    port_->setDtr(false);
    port_->purge(true, true);
    port_->close();
    if (trace_ != nullptr)
        trace_->closed(device_);
}

void TCRsDrv::PurgeReceive() {
    if (port_ != nullptr)
        port_->purge(true, false);
}

int TCRsDrv::Write(const std::uint8_t* buf, std::uint32_t count) {
    ClearError();
    if (!PortUsable())
        return Fail("Invalid Handle Error", {platform::PortErrorKind::NotOpen, {}, {}});
    std::uint32_t sent = 0;
    while (sent < count) {
        const std::uint32_t chunk = std::min(count - sent, FOutQueueSize);
        const long written = port_->write(buf + sent, chunk);
        if (written != static_cast<long>(chunk)) {
            // A failed call counts as nothing handed over.
            const long shown = std::max(written, 0L);
            if (trace_ != nullptr) {
                if (shown > 0)
                    trace_->written(buf + sent, static_cast<std::size_t>(shown));
                trace_->writeFailed(chunk - static_cast<std::uint32_t>(shown), port_->errorText());
                trace_->flush();
            }
            char text[40];
            std::snprintf(text, sizeof text, "WriteFile Error [%ld]", shown);
            return Fail(text);
        }
        if (trace_ != nullptr)
            trace_->written(buf + sent, chunk);
        sent += chunk;
    }
    return 0;
}

std::int32_t TCRsDrv::InQueueCount() {
    ClearError();
    if (!PortUsable()) {
        Fail("Invalid Handle Error", {platform::PortErrorKind::NotOpen, {}, {}});
        return -1;
    }
    const long waiting = port_->bytesWaiting();
    if (waiting < 0) {
        Fail("ClearCommError");
        return -1;
    }
    return static_cast<std::int32_t>(
        std::min<long>(waiting, std::numeric_limits<std::int32_t>::max()));
}

int TCRsDrv::Read(std::uint32_t count, std::uint8_t* buf, std::uint32_t& bytesRead) {
    ClearError();
    bytesRead = 0;
    const std::int32_t waiting = InQueueCount();
    if (waiting < 0)
        return 1;
    if (waiting == 0 || count == 0)
        return 0;
    // One system read takes at most what the receive queue holds.
    const long got = port_->read(buf, std::min(count, FInQueueSize));
    if (got < 0) {
        // Reported rather than passed off as "nothing arrived": the device has gone.
        return Fail("ReadFile Error");
    }
    bytesRead = static_cast<std::uint32_t>(got);
    if (trace_ != nullptr && got > 0)
        trace_->received(buf, bytesRead);
    return 0;
}
