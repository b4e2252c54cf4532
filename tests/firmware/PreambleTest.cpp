// The preamble reader: lines up to the marker, the marker flag, the key left alone.
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/SflFile.h"
#include "tests/firmware/SflTestFiles.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct PreambleCase {
    const char* name;
    std::string text;
    bool markerFound;
    std::vector<std::string> lines;
};
void PrintTo(const PreambleCase& row, std::ostream* os) { *os << row.name; }


class PreambleReader : public ::testing::TestWithParam<PreambleCase> {};

// Each row goes through the file reader and the in-memory reader, which must agree on the flag and
// the lines.
TEST_P(PreambleReader, Table) {
    fwtest::TempDir dir;
    const auto preamble = firmware::ReadPreamble(dir.Write("KP207_V0001.SFL", GetParam().text));
    EXPECT_EQ(preamble.markerFound, GetParam().markerFound);
    EXPECT_EQ(preamble.lines, GetParam().lines);
    const auto fromText = firmware::ReadPreambleFromText(GetParam().text);
    EXPECT_EQ(fromText.markerFound, GetParam().markerFound);
    EXPECT_EQ(fromText.lines, GetParam().lines);
}

// A marker counts only at the very start of a line and in capitals: "Ver S0", "s0 lower" and " S0"
// all stay preamble, and "S0 here" ends it. The marker line itself is not returned. "S1 later" is
// no marker, so text without S0 or VS comes back whole with the flag false. In the last row 0x1A
// ends the text before the S0 behind it is seen.
INSTANTIATE_TEST_SUITE_P(
    Table, PreambleReader,
    ::testing::Values(
        PreambleCase{"MarkerFirst", "S0030000FC\r\nS9030000FC\r\n", true, {}},
        PreambleCase{"NoMarker", "one\r\ntwo\r\nS1 later\r\n", false, {"one", "two", "S1 later"}},
        PreambleCase{"S0FurtherOnOrLowerCaseIsPreamble", "Ver S0\r\ns0 lower\r\n S0\r\nS0 here\r\nx\r\n", true,
                     {"Ver S0", "s0 lower", " S0"}},
        PreambleCase{"VsEndsPreamble", "Release notes\r\nVS\xA0\xB1\r\nmore\r\n", true, {"Release notes"}},
        PreambleCase{"EightBitTextKept", "\xB1\xDF\xCA\r\nS0\r\n", true, {"\xB1\xDF\xCA"}},
        PreambleCase{"EofCharBeforeMarker", "a\r\n\x1AS0\r\n", false, {"a"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A missing file must raise rather than come back as an empty preamble, which would look like a
// file without a marker.
TEST(PreambleReaderErrors, MissingFileRaisesInOutError) {
    fwtest::TempDir dir;
    EXPECT_THROW(firmware::ReadPreamble(dir.Path("KP207_V9999.SFL")), firmware::EInOutError);
}

}  // namespace
