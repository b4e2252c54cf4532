// How the port names "COMn" of the settings and the port lists find a device.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The ports both programs offer and probe: COM1 to COM10, numbered from 1 as their names are.
inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 10;
inline constexpr int kComPortCount = kLastComPort - kFirstComPort + 1;

// n of "COMn" ("com" in any case, n from 1 to kComPortNumberMax), or 0 for any other name.
constexpr int kComPortNumberMax = 9999;
int comPortNumber(const std::string& portName);

// Serial devices present, in the order COM1, COM2, ... stand for when no QT418_COM<n> is set:
// USB adapters (/dev/ttyUSB*, then /dev/ttyACM*) by number, then the /dev/ttyS* ports with a
// real UART. On Windows, where COMn is the system's own name, the ports its serial device map
// names ("\\.\COM14"), by number.
std::vector<std::string> serialDevicesPresent();
// The same under other roots: the device folder and the sysfs folder of tty classes.
std::vector<std::string> serialDevicesIn(const std::string& devDir, const std::string& sysTtyDir);

// The device of a COM name from a list of present devices read once (serialDevicesPresent), for
// a caller that maps many names: /dev is read once, not once per name.
std::string devicePathForPortName(const std::string& portName,
                                  const std::vector<std::string>& devicesPresent,
                                  std::string* reason);

struct ComPortEntry {
    std::string name;    // "COM1"
    std::string device;  // empty when nothing is there
    std::string reason;  // where the device came from, or why there is none
    int number = 0;      // n of "COMn"
    // What the system calls the device ("USB Serial Port", the USB product name); empty when
    // it says nothing.
    std::string friendlyName;
};
// COM1 to COM<count> as they map now, for a port list or a user's question.
std::vector<ComPortEntry> comPortMap(int count = kComPortCount);

// Every port to offer: COM1 to COM10 in order whether or not they are there, then every other
// COM port the system reports, by number (Windows: its serial device map; elsewhere each
// QT418_COM<n> set and the devices present beyond the tenth).
std::vector<ComPortEntry> comPortsPresent();
// The same from a list of devices present read once, with the adapters' names from sysfsRoot
// (Linux only).
std::vector<ComPortEntry> comPortsPresentIn(const std::vector<std::string>& devicesPresent,
                                            const std::string& sysfsRoot);

// The numbers of the ports above COM10 that the system reports, sorted, from a list of devices
// present read once.
std::vector<int> otherComPortNumbers(const std::vector<std::string>& devicesPresent);

// The numbers above 10 that a list of port names holds ("COM14", as Windows' serial device map
// keeps them), sorted, each once; anything else is left out.
std::vector<int> comNumbersAboveTen(const std::vector<std::string>& portNames);

// The name a person knows a port's device by, from what the system says of it: "USB Serial
// Port (COM14)" and "@oem12.inf,%desc%;USB Serial Port" are "USB Serial Port". Escaped.
std::string friendlyPortName(const std::string& systemText, const std::string& portName);

}  // namespace platform
