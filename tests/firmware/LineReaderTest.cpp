// The line rules: LF or CR LF ends a line, a lone CR is dropped, 0x1A ends the text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "plv724/firmware/Errors.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/SflLines.h"
#include "tests/firmware/SflTestFiles.h"

namespace {

using Lines = std::vector<std::string>;

struct LineCase {
    const char* name;
    std::string text;
    Lines lines;
};
void PrintTo(const LineCase& row, std::ostream* os) { *os << row.name; }


const std::vector<LineCase>& LineCases() {
    static const std::vector<LineCase> cases = {
        {"LfEnds", "a\nb\n", {"a", "b"}},
        {"LastLineWithoutEnd", "a\nb", {"a", "b"}},
        {"CrLfEnds", "a\r\nb\r\n", {"a", "b"}},
        {"LoneCrDropped", "a\rb\nc", {"ab", "c"}},
        {"CrBeforeCrLf", "a\r\r\nb", {"a", "b"}},
        {"CrAtEndOfText", "a\r", {"a"}},
        {"EmptyLinesKept", "\n\r\n\n", {"", "", ""}},
        {"EmptyText", "", {}},
        {"EofCharEndsText", std::string("a\nb\x1A" "c\nd\n"), {"a", "b"}},
        {"EofCharFirst", std::string("\x1A" "a\n"), {}},
        {"EofCharAfterCr", std::string("a\r\x1A\nb"), {"a"}},
        {"EightBitAndNulKept", std::string("\x80\x00\xFF" "x\n", 5), {std::string("\x80\x00\xFF" "x", 4)}},
        {"OnlyCrs", "\r\r\r", {""}},
    };
    return cases;
}

class LineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRules, FromMemory) {
    EXPECT_EQ(firmware::SplitSflLines(GetParam().text), GetParam().lines);
}

// A text with no marker line comes back whole from the preamble reader, through the file.
TEST_P(LineRules, FromFileThroughPreambleReader) {
    fwtest::TempDir dir;
    const auto preamble = firmware::ReadPreamble(dir.Write("f.SFL", GetParam().text));
    EXPECT_FALSE(preamble.markerFound);
    EXPECT_EQ(preamble.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Table, LineRules, ::testing::ValuesIn(LineCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// The file is read in chunks: lines and CR LF pairs that straddle a chunk, and a line far
// longer than a chunk, must read as from memory.
TEST(LineReader, LinesAcrossChunksAndVeryLongLines) {
    // The first two CRs stand last in a 64 KiB and in a 256 KiB chunk, their LFs first in the next.
    const std::vector<std::size_t> lengths = {65535u, 196606u, 1u, 0u, 700000u, 3u, 262144u, 5u};
    std::string text;
    for (std::size_t length : lengths) text += std::string(length, 'x') + "\r\n";
    text += "tail\rend";
    Lines expected;
    for (std::size_t length : lengths) expected.push_back(std::string(length, 'x'));
    expected.push_back("tailend");

    fwtest::TempDir dir;
    firmware::SflLineReader reader = firmware::SflLineReader::OpenFile(dir.Write("long.SFL", text));
    Lines got;
    std::string_view line;
    while (reader.Next(line)) got.emplace_back(line);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(reader.LineNumber(), expected.size());
}

// However long a line, the reader copies in proportion to the text: growing its buffer one
// chunk at a time copied the line once per chunk, and a file of one 64 MiB line took over a
// minute to select.
TEST(LineReader, CopyingStaysInProportionToTheText) {
    struct Shape {
        const char* name;
        std::vector<std::size_t> lengths;
    };
    const std::vector<Shape> shapes = {
        {"OneLongLine", {4u << 20}},
        {"LongLinesAmongShortOnes", {10, 3u << 20, 5, 1u << 20, 7}},
        {"ManyShortLines", std::vector<std::size_t>(50000, 40)},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string text;
        for (std::size_t length : shape.lengths) text += std::string(length, 'x') + "\r\n";
        fwtest::TempDir dir;
        firmware::SflLineReader reader =
            firmware::SflLineReader::OpenFile(dir.Write("long.SFL", text));
        std::string_view line;
        std::size_t count = 0;
        while (reader.Next(line)) {
            ASSERT_LT(count, shape.lengths.size());
            EXPECT_EQ(line.size(), shape.lengths[count]);
            ++count;
        }
        EXPECT_EQ(count, shape.lengths.size());
        EXPECT_LE(reader.BytesCopied(), 2 * text.size());
    }
}

TEST(LineReader, MissingFileOrAFolderRaisesInOutError) {
    fwtest::TempDir dir;
    EXPECT_THROW(firmware::SflLineReader::OpenFile(dir.Path("absent.SFL")), firmware::EInOutError);
    EXPECT_THROW(
        {
            auto reader = firmware::SflLineReader::OpenFile(dir.Path(""));
            std::string_view line;
            reader.Next(line);
        },
        firmware::EInOutError);
}

}  // namespace

#ifndef _WIN32
namespace {

// What is no regular file is refused at the open, without waiting for a FIFO's writer or
// reading a device without end; so is a file larger than any SFL file, before it is read.
TEST(LineReader, OnlyRegularFilesOfAtMost16MiBAreOpened) {
    using namespace std::chrono_literals;
    fwtest::TempDir dir;
    const std::string fifo = dir.Path("KP207_V0100.SFL");
    fwtest::MakeFifo(fifo);
    const std::string link = dir.Path("KP207_V0101.SFL");
    std::filesystem::create_symlink(fifo, link);
    const std::string big = dir.Write("KP207_V0200.SFL", "Release 2\r\n");
    std::filesystem::resize_file(big, firmware::kMaxSflFileBytes + 1);
    const auto notRegular = [](const std::string& file, const char* kind) {
        return "Cannot open file \"" + file + "\": it is " + kind + ", not a regular file.";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fifo, notRegular(fifo, "a FIFO (named pipe)")},
        {link, notRegular(link, "a FIFO (named pipe)")},
        {"/dev/zero", notRegular("/dev/zero", "a character device")},
        {dir.Path("."), notRegular(dir.Path("."), "a folder")},
        {big, "\"" + big +
                  "\" is larger than 16 MiB: it is no SFL file (a whole firmware image as "
                  "S-records is under "
                  "1.5 MiB), and it is not read."},
    };
    for (const auto& [file, text] : cases) {
        SCOPED_TRACE(file);
        const bool returned = fwtest::ReturnsWithin(60s, fifo, [&, file = file, text = text] {
            try {
                firmware::ReadPreamble(file);
                ADD_FAILURE() << "read";
            } catch (const firmware::EInOutError& e) {
                EXPECT_EQ(std::string(e.what()), text);
            }
            int keyPos = 0;
            try {
                firmware::BuildFirmwareImage(file, keyPos);
                ADD_FAILURE() << "built";
            } catch (const firmware::EInOutError& e) {
                EXPECT_EQ(std::string(e.what()), text);
            }
        });
        EXPECT_TRUE(returned) << "blocked";
    }
    // A link to a regular file is followed, and a file of 16 MiB is still read.
    const std::string target = dir.Write("plain.txt", "Release 3\r\nS00300000\r\n");
    std::filesystem::resize_file(target, firmware::kMaxSflFileBytes);
    std::filesystem::create_symlink(target, dir.Path("KP207_V0300.SFL"));
    const firmware::Preamble preamble = firmware::ReadPreamble(dir.Path("KP207_V0300.SFL"));
    EXPECT_TRUE(preamble.markerFound);
    EXPECT_EQ(preamble.lines, std::vector<std::string>{"Release 3"});
}

}  // namespace
#endif
