// A face for the radio code without widgets: it records what the radio code told it and
// answers the boxes from a prepared list.
#pragma once

#include <QCoreApplication>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plv724/radio/RadioWindow.h"

// Records what the radio code tells its window, so that a test can compare it after the run. Calls
// land in public fields, and the main ones also append to one shared list of events, which shows
// their order across kinds. Boxes, progress, message processing and error reports also run a hook
// if the test set one; through it a test looks at or changes state in the middle of a procedure.
// Box answers come from a queue that the test fills beforehand.
struct ShownBox {
    std::string text;
    TRadioMessage kind;
    std::string reason;  // the explanation's text, when one came with the box
};

// A time left as told, with the blocks sent when it came.
struct ToldTimeLeft {
    std::optional<platform::Micros> left;
    int blocksSent = -1;
};

class TestWindow : public IRadioWindow {
public:
    bool ShowMessage(TRadioMessage kind, const std::string& text) override {
        // Takes the reason left by ShowMessageWithReason; the clearing below keeps it from
        // sticking to the next plain box.
        boxes.push_back({text, kind, pendingReason_});
        pendingReason_.clear();
        events.push_back("box " + text);
        // The hook runs after the box is recorded and before its answer is taken, so it can swap
        // the radio or add an answer in time for this box.
        if (onBox)
            onBox(boxes.back());
        // An empty queue means Cancel, so a procedure that starts again on OK ends instead of
        // looping.
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool ShowMessageWithReason(TRadioMessage kind, const std::string& text,
                               const TExplanation& why) override {
        pendingReason_ = why.Text();
        return ShowMessage(kind, text);
    }
    void ProcessMessages() override {
        // Qt's events go first: a timer that fires here has done its work before the hook looks.
        QCoreApplication::processEvents();
        if (onProcessMessages)
            onProcessMessages();
    }

    void WriteBegins() override {
        writing = true;
        events.push_back("write begins");
    }
    void WriteEnds() override {
        writing = false;
        busyShown = false;
        events.push_back("write ends");
    }
    void SetStatus(TRadioStatus s) override {
        status = s;
        events.push_back(s == TRadioStatus::Idle      ? "idle"
                         : s == TRadioStatus::Working ? "working"
                                                      : "failed");
    }
    void SetStepText(const std::string& text) override { stepText = text; }

    void SetProgress(int done, int total) override {
        progressVisible = true;
        progressDone = done;
        progressTotal = total;
        if (onProgress)
            onProgress(done);
    }
    // Done and total keep their last values, so a test can still read them after the run.
    void HideProgress() override { progressVisible = false; }
    void SetTimeLeft(std::optional<platform::Micros> left) override {
        timeLeft.push_back({left, progressDone});
    }
    void SlowReplies(const TSlowReplies& slow) override { slowReplies.push_back(slow); }
    void LatencyTimerHigh(const TLatencyTimerHigh& high) override { timersHigh.push_back(high); }

    void BusyBegins(const std::string& caption) override {
        ++busyBegun;
        busyCaption = caption;
        busyShown = true;
    }
    void BusyEnds() override { busyShown = false; }

    void ShowErrorReport(const std::string& text) override {
        errorReports.push_back(text);
        events.push_back("error report");
        if (onErrorReport)
            onErrorReport(text);
    }

    bool writing = false;
    TRadioStatus status = TRadioStatus::Idle;
    std::string stepText;
    bool progressVisible = false;
    int progressDone = -1;
    int progressTotal = -1;
    std::vector<ShownBox> boxes;
    std::deque<bool> answers;  // true: OK
    std::vector<std::string> errorReports;
    std::vector<std::string> events;
    int busyBegun = 0;
    std::string busyCaption;
    bool busyShown = false;
    std::vector<ToldTimeLeft> timeLeft;
    std::vector<TSlowReplies> slowReplies;
    std::vector<TLatencyTimerHigh> timersHigh;

    std::function<void()> onProcessMessages;
    std::function<void(int)> onProgress;  // blocks done
    std::function<void(const ShownBox&)> onBox;
    std::function<void(const std::string&)> onErrorReport;

private:
    std::string pendingReason_;
};
