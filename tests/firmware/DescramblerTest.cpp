// The line descrambler and its key position.
#include "plv724/firmware/U_Decrypt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// What one character becomes at a key position.
char Plain(char scrambled, int keyPos) {
    return static_cast<char>(static_cast<unsigned char>(scrambled) - firmware::KeyByte(keyPos));
}

struct DescrambleCase {
    const char* name;
    std::string line;
    int keyPosIn;
    std::string expected;  // computed below from the key bytes
    int keyPosOut;
};
void PrintTo(const DescrambleCase& row, std::ostream* os) { *os << row.name; }


std::vector<DescrambleCase> DescrambleCases() {
    return {
        {"EmptyLineTakesNoKey", "", 7, "", 7},
        {"VsAloneIsS0", "VS", 7, "S0", 7},
        {"VsRuleSkipsTwo", "VSab", 5, std::string("S0") + Plain('a', 5) + Plain('b', 6), 7},
        {"SingleV", "V", 3, std::string(1, Plain('V', 3)), 4},
        {"LowerVsIsNoMarker", "vS", 0, std::string() + Plain('v', 0) + Plain('S', 1), 2},
        {"SvIsNoMarker", "SV", 0, std::string() + Plain('S', 0) + Plain('V', 1), 2},
        {"WrapsFrom42To0", "xyz", 41, std::string() + Plain('x', 41) + Plain('y', 42) + Plain('z', 0), 1},
        {"EightBitBytes", std::string("\x00\xFF", 2), 0, std::string() + Plain('\0', 0) + Plain('\xFF', 1), 2},
    };
}

class Descramble : public ::testing::TestWithParam<DescrambleCase> {};

TEST_P(Descramble, Table) {
    int keyPos = GetParam().keyPosIn;
    EXPECT_EQ(firmware::DescrambleLine(GetParam().line, keyPos), GetParam().expected);
    EXPECT_EQ(keyPos, GetParam().keyPosOut);
}

INSTANTIATE_TEST_SUITE_P(Lines, Descramble, ::testing::ValuesIn(DescrambleCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// The position runs on from line to line: the 44th character of a pass uses key byte 0 again.
TEST(Descrambler, KeyPositionRunsOnAcrossLines) {
    int keyPos = 0;
    const std::string first = firmware::DescrambleLine(std::string(40, 'q'), keyPos);
    EXPECT_EQ(keyPos, 40);
    const std::string second = firmware::DescrambleLine("VSqqqqq", keyPos);  // "S0" + 5 characters
    EXPECT_EQ(keyPos, 2);
    EXPECT_EQ(second.substr(0, 2), "S0");
    EXPECT_EQ(second[2 + 3], Plain('q', 0));  // the 44th character descrambled
    EXPECT_EQ(first[0], second[2 + 3]);
}

// Long lines are descrambled in runs; each character must still meet its own key byte.
TEST(Descrambler, ScrambleRoundTripsAtEveryStartOverLongText) {
    std::string text(10000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
    text[0] = 'x';  // not "VS"
    for (int start = 0; start < firmware::kKeyLength; ++start) {
        int scramblePos = start;
        int descramblePos = start;
        const std::string scrambled = firmware::ScrambleText(text, scramblePos);
        EXPECT_EQ(static_cast<unsigned char>(scrambled[4321]),
                  static_cast<unsigned char>(
                      text[4321] + firmware::KeyByte((start + 4321) % firmware::kKeyLength)));
        ASSERT_EQ(firmware::DescrambleLine(scrambled, descramblePos), text) << "start " << start;
        EXPECT_EQ(scramblePos, descramblePos);
        EXPECT_EQ(descramblePos, static_cast<int>((start + text.size()) % firmware::kKeyLength));
    }
}

// The key is chosen so that scrambled S-record text never holds a line or text end and
// never begins with "VS".
TEST(Descrambler, ScrambledRecordTextNeverBreaksALineOrLooksLikeAMarker) {
    const std::string recordChars = "S0123456789ABCDEFabcdef";
    for (int keyPos = 0; keyPos < firmware::kKeyLength; ++keyPos) {
        for (char c : recordChars) {
            int pos = keyPos;
            const auto b =
                static_cast<unsigned char>(firmware::ScrambleText(std::string(1, c), pos)[0]);
            EXPECT_NE(b, 0x0A);
            EXPECT_NE(b, 0x0D);
            EXPECT_NE(b, 0x1A);
            EXPECT_NE(b, 'V');
        }
    }
}

// The caller owns the position; a value out of range must not index past the key.
TEST(Descrambler, PositionOutOfRangeIsBroughtBackIntoRange) {
    for (int bad : {43, 100, -1}) {
        int keyPos = bad;
        const std::string out = firmware::DescrambleLine("ab", keyPos);
        EXPECT_GE(keyPos, 0);
        EXPECT_LT(keyPos, firmware::kKeyLength);
        EXPECT_EQ(out.size(), 2u);
    }
}

}  // namespace
