// qt418 ports, and the port check that the write and the probe make before the first byte.
#pragma once

#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/PortStatus.h"

namespace cli {

int RunPorts(const std::vector<std::string>& args);

// The one port check for the port a command chose (a COM name or a device named directly).
platform::PortStatus CheckChosenPort(const PortChoice& port);
// Why it cannot be opened, in one line: the mapping when there is no device, else the problem.
std::string PortProblem(const platform::PortStatus& status);

}  // namespace cli
