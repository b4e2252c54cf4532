/*
 * Puts what QueryPortInfo finds about a port into words for a person, and judges from the same
 * facts whether its latency timer is low enough.
 */
#include "platform/PortInfo.h"

#include <cstdio>

#include "platform/TextEscape.h"

namespace platform {

std::string DescribePort(const PortInfo& info) {
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty()) {
            text += ", ";
        }
        text += part;
    };
    // An id counts only as a pair; with one of them missing, the product name stands alone. This
    // part comes first, so it needs no separator.
    if (info.vendorId && info.productId) {
        char ids[32];
        std::snprintf(ids, sizeof ids, "USB %04X:%04X", *info.vendorId, *info.productId);
        text = ids;
        if (!info.product.empty()) {
            text += ' ';
            text += EscapeControls(info.product);
        }
    } else if (!info.product.empty()) {
        add(EscapeControls(info.product));
    }
    if (!info.driver.empty()) {
        add(std::string("driver ").append(EscapeControls(info.driver)));
    }
    if (info.latencyTimerMs) {
        add("latency timer " + std::to_string(*info.latencyTimerMs) + " ms");
    }
    return text.empty() ? std::string("nothing known") : text;
}

LatencyCheck CheckLowLatency(const std::string& devicePath, const std::string& sysfsRoot) {
    LatencyCheck check;
    check.timerMs = QueryPortInfo(devicePath, sysfsRoot).latencyTimerMs;
    // Without a timer the verdict keeps its default, NotKnown.
    if (!check.timerMs) {
        check.text = "not known";
        return check;
    }
    // 1 ms is Low, 2 ms is already High.
    check.verdict = *check.timerMs <= 1 ? LatencyVerdict::Low : LatencyVerdict::High;
    check.text = "latency timer " + std::to_string(*check.timerMs) + " ms";
    return check;
}

}  // namespace platform
