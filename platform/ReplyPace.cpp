/*
 * Judges how slow replies are and estimates how long a job takes, from durations and time points
 * passed in. ReplyPace keeps the latest replies in a ring; MedianExtra() takes the median of their
 * delay beyond line time, Slow() and TakeSlowNotice() build on it, and Cost() scales the same
 * samples to a whole job. JobClock works apart from it: Ready() gates WholeJob(), TimeLeft()
 * subtracts the elapsed time, and Update() limits how often the result is shown.
 */
#include "platform/ReplyPace.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

using std::chrono::duration_cast;

Micros ExtraOf(Micros took, Micros lineTime) {
    return std::max(took - lineTime, Micros{0});
}

}  // namespace

Micros LineTimeOfBytes(std::size_t bytes, long bitRate, int bitsPerByte) {
    if (bitRate <= 0 || bitsPerByte <= 0) {
        return Micros{0};
    }
    // Rounded up: a line time is never shorter than the bits take.
    const long long bits = static_cast<long long>(bytes) * bitsPerByte;
    // One byte of 10 bits at 38400 takes 260.4 microseconds and gives 261.
    return Micros{(bits * 1000000LL + bitRate - 1) / bitRate};
}

std::string DurationText(Micros duration) {
    // A negative duration shows as 0:00.
    const long long micros = std::max<long long>(duration.count(), 0);
    const long long seconds = (micros + 999999) / 1000000;
    const long long h = seconds / 3600;
    const long long m = (seconds / 60) % 60;
    const long long s = seconds % 60;
    char text[32];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    }
    return text;
}

void ReplyPace::Reply(Micros took, Micros lineTime) {
    const Sample sample{std::max(took, Micros{0}), std::max(lineTime, Micros{0})};
    if (samples_.size() < kWindow) {
        samples_.push_back(sample);
    } else {
        samples_[next_] = sample;
    }
    // While the ring fills, next_ equals its size; once it is full, next_ points at the oldest
    // sample, which the next reply replaces. count_ goes on growing past the window.
    next_ = (next_ + 1) % kWindow;
    ++count_;
}

// Clears noticed_ as well, so a slow adapter can be announced again.
void ReplyPace::Reset() {
    *this = ReplyPace{};
}

std::optional<Micros> ReplyPace::MedianExtra() const {
    if (count_ < kMinReplies) {
        return std::nullopt;
    }
    // A copy, because nth_element reorders its range and samples_ must keep its ring order.
    std::vector<Micros> extras;
    extras.reserve(samples_.size());
    for (const Sample& s : samples_) {
        extras.push_back(ExtraOf(s.took, s.lineTime));
    }
    // The lower median of an even count: one stray slow reply never tips the verdict.
    const auto mid = extras.begin() + static_cast<std::ptrdiff_t>((extras.size() - 1) / 2);
    // With 32 samples mid is index 15, the 16th smallest, so at least 17 of them must be slow to
    // make the median slow.
    std::nth_element(extras.begin(), mid, extras.end());
    return *mid;
}

bool ReplyPace::Slow() const {
    const std::optional<Micros> extra = MedianExtra();
    return extra && *extra >= kSlowExtra;
}

bool ReplyPace::TakeSlowNotice() {
    if (noticed_ || !Slow()) {
        return false;
    }
    noticed_ = true;
    return true;
}

std::optional<JobCost> ReplyPace::Cost(std::size_t totalReplies, Micros target) const {
    if (count_ < kMinReplies) {
        return std::nullopt;
    }
    long long took = 0;
    long long atTarget = 0;
    for (const Sample& s : samples_) {
        took += s.took.count();
        // A reply of 12 ms with 3 ms of line time has 9 ms extra; a target of 1 ms cuts it to 4
        // ms. Extras already below the target stay as they are.
        atTarget += (s.lineTime + std::min(ExtraOf(s.took, s.lineTime), target)).count();
    }
    const auto n = static_cast<long long>(samples_.size());
    const auto total = static_cast<long long>(totalReplies);
    // Multiplying before dividing keeps the fraction of the mean that would otherwise be lost and
    // then scaled up.
    return JobCost{Micros{took * total / n}, Micros{atTarget * total / n}};
}

JobClock::Rules JobClock::BlockRules() {
    Rules rules;
    rules.afterUnits = 8;
    return rules;
}

JobClock::Rules JobClock::TarnRules() {
    Rules rules;
    rules.afterTime = Micros{5000000};
    return rules;
}

JobClock::JobClock(std::size_t totalUnits, Rules rules, TimePoint start)
    : total_(totalUnits), rules_(rules), start_(start) {}

bool JobClock::Ready(std::size_t doneUnits, TimePoint now) const {
    // Also keeps WholeJob() from dividing by zero.
    if (doneUnits == 0 || now <= start_) {
        return false;
    }
    const bool byUnits = rules_.afterUnits && doneUnits >= *rules_.afterUnits;
    // A rule left unset does not count, so with neither set no estimate is ever given.
    const bool byTime = rules_.afterTime && now - start_ >= *rules_.afterTime;
    return byUnits || byTime;
}

std::optional<Micros> JobClock::WholeJob(std::size_t doneUnits, TimePoint now) const {
    if (!Ready(doneUnits, now)) {
        return std::nullopt;
    }
    const long long elapsed = duration_cast<Micros>(now - start_).count();
    // Through long double: 200000 bytes times an hour in microseconds overflows 64 bits.
    const long double whole = static_cast<long double>(elapsed) * static_cast<long double>(total_) /
                              static_cast<long double>(doneUnits);
    return Micros{static_cast<long long>(whole)};
}

std::optional<Micros> JobClock::TimeLeft(std::size_t doneUnits, TimePoint now) const {
    const std::optional<Micros> whole = WholeJob(doneUnits, now);
    if (!whole) {
        return std::nullopt;
    }
    const Micros elapsed = duration_cast<Micros>(now - start_);
    // 8 of 40 blocks in 10 s make 50 s for the whole job, so 40 s are left. More units done than
    // the total would go negative, hence the floor.
    return std::max(*whole - elapsed, Micros{0});
}

std::optional<Micros> JobClock::Update(std::size_t doneUnits, TimePoint now) {
    if (lastShown_ && now - *lastShown_ < rules_.interval) {
        return std::nullopt;
    }
    const std::optional<Micros> left = TimeLeft(doneUnits, now);
    if (left) {
        // Set only when a value is returned, so the first estimate appears as soon as the rule
        // allows it.
        lastShown_ = now;
    }
    return left;
}

}  // namespace platform
