/*
 * Connects to the radio's boot program, asks its inquiries and reports the replies without
 * starting a write. Execute sets up the radio state and tries the connection; Connected takes over
 * once that succeeds. Both close the port before they report an outcome, and both look for a
 * signal first, so that a cancelled run is not reported as a silent radio. The stage and the
 * replies are kept in the command for its JSON fields.
 */
#include "cli/Probe.h"

#include <QCoreApplication>
#include <cstdio>
#include <optional>

#include "cli/Command.h"
#include "cli/InquiryText.h"
#include "cli/Interrupt.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/RadioWindow.h"
#include "plv724/radio/U_Radio.h"

namespace cli {

namespace {

constexpr int kProbeReplyTimeoutMs = 500;  // as the write's connection and inquiries

const char kProbeUsage[] =
    "usage: qt418 probe [--port COMn|DEVICE] [--trace FILE] [--json]\n"
    "\n"
    "Connects to the radio's boot program as the write does (bit-rate matching at\n"
    "9600, 4800 and 2400 bit/s) and asks its inquiries: supported devices, clock\n"
    "modes, multiplication ratios, operating frequencies, user boot MAT, user MAT,\n"
    "erase blocks and programming unit. Prints what the radio said and stops:\n"
    "nothing is selected, erased or written. The radio stays in boot mode until it\n"
    "is powered off. Every option also takes the form --option=value.\n"
    "\n"
    "exit status: 0 the radio answered; 1 no radio answered (the stage reached is\n"
    "said); 2 bad usage; 130 cancelled (Ctrl-C; 128 + the signal for SIGTERM and\n"
    "SIGHUP)\n";

const char kNoRadio[] =
    "No radio answered: the port opened, but the bit-rate matching (0x00 at 9600, 4800 and "
    "2400 bit/s) or its confirmation (0x55) got no answer.\n"
    "Is \"S3002\" on and the DC cable connected? A radio that an earlier probe or write left "
    "in boot mode answers again only after it is powered off and on.\n";

constexpr Accepts kProbeAccepts{.file = false};

// The radio code's window for a probe: nothing to draw; a signal raises the cancel flag.
class ProbeWindow : public IRadioWindow {
public:
    explicit ProbeWindow(TMainState& state) : state_(state) {}
    // The probe runs no write procedure: it asks nothing.
    bool ShowMessage(TRadioMessage, const std::string&) override { return false; }
    // Event processing is where a signal reaches the radio code: Interrupted only reads a flag,
    // and this passes it on as cancelFlag. Without it the radio code would not learn of Ctrl-C
    // through its state.
    void ProcessMessages() override {
        QCoreApplication::processEvents();
        if (Interrupted())
            state_.cancelFlag = true;
    }

private:
    // Shared with the TRadio that Execute builds, so a flag raised here is seen there. The state
    // must outlive the window.
    TMainState& state_;
};

class ProbeCommand : public Command {
public:
    ProbeCommand() : Command("probe", kProbeUsage, kProbeAccepts) {}

protected:
    std::optional<int> Prepare(std::vector<std::string>&) override;
    int Execute() override;
    void AddJsonFields(QJsonObject& o) const override;

private:
    int Connected(TRadio& radio);

    // How far the run got: "port", then "connection", then "inquiries". It is moved on before each
    // step begins, so after a failure it names the step that failed.
    const char* stage_ = "port";
    // Empty until the inquiries have been made, which tells AddJsonFields to leave their fields
    // out after a failed connection.
    std::optional<TBootInquiries> inquiries_;
};

std::optional<int> ProbeCommand::Prepare(std::vector<std::string>&) {
    std::fprintf(session_.text, "Port: %s\n", PortLine(session_.port).c_str());
    return std::nullopt;
}

void ProbeCommand::AddJsonFields(QJsonObject& o) const {
    o["stage"] = stage_;
    if (inquiries_)
        AddInquiries(o, *inquiries_);
}

int ProbeCommand::Execute() {
    TMainState state;
    state.productName = "qt418";
    // One of the two is set: the number for a COM name, or the path for a device named directly,
    // whose comNumber is 0.
    if (session_.port.comNumber != 0)
        state.comPortNumber = session_.port.comNumber;
    else
        state.portDevice = session_.port.device;
    ProbeWindow window(state);
    // The radio is given both the state and the window, so it is declared last and destroyed
    // first.
    TRadio radio(state, window);
    if (session_.trace.isOpen())
        radio.SetTrace(&session_.trace);
    state.TimerCom.setInterval(kProbeReplyTimeoutMs);
    state.cancelFlag = false;
    stage_ = "connection";
    std::fprintf(session_.text, "Connecting to the boot program (9600, 4800, 2400 bit/s)...\n");
    // Flushed so that the line shows while the connection attempt is still running.
    std::fflush(session_.text);
    const bool connected = radio.ConnectBootMode();
    session_.trace.step("ConnectBootMode", connected ? 0 : 1);
    if (connected)
        return Connected(radio);
    radio.CloseRadioPort();
    // Asked before the no-radio text: a signal during the matching also ends here without a
    // connection, and must give the cancelled status instead of kExitFailed.
    if (Interrupted())
        return FinishInterrupted("Cancelled: the port is closed.");
    std::fputs(kNoRadio, session_.text);
    session_.trace.result("no radio");
    return Finish(kExitFailed, "no radio");
}

// Runs with the port open and closes it as soon as the inquiries are done, before any reply is
// printed.
int ProbeCommand::Connected(TRadio& radio) {
    std::fprintf(session_.text, "Connected: the boot program answered the bit-rate matching.\n");
    stage_ = "inquiries";
    // Stored before the check for a signal, so a cancelled run still has whatever the call
    // returned for its JSON.
    inquiries_ = radio.InquireBootProgram();
    radio.CloseRadioPort();
    if (Interrupted())
        return FinishInterrupted("Cancelled: the port is closed.");
    for (const std::string& line : DescribeInquiries(*inquiries_))
        std::fprintf(session_.text, "  %s\n", line.c_str());
    std::fprintf(session_.text,
                 "Nothing was selected, erased or written. The radio stays in boot mode until "
                 "it is powered off.\n");
    // A matching that succeeded is not enough for exit status 0: at least one inquiry must have
    // been answered.
    if (!inquiries_->AnyAnswered()) {
        std::fprintf(session_.text,
                     "The boot program answered the matching but none of its inquiries.\n");
        session_.trace.result("no inquiry answered");
        return Finish(kExitFailed, "no inquiry answered");
    }
    session_.trace.result("answered");
    return Finish(kExitOk, "answered");
}

}  // namespace

int RunProbe(const std::vector<std::string>& args) {
    return ProbeCommand().Run(args);
}

}  // namespace cli
