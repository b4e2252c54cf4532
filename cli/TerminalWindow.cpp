#include "cli/TerminalWindow.h"

#include <QCoreApplication>

#include "cli/Interrupt.h"
#include "cli/RetryPause.h"

namespace cli {

std::string ForTerminal(const std::string& label) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= label.size()) {
        std::size_t end = label.find("\r\n", pos);
        if (end == std::string::npos)
            end = label.size();
        const std::string line = label.substr(pos, end - pos);
        if (line.find("OK button on the screen") == std::string::npos) {
            out += line;
            out += '\n';
        }
        pos = end + 2;
    }
    return out;
}

TerminalWindow::TerminalWindow(TMainState& state, std::FILE* text, Progress& progress, int retries,
                               bool yes)
    : state_(state), text_(text), progress_(progress), retriesLeft_(retries), yes_(yes) {}

void TerminalWindow::SetProgress(int done, int total) {
    if (!progressShown_) {
        progressShown_ = true;
        progress_.Start("Writing", total, "blocks");
        if (done == 0)
            return;
    }
    if (progress_.Running())
        progress_.Update(done);
}

void TerminalWindow::HideProgress() {
    if (progressShown_) {
        progressShown_ = false;
        progress_.Finish();
    }
}

bool TerminalWindow::ShowMessage(TRadioMessage kind, const std::string&) {
    if (kind == TRadioMessage::Written) {
        return true;  // "Ok ?": the write came through; the caller reads the sums
    }
    // "Problem on COM port": the no-acknowledgement steps are the label now.
    const std::string what = failureText_ ? failureText_() : std::string();
    std::fprintf(text_, "\nAttempt %d failed%s%s.\n%s", attempts_, what.empty() ? "" : ": ",
                 what.c_str(), ForTerminal(label_).c_str());
    if (retriesLeft_ <= 0 || Interrupted()) {
        if (Interrupted())
            state_.cancelFlag = true;  // Ctrl-C ends it as a cancel, not as a failure
        return false;
    }
    --retriesLeft_;
    EnterResult answer;
    if (yes_) {
        answer = PauseBeforeRetry(text_, retryPauseSeconds_, trace_) ? EnterResult::Enter
                                                                     : EnterResult::Interrupted;
    } else {
        std::fprintf(text_, "Press Enter to try again (Ctrl-C stops).\n");
        std::fflush(text_);
        answer = WaitForEnter(-1);
    }
    switch (answer) {
        case EnterResult::Enter:
            return true;
        case EnterResult::Interrupted:
            state_.cancelFlag = true;
            return false;
        default:
            return false;
    }
}

void TerminalWindow::BusyBegins(const std::string&) {
    ++attempts_;
    std::fprintf(text_, "%s\n", attempts_ == 1 ? "Now writing..." : "Now writing again...");
    std::fflush(text_);
}

void TerminalWindow::ProcessMessages() {
    QCoreApplication::processEvents();
    if (Interrupted()) {
        state_.cancelFlag = true;  // what the busy dialog's Cancel does, and nothing more
    }
}

}  // namespace cli
