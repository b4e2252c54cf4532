/*
 * Turns the measured cost of a slow USB adapter into one sentence for the terminal and one JSON
 * object. Both start from the same SlowAdapter figures, but the sentence takes them as text and
 * the JSON as rounded numbers. A separate check asks the platform layer for the latency timer and
 * needs no measurement.
 */
#include "cli/SlowAdapter.h"

#include <QJsonObject>
#include <cmath>
#include <cstdio>

#include "platform/PortInfo.h"
#include "plv724/firmware/DisplayText.h"

namespace cli {

namespace {

std::string Millis(platform::Micros t) {
    char text[32];
    // 16234 microseconds become "16.2 ms".
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(t.count()) / 1000.0);
    return text;
}

// Tenths of a millisecond, in milliseconds.
double TenthMillis(platform::Micros t) {
    // Rounds in tenths, then scales: 16234 gives 162.34, then 162, then 16.2.
    return std::round(static_cast<double>(t.count()) / 100.0) / 10.0;
}

// Milliseconds, in seconds.
double Seconds(platform::Micros t) {
    // Keeps three decimals: 1234567 gives 1235 milliseconds, then 1.235.
    return std::round(static_cast<double>(t.count()) / 1000.0) / 1000.0;
}

}  // namespace

std::string WriteSlowWords(const SlowAdapter& slow, int blocks, const std::string& device) {
    return firmware::EscapeControls(
        "Slow USB adapter: the radio's replies come " + Millis(slow.medianExtra) + " late. The " +
        std::to_string(blocks) + " blocks take " + platform::DurationText(slow.jobAtPace) +
        " so, " + platform::DurationText(slow.jobAt1Ms) +
        " at 1 ms. Set its latency timer to 1 ms: " + platform::LatencyAdvice(device) + ".");
}

std::string HighLatencyWords(const std::string& portName, const std::string& device) {
    const platform::LatencyCheck check = platform::CheckLowLatency(device);
    // timerMs is dereferenced below, so a High verdict without a figure gives no words either.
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
