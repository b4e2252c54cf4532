// The pace rules over synthetic durations: when an adapter counts as slow, what a job costs,
// when the time left shows and how often it changes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/ReplyPace.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using TimePoint = JobClock::TimePoint;

// A Tarn byte and its echo: 20 bits at 38400 bit/s.
const Micros kEchoLine = LineTimeOfBytes(2, 38400);

TEST(LineTime, BitsAtTheRateRoundedUp) {
    const struct {
        std::size_t bytes;
        long rate;
        int bits;
        long long micros;
    } cases[] = {
        {2, 38400, 10, 521},      // 520.83 us: a byte and its echo
        {1, 9600, 10, 1042},      // 1041.67 us
        {131, 38400, 10, 34115},  // a 128-byte block's packet with its header and sum
        {0, 38400, 10, 0},       {5, 0, 10, 0},  // no rate: nothing known, nothing divided by zero
        {1, 38400, 11, 287},                     // a parity bit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineTimeOfBytes(c.bytes, c.rate, c.bits).count(), c.micros)
            << c.bytes << " bytes at " << c.rate;
    }
}

TEST(DurationText, MinutesAndSecondsRoundedUp) {
    const struct {
        Micros duration;
        const char* text;
    } cases[] = {
        {0us, "0:00"}, {1us, "0:01"}, {1s, "0:01"},          {1s + 1us, "0:02"},
        {59s, "0:59"}, {60s, "1:00"}, {12min + 5s, "12:05"}, {1h + 2min + 3s, "1:02:03"},
        {-5s, "0:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationText(c.duration), c.text) << c.duration.count();
    }
}

struct PaceCase {
    const char* what;
    std::vector<Micros> took;  // replies, in order; each with the echo's line time
    std::optional<long long> medianExtraUs;
    bool slow;
};

ReplyPace Fed(const std::vector<Micros>& took) {
    ReplyPace pace;
    for (const Micros t : took) {
        pace.Reply(t, kEchoLine);
    }
    return pace;
}

std::vector<Micros> Repeat(Micros took, std::size_t n) {
    return std::vector<Micros>(n, took);
}

std::vector<Micros> Join(std::vector<Micros> a, const std::vector<Micros>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ReplyPace, SlowWhenTheMedianExtraOf32RepliesIs4MsOrMore) {
    const PaceCase cases[] = {
        {"31 replies are too few to judge", Repeat(kEchoLine + 16ms, 31), std::nullopt, false},
        {"32 replies at a 16 ms timer", Repeat(kEchoLine + 16ms, 32), 16000, true},
        {"a direct line", Repeat(kEchoLine + 200us, 64), 200, false},
        {"faster than the line (a pseudo-terminal)", Repeat(100us, 40), 0, false},
        {"just under the rule", Repeat(kEchoLine + 3999us, 40), 3999, false},
        {"just at the rule", Repeat(kEchoLine + 4ms, 40), 4000, true},
        // The lower median: half slow is not slow; one more slow one is.
        {"half the replies slow", Join(Repeat(kEchoLine, 16), Repeat(kEchoLine + 16ms, 16)), 0,
         false},
        {"most replies slow", Join(Repeat(kEchoLine, 15), Repeat(kEchoLine + 16ms, 17)), 16000,
         true},
        {"a few stalls on a fast line", Join(Repeat(kEchoLine + 300us, 60), Repeat(3s, 5)), 300,
         false},
        // Only the latest replies count: the adapter was changed to 1 ms during the job.
        {"slow, then fast for a whole window",
         Join(Repeat(kEchoLine + 16ms, 100), Repeat(kEchoLine + 1ms, ReplyPace::kWindow)), 1000,
         false},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReplyPace pace = Fed(c.took);
        EXPECT_EQ(pace.Replies(), c.took.size());
        const std::optional<Micros> extra = pace.MedianExtra();
        ASSERT_EQ(extra.has_value(), c.medianExtraUs.has_value());
        if (extra) {
            EXPECT_EQ(extra->count(), *c.medianExtraUs);
        }
        EXPECT_EQ(pace.Slow(), c.slow);
    }
}

TEST(ReplyPace, TheSlowNoticeIsGivenOnce) {
    ReplyPace pace;
    int notices = 0;
    for (int i = 0; i < 200; ++i) {
        pace.Reply(kEchoLine + 16ms, kEchoLine);
        notices += pace.TakeSlowNotice() ? 1 : 0;
        EXPECT_EQ(pace.Slow(), i + 1 >= 32) << i;
    }
    EXPECT_EQ(notices, 1);
    pace.Reset();
    EXPECT_EQ(pace.Replies(), 0U);
    EXPECT_FALSE(pace.MedianExtra());
}

TEST(ReplyPace, CostAtThePaceAndAt1Ms) {
    const struct {
        const char* what;
        Micros took;
        Micros lineTime;
        std::size_t total;
        long long atPaceUs;
        long long atTargetUs;
    } cases[] = {
        // 200000 bytes at a 16 ms timer, and what 1 ms would make of it.
        {"Tarn at 16 ms", kEchoLine + 16ms, kEchoLine, 200000, 200000LL * (521 + 16000),
         200000LL * (521 + 1000)},
        // Already fast: the target changes nothing.
        {"Tarn at 0.3 ms", kEchoLine + 300us, kEchoLine, 1000, 1000LL * 821, 1000LL * 821},
        // 3072 radio blocks, 34 ms of line each, 8 ms late.
        {"blocks at 8 ms", 42ms, 34ms, 3072, 3072LL * 42000, 3072LL * 35000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyPace pace;
        EXPECT_FALSE(pace.Cost(c.total));
        for (std::size_t i = 0; i < ReplyPace::kMinReplies; ++i) {
            pace.Reply(c.took, c.lineTime);
        }
        const std::optional<JobCost> cost = pace.Cost(c.total);
        ASSERT_TRUE(cost);
        EXPECT_EQ(cost->atPace.count(), c.atPaceUs);
        EXPECT_EQ(cost->atTarget.count(), c.atTargetUs);
    }
}

TEST(JobClock, TimeLeftAfterTheRuleAndAtMostOnceASecond) {
    const TimePoint t0{};
    const struct {
        const char* what;
        JobClock::Rules rules;
        std::size_t total;
        // (units done, seconds since the start) in order, and what Update gives at each.
        std::vector<std::pair<std::size_t, double>> steps;
        std::vector<std::optional<double>> shownSeconds;
    } cases[] = {
        {"blocks: from the 8th on",
         JobClock::BlockRules(),
         100,
         {{1, 0.1}, {7, 0.7}, {8, 0.8}, {9, 0.9}, {19, 1.7}, {20, 2.0}},
         {std::nullopt, std::nullopt, 9.2, std::nullopt, std::nullopt, 8.0}},
        {"Tarn: from 5 s on, whatever the bytes",
         JobClock::TarnRules(),
         1000,
         {{100, 1.0}, {499, 4.99}, {500, 5.0}, {600, 5.5}, {700, 6.0}, {800, 8.0}},
         {std::nullopt, std::nullopt, 5.0, std::nullopt, 2.571428, 2.0}},
        {"nothing done yet: nothing to go by",
         JobClock::TarnRules(),
         1000,
         {{0, 6.0}, {0, 20.0}},
         {std::nullopt, std::nullopt}},
        {"the end: nothing left", JobClock::BlockRules(), 10, {{10, 3.0}}, {0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobClock clock(c.total, c.rules, t0);
        ASSERT_EQ(c.steps.size(), c.shownSeconds.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto at = t0 + std::chrono::duration_cast<Micros>(
                                     std::chrono::duration<double>(c.steps[i].second));
            const std::optional<Micros> shown = clock.Update(c.steps[i].first, at);
            ASSERT_EQ(shown.has_value(), c.shownSeconds[i].has_value()) << "step " << i;
            if (shown) {
                EXPECT_NEAR(static_cast<double>(shown->count()) / 1e6, *c.shownSeconds[i], 0.001)
                    << "step " << i;
            }
        }
    }
}

TEST(JobClock, WholeJobAtThePaceSoFar) {
    const TimePoint t0{};
    JobClock clock(200000, JobClock::TarnRules(), t0);
    EXPECT_FALSE(clock.WholeJob(100, t0 + 1s));
    // 300 bytes in 5 s: 200000 bytes take 3333.33 s.
    const std::optional<Micros> whole = clock.WholeJob(300, t0 + 5s);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->count(), 3333333333LL);
    EXPECT_EQ(clock.TimeLeft(300, t0 + 5s)->count(), 3333333333LL - 5000000LL);
}

}  // namespace
}  // namespace platform
