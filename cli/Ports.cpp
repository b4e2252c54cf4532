#include "cli/Ports.h"

#include <cstdio>

#include "cli/Command.h"
#include "platform/ComPortMap.h"
#include "platform/PortInfo.h"
#include "plv724/firmware/DisplayText.h"

namespace cli {

namespace {

const char kPortsUsage[] =
    "usage: qt418 ports\n"
    "\n"
    "Lists COM1 to COM10, then every other COM port the system has: the device each\n"
    "stands for (QT418_COM<n>, or the n-th serial device present; on Windows whether\n"
    "the system's serial device map names it), whether it can be opened and if not,\n"
    "why (busy and which program holds it, no such device, permission and what would\n"
    "help), and the adapter behind it where the system tells: USB ids and name,\n"
    "driver, latency timer.\n";

constexpr Accepts kPortsAccepts{.file = false, .port = false, .trace = false, .json = false};

class PortsCommand : public Command {
public:
    PortsCommand() : Command("ports", kPortsUsage, kPortsAccepts) {}

protected:
    std::optional<int> Prepare(std::vector<std::string>&) override { return std::nullopt; }
    void AddJsonFields(QJsonObject&) const override {}
    int Execute() override;
};

// A device named by QT418_COM<n> is the environment's text: escaped like any other.
void PrintLine(const std::string& line) {
    std::printf("%s\n", firmware::EscapeControls(line).c_str());
}

int PortsCommand::Execute() {
    // The same check as the configuration dialog's, with the devices present read once.
    for (const platform::PortStatus& status :
         platform::checkComPorts(platform::comPortsPresent())) {
        const std::string text = platform::portStatusText(status);
        PrintLine(text.substr(0, text.find('\n')));
        if (status.device.empty())
            continue;
        PrintLine(status.opens ? "      can be opened"
                               : "      cannot be opened: " + status.problem);
        // Said of a port that is there: one that opens, or that is held or forbidden.
        if (status.opens || status.kind == platform::PortKind::Busy ||
            status.kind == platform::PortKind::NoPermission)
            PrintLine("      adapter: " +
                      platform::DescribePort(platform::QueryPortInfo(status.device)));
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
