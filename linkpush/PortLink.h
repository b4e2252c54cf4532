// The updater's COM port and the reader thread that announces arrivals on it.
// Plain C++ (no Qt): the reader thread and its lock stay visible to ThreadSanitizer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ComPortMap.h"
#include "platform/ProtocolTrace.h"
#include "platform/SerialPort.h"

namespace linkpush {

// The port list offers COM1 to COM10 first, a list index being their port index (0 for COM1),
// then the system's other ports. A port index is the port's number less one.
inline constexpr int kPortCount = platform::kComPortCount;
std::string PortName(int portIndex);

// The DSP unit's line: 38400 bit/s, 8 data bits, no parity, one stop bit.
inline constexpr platform::LineSettings kTarnLine{38400, 8, platform::Parity::None,
                                                  platform::StopBits::One};

// Whoever the reader thread tells that bytes have arrived. Called on the reader thread; must only
// post (never read the port), and is called again only after NotificationHandled().
class PortRxTarget {
public:
    virtual ~PortRxTarget() = default;
    virtual void PostPortRx() = 0;
};

using PortFactory = std::function<std::unique_ptr<platform::SerialPort>()>;

class PortLink {
public:
    explicit PortLink(PortFactory factory = platform::createSerialPort);
    ~PortLink();  // Stop()
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Opens the port of the index (0 = COM1) with the unit's line settings and RTS raised,
    // closing the one open before. A negative index is a port that cannot be opened.
    bool OpenPort(int portIndex);
    // The same for a device named directly ("/dev/ttyUSB0"), not through the COMn mapping.
    bool OpenDevice(const std::string& devicePath);

    // Records openings, bytes and closings; nullptr (the default) records nothing. Set before
    // the port opens; the trace outlives the link.
    void SetTrace(platform::ProtocolTrace* trace) { trace_ = trace; }
    platform::ProtocolTrace* Trace() const { return trace_; }

    // Starts ReaderThreadProc, which posts to target; once only.
    void StartReader(PortRxTarget* target);

    // The change of port: the reader is moved off the old port before it closes. When the new
    // port cannot be opened, fallbackIndex is opened again and false is returned.
    bool ChangePort(int portIndex, int fallbackIndex);

    // End: stops and joins the reader thread and closes the port. Harmless to repeat.
    void Stop();

    // The dialog's thread only (the only thread that replaces the port).
    bool IsOpen() const;
    long BytesWaiting();
    long Read(std::uint8_t* buf, std::size_t maxBytes);
    // One byte handed to the port; the result is not awaited (a lost byte shows as a time-out).
    void Write(std::uint8_t byte);
    void DiscardInput();
    // The dialog has read what the last post announced: the reader may watch the port again.
    void NotificationHandled();

    // For tests: the reader is parked (no port, or a post not yet handled) or in the port's wait.
    int ReaderPassesForTest() const { return readerPasses_.load(); }
    const std::string& LastErrorText() const { return lastError_; }

private:
    void ReaderThreadProc();
    bool OpenPortHeld(int portIndex);
    bool OpenDeviceHeld(const std::string& device);
    void ReleasePortHeld(std::unique_lock<std::mutex>& lock);

    PortFactory factory_;
    std::string lastError_;
    platform::ProtocolTrace* trace_ = nullptr;
    std::string device_;  // of the open port, for the trace

    // The g_ names are the protocol's own names for this data, shared by the dialog's thread
    // and the reader; here they are members, so that every link (and every test) has its own.
    // g_hPort is replaced only by the dialog's thread, always under g_portLock.
    std::unique_ptr<platform::SerialPort> g_hPort;
    mutable std::mutex g_portLock;
    std::condition_variable readerCv_;  // with g_portLock
    std::atomic<int> g_stopReader{0};
    PortRxTarget* g_hDlgWnd = nullptr;  // set before the thread starts, read only afterwards

    // Guarded by g_portLock.
    bool readerInWait_ = false;   // the reader is inside g_hPort->waitForData()
    bool portChanging_ = false;   // keeps the reader off the port while it is replaced
    bool notifyPending_ = false;  // posted, and the dialog has not read yet

    std::atomic<int> readerPasses_{0};
    std::thread reader_;
};

}  // namespace linkpush
