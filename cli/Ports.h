// qt418 ports, and the port check that the write, the probe and the transfer make before the
// first byte.
#pragma once

#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/PortStatus.h"
#include "platform/ProtocolTrace.h"

namespace cli {

int RunPorts(const std::vector<std::string>& args);

// The one port check for the port a command chose (a COM name or a device named directly),
// made before the first byte. False when it will not open: that is said on standard error with
// the reason, and noted in the trace.
bool PortWillOpen(const PortChoice& port, platform::ProtocolTrace& trace);

}  // namespace cli
