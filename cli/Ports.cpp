#include "cli/Ports.h"

#include <cstdio>

#include "cli/Commands.h"
#include "plv724/firmware/DisplayText.h"

namespace cli {

namespace {

constexpr int kListedPorts = 10;  // COM1 to COM10, as the configuration dialog lists them

const char kPortsUsage[] =
    "usage: qt418 ports\n"
    "\n"
    "Lists COM1 to COM10: the device each stands for (QT418_COM<n>, or the n-th serial device\n"
    "present) and whether it can be opened; if not, why (busy and which program holds it,\n"
    "no such device, permission and what would help).\n";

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
    CommandOptions options;
    Accepts accepts;
    accepts.file = accepts.port = accepts.trace = accepts.json = false;
    if (const auto end = ParseCommand("ports", args, accepts, kPortsUsage, options))
        return *end;
    // The same check as the configuration dialog's, with the devices present read once.
    for (const platform::PortStatus& status : platform::checkPorts(kListedPorts)) {
        std::string text = platform::portStatusText(status);
        const std::size_t newline = text.find('\n');
        if (newline != std::string::npos)
            text.resize(newline);
        std::printf("%s\n", text.c_str());
        if (status.device.empty())
            continue;
        if (status.opens)
            std::printf("      can be opened\n");
        else
            std::printf("      cannot be opened: %s\n", status.problem.c_str());
    }
    return kExitOk;
}

}  // namespace cli
