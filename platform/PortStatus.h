// The one port check: what a COM port name stands for, whether its device can be opened, and if
// not why, in words that tell the user what to do about it. The configuration dialog, qt418
// ports, the write and the probe all ask this, so they all say the same.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ComPortMap.h"
#include "platform/SerialPort.h"

namespace platform {

enum class PortKind {
    Free,          // opened and closed again: nothing else holds it
    Busy,          // another program holds it (holder, when the system shows it)
    Missing,       // no device behind the name
    NoPermission,  // the user may not open it (advice says what would help)
    Other,         // anything else (systemText)
};

struct PortStatus {
    std::string name;     // "COM3", or a device named directly
    std::string device;   // empty when nothing is there
    std::string mapping;  // where the device came from, or why there is none
    PortKind kind = PortKind::Missing;
    bool opens = false;                             // kind == Free
    PortErrorKind openError = PortErrorKind::None;  // what the failed open said
    std::string holder;      // Busy: "process 1234 (qt418)"; empty when unseen
    std::string systemText;  // the system's own words for the failed open
    std::string problem;     // why it does not open, with the advice; empty when it opens
};

// Resolves a COM name once and tries its device once.
PortStatus checkPort(const std::string& name);
// The same for a device already resolved (a device named on the command line).
PortStatus checkDevice(const std::string& name, const std::string& device,
                       const std::string& mapping);
// COM1 to COM<count>, with the devices present read once.
std::vector<PortStatus> checkPorts(int count);
// The ports of a list (comPortsPresent), in its order.
std::vector<PortStatus> checkComPorts(const std::vector<ComPortEntry>& ports);

// "COM3: /dev/ttyUSB0 (the 1st serial device present)", and on a second line why the port does
// not open; "COM4: no 4th serial device is present ..." when nothing is there.
std::string portStatusText(const PortStatus& status);

// Which process holds the device open, leaving out the far end of a pseudo-terminal (the
// process holding its master): "process 1234 (qt418)", empty where nothing else can be seen.
std::string portHolder(const std::string& device);

// What the system says about a device the user may not open, for the advice.
struct AccessFacts {
    std::string device;
    unsigned mode = 0;           // permission bits, 0660
    std::string ownerName;       // "root"
    std::string groupName;       // "dialout"; empty when the group has no name
    bool inGroupNow = false;     // the group is among this session's groups
    bool inGroupListed = false;  // the group database lists the user as a member
    std::string userName;
};
// The reason and what would help: join the group only when the group may read and write;
// log in again when the user is in the group but not in this session; else the reason only.
std::string permissionAdvice(const AccessFacts& facts);
// The facts of a real device for this user.
AccessFacts accessFactsOf(const std::string& device);

}  // namespace platform
