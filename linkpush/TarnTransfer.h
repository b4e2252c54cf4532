// The Tarn transfer: ENQ/ACK start, then the file one byte at a time, each byte echoed by the
// unit before the next is sent. Runs on the thread that owns the object, one handler at a time;
// needs an event loop (its timers and the reader's notifications are Qt events), no window.
#pragma once

#include <QBasicTimer>
#include <QEvent>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "linkpush/PortLink.h"
#include "platform/ReplyPace.h"

namespace linkpush {

enum : std::uint8_t { STATE_IDLE = 0, STATE_WAIT_ACK = 1, STATE_SEND = 2 };
enum : int { REPLY_TIMER = 1, START_TIMER = 2 };

inline constexpr std::uint8_t kEnq = 0x05;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::size_t kMaxFileBytes = 200000;  // the unit's whole program memory image
inline constexpr std::size_t kReceiveBufferBytes = 100;

// Posted by the reader thread when bytes have arrived; the receiver reads them itself.
inline const QEvent::Type WM_PORT_RX = static_cast<QEvent::Type>(QEvent::User + 5);

struct TransferTimings {
    int ackTimeoutMs = 5000;   // ENQ to ACK; the unit checks its memory before answering
    int echoTimeoutMs = 3000;  // data byte to its echo
    int startPauseMs = 1000;   // ACK to the first data byte; the unit prepares its loader
    // The clock of the time left; empty: the steady clock. Tests move it on instead of waiting.
    std::function<std::chrono::steady_clock::time_point()> timeLeftClock;
};

// A byte and its echo on the line: 20 bits at 38400 bit/s.
inline const platform::Micros kEchoLineTime = platform::LineTimeOfBytes(2, kTarnLine.baudRate);

// The adapter holds echoes back: what it costs this transfer, said once.
struct SlowLine {
    platform::Micros medianExtra{0};  // each echo's delay beyond its line time
    platform::Micros wholeAtPace{0};  // the whole transfer at the measured pace
    platform::Micros wholeAt1Ms{0};   // and with a latency timer of 1 ms
};

// The words for a person: the delay, both times, and how to set the timer of this port's
// adapter on this system. device: the port's device ("/dev/ttyUSB0", "COM3").
QString SlowLineText(const SlowLine& slow, const std::string& device);
// The time left beside the percent: "3:25 left".
QString TimeLeftText(platform::Micros left);

// Entry i is i in decimal with at least two digits: "00" ... "99", "100".
extern const std::array<QString, 101> g_percentTexts;

namespace text {
inline const QString kFileError = QStringLiteral(" File Error !!! ");
inline const QString kFileOpenError = QStringLiteral(" File Open Error !!! ");
inline const QString kFileTooLarge =
    QStringLiteral(" File Size Error !!! (more than 200000 bytes, nothing was sent) ");
inline const QString kFileEmpty = QStringLiteral(" File Size Error !!! (the file is empty) ");
inline const QString kCommunicationError = QStringLiteral(" Communication Error !!! ");
inline const QString kCompletion = QStringLiteral(" Completion !!! ");
}  // namespace text

// How a transfer ended, for the faces that act on it (the message says it to a person).
enum class TransferEnd { None, Completed, CommunicationError, FileRefused };

// What the transfer shows; the dialog puts it on its controls and in message boxes.
class TransferView {
public:
    virtual ~TransferView() = default;
    virtual void SetProgress(int percent) = 0;
    virtual void SetPercentText(const QString& text) = 0;
    // A message with an OK button only, no icon and an empty caption.
    virtual void ShowMessage(const QString& text) = 0;
    // A failed transfer's message, with what happened and what to check in plain words.
    virtual void ShowFailure(const QString& text, const QString& reason) {
        (void)reason;
        ShowMessage(text);
    }
    // The running transfer's time left; empty once there is none to show.
    virtual void SetTimeLeft(std::optional<platform::Micros> left) { (void)left; }
    // At most once a transfer, when the adapter holds echoes back.
    virtual void ShowSlowLine(const SlowLine& slow) { (void)slow; }
};

class TarnTransfer : public QObject, public PortRxTarget {
    Q_OBJECT
public:
    TarnTransfer(PortLink& link, TransferView& view, TransferTimings timings = {},
                 QObject* parent = nullptr);
    ~TarnTransfer() override;

    // Update with a chosen file: checks the extension, loads the file and sends ENQ. Ignored
    // (false) while a transfer runs; a refused file shows its message and sends nothing.
    bool StartTransfer(const QString& path);
    // The same with the file opened by the caller (a name the platform cannot decode, a file
    // checked before the port was opened); name is what the extension check and the trace see.
    bool StartTransfer(QIODevice& file, const QString& name);
    // Case-sensitive on purpose: the unit's tools write ".out", and ".OUT" files are not theirs.
    static bool IsTarnFileName(const QString& name);
    // End or close: timers stopped, state idle, nothing shown.
    void Abandon();

    int OnReceive();
    void OnTimer(int timerId);
    void ReportCommError();

    void PostPortRx() override;  // reader thread

    std::uint8_t State() const { return g_state; }
    std::uint32_t FileSize() const { return g_fileSize; }
    std::int32_t SendPos() const { return g_sendPos; }
    // How the last transfer ended; set before its message is shown.
    TransferEnd LastEnd() const { return m_lastEnd; }
    // What ended the last failed transfer and what to check, in plain words; empty otherwise.
    const QString& LastReason() const { return reason_; }
    // The echoes' delays beyond their line time, for this transfer.
    const platform::ReplyPace& Pace() const { return pace_; }
    bool TimerActive(int timerId) const;
    // Idle errors are not shown now (one was, and the line has not been quiet since).
    bool IdleErrorsMuted() const { return m_idleMuted; }
    // When the first data byte went out (for measuring the data phase alone).
    std::chrono::steady_clock::time_point FirstDataSentAt() const { return m_firstDataSentAt; }

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void SetTimer(int timerId, int ms);
    void KillTimer(int timerId);
    void ShowProgress();
    // One message at a time: while one is open, a further one is not shown.
    void Show(const QString& message, TransferEnd end, const QString& reason = {});
    // An error while idle: false when it is not to be shown (one was, and the line has not
    // been quiet since).
    bool NoteIdleError();
    // A communication error with its reason.
    void Fail(const QString& reason);
    QString TimeOutReason();
    // After a matched echo: its delay, the slow-adapter notice and the time left.
    void NoteEcho();
    std::chrono::steady_clock::time_point TimeLeftNow() const;

    PortLink& m_link;
    TransferView& m_view;
    TransferTimings m_timings;

    // The transfer's data under the protocol's own g_ names; members, one set per transfer.
    std::uint8_t g_state = STATE_IDLE;
    std::array<std::uint8_t, kMaxFileBytes> g_fileData{};
    std::uint32_t g_fileSize = 0;
    std::int32_t g_sendPos = 0;

    QBasicTimer m_replyTimer;
    QBasicTimer m_startTimer;
    bool m_messageOpen = false;
    TransferEnd m_lastEnd = TransferEnd::None;
    static constexpr int kQuietMs = 1000;
    QBasicTimer m_quietTimer;
    bool m_idleMuted = false;  // an idle error was shown; the line has not been quiet since
    std::chrono::steady_clock::time_point m_firstDataSentAt{};

    QString reason_;
    platform::ReplyPace pace_;
    std::chrono::steady_clock::time_point sentAt_{};  // the byte whose echo is awaited
    std::optional<platform::JobClock> jobClock_;      // from the first data byte
};

}  // namespace linkpush
