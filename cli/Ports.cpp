/*
 * Lists the COM ports with their state, and checks one chosen port before a command uses it. Both
 * paths get a PortStatus from the platform code and turn it into text, escaping names and reasons
 * before they are printed. The list goes to standard output, while a failed check goes to standard
 * error and the trace.
 */
#include "cli/Ports.h"

#include <cstdio>

#include "cli/Command.h"
#include "platform/ComPortMap.h"
#include "plv724/firmware/DisplayText.h"

namespace cli {

namespace {

const char kPortsUsage[] =
    "usage: qt418 ports\n"
    "\n"
    "Lists COM1 to COM10: the device each stands for (QT418_COM<n>, or the n-th serial device\n"
    "present) and whether it can be opened; if not, why (busy and which program holds it,\n"
    "no such device, permission and what would help).\n";

// yes, retries, key and the rest are off by default, so --help is the one option this command
// takes.
constexpr Accepts kPortsAccepts{.file = false, .port = false, .trace = false, .json = false};

class PortsCommand : public Command {
public:
    PortsCommand() : Command("ports", kPortsUsage, kPortsAccepts) {}

protected:
    std::optional<int> Prepare(std::vector<std::string>&) override { return std::nullopt; }
    // Nothing to add: --json is not accepted here.
    void AddJsonFields(QJsonObject&) const override {}
    int Execute() override;
};

// A device named by QT418_COM<n> is the environment's text: escaped like any other.
void PrintLine(const std::string& line) {
    std::printf("%s\n", firmware::EscapeControls(line).c_str());
}

int PortsCommand::Execute() {
    // The same check as the configuration dialog's, with the devices present read once.
    for (const platform::PortStatus& status : platform::checkPorts(platform::kComPortCount)) {
        const std::string text = platform::portStatusText(status);
        // Keeps the first line of the status text; without a line end, find returns npos and
        // substr keeps it all.
        PrintLine(text.substr(0, text.find('\n')));
        // With no device there is nothing to open, so the second line is left out.
        if (status.device.empty())
            continue;
        PrintLine(status.opens ? "      can be opened"
                               : "      cannot be opened: " + status.problem);
    }
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace

bool PortWillOpen(const PortChoice& port, platform::ProtocolTrace& trace) {
    const platform::PortStatus status = platform::checkDevice(port.name, port.device, port.mapping);
    if (status.opens)
        return true;
    // The mapping when there is no device, else the problem.
    const std::string& problem = status.device.empty() ? status.mapping : status.problem;
    // The reason comes from mapping when device is empty, because problem describes a device that
    // was there to be tried.
    std::fprintf(stderr, "qt418: %s cannot be opened: %s\nNothing was sent.\n",
                 firmware::EscapeControls(port.name).c_str(),
                 firmware::EscapeControls(problem).c_str());
    trace.note("port not opened: " + firmware::EscapeControls(port.name));
    return false;
}

int RunPorts(const std::vector<std::string>& args) {
    return PortsCommand().Run(args);
}

}  // namespace cli
