#include "cli/SlowAdapter.h"

#include <QJsonObject>
#include <cmath>
#include <cstdio>

#include "platform/PortInfo.h"
#include "plv724/firmware/DisplayText.h"

namespace cli {

namespace {

constexpr long kProgrammingBitRate = 38400;  // bit/s of the blocks, after the bit-rate switch
constexpr std::size_t kPacketBytes = 134;    // command, address, 128 bytes, sum
constexpr std::size_t kAckBytes = 1;

std::string Millis(platform::Micros t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(t.count()) / 1000.0);
    return text;
}

// Tenths of a millisecond, in milliseconds.
double TenthMillis(platform::Micros t) {
    return std::round(static_cast<double>(t.count()) / 100.0) / 10.0;
}

// Milliseconds, in seconds.
double Seconds(platform::Micros t) {
    return std::round(static_cast<double>(t.count()) / 1000.0) / 1000.0;
}

}  // namespace

void BlockPace::BlockSent(int done, int total, TimePoint now) {
    // A new attempt, or a jump: no reply lies between the two.
    if (done <= 0 || done != lastDone_ + 1)
        last_.reset();
    if (last_ && done >= 2) {
        pace_.Reply(std::chrono::duration_cast<platform::Micros>(now - *last_),
                    platform::LineTimeOfBytes(kPacketBytes + kAckBytes, kProgrammingBitRate));
    }
    last_ = now;
    lastDone_ = done;
    total_ = total;
}

std::optional<SlowAdapter> BlockPace::TakeNotice() {
    if (!pace_.TakeSlowNotice())
        return std::nullopt;
    const std::optional<platform::JobCost> cost =
        pace_.Cost(static_cast<std::size_t>(total_ > 0 ? total_ : 0));
    const std::optional<platform::Micros> extra = pace_.MedianExtra();
    if (!cost || !extra)
        return std::nullopt;
    found_ = SlowAdapter{*extra, cost->atPace, cost->atTarget};
    return found_;
}

std::string WriteSlowWords(const SlowAdapter& slow, int blocks, const std::string& device) {
    return firmware::EscapeControls(
        "Slow USB adapter: the radio's replies come " + Millis(slow.medianExtra) + " late. The " +
        std::to_string(blocks) + " blocks take " + platform::DurationText(slow.jobAtPace) +
        " so, " + platform::DurationText(slow.jobAt1Ms) +
        " at 1 ms. Set its latency timer to 1 ms: " + platform::LatencyAdvice(device) + ".");
}

std::string HighLatencyWords(const std::string& portName, const std::string& device) {
    const platform::LatencyCheck check = platform::CheckLowLatency(device);
    if (check.verdict != platform::LatencyVerdict::High || !check.timerMs)
        return {};
    return firmware::EscapeControls(
        "qt418: " + portName + ": its USB adapter's latency timer is " +
        std::to_string(*check.timerMs) +
        " ms, not 1 ms: every reply may wait that long. Set its latency timer to 1 ms: " +
        platform::LatencyAdvice(device) + ".");
}

QJsonValue SlowAdapterJson(const std::optional<SlowAdapter>& slow) {
    if (!slow)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{"median_extra_ms", TenthMillis(slow->medianExtra)},
                       {"job_s_at_pace", Seconds(slow->jobAtPace)},
                       {"job_s_at_1ms", Seconds(slow->jobAt1Ms)}};
}

}  // namespace cli
