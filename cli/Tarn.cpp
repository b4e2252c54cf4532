/*
 * Sends one file to the DSP unit over a serial port and turns the transfer's callbacks into a
 * progress bar, an outcome and an exit status. Prepare opens and judges the file, Execute opens
 * the port and starts the transfer on that same open file, Send waits in an event loop, and Report
 * words the result. The view joins them: its outcome is set either by the transfer's closing
 * message or by the interrupt check, and either one quits the loop. The byte count is read only
 * after the link has stopped.
 */
#include "cli/Tarn.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <cstdio>

#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "cli/Progress.h"
#include "cli/SlowAdapter.h"
#include "linkpush/PortLink.h"
#include "linkpush/TarnTransfer.h"
#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/RegularFile.h"

namespace cli {

namespace {

constexpr int kInterruptCheckMs = 20;  // how soon a transfer notices a signal

const char kTarnUsage[] =
    "usage: qt418 tarn FILE.out [--port COMn|DEVICE] [--trace FILE] [--json]\n"
    "\n"
    "Sends FILE.out to the radio's DSP unit, Tarn, as Linkpush does: ENQ and ACK,\n"
    "then one byte at a time, each echoed by the unit.\n"
    "\n"
    "  --port COMn|DEVICE  the unit's port (default: the one in PLV724.ini in the\n"
    "                      current folder, else COM1)\n"
    "  --trace FILE        record every byte on the line with its time (see\n"
    "                      docs/qt418.md)\n"
    "  --json              print one JSON object at the end on standard output\n"
    "\n"
    "exit status: 0 sent and every echo matched; 1 the unit failed or the line\n"
    "failed; 2 bad usage or a file that cannot be sent (nothing sent); 130\n"
    "cancelled (Ctrl-C; 128 + the signal for SIGTERM and SIGHUP)\n";

constexpr Accepts kTarnAccepts{};

enum class TarnOutcome { None, Sent, Failed, BadFile, Cancelled };

// Holds references to the bar and the loop, so both must outlive it; Execute declares them first.
class TerminalTransferView : public linkpush::TransferView {
public:
    TerminalTransferView(Progress& progress, QEventLoop& loop) : progress_(progress), loop_(loop) {}
    // Set after construction because the transfer takes the view in its own constructor. Until
    // then transfer_ is null and the callbacks that use it must allow for that.
    void SetTransfer(const linkpush::TarnTransfer* transfer) { transfer_ = transfer; }

    void SetProgress(int) override {
        // The value passed in is ignored: the bar counts bytes, so the position is asked from the
        // transfer.
        if (transfer_ != nullptr)
            progress_.Update(transfer_->SendPos());
    }
    void SetPercentText(const QString&) override {}
    void ShowMessage(const QString& message) override;
    // Once a transfer; beside the bar, on standard error.
    void ShowSlowLine(const linkpush::SlowLine& slow) override {
        // Kept for the JSON, while the note below tells the user at once.
        slow_ = SlowAdapter{slow.medianExtra, slow.wholeAtPace, slow.wholeAt1Ms};
        progress_.Note(
            firmware::EscapeControls(linkpush::SlowLineText(slow, device_).toStdString()));
    }
    void SetDevice(const std::string& device) { device_ = device; }

    // None means still running; Send relies on this to tell whether there is anything left to wait
    // for or to cancel.
    TarnOutcome outcome_ = TarnOutcome::None;
    std::string message_;
    std::optional<SlowAdapter> slow_;

private:
    Progress& progress_;
    QEventLoop& loop_;
    const linkpush::TarnTransfer* transfer_ = nullptr;
    std::string device_;
};

void TerminalTransferView::ShowMessage(const QString& message) {
    message_ = message.trimmed().toStdString();
    // The outcome follows the transfer's own end state, not the wording of the message. A message
    // without an end state counts as a failure.
    switch (transfer_ != nullptr ? transfer_->LastEnd() : linkpush::TransferEnd::None) {
        case linkpush::TransferEnd::Completed:
            outcome_ = TarnOutcome::Sent;
            break;
        case linkpush::TransferEnd::FileRefused:
            outcome_ = TarnOutcome::BadFile;
            break;
        case linkpush::TransferEnd::CommunicationError:
        case linkpush::TransferEnd::None:
            outcome_ = TarnOutcome::Failed;
            break;
    }
    // A quit before exec() has no effect on the later exec(), which is why Send looks at the
    // outcome first.
    loop_.quit();
}

class TarnCommand : public Command {
public:
    TarnCommand() : Command("tarn", kTarnUsage, kTarnAccepts) {}

protected:
    std::optional<int> Prepare(std::vector<std::string>& reads) override;
    int Execute() override;
    void AddJsonFields(QJsonObject& o) const override;

private:
    std::string FileRefusal() const;
    int BadFile(const std::string& reason);
    void Send(linkpush::TarnTransfer& transfer, TerminalTransferView& view, QEventLoop& loop);
    int Report(const TerminalTransferView& view);

    // Stays open from Prepare to Execute, so the file that was judged is the one sent, even if its
    // name is given to another file meanwhile.
    firmware::OpenedFile file_;
    std::string shownFile_;
    long bytes_ = 0;
    // Filled in after the transfer; an earlier end leaves it 0 in the JSON.
    long sent_ = 0;
    std::optional<SlowAdapter> slow_;
};

void TarnCommand::AddJsonFields(QJsonObject& o) const {
    o["file"] = JsonText(session_.options.file);
    o["bytes"] = static_cast<qint64>(bytes_);
    o["bytes_echoed"] = static_cast<qint64>(sent_);
    o["slow_adapter"] = SlowAdapterJson(slow_);
}

// The file judged before the port is touched, whatever the port: opened without blocking (a
// FIFO is refused, not waited on), its name and size as the transfer would judge them.
std::optional<int> TarnCommand::Prepare(std::vector<std::string>& reads) {
    const std::string& name = session_.options.file;
    shownFile_ = firmware::EscapeControls(name);
    reads.push_back(name);
    file_ = firmware::OpenRegularFile(name);
    if (!file_.file)
        return BadFile("cannot be read: " +
                       (file_.error == ENOENT ? std::string("no such file") : file_.Reason()));
    const std::string refusal = FileRefusal();
    if (!refusal.empty())
        return BadFile(refusal);
    // Set only once the file is accepted, so a file refused here is reported with 0 bytes.
    bytes_ = static_cast<long>(file_.size);
    return std::nullopt;
}

// Returns the first refusal that applies, in the order name, empty, too large, or an empty string
// when the file will do. A file of exactly kMaxFileBytes passes.
std::string TarnCommand::FileRefusal() const {
    using namespace linkpush::text;
    if (!linkpush::TarnTransfer::IsTarnFileName(QString::fromStdString(shownFile_)))
        return kFileError.trimmed().toStdString();
    if (file_.size == 0)
        return kFileEmpty.trimmed().toStdString();
    if (file_.size > linkpush::kMaxFileBytes)
        return kFileTooLarge.trimmed().toStdString();
    return {};
}

int TarnCommand::BadFile(const std::string& reason) {
    std::fprintf(stderr, "qt418: %s: %s\nNothing was sent.\n", shownFile_.c_str(),
                 firmware::EscapeControls(reason).c_str());
    return Finish(kExitUsage, "bad file");
}

int TarnCommand::Execute() {
    // The order of these locals matters: the transfer refers to the link and the view, and the
    // view to the bar and the loop. Destruction runs in reverse, so none outlives what it refers
    // to.
    Progress progress(stderr, IsTerminal(stderr));
    QEventLoop loop;
    TerminalTransferView view(progress, loop);
    view.SetDevice(session_.port.device);
    linkpush::PortLink link;
    if (session_.trace.isOpen())
        link.SetTrace(&session_.trace);
    linkpush::TarnTransfer transfer(link, view);
    view.SetTransfer(&transfer);

    std::fprintf(session_.text, "Port: %s\n", PortLine(session_.port).c_str());
    if (!link.OpenDevice(session_.port.device)) {
        std::fprintf(stderr, "qt418: the port cannot be opened: %s\nNothing was sent.\n",
                     firmware::EscapeControls(link.LastErrorText()).c_str());
        return Finish(kExitFailed, "port not opened");
    }
    // The reader runs before the transfer starts, so an answer that comes at once has a receiver.
    link.StartReader(&transfer);
    QFile file;
    // QFile does not take over a FILE* opened this way; file_ still closes it. The QFile itself
    // lives to the end of Execute, past the last use of the transfer.
    if (!file.open(file_.file.get(), QIODevice::ReadOnly) ||
        !transfer.StartTransfer(file, QString::fromStdString(shownFile_))) {
        link.Stop();
        return BadFile(view.message_.empty() ? "cannot be read" : view.message_);
    }
    std::fprintf(session_.text, "Sending %s (%ld bytes) to the DSP unit...\n", shownFile_.c_str(),
                 static_cast<long>(transfer.FileSize()));
    // The bar goes to standard error, so buffered text is pushed out first to keep the lines in
    // order.
    std::fflush(session_.text);
    progress.Start("Sending", static_cast<long>(transfer.FileSize()), "bytes",
                   platform::JobClock::TarnRules());
    Send(transfer, view, loop);
    // Also done after a normal end. The sending is given up before the port closes, and only then
    // is the position read as the final count.
    transfer.Abandon();
    link.Stop();  // closes the port
    progress.Finish();
    sent_ = transfer.SendPos();
    slow_ = view.slow_;
    return Report(view);
}

void TarnCommand::Send(linkpush::TarnTransfer& transfer, TerminalTransferView& view,
                       QEventLoop& loop) {
    QTimer interruptCheck;
    // The lambda captures locals by reference; this is sound because the timer is a local of Send
    // too and its connection ends with it.
    QObject::connect(&interruptCheck, &QTimer::timeout, [&] {
        // The outcome test keeps a late Ctrl-C from turning a finished transfer into a cancelled
        // one.
        if (Interrupted() && view.outcome_ == TarnOutcome::None) {
            view.outcome_ = TarnOutcome::Cancelled;
            transfer.Abandon();
            loop.quit();
        }
    });
    interruptCheck.start(kInterruptCheckMs);
    // The transfer may have ended before the loop began; waiting then could last forever.
    if (view.outcome_ == TarnOutcome::None)
        loop.exec();
}

int TarnCommand::Report(const TerminalTransferView& view) {
    std::FILE* const text = session_.text;
    switch (view.outcome_) {
        case TarnOutcome::Sent:
            std::fprintf(text, "%s %ld bytes sent, every echo matched.\n", view.message_.c_str(),
                         sent_);
            return Finish(kExitOk, "sent");
        case TarnOutcome::Cancelled:
            return FinishInterrupted("Cancelled: the port is closed and nothing more was sent.");
        case TarnOutcome::BadFile:
            return BadFile(view.message_);
        // Covers Failed and also None, where no message came and the standard words stand in. With
        // 512 of 4096 bytes echoed the line ends "The unit failed after 512 of 4096 bytes."
        default:
            std::fprintf(text, "%s The unit failed after %ld of %ld bytes.\n",
                         view.message_.empty() ? "Communication Error !!!" : view.message_.c_str(),
                         sent_, bytes_);
            return Finish(kExitFailed, "failed");
    }
}

}  // namespace

int RunTarn(const std::vector<std::string>& args) {
    return TarnCommand().Run(args);
}

}  // namespace cli
