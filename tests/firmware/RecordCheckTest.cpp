// The file proves itself before anything is sent: damaged record lines are refused, naming
// the line, in the plain and the scrambled form alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "plv724/firmware/Errors.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/SflLines.h"
#include "tests/firmware/SflTestFiles.h"

namespace {

using fwtest::EndS9;
using fwtest::Header;
using fwtest::S2;

// The form is the test parameter, so each test below runs once per form and expects the same
// outcome from both.
enum class FileForm { Plain, Scrambled };

constexpr std::size_t kFirstRecord = 4;  // lines 1-2 preamble, 3 marker
constexpr std::size_t kRecords = 12;
constexpr std::size_t kCountLine = kFirstRecord + kRecords;  // the S5 record
constexpr std::size_t kEndLine = kCountLine + 1;

// Line n (1-based) of the intact file.
std::vector<std::string> IntactPlain() {
    std::vector<std::string> lines = {"KP207 V1.50 main unit", "test release", Header()};
    for (std::size_t i = 0; i < kRecords; ++i) {
        // Record i fills 0x20 * i to 0x20 * i + 31, so the data runs without a gap from 0 to
        // 0x17F. The start value 7 * i makes each record's bytes differ from its neighbours'.
        lines.push_back(S2(static_cast<std::uint32_t>(0x20 * i),
                           fwtest::Bytes(32, static_cast<std::uint8_t>(7 * i))));
    }
    lines.push_back(fwtest::Record(5, kRecords, {}, 2));
    lines.push_back(EndS9());
    return lines;
}

std::string Hex2(unsigned value) {
    char text[3];
    // The mask keeps the value to two digits, which with the terminating NUL just fill the buffer.
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// A record with its checksum replaced; the reason the check gives for it.
std::string WrongChecksum(std::string& line) {
    const std::string good = line.substr(line.size() - 2);
    // XOR with a nonzero constant changes any value, so the new checksum is sure to be wrong: FC
    // becomes A6. The line must end in its checksum, with nothing after it.
    const std::string bad = Hex2(static_cast<unsigned>(std::stoul(good, nullptr, 16)) ^ 0x5Au);
    line.replace(line.size() - 2, 2, bad);
    return "the record's checksum is " + bad + ", but its bytes call for " + good;
}

// Each row sets one of the two functions and leaves the other null. The function edits the lines
// in place and returns the reason expected in the refusal, so damage and message stay together.
struct Damage {
    const char* name;
    // Damage to the plain lines, before the scrambled form is made; returns the reason.
    std::function<std::string(std::vector<std::string>&)> toPlain;
    // Damage to the lines as they stand in the file (either form), and how they are joined.
    std::function<std::string(std::vector<std::string>&)> toFile;
    std::size_t line;  // the line the refusal names
};

// The count is hexadecimal: 0x24 is 36 bytes, made of 3 address bytes, 32 data bytes and the
// checksum. Two digits for each, plus 4 characters for the type and the count, give 76.
const std::string kCut =
    "the record is cut short, or its count is wrong: its count 24 makes it 76 characters long, "
    "the line holds ";
const std::string kLong =
    "text follows the record's checksum, or its count is wrong: its count 24 makes it 76 "
    "characters long, the line holds ";
const std::string kNoEnd =
    "the text ends here with no end record (S7, S8 or S9) after the data records";

std::vector<Damage> Damages() {
    return {
        {"BadChecksum", [](auto& l) { return WrongChecksum(l[7]); }, nullptr, 8},
        {"CutInsideARecord", nullptr,
         [](auto& l) {
             l.resize(10);
             l[9].resize(30);  // a cut file ends without a line end
             return kCut + "30";
         },
         10},
        {"CutAtALineEnd", nullptr,
         [](auto& l) {
             // The ten lines left are whole and their checksums hold, so only the missing end
             // record gives the cut away. The refusal names the last line read.
             l.resize(10);
             return kNoEnd;
         },
         10},
        {"StrayEndOfTextByte", nullptr,
         [](auto& l) {
             l[8].insert(0, "\x1A");  // before line 9: records 6 to 12 are never read
             return kNoEnd + "; a byte 0x1A ends the text, and nothing after it is read";
         },
         8},
        {"LinesEndingInCrAlone", nullptr,
         [](auto& l) {
             // Lines 6 to 8 end in CR alone: lines 6 to 9 read as one line.
             l[5] += "\r" + l[6] + "\r" + l[7] + "\r" + l[8];
             l.erase(l.begin() + 6, l.begin() + 9);
             return kLong + "304 (lines that end in CR alone have run together into this one)";
         },
         6},
        {"LowerCaseRecord",
         [](auto& l) {
             l[6][0] = 's';
             return std::string("the record begins with a lower-case \"s\"");
         },
         nullptr, 7},
        {"IndentedRecord",
         [](auto& l) {
             l[6].insert(0, " ");
             return std::string("the record does not begin at the start of its line");
         },
         nullptr, 7},
        {"WrongCountRecord",
         [](auto& l) {
             // Only the number in the count record is wrong, so the refusal has to come from
             // counting the data records before it.
             l[kCountLine - 1] = fwtest::Record(5, 5, {}, 2);
             return std::string("the count record says 5 data records, but 12 stand before it");
         },
         nullptr, kCountLine},
        {"TextAfterTheChecksum",
         [](auto& l) {
             // The added text is 10 characters long, which makes 76 + 10 = 86.
             l[6] += " ; checked";
             return kLong + "86";
         },
         nullptr, 7},
        {"CountAndLengthDisagree",
         [](auto& l) {
             // The count stands in characters 2 and 3. 0x25 is 37 bytes, which calls for 4 + 74 =
             // 78 characters while the line keeps its 76.
             l[6].replace(2, 2, "25");
             return std::string(
                 "the record is cut short, or its count is wrong: its count 25 makes it 78 "
                 "characters "
                 "long, the line holds 76");
         },
         nullptr, 7},
        {"DataAfterTheEndRecord",
         [](auto& l) {
             l.push_back(S2(0x1000, {1}));
             return "a data record follows the end record of line " + std::to_string(kEndLine);
         },
         nullptr, kEndLine + 1},
        {"ChecksumNotHex",
         [](auto& l) {
             l[4].replace(l[4].size() - 2, 2, "XX");
             return std::string("the record's checksum \"XX\" is not a pair of hexadecimal digits");
         },
         nullptr, 5},
        {"NoSuchRecordType",
         [](auto& l) {
             l[4][1] = '4';
             return std::string("\"S4\" is no S-record type");
         },
         nullptr, 5},
    };
}

// Builds the file in a fixed order: damage to the plain lines, scrambling if asked for, then
// damage to the lines as stored. The scrambled text is split into lines again so that toFile can
// index both forms alike. The expected reason comes back through the last parameter.
std::string FileText(const Damage& d, FileForm form, std::string& reason) {
    std::vector<std::string> plain = IntactPlain();
    if (d.toPlain)
        reason = d.toPlain(plain);
    std::vector<std::string> lines =
        form == FileForm::Plain ? plain
                                : firmware::SplitSflLines(fwtest::Scrambled(fwtest::Text(plain)));
    if (!d.toFile)
        return fwtest::Text(lines);
    reason = d.toFile(lines);
    std::string text = fwtest::Text(lines);
    // Text() ends the last line too; these two characters have to go, or the cut would seem to
    // fall on a finished line.
    if (std::string(d.name) == "CutInsideARecord")
        text.resize(text.size() - 2);
    return text;
}

class RecordCheck : public ::testing::TestWithParam<FileForm> {
protected:
    // Lives as long as one test, so each damage in the loop is written under the same file name in
    // the same folder.
    fwtest::TempDir dir_;
};

TEST_P(RecordCheck, EachDamageIsRefusedNamingItsLine) {
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.name);
        std::string reason;
        const std::string file = dir_.Write("KP207_V0150.SFL", FileText(d, GetParam(), reason));
        // The whole message is compared, so a change to its wording anywhere has to be made here
        // as well.
        const std::string text =
            "\"" + file + "\", line " + std::to_string(d.line) + ": " + reason +
            ". The file is damaged and cannot be written; take a fresh copy of it.";
        int keyPos = 0;
        firmware::SflStats stats;
        try {
            firmware::BuildFirmwareImage(file, keyPos, &stats);
            ADD_FAILURE() << "built";
        } catch (const firmware::ERecordError& e) {
            EXPECT_EQ(std::string(e.what()), text);
            // The statistics must hold the refused line even though the build threw and returned
            // no image.
            EXPECT_EQ(stats.lineNumber, d.line);
        }
        // The window's selection and WRITE build through these.
        const firmware::KeySource key;
        keyPos = 0;
        try {
            firmware::DisplayChecksumLine(file, keyPos, key);
            ADD_FAILURE() << "checksum shown";
        } catch (const firmware::EFirmwareError& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        keyPos = 0;
        EXPECT_THROW(firmware::BuildWritableImage(file, keyPos, key), firmware::ERecordError);
        // Read as records stand, the same file is no damage to the checks.
        keyPos = 0;
        // Only a record error fails this step. The damaged text may still be unusable for other
        // reasons, so any other exception is accepted, as is a build that succeeds.
        try {
            firmware::BuildWritableImage(file, keyPos, key, firmware::RecordCheck::Unchecked);
        } catch (const firmware::ERecordError& e) {
            ADD_FAILURE() << e.what();
        } catch (const std::exception&) {
        }
    }
}

TEST_P(RecordCheck, IntactFileReadsAsWithoutTheChecks) {
    // Blank lines, other text and a second end record may follow the records.
    std::vector<std::string> lines = IntactPlain();
    // These lines go in before scrambling, so in the scrambled form they too are read back through
    // the key.
    lines.insert(lines.end(), {"", "  ", "built by the release tools", EndS9()});
    std::string text = fwtest::Text(lines);
    if (GetParam() == FileForm::Scrambled)
        text = fwtest::Scrambled(text);
    // Added after scrambling, so the 0x1A stands as itself in both forms. Were the text behind it
    // read, it would be an indented record, which the checks refuse.
    text += "\x1A S2 padding";
    int keyPos = 0;
    const auto checked = firmware::BuildFirmwareImageFromText(text, keyPos);
    keyPos = 0;
    const auto unchecked = firmware::BuildFirmwareImageFromText(text, keyPos, nullptr,
                                                                firmware::RecordCheck::Unchecked);
    EXPECT_EQ(checked.bytes, unchecked.bytes);
    EXPECT_EQ(checked.highestBlock, unchecked.highestBlock);
    // Pins one byte to a known value, as two equally wrong images would also compare equal. This
    // is the last data byte, at 0x17F, with the value 77 + 31 = 108.
    EXPECT_EQ(checked.bytes[0x20 * 11 + 31], static_cast<std::uint8_t>(7 * 11 + 31));
}

// Two records at one address: the later one still wins, checks or not.
TEST_P(RecordCheck, LaterRecordStillWins) {
    // The second record replaces only the middle byte of the first, giving 1, 9, 3. The text has
    // no S5 line, so this also shows that the checks accept a file without a count record.
    std::string text =
        fwtest::Text({"notes", Header(), S2(0x100, {1, 2, 3}), S2(0x101, {9}), EndS9()});
    if (GetParam() == FileForm::Scrambled)
        text = fwtest::Scrambled(text);
    int keyPos = 0;
    const auto image = firmware::BuildFirmwareImageFromText(text, keyPos);
    EXPECT_EQ(image.bytes[0x100], 1);
    EXPECT_EQ(image.bytes[0x101], 9);
    EXPECT_EQ(image.bytes[0x102], 3);
}

INSTANTIATE_TEST_SUITE_P(BothForms, RecordCheck,
                         ::testing::Values(FileForm::Plain, FileForm::Scrambled),
                         [](const auto& row) {
                             // The name goes into the test's name, where GoogleTest allows only
                             // letters, digits and underscores.
                             return row.param == FileForm::Plain ? "Plain" : "Scrambled";
                         });

}  // namespace
