// The radio code's window on a terminal: the progress goes to the bar, the boxes become
// prompts, and Ctrl-C raises the cancel flag as the busy dialog's Cancel does.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "cli/Progress.h"
#include "cli/SlowAdapter.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/RadioWindow.h"

namespace platform {
class ProtocolTrace;
}

namespace cli {

// Where one radio's words and progress go: the terminal itself when one radio is written; the
// console that the main thread draws when several are.
class RadioFace {
public:
    virtual ~RadioFace() = default;
    // Whole lines, each ending in "\n".
    virtual void Say(const std::string& text) = 0;
    virtual void ProgressStart(long total) = 0;
    virtual void ProgressUpdate(long done) = 0;
    virtual void ProgressFinish() = 0;
    virtual bool ProgressRunning() const = 0;
    // The blocks' time left as the radio code timed it; empty once there is none.
    virtual void ProgressTimeLeft(std::optional<platform::Micros> left) = 0;
    // A line beside the progress, on standard error (the slow adapter).
    virtual void Note(const std::string& text) = 0;
};

// One radio: the sentences on `text`, the bar on its Progress.
class TerminalFace : public RadioFace {
public:
    TerminalFace(std::FILE* text, Progress& progress) : text_(text), progress_(progress) {}
    void Say(const std::string& text) override;
    void ProgressStart(long total) override { progress_.Start("Writing", total, "blocks"); }
    void ProgressUpdate(long done) override { progress_.Update(done); }
    void ProgressFinish() override { progress_.Finish(); }
    bool ProgressRunning() const override { return progress_.Running(); }
    void ProgressTimeLeft(std::optional<platform::Micros> left) override {
        progress_.SetTimeLeft(left);
    }
    void Note(const std::string& text) override { progress_.Note(text); }

private:
    std::FILE* text_;
    Progress& progress_;
};

class TerminalWindow : public IRadioWindow {
public:
    // yes: retries after a pause instead of asking for Enter.
    TerminalWindow(TMainState& state, RadioFace& face, int retries, bool yes);

    bool ShowMessage(TRadioMessage kind, const std::string& text) override;
    void ProcessMessages() override;
    void SetStepText(const std::string& text) override { label_ = text; }
    void SetProgress(int done, int total) override;
    void HideProgress() override;
    void SetTimeLeft(std::optional<platform::Micros> left) override {
        face_.ProgressTimeLeft(left);
    }
    void SlowReplies(const TSlowReplies& slow) override;
    // LatencyTimerHigh is left unshown: the command's port check said so before the write.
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
    // The adapter found slow during this run, if it was.
    const std::optional<SlowAdapter>& Slow() const { return slow_; }

private:
    TMainState& state_;
    RadioFace& face_;
    int retriesLeft_;
    bool yes_;
    std::string label_;
    std::function<std::string()> failureText_;
    int attempts_ = 0;
    int retryPauseSeconds_ = 30;
    platform::ProtocolTrace* trace_ = nullptr;
    bool progressShown_ = false;
    int blocks_ = 0;  // of the write, as its progress counts them
    std::optional<SlowAdapter> slow_;
};

// A label's text for a terminal: lines apart by "\n", without the lines about the window's
// own OK button (there is none here).
std::string ForTerminal(const std::string& label);

}  // namespace cli
