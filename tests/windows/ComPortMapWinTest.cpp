// Windows' serial device map read as the port lists read it: an entry the test adds, as Windows
// does for a new adapter, is offered after COM1 to COM10; one it removes is gone again.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/ComPortMap.h"
#include "platform/SerialPort.h"

namespace {

// Writes a made-up port into the registry key where Windows lists its serial ports, then reads the
// port list back through the platform code. The entry lives as long as a DeviceMapEntry object, so
// the inner block of the test decides when it disappears, and the list is read once inside that
// block and once after it. The test changes the real map of the machine it runs on.
constexpr wchar_t kMap[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The entry is set and deleted under this name, so it must not be one that a real device uses.
constexpr wchar_t kValue[] = L"\\Device\\Qt418Test4710";

// Adds the entry on construction and removes it on destruction, also when an ASSERT leaves the
// test early. The key stays open in between, and its KEY_SET_VALUE right covers both setting and
// deleting. Added() is false if either the open or the write failed.
class DeviceMapEntry {
public:
    explicit DeviceMapEntry(const wchar_t* portName) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMap, 0, KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        // REG_SZ sizes are in bytes and include the terminator: "COM4710" gives (7 + 1) * 2 = 16.
        const DWORD bytes = static_cast<DWORD>((std::wcslen(portName) + 1) * sizeof(wchar_t));
        added_ = RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(portName),
                                bytes) == ERROR_SUCCESS;
    }
    ~DeviceMapEntry() {
        if (key_ == nullptr)
            return;
        RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
    }
    DeviceMapEntry(const DeviceMapEntry&) = delete;
    DeviceMapEntry& operator=(const DeviceMapEntry&) = delete;
    bool Added() const { return added_; }

private:
    HKEY key_ = nullptr;
    bool added_ = false;
};

// Keeps the order, so a position found in the numbers is also the position in ports.
std::vector<int> Numbers(const std::vector<platform::ComPortEntry>& ports) {
    std::vector<int> numbers;
    for (const platform::ComPortEntry& e : ports)
        numbers.push_back(e.number);
    return numbers;
}

TEST(DeviceMap, AnEntryTheSystemAddsIsOfferedAfterTheTen) {
    {
        DeviceMapEntry entry(L"COM4710");
        // Wine's prefix lets its user write the map; on Windows this wants an administrator.
        ASSERT_TRUE(entry.Added()) << "the serial device map cannot be written";
        const std::vector<platform::ComPortEntry> ports = platform::comPortsPresent();
        // The ten fixed ports plus the added one; the indexing and begin() + 10 below rely on it.
        ASSERT_GE(ports.size(), 11U);
        for (int n = 1; n <= 10; ++n)
            EXPECT_EQ(ports[static_cast<std::size_t>(n - 1)].name, "COM" + std::to_string(n));
        const std::vector<int> numbers = Numbers(ports);
        EXPECT_TRUE(std::is_sorted(numbers.begin() + 10, numbers.end()));
        const auto at = std::find(numbers.begin(), numbers.end(), 4710);
        ASSERT_NE(at, numbers.end());
        const platform::ComPortEntry& e = ports[static_cast<std::size_t>(at - numbers.begin())];
        EXPECT_EQ(e.name, "COM4710");
        // Unescaped this is \\.\COM4710, the form Windows needs to open ports above COM9.
        EXPECT_EQ(e.device, "\\\\.\\COM4710");
        EXPECT_EQ(e.reason, "in the system's serial device map");
        std::string reason;
        platform::devicePathForPortName("COM4709", &reason);
        EXPECT_EQ(reason, "not in the system's serial device map");
    }
    // The entry was deleted at the end of the block above, so a fresh read must no longer find it.
    const std::vector<int> after = Numbers(platform::comPortsPresent());
    EXPECT_EQ(std::find(after.begin(), after.end(), 4710), after.end());
}

}  // namespace
