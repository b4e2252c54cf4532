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

    int Left() const override { return 0; }
    int Top() const override { return 0; }
    void SetEnabled(bool) override {}
    void SetStatusLamp(int) override {}
    void SetLabel1(const std::string& text) override { label_ = text; }

    void SetProgressVisible(bool visible) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void SetProgressSmooth(bool) override {}
    void SetProgressBarColor(std::uint32_t) override {}

    int ShowMessageAt(const std::string& msg, TMsgDlgType type, unsigned buttons, int x,
                      int y) override;
    void ShowErrorReport(const std::string& text) override;

    void CreateBusyDialog(const std::string& caption) override;
    void ShowBusyDialog() override {}
    void HideBusyDialog() override {}
    void DestroyBusyDialog() override {}

    void ProcessMessages() override;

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
    int progressMax_ = 0;
    bool progressShown_ = false;
};

// A label's text for a terminal: lines apart by "\n", without the lines about the window's
// own OK button (there is none here).
std::string ForTerminal(const std::string& label);

}  // namespace cli
