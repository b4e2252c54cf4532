/*
 * Sends a file to the unit byte by byte over a PortLink, no data byte going out until the one
 * before it has been echoed correctly. StartTransfer loads the whole file and writes ENQ; the ACK
 * moves the state from STATE_WAIT_ACK to STATE_SEND, START_TIMER sends the first data byte, and
 * from then on OnReceive sends the next after each echo. REPLY_TIMER bounds the waits for a reply,
 * and errors run through Fail to ReportCommError, which puts the state back to idle before it
 * shows a message. Arrivals come from the reader thread as posted events, so the protocol state
 * needs no lock.
 */
#include "linkpush/TarnTransfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QTimerEvent>
#include <algorithm>

#include "platform/PortInfo.h"
#include "platform/TextEscape.h"

namespace linkpush {

namespace {

using Clock = std::chrono::steady_clock;

// Two digits at least, and only the digits are put in upper case: 10 gives "0x0A", not "0X0A".
QString Hex(std::uint8_t b) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// Whole seconds lose their decimals: 1500 gives "1.5 s" and 2000 gives "2 s".
QString Seconds(int ms) {
    return QString::number(ms / 1000.0) + QStringLiteral(" s");
}

QString Millis(platform::Micros t) {
    return QString::number(static_cast<double>(t.count()) / 1000.0, 'f', 1) + QStringLiteral(" ms");
}

QString Duration(platform::Micros t) {
    return QString::fromStdString(platform::DurationText(t));
}

// What to check, by what failed.
const QString kCheckUnit = QStringLiteral(
    "Check that the unit is switched on and in its loader mode, the cable, the COM port chosen "
    "and the USB adapter, then start again with Update.");
const QString kCheckLine = QStringLiteral(
    "Check the cable and the USB adapter (a loose or noisy line changes bytes), then start again "
    "with Update.");
const QString kCheckTalker = QStringLiteral(
    "Something else is talking on this line: check the COM port chosen, that the unit is in its "
    "loader mode, and the cable.");

// Index i holds the text for i percent, padded to two digits: 5 gives "05", 100 gives "100".
// ShowProgress indexes it directly, so all 101 entries must exist.
std::array<QString, 101> BuildPercentTexts() {
    std::array<QString, 101> texts;
    for (int i = 0; i <= 100; ++i) {
        texts[static_cast<std::size_t>(i)] = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    }
    return texts;
}

}  // namespace

const std::array<QString, 101> g_percentTexts = BuildPercentTexts();

// The four texts go into one arg() call, so a percent sign inside the device advice is not taken
// for a placeholder.
QString SlowLineText(const SlowLine& slow, const std::string& device) {
    return QStringLiteral(
               "Slow USB adapter: echoes come %1 late. This transfer takes %2 so, %3 at 1 ms. "
               "Set its latency timer to 1 ms: %4.")
        .arg(Millis(slow.medianExtra), Duration(slow.wholeAtPace), Duration(slow.wholeAt1Ms),
             QString::fromStdString(platform::LatencyAdvice(device)));
}

QString TimeLeftText(platform::Micros left) {
    return QStringLiteral("%1 left").arg(Duration(left));
}

TarnTransfer::TarnTransfer(PortLink& link, TransferView& view, TransferTimings timings,
                           QObject* parent)
    : QObject(parent), m_link(link), m_view(view), m_timings(timings) {}

TarnTransfer::~TarnTransfer() = default;

// Only the text after the last dot of the file name counts, and case matters: "a.b.out" passes,
// while "a.OUT", "out" and a file without a dot in a folder named "x.out" do not.
bool TarnTransfer::IsTarnFileName(const QString& name) {
    const QString base = QFileInfo(name).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && base.mid(dot + 1) == QLatin1String("out");
}

// The local QFile may die on return, because the overload copies the whole content into g_fileData
// first and the transfer never goes back to the device.
bool TarnTransfer::StartTransfer(const QString& path) {
    QFile file(path);
    return StartTransfer(file, path);
}

// True means that ENQ was handed to the link, not that the unit answered; the outcome comes later
// through the view. A call during a running transfer returns false without a message and leaves
// that transfer alone; the other refusals show their reason and leave the state idle.
bool TarnTransfer::StartTransfer(QIODevice& file, const QString& name) {
    if (g_state != STATE_IDLE) {
        return false;
    }
    // A new attempt reports its own errors, so muting left over from earlier stray bytes ends
    // here, along with the timer that would have lifted it.
    m_idleMuted = false;
    m_quietTimer.stop();
    if (!IsTarnFileName(name)) {
        Show(text::kFileError, TransferEnd::FileRefused);
        return false;
    }
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
        Show(text::kFileOpenError, TransferEnd::FileRefused);
        return false;
    }
    // Zero until the read has succeeded, since a refused file may already have overwritten part of
    // g_fileData and the old length would no longer match it.
    g_fileSize = 0;
    // One byte more than fits tells a file that is too long without trusting its stated size.
    std::array<char, 4096> chunk{};
    qint64 total = 0;
    // When exactly kMaxFileBytes have been read, the loop runs once more with room at 0: a further
    // byte raises total without being stored and the file is refused below, while a read of 0 ends
    // the loop and the file passes.
    while (total <= static_cast<qint64>(kMaxFileBytes)) {
        const qint64 got = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (got < 0) {
            Show(text::kFileOpenError, TransferEnd::FileRefused);
            return false;
        }
        if (got == 0) {
            break;
        }
        const qint64 room = static_cast<qint64>(kMaxFileBytes) - total;
        // Clamping to room keeps the last chunk inside g_fileData, while total still grows by the
        // full count so that the excess is noticed.
        std::copy_n(chunk.begin(), std::min(got, room), g_fileData.begin() + total);
        total += got;
    }
    if (total > static_cast<qint64>(kMaxFileBytes)) {
        Show(text::kFileTooLarge, TransferEnd::FileRefused);
        return false;
    }
    if (total == 0) {
        // Nothing to send, and the percent would divide by zero.
        Show(text::kFileEmpty, TransferEnd::FileRefused);
        return false;
    }
    g_fileSize = static_cast<std::uint32_t>(total);
    reason_.clear();
    pace_.Reset();
    jobClock_.reset();
    m_view.SetTimeLeft(std::nullopt);
    if (platform::ProtocolTrace* trace = m_link.Trace()) {
        trace->activate({QFile::encodeName(name).toStdString()});
        trace->note("file " + platform::EscapeControls(QFile::encodeName(name).toStdString()) +
                    ": " + std::to_string(g_fileSize) + " bytes");
    }

    // Write gives no result, so a closed port or a lost ENQ shows up only when REPLY_TIMER runs
    // out; TimeOutReason then works out which case it was.
    g_state = STATE_WAIT_ACK;
    m_link.Write(kEnq);
    SetTimer(REPLY_TIMER, m_timings.ackTimeoutMs);
    return true;
}

// Returns whether this error should be reported. Each call restarts the quiet timer, so muting
// ends only after kQuietMs without another arrival, not kQuietMs after the first one.
bool TarnTransfer::NoteIdleError() {
    // A unit or device that keeps talking while nothing runs would raise one box after another
    // and keep the user from End and the port list: after the first, it is quiet until Update or
    // until the line has been quiet for a while.
    const bool report = !m_idleMuted;
    m_idleMuted = true;
    m_quietTimer.start(kQuietMs, Qt::PreciseTimer, this);
    return report;
}

// Ends a transfer without a message box, unlike ReportCommError. Both timers must stop, or a late
// one would still send a byte or report a time-out for a transfer that is gone.
void TarnTransfer::Abandon() {
    KillTimer(REPLY_TIMER);
    KillTimer(START_TIMER);
    if (platform::ProtocolTrace* trace = m_link.Trace();
        trace != nullptr && g_state != STATE_IDLE) {
        trace->cancelled("transfer abandoned at byte " + std::to_string(g_sendPos));
        trace->flush();
    }
    g_state = STATE_IDLE;
}

// Handles one arrival notice. The protocol never has more than one byte outstanding, so several
// bytes at once are an error in whatever state, and a single byte is judged by g_state.
int TarnTransfer::OnReceive() {
    // The reader thread watches the port again once told that this notification is read. It is
    // told before any message box (whose nested loop must see the next arrival) and otherwise
    // after the next byte is out, so that waking it does not delay that byte.
    struct Handled {
        PortLink& link;
        bool told = false;
        // Safe to call twice, so a path can tell early and leave the rest to the destructor. A
        // path that never told would leave notifyPending_ set in the link and the reader asleep
        // for good.
        void Tell() {
            if (!told) {
                told = true;
                link.NotificationHandled();
            }
        }
        ~Handled() { Tell(); }
    } handled{m_link};

    std::array<std::uint8_t, kReceiveBufferBytes> buf{};
    if (!m_link.IsOpen()) {
        return 0;
    }
    const long waiting = m_link.BytesWaiting();
    // Zero means there is nothing left to read, negative that the port cannot say. Neither ends
    // the transfer here; a running REPLY_TIMER does that if no reply follows.
    if (waiting <= 0) {
        return 0;
    }
    const long got = m_link.Read(
        buf.data(), std::min<std::size_t>(static_cast<std::size_t>(waiting), buf.size()));
    if (waiting > static_cast<long>(buf.size())) {
        // A babbling line: what does not fit is dropped rather than read later as replies.
        m_link.DiscardInput();
    }
    // The count waiting is tested as well as the count read, because a read of one byte says
    // nothing about others queued behind it.
    if (waiting != 1 || got != 1) {
        handled.Tell();
        if (g_state == STATE_IDLE && !NoteIdleError()) {
            return 0;
        }
        // Built before Fail, which sets g_state to idle and would make each case read as "no
        // transfer was running". Positions are shown from 1, so g_sendPos 0 is byte 1.
        const QString where =
            g_state == STATE_WAIT_ACK ? QStringLiteral("waiting for the ACK")
            : g_state == STATE_SEND
                ? QStringLiteral("at byte %1 of %2").arg(g_sendPos + 1).arg(g_fileSize)
                : QStringLiteral("while no transfer was running");
        Fail(QStringLiteral("%1 bytes arrived at once where one was expected (%2). ")
                 .arg(waiting)
                 .arg(where) +
             kCheckTalker);
        return 0;
    }
    const std::uint8_t b = buf[0];
    switch (g_state) {
        case STATE_WAIT_ACK:
            if (b != kAck) {
                handled.Tell();
                Fail(QStringLiteral("The unit answered the start request (ENQ) with %1, not ACK "
                                    "(0x06). ")
                         .arg(Hex(b)) +
                     kCheckUnit);
                return 0;
            }
            g_state = STATE_SEND;
            g_sendPos = 0;
            // No reply is due during the start pause, so only START_TIMER runs until the first
            // data byte is out.
            KillTimer(REPLY_TIMER);
            if (platform::ProtocolTrace* trace = m_link.Trace()) {
                trace->step("ENQ", 0);
            }
            SetTimer(START_TIMER, m_timings.startPauseMs);
            return 0;
        case STATE_SEND: {
            // Taken before the checks, so that their time does not count as part of the echo delay
            // measured from sentAt_.
            const Clock::time_point arrived = Clock::now();
            // During the pause after the ACK nothing has gone out, so nothing can be an echo:
            // taking it for one would run ahead of the unit and send a byte twice.
            if (m_startTimer.isActive()) {
                handled.Tell();
                Fail(QStringLiteral("The unit sent %1 during the pause before the first data "
                                    "byte. ")
                         .arg(Hex(b)) +
                     kCheckUnit);
                return 0;
            }
            // g_sendPos is the index of the byte whose echo is awaited; it moves on only after a
            // match, so it also equals the number of bytes confirmed so far.
            const std::uint8_t sent = g_fileData[static_cast<std::size_t>(g_sendPos)];
            if (b != sent) {
                handled.Tell();
                Fail(QStringLiteral("Wrong echo at byte %1 of %2: %3 was sent, the unit echoed "
                                    "%4. ")
                         .arg(g_sendPos + 1)
                         .arg(g_fileSize)
                         .arg(Hex(sent), Hex(b)) +
                     kCheckLine);
                return 0;
            }
            pace_.Reply(std::chrono::duration_cast<platform::Micros>(arrived - sentAt_),
                        kEchoLineTime);
            // With a 2-byte file, the echo of byte 0 raises g_sendPos to 1 and byte 1 is sent; its
            // echo raises it to 2, which equals g_fileSize, and the transfer is complete without
            // another write.
            ++g_sendPos;
            if (static_cast<std::uint32_t>(g_sendPos) == g_fileSize) {
                m_view.SetTimeLeft(std::nullopt);
                ShowProgress();
                KillTimer(REPLY_TIMER);
                // Idle before the completion box opens, because events handled in the box's loop
                // must not find a transfer still in STATE_SEND with g_sendPos past the last byte.
                g_state = STATE_IDLE;
                handled.Tell();
                if (platform::ProtocolTrace* trace = m_link.Trace()) {
                    trace->result("completed, " + std::to_string(g_sendPos) + " bytes echoed");
                    trace->flush();
                }
                Show(text::kCompletion, TransferEnd::Completed);
                return 0;
            }
            // The next byte first: the line waits for nothing else.
            sentAt_ = Clock::now();
            m_link.Write(g_fileData[static_cast<std::size_t>(g_sendPos)]);
            ShowProgress();
            NoteEcho();
            KillTimer(REPLY_TIMER);
            // Restarted for each byte, so echoTimeoutMs limits the silence after one byte and not
            // the length of the transfer.
            SetTimer(REPLY_TIMER, m_timings.echoTimeoutMs);
            return 0;
        }
        default:
            // Idle: a stray byte is dropped; it also keeps a babbling line from counting as quiet.
            if (m_idleMuted) {
                m_quietTimer.start(kQuietMs, Qt::PreciseTimer, this);
            }
            return 0;
    }
}

void TarnTransfer::OnTimer(int timerId) {
    switch (timerId) {
        case REPLY_TIMER:
            if (platform::ProtocolTrace* trace = m_link.Trace()) {
                trace->timedOut(
                    g_state == STATE_WAIT_ACK ? m_timings.ackTimeoutMs : m_timings.echoTimeoutMs,
                    g_state == STATE_WAIT_ACK
                        ? std::string("waiting for ACK")
                        : "waiting for the echo of byte " + std::to_string(g_sendPos));
            }
            // The reason is worked out before Fail runs, while g_state still tells which reply was
            // missing. Fail also stops REPLY_TIMER, which would otherwise fire again, even while
            // the box is open.
            Fail(TimeOutReason());
            return;
        case START_TIMER:
            // These timers repeat until stopped; without this the first data byte would be sent
            // again after each further pause.
            KillTimer(START_TIMER);
            // An error during the pause has ended the transfer; nothing more may go out.
            if (g_state != STATE_SEND) {
                return;
            }
            m_firstDataSentAt = std::chrono::steady_clock::now();
            // The time-left clock starts with the first data byte, so neither the wait for the ACK
            // nor the start pause counts as sending time.
            jobClock_.emplace(g_fileSize, platform::JobClock::TarnRules(), TimeLeftNow());
            sentAt_ = Clock::now();
            m_link.Write(g_fileData[static_cast<std::size_t>(g_sendPos)]);
            SetTimer(REPLY_TIMER, m_timings.echoTimeoutMs);
            return;
        default:
            return;
    }
}

// The common end of a failed transfer. Timers, state and time left are all settled before Show,
// since a message box runs its own event loop and may deliver further arrivals. A direct call
// shows whatever reason_ holds, which is empty after StartTransfer until Fail sets it.
void TarnTransfer::ReportCommError() {
    KillTimer(REPLY_TIMER);
    // Also the start pause: otherwise it would send a data byte after the error.
    KillTimer(START_TIMER);
    if (platform::ProtocolTrace* trace = m_link.Trace()) {
        trace->result("communication error at byte " + std::to_string(g_sendPos));
        trace->flush();
    }
    g_state = STATE_IDLE;
    jobClock_.reset();
    m_view.SetTimeLeft(std::nullopt);
    Show(text::kCommunicationError, TransferEnd::CommunicationError, reason_);
}

void TarnTransfer::Fail(const QString& reason) {
    reason_ = reason;
    ReportCommError();
}

// Goes from the most basic cause to the least: no port open, then a port that no longer answers,
// then a working port with a silent unit. The order matters because a missing port would also give
// a negative byte count and be reported as an unplugged adapter.
QString TarnTransfer::TimeOutReason() {
    const QString where =
        g_state == STATE_WAIT_ACK
            ? QStringLiteral("waiting for the ACK")
            : QStringLiteral("at byte %1 of %2").arg(g_sendPos + 1).arg(g_fileSize);
    if (!m_link.IsOpen()) {
        return QStringLiteral(
            "No COM port is open, so nothing reached the unit. Choose a port "
            "that exists in the list, then start again with Update.");
    }
    // A port whose device has gone answers no question about its queue.
    if (m_link.BytesWaiting() < 0) {
        return QStringLiteral(
                   "The port stopped working (%1): the USB adapter was unplugged or "
                   "its driver failed. Check the adapter and its cable, choose the "
                   "port again, then start again with Update.")
            .arg(where);
    }
    if (g_state == STATE_WAIT_ACK) {
        return QStringLiteral("No answer to the start request (ENQ) within %1. ")
                   .arg(Seconds(m_timings.ackTimeoutMs)) +
               kCheckUnit;
    }
    return QStringLiteral("No echo of byte %1 of %2 within %3: the unit stopped answering. ")
               .arg(g_sendPos + 1)
               .arg(g_fileSize)
               .arg(Seconds(m_timings.echoTimeoutMs)) +
           kCheckUnit;
}

// Called after the next byte is out, so work on the display does not hold up the line.
void TarnTransfer::NoteEcho() {
    if (pace_.TakeSlowNotice()) {
        const std::optional<platform::JobCost> cost = pace_.Cost(g_fileSize);
        const std::optional<platform::Micros> extra = pace_.MedianExtra();
        if (cost && extra) {
            // The cost covers only the bytes, so the start pause is added to both totals to make
            // them times for the whole transfer.
            const platform::Micros pause = std::chrono::duration_cast<platform::Micros>(
                std::chrono::milliseconds(m_timings.startPauseMs));
            m_view.ShowSlowLine({*extra, cost->atPace + pause, cost->atTarget + pause});
        }
    }
    if (jobClock_) {
        // No value means there is no new text to show, and the view keeps the one it has.
        if (const std::optional<platform::Micros> left =
                jobClock_->Update(static_cast<std::size_t>(g_sendPos), TimeLeftNow())) {
            m_view.SetTimeLeft(left);
        }
    }
}

// Uses the clock given in the timings if there is one, so the time-left display can be driven
// without real time; echo delays are still measured with Clock.
Clock::time_point TarnTransfer::TimeLeftNow() const {
    return m_timings.timeLeftClock ? m_timings.timeLeftClock() : Clock::now();
}

void TarnTransfer::Show(const QString& message, TransferEnd end, const QString& reason) {
    // Stored even when the box is suppressed below, so the last end is right although the user saw
    // only the earlier message.
    m_lastEnd = end;
    // A box's own event loop goes on handling arrivals; a line that keeps babbling would
    // otherwise open one box inside another without end. The state is idle already.
    if (m_messageOpen) {
        return;
    }
    const QScopedValueRollback<bool> open(m_messageOpen, true);
    if (reason.isEmpty()) {
        m_view.ShowMessage(message);
    } else {
        m_view.ShowFailure(message, reason);
    }
}

// Called on the reader thread, so it only posts: the event is handled later on this object's
// thread, where OnReceive may read the port. The queue takes ownership of the event and deletes
// it.
void TarnTransfer::PostPortRx() {
    QCoreApplication::postEvent(this, new QEvent(WM_PORT_RX));
}

bool TarnTransfer::TimerActive(int timerId) const {
    switch (timerId) {
        case REPLY_TIMER:
            return m_replyTimer.isActive();
        case START_TIMER:
            return m_startTimer.isActive();
        default:
            return false;
    }
}

bool TarnTransfer::event(QEvent* e) {
    if (e->type() == WM_PORT_RX) {
        OnReceive();
        return true;
    }
    return QObject::event(e);
}

// Turns Qt's timer ids into the protocol's own. The quiet timer has no protocol id and is handled
// here: once it fires, the line has been quiet long enough and the next idle error is reported
// again.
void TarnTransfer::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_replyTimer.timerId()) {
        OnTimer(REPLY_TIMER);
    } else if (e->timerId() == m_startTimer.timerId()) {
        OnTimer(START_TIMER);
    } else if (e->timerId() == m_quietTimer.timerId()) {
        m_quietTimer.stop();
        m_idleMuted = false;
    } else {
        QObject::timerEvent(e);
    }
}

// Starting a timer that already runs restarts it with the new time, so one id never has two
// time-outs pending. Unknown ids are ignored.
void TarnTransfer::SetTimer(int timerId, int ms) {
    // Precise: a reply time-out must never end a transfer before its time.
    switch (timerId) {
        case REPLY_TIMER:
            m_replyTimer.start(ms, Qt::PreciseTimer, this);
            return;
        case START_TIMER:
            m_startTimer.start(ms, Qt::PreciseTimer, this);
            return;
        default:
            return;
    }
}

void TarnTransfer::KillTimer(int timerId) {
    switch (timerId) {
        case REPLY_TIMER:
            m_replyTimer.stop();
            return;
        case START_TIMER:
            m_startTimer.stop();
            return;
        default:
            return;
    }
}

// Needs a g_fileSize above 0, which StartTransfer ensures by refusing empty files. The division
// rounds down, so 199 of 200 bytes gives 99 and "100" appears only when the last echo is in;
// g_sendPos never passes g_fileSize, which keeps the index within the table.
void TarnTransfer::ShowProgress() {
    const std::uint32_t percent = static_cast<std::uint32_t>(g_sendPos) * 100U / g_fileSize;
    m_view.SetProgress(static_cast<int>(percent));
    m_view.SetPercentText(g_percentTexts[percent]);
}

}  // namespace linkpush
