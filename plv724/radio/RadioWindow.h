// What the write procedure tells the face it runs under: what happened, never how or where
// to show it. The main window turns it into the lamp, the progress bar's look, the busy
// dialog and the boxes with their icons, buttons and places; a terminal into lines.
#pragma once

#include <optional>
#include <string>

#include "platform/ReplyPace.h"
#include "plv724/radio/Explanation.h"

// Where the radio work stands.
enum class TRadioStatus {
    Idle,     // nothing running, or the last write ended as the user wanted
    Working,  // an attempt is talking to the radio
    Failed,   // an attempt or the file failed
};

// What the write procedure has to tell or ask the user.
enum class TRadioMessage {
    Written,  // a notice: the image is written; however it is closed, the write ends
    Problem,  // a question: the attempt failed; yes tries again, anything else stops
};

// The adapter holds the radio's replies back: what it costs this write, said once.
struct TSlowReplies {
    std::string device;                // the port's device, for how to set its timer
    platform::Micros medianExtra{0};   // each reply's delay beyond its line time
    platform::Micros blocksAtPace{0};  // every block of the image at the measured pace
    platform::Micros blocksAt1Ms{0};   // and with a latency timer of 1 ms
};

// The port opened with a latency timer above 1 ms: replies will wait for it.
struct TLatencyTimerHigh {
    std::string device;
    int timerMs = 0;
};

class IRadioWindow {
public:
    virtual ~IRadioWindow() = default;

    // A notice or question, shown modally. True when the user went on (OK); a box closed any
    // other way says false.
    virtual bool ShowMessage(TRadioMessage kind, const std::string& text) = 0;
    // The same, with what the outcome says of why; a face that has no place for it shows the
    // message alone.
    virtual bool ShowMessageWithReason(TRadioMessage kind, const std::string& text,
                                       const TExplanation& why) {
        (void)why;
        return ShowMessage(kind, text);
    }
    // Lets the application process its waiting events (painting, timer, Cancel).
    virtual void ProcessMessages() = 0;

    // What a face may show or leave; the defaults show nothing.

    // A write procedure holds the face from its begin to its end; the end also ends a busy
    // notice still up.
    virtual void WriteBegins() {}
    virtual void WriteEnds() {}
    virtual void SetStatus(TRadioStatus) {}
    // What the write is doing or asks the user to do; CR LF between lines.
    virtual void SetStepText(const std::string&) {}
    // done of total blocks sent; the first call shows the progress, HideProgress ends it.
    virtual void SetProgress(int /*done*/, int /*total*/) {}
    virtual void HideProgress() {}
    // The blocks' time left at the pace so far; empty once there is none to show.
    virtual void SetTimeLeft(std::optional<platform::Micros> /*left*/) {}
    // At most once a write procedure each.
    virtual void SlowReplies(const TSlowReplies& /*slow*/) {}
    virtual void LatencyTimerHigh(const TLatencyTimerHigh& /*high*/) {}
    // One attempt's busy notice with its Cancel; caption: the product's name.
    virtual void BusyBegins(const std::string& /*caption*/) {}
    virtual void BusyEnds() {}
    // An error that ended the write before the radio was touched (the file's), its text.
    virtual void ShowErrorReport(const std::string&) {}
};
