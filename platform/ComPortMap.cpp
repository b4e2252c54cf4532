// The part of the COM name mapping that is the same on every system.
#include "platform/ComPortMap.h"

#include <cctype>

#include "platform/SerialPort.h"

namespace platform {

int comPortNumber(const std::string& portName) {
    if (portName.size() < 4 || portName.size() > 7)
        return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(portName[i])) != "COM"[i])
            return 0;
    }
    int n = 0;
    for (std::size_t i = 3; i < portName.size(); ++i) {
        const char c = portName[i];
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    // "COM01" is not a name Windows knows; keep one spelling per port.
    if (portName[3] == '0' || n < 1 || n > kComPortNumberMax)
        return 0;
    return n;
}

std::vector<ComPortEntry> comPortMap(int count) {
    std::vector<ComPortEntry> map;
    const std::vector<std::string> present = serialDevicesPresent();
    for (int n = 1; n <= count; ++n) {
        ComPortEntry e;
        e.name = "COM" + std::to_string(n);
        e.device = devicePathForPortName(e.name, present, &e.reason);
        map.push_back(std::move(e));
    }
    return map;
}

}  // namespace platform
