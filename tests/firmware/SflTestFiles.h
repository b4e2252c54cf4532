// Small SFL fixtures made in the tests: S-records with their checksums, the scrambled form
// of a plain text, and files in a folder of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plv724/firmware/KeyTable.h"

namespace fwtest {

// "S<type>" + count + address + data + checksum; `addressBytes` 2, 3 or 4.
std::string Record(int type, std::uint32_t address, const std::vector<std::uint8_t>& data, int addressBytes);
std::string S1(std::uint32_t address, const std::vector<std::uint8_t>& data);
std::string S2(std::uint32_t address, const std::vector<std::uint8_t>& data);
std::string S3(std::uint32_t address, const std::vector<std::uint8_t>& data);
std::string Header();  // an S0 record
std::string EndS9();

// Lines joined with CR LF, each ended.
std::string Text(const std::vector<std::string>& lines);

// The scrambled form of a plain text: preamble as is, "VS" marker, the rest scrambled from
// key position 0 with `key`. Lines end in CR LF.
std::string Scrambled(std::string_view plainText,
                      const firmware::KeyTable& key = firmware::KeyTable::BuiltIn());

// A key table of the tests' own, unlike the built-in one at every position, whose bytes keep
// S-record text clear of line ends and of "VS".
firmware::KeyTable OwnKeyTable(std::uint8_t seed = 0x51);
// The key file text of a table: a comment, then the pairs in rows.
std::string KeyFileText(const firmware::KeyTable& key);

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first, std::uint8_t step = 1);

#ifndef _WIN32
// Makes a FIFO at path.
void MakeFifo(const std::string& path);
// Runs `call` on a thread of its own. If it has not returned within `limit` (a regression that
// blocks on the FIFO at `fifo`), the FIFO is opened and closed for writing until it does, which
// lets a blocked open or read go on; false then: the test fails instead of hanging.
bool ReturnsWithin(std::chrono::seconds limit, const std::string& fifo,
                   const std::function<void()>& call);
#endif

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Write(const std::string& name, std::string_view content) const;
    std::string Path(const std::string& name) const;
    std::string ReadBack(const std::string& name) const;

private:
    std::filesystem::path dir_;
};

}  // namespace fwtest
