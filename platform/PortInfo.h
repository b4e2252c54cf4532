// What stands behind a serial port where the system tells: the USB adapter's ids and name, its
// driver, and its latency timer, the setting that decides how fast byte-by-byte echoes run.
// Nothing here guesses: what the system does not tell stays empty ("not known").
#pragma once

#include <optional>
#include <string>

namespace platform {

// Where Linux shows its devices; tests pass a tree of their own.
inline constexpr const char* kSysfsRoot = "/sys";

struct PortInfo {
    std::string device;                 // the port as asked for
    std::optional<unsigned> vendorId;   // USB idVendor
    std::optional<unsigned> productId;  // USB idProduct
    std::string product;                // the USB product name or the driver's description
    std::string driver;                 // "ftdi_sio", "cdc_acm", "FTDIBUS", ...
    std::optional<int> latencyTimerMs;  // the adapter's latency timer, where it has one
};

// Empty fields where the system tells nothing (a pseudo-terminal, a port that is not there).
// sysfsRoot is used on Linux only.
PortInfo QueryPortInfo(const std::string& devicePath, const std::string& sysfsRoot = kSysfsRoot);

// One line for a person: "USB 0403:6001 FT232R USB UART, driver ftdi_sio, latency timer 16 ms",
// or "nothing known" when the system tells nothing. Text from the system is escaped.
std::string DescribePort(const PortInfo& info);

enum class LatencyVerdict {
    Low,      // the timer is at 1 ms (or less)
    High,     // the timer is higher: replies wait for it
    NotKnown  // the system tells no timer for this port (a pseudo-terminal, a driver without one)
};

struct LatencyCheck {
    LatencyVerdict verdict = LatencyVerdict::NotKnown;
    std::optional<int> timerMs;
    std::string text;  // for a person: "latency timer 1 ms", "latency timer 16 ms", "not known"
};

// After the port is open (which asks for low latency): what the adapter actually got.
LatencyCheck CheckLowLatency(const std::string& devicePath,
                             const std::string& sysfsRoot = kSysfsRoot);

// How a person sets the latency timer of this port to 1 ms on this system, to follow "Set the
// latency timer to 1 ms: ".
std::string LatencyAdvice(const std::string& devicePath);

}  // namespace platform
