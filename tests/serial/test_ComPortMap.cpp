// COM names to devices: the explicit setting, the order of the devices present.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ComPortMap.h"
#include "platform/SerialPort.h"

namespace fs = std::filesystem;

namespace {

// A number of 0 means that the name is not a COM port name.
struct NameCase {
    const char* name;
    int number;
};

class ComPortNumberTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ComPortNumberTest, OnlyComFollowedByANumberIsAPortName) {
    EXPECT_EQ(platform::comPortNumber(GetParam().name), GetParam().number) << GetParam().name;
}

// The rows mark the edges: 9999 is the highest number taken and 10000 gives 0, as do zero itself,
// a leading zero, a sign and a trailing space. Lower case is accepted.
INSTANTIATE_TEST_SUITE_P(Names, ComPortNumberTest,
                         ::testing::Values(NameCase{"COM1", 1}, NameCase{"COM10", 10},
                                           NameCase{"com3", 3}, NameCase{"COM256", 256},
                                           NameCase{"COM9999", 9999}, NameCase{"COM10000", 0},
                                           NameCase{"COM0", 0}, NameCase{"COM01", 0},
                                           NameCase{"COM", 0}, NameCase{"COM1 ", 0},
                                           NameCase{"COM-1", 0}, NameCase{"LPT1", 0},
                                           NameCase{"", 0}, NameCase{"/dev/ttyUSB0", 0}),
                         [](const auto& row) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores. The index keeps rows apart whose names become alike,
                             // and gives the empty name an id: "COM-1" becomes Row10_COM_1, ""
                             // becomes Row12_.
                             std::string id = "Row" + std::to_string(row.index) + "_";
                             for (const char c : std::string(row.param.name))
                                 id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return id;
                         });

// A device folder and a sysfs tty folder made in the test.
class FakeDevTree : public ::testing::Test {
protected:
    // The process id keeps test processes running side by side out of each other's folders;
    // removing first clears what an aborted run with the same id left behind.
    void SetUp() override {
        root = fs::temp_directory_path() / ("qt418-devtree-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys");
    }
    void TearDown() override { fs::remove_all(root); }

    // These are ordinary files, so the listing under test has to go by name and by the sysfs
    // folder, not by the kind of file.
    void device(const std::string& name) { std::ofstream(root / "dev" / name).put('\0'); }
    void uart(const std::string& name, int type) {
        fs::create_directories(root / "sys" / name);
        std::ofstream(root / "sys" / name / "type") << type << "\n";
    }
    // Only the folder is stripped; the order stays as returned, because the order is part of what
    // the tests compare.
    std::vector<std::string> present() const {
        std::vector<std::string> names;
        for (const auto& p :
             platform::serialDevicesIn((root / "dev").string(), (root / "sys").string()))
            names.push_back(fs::path(p).filename().string());
        return names;
    }

    fs::path root;
};

// The devices are created out of order and mixed with names that must be dropped, such as ttyUSB
// without a number and ttyUSBx. Numbers compare as numbers: ttyUSB2 comes before ttyUSB10, which a
// plain text sort would reverse.
TEST_F(FakeDevTree, UsbAdaptersComeFirstByNumberThenRealUarts) {
    for (const char* name : {"ttyS1", "ttyUSB10", "ttyACM0", "ttyS0", "ttyUSB2", "ttyS2", "tty0",
                             "ttyUSB", "ttyUSBx", "ttyprintk", "null"})
        device(name);
    uart("ttyS0", 0);  // listed by the kernel, no UART behind it
    uart("ttyS1", 4);  // a 16550A
    // ttyS2 has no type at all: not a serial-core port

    const std::vector<std::string> expected = {"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS1"};
    EXPECT_EQ(present(), expected);
}

// An empty device folder and one that does not exist both give an empty list, not an error.
TEST_F(FakeDevTree, NoDevicesNoList) {
    EXPECT_TRUE(present().empty());
    EXPECT_TRUE(
        platform::serialDevicesIn((root / "missing").string(), (root / "sys").string()).empty());
}

class ComMapping : public ::testing::Test {
protected:
    // High numbers, which no machine running the tests has as many devices for.
    static constexpr const char* kVariable = "QT418_COM4711";
    // Runs after a failed test too, so a setting never leaks into the next one.
    void TearDown() override { ::unsetenv(kVariable); }
};

TEST_F(ComMapping, TheEnvironmentNamesTheDevice) {
    ::setenv(kVariable, "/dev/ttyUSB7", 1);
    std::string reason;
    EXPECT_EQ(platform::devicePathForPortName("COM4711", &reason), "/dev/ttyUSB7");
    EXPECT_NE(reason.find(kVariable), std::string::npos) << reason;
    // The reason may be left out, and a lower-case name finds the same upper-case variable.
    EXPECT_EQ(platform::devicePathForPortName("com4711"), "/dev/ttyUSB7");
}

// Both failures return an empty path, so the reason is what tells them apart: a valid number with
// no device behind it names the missing position and the variable that could set it, while LPT1 is
// refused as a name.
TEST_F(ComMapping, ANumberWithNoDeviceMapsToNothingAndSaysWhy) {
    ::setenv(kVariable, "", 1);  // empty counts as unset
    std::string reason;
    EXPECT_EQ(platform::devicePathForPortName("COM4711", &reason), "");
    EXPECT_NE(reason.find("4711th"), std::string::npos) << reason;
    EXPECT_NE(reason.find(kVariable), std::string::npos) << reason;

    EXPECT_EQ(platform::devicePathForPortName("LPT1", &reason), "");
    EXPECT_NE(reason.find("not a COM port name"), std::string::npos) << reason;
}

TEST_F(ComMapping, WithoutSettingsComNIsTheNthDevicePresent) {
    const auto devices = platform::serialDevicesPresent();
    // One entry more than there are devices is asked for, so the end of the list is covered on
    // every machine. With two devices, COM1 and COM2 get them in order and COM3 gets an empty
    // path; with none, COM1 alone is checked. Each entry needs a reason, mapped or not.
    const auto map = platform::comPortMap(static_cast<int>(devices.size()) + 1);
    ASSERT_EQ(map.size(), devices.size() + 1);
    for (std::size_t i = 0; i < map.size(); ++i) {
        const std::string variable = "QT418_" + map[i].name;
        if (std::getenv(variable.c_str()) != nullptr)
            continue;  // the user's own setting wins
        EXPECT_EQ(map[i].name, "COM" + std::to_string(i + 1));
        EXPECT_EQ(map[i].device, i < devices.size() ? devices[i] : "");
        EXPECT_FALSE(map[i].reason.empty());
    }
}

// The result is sorted and free of duplicates: COM14 appears twice but is listed once, and com12
// counts despite its case. COM10 is the boundary and stays out; COM011 and "COM 15" are not port
// names.
TEST(ComPortNames, TheNumbersAboveTenOfAPortList) {
    // As Windows' serial device map may hold them: unsorted, twice, built-in ports, oddities.
    EXPECT_EQ(platform::comNumbersAboveTen({"COM14", "COM3", "COM11", "com12", "COM14", "COM10",
                                            "LPT1", "", "COM011", "COM 15", "COM256"}),
              (std::vector<int>{11, 12, 14, 256}));
    EXPECT_TRUE(platform::comNumbersAboveTen({}).empty());
}

TEST(ComPortNames, WhatASystemCallsThePortIsShownWithoutThePortAgain) {
    // The port in brackets is cut only if it is this port, in either case, and something remains:
    // "(COM3)" alone is kept, and so is (COM4) on COM14. Of a text starting with @, only the part
    // after the semicolon is shown, or nothing if there is none. A control character comes out as
    // visible text, and the trailing space goes.
    const struct {
        const char* said;
        const char* port;
        const char* shown;
    } cases[] = {
        {"USB Serial Port (COM14)", "COM14", "USB Serial Port"},
        {"USB Serial Port (com14)", "COM14", "USB Serial Port"},
        {"USB Serial Port (COM4)", "COM14", "USB Serial Port (COM4)"},
        {"@oem12.inf,%vid_0403&pid_6001.devicedesc%;USB Serial Port", "COM14", "USB Serial Port"},
        {"@oem12.inf,%desc%", "COM14", ""},
        {"FT232R USB UART", "COM3", "FT232R USB UART"},
        {"(COM3)", "COM3", "(COM3)"},
        {"", "COM3", ""},
        {"Port\x1b[2J ", "COM3", "Port\\x1B[2J"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::friendlyPortName(c.said, c.port), c.shown) << c.said;
}

}  // namespace
