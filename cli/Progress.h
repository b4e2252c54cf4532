// Progress on standard error: one line redrawn in place on a terminal, never wider than the
// terminal (a wrapped line would fill the scrollback), plain lines otherwise (a log or a pipe
// gets one line per tenth, not a stream of carriage returns).
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/ReplyPace.h"

namespace cli {

// The time left as a progress line shows it: "-:--" until the pace is known (the rules' first
// blocks or seconds), then refreshed at most once a second so that it can be read.
class TimeLeft {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Timed here, from the units done (a Tarn transfer).
    void Start(long total, platform::JobClock::Rules rules, TimePoint start);
    // Or as the job's own code tells it (the radio's blocks, timed by the radio code).
    void StartTold(long total);
    // Empty: none to show any more; the text stays as it was.
    void Told(std::optional<platform::Micros> left);
    // last: the job's end, shown whatever the interval.
    const std::string& Update(long done, TimePoint now, bool last);
    const std::string& Text() const { return text_; }

private:
    std::optional<platform::JobClock> clock_;
    long total_ = 0;
    bool told_ = false;  // a time was told since the start
    std::string text_ = "-:--";
};

class Progress {
public:
    Progress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    // rules: when the time left is first shown (a transfer's bytes: after 5 s); none: the job
    // tells it through SetTimeLeft (a write's blocks: the radio code times them).
    void Start(const std::string& what, long total, const std::string& unit,
               std::optional<platform::JobClock::Rules> rules = std::nullopt);
    void Update(long done);
    // Drawn at the next update.
    void SetTimeLeft(std::optional<platform::Micros> left) { left_.Told(left); }
    // Ends the bar's line; harmless when nothing was started.
    void Finish();
    bool Running() const { return running_; }
    // After a failure: a last line that shows how far it came ("Writing: stopped at 6/128
    // blocks"), also when the last tenth was printed long before. Nothing when nothing started.
    void Stopped();
    // A sentence said while the bar runs: on a terminal the bar's line is blanked first and
    // drawn again below it.
    void Note(const std::string& text);
    // Put before each plain line (not on a terminal): "COM3: ".
    void SetPrefix(const std::string& prefix) { prefix_ = prefix; }

    // The line a terminal of `columns` columns shows; never longer than columns - 1 (the last
    // column would make some terminals wrap). left: the time left as TimeLeft shows it.
    static std::string TerminalLine(const std::string& what, long done, long total,
                                    const std::string& unit, double elapsed,
                                    const std::string& left, int columns);
    // The columns of the terminal that out is, else $COLUMNS, else 80.
    static int ColumnsOf(std::FILE* out);

private:
    void Draw(long done, bool last);

    std::FILE* out_;
    bool terminal_;
    bool running_ = false;
    std::string what_;
    std::string unit_;
    long total_ = 0;
    long done_ = 0;
    long lastShown_ = -1;
    int lastTenth_ = -1;
    std::size_t lastWidth_ = 0;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point lastDraw_{};
    TimeLeft left_;
    std::string prefix_;
};

// "1:05" for 65 seconds.
std::string MinutesSeconds(double seconds);

}  // namespace cli
