// How long replies take beyond their line time, and the pace of a job for the time left.
// Plain computation over durations and time points the caller measured: no clock of its own,
// no threads, so the same rules serve the radio write, the Tarn transfer and the command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Micros = std::chrono::microseconds;

// Line time of so many bytes at a bit rate, with start and stop bits (8N1: 10 bits a byte).
Micros LineTimeOfBytes(std::size_t bytes, long bitRate, int bitsPerByte = 10);

// A job's duration in the words a person reads: "0:07", "12:05", "1:02:03"; rounded up to the
// second, so that a time left never shows 0:00 while something is left.
std::string DurationText(Micros duration);

// What the whole job costs at the measured pace and with each reply's extra delay cut to what a
// latency timer of 1 ms leaves.
struct JobCost {
    Micros atPace{0};
    Micros atTarget{0};
};

class ReplyPace {
public:
    // The rule: a median extra delay of 4 ms or more over at least 32 replies is a slow adapter
    // (an FTDI chip at its default 16 ms timer shows 8 to 16 ms; a direct line under 1 ms).
    static constexpr std::size_t kMinReplies = 32;
    static constexpr Micros kSlowExtra{4000};
    static constexpr Micros kTargetExtra{1000};
    // The latest replies only: the adapter may be changed during a long job, and memory stays
    // bounded for a job of any length.
    static constexpr std::size_t kWindow = 256;

    // One reply: from the request's write to the reply's arrival, and the line time of the
    // request and the reply together at the line's bit rate.
    void Reply(Micros took, Micros lineTime);
    void Reset();

    std::size_t Replies() const { return count_; }
    // Empty before kMinReplies replies. Never negative: a reply faster than its line time (a
    // pseudo-terminal) has no extra delay.
    std::optional<Micros> MedianExtra() const;
    bool Slow() const;
    // True once, at the first call that finds Slow(): the job says it once.
    bool TakeSlowNotice();
    // The whole job of totalReplies at the mean of the latest replies, and at that mean with
    // each reply's extra delay cut to target. Empty before kMinReplies replies.
    std::optional<JobCost> Cost(std::size_t totalReplies, Micros target = kTargetExtra) const;

private:
    struct Sample {
        Micros took;
        Micros lineTime;
    };
    std::vector<Sample> samples_;  // ring of kWindow
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    bool noticed_ = false;
};

// The time left of a job of so many units (blocks, bytes) from its measured pace: shown only
// once the rule's first units or first seconds have passed (a start is never typical), and
// updated at most once per interval so that it can be read.
class JobClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Rules {
        std::optional<std::size_t> afterUnits;  // shown after this many units ...
        std::optional<Micros> afterTime;        // ... or this long, whichever comes first
        Micros interval{1000000};
    };
    // The radio's blocks: after 8. A Tarn transfer's bytes: after 5 s.
    static Rules BlockRules();
    static Rules TarnRules();

    JobClock(std::size_t totalUnits, Rules rules, TimePoint start);

    // The time left to show now, when an update is due; empty otherwise.
    std::optional<Micros> Update(std::size_t doneUnits, TimePoint now);
    // The estimate as it stands, once the rule allows one; not limited to the interval.
    std::optional<Micros> TimeLeft(std::size_t doneUnits, TimePoint now) const;
    // The whole job at the pace so far.
    std::optional<Micros> WholeJob(std::size_t doneUnits, TimePoint now) const;

private:
    bool Ready(std::size_t doneUnits, TimePoint now) const;

    std::size_t total_;
    Rules rules_;
    TimePoint start_;
    std::optional<TimePoint> lastShown_;
};

}  // namespace platform
