// The image builder over the plain and the scrambled form of the same files.
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/SflLines.h"
#include "plv724/firmware/U_Decrypt.h"
#include "tests/firmware/SflTestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fwtest::EndS9;
using fwtest::Header;
using fwtest::S1;
using fwtest::S2;
using fwtest::S3;
using fwtest::Text;

constexpr std::uint32_t kAllErasedSum = 0x60000u * 0xFFu;  // 0x05FA0000

enum class Form { Plain, Scrambled };

std::string FormName(Form form) { return form == Form::Plain ? "Plain" : "Scrambled"; }
void PrintTo(Form form, std::ostream* os) { *os << FormName(form); }

class ImageBuilder : public ::testing::TestWithParam<Form> {
protected:
    // Builds `plainText` in the form under test, from key position 0, through a file.
    firmware::FirmwareImage Build(const std::string& plainText, firmware::SflStats* stats = nullptr,
                                  firmware::RecordCheck check = firmware::RecordCheck::Verify) {
        const std::string text = GetParam() == Form::Plain ? plainText : fwtest::Scrambled(plainText);
        int keyPos = 0;
        return firmware::BuildFirmwareImage(dir_.Write("KP207_V0001.SFL", text), keyPos, stats, check);
    }

    fwtest::TempDir dir_;
};

std::uint32_t SumOf(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (auto b : bytes) sum += b;
    return sum;
}

TEST_P(ImageBuilder, MarkerAndEndRecordOnlyGiveErasedImage) {
    const auto image = Build(Text({"Release 1.00", Header(), EndS9()}));
    ASSERT_EQ(image.bytes.size(), firmware::kImageSize);
    EXPECT_EQ(image.bytes, std::vector<std::uint8_t>(firmware::kImageSize, 0xFF));
    EXPECT_EQ(image.imageSum, kAllErasedSum);
    EXPECT_EQ(image.highestBlock, 0);
    EXPECT_EQ(firmware::FormatDisplayChecksum(image.imageSum), "     [CHECK SUM]    07F80000");
    EXPECT_EQ(firmware::FormatPcChecksum(image.imageSum), "CHECKSUM\r\n        05FA0000 (PC)");
}

struct DataCase {
    const char* name;
    std::vector<std::string> records;  // after the preamble and the S0 marker
    std::map<std::uint32_t, std::uint8_t> bytes;  // offsets that are not 0xFF
    std::int32_t highestBlock;
};

const std::vector<DataCase>& DataCases() {
    static const std::vector<DataCase> cases = {
        {"OneZeroByteAnywhere", {S2(0x12345, {0x00}), EndS9()}, {{0x12345, 0x00}}, 0x12345 / 128},
        {"S1Count13IsSixteenBytesAtZero",
         {"S1130000000102030405060708090A0B0C0D0E0F74", EndS9()},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11},
          {12, 12}, {13, 13}, {14, 14}, {15, 15}},
         0},
        {"LowerCaseDigits", {"S1050100abcd81", "S2050200ab0c41", EndS9()}, {{0x100, 0xAB}, {0x101, 0xCD}, {0x200AB, 0x0C}},
         0x200AB / 128},
        {"LaterRecordWins", {S1(0x10, {1, 2, 3}), S1(0x11, {9}), EndS9()}, {{0x10, 1}, {0x11, 9}, {0x12, 3}}, 0},
        {"S3Record", {S3(0x5FFFE, {0x11, 0x22}), "S70500000000FA"}, {{0x5FFFE, 0x11}, {0x5FFFF, 0x22}}, 3071},
        {"FullLastBlockIs3071", {S2(0x5FF80, std::vector<std::uint8_t>(128, 0x00)), EndS9()},
         [] {
             std::map<std::uint32_t, std::uint8_t> m;
             for (std::uint32_t a = 0x5FF80; a < 0x60000; ++a) m[a] = 0;
             return m;
         }(),
         3071},
        // An empty record still closes: (A + 0 - 1) div 128.
        {"S2CountFourCarriesNoData", {"S204001000EB", EndS9()}, {}, (0x1000 - 1) / 128},
        {"EmptyRecordAtZeroGivesBlockZero", {"S204000000FB", EndS9()}, {}, 0},
        {"NonDataLinesIgnored", {"", "JUNK", S1(0x300, {0x42}), "S5030001FB", "", EndS9()}, {{0x300, 0x42}}, 0x300 / 128},
        // Only a non-data line that directly follows a data record sets the index.
        {"LaterNonDataLinesKeepIt", {S2(0x4000, {1}), EndS9(), "", "S5030001FB"}, {{0x4000, 1}}, 0x4000 / 128},
        {"DataLinesInPreambleIgnored", {S1(0x10, {7}), EndS9()}, {{0x10, 7}}, 0},
        {"BlanksAfterTheChecksum", {S1(0x10, {7}) + " \t ", "S9030000FC  ", EndS9()}, {{0x10, 7}}, 0},
        {"CountRecordsThatAgree", {S1(0x10, {7}), "S5030001FB", S1(0x11, {8}), "S604000002F9", EndS9()},
         {{0x10, 7}, {0x11, 8}}, 0},
    };
    return cases;
}

// What the reading gives with no record checks (qt418 --unchecked-records): checksums and
// anything after the data are not read.
const std::vector<DataCase>& UncheckedDataCases() {
    static const std::vector<DataCase> cases = {
        {"ChecksumNotVerified", {"S105000012340", EndS9()}, {{0, 0x12}, {1, 0x34}}, 0},
        {"LastPairCutToOneDigit", {"S1050080ABC", EndS9()}, {{0x80, 0xAB}, {0x81, 0x0C}}, 1},
        {"PlaceholderChecksums", {"S1050100abcdXX", "S2050200ab0cZZ", EndS9()},
         {{0x100, 0xAB}, {0x101, 0xCD}, {0x200AB, 0x0C}}, 0x200AB / 128},
        {"TextAfterTheData", {"S1050100ABCD81 built 2009", "  S2050200AB0C", EndS9()}, {{0x100, 0xAB}, {0x101, 0xCD}},
         0x101 / 128},
    };
    return cases;
}

void ExpectImages(const std::vector<DataCase>& cases,
                  const std::function<firmware::FirmwareImage(const std::string&)>& build) {
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = {"KP207 release notes", S1(0x20, {0xEE}), Header()};  // S1 before the marker is preamble
        lines.insert(lines.end(), c.records.begin(), c.records.end());
        const auto image = build(Text(lines));
        std::vector<std::uint8_t> expected(firmware::kImageSize, 0xFF);
        for (const auto& [offset, value] : c.bytes) expected[offset] = value;
        ASSERT_EQ(image.bytes.size(), firmware::kImageSize);
        for (std::uint32_t i = 0; i < firmware::kImageSize; ++i) {
            ASSERT_EQ(image.bytes[i], expected[i]) << "offset " << i;
        }
        EXPECT_EQ(image.imageSum, SumOf(expected));
        EXPECT_EQ(image.highestBlock, c.highestBlock);
    }
}

TEST_P(ImageBuilder, DataRecordsLandAtTheirAddresses) {
    ExpectImages(DataCases(), [this](const std::string& text) { return Build(text); });
}

TEST_P(ImageBuilder, UncheckedReadingTakesRecordsAsTheyStand) {
    const auto unchecked = [this](const std::string& text) {
        return Build(text, nullptr, firmware::RecordCheck::Unchecked);
    };
    ExpectImages(UncheckedDataCases(), unchecked);
    ExpectImages(DataCases(), unchecked);
}

TEST_P(ImageBuilder, OneZeroByteLowersBothChecksumsBy0xFF) {
    const auto image = Build(Text({Header(), S3(0x3ABCD, {0x00}), EndS9()}));
    EXPECT_EQ(image.imageSum, kAllErasedSum - 0xFF);
    EXPECT_EQ(firmware::FormatPcChecksum(image.imageSum), "CHECKSUM\r\n        05F9FF01 (PC)");
    EXPECT_EQ(firmware::FormatDisplayChecksum(image.imageSum), "     [CHECK SUM]    07F7FF01");
}

// The write programs blocks 0 to the index: it must cover every data byte, never pass the
// image, and equal the records' own value for an ordinary file.
struct BlockCase {
    const char* name;
    std::vector<std::string> records;
    std::int32_t highestBlock;
    std::int32_t recordsAlone;
    bool wellMade;  // false: only the unchecked reading takes it
};

const std::vector<BlockCase>& BlockCases() {
    static const std::vector<BlockCase> cases = {
        {"OrdinaryFile", {S2(0x0, {1}), S2(0x1000, {2}), S2(0x2FFFF, {3, 4}), EndS9()}, 0x30000 / 128, 0x30000 / 128,
         true},
        {"OutOfAddressOrder", {S2(0x50000, {1}), S2(0x100, {2}), EndS9()}, 0x50000 / 128, 0x100 / 128, true},
        {"NoEndRecord", {S2(0x100, {1}), EndS9(), S2(0x40000, {2})}, 0x40000 / 128, 0x100 / 128, false},
        {"NoNonDataLineAtAll", {S2(0x8000, {1})}, 0x8000 / 128, 0, false},
        {"EmptyRecordBeyondImageIsCapped", {S2(0x100, {1}), "S30500FFFF00FC", EndS9()}, 3071, (0xFFFF00 - 1) / 128,
         true},
        {"CountZeroRecord", {"S1000400", EndS9()}, (0x400 - 3 - 1) / 128, (0x400 - 3 - 1) / 128, false},
    };
    return cases;
}

TEST_P(ImageBuilder, HighestBlockCoversEveryDataByte) {
    for (const BlockCase& c : BlockCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = {Header()};
        lines.insert(lines.end(), c.records.begin(), c.records.end());
        for (const auto check : {firmware::RecordCheck::Verify, firmware::RecordCheck::Unchecked}) {
            if (check == firmware::RecordCheck::Verify && !c.wellMade) continue;
            firmware::SflStats stats;
            const auto image = Build(Text(lines), &stats, check);
            EXPECT_EQ(image.highestBlock, c.highestBlock);
            EXPECT_EQ(stats.lastRecordBlock, c.recordsAlone);
        }
    }
}

struct ConvertCase {
    const char* name;
    std::string line;
    std::string message;
    bool wellMade;  // the line is as long as its count says: the checks let the field's error through
};

const std::vector<ConvertCase>& ConvertCases() {
    static const std::vector<ConvertCase> cases = {
        {"CountMissing", "S1", "'$' is not a valid integer value", true},
        {"CountNotHex", "S1G5000000", "'$G5' is not a valid integer value", true},
        {"AddressMissing", "S105", "'$' is not a valid integer value", false},
        {"AddressWithBlank", "S10500 0AB", "'$00 0' is not a valid integer value", false},
        {"AddressWithBlankWholeLine", "S10500 0ABCDFF", "'$00 0' is not a valid integer value", true},
        {"AddressCutThenDataMissing", "S1050", "'$' is not a valid integer value", false},
        {"DataNotHex", "S1050000ABXY", "'$XY' is not a valid integer value", false},
        {"DataNotHexWholeLine", "S1050000ABXYFF", "'$XY' is not a valid integer value", true},
        {"DataEndsEarly", "S1050000A", "'$' is not a valid integer value", false},
        {"S2AddressNotHex", "S2050000g0AB", "'$0000g0' is not a valid integer value", false},
        {"S3AddressNotHex", "S305000000-0AB", "'$000000-0' is not a valid integer value", true},
        {"BlankInData", "S1050000AB C", "'$ C' is not a valid integer value", false},
        // Long records are decoded many digits at a time; a bad pair inside must still be named.
        {"BadPairInLongRecord", "S1150000000102030405060708090g0B0C0D0E0F1011FF", "'$0g' is not a valid integer value",
         true},
        {"BadPairAfterBulk", "S1150000000102030405060708090A0B0C0D0E0F10:1FF", "'$:1' is not a valid integer value",
         true},
    };
    return cases;
}

// The unchecked reading names the bad field; the checked one too, unless the line is shorter
// than its count says, which it names first.
TEST_P(ImageBuilder, BadFieldRaisesConversionErrorWithTheField) {
    for (const ConvertCase& c : ConvertCases()) {
        for (const auto check : {firmware::RecordCheck::Verify, firmware::RecordCheck::Unchecked}) {
            const bool unchecked = check == firmware::RecordCheck::Unchecked;
            SCOPED_TRACE(std::string(c.name) + (unchecked ? " unchecked" : " verified"));
            firmware::SflStats stats;
            try {
                Build(Text({"notes", Header(), S1(0, {1}), c.line, EndS9()}), &stats, check);
                ADD_FAILURE() << "no error";
            } catch (const firmware::EConvertError& e) {
                EXPECT_TRUE(unchecked || c.wellMade) << e.what();
                EXPECT_EQ(std::string(e.what()), c.message);
            } catch (const firmware::ERecordError& e) {
                EXPECT_FALSE(unchecked || c.wellMade) << e.what();
                EXPECT_NE(std::string(e.what()).find(", line 4: the record is cut short, or its count is wrong: its count 05 makes it 14 "
                                                     "characters long, the line holds "),
                          std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(stats.lineNumber, 4u);
        }
    }
}

struct RangeCase {
    const char* name;
    std::string record;
    const char* address;
};

TEST_P(ImageBuilder, DataOutsideTheImageFailsNamingLineAndAddress) {
    const std::vector<RangeCase> cases = {
        {"S2RunsPastEnd", S2(0x5FFFF, {1, 2}), "00060000"},
        {"S2AtEnd", S2(0x60000, {1}), "00060000"},
        {"S2Top", S2(0xFFFFFF, {1}), "00FFFFFF"},
        {"S3Top", S3(0xFFFFFFFF, {1, 2}), "FFFFFFFF"},
        {"S3High", S3(0x80000000, {1}), "80000000"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Build(Text({Header(), S1(0, {1}), S1(2, {3}), c.record, EndS9()}));
            ADD_FAILURE() << "no error";
        } catch (const firmware::EFirmwareError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("Line 4"), std::string::npos) << text;
            EXPECT_NE(text.find(c.address), std::string::npos) << text;
        }
    }
}

TEST_P(ImageBuilder, TextEndingBeforeAMarkerFails) {
    for (const std::string& text : {std::string(), Text({"notes only", S1(0, {1}), EndS9()}),
                                    std::string("notes\r\n\x1AS0030000FC\r\n")}) {
        fwtest::TempDir dir;
        int keyPos = 0;
        EXPECT_THROW(firmware::BuildFirmwareImage(dir.Write("x.SFL", text), keyPos),
                     firmware::EFirmwareError);
        EXPECT_THROW(firmware::DisplayChecksumLine(dir.Path("x.SFL"), keyPos),
                     firmware::EFirmwareError);
    }
}

TEST_P(ImageBuilder, StatsDescribeTheData) {
    firmware::SflStats stats;
    Build(Text({"notes", "more", Header(), S2(0x2000, {1, 2, 3}), S1(0x10, {4}), S3(0x100, {5, 5}), EndS9()}),
          &stats);
    EXPECT_EQ(stats.scrambled, GetParam() == Form::Scrambled);
    EXPECT_EQ(stats.markerLine, 3u);
    EXPECT_EQ(stats.dataRecords, 3u);
    EXPECT_EQ(stats.dataBytes, 6u);
    EXPECT_EQ(stats.lowestAddress, 0x10u);
    EXPECT_EQ(stats.highestAddress, 0x2002u);
    EXPECT_EQ(stats.lineNumber, 7u);
}

INSTANTIATE_TEST_SUITE_P(BothForms, ImageBuilder, ::testing::Values(Form::Plain, Form::Scrambled),
                         [](const auto& row) { return FormName(row.param); });

TEST(ImageBuilderFile, MissingFileRaisesInOutError) {
    fwtest::TempDir dir;
    int keyPos = 0;
    EXPECT_THROW(firmware::BuildFirmwareImage(dir.Path("KP207_V0000.SFL"), keyPos),
                 firmware::EInOutError);
    EXPECT_THROW(firmware::DisplayChecksumLine(dir.Path("KP207_V0000.SFL"), keyPos),
                 firmware::EInOutError);
}

// A lone CR is dropped wherever it stands, also where it would split a record's fields.
TEST(ImageBuilderFile, LoneCrsInsideRecordsAreDropped) {
    const std::string text =
        "S\r0030000FC\r\nS\r1050000\rAB\rCD\r82\r\n\rS2\r060100\r0012\r34B2\r\nS9030000FC";
    int keyPos = 0;
    const auto image = firmware::BuildFirmwareImageFromText(text, keyPos);
    EXPECT_EQ(image.bytes[0], 0xAB);
    EXPECT_EQ(image.bytes[1], 0xCD);
    EXPECT_EQ(image.bytes[0x10000], 0x12);
    EXPECT_EQ(image.bytes[0x10001], 0x34);
    EXPECT_EQ(image.highestBlock, 0x10001 / 128);
}

// The pass leaves the key where it ended: every character after "VS" of the marker and
// every later line, blank and non-data lines included, moves it by one.
TEST(ImageBuilderFile, ScrambledPassLeavesKeyPositionWhereItEnded) {
    const std::string plain = Text({"notes", Header(), S1(0, {1, 2}), "", "COMMENT", EndS9()});
    const std::string scrambled = fwtest::Scrambled(plain);
    std::size_t descrambled = Header().size() - 2;
    for (const auto& line : {S1(0, {1, 2}), std::string(), std::string("COMMENT"), EndS9()}) {
        descrambled += line.size();
    }
    int keyPos = 0;
    firmware::BuildFirmwareImageFromText(scrambled, keyPos);
    EXPECT_EQ(keyPos, static_cast<int>(descrambled % firmware::kKeyLength));

    keyPos = 0;
    firmware::BuildFirmwareImageFromText(plain, keyPos);
    EXPECT_EQ(keyPos, 0);
}

// A record line of a scrambled file whose raw text begins with "VS" reads as "S0": a
// non-data line that closes the record before it, two key positions short.
TEST(ImageBuilderFile, VsRuleAppliesToRecordLinesToo) {
    int keyPos = 0;
    std::string text = "VS" + firmware::ScrambleText(Header().substr(2), keyPos) + "\r\n";
    text += firmware::ScrambleText(S2(0x8000, {0x55}), keyPos) + "\r\n";
    const int before = keyPos;
    int vsPos = before;
    text += "VS" + firmware::ScrambleText("030000FC", vsPos) + "\r\n";
    keyPos = (before + 8) % firmware::kKeyLength;
    text += firmware::ScrambleText(S2(0x100, {0x66}), keyPos) + "\r\n";
    const int beforeEnd = keyPos;
    const std::string withEnd = text + firmware::ScrambleText(EndS9(), keyPos) + "\r\n";

    int buildPos = 0;
    const auto image = firmware::BuildFirmwareImageFromText(withEnd, buildPos);
    EXPECT_EQ(buildPos, keyPos);
    EXPECT_EQ(image.bytes[0x8000], 0x55);
    EXPECT_EQ(image.bytes[0x100], 0x66);
    // Without the end record only the "VS" line closes a record: the first one.
    firmware::SflStats stats;
    buildPos = 0;
    firmware::BuildFirmwareImageFromText(text, buildPos, &stats, firmware::RecordCheck::Unchecked);
    EXPECT_EQ(buildPos, beforeEnd);
    EXPECT_EQ(stats.lastRecordBlock, 0x8000 / 128);
}

TEST(Checksums, TextsUseUpperCaseDigitsAndDifferBy0x1FE0000) {
    EXPECT_EQ(firmware::FormatPcChecksum(0x00ABCDEF), "CHECKSUM\r\n        00ABCDEF (PC)");
    EXPECT_EQ(firmware::FormatDisplayChecksum(0x00ABCDEF), "     [CHECK SUM]    02A9CDEF");
    EXPECT_EQ(firmware::FormatPcChecksum(0), "CHECKSUM\r\n        00000000 (PC)");
}

TEST(Checksums, DisplayChecksumLineBuildsTheFile) {
    fwtest::TempDir dir;
    int keyPos = 0;
    const std::string file = dir.Write("a.SFL", Text({Header(), S2(0x10, {0x00, 0x0F}), EndS9()}));
    EXPECT_EQ(firmware::DisplayChecksumLine(file, keyPos),
              firmware::FormatDisplayChecksum(kAllErasedSum - 0xFF - 0xF0));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Damaged files and files that carry no data

// The lines of a scrambled file as they stand in it.
std::vector<std::string> ScrambledLines(const std::vector<std::string>& plainLines) {
    return firmware::SplitSflLines(fwtest::Scrambled(Text(plainLines)));
}

// A scrambled file that lost a line, or bytes inside one, has its key position out of step
// from there on: every later line descrambles to noise. Read as non-data lines, that noise
// made a shorter firmware that was written and reported as a success.
TEST(DamagedScrambledFile, IsRefusedNamingTheFirstLineThatIsNoText) {
    const std::vector<std::string> plain = {"Release 1",
                                            Header(),
                                            S2(0x000, fwtest::Bytes(32, 1)),
                                            S2(0x020, fwtest::Bytes(32, 40)),
                                            S2(0x040, fwtest::Bytes(32, 80)),
                                            EndS9()};
    const std::vector<std::string> intact = ScrambledLines(plain);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int line;  // the line the error names
    };
    std::vector<Case> cases;
    auto lostLine = intact;
    lostLine.erase(lostLine.begin() + 3);  // the second record
    cases.push_back({"lost record line", lostLine, 4});
    auto lostBytes = intact;
    lostBytes[2].erase(20, 7);  // inside the first record
    cases.push_back({"bytes lost inside the first record", lostBytes, 3});
    auto lostLast = intact;
    lostLast.erase(lostLast.begin() + 4);  // the end record follows at once
    cases.push_back({"lost last record", lostLast, 5});

    fwtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.Write("KP207_V0700.SFL", fwtest::Text(c.lines));
        const std::string text =
            "\"" + file + "\" is damaged or cut short: line " + std::to_string(c.line) +
            " does not descramble into text, and no line after it would either. Take a "
            "fresh copy of the file.";
        int keyPos = 0;
        firmware::SflStats stats;
        try {
            firmware::BuildFirmwareImage(file, keyPos, &stats);
            ADD_FAILURE() << "built";
        } catch (const firmware::EKeyTableError& e) {
            ADD_FAILURE() << "blamed on the key table: " << e.what();
        } catch (const firmware::EFirmwareError& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_EQ(stats.lineNumber, static_cast<std::size_t>(c.line));
        }
        // The selection's checksum and WRITE's image go through the same build.
        keyPos = 0;
        EXPECT_THROW(firmware::DisplayChecksumLine(file, keyPos, firmware::KeySource{}),
                     firmware::EFirmwareError);
        keyPos = 0;
        EXPECT_THROW(firmware::BuildWritableImage(file, keyPos, firmware::KeySource{}),
                     firmware::EFirmwareError);
    }
    // The intact file reads.
    int keyPos = 0;
    EXPECT_NO_THROW(firmware::BuildWritableImage(dir.Write("KP207_V0700.SFL", fwtest::Text(intact)),
                                                 keyPos, firmware::KeySource{}));
}

// Lines that descramble into text but are no record stay non-data lines, and plain files keep
// their rules: there, any line that is no data record is a non-data line.
TEST(DamagedScrambledFile, TextThatIsNoRecordIsStillANonDataLine) {
    const std::string plain = Text(
        {"Release 1", Header(), S2(0, {1, 2, 3}), "built by the release tools\tv2", "", EndS9()});
    int keyPos = 0;
    const auto expected = firmware::BuildFirmwareImageFromText(plain, keyPos);
    keyPos = 0;
    EXPECT_EQ(firmware::BuildFirmwareImageFromText(fwtest::Scrambled(plain), keyPos).bytes,
              expected.bytes);
    const std::string controls = Text({"Release 1", Header(), S2(0, {1, 2, 3}),
                                       std::string("\x01\x1B[2J\x7F\x80\x00", 8), EndS9()});
    keyPos = 0;
    EXPECT_EQ(firmware::BuildFirmwareImageFromText(controls, keyPos).bytes, expected.bytes);
}

// A NUL or an ESC in a field is shown escaped, and the text does not end at the NUL.
TEST(ImageBuilderFile, ControlCharactersInAFieldAreEscapedInTheError) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("S1050000\0A11FC", 14), "'$\\x00A' is not a valid integer value"},
        {"S1050000\x1B[11FC", "'$\\x1B[' is not a valid integer value"},
        {std::string("S1\0\x35\x30\x30\x30\x30", 8), "'$\\x005' is not a valid integer value"},
    };
    for (const auto& [line, message] : cases) {
        int keyPos = 0;
        try {
            firmware::BuildFirmwareImageFromText(Text({"notes", Header(), line, EndS9()}), keyPos);
            ADD_FAILURE() << "built";
        } catch (const firmware::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// Records whose count leaves no data byte (S1 03, S2 04, S3 05) make an image of erased flash:
// writing it would erase the radio and program nothing.
TEST_P(ImageBuilder, DataRecordsWithoutADataByteAreNoFirmware) {
    const std::string plain = Text({"Release 1", Header(), "S204000000FB", "S204000100FA",
                                    "S10300FC00", "S30500000000FA", EndS9()});
    firmware::SflStats stats;
    const auto image = Build(plain, &stats);
    EXPECT_EQ(stats.dataRecords, 4u);
    EXPECT_EQ(stats.dataBytes, 0u);
    EXPECT_EQ(image.imageSum, kAllErasedSum);
    const std::string file = dir_.Path("KP207_V0001.SFL");
    const std::string text =
        "\"" + file +
        "\" holds data records, but none of them carries a data byte: it is no firmware "
        "and cannot be written.";
    EXPECT_EQ(firmware::WriteRefusal(file, stats), text);
    int keyPos = 0;
    try {
        firmware::BuildWritableImage(file, keyPos, firmware::KeySource{});
        ADD_FAILURE() << "writable";
    } catch (const firmware::EFirmwareError& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
    // One data byte is enough.
    firmware::SflStats one;
    Build(Text({"Release 1", Header(), "S204000000FB", S2(0x100, {0x00}), EndS9()}), &one);
    EXPECT_EQ(firmware::WriteRefusal(file, one), "");
}

}  // namespace
