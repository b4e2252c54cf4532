// The image is built on every selection of a file and every write attempt: a full-size
// file (0x60000 data bytes in S2 records of 32 bytes, about 0.95 MB of text) should build
// in well under a millisecond, plain or scrambled.
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/U_Decrypt.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Times how long a firmware image takes to build from S-record text, read from a file or already
// in memory. FullSizePlainFile makes the input line by line with Record, ScrambledForm rewrites it
// where the scrambled form is wanted, and BuildFromFile puts it in a temporary file that each
// iteration reads anew. The input is prepared outside the timed loops and is the same on every
// run, so results can be compared.
constexpr std::uint32_t kRecordBytes = 32;

std::string Record(int type, std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    // The length field counts three address bytes, the data and the checksum, hence count + 4.
    // With 32 data bytes at address 0x20 the line starts S224000020.
    unsigned sum = count + 4 + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF);
    char text[16];
    std::snprintf(text, sizeof text, "S%d%02X%06X", type, count + 4, address & 0xFFFFFF);
    std::string line = text;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", data[i]);
        line += text;
        sum += data[i];
    }
    std::snprintf(text, sizeof text, "%02X", ~sum & 0xFF);
    return line + text;
}

std::string FullSizePlainFile() {
    std::string text = "KP207_V0102 main unit firmware\r\nS00800004B50323037C3\r\n";
    std::uint8_t data[kRecordBytes];
    std::uint32_t seed = 418;
    for (std::uint32_t address = 0; address < firmware::kImageSize; address += kRecordBytes) {
        // The fixed seed gives the same bytes on every call; the top byte is taken because the low
        // bits of such a generator repeat after a few steps.
        for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        text += Record(2, address, data, kRecordBytes) + "\r\n";
    }
    return text + "S804000000FB\r\n";
}

std::string ScrambledForm(const std::string& plain) {
    std::string out;
    int keyPos = 0;
    bool inRecords = false;
    std::size_t start = 0;
    while (start < plain.size()) {
        // Every line must end in CR LF, as those of FullSizePlainFile do: without one, end + 2
        // would wrap around to 1.
        const std::size_t end = plain.find("\r\n", start);
        const std::string line = plain.substr(start, end - start);
        start = end + 2;
        if (!inRecords && line.rfind("S0", 0) == 0) {
            inRecords = true;
            // VS replaces S0 and only the rest of the line is scrambled. One keyPos serves all
            // calls, and line ends are not passed to ScrambleText.
            out += "VS" + firmware::ScrambleText(line.substr(2), keyPos) + "\r\n";
        } else {
            out += (inRecords ? firmware::ScrambleText(line, keyPos) : line) + "\r\n";
        }
    }
    return out;
}

std::string WriteFile(const std::string& name, const std::string& text) {
    const auto path = (std::filesystem::temp_directory_path() / name).string();
    // Binary mode keeps CR LF as it is, and the temporary stream closes with this statement, so
    // the file is complete before it is read.
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
}

void BuildFromFile(benchmark::State& state, bool scrambled) {
    const std::string plain = FullSizePlainFile();
    const std::string text = scrambled ? ScrambledForm(plain) : plain;
    const std::string path = WriteFile(scrambled ? "qt418_bench_scrambled.SFL" : "qt418_bench_plain.SFL", text);
    for (auto _ : state) {
        int keyPos = 0;
        auto image = firmware::BuildFirmwareImage(path, keyPos);
        benchmark::DoNotOptimize(image.imageSum);
        // No return here, so the temporary file is still removed below.
        if (image.highestBlock != firmware::kBlockCount - 1)
            state.SkipWithError("wrong highest block");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
    std::filesystem::remove(path);
}

void BM_BuildFirmwareImagePlain(benchmark::State& state) { BuildFromFile(state, false); }
void BM_BuildFirmwareImageScrambled(benchmark::State& state) { BuildFromFile(state, true); }

void BM_BuildFromMemoryPlain(benchmark::State& state) {
    const std::string text = FullSizePlainFile();
    for (auto _ : state) {
        int keyPos = 0;
        auto image = firmware::BuildFirmwareImageFromText(text, keyPos);
        benchmark::DoNotOptimize(image.imageSum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_BuildFirmwareImagePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildFirmwareImageScrambled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildFromMemoryPlain)->Unit(benchmark::kMicrosecond);
