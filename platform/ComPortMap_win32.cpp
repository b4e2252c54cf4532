// COM names on Windows are the system's own; the ports it has are in its serial device map,
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one value per port whose data is the name ("COM14").
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "platform/ComPortMap.h"
#include "platform/SerialPort.h"

namespace platform {

namespace {

constexpr wchar_t kDeviceMapKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// Value names are \Device\... paths; the data a port name. Longer values are not ports.
constexpr DWORD kMaxValueName = 256;
constexpr DWORD kMaxPortName = 32;

std::string SystemPath(int n) {
    // The \\.\ form is needed from COM10 on and works for every number.
    return "\\\\.\\COM" + std::to_string(n);
}

// The port names the map holds, as they are written there; empty when there is no map.
std::vector<std::string> DeviceMapNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDeviceMapKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[kMaxValueName];
        DWORD nameLength = kMaxValueName;
        wchar_t data[kMaxPortName + 1] = {};
        DWORD bytes = kMaxPortName * sizeof(wchar_t);  // room for a terminator the data lacks
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &bytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;  // too long or not a text: not a port name
        std::string name;
        for (DWORD c = 0; c < bytes / sizeof(wchar_t) && data[c] != L'\0'; ++c)
            name += data[c] < 0x80 ? static_cast<char>(data[c]) : '?';
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

}  // namespace

std::vector<std::string> serialDevicesIn(const std::string&, const std::string&) {
    return {};
}

std::vector<std::string> serialDevicesPresent() {
    std::vector<int> numbers;
    for (const std::string& name : DeviceMapNames()) {
        if (const int n = comPortNumber(name); n != 0)
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::string> devices;
    for (const int n : numbers)
        devices.push_back(SystemPath(n));
    return devices;
}

std::vector<int> otherComPortNumbers(const std::vector<std::string>& devicesPresent) {
    std::vector<std::string> names;
    for (const std::string& device : devicesPresent)
        names.push_back(device.substr(device.find_last_of('\\') + 1));
    return comNumbersAboveTen(names);
}

std::string devicePathForPortName(const std::string& portName, std::string* reason) {
    return devicePathForPortName(portName, serialDevicesPresent(), reason);
}

std::string devicePathForPortName(const std::string& portName,
                                  const std::vector<std::string>& devicesPresent,
                                  std::string* reason) {
    const int n = comPortNumber(portName);
    if (n == 0) {
        if (reason != nullptr)
            *reason = "\"" + portName + "\" is not a COM port name";
        return {};
    }
    // A port missing from the map is still tried: a few drivers never enter their ports there.
    const std::string device = SystemPath(n);
    if (reason != nullptr)
        *reason =
            std::find(devicesPresent.begin(), devicesPresent.end(), device) != devicesPresent.end()
                ? "in the system's serial device map"
                : "not in the system's serial device map";
    return device;
}

}  // namespace platform
