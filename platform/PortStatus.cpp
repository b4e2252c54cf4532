#include "platform/PortStatus.h"

#include <memory>

#include "platform/SerialPort.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Linux keeps serial devices for one group; a user outside it meets "permission denied".
std::string reasonFor(const std::string& device, const std::string& driverText) {
#ifndef _WIN32
    struct stat info {};
    if (!device.empty() && ::stat(device.c_str(), &info) == 0 &&
        ::access(device.c_str(), R_OK | W_OK) != 0) {
        std::string reason = "Permission denied";
        if (const group* g = ::getgrgid(info.st_gid)) {
            reason += ": join the group \"" + std::string(g->gr_name) + "\" and log in again";
        }
        return reason;
    }
#endif
    // A driver keeps one fixed text for every failed open; the port itself says why.
    if (!device.empty()) {
        const std::unique_ptr<SerialPort> port = createSerialPort();
        if (port->open(device)) {
            port->close();  // free again by now
        } else if (!port->errorText().empty()) {
            return port->errorText();
        }
    }
    return driverText;
}

}  // namespace

PortStatus describePort(const std::string& name) {
    PortStatus status;
    status.name = name;
    status.device = devicePathForPortName(name, &status.mapping);
    return status;
}

void explainFailure(PortStatus& status, const std::string& driverText) {
    status.opens = false;
    status.problem = status.device.empty() ? std::string() : reasonFor(status.device, driverText);
}

std::string portStatusText(const PortStatus& status) {
    std::string text = status.name + ": ";
    if (status.device.empty()) {
        text += status.mapping.empty() ? std::string("no device") : status.mapping;
    } else {
        text += status.device;
        if (!status.mapping.empty())
            text += " (" + status.mapping + ")";
    }
    if (!status.opens && !status.problem.empty())
        text += "\n" + status.problem;
    return text;
}

}  // namespace platform
