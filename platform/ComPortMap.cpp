// The part of the COM name mapping that is the same on every system.
#include "platform/ComPortMap.h"

#include <algorithm>
#include <cctype>

#include "platform/PortInfo.h"
#include "platform/SerialPort.h"
#include "platform/TextEscape.h"

namespace platform {

// Gives 0 for every text that is not a COM name in range, so callers can use the result as a test
// too; case does not matter: "com12" gives 12.
int comPortNumber(const std::string& portName) {
    // Three letters and one to four digits: n stays at 9999 or below in the loop, so it cannot
    // overflow before the range check.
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
    // Read once, so that all entries are resolved against the same list of devices.
    const std::vector<std::string> present = serialDevicesPresent();
    for (int n = 1; n <= count; ++n) {
        ComPortEntry e;
        e.name = "COM" + std::to_string(n);
        e.device = devicePathForPortName(e.name, present, &e.reason);
        map.push_back(std::move(e));
    }
    return map;
}

std::vector<ComPortEntry> comPortsPresent() {
    return comPortsPresentIn(serialDevicesPresent(), kSysfsRoot);
}

// The fixed range comes first and keeps its entries even without a device; the dialog selects row
// 0 and opens port index 0 at its start, so this order matters.
std::vector<ComPortEntry> comPortsPresentIn(const std::vector<std::string>& devicesPresent,
                                            const std::string& sysfsRoot) {
    std::vector<int> numbers;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        numbers.push_back(n);
    for (const int n : otherComPortNumbers(devicesPresent))
        numbers.push_back(n);
    std::vector<ComPortEntry> ports;
    for (const int n : numbers) {
        ComPortEntry e;
        e.number = n;
        e.name = "COM" + std::to_string(n);
        e.device = devicePathForPortName(e.name, devicesPresent, &e.reason);
        // Without a device there is nothing to query; the friendly name stays empty and the dialog
        // sets no tooltip.
        if (!e.device.empty())
            e.friendlyName = friendlyPortName(QueryPortInfo(e.device, sysfsRoot).product, e.name);
        ports.push_back(std::move(e));
    }
    return ports;
}

std::vector<int> comNumbersAboveTen(const std::vector<std::string>& portNames) {
    std::vector<int> numbers;
    for (const std::string& name : portNames) {
        const int n = comPortNumber(name);
        // Names that do not parse came back as 0 and drop out here together with the fixed ports.
        if (n > kLastComPort)
            numbers.push_back(n);
    }
    // std::unique removes only neighbours that are equal, so the sort has to come first: 12, 11,
    // 12 becomes 11, 12.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::string friendlyPortName(const std::string& systemText, const std::string& portName) {
    std::string text = systemText;
    // A driver's indirect string: "@file.inf,%key%;Text" is shown as its text.
    if (!text.empty() && text[0] == '@') {
        const std::size_t semicolon = text.rfind(';');
        // Without a semicolon there is no readable text, and the result is empty.
        text = semicolon == std::string::npos ? std::string() : text.substr(semicolon + 1);
    }
    // Windows adds the port to the name it shows; the list says the port already.
    const std::string suffix = " (" + portName + ")";
    // Strictly longer: a text that is nothing but the suffix is kept. For COM3, "USB Serial
    // (com3)" becomes "USB Serial".
    if (text.size() > suffix.size()) {
        const std::string tail = text.substr(text.size() - suffix.size());
        bool same = true;
        for (std::size_t i = 0; i < tail.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(tail[i])) ==
                   std::toupper(static_cast<unsigned char>(suffix[i]));
        if (same)
            text.resize(text.size() - suffix.size());
    }
    // After the cut, since blanks before the suffix are at the end only now.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return EscapeControls(text);
}

}  // namespace platform
