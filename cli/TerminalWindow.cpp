/*
 * Answers the radio code's window calls on a terminal. Each attempt begins with BusyBegins, its
 * blocks reach the bar through SetProgress, and a failure arrives in ShowMessage, whose return
 * value decides whether to try again. A signal is noticed by polling, in ProcessMessages and
 * around the retry prompt, and is passed on through the shared cancelFlag.
 */
#include "cli/TerminalWindow.h"

#include <QCoreApplication>

#include "cli/Interrupt.h"
#include "cli/RetryPause.h"

namespace cli {

std::string ForTerminal(const std::string& label) {
    std::string out;
    std::size_t pos = 0;
    // The test is <= so that the text after the last "\r\n" counts as a line even when empty:
    // "a\r\n" gives "a\n\n", and an empty label gives "\n".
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

void TerminalFace::Say(const std::string& text) {
    std::fputs(text.c_str(), text_);
    std::fflush(text_);
}

TerminalWindow::TerminalWindow(TMainState& state, RadioFace& face, int retries, bool yes)
    : state_(state), face_(face), retriesLeft_(retries), yes_(yes) {}

void TerminalWindow::SetProgress(int done, int total) {
    blocks_ = total;
    // The first call after a start or a HideProgress opens the bar, so each attempt can have a new
    // one.
    if (!progressShown_) {
        progressShown_ = true;
        face_.ProgressStart(total);
        if (done == 0)
            return;
    }
    if (face_.ProgressRunning())
        face_.ProgressUpdate(done);
}

void TerminalWindow::SlowReplies(const TSlowReplies& slow) {
    slow_ = SlowAdapter{slow.medianExtra, slow.blocksAtPace, slow.blocksAt1Ms};
    // The block count comes from SetProgress and is 0 if no progress was reported before.
    face_.Note(WriteSlowWords(*slow_, blocks_, slow.device));
}

void TerminalWindow::HideProgress() {
    if (progressShown_) {
        progressShown_ = false;
        face_.ProgressFinish();
    }
}

bool TerminalWindow::ShowMessage(TRadioMessage kind, const std::string&) {
    if (kind == TRadioMessage::Written) {
        return true;  // "Ok ?": the write came through; the caller reads the sums
    }
    // "Problem on COM port": the no-acknowledgement steps are the label now.
    const std::string what = failureText_ ? failureText_() : std::string();
    face_.Say("\nAttempt " + std::to_string(attempts_) + " failed" + (what.empty() ? "" : ": ") +
              what + ".\n" + ForTerminal(label_));
    // With one retry, the first failure gets past this test and the second returns false.
    if (retriesLeft_ <= 0 || Interrupted()) {
        if (Interrupted())
            state_.cancelFlag = true;  // Ctrl-C ends it as a cancel, not as a failure
        return false;
    }
    --retriesLeft_;
    EnterResult answer;
    if (yes_) {
        const auto say = [this](const std::string& text) { face_.Say(text); };
        answer = PauseBeforeRetry(say, retryPauseSeconds_, trace_) ? EnterResult::Enter
                                                                   : EnterResult::Interrupted;
    } else {
        face_.Say("Press Enter to try again (Ctrl-C stops).\n");
        answer = WaitForEnter(-1);
    }
    switch (answer) {
        case EnterResult::Enter:
            return true;
        case EnterResult::Interrupted:
            state_.cancelFlag = true;
            return false;
        // Without an Enter or a signal the run ends as a failed one; the cancel flag stays down.
        default:
            return false;
    }
}

void TerminalWindow::BusyBegins(const std::string&) {
    ++attempts_;
    face_.Say(attempts_ == 1 ? "Now writing...\n" : "Now writing again...\n");
}

void TerminalWindow::ProcessMessages() {
    QCoreApplication::processEvents();
    if (Interrupted()) {
        state_.cancelFlag = true;  // what the busy dialog's Cancel does, and nothing more
    }
}

}  // namespace cli
