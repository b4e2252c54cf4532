// COM names on Linux and macOS: an explicit setting, or else the serial devices present.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/ComPortMap.h"
#include "platform/SerialPort.h"

// POSIX leaves this declaration to the program. otherComPortNumbers walks the array because the n
// of each setting isn't known beforehand, so getenv can't ask for it.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// Number after prefix, or -1 when the rest of the name is not all digits.
long suffixNumber(const std::string& name, const std::string& prefix) {
    // The name has to be longer than the prefix, so a bare "ttyS" gives -1 and not 0.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    long n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        // The limit is tested before each multiplication, so n ends at 10000009 at most and fits a
        // 32-bit long. A letter also ends it: "ttySAC0" after "ttyS" is -1.
        if (c < '0' || c > '9' || n > 1000000)
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::vector<std::string> entryNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms don't throw: a folder that can't be opened gives an empty list, and a
    // failure midway keeps the names read so far. Their order is unspecified, so callers sort.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// Appends to out and leaves what is already there, so the order of the calls sets the order of the
// groups. A null keep takes every numbered name.
void appendNumbered(const std::vector<std::string>& names, const std::string& prefix,
                    const std::string& devDir, std::vector<std::string>& out,
                    bool (*keep)(const std::string&, const std::string&),
                    const std::string& sysTtyDir) {
    std::vector<std::pair<long, std::string>> found;
    for (const auto& name : names) {
        const long n = suffixNumber(name, prefix);
        if (n >= 0 && (keep == nullptr || keep(sysTtyDir, name)))
            found.emplace_back(n, name);
    }
    // Pairs compare by number first, so ttyUSB2 comes before ttyUSB10, which sorting by text would
    // reverse.
    std::sort(found.begin(), found.end());
    for (const auto& f : found)
        out.push_back(devDir + "/" + f.second);
}

// Most PCs list 4 to 32 ttyS entries whether or not a UART is behind them; the kernel reports
// type 0 (unknown) for the empty ones.
bool hasRealUart(const std::string& sysTtyDir, const std::string& name) {
    std::ifstream typeFile(sysTtyDir + "/" + name + "/type");
    int type = 0;
    // A type file that is missing or doesn't start with a number counts as no UART.
    return static_cast<bool>(typeFile >> type) && type != 0;
}

std::string ordinal(int n) {
    const int lastTwo = n % 100;
    const char* suffix = "th";
    // 11, 12 and 13 keep "th" in every hundred: 111 gives lastTwo 11 and "111th", while 21 gives
    // "21st".
    if (lastTwo < 11 || lastTwo > 13) {
        switch (n % 10) {
            case 1:
                suffix = "st";
                break;
            case 2:
                suffix = "nd";
                break;
            case 3:
                suffix = "rd";
                break;
            default:
                break;
        }
    }
    return std::to_string(n) + suffix;
}

}  // namespace

std::vector<std::string> serialDevicesIn(const std::string& devDir, const std::string& sysTtyDir) {
    const std::vector<std::string> names = entryNames(devDir);
    std::vector<std::string> devices;
#if defined(__APPLE__)
    (void)sysTtyDir;
    // The call-out devices; the tty.* twins wait for carrier on open.
    std::vector<std::string> cu;
    for (const auto& name : names) {
        if (name.rfind("cu.", 0) == 0 && name != "cu.Bluetooth-Incoming-Port" &&
            name != "cu.debug-console")
            cu.push_back(name);
    }
    std::sort(cu.begin(), cu.end());
    for (const auto& name : cu)
        devices.push_back(devDir + "/" + name);
#else
    // Positions in this list become COM numbers, so swapping these calls would renumber ports.
    // With ttyUSB0, ttyUSB1 and ttyACM0 present, ttyACM0 is third, hence COM3.
    appendNumbered(names, "ttyUSB", devDir, devices, nullptr, sysTtyDir);
    appendNumbered(names, "ttyACM", devDir, devices, nullptr, sysTtyDir);
    appendNumbered(names, "ttyS", devDir, devices, &hasRealUart, sysTtyDir);
#endif
    return devices;
}

std::vector<int> otherComPortNumbers(const std::vector<std::string>& devicesPresent) {
    std::vector<std::string> names;
    // Each QT418_COM<n> set, whatever n.
    const std::string prefix = "QT418_COM";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string setting = *entry;
        const std::size_t equals = setting.find('=');
        // An empty value counts as not set, as it does in devicePathForPortName, so a port isn't
        // listed for a setting that the mapping would ignore.
        if (equals == std::string::npos || equals + 1 == setting.size() ||
            setting.compare(0, prefix.size(), prefix) != 0)
            continue;
        // The prefix holds no '=', so equals is at or past its end and the length can't go below
        // zero. "QT418_COM14=/dev/x" becomes "COM14".
        names.push_back("COM" + setting.substr(prefix.size(), equals - prefix.size()));
    }
    // The devices beyond the tenth stand for COM11 onwards.
    for (std::size_t i = kComPortCount; i < devicesPresent.size(); ++i)
        names.push_back("COM" + std::to_string(i + 1));
    // A setting and a device can name the same number, such as COM12 set while twelve devices are
    // present; it comes back once.
    return comNumbersAboveTen(names);
}

std::vector<std::string> serialDevicesPresent() {
    return serialDevicesIn("/dev", "/sys/class/tty");
}

std::string devicePathForPortName(const std::string& portName, std::string* reason) {
    return devicePathForPortName(portName, serialDevicesPresent(), reason);
}

std::string devicePathForPortName(const std::string& portName,
                                  const std::vector<std::string>& devices, std::string* reason) {
    const auto say = [reason](std::string text) {
        if (reason != nullptr)
            *reason = std::move(text);
    };
    const int n = comPortNumber(portName);
    if (n == 0) {
        say("\"" + portName + "\" is not a COM port name");
        return {};
    }
    // Built from the parsed number, so "com3" looks up QT418_COM3 as well.
    const std::string variable = "QT418_COM" + std::to_string(n);
    // The setting wins over the devices present and is returned as written, without a look at
    // whether that path exists.
    if (const char* set = std::getenv(variable.c_str()); set != nullptr && *set != '\0') {
        say("set by " + variable);
        return set;
    }
    // n is at least 1 here, so n - 1 below is a valid index once this test passes. COM3 with two
    // devices stops here with "no 3rd serial device is present (2 found)".
    if (static_cast<std::size_t>(n) > devices.size()) {
        say("no " + ordinal(n) + " serial device is present (" + std::to_string(devices.size()) +
            " found) and " + variable + " is not set");
        return {};
    }
    say("the " + ordinal(n) + " serial device present");
    return devices[static_cast<std::size_t>(n) - 1];
}

}  // namespace platform
