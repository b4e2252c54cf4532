// What a COM port name stands for and why it cannot be opened, in words that tell the user
// what to do about it: shared by the configuration dialog's tooltips and the command line.
#pragma once

#include <string>

namespace platform {

struct PortStatus {
    std::string name;     // "COM3"
    std::string device;   // empty when nothing is there
    std::string mapping;  // where the device came from, or why there is none
    bool opens = false;   // set by the caller, who tries the port its own way
    std::string problem;  // why an existing device did not open; empty otherwise
};

// The mapping of a port name, not yet tried.
PortStatus describePort(const std::string& name);

// After a failed try: the system's reason (permission and the group to join, busy and its
// holder, no such device), or driverText when the system gives none.
void explainFailure(PortStatus& status, const std::string& driverText);

// "COM3: /dev/ttyUSB0 (the 1st serial device present)", and on a second line why the port does
// not open; "COM4: no 4th serial device is present ..." when nothing is there.
std::string portStatusText(const PortStatus& status);

}  // namespace platform
