// Our image against srec_cat's on the same S-record files, and the scrambled form of each.
#include "plv724/firmware/SflFile.h"
#include "tests/firmware/SflTestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fwtest::Record;

// Deterministic data, so a failure can be reproduced.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    // The unsigned arithmetic wraps modulo 2^32, so one seed gives the same sequence on every
    // platform.
    std::uint32_t Next() { return state_ = state_ * 1664525u + 1013904223u; }
    std::vector<std::uint8_t> Data(std::size_t count) {
        std::vector<std::uint8_t> data(count);
        // The top byte of each state is taken because the low bits of a generator with a
        // power-of-two modulus repeat after short periods.
        for (auto& b : data) b = static_cast<std::uint8_t>(Next() >> 24);
        return data;
    }

private:
    std::uint32_t state_;
};

// Only the digits A to F change, so the leading S stays a capital and the line still counts as a
// record: "S20AFF" becomes "S20aff".
std::string Lower(std::string line) {
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] >= 'A' && line[i] <= 'F') line[i] = static_cast<char>(line[i] - 'A' + 'a');
    }
    return line;
}

struct PeerFile {
    const char* name;
    std::vector<std::string> lines;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name for a failure
// instead of a raw dump of the struct.
void PrintTo(const PeerFile& row, std::ostream* os) { *os << row.name; }


std::vector<PeerFile> PeerFiles() {
    // One generator feeds the files in turn, each draw in its own statement, so the data is fixed.
    // Adding a record in the middle changes the data of what comes after it.
    Lcg rng(418);
    std::vector<PeerFile> files;
    const std::string header = Record(0, 0, {'K', 'P', '2', '0', '7'}, 2);

    PeerFile s1{"S1ShortWithGaps", {header}};
    // The data lengths cycle through 2, 3 and 1 bytes: 0x10 % 3 is 1, and the step 0x3F1 (1009)
    // leaves remainder 1. The gaps between records must come out as the fill byte.
    for (std::uint32_t a = 0x10; a < 0xFF00; a += 0x3F1) s1.lines.push_back(Record(1, a, rng.Data(1 + a % 3), 2));
    s1.lines.push_back(Record(9, 0, {}, 2));
    files.push_back(s1);

    PeerFile s2{"S2LongLowerCaseS5S8", {header}};
    // 251 data bytes, three address bytes and the checksum make a count of 255, the most the
    // one-byte count field can hold.
    for (std::uint32_t a = 0x10000; a < 0x30000; a += 0x1000) s2.lines.push_back(Lower(Record(2, a, rng.Data(251), 3)));
    // The header is no data record, so it is taken off: 33 lines so far give a count of 32.
    s2.lines.push_back(Record(5, s2.lines.size() - 1, {}, 2));
    s2.lines.push_back(Record(8, 0x10000, {}, 3));
    files.push_back(s2);

    PeerFile s3{"S3UpToTheLastByteS7", {header}};
    for (std::uint32_t a = 0x40000; a < 0x60000; a += 0x2000) s3.lines.push_back(Record(3, a, rng.Data(32), 4));
    // 0x5FFE0 + 32 is 0x60000, so this record fills the image exactly to its end; an off-by-one in
    // the upper bound would show here.
    s3.lines.push_back(Record(3, 0x5FFE0, rng.Data(32), 4));
    s3.lines.push_back(Record(7, 0, {}, 4));
    files.push_back(s3);

    PeerFile overlap{"OverlappingRecordsLaterWins", {header}};
    overlap.lines.push_back(Record(2, 0x100, rng.Data(64), 3));
    // The first record covers 0x100 to 0x13F. This one overwrites 0x120 to 0x13F, and the next,
    // starting below both, overwrites 0x100 to 0x107.
    overlap.lines.push_back(Record(2, 0x120, rng.Data(64), 3));
    overlap.lines.push_back(Record(1, 0x0F8, rng.Data(16), 2));
    overlap.lines.push_back(Record(9, 0, {}, 2));
    files.push_back(overlap);

    PeerFile mixed{"MixedOutOfOrder", {header}};
    mixed.lines.push_back(Record(3, 0x55555, rng.Data(100), 4));
    mixed.lines.push_back(Record(1, 0x1234, rng.Data(7), 2));
    mixed.lines.push_back(Record(2, 0x2ABCD, rng.Data(200), 3));
    mixed.lines.push_back(Lower(Record(1, 0x0000, rng.Data(1), 2)));
    // The count takes in the four data records whatever their type: two S1, one S2 and one S3.
    mixed.lines.push_back(Record(5, 4, {}, 2));
    mixed.lines.push_back(Record(9, 0, {}, 2));
    files.push_back(mixed);

    PeerFile full{"FullSizeS2", {header}};
    for (std::uint32_t a = 0; a < firmware::kImageSize; a += 32)
        full.lines.push_back(Record(2, a, rng.Data(32), 3));
    full.lines.push_back(Record(8, 0, {}, 3));
    files.push_back(full);
    return files;
}

// Runs srec_cat through the shell and collects the binary image from its standard output, with
// every address no record covers set to 0xFF. Its messages go to a file, so they cannot mix with
// the image bytes.
std::vector<std::uint8_t> SrecCatImage(const fwtest::TempDir& dir, const std::string& file) {
    // -multiple lets later records overwrite earlier ones, as the updater does.
    const std::string command = std::string(SREC_CAT_PATH) + " -multiple '" + file +
                                "' -fill 0xFF 0 0x60000 -o - -binary 2>'" + dir.Path("srec_cat.err") + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::uint8_t> image;
    // The empty image returned here fails the caller's size assertion.
    if (pipe == nullptr) return image;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) image.insert(image.end(), chunk, chunk + got);
    // pclose waits for the command to end, so the error file is complete when it is read back for
    // the message.
    EXPECT_EQ(pclose(pipe), 0) << dir.ReadBack("srec_cat.err");
    return image;
}

class PeerCheck : public ::testing::TestWithParam<PeerFile> {};

TEST_P(PeerCheck, ImageEqualsSrecCatsAndScrambledFormEqualsPlain) {
    fwtest::TempDir dir;
    const std::string plainText = fwtest::Text(GetParam().lines);
    const std::string plainFile = dir.Write("plain.SFL", plainText);
    const std::string scrambledFile = dir.Write("scrambled.SFL", fwtest::Scrambled(plainText));

    const std::vector<std::uint8_t> peer = SrecCatImage(dir, plainFile);
    int keyPos = 0;
    const auto plain = firmware::BuildFirmwareImage(plainFile, keyPos);
    // Each call starts again from key position 0, so no result depends on what the call before
    // left in keyPos.
    keyPos = 0;
    const auto scrambled = firmware::BuildFirmwareImage(scrambledFile, keyPos);

    ASSERT_EQ(peer.size(), firmware::kImageSize);
    // Comparing inside EXPECT_TRUE keeps the image bytes out of the failure message.
    EXPECT_TRUE(plain.bytes == peer);
    EXPECT_TRUE(scrambled.bytes == peer);
    // srec_cat's output carries neither of these values, so they are compared only between the two
    // forms of the file.
    EXPECT_EQ(scrambled.imageSum, plain.imageSum);
    EXPECT_EQ(scrambled.highestBlock, plain.highestBlock);
    keyPos = 0;
    const std::string plainLine = firmware::DisplayChecksumLine(plainFile, keyPos);
    keyPos = 0;
    EXPECT_EQ(firmware::DisplayChecksumLine(scrambledFile, keyPos), plainLine);
}

INSTANTIATE_TEST_SUITE_P(Files, PeerCheck, ::testing::ValuesIn(PeerFiles()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
