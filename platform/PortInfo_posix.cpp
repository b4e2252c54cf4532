// Linux shows a USB serial port in sysfs: /sys/class/tty/<name>/device is the usb-serial port
// (with latency_timer for FTDI chips) or, for CDC ACM, the USB interface itself; above them
// the interface (its driver) and the USB device (idVendor, idProduct, product).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/PortInfo.h"
#include "platform/TextEscape.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// How far above the tty's device the USB device may sit (port, interface, device).
constexpr int kLevelsUp = 3;
// A sysfs attribute is one short line; anything longer is not what it should be.
constexpr std::size_t kMaxAttribute = 256;

std::optional<std::string> ReadAttribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(kMaxAttribute, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::optional<unsigned long> ParseNumber(const std::optional<std::string>& text, int base) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text->c_str(), &end, base);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

std::string DriverOf(const fs::path& dir) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(dir / "driver", ec);
    return ec ? std::string() : target.filename().string();
}

// The tty's name: /dev/ttyUSB0 and links to it (/dev/serial/by-id/...) are "ttyUSB0".
std::string TtyName(const std::string& devicePath) {
    std::error_code ec;
    const fs::path real = fs::canonical(devicePath, ec);
    return (ec ? fs::path(devicePath) : real).filename().string();
}

}  // namespace

PortInfo QueryPortInfo(const std::string& devicePath, const std::string& sysfsRoot) {
    PortInfo info;
    info.device = devicePath;
    const std::string name = TtyName(devicePath);
    if (name.empty() || name == "." || name == "..") {
        return info;
    }
    std::error_code ec;
    // Pseudo-terminals and virtual consoles have no device link: nothing is known of them.
    const fs::path device =
        fs::canonical(fs::path(sysfsRoot) / "class" / "tty" / name / "device", ec);
    if (ec) {
        return info;
    }
    info.driver = DriverOf(device);
    if (const auto latency = ParseNumber(ReadAttribute(device / "latency_timer"), 10)) {
        info.latencyTimerMs = static_cast<int>(*latency);
    }
    fs::path dir = device;
    for (int level = 0; level <= kLevelsUp; ++level) {
        // The interface's driver says more than the usb-serial port's ("ftdi_sio" either way,
        // but "cdc_acm" only there).
        if (fs::exists(dir / "bInterfaceNumber", ec)) {
            const std::string driver = DriverOf(dir);
            if (!driver.empty()) {
                info.driver = driver;
            }
        }
        const auto vendor = ParseNumber(ReadAttribute(dir / "idVendor"), 16);
        const auto productId = ParseNumber(ReadAttribute(dir / "idProduct"), 16);
        if (vendor && productId) {
            info.vendorId = static_cast<unsigned>(*vendor);
            info.productId = static_cast<unsigned>(*productId);
            info.product = ReadAttribute(dir / "product").value_or(std::string());
            break;
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) {
            break;
        }
        dir = dir.parent_path();
    }
    return info;
}

std::string LatencyAdvice(const std::string& devicePath) {
    const std::string name = EscapeControls(TtyName(devicePath));
    return "setserial " + EscapeControls(devicePath) +
           " low_latency, or echo 1 > /sys/bus/usb-serial/devices/" + name + "/latency_timer";
}

}  // namespace platform
