// The program's version block: product name and version, the way the platform's version
// resource answers queries about them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ui {

// Keys of the string table, in the order of their indices.
inline constexpr const char* kVersionKeys[12] = {
    "Comments",        "CompanyName",     "FileDescription",  "FileVersion",
    "InternalName",    "LegalCopyright",  "LegalTrademarks",  "OriginalFilename",
    "PrivateBuild",    "ProductName",     "ProductVersion",   "SpecialBuild"};
inline constexpr std::uint8_t kVersionProductName = 9;
inline constexpr std::uint8_t kVersionProductVersion = 10;

struct VersionBlock {
    // language in the low 16 bits, code page in the high 16 bits
    std::vector<std::uint32_t> translations;
    // "\StringFileInfo\040904E4\ProductName" -> "PLV724"
    std::map<std::string, std::string> strings;
};

// The block built into this program (on Windows the same values are also its resource).
const VersionBlock* ProgramVersionBlock();

// One value of the block. Leaves Value alone when there is no block or no such value; the
// value comes with its terminating NUL as last character, as the platform reports a string's
// length. Throws std::runtime_error when the block has no translation list.
void GetVersionInfo(std::uint8_t Index, std::string& Value);
void GetVersionInfo(const VersionBlock* block, std::uint8_t Index, std::string& Value);

}  // namespace ui
