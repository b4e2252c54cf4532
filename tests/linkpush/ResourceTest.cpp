// Linkpush's resources as Windows reads them: this test program carries linkpush/Linkpush.rc.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Checks the version block and the icon group of the running test executable against fixed
// expected values. OwnVersionBlock copies the block into a vector, and an empty vector stands for
// a failure at either step, a truncated path included. VerQueryValueW hands back pointers into
// that vector, so each test keeps its block alive while it compares. The icon test reads the group
// resource directly through packed structs.
std::vector<char> OwnVersionBlock() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoW(path, 0, size, data.data()))
        return {};
    return data;
}

struct StringCase {
    const char* name;
    const wchar_t* key;
    std::wstring value;
};

class LinkpushVersionString : public ::testing::TestWithParam<StringCase> {};

TEST_P(LinkpushVersionString, HoldsTheProgramsValue) {
    std::vector<char> block = OwnVersionBlock();
    ASSERT_FALSE(block.empty()) << "no version block";
    void* value = nullptr;
    UINT length = 0;
    // The sub-block name is language then code page in hex: 0411 is Japanese, 04B0 is 1200,
    // Unicode.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041104B0\\") + GetParam().key;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length)) << GetParam().name;
    const auto* text = static_cast<const wchar_t*>(value);
    // The length counts the terminating null, which wcsnlen leaves out; an empty value compares as
    // L"" whether the length is 0 or 1.
    EXPECT_EQ(std::wstring(text, wcsnlen(text, length)), GetParam().value) << GetParam().name;
}

// The Japanese texts are half-width katakana: "ｱﾌﾟﾘｹｰｼｮﾝ" (application).
const std::wstring kApplication = L"\uFF71\uFF8C\uFF9F\uFF98\uFF79\uFF70\uFF7C\uFF6E\uFF9D";

INSTANTIATE_TEST_SUITE_P(
    Strings, LinkpushVersionString,
    ::testing::Values(StringCase{"ProductName", L"ProductName", L"Linkpush " + kApplication},
                      StringCase{"FileDescription", L"FileDescription",
                                 L"Linkpush MFC " + kApplication},
                      StringCase{"InternalName", L"InternalName", L"Linkpush"},
                      StringCase{"OriginalFilename", L"OriginalFilename", L"Linkpush.EXE"},
                      StringCase{"FileVersion", L"FileVersion", L"1, 0, 0, 1"},
                      StringCase{"ProductVersion", L"ProductVersion", L"1, 0, 0, 1"},
                      StringCase{"CompanyName", L"CompanyName", L""},
                      StringCase{"LegalTrademarks", L"LegalTrademarks", L""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LinkpushVersionBlock, JapaneseUnicodeAndVersion1001) {
    std::vector<char> block = OwnVersionBlock();
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_GE(length, sizeof(DWORD));
    // The language sits in the low word and the code page in the high word, so 0411 and 04B0 read
    // as 0x04B00411.
    EXPECT_EQ(*static_cast<const DWORD*>(value), 0x04B00411u);
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
}

#pragma pack(push, 2)
// Packed to 2, an entry takes 14 bytes; default alignment would pad it to 16 and move the first
// entry from offset 6 to 8.
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
struct GroupIconDir {
    WORD reserved, type, count;
    GroupIconEntry entries[1];
};
#pragma pack(pop)

TEST(LinkpushIcon, Icon128HoldsTwo32PixelImagesWith256And16Colours) {
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14));
    ASSERT_NE(found, nullptr) << "no icon group 128";
    const auto* dir = static_cast<const GroupIconDir*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(dir, nullptr);
    // Fatal, because the loop indexes past the declared entries[1] into the entries that follow it
    // in the resource.
    ASSERT_EQ(dir->count, 2);
    std::vector<int> bits;
    for (int i = 0; i < dir->count; ++i) {
        EXPECT_EQ(dir->entries[i].width, 32);
        EXPECT_EQ(dir->entries[i].height, 32);
        bits.push_back(dir->entries[i].bitCount);
    }
    // The order counts too: 8 bits (256 colours) comes before 4 bits (16 colours).
    EXPECT_EQ(bits, (std::vector<int>{8, 4}));
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128)), nullptr);
}

}  // namespace
