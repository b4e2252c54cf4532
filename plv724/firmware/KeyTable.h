// The descrambling key table: the built-in one, or one that the owner supplies in a key file
// (PLV724.key), and where that file is looked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

constexpr int kKeyLength = 43;
using KeyBytes = std::array<std::uint8_t, kKeyLength>;

inline constexpr const char* kKeyFileName = "PLV724.key";
// A key file is 43 pairs and some comments; anything far larger is no key file.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

class KeyTable {
public:
    explicit KeyTable(const KeyBytes& bytes);
    // The table that scrambled files are read with when no key file is present.
    static const KeyTable& BuiltIn();

    // The key byte at a position; a position outside 0..42 is brought back into range.
    std::uint8_t Byte(int keyPos) const;
    KeyBytes Bytes() const;
    bool operator==(const KeyTable& other) const { return Bytes() == other.Bytes(); }

    // The key repeated, so that a run of characters meets its key bytes in one straight loop
    // (which the compiler vectorises) instead of wrapping the position per character.
    static constexpr std::size_t kRunRepeats = 96;
    static constexpr std::size_t kMaxRun = kKeyLength * (kRunRepeats - 1);
    // Key bytes from position 0..42 on, at least kMaxRun of them.
    const std::uint8_t* Run(std::size_t keyPos) const { return stream_.data() + keyPos; }

private:
    std::array<std::uint8_t, kKeyLength * kRunRepeats> stream_{};
};

// The table in use for every pass over a scrambled file, and where it came from.
struct KeySource {
    KeyTable table = KeyTable::BuiltIn();
    std::string file;  // the key file it was read from; empty: the built-in table
    // Set when a key file is present but cannot be used: the whole reason, naming the file.
    // Scrambled files are then refused; no other table stands in for the owner's.
    std::string error;
    std::vector<std::string> folders;  // where a key file was looked for, in order
    bool named = false;  // the key file was given by name (--key): no folder was searched
};

// The key file's text: 43 hexadecimal pairs separated by white space, lines that begin with
// '#' are comments. Throws EKeyTableError naming fileName and what is wrong.
KeyTable ParseKeyTable(std::string_view text, const std::string& fileName);
// Reads and parses a key file; throws EKeyTableError, also when it cannot be read or is no
// regular file (a FIFO is refused, never waited on).
KeyTable ReadKeyFile(const std::string& fileName);

// Where a key file is looked for, in order: the working folder, then the user's
// configuration folder ($XDG_CONFIG_HOME/PLV724, else ~/.config/PLV724; on Windows
// %APPDATA%\PLV724).
std::vector<std::string> KeyFileFolders(const std::string& workingFolder);
// The first key file present in those folders, read; the built-in table when none is.
// Present means anything by that name: a link that leads nowhere or in a loop, or a name in a
// folder that cannot be searched, is a key file that cannot be used, never passed over.
// Never throws: a key file that cannot be used is reported in `error`.
KeySource FindKeyTable(const std::string& workingFolder);
// A key file named by the user; throws EKeyTableError.
KeySource KeySourceFromFile(const std::string& fileName);

// "the built-in key table" or "the key table of "FILE"".
std::string DescribeKeyTable(const KeySource& key);
// "in A, or in B": the folders where a key file is looked for.
std::string DescribeKeyFolders(const KeySource& key);

}  // namespace firmware
