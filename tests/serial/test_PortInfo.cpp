// What the system tells of a port's adapter. Linux's sysfs is built in a temporary folder as a
// real machine lays it out for an FTDI, a CDC ACM and an on-board port (no USB adapter is
// plugged in here); a real pseudo-terminal is asked of the real /sys.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/ComPortMap.h"
#include "platform/PortInfo.h"
#include "platform/SerialPort.h"
#include "tests/serial/PtyPair.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Builds a throwaway folder tree with the few sysfs entries the tests need and removes it when the
// object goes out of scope. Ftdi, Acm and Uart each lay out one device and end in Tty, which makes
// it reachable by name under class/tty; the tests then hand Root() to the code as the root to
// search.
class FakeSysfs {
public:
    FakeSysfs() {
        // The process id keeps test programs running side by side apart, and the counter keeps two
        // trees within one process apart.
        root_ = fs::temp_directory_path() /
                ("portinfo-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        // A killed run with the same process id may have left a tree here, and its devices would
        // mix with the new ones.
        fs::remove_all(root_);
        fs::create_directories(root_ / "class" / "tty");
        fs::create_directories(root_ / "dev");
    }
    ~FakeSysfs() {
        // The error_code form does not throw on a failed removal; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& Root() const { return root_; }

    // Missing parent folders are made first, so callers can write attributes in any order. The
    // temporary stream closes at the end of its statement, so the text is in the file when Write
    // returns.
    void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // Drivers are links into the bus's driver folder, as the kernel makes them.
    void Driver(const fs::path& dir, const std::string& bus, const std::string& name) {
        const fs::path target = root_ / "bus" / bus / "drivers" / name;
        // Several devices may share a driver; an existing folder is no error here. The link itself
        // may be made once per dir, as a second one throws.
        fs::create_directories(target);
        fs::create_directories(dir);
        // The link is relative to the folder that holds it, so it stays inside the temporary tree.
        // From the interface folder of 1-2, six levels down, it reads
        // ../../../../../../bus/usb/drivers/ftdi_sio.
        fs::create_directory_symlink(fs::relative(target, dir), dir / "driver");
    }
    // /sys/class/tty/<name> links to the tty's own folder, whose device link leads to dev.
    void Tty(const std::string& name, const fs::path& dev) {
        const fs::path tty = dev / "tty" / name;
        fs::create_directories(tty);
        // The tty's folder lies two levels below dev, so this link is always "../..".
        fs::create_directory_symlink(fs::relative(dev, tty), tty / "device");
        // For ttyS0 the link reads ../../devices/pnp0/00:01/tty/ttyS0. The tty's folder has to
        // exist before it, so that the link leads somewhere.
        fs::create_directory_symlink(fs::relative(tty, root_ / "class" / "tty"),
                                     root_ / "class" / "tty" / name);
    }

    // An FT232R on USB port 2 of the first controller, as ttyUSB<n>.
    void Ftdi(int n, const std::string& latency, const std::string& product = "FT232R USB UART") {
        // Each n gets a USB device folder of its own: ttyUSB0 is at 1-2 and ttyUSB11 at 1-13.
        // Ftdi(3) would take 1-5, the folder Acm uses, so one tree cannot hold both.
        const fs::path usb =
            root_ / "devices/pci0000:00/0000:00:14.0/usb1" / ("1-" + std::to_string(n + 2));
        // Attributes end in a newline, as the kernel gives them. The expected texts hold none, so
        // the code under test has to strip it.
        Write(usb / "idVendor", "0403\n");
        Write(usb / "idProduct", "6001\n");
        Write(usb / "product", product + "\n");
        Write(usb / "manufacturer", "FTDI\n");
        // An interface folder repeats its device's name: 1-2 holds 1-2:1.0.
        const fs::path iface = usb / (usb.filename().string() + ":1.0");
        Write(iface / "bInterfaceNumber", "00\n");
        Driver(iface, "usb", "ftdi_sio");
        const std::string name = "ttyUSB" + std::to_string(n);
        const fs::path port = iface / name;
        // The caller gives the raw text, newline included, so a test can also write something that
        // is no number.
        Write(port / "latency_timer", latency);
        Write(port / "port_number", "0\n");
        // The port has a driver link of its own besides the interface's. Both name ftdi_sio, so
        // the expected driver is the same whichever is read.
        Driver(port, "usb-serial", "ftdi_sio");
        Tty(name, port);
    }
    // A CDC ACM board: the tty's device is the USB interface itself, with no timer.
    void Acm() {
        const fs::path usb = root_ / "devices/pci0000:00/0000:00:14.0/usb1/1-5";
        Write(usb / "idVendor", "2341\n");
        Write(usb / "idProduct", "0043\n");
        Write(usb / "product", "Arduino Uno\n");
        const fs::path iface = usb / "1-5:1.0";
        Write(iface / "bInterfaceNumber", "00\n");
        Driver(iface, "usb", "cdc_acm");
        // The device link ends at the interface, so the USB ids lie one folder above it. For Ftdi
        // they lie two above, past the port and the interface; a lookup has to climb and cannot
        // count on a fixed depth.
        Tty("ttyACM0", iface);
    }
    // The machine's own UART.
    void Uart() {
        // No folder above this one holds idVendor, so the ids must stay unset while the driver is
        // still found.
        const fs::path dev = root_ / "devices/pnp0/00:01";
        Driver(dev, "pnp", "serial");
        Tty("ttyS0", dev);
    }

private:
    static inline int serial_ = 0;
    fs::path root_;
};

// Each path goes through QueryPortInfo and then CheckLowLatency on the same tree, so the single
// facts, the description and the verdict are held against one row.
TEST(PortInfo, WhatSysfsTellsOfEachKindOfPort) {
    FakeSysfs sys;
    sys.Ftdi(0, "16\n");
    // The product text comes from the device and may hold control bytes. The escape byte must
    // appear in the description as the four visible characters \x1B, or it would reach a terminal
    // as a command.
    sys.Ftdi(1, "1\n", "USB <-> Serial\x1b[31m");
    sys.Ftdi(2, "sixteen\n");  // not a number: not known, not guessed
    sys.Acm();
    sys.Uart();
    // An empty optional means the value must be unset; a zero in its place would fail the
    // comparison.
    const struct {
        const char* device;
        std::optional<unsigned> vendor;
        std::optional<unsigned> product;
        const char* driver;
        std::optional<int> latency;
        const char* described;
        LatencyVerdict verdict;
    } cases[] = {
        {"/dev/ttyUSB0", 0x0403, 0x6001, "ftdi_sio", 16,
         "USB 0403:6001 FT232R USB UART, driver ftdi_sio, latency timer 16 ms",
         LatencyVerdict::High},
        {"/dev/ttyUSB1", 0x0403, 0x6001, "ftdi_sio", 1,
         "USB 0403:6001 USB <-> Serial\\x1B[31m, driver ftdi_sio, latency timer 1 ms",
         LatencyVerdict::Low},
        {"/dev/ttyUSB2", 0x0403, 0x6001, "ftdi_sio", std::nullopt,
         "USB 0403:6001 FT232R USB UART, driver ftdi_sio", LatencyVerdict::NotKnown},
        {"/dev/ttyACM0", 0x2341, 0x0043, "cdc_acm", std::nullopt,
         "USB 2341:0043 Arduino Uno, driver cdc_acm", LatencyVerdict::NotKnown},
        {"/dev/ttyS0", std::nullopt, std::nullopt, "serial", std::nullopt, "driver serial",
         LatencyVerdict::NotKnown},
        {"/dev/pts/3", std::nullopt, std::nullopt, "", std::nullopt, "nothing known",
         LatencyVerdict::NotKnown},
        {"/dev/ttyUSB9", std::nullopt, std::nullopt, "", std::nullopt, "nothing known",
         LatencyVerdict::NotKnown},
        {"", std::nullopt, std::nullopt, "", std::nullopt, "nothing known",
         LatencyVerdict::NotKnown},
        {"/dev/..", std::nullopt, std::nullopt, "", std::nullopt, "nothing known",
         LatencyVerdict::NotKnown},
    };
    // The last four rows name nothing under class/tty. "/dev/.." is the subtle one: its last part,
    // taken as a name there, would lead to the class folder, which does exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const PortInfo info = QueryPortInfo(c.device, sys.Root().string());
        EXPECT_EQ(info.device, c.device);
        EXPECT_EQ(info.vendorId, c.vendor);
        EXPECT_EQ(info.productId, c.product);
        EXPECT_EQ(info.driver, c.driver);
        EXPECT_EQ(info.latencyTimerMs, c.latency);
        EXPECT_EQ(DescribePort(info), c.described);
        const LatencyCheck check = CheckLowLatency(c.device, sys.Root().string());
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.timerMs, c.latency);
        EXPECT_EQ(check.text, c.latency ? "latency timer " + std::to_string(*c.latency) + " ms"
                                        : std::string("not known"));
    }
}

TEST(PortInfo, ALinkToThePortIsFollowedToItsName) {
    // /dev/serial/by-id names lead to the tty itself.
    FakeSysfs sys;
    sys.Ftdi(0, "16\n");
    // An ordinary empty file serves as the port's node, since making a real device node takes
    // privileges. It gives the link below an end that exists.
    sys.Write(sys.Root() / "dev" / "ttyUSB0", "");
    fs::create_directories(sys.Root() / "dev" / "serial" / "by-id");
    const fs::path link = sys.Root() / "dev" / "serial" / "by-id" / "usb-FTDI_FT232R_A1-if00";
    // The target counts from the link's own folder, so two steps up from dev/serial/by-id is dev.
    fs::create_symlink("../../ttyUSB0", link);
    // class/tty has no entry by the link's own name, so the ids can be found only by way of
    // ttyUSB0.
    const PortInfo info = QueryPortInfo(link.string(), sys.Root().string());
    EXPECT_EQ(info.vendorId, 0x0403U);
    EXPECT_EQ(info.latencyTimerMs, 16);
}

TEST(PortInfo, AnOpenPseudoTerminalHasNoKnownLatency) {
    serial_test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto port = createSerialPort();
    // The port stays open through the checks, so the lookup is tried on a line in use.
    ASSERT_TRUE(port->open(pty.path())) << port->errorText();
    const LatencyCheck check = CheckLowLatency(pty.path());
    EXPECT_EQ(check.verdict, LatencyVerdict::NotKnown);
    EXPECT_FALSE(check.timerMs);
    EXPECT_EQ(check.text, "not known");
    EXPECT_EQ(DescribePort(QueryPortInfo(pty.path())), "nothing known");
}

TEST(PortInfo, AdviceNamesThePort) {
    const std::string advice = LatencyAdvice("/dev/ttyUSB3");
    // Searching backwards from position 0 can match only at the very start, so this asks that the
    // advice begin with setserial.
    EXPECT_EQ(advice.rfind("setserial", 0), 0U) << advice;
    // The sysfs path takes just the last part of the device path, while the setserial command
    // takes the path in full.
    EXPECT_NE(advice.find("/sys/bus/usb-serial/devices/ttyUSB3/latency_timer"), std::string::npos)
        << advice;
    EXPECT_NE(advice.find("setserial /dev/ttyUSB3 low_latency"), std::string::npos) << advice;
    // A name from outside reaches the text escaped.
    EXPECT_EQ(LatencyAdvice("/dev/tty\x1b").find('\x1b'), std::string::npos);
}

// Twelve adapters and two settings beyond COM10: every one is offered after the ten, by number,
// with the adapter's USB product as its name.
TEST(ComPortsPresent, TheTenThenEveryOtherPortByNumberWithItsName) {
    FakeSysfs sys;
    std::vector<std::string> devices;
    // One device carries an escape byte in its product, to show that friendly names are escaped as
    // well.
    for (int n = 0; n < 12; ++n) {
        sys.Ftdi(n, "16\n", n == 11 ? "CP2102 USB to\x1b UART" : "FT232R USB UART");
        devices.push_back("/dev/ttyUSB" + std::to_string(n));
    }
    // COM27 adds a port beyond the devices and COM7 replaces the seventh device. COMx and COM011
    // are not well-formed numbers; were the leading zero accepted, COM11 would show /dev/pts/96
    // instead of /dev/ttyUSB10.
    const struct Setting {
        const char* name;
        const char* value;
    } settings[] = {{"QT418_COM27", "/dev/pts/99"},
                    {"QT418_COM40", ""},  // empty counts as unset
                    {"QT418_COM7", "/dev/pts/98"},
                    {"QT418_COMx", "/dev/pts/97"},
                    {"QT418_COM011", "/dev/pts/96"}};
    for (const Setting& s : settings)
        ::setenv(s.name, s.value, 1);

    const std::vector<ComPortEntry> ports = comPortsPresentIn(devices, sys.Root().string());
    // The environment belongs to the whole process. The settings go before the first check that
    // could leave the test early, so later tests do not see them.
    for (const Setting& s : settings)
        ::unsetenv(s.name);

    std::vector<int> numbers;
    for (const ComPortEntry& e : ports)
        numbers.push_back(e.number);
    // Twelve devices fill 1 to 12 and the one usable setting beyond them adds 27, thirteen in all.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 27}));
    ASSERT_EQ(ports.size(), 13U);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[0].device, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].friendlyName, "FT232R USB UART");
    // The setting wins over /dev/ttyUSB6, and the devices after it do not move up: COM11 is still
    // /dev/ttyUSB10.
    EXPECT_EQ(ports[6].device, "/dev/pts/98");
    EXPECT_EQ(ports[6].friendlyName, "");  // a pseudo-terminal has no name of its own
    EXPECT_EQ(ports[10].name, "COM11");
    EXPECT_EQ(ports[10].device, "/dev/ttyUSB10");
    EXPECT_EQ(ports[11].name, "COM12");
    EXPECT_EQ(ports[11].device, "/dev/ttyUSB11");
    EXPECT_EQ(ports[11].friendlyName, "CP2102 USB to\\x1B UART");
    EXPECT_EQ(ports[12].name, "COM27");
    EXPECT_EQ(ports[12].device, "/dev/pts/99");
    EXPECT_EQ(ports[12].reason, "set by QT418_COM27");
}

TEST(ComPortsPresent, WithFewDevicesOnlyTheTenAreOfferedAndTheAbsentSayWhy) {
    FakeSysfs sys;
    sys.Acm();
    const std::vector<ComPortEntry> ports =
        comPortsPresentIn({"/dev/ttyACM0"}, sys.Root().string());
    // A lower bound, because a setting for a higher port in the environment the tests are run from
    // would add an entry.
    ASSERT_GE(ports.size(), 10U);
    EXPECT_EQ(ports[0].friendlyName, "Arduino Uno");
    // A port without a device is still listed, with an empty device and a reason that tells which
    // device it waits for.
    EXPECT_EQ(ports[1].device, "");
    EXPECT_EQ(ports[1].friendlyName, "");
    EXPECT_NE(ports[1].reason.find("2nd serial device"), std::string::npos) << ports[1].reason;
    EXPECT_EQ(ports[9].name, "COM10");
}

}  // namespace
}  // namespace platform
