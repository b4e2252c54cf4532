// A USB adapter that holds the replies back, found from the replies' delays beyond their line
// time, and what it costs the job: said once on standard error, and in the JSON.
#pragma once

#include <QJsonValue>
#include <optional>
#include <string>

#include "platform/ReplyPace.h"

namespace cli {

struct SlowAdapter {
    platform::Micros medianExtra{0};  // each reply's delay beyond its line time
    platform::Micros jobAtPace{0};    // the whole job at the measured pace
    platform::Micros jobAt1Ms{0};     // and with a latency timer of 1 ms
};

// "Slow USB adapter: the radio's replies come 16.2 ms late. ..." with how to set the timer of
// this device on this system; escaped.
std::string WriteSlowWords(const SlowAdapter& slow, int blocks, const std::string& device);
// The latency check after the port was opened: the words when the adapter's timer is high,
// empty when it is low or not known (a pseudo-terminal).
std::string HighLatencyWords(const std::string& portName, const std::string& device);

// {"median_extra_ms", "job_s_at_pace", "job_s_at_1ms"}, or null.
QJsonValue SlowAdapterJson(const std::optional<SlowAdapter>& slow);

}  // namespace cli
