#include "cli/Probe.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Ports.h"
#include "platform/ProtocolTrace.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/RadioWindow.h"
#include "plv724/radio/U_Radio.h"

namespace cli {

namespace {

constexpr int kProbeReplyTimeoutMs = 500;  // as the write's connection and inquiries

const char kProbeUsage[] =
    "usage: qt418 probe [--port COMn|DEVICE] [--trace FILE] [--json]\n"
    "\n"
    "Connects to the radio's boot program as the write does (bit-rate matching at 9600,\n"
    "4800 and 2400 bit/s) and asks its inquiries: supported devices, clock modes,\n"
    "multiplication ratios, operating frequencies, user boot MAT, user MAT, erase blocks and\n"
    "programming unit. Prints what the radio said and stops: nothing is selected, erased or\n"
    "written. The radio stays in boot mode until it is powered off.\n"
    "Every option also takes the form --option=value.\n"
    "\n"
    "exit status: 0 the radio answered; 1 no radio answered (the stage reached is said);\n"
    "2 bad usage; 130 cancelled (Ctrl-C)\n";

// The radio code's window for a probe: nothing to draw; Ctrl-C raises the cancel flag.
class ProbeWindow : public IRadioWindow {
public:
    explicit ProbeWindow(TMainState& state) : state_(state) {}
    // The probe runs no write procedure: it asks nothing.
    bool ShowMessage(TRadioMessage, const std::string&) override { return false; }
    void ProcessMessages() override {
        QCoreApplication::processEvents();
        if (Interrupted())
            state_.cancelFlag = true;
    }

private:
    TMainState& state_;
};

std::string Hex6(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(v));
    return text;
}

std::string Mhz(unsigned hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u MHz", hundredths / 100, hundredths % 100);
    return text;
}

std::string RangesText(const std::vector<TAddressRange>& ranges) {
    std::string text;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        text += (i == 0 ? "" : ", ") + Hex6(ranges[i].first) + "-" + Hex6(ranges[i].last);
    }
    return text;
}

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

std::string JsonRanges(const std::vector<TAddressRange>& ranges) {
    std::string text = "[";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        text += (i == 0 ? "[" : ", [") + std::to_string(ranges[i].first) + ", " +
                std::to_string(ranges[i].last) + "]";
    }
    return text + "]";
}

std::string JsonInquiries(const TBootInquiries& q) {
    std::string devices = "[";
    for (std::size_t i = 0; i < q.devices.size(); ++i) {
        devices += (i == 0 ? "" : ", ") + std::string("{\"code\": ") +
                   JsonString(q.devices[i].first) +
                   ", \"name\": " + JsonString(q.devices[i].second) + "}";
    }
    devices += "]";
    std::string modes = "[";
    for (std::size_t i = 0; i < q.clockModes.size(); ++i)
        modes += (i == 0 ? "" : ", ") + std::to_string(q.clockModes[i]);
    modes += "]";
    std::string ratios = "[";
    for (std::size_t i = 0; i < q.multiplicationRatios.size(); ++i) {
        ratios += i == 0 ? "[" : ", [";
        for (std::size_t j = 0; j < q.multiplicationRatios[i].size(); ++j)
            ratios += (j == 0 ? "" : ", ") + std::to_string(q.multiplicationRatios[i][j]);
        ratios += "]";
    }
    ratios += "]";
    std::string freqs = "[";
    for (std::size_t i = 0; i < q.operatingFrequencies.size(); ++i) {
        freqs += (i == 0 ? "[" : ", [") + std::to_string(q.operatingFrequencies[i].first) + ", " +
                 std::to_string(q.operatingFrequencies[i].second) + "]";
    }
    freqs += "]";
    std::string replies = "[";
    for (std::size_t i = 0; i < q.replies.size(); ++i) {
        const TInquiryReply& r = q.replies[i];
        replies += (i == 0 ? "" : ", ") + std::string("{\"inquiry\": \"") + Hex2(r.command) +
                   "\", \"state\": \"" + StateWord(r.state) + "\"";
        if (r.state == TInquiryState::Refused)
            replies += ", \"error\": \"" + Hex2(r.errorCode) + "\"";
        if (r.state == TInquiryState::Answered)
            replies += std::string(", \"sum_ok\": ") + (r.sumOk ? "true" : "false");
        replies += "}";
    }
    replies += "]";
    return "\"devices\": " + devices + ", \"clock_modes\": " + modes +
           ", \"multiplication_ratios\": " + ratios +
           ", \"operating_frequencies_10khz\": " + freqs +
           ", \"user_boot_mat\": " + JsonRanges(q.userBootMat) +
           ", \"user_mat\": " + JsonRanges(q.userMat) +
           ", \"erase_blocks\": " + JsonRanges(q.eraseBlocks) + ", \"programming_unit\": " +
           (q.programmingUnit < 0 ? std::string("null") : std::to_string(q.programmingUnit)) +
           ", \"inquiries\": " + replies;
}

}  // namespace

std::vector<std::string> DescribeInquiries(const TBootInquiries& q) {
    std::vector<std::string> lines;
    for (const TInquiryReply& r : q.replies) {
        std::string line = std::string(InquiryName(r.command)) + " (" + Hex2(r.command) + "): ";
        switch (r.command) {
            case 0x20:
                if (q.devices.empty())
                    break;
                for (std::size_t i = 0; i < q.devices.size(); ++i) {
                    line += (i == 0 ? "" : ", ") + q.devices[i].first +
                            (q.devices[i].second.empty() ? "" : " " + q.devices[i].second);
                }
                lines.push_back(line);
                continue;
            case 0x21:
                if (q.clockModes.empty())
                    break;
                for (std::size_t i = 0; i < q.clockModes.size(); ++i)
                    line += (i == 0 ? "" : ", ") + std::to_string(q.clockModes[i]);
                lines.push_back(line);
                continue;
            case 0x22:
                if (q.multiplicationRatios.empty())
                    break;
                for (std::size_t i = 0; i < q.multiplicationRatios.size(); ++i) {
                    line +=
                        (i == 0 ? "" : "; ") + std::string("clock ") + std::to_string(i + 1) + ":";
                    for (const std::uint8_t x : q.multiplicationRatios[i])
                        line += " x" + std::to_string(x);
                }
                lines.push_back(line);
                continue;
            case 0x23:
                if (q.operatingFrequencies.empty())
                    break;
                for (std::size_t i = 0; i < q.operatingFrequencies.size(); ++i) {
                    line += (i == 0 ? "" : "; ") + std::string("clock ") + std::to_string(i + 1) +
                            " " + Mhz(q.operatingFrequencies[i].first) + " to " +
                            Mhz(q.operatingFrequencies[i].second);
                }
                lines.push_back(line);
                continue;
            case 0x24:
                if (q.userBootMat.empty())
                    break;
                lines.push_back(line + RangesText(q.userBootMat));
                continue;
            case 0x25:
                if (q.userMat.empty())
                    break;
                lines.push_back(line + RangesText(q.userMat));
                continue;
            case 0x26:
                if (q.eraseBlocks.empty())
                    break;
                // Four ranges a line: a long list must not run past the terminal.
                lines.push_back(line + std::to_string(q.eraseBlocks.size()) + " blocks:");
                for (std::size_t i = 0; i < q.eraseBlocks.size(); i += 4) {
                    const auto from = q.eraseBlocks.begin() + static_cast<long>(i);
                    const auto to = q.eraseBlocks.begin() +
                                    static_cast<long>(std::min(i + 4, q.eraseBlocks.size()));
                    lines.push_back("  " + RangesText({from, to}));
                }
                continue;
            case 0x27:
                if (q.programmingUnit < 0)
                    break;
                lines.push_back(line + std::to_string(q.programmingUnit) + " bytes");
                continue;
            default:
                break;
        }
        if (r.state == TInquiryState::Refused)
            line += "refused, error " + Hex2(r.errorCode);
        else if (r.state == TInquiryState::Answered)
            line += "a reply this program cannot read";
        else
            line += StateWord(r.state);
        lines.push_back(line);
    }
    for (const TInquiryReply& r : q.replies) {
        if (r.state == TInquiryState::Answered && !r.sumOk)
            lines.push_back(std::string("(the sum byte of the ") + InquiryName(r.command) +
                            " reply is wrong: the line may be noisy)");
    }
    return lines;
}

int RunProbe(const std::vector<std::string>& args) {
    CommandOptions options;
    Accepts accepts;
    accepts.file = false;
    if (const auto end = ParseCommand("probe", args, accepts, kProbeUsage, options))
        return *end;
    std::string error;
    std::FILE* const text = options.json ? stderr : stdout;
    const auto start = std::chrono::steady_clock::now();
    PortChoice port;
    if (!ChoosePort(options.port, port, error))
        return UsageError(kProbeUsage, error, options);
    platform::ProtocolTrace trace;
    if (!OpenTrace(trace, options.trace, {}, error))
        return UsageError(kProbeUsage, error, options);

    const auto finish = [&](int code, const char* result, const char* stage,
                            const TBootInquiries* inquiries) {
        if (options.json) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf(
                "{\"command\": \"probe\", \"port\": %s, \"device\": %s, "
                "\"result\": \"%s\", \"stage\": \"%s\", %s%s\"exit\": %d, "
                "\"seconds\": %.3f}\n",
                JsonString(port.name).c_str(), JsonString(port.device).c_str(), result, stage,
                inquiries != nullptr ? JsonInquiries(*inquiries).c_str() : "",
                inquiries != nullptr ? ", " : "", code, seconds);
        }
        std::fflush(stdout);
        trace.flush();
        return code;
    };

    std::fprintf(text, "Port: %s\n", PortLine(port).c_str());
    if (!PortWillOpen(port, trace)) {
        return finish(kExitFailed, "port not opened", "port", nullptr);
    }

    TMainState state;
    state.productName = "qt418";
    if (port.comNumber != 0)
        state.comPortNumber = port.comNumber;
    else
        state.portDevice = port.device;
    ProbeWindow window(state);
    TRadio radio(state, window);
    if (trace.isOpen()) {
        trace.note("qt418 probe");
        radio.SetTrace(&trace);
    }
    state.TimerCom.setInterval(kProbeReplyTimeoutMs);
    state.cancelFlag = false;
    std::fprintf(text, "Connecting to the boot program (9600, 4800, 2400 bit/s)...\n");
    std::fflush(text);
    const bool connected = radio.ConnectBootMode();
    if (trace.isOpen())
        trace.step("ConnectBootMode", connected ? 0 : 1);
    if (!connected) {
        radio.CloseRadioPort();
        if (Interrupted()) {
            std::fprintf(text, "Cancelled: the port is closed.\n");
            return finish(kExitCancelled, "cancelled", "connection", nullptr);
        }
        std::fprintf(text,
                     "No radio answered: the port opened, but the bit-rate matching (0x00 at "
                     "9600, 4800 and 2400 bit/s) or its confirmation (0x55) got no answer.\n"
                     "Is \"S3002\" on and the DC cable connected? A radio that an earlier probe "
                     "or write left in boot mode answers again only after it is powered off "
                     "and on.\n");
        return finish(kExitFailed, "no radio", "connection", nullptr);
    }
    std::fprintf(text, "Connected: the boot program answered the bit-rate matching.\n");
    const TBootInquiries inquiries = radio.InquireBootProgram();
    radio.CloseRadioPort();
    if (Interrupted()) {
        std::fprintf(text, "Cancelled: the port is closed.\n");
        return finish(kExitCancelled, "cancelled", "inquiries", &inquiries);
    }
    for (const std::string& line : DescribeInquiries(inquiries))
        std::fprintf(text, "  %s\n", line.c_str());
    std::fprintf(text,
                 "Nothing was selected, erased or written. The radio stays in boot mode until "
                 "it is powered off.\n");
    if (!inquiries.AnyAnswered()) {
        std::fprintf(text, "The boot program answered the matching but none of its inquiries.\n");
        return finish(kExitFailed, "no inquiry answered", "inquiries", &inquiries);
    }
    return finish(kExitOk, "answered", "inquiries", &inquiries);
}

}  // namespace cli
