// The serial port on Windows, through the communications functions of kernel32.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include "platform/SerialPort.h"

namespace platform {
namespace {

// Writes are bounded like the reads are immediate: a line that never drains must not hang the
// caller. Per byte twice the line time of 12 bits, plus a constant for the driver's own delay.
constexpr DWORD kWriteTimeoutConstantMs = 1000;
// One start bit, eight data bits, a parity bit and two stop bits: 1 + 8 + 1 + 2 = 12, the longest
// character configure() lets through.
constexpr int kBitsPerCharMax = 12;
// How long a read that the driver left pending may take before it is cancelled.
constexpr DWORD kPendingReadGraceMs = 20;
// How often a wait looks whether the device is still there.
constexpr DWORD kDeviceCheckMs = 200;

// Windows ends its messages with a line break, so trailing CR, LF and blanks are cut to let the
// text stand inside a longer sentence. A code without a message still gives usable words, such as
// "system error 12345".
std::string systemWords(DWORD err) {
    char* message = nullptr;
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address through the LPSTR
    // argument, hence the cast and the LocalFree() below. IGNORE_INSERTS is needed because no
    // arguments are passed for placeholders such as %1.
    const DWORD len = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    std::string sys = len > 0 && message != nullptr ? std::string(message, len) : std::string();
    if (message != nullptr)
        LocalFree(message);
    while (!sys.empty() && (sys.back() == '\r' || sys.back() == '\n' || sys.back() == ' '))
        sys.pop_back();
    return sys.empty() ? "system error " + std::to_string(err) : sys;
}

}  // namespace

// The one place where a GetLastError() code becomes a kind and the words the callers keep.
PortError systemPortError(unsigned long code, const std::string& what, const std::string& device) {
    const DWORD err = static_cast<DWORD>(code);
    PortError e;
    e.systemText = systemWords(err);
    std::string reason;
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
            e.kind = PortErrorKind::NotFound;
            reason = "no such device";
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // A COM port held by another program answers access denied.
            e.kind = PortErrorKind::Busy;
            reason = "busy, another program holds it (or access is denied)";
            break;
        case ERROR_DEVICE_REMOVED:
        case ERROR_NOT_READY:
        case ERROR_BROKEN_PIPE:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        // read() sorts out this code for a pending read that was cancelled, so an empty queue is
        // not reported as a lost device.
        case ERROR_OPERATION_ABORTED:
            e.kind = PortErrorKind::Gone;
            reason = "the device has gone";
            break;
        // escape() accepts these two codes as success before they get here; other calls report
        // them with the system's own words.
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            e.kind = PortErrorKind::NotATerminal;
            reason = e.systemText;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_TOO_MANY_OPEN_FILES:
            e.kind = PortErrorKind::Resource;
            reason = e.systemText;
            break;
        default:
            e.kind = PortErrorKind::Other;
            reason = e.systemText;
            break;
    }
    // For ERROR_FILE_NOT_FOUND, "cannot open" and "COM3" this gives "cannot open COM3: no such
    // device". The system's own message stays available in systemText.
    e.text = what + " " + device + ": " + reason;
    return e;
}

namespace {

// One exclusive, overlapped handle with a separate event for reads, writes and waits, so that one
// operation of each kind can be pending without taking another's signal. Two reads at once would
// share readEvent_ and must not happen. The class takes no lock around its own fields: open(),
// close() and configure() must not run while another thread is inside a call that uses them.
// wake() touches only wakeEvent_.
class Win32SerialPort final : public SerialPort {
public:
    // A failure cannot be returned from here. It stays in eventsError_, and open() tries again.
    Win32SerialPort() { makeEvents(); }

    // The port goes first, then the events its operations signal. No thread may still be in
    // waitForData() or wake(), since their event handles end here.
    ~Win32SerialPort() override {
        close();
        for (HANDLE h : {wakeEvent_, readEvent_, writeEvent_, waitEvent_}) {
            if (h != nullptr)
                CloseHandle(h);
        }
    }

    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    // Any port already open is closed first, even if the new one then fails to open. On failure
    // the object ends up closed, so the error texts take devicePath and not path_, which close()
    // empties.
    bool open(const std::string& devicePath) override {
        close();
        clearError();
        // Without its events nothing could end a reader's wait: no port, then.
        if (!makeEvents())
            return fail(eventsError_, "cannot make the wake-up events for", devicePath);
        // Share mode 0 makes the open exclusive; overlapped so that a wait can be woken.
        HANDLE h = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // The code is taken at once, here and after the other system calls: building strings
            // or closing a handle can replace the thread's last error.
            const DWORD err = GetLastError();
            return fail(err, "cannot open", devicePath);
        }
        // Stored before the set-up steps, so that close() can release the handle when one of them
        // fails.
        handle_ = h;
        path_ = devicePath;
        // The rate the device has now is what setTimeouts() below works with until configure()
        // sets another. A failure to read it does not stop the open.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (GetCommState(h, &dcb))
            baudRate_ = static_cast<int>(dcb.BaudRate);
        // WaitCommEvent() reports only events in this mask. Without EV_RXCHAR an arriving byte
        // would not end the wait in waitForData().
        if (!SetCommMask(h, EV_RXCHAR)) {
            const DWORD err = GetLastError();
            close();
            return fail(err, "cannot set up", devicePath);
        }
        if (!setTimeouts()) {
            const DWORD err = GetLastError();
            close();
            return fail(err, "cannot set up", devicePath);
        }
        return true;
    }

    // May be called on a closed port. The events are kept, so waitForData() can still be woken
    // without a port and the next open() reuses them.
    void close() override {
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        path_.clear();
    }

    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    bool setQueueSizes(std::size_t rx, std::size_t tx) override {
        if (!checkOpen())
            return false;
        // SetupComm() takes 32-bit sizes; in a 64-bit build a larger value would be cut by the
        // casts below and ask for a quite different queue.
        if (rx > ULONG_MAX || tx > ULONG_MAX)
            return refuse(path_, "queue sizes too large");
        if (!SetupComm(handle_, static_cast<DWORD>(rx), static_cast<DWORD>(tx))) {
            const DWORD err = GetLastError();
            return fail(err, "cannot set the queues of", path_);
        }
        return true;
    }

    // Reads the present settings, changes them, sets them and reads them back. If setting or
    // checking fails, the earlier settings are put back before the error is returned, so a refused
    // request should leave the line as it was.
    bool configure(const LineSettings& s) override {
        if (!checkOpen())
            return false;
        if (s.baudRate <= 0)
            return refuse(path_, "bit rate " + std::to_string(s.baudRate) + " is not supported");
        if (s.dataBits < 5 || s.dataBits > 8)
            return refuse(path_, std::to_string(s.dataBits) + " data bits are not supported");
        DCB before{};
        before.DCBlength = sizeof before;
        if (!GetCommState(handle_, &before)) {
            const DWORD err = GetLastError();
            return fail(err, "cannot read the settings of", path_);
        }
        // Starting from the device's own block keeps the fields not set here, such as the XON and
        // XOFF characters. Unless the line option is Plain, its flow control and its DTR and RTS
        // handling are kept too.
        DCB dcb = before;
        dcb.BaudRate = static_cast<DWORD>(s.baudRate);
        dcb.ByteSize = static_cast<BYTE>(s.dataBits);
        dcb.Parity = parityCode(s.parity);
        dcb.StopBits = stopCode(s.stopBits);
        // Windows supports binary mode only. With the other switches off, received bytes are not
        // checked for parity, replaced or dropped when zero, and a line error does not block
        // further reads and writes.
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // A plain line has no handshake: neither CTS, DSR nor XOFF can hold back sending, and XON
        // and XOFF bytes pass as data. DTR and RTS are switched on, as many devices and adapters
        // expect.
        if (openOptions_.line == OpenOptions::Line::Plain) {
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
            dcb.fDsrSensitivity = FALSE;
            dcb.fTXContinueOnXoff = FALSE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
        }
        if (!SetCommState(handle_, &dcb)) {
            const DWORD err = GetLastError();
            SetCommState(handle_, &before);
            return fail(err, "cannot set the line of", path_);
        }
        // A driver may accept a request and still use something else. If 250000 bit/s is asked for
        // and 230400 is read back, the comparison fails and the request is refused instead of
        // running at the wrong rate.
        LineSettings now;
        if (!readSettings(now) || !(now == s)) {
            SetCommState(handle_, &before);
            return refuse(path_, "the device does not keep these settings");
        }
        // Must come before applyTimeouts(), which derives the write limit from the rate.
        baudRate_ = s.baudRate;
        return applyTimeouts();
    }

    bool applyTimeouts() override {
        if (!checkOpen())
            return false;
        if (setTimeouts())
            return true;
        const DWORD err = GetLastError();
        return fail(err, "cannot set the time-outs of", path_);
    }

    bool currentSettings(LineSettings& out) override {
        if (!checkOpen())
            return false;
        return readSettings(out);
    }

    bool setDtr(bool on) override { return escape(on ? SETDTR : CLRDTR, "DTR"); }
    bool setRts(bool on) override { return escape(on ? SETRTS : CLRRTS, "RTS"); }

    // Gives the number of received bytes in the driver's queue, or -1 with the error set.
    // waitForData() also uses it to find out whether the device still answers.
    long bytesWaiting() override {
        if (!checkOpen())
            return -1;
        DWORD errors = 0;
        COMSTAT stat{};
        // Also clears a line error, which would otherwise stop reception.
        if (!ClearCommError(handle_, &errors, &stat)) {
            const DWORD err = GetLastError();
            fail(err, "cannot read the status of", path_);
            return -1;
        }
        // A long has 32 bits on Windows: a count above 2147483647 would turn negative and look
        // like the error result.
        return static_cast<long>(std::min<DWORD>(stat.cbInQue, LONG_MAX));
    }

    // Takes what has already arrived: a count up to maxBytes, 0 when the queue is empty, -1 with
    // the error set on failure. Use waitForData() first to wait for bytes.
    long read(std::uint8_t* buf, std::size_t maxBytes) override {
        if (!checkOpen())
            return -1;
        // Capped so that the count fits both DWORD and the long result; what does not fit stays
        // queued for the next call.
        const DWORD len = static_cast<DWORD>(std::min<std::size_t>(maxBytes, LONG_MAX));
        if (len == 0)
            return 0;
        OVERLAPPED ov{};
        ov.hEvent = readEvent_;
        ResetEvent(readEvent_);
        DWORD got = 0;
        if (ReadFile(handle_, buf, len, &got, &ov))
            return static_cast<long>(got);
        const DWORD readErr = GetLastError();
        if (readErr != ERROR_IO_PENDING) {
            fail(readErr, "cannot read from", path_);
            return -1;
        }
        // The time-outs make Windows finish at once, but some drivers (and Wine) keep a read
        // of an empty queue pending until a byte comes: a read must never wait for the line.
        if (WaitForSingleObject(readEvent_, kPendingReadGraceMs) != WAIT_OBJECT_0)
            CancelIoEx(handle_, &ov);
        // TRUE waits for the end even after a cancel, because the driver may use ov and buf until
        // then. If the read finished just before the cancel, its bytes are returned and not lost.
        if (!GetOverlappedResult(handle_, &ov, &got, TRUE)) {
            const DWORD err = GetLastError();
            // A cancelled read is the normal end for a driver that kept it pending. Bytes moved
            // before the cancel count; with none the result is 0, the same as for an empty queue.
            if (err == ERROR_OPERATION_ABORTED)
                return static_cast<long>(got);
            fail(err, "cannot read from", path_);
            return -1;
        }
        return static_cast<long>(got);
    }

    // Blocks until all bytes are written or the time-outs from setTimeouts() run out. A result
    // below count means that the error is set as well; -1 means that a failure came before any
    // byte was written.
    long write(const std::uint8_t* buf, std::size_t count) override {
        if (!checkOpen())
            return -1;
        std::size_t sent = 0;
        while (sent < count) {
            const DWORD len = static_cast<DWORD>(std::min<std::size_t>(count - sent, LONG_MAX));
            OVERLAPPED ov{};
            ov.hEvent = writeEvent_;
            ResetEvent(writeEvent_);
            DWORD put = 0;
            if (!WriteFile(handle_, buf + sent, len, &put, &ov)) {
                DWORD err = GetLastError();
                if (err == ERROR_IO_PENDING) {
                    // This wait has no limit of its own. It ends because the port's write
                    // time-outs complete the operation even when the line does not drain.
                    err = GetOverlappedResult(handle_, &ov, &put, TRUE) ? ERROR_SUCCESS
                                                                        : GetLastError();
                }
                if (err != ERROR_SUCCESS) {
                    fail(err, "cannot write to", path_);
                    // After 60 of 100 bytes the result is 60, so the caller knows where the data
                    // broke off, while the error tells why.
                    return sent + put > 0 ? static_cast<long>(sent + put) : -1;
                }
            }
            sent += put;
            // Windows completes a timed-out write as a success with fewer bytes, so the short
            // count is the only sign of it. Going on would start a fresh time-out for the rest and
            // could hold the caller far longer.
            if (put < len) {
                setError({PortErrorKind::Timeout,
                          "cannot write to " + path_ + ": the write timed out",
                          {}});
                break;
            }
        }
        return static_cast<long>(sent);
    }

    // The abort flags end pending operations in that direction, the clear flags discard what is
    // queued. A failure is not reported.
    void purge(bool rx, bool tx) override {
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        DWORD flags = 0;
        if (rx)
            flags |= PURGE_RXABORT | PURGE_RXCLEAR;
        if (tx)
            flags |= PURGE_TXABORT | PURGE_TXCLEAR;
        if (flags != 0)
            PurgeComm(handle_, flags);
    }

    // A negative time-out waits without end. With 0 the wake event and the queue are still looked
    // at once, in that order, before Timeout is returned. Data says only that bytes are queued;
    // read() must fetch them, or the next call returns at once.
    WaitResult waitForData(int timeoutMs) override {
        const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        if (wakeEvent_ == nullptr) {
            // Nothing could end this wait.
            fail(eventsError_, "cannot wait without the wake-up event on", path_);
            return WaitResult::Error;
        }
        // Without a port only wake() can end the wait early, so a reader thread can idle here
        // until it is called.
        if (handle_ == INVALID_HANDLE_VALUE) {
            return WaitForSingleObject(wakeEvent_, limit) == WAIT_OBJECT_0 ? WaitResult::Woken
                                                                           : WaitResult::Timeout;
        }
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            // Looked at before the queue, so that steady input cannot keep a wake() from being
            // noticed. This check also uses up the signal, and it must therefore be returned as
            // Woken.
            if (WaitForSingleObject(wakeEvent_, 0) == WAIT_OBJECT_0)
                return WaitResult::Woken;
            // The queue is asked before each wait, since bytes already there may have used up
            // their event and would not end a new one.
            const long waiting = bytesWaiting();
            if (waiting < 0)
                return WaitResult::Error;
            if (waiting > 0)
                return WaitResult::Data;

            // The wait is made in slices: a line whose far end has gone may leave the event
            // wait pending for ever (Wine does), while the status call reports it at once.
            DWORD left = kDeviceCheckMs;
            // The elapsed time counts from the one start value, so the slices do not add up to
            // more than the limit: 500 ms is waited as about 200, 200 and 100.
            if (timeoutMs >= 0) {
                const ULONGLONG spent = GetTickCount64() - start;
                if (spent >= limit)
                    return WaitResult::Timeout;
                left = std::min<DWORD>(kDeviceCheckMs, static_cast<DWORD>(limit - spent));
            }
            OVERLAPPED ov{};
            ov.hEvent = waitEvent_;
            ResetEvent(waitEvent_);
            DWORD mask = 0;
            if (!WaitCommEvent(handle_, &mask, &ov)) {
                const DWORD waitErr = GetLastError();
                if (waitErr != ERROR_IO_PENDING) {
                    fail(waitErr, "cannot wait on", path_);
                    return WaitResult::Error;
                }
                // When both are signalled, the lower index is reported, so wakeEvent_ comes first
                // and wins over data. The test below for WAIT_OBJECT_0 + 1 depends on this order.
                const HANDLE both[2] = {wakeEvent_, waitEvent_};
                const DWORD r = WaitForMultipleObjects(2, both, FALSE, left);
                // Read before the calls below, which set their own.
                const DWORD multipleErr = r == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
                if (r != WAIT_OBJECT_0 + 1) {
                    // Setting the mask again ends the pending wait, which must finish before
                    // its OVERLAPPED goes out of scope.
                    SetCommMask(handle_, EV_RXCHAR);
                    DWORD ignored = 0;
                    GetOverlappedResult(handle_, &ov, &ignored, TRUE);
                    if (r == WAIT_OBJECT_0)
                        return WaitResult::Woken;
                    // Only a slice has ended. The top of the loop checks the device and decides
                    // whether the whole time is over.
                    if (r == WAIT_TIMEOUT)
                        continue;
                    fail(multipleErr, "cannot wait on", path_);
                    return WaitResult::Error;
                }
                DWORD ignored = 0;
                if (!GetOverlappedResult(handle_, &ov, &ignored, FALSE)) {
                    const DWORD err = GetLastError();
                    fail(err, "cannot wait on", path_);
                    return WaitResult::Error;
                }
            }
            // An event for bytes that were read already: look at the queue again.
        }
    }

    // Meant for a thread other than the waiting one. If nobody waits, the signal stays and ends
    // the next wait at once; several calls before that wait count as one.
    void wake() override {
        if (wakeEvent_ != nullptr)
            SetEvent(wakeEvent_);
    }

private:
    // Auto-reset wake event: one wake() ends exactly one wait. False (with the system's code
    // kept) when the system has none to give.
    bool makeEvents() {
        if (testhook::WakeChannelFails()) {
            eventsError_ = ERROR_NO_SYSTEM_RESOURCES;
            return false;
        }
        // Only events still missing are made, so a later call can complete a set that was made in
        // part.
        if (wakeEvent_ == nullptr)
            wakeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // The events for overlapped calls are manual-reset, as GetOverlappedResult() requires:
        // read() waits on its event first, and an auto-reset event would already be used up when
        // the result is asked for.
        if (readEvent_ == nullptr)
            readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (writeEvent_ == nullptr)
            writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (waitEvent_ == nullptr)
            waitEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (wakeEvent_ != nullptr && readEvent_ != nullptr && writeEvent_ != nullptr &&
            waitEvent_ != nullptr)
            return true;
        eventsError_ = GetLastError();
        return false;
    }

    static BYTE parityCode(Parity p) {
        switch (p) {
            case Parity::Odd:
                return ODDPARITY;
            case Parity::Even:
                return EVENPARITY;
            case Parity::Mark:
                return MARKPARITY;
            case Parity::Space:
                return SPACEPARITY;
            case Parity::None:
                break;
        }
        return NOPARITY;
    }

    static BYTE stopCode(StopBits s) {
        switch (s) {
            case StopBits::OneAndHalf:
                return ONE5STOPBITS;
            case StopBits::Two:
                return TWOSTOPBITS;
            case StopBits::One:
                break;
        }
        return ONESTOPBIT;
    }

    // Writes to out only on success. A parity or stop code not listed reads as None or One, so
    // configure() refuses it if something else was asked for.
    bool readSettings(LineSettings& out) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) {
            const DWORD err = GetLastError();
            return fail(err, "cannot read the settings of", path_);
        }
        LineSettings s;
        s.baudRate = static_cast<int>(dcb.BaudRate);
        s.dataBits = dcb.ByteSize;
        switch (dcb.Parity) {
            case ODDPARITY:
                s.parity = Parity::Odd;
                break;
            case EVENPARITY:
                s.parity = Parity::Even;
                break;
            case MARKPARITY:
                s.parity = Parity::Mark;
                break;
            case SPACEPARITY:
                s.parity = Parity::Space;
                break;
            default:
                s.parity = Parity::None;
                break;
        }
        switch (dcb.StopBits) {
            case ONE5STOPBITS:
                s.stopBits = StopBits::OneAndHalf;
                break;
            case TWOSTOPBITS:
                s.stopBits = StopBits::Two;
                break;
            default:
                s.stopBits = StopBits::One;
                break;
        }
        out = s;
        return true;
    }

    // Does not report a failure itself but leaves the code in GetLastError(), because open() and
    // applyTimeouts() word it differently. Callers must fetch it before any other call.
    bool setTimeouts() {
        // Reads return at once with what has arrived; writes are bounded.
        COMMTIMEOUTS t{};
        // With this value and both read totals left at zero, Windows ends a read at once, even
        // with nothing received.
        t.ReadIntervalTimeout = MAXDWORD;
        const OpenOptions& o = openOptions_;
        // One value other than zero is enough to replace both defaults. A per-byte time alone
        // therefore gives a constant of 0, not kWriteTimeoutConstantMs.
        if (o.writeTimeoutConstantMs != 0 || o.writeTimeoutPerByteMs != 0) {
            t.WriteTotalTimeoutMultiplier = o.writeTimeoutPerByteMs;
            t.WriteTotalTimeoutConstant = o.writeTimeoutConstantMs;
            return SetCommTimeouts(handle_, &t) != FALSE;
        }
        const int rate = baudRate_ > 0 ? baudRate_ : 9600;
        // At 9600 bit/s this is 24000 / 9600 = 2, plus 1, so 3 ms per byte; 100 bytes get 300 +
        // 1000 = 1300 ms. At 115200 the division gives 0, and the added 1 keeps a share for each
        // byte.
        t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(2 * kBitsPerCharMax * 1000 / rate + 1);
        t.WriteTotalTimeoutConstant = kWriteTimeoutConstantMs;
        return SetCommTimeouts(handle_, &t) != FALSE;
    }

    bool escape(DWORD function, const char* name) {
        if (!checkOpen())
            return false;
        if (EscapeCommFunction(handle_, function))
            return true;
        const DWORD err = GetLastError();
        // Virtual ports without modem lines; there is nothing to switch.
        if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED)
            return true;
        return fail(err, std::string("cannot switch ") + name + " of", path_);
    }

    // This overload would hide the base class's fail(), which the using line below brings back.
    bool fail(DWORD err, const std::string& what, const std::string& device) {
        return SerialPort::fail(systemPortError(err, what, device));
    }
    using SerialPort::fail;

    // CreateFileA() marks failure with INVALID_HANDLE_VALUE but CreateEventA() with null, so the
    // two kinds of handle need different tests for "none".
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE wakeEvent_ = nullptr;
    HANDLE readEvent_ = nullptr;
    HANDLE writeEvent_ = nullptr;
    HANDLE waitEvent_ = nullptr;
    // Why makeEvents() last failed, kept for open() and waitForData() to report later.
    DWORD eventsError_ = ERROR_SUCCESS;
    int baudRate_ = 0;
    std::string path_;
};

}  // namespace

// The port starts closed. A failure to make its events shows only when open() or waitForData() is
// called.
std::unique_ptr<SerialPort> createSerialPort() {
    return std::make_unique<Win32SerialPort>();
}

}  // namespace platform
