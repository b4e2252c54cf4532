// The operating system's serial port, as both programs need it.
// One implementation per platform (SerialPort_posix.cpp, SerialPort_win32.cpp), chosen by CMake.
// Nothing here throws: every call reports by its result, and the last failure is kept as a kind
// (for callers to decide on) and the system's words (for people to read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct LineSettings {
    int baudRate = 9600;
    int dataBits = 8;  // 5 to 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    bool operator==(const LineSettings&) const = default;
};

enum class WaitResult { Data, Timeout, Woken, Error };

// What went wrong with a port, made once where the system call failed.
enum class PortErrorKind {
    None,
    NotFound,      // no device behind the path
    Permission,    // the user may not open it
    Busy,          // another program (or another port object) holds it
    NotATerminal,  // the path names something that is no serial device
    Unsupported,   // a line setting the device cannot do
    NotOpen,       // a call that needs an open port
    Timeout,       // the line took nothing, or not all, in the time allowed
    Gone,          // the device went away (a pulled adapter, a closed far end)
    Resource,      // the system ran out of something the port needs (descriptors, events)
    Other,         // anything else; systemText says what
};

struct PortError {
    PortErrorKind kind = PortErrorKind::None;
    // The whole reason for people: "cannot open /dev/ttyUSB0: busy, another program holds it".
    std::string text;
    // The system's own words for the failed call ("Device or resource busy"); empty for a
    // refusal of our own (an unsupported setting, a port not open).
    std::string systemText;
};

// The platform's one mapping from a system error code (errno, GetLastError) to a kind and the
// words: what failed ("cannot open"), on which device.
PortError systemPortError(unsigned long code, const std::string& what, const std::string& device);

// What open() sets besides raw 8-bit transfer, and how writes are bounded. The two programs
// want different things of the same port, so each says so instead of sharing one setting.
struct OpenOptions {
    enum class Line {
        // A three-wire line: flow control of every kind off, DTR and RTS on at configure().
        Plain,
        // DTR and the flow-control settings stay as the port had them; RTS is the caller's.
        KeepModemAndFlowControl,
    };
    Line line = Line::Plain;
    // A write gives up after constant + perByte × bytes ms in all. Both 0: no total; a write
    // gives up only when the line stops taking bytes.
    unsigned writeTimeoutConstantMs = 0;
    unsigned writeTimeoutPerByteMs = 0;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Takes effect at the next open().
    void setOpenOptions(const OpenOptions& options) { openOptions_ = options; }
    const OpenOptions& openOptions() const { return openOptions_; }

    // Opens an existing device for reading and writing, exclusively: a second open of the
    // same device, by this process or another, fails. Asks for low latency where the driver
    // offers it. On failure errorText() keeps the system's reason.
    virtual bool open(const std::string& devicePath) = 0;
    // Releases everything; harmless when not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Receive and transmit buffer sizes the caller would like; a hint where the system has none.
    virtual bool setQueueSizes(std::size_t rx, std::size_t tx) = 0;
    // Reads that return at once with what has arrived and writes that cannot hang. open() sets
    // them already; a caller that reports this step on its own sets them again with this.
    virtual bool applyTimeouts() { return isOpen(); }
    // Applies the settings; settings the system cannot do are refused, never changed silently.
    virtual bool configure(const LineSettings& settings) = 0;
    // The settings the device reports now.
    virtual bool currentSettings(LineSettings& out) = 0;

    // A device without modem lines (a pseudo-terminal) is not an error.
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;

    // Received bytes waiting, or -1 when the status cannot be read.
    virtual long bytesWaiting() = 0;
    // Returns at once with what has arrived (possibly 0 bytes), or -1 on failure.
    virtual long read(std::uint8_t* buf, std::size_t maxBytes) = 0;
    // Hands over all bytes unless the system fails; returns how many it handed over, -1 on failure.
    virtual long write(const std::uint8_t* buf, std::size_t count) = 0;
    virtual void purge(bool rx, bool tx) = 0;
    // Waits, at most maxMs, until the bytes written so far have left the port, or until they
    // stop leaving. A port whose writes return only once their bytes have gone out has nothing
    // to wait for.
    virtual void drainOutput(int maxMs) { (void)maxMs; }

    // Blocks until received data is waiting, timeoutMs passes (negative: no limit), or wake()
    // is called. While no port is open it waits for the time-out or wake() only, so that a
    // reader thread idles instead of spinning. Error when the device has gone.
    // Thread rules: waitForData() may run on one thread while another thread calls
    // read(), write(), bytesWaiting() or wake(); close() must not race a wait (wake it first).
    virtual WaitResult waitForData(int timeoutMs) = 0;
    // Ends the current or the next waitForData() at once with Woken. Safe from any thread.
    virtual void wake() = 0;

    // The last failure; a copy, since another thread may set the next one meanwhile.
    virtual PortError error() const;
    virtual std::string errorText() const { return error().text; }

protected:
    // The checks and reports both platforms share. Each returns false, for "return fail(...)".
    bool checkOpen();
    bool refuse(const std::string& device, const std::string& why);
    bool fail(PortError e);
    void clearError() { setError({}); }
    void setError(PortError e);

    OpenOptions openOptions_;

private:
    mutable std::mutex errorMutex_;
    PortError error_;
};

// The platform's implementation.
std::unique_ptr<SerialPort> createSerialPort();

// Device that the port name "COMn" stands for: "\\.\COMn" on Windows; elsewhere the device
// in QT418_COM<n> when that is set, or else the n-th serial device present. Empty when the
// name is not COMn or nothing is there (reason, when wanted, says why).
std::string devicePathForPortName(const std::string& portName, std::string* reason = nullptr);

namespace testhook {
// While set, new port objects cannot make their wake-up channel, as in a process that has run
// out of descriptors or events.
void SetWakeChannelFails(bool fails);
bool WakeChannelFails();
}  // namespace testhook

}  // namespace platform
