/*
 * Builds the firmware fixtures that the tests feed to the reader and the tool. Record is the base:
 * the S-record helpers wrap it with a fixed type and address width, Text joins their lines, and
 * Scrambled turns such a text into its scrambled form, with the built-in table or one from
 * OwnKeyTable, which KeyFileText writes out as a key file. TempDir keeps the resulting files in a
 * folder that lives as long as the object. ReturnsWithin guards calls that could block on a FIFO.
 */
#include "tests/firmware/SflTestFiles.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "plv724/firmware/SflLines.h"
#include "plv724/firmware/U_Decrypt.h"

#ifdef _WIN32
#include <process.h>
#define QT418_GETPID _getpid
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define QT418_GETPID getpid
#endif

namespace fwtest {

std::string Record(int type, std::uint32_t address, const std::vector<std::uint8_t>& data,
                   int addressBytes) {
    // The count is one byte: a longer record cannot be written, only a malformed one.
    if (data.size() + static_cast<std::size_t>(addressBytes) + 1 > 0xFF) {
        throw std::invalid_argument("an S-record holds at most " +
                                    std::to_string(0xFE - addressBytes) + " data bytes");
    }
    std::vector<std::uint8_t> body;
    // The count covers address, data and checksum, but not itself. S2(0x100, {1, 2, 3}) has count
    // 3 + 3 + 1 = 7; the bytes sum to 0x0E, the checksum is its complement F1, and the line reads
    // S207000100010203F1.
    body.push_back(
        static_cast<std::uint8_t>(data.size() + static_cast<std::size_t>(addressBytes) + 1));
    // High byte first; address bits above `addressBytes` are dropped without an error.
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : body)
        sum += b;
    body.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    char pair[3];
    for (auto b : body) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line;
}

std::string S1(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    return Record(1, address, data, 2);
}
std::string S2(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    return Record(2, address, data, 3);
}
std::string S3(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    return Record(3, address, data, 4);
}
std::string Header() {
    return Record(0, 0, {'Q', 'T', '4', '1', '8'}, 2);
}
std::string EndS9() {
    return Record(9, 0, {}, 2);
}

std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

std::string Scrambled(std::string_view plainText, const firmware::KeyTable& key) {
    const auto lines = firmware::SplitSflLines(plainText);
    std::vector<std::string> out;
    // Runs on from line to line: line ends use up no key position, and neither does the "VS"
    // marker.
    int keyPos = 0;
    bool inRecords = false;
    for (const auto& line : lines) {
        // Only the first S0 line becomes the marker; a later one is scrambled whole, like any
        // record.
        if (!inRecords && line.size() >= 2 && line[0] == 'S' && line[1] == '0') {
            inRecords = true;
            out.push_back("VS" +
                          firmware::ScrambleText(std::string_view(line).substr(2), keyPos, key));
        } else if (inRecords) {
            out.push_back(firmware::ScrambleText(line, keyPos, key));
        } else {
            out.push_back(line);
        }
    }
    return Text(out);
}

firmware::KeyTable OwnKeyTable(std::uint8_t seed) {
    firmware::KeyBytes bytes{};
    // 0x50..0x99 like the built-in table, but a different byte at every position.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The range keeps scrambled records clear of line ends: '0' + 0x50 = 0x80 is the lowest
        // sum and 'S' + 0x99 = 0xEC the highest.
        auto b = static_cast<std::uint8_t>(0x50 + (seed + i * 29) % 0x4A);
        if (b == firmware::KeyTable::BuiltIn().Byte(static_cast<int>(i)))
            b = static_cast<std::uint8_t>(b == 0x99 ? 0x50 : b + 1);
        bytes[i] = b;
    }
    return firmware::KeyTable(bytes);
}

std::string KeyFileText(const firmware::KeyTable& key) {
    std::string text = "# PLV724 key table\n";
    const firmware::KeyBytes bytes = key.Bytes();
    char pair[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
        text += (i % 8 == 7 || i + 1 == bytes.size()) ? "\n" : " ";
    }
    return text;
}

// Values wrap at 256: Bytes(3, 0xFE) gives FE FF 00.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first, std::uint8_t step) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i * step);
    return bytes;
}

#ifndef _WIN32
void MakeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path);
}

bool ReturnsWithin(std::chrono::seconds limit, const std::string& fifo,
                   const std::function<void()>& call) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    // Taken before the loop, so a call that returns only because the FIFO was opened still counts
    // as late. The loop ends only with the call: `fifo` must be the one thing it can block on.
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // O_RDWR never blocks on Linux; it releases a reader waiting in open, and its close
        // ends a reader waiting in read.
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // Join comes before get: get may throw, and destroying a thread not yet joined ends the
    // program.
    runner.join();
    done.get();  // the call's own exception, if any
    return inTime;
}
#endif

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("qt418_fw_" + std::to_string(QT418_GETPID()) + "_" + std::to_string(counter++));
    // Clears what an earlier process with the same id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// An empty name gives the folder with a separator at its end, so a file name can be appended
// directly.
std::string TempDir::Path(const std::string& name) const {
    return (dir_ / name).string();
}

std::string TempDir::Write(const std::string& name, std::string_view content) const {
    const std::string path = Path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write fixture " + path);
    return path;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string TempDir::ReadBack(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace fwtest
