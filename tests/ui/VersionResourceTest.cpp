// The version reader on a real version block: this test program carries the block that
// PLV724's resource script writes, whose values end in an explicit NUL of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plv724/ui/VersionResource.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct ValueCase {
    const char* name;
    std::string raw;  // as the platform hands it over; the length counts the NULs
    std::string text;
};

class VersionValueTextTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(VersionValueTextTest, TheValueEndsAtItsFirstNul) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(ui::VersionValueText(c.raw.data(), c.raw.size()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, VersionValueTextTest,
    ::testing::Values(ValueCase{"Terminated", std::string("PLV724\0", 7), "PLV724"},
                      ValueCase{"ExplicitNul", std::string("PLV724\0\0", 8), "PLV724"},
                      ValueCase{"Unterminated", std::string("2.01"), "2.01"},
                      ValueCase{"Empty", std::string("\0", 1), ""}),
    [](const auto& row) { return std::string(row.param.name); });

#ifdef _WIN32
TEST(VersionResource, TheProgramsBlockGivesTheNameWithoutTheExplicitNul) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const auto block = ui::ReadVersionResource(path);
    ASSERT_TRUE(block.has_value()) << "the test program carries no version block";
    ASSERT_FALSE(block->translations.empty());
    EXPECT_EQ(block->translations.front(), 0x04E40409u);
    const auto name = block->strings.find("\\StringFileInfo\\040904E4\\ProductName");
    ASSERT_NE(name, block->strings.end());
    EXPECT_EQ(name->second, "PLV724");
    // The resource and the built-in values are one version, the build's project version.
    const auto version = block->strings.find("\\StringFileInfo\\040904E4\\ProductVersion");
    ASSERT_NE(version, block->strings.end());
    EXPECT_EQ(version->second, PLV724_PRODUCT_VERSION);
    // The fixed part carries the same major and minor number.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    std::vector<char> data(GetFileVersionInfoSizeA(path, nullptr));
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, static_cast<DWORD>(data.size()), data.data()));
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    const std::string text = PLV724_PRODUCT_VERSION;
    const auto dot = text.find('.');
    ASSERT_NE(dot, std::string::npos);
    EXPECT_EQ(HIWORD(fixed->dwProductVersionMS), std::stoul(text.substr(0, dot)));
    EXPECT_EQ(LOWORD(fixed->dwProductVersionMS), std::stoul(text.substr(dot + 1)));
}

TEST(VersionResource, AFileWithoutABlockGivesNothing) {
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    EXPECT_FALSE(ui::ReadVersionResource(std::string(system) + "\\no-such-file.exe").has_value());
}
#endif

}  // namespace
