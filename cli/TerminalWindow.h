// The radio code's window on a terminal: the progress goes to the bar, the boxes become
// prompts, and Ctrl-C raises the cancel flag as the busy dialog's Cancel does.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "cli/Progress.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/RadioWindow.h"

namespace platform {
class ProtocolTrace;
}

namespace cli {

class TerminalWindow : public IRadioWindow {
public:
    // text: where the sentences go (standard output, or standard error under --json).
    TerminalWindow(TMainState& state, std::FILE* text, Progress& progress, int retries, bool yes);

    bool ShowMessage(TRadioMessage kind, const std::string& text) override;
    void ProcessMessages() override;
    void SetStepText(const std::string& text) override { label_ = text; }
    void SetProgress(int done, int total) override;
    void HideProgress() override;
    void BusyBegins(const std::string& caption) override;
    // No error report: the file's error comes with the outcome, and the command says it.

    const std::string& Label() const { return label_; }
    // What failed in the attempt that just ended, said after "Attempt n failed".
    void SetFailureText(std::function<std::string()> text) { failureText_ = std::move(text); }
    int Attempts() const { return attempts_; }
    // With --yes: the pause before a retry, and the trace that records a Ctrl-C in it.
    void SetRetryPause(int seconds, platform::ProtocolTrace* trace) {
        retryPauseSeconds_ = seconds;
        trace_ = trace;
    }

private:
    TMainState& state_;
    std::FILE* text_;
    Progress& progress_;
    int retriesLeft_;
    bool yes_;
    std::string label_;
    std::function<std::string()> failureText_;
    int attempts_ = 0;
    int retryPauseSeconds_ = 30;
    platform::ProtocolTrace* trace_ = nullptr;
    bool progressShown_ = false;
};

// A label's text for a terminal: lines apart by "\n", without the lines about the window's
// own OK button (there is none here).
std::string ForTerminal(const std::string& label);

}  // namespace cli
