/*
 * Turns the radio's answers to the boot-mode inquiries into lines for a person and into JSON
 * fields. Both forms combine two sources in TBootInquiries: the list of replies, which tells how
 * each inquiry ended, and the decoded fields. The lines follow the list of replies and look up the
 * decoded value by command byte, falling back to the reply's state when the field is empty. The
 * JSON gives the decoded fields and the replies side by side.
 */
#include "cli/InquiryText.h"

#include <QJsonArray>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/Json.h"
#include "plv724/firmware/DisplayText.h"

namespace cli {

namespace {

constexpr std::size_t kRangesPerLine = 4;  // a long list must not run past the terminal

// Six digits are a minimum: 0x1000 gives "0x001000", while a longer address is printed in full.
std::string Hex6(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(v));
    return text;
}

// Integer arithmetic, so nothing is rounded. The two-digit remainder keeps its zero: 1205 gives
// "12.05 MHz", not "12.5".
std::string Mhz(unsigned hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u MHz", hundredths / 100, hundredths % 100);
    return text;
}

std::string RangesText(const std::vector<TAddressRange>& ranges) {
    std::string text;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        text += (i == 0 ? "" : ", ") + Hex6(ranges[i].first) + "-" + Hex6(ranges[i].last);
    return text;
}

// These words also become "state" in the JSON, so rewording one changes what scripts read. The
// return after the switch serves a value outside the enum.
const char* StateWord(TInquiryState s) {
    switch (s) {
        case TInquiryState::Answered:
            return "answered";
        case TInquiryState::Refused:
            return "refused";
        case TInquiryState::Silent:
            return "no reply";
        case TInquiryState::Cancelled:
            return "cancelled";
    }
    return "no reply";
}

// The function gets the index as well as the item, for lists numbered by clock. It must return a
// std::string, since the separator before it is a plain character pointer. An empty list gives an
// empty text.
template <typename T, typename F>
std::string Joined(const std::vector<T>& items, const char* separator, F text) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : separator) + text(i, items[i]);
    return out;
}

// A device without a name shows its code alone, with no trailing space. Both parts come from the
// radio, so control characters are escaped before they reach a terminal.
std::string DevicesText(const TBootInquiries& q) {
    return Joined(q.devices, ", ", [](std::size_t, const auto& d) {
        return firmware::EscapeControls(d.first + (d.second.empty() ? "" : " " + d.second));
    });
}

// Clocks are numbered from 1: the ratios 8 and 4 of the first give "clock 1: x8 x4".
// std::to_string prints the byte as a number where a stream would print a character.
std::string RatiosText(const TBootInquiries& q) {
    return Joined(q.multiplicationRatios, "; ", [](std::size_t i, const auto& ratios) {
        std::string text = "clock " + std::to_string(i + 1) + ":";
        for (const std::uint8_t x : ratios)
            text += " x" + std::to_string(x);
        return text;
    });
}

// The pairs are in hundredths of a MHz, so 800 and 1000 read "clock 1 8.00 MHz to 10.00 MHz".
std::string FrequenciesText(const TBootInquiries& q) {
    return Joined(q.operatingFrequencies, "; ", [](std::size_t i, const auto& f) {
        return "clock " + std::to_string(i + 1) + " " + Mhz(f.first) + " to " + Mhz(f.second);
    });
}

// The decoded answer of one inquiry, or nothing when its field stayed empty.
std::optional<std::string> AnswerText(const TBootInquiries& q, std::uint8_t command) {
    const auto number = [](std::size_t, std::uint8_t v) { return std::to_string(v); };
    // 0x26 is not here because its answer takes several lines; DescribeInquiries handles it and
    // comes here only when no erase blocks were decoded, which the default answers with nothing.
    switch (command) {
        case 0x20:
            return q.devices.empty() ? std::nullopt : std::optional(DevicesText(q));
        case 0x21:
            return q.clockModes.empty() ? std::nullopt
                                        : std::optional(Joined(q.clockModes, ", ", number));
        case 0x22:
            return q.multiplicationRatios.empty() ? std::nullopt : std::optional(RatiosText(q));
        case 0x23:
            return q.operatingFrequencies.empty() ? std::nullopt
                                                  : std::optional(FrequenciesText(q));
        case 0x24:
            return q.userBootMat.empty() ? std::nullopt : std::optional(RangesText(q.userBootMat));
        case 0x25:
            return q.userMat.empty() ? std::nullopt : std::optional(RangesText(q.userMat));
        case 0x27:
            // Unlike the lists, this field marks "not known" with a negative number, so 0 would be
            // shown as an answer.
            return q.programmingUnit < 0
                       ? std::nullopt
                       : std::optional(std::to_string(q.programmingUnit) + " bytes");
        default:
            return std::nullopt;
    }
}

void AddEraseBlockLines(const std::string& head, const std::vector<TAddressRange>& blocks,
                        std::vector<std::string>& lines) {
    lines.push_back(head + std::to_string(blocks.size()) + " blocks:");
    // Ten blocks give the heading and three lines of 4, 4 and 2; the min stops the last line at
    // the end of the list.
    for (std::size_t i = 0; i < blocks.size(); i += kRangesPerLine) {
        const auto from = blocks.begin() + static_cast<long>(i);
        const auto to =
            blocks.begin() + static_cast<long>(std::min(i + kRangesPerLine, blocks.size()));
        lines.push_back("  " + RangesText({from, to}));
    }
}

// Used when there is no decoded value. Answered therefore means here that a reply came but its
// field stayed empty.
std::string UnansweredText(const TInquiryReply& r) {
    if (r.state == TInquiryState::Refused)
        return "refused, error " + Hex2(r.errorCode);
    if (r.state == TInquiryState::Answered)
        return "a reply this program cannot read";
    return StateWord(r.state);
}

QJsonArray JsonRanges(const std::vector<TAddressRange>& ranges) {
    QJsonArray array;
    // Addresses go out as plain numbers in [first, last] pairs. The 64-bit type holds the upper
    // half of the 32-bit range, which an int cannot.
    for (const TAddressRange& r : ranges)
        array.append(QJsonArray{static_cast<qint64>(r.first), static_cast<qint64>(r.last)});
    return array;
}

QJsonArray JsonReplies(const TBootInquiries& q) {
    QJsonArray replies;
    for (const TInquiryReply& r : q.replies) {
        QJsonObject o{{"inquiry", QString::fromStdString(Hex2(r.command))},
                      {"state", StateWord(r.state)}};
        // "error" is present only for a refusal and "sum_ok" only for an answer, so readers of the
        // JSON must expect either to be missing.
        if (r.state == TInquiryState::Refused)
            o["error"] = QString::fromStdString(Hex2(r.errorCode));
        if (r.state == TInquiryState::Answered)
            o["sum_ok"] = r.sumOk;
        replies.append(o);
    }
    return replies;
}

}  // namespace

std::vector<std::string> DescribeInquiries(const TBootInquiries& q) {
    std::vector<std::string> lines;
    for (const TInquiryReply& r : q.replies) {
        const std::string head =
            std::string(InquiryName(r.command)) + " (" + Hex2(r.command) + "): ";
        // Without erase blocks 0x26 takes the ordinary path and shows its state. There value_or
        // evaluates its argument even when an answer exists, so UnansweredText must stay free of
        // side effects.
        if (r.command == 0x26 && !q.eraseBlocks.empty())
            AddEraseBlockLines(head, q.eraseBlocks, lines);
        else
            lines.push_back(head + AnswerText(q, r.command).value_or(UnansweredText(r)));
    }
    // A second pass, so that the warnings about sums stand together after the answers. A wrong sum
    // does not hide the decoded value.
    for (const TInquiryReply& r : q.replies) {
        if (r.state == TInquiryState::Answered && !r.sumOk)
            lines.push_back(std::string("(the sum byte of the ") + InquiryName(r.command) +
                            " reply is wrong: the line may be noisy)");
    }
    return lines;
}

void AddInquiries(QJsonObject& o, const TBootInquiries& q) {
    QJsonArray devices, modes, ratios, frequencies;
    for (const auto& [code, name] : q.devices)
        devices.append(QJsonObject{{"code", JsonText(code)}, {"name", JsonText(name)}});
    for (const std::uint8_t m : q.clockModes)
        modes.append(static_cast<int>(m));
    // One inner array for each clock, in the order received, so the position tells which clock it
    // is.
    for (const auto& perClock : q.multiplicationRatios) {
        QJsonArray r;
        for (const std::uint8_t x : perClock)
            r.append(static_cast<int>(x));
        ratios.append(r);
    }
    for (const auto& [low, high] : q.operatingFrequencies)
        frequencies.append(QJsonArray{static_cast<qint64>(low), static_cast<qint64>(high)});
    // The keys are set even when nothing was decoded: lists are then empty arrays and the
    // programming unit is null. Whether an inquiry was refused or got no reply can be read from
    // "inquiries".
    o["devices"] = devices;
    o["clock_modes"] = modes;
    o["multiplication_ratios"] = ratios;
    o["operating_frequencies_10khz"] = frequencies;
    o["user_boot_mat"] = JsonRanges(q.userBootMat);
    o["user_mat"] = JsonRanges(q.userMat);
    o["erase_blocks"] = JsonRanges(q.eraseBlocks);
    o["programming_unit"] =
        q.programmingUnit < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(q.programmingUnit);
    o["inquiries"] = JsonReplies(q);
}

}  // namespace cli
