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
    return "COM" + std::to_string(portIndex + 1);
}

PortLink::PortLink(PortFactory factory) : m_factory(std::move(factory)) {}

PortLink::~PortLink() {
    Stop();
}

bool PortLink::OpenPort(int portIndex) {
    std::unique_lock lock(g_portLock);
    ReleasePortHeld(lock);
    const bool opened = OpenPortHeld(portIndex);
    m_portChanging = false;
    m_readerCv.notify_all();
    return opened;
}

bool PortLink::OpenDevice(const std::string& devicePath) {
    std::unique_lock lock(g_portLock);
    ReleasePortHeld(lock);
    const bool opened = OpenDeviceHeld(devicePath);
    m_portChanging = false;
    m_readerCv.notify_all();
    return opened;
}

bool PortLink::ChangePort(int portIndex, int fallbackIndex) {
    std::unique_lock lock(g_portLock);
    ReleasePortHeld(lock);
    const bool opened = OpenPortHeld(portIndex);
    if (!opened) {
        const std::string reason = m_lastError;
        OpenPortHeld(fallbackIndex);
        m_lastError = reason;
    }
    m_portChanging = false;
    m_readerCv.notify_all();
    return opened;
}

// Takes the reader off the port and closes it; the caller holds the lock and clears
// m_portChanging once the new port is in place.
void PortLink::ReleasePortHeld(std::unique_lock<std::mutex>& lock) {
    m_portChanging = true;
    if (m_readerInWait && g_hPort) {
        g_hPort->wake();
        // close() must not race the wait, so the reader leaves the port first.
        m_readerCv.wait(lock, [this] { return !m_readerInWait; });
    }
    if (g_hPort) {
        g_hPort->close();
        g_hPort.reset();
        if (m_trace != nullptr) {
            m_trace->closed(m_device);
        }
    }
}

bool PortLink::OpenPortHeld(int portIndex) {
    if (portIndex < 0 || portIndex >= kPortCount) {
        m_lastError = "no port selected";
        return false;
    }
    std::string reason;
    const std::string device = platform::devicePathForPortName(PortName(portIndex), &reason);
    if (device.empty()) {
        m_lastError = PortName(portIndex) + ": " + (reason.empty() ? "no such port" : reason);
        if (m_trace != nullptr) {
            m_trace->openFailed(PortName(portIndex), m_lastError);
            m_trace->flush();
        }
        return false;
    }
    return OpenDeviceHeld(device);
}

bool PortLink::OpenDeviceHeld(const std::string& device) {
    auto port = m_factory();
    if (port) {
        // DTR and flow control stay as the port has them; each write is bounded by 100 ms plus
        // 10 ms a byte.
        port->setOpenOptions({platform::OpenOptions::Line::KeepModemAndFlowControl,
                              kWriteTimeoutConstantMs, kWriteTimeoutPerByteMs});
    }
    if (!port || !port->open(device)) {
        m_lastError = device + ": " + (port ? port->errorText() : std::string("no port object"));
        if (m_trace != nullptr) {
            m_trace->openFailed(device, m_lastError);
            m_trace->flush();
        }
        return false;
    }
    // The unit's line settings. Their results are not examined: a port that opens is used as it
    // is, and a line the unit cannot hear shows itself as the reply time-out.
    port->configure(kTarnLine);
    port->setRts(true);
    g_hPort = std::move(port);
    m_device = device;
    if (m_trace != nullptr) {
        m_trace->opened(device, kTarnLine);
    }
    m_lastError.clear();
    return true;
}

void PortLink::StartReader(PortRxTarget* target) {
    if (m_reader.joinable() || g_stopReader.load() != 0) {
        return;
    }
    g_hDlgWnd = target;
    m_reader = std::thread([this] { ReaderThreadProc(); });
}

void PortLink::ReaderThreadProc() {
    std::unique_lock lock(g_portLock);
    while (g_stopReader.load() == 0) {
        ++m_readerPasses;
        // Without a port, or while the dialog has not read the last arrival, there is nothing to
        // watch: sleep until that changes instead of polling.
        if (!g_hPort || m_portChanging || m_notifyPending) {
            m_readerCv.wait(lock);
            continue;
        }
        platform::SerialPort* port = g_hPort.get();
        m_readerInWait = true;
        lock.unlock();
        const platform::WaitResult result = port->waitForData(-1);
        lock.lock();
        m_readerInWait = false;
        m_readerCv.notify_all();
        if (g_stopReader.load() != 0 || m_portChanging) {
            continue;
        }
        if (result == platform::WaitResult::Data) {
            m_notifyPending = true;
            if (g_hDlgWnd != nullptr) {
                g_hDlgWnd->PostPortRx();
            }
        } else if (result == platform::WaitResult::Error) {
            m_readerCv.wait_for(lock, kFailedWaitRetry);
        }
    }
}

void PortLink::Stop() {
    {
        std::unique_lock lock(g_portLock);
        g_stopReader.store(1);
        if (m_readerInWait && g_hPort) {
            g_hPort->wake();
        }
        m_readerCv.notify_all();
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    std::unique_lock lock(g_portLock);
    if (g_hPort) {
        g_hPort->close();
        g_hPort.reset();
        if (m_trace != nullptr) {
            m_trace->closed(m_device);
            m_trace->flush();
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
    if (m_trace != nullptr && got > 0) {
        m_trace->received(buf, static_cast<std::size_t>(got));
    }
    return got;
}

void PortLink::Write(std::uint8_t byte) {
    if (g_hPort) {
        // The byte first: the trace must not delay it.
        const long written = g_hPort->write(&byte, 1);
        if (m_trace != nullptr) {
            if (written == 1) {
                m_trace->written(&byte, 1);
            } else {
                m_trace->writeFailed(1, g_hPort->errorText());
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
    m_notifyPending = false;
    m_readerCv.notify_all();
}

}  // namespace linkpush
