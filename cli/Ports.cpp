#include "cli/Ports.h"

#include <cstdio>

#include "cli/Commands.h"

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

platform::PortStatus CheckChosenPort(const PortChoice& port) {
    return platform::checkDevice(port.name, port.device, port.mapping);
}

std::string PortProblem(const platform::PortStatus& status) {
    return status.device.empty() ? status.mapping : status.problem;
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
