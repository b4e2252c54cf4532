// COM names on Windows are the system's own.
#include "platform/ComPortMap.h"
#include "platform/SerialPort.h"

namespace platform {

std::vector<std::string> serialDevicesIn(const std::string&, const std::string&) {
    return {};
}

std::vector<std::string> serialDevicesPresent() {
    return {};
}

std::string devicePathForPortName(const std::string& portName, std::string* reason) {
    return devicePathForPortName(portName, {}, reason);
}

std::string devicePathForPortName(const std::string& portName, const std::vector<std::string>&,
                                  std::string* reason) {
    const int n = comPortNumber(portName);
    if (n == 0) {
        if (reason != nullptr)
            *reason = "\"" + portName + "\" is not a COM port name";
        return {};
    }
    if (reason != nullptr)
        *reason = "the system's name";
    // The \\.\ form is needed from COM10 on and works for every number.
    return "\\\\.\\COM" + std::to_string(n);
}

}  // namespace platform
