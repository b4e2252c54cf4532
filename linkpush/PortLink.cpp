#include "linkpush/PortLink.h"

#include <chrono>
#include <utility>

namespace linkpush {

namespace {

// A port that keeps failing its wait (a vanished device) is looked at again this often, instead
// of spinning; a change of port or End still wakes the reader at once.
constexpr auto kFailedWaitRetry = std::chrono::milliseconds(200);

constexpr unsigned kWriteTimeoutConstantMs = 100;
constexpr unsigned kWriteTimeoutPerByteMs = 10;

}  // namespace

std::string PortName(int portIndex) {
    return "COM" + std::to_string(portIndex + platform::kFirstComPort);
}

PortLink::PortLink(PortFactory factory) : factory_(std::move(factory)) {}

PortLink::~PortLink() {
    Stop();
}

bool PortLink::OpenPort(int portIndex) {
    std::unique_lock lock(g_portLock);
    ReleasePortHeld(lock);
    const bool opened = OpenPortHeld(portIndex);
    portChanging_ = false;
    readerCv_.notify_all();
    return opened;
}

bool PortLink::OpenDevice(const std::string& devicePath) {
    std::unique_lock lock(g_portLock);
    ReleasePortHeld(lock);
    const bool opened = OpenDeviceHeld(devicePath);
    portChanging_ = false;
    readerCv_.notify_all();
    return opened;
}

bool PortLink::ChangePort(int portIndex, int fallbackIndex) {
    std::unique_lock lock(g_portLock);
    ReleasePortHeld(lock);
    const bool opened = OpenPortHeld(portIndex);
    if (!opened) {
        const std::string reason = lastError_;
        OpenPortHeld(fallbackIndex);
        lastError_ = reason;
    }
    portChanging_ = false;
    readerCv_.notify_all();
    return opened;
}

// Takes the reader off the port and closes it; the caller holds the lock and clears
// portChanging_ once the new port is in place.
void PortLink::ReleasePortHeld(std::unique_lock<std::mutex>& lock) {
    portChanging_ = true;
    if (readerInWait_ && g_hPort) {
        g_hPort->wake();
        // close() must not race the wait, so the reader leaves the port first.
        readerCv_.wait(lock, [this] { return !readerInWait_; });
    }
    if (g_hPort) {
        g_hPort->close();
        g_hPort.reset();
        if (trace_ != nullptr) {
            trace_->closed(device_);
        }
    }
}

bool PortLink::OpenPortHeld(int portIndex) {
    if (portIndex < 0 || portIndex >= platform::kComPortNumberMax) {
        lastError_ = "no port selected";
        return false;
    }
    std::string reason;
    const std::string device = platform::devicePathForPortName(PortName(portIndex), &reason);
    if (device.empty()) {
        lastError_ = PortName(portIndex) + ": " + (reason.empty() ? "no such port" : reason);
        if (trace_ != nullptr) {
            trace_->openFailed(PortName(portIndex), lastError_);
            trace_->flush();
        }
        return false;
    }
    return OpenDeviceHeld(device);
}

bool PortLink::OpenDeviceHeld(const std::string& device) {
    auto port = factory_();
    if (port) {
        // DTR and flow control stay as the port has them; each write is bounded by 100 ms plus
        // 10 ms a byte.
        port->setOpenOptions({platform::OpenOptions::Line::KeepModemAndFlowControl,
                              kWriteTimeoutConstantMs, kWriteTimeoutPerByteMs});
    }
    if (!port || !port->open(device)) {
        lastError_ = device + ": " + (port ? port->errorText() : std::string("no port object"));
        if (trace_ != nullptr) {
            trace_->openFailed(device, lastError_);
            trace_->flush();
        }
        return false;
    }
    // The unit's line settings: a port that cannot take them is reported now, not later as a
    // unit that never answers.
    if (!port->configure(kTarnLine) || !port->setRts(true)) {
        lastError_ = device + ": " + port->errorText();
        port->close();
        if (trace_ != nullptr) {
            trace_->openFailed(device, lastError_);
            trace_->flush();
        }
        return false;
    }
    g_hPort = std::move(port);
    device_ = device;
    if (trace_ != nullptr) {
        trace_->opened(device, kTarnLine);
    }
    lastError_.clear();
    return true;
}

void PortLink::StartReader(PortRxTarget* target) {
    if (reader_.joinable() || g_stopReader.load() != 0) {
        return;
    }
    g_hDlgWnd = target;
    reader_ = std::thread([this] { ReaderThreadProc(); });
}

void PortLink::ReaderThreadProc() {
    std::unique_lock lock(g_portLock);
    while (g_stopReader.load() == 0) {
        ++readerPasses_;
        // Without a port, or while the dialog has not read the last arrival, there is nothing to
        // watch: sleep until that changes instead of polling.
        if (!g_hPort || portChanging_ || notifyPending_) {
            readerCv_.wait(lock);
            continue;
        }
        platform::SerialPort* port = g_hPort.get();
        readerInWait_ = true;
        lock.unlock();
        const platform::WaitResult result = port->waitForData(-1);
        lock.lock();
        readerInWait_ = false;
        readerCv_.notify_all();
        if (g_stopReader.load() != 0 || portChanging_) {
            continue;
        }
        if (result == platform::WaitResult::Data) {
            notifyPending_ = true;
            if (g_hDlgWnd != nullptr) {
                g_hDlgWnd->PostPortRx();
            }
        } else if (result == platform::WaitResult::Error) {
            readerCv_.wait_for(lock, kFailedWaitRetry);
        }
    }
}

void PortLink::Stop() {
    {
        std::unique_lock lock(g_portLock);
        g_stopReader.store(1);
        if (readerInWait_ && g_hPort) {
            g_hPort->wake();
        }
        readerCv_.notify_all();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    std::unique_lock lock(g_portLock);
    if (g_hPort) {
        g_hPort->close();
        g_hPort.reset();
        if (trace_ != nullptr) {
            trace_->closed(device_);
            trace_->flush();
        }
    }
}

bool PortLink::IsOpen() const {
    return g_hPort != nullptr;
}

long PortLink::BytesWaiting() {
    return g_hPort ? g_hPort->bytesWaiting() : -1;
}

long PortLink::Read(std::uint8_t* buf, std::size_t maxBytes) {
    const long got = g_hPort ? g_hPort->read(buf, maxBytes) : -1;
    if (trace_ != nullptr && got > 0) {
        trace_->received(buf, static_cast<std::size_t>(got));
    }
    return got;
}

void PortLink::Write(std::uint8_t byte) {
    if (g_hPort) {
        // The byte first: the trace must not delay it.
        const long written = g_hPort->write(&byte, 1);
        if (trace_ != nullptr) {
            if (written == 1) {
                trace_->written(&byte, 1);
            } else {
                trace_->writeFailed(1, g_hPort->errorText());
            }
        }
    }
}

void PortLink::DiscardInput() {
    if (g_hPort) {
        g_hPort->purge(true, false);
    }
}

void PortLink::NotificationHandled() {
    std::lock_guard lock(g_portLock);
    notifyPending_ = false;
    readerCv_.notify_all();
}

}  // namespace linkpush
