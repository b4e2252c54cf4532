// The plain-words explanation of an outcome: one row per kind of ending.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "plv724/radio/Explanation.h"

namespace {

// Every row gets an outcome with exactly one attempt, so the explained radio state can only come
// from that record. The expected sum works out as 0x00123456 + 0x01FE0000 = 0x02103456. The
// "Written" row spells out the same sum as the radio's answer, so the two must be changed
// together.
TWriteOutcome Outcome(TWriteResult result, TAttemptRecord last) {
    TWriteOutcome o;
    o.result = result;
    o.blockCount = 12;
    o.pcSum = 0x00123456;
    o.expectedRadioSum = 0x00123456 + 0x20000u * 0xFFu;
    o.attempts = {last};
    return o;
}

// The defaults of -1 stand for no error code and no block. The rows show them coming out as empty
// errorWords and block 0. Code 0 is not used for "none", because a radio may refuse with 0x00.
TAttemptRecord Failed(TWriteStep step, TFailureKind kind, int code = -1, int block = -1) {
    TAttemptRecord a;
    a.anyByteSent = true;
    a.failedStep = step;
    a.failure = kind;
    a.errorCode = code;
    a.block = block;
    return a;
}

// Sets both flags, which is what makes a row expect TRadioState::Erased. A record with only
// eraseSent, as in the "EraseRefused" row, expects MaybeErased instead.
TAttemptRecord Erased(TAttemptRecord a) {
    a.eraseSent = true;
    a.eraseAcked = true;
    return a;
}

// One outcome and all that its explanation must say. Block 0 means that no block is named, and
// empty errorWords mean that the radio gave no code.
struct ExplainCase {
    const char* name;
    TWriteOutcome outcome;
    std::string what;
    int block;
    std::string errorWords;
    TRadioState state;
    std::vector<TCheck> checks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExplainCase. Without it a failed row would be shown as raw bytes.
void PrintTo(const ExplainCase& c, std::ostream* os) {
    *os << c.name;
}

class Explain : public ::testing::TestWithParam<ExplainCase> {};

TEST_P(Explain, SaysTheStepTheBlockTheCodeTheRadioAndWhatToCheck) {
    const ExplainCase& c = GetParam();
    const TExplanation e = ExplainOutcome(c.outcome);
    EXPECT_EQ(e.what, c.what);
    EXPECT_EQ(e.block, c.block);
    EXPECT_EQ(e.errorWords, c.errorWords);
    EXPECT_EQ(e.radioState, c.state);
    EXPECT_EQ(e.checks, c.checks);

    // The text holds every part, one a line, with no control character but the line ends.
    const std::string text = e.Text();
    // With a start position of 0, rfind can match only at index 0, so this asks whether the text
    // begins with the sentence.
    EXPECT_EQ(text.rfind(c.what, 0), 0u);
    // An empty string is found in any text, so the search would prove nothing for rows without a
    // code.
    if (!c.errorWords.empty()) {
        EXPECT_NE(text.find(c.errorWords), std::string::npos);
    }
    EXPECT_NE(text.find(e.radioWords), std::string::npos);
    // The line end before "Check" and the full stop after the words prove that each check has a
    // line of its own. Their order is covered by the comparison of e.checks above.
    for (const TCheck check : c.checks)
        EXPECT_NE(text.find("\r\nCheck " + CheckWords(check) + "."), std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed. A byte from 0x80 up would then be negative and fail the
        // comparison with 0x20.
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch == '\r') {
            // If the text ended in '\r', text[i + 1] would be the terminating zero that
            // std::string guarantees, so the check fails without reading out of bounds.
            EXPECT_EQ(text[i + 1], '\n');
        } else if (ch != '\n') {
            EXPECT_GE(ch, 0x20) << "at " << i;
        }
    }
}

// The attempt is complete and its sum was read, so only radioSum decides the ending: 0x02103456
// equals the expected sum and gives Written, while 0xDEADBEEF gives WrittenMismatch.
TWriteOutcome WrittenWithSum(std::uint32_t radioSum) {
    TAttemptRecord a = Erased({});
    a.programmingComplete = true;
    a.sumRead = true;
    TWriteOutcome o = Outcome(TWriteResult::Written, a);
    o.radioSum = radioSum;
    return o;
}

// The file name carries a raw ESC byte, 0x1B, which the control character check would reject. The
// explanation must show it as the four characters \x1B. In the literal here the hex escape stops
// at '[', which is no hex digit.
TWriteOutcome FileError() {
    TWriteOutcome o =
        Outcome(TWriteResult::FileError, Failed(TWriteStep::Image, TFailureKind::None));
    o.fileError = "cannot open \"a\x1b[2Jb.SFL\"";
    return o;
}

// The lambda after the rows turns each name into a part of the test's name, so names must be
// unique and made of letters, digits and underscores. Two rows fail in ProgramBlocks without a
// refusal code but differ in the block: with 6 the text names "block 6 of 12", with -1 it speaks
// of the end of programming.
INSTANTIATE_TEST_SUITE_P(
    Table, Explain,
    ::testing::Values(
        ExplainCase{"SilentRadio",
                    Outcome(TWriteResult::Failed,
                            Failed(TWriteStep::ConnectBootMode, TFailureKind::NoRadio)),
                    "No radio answered the bit-rate matching with the radio's boot program.",
                    0,
                    "",
                    TRadioState::Untouched,
                    {TCheck::BootSwitch, TCheck::Cable, TCheck::Port, TCheck::Adapter}},
        ExplainCase{"PortNotOpened",
                    Outcome(TWriteResult::Failed,
                            Failed(TWriteStep::ConfirmNewBitRate, TFailureKind::PortFailed)),
                    "The port could not be opened for the confirmation of 38400 bit/s.",
                    0,
                    "",
                    TRadioState::Untouched,
                    {TCheck::Port, TCheck::Adapter}},
        ExplainCase{"BlockRefusedWithItsSum",
                    Outcome(TWriteResult::Failed,
                            Erased(Failed(TWriteStep::ProgramBlocks, TFailureKind::Refused, 0x11, 6))),
                    "The radio refused block 6 of 12.",
                    6,
                    "error 0x11: checksum",
                    TRadioState::Erased,
                    {TCheck::Cable, TCheck::Adapter}},
        ExplainCase{"BlockSilent",
                    Outcome(TWriteResult::Failed,
                            Erased(Failed(TWriteStep::ProgramBlocks, TFailureKind::NoReply, -1, 6))),
                    "The radio did not answer block 6 of 12 in time.",
                    6,
                    "",
                    TRadioState::Erased,
                    {TCheck::Cable, TCheck::Adapter, TCheck::BootSwitch}},
        ExplainCase{"EraseRefused",
                    [] {
                        // Built by hand, as Erased() would also set eraseAcked and so turn the
                        // expected MaybeErased into Erased.
                        TAttemptRecord a = Failed(TWriteStep::EnterProgrammingState,
                                                  TFailureKind::Refused, 0x51);
                        a.eraseSent = true;
                        return Outcome(TWriteResult::Failed, a);
                    }(),
                    "The radio refused the erase of the radio's flash.",
                    0,
                    "error 0x51: erasure",
                    TRadioState::MaybeErased,
                    {TCheck::BootSwitch, TCheck::Cable}},
        ExplainCase{"UnknownCode",
                    Outcome(TWriteResult::Failed,
                            Failed(TWriteStep::SelectDevice, TFailureKind::Refused, 0x5A)),
                    "The radio refused the device selection.",
                    0,
                    "error 0x5A: a code this kit does not know",
                    TRadioState::Untouched,
                    {TCheck::BootSwitch, TCheck::Cable}},
        ExplainCase{"LineClosedAtTheEndPacket",
                    Outcome(TWriteResult::Failed,
                            Erased(Failed(TWriteStep::ProgramBlocks, TFailureKind::LineClosed))),
                    "The line broke off during the end of programming.",
                    0,
                    "",
                    TRadioState::Erased,
                    {TCheck::Adapter, TCheck::Cable, TCheck::Port}},
        ExplainCase{"CancelledDuringTheBlocks",
                    Outcome(TWriteResult::Cancelled,
                            Erased(Failed(TWriteStep::ProgramBlocks, TFailureKind::None, -1, 3))),
                    "The write was cancelled during block 3 of 12.",
                    3,
                    "",
                    TRadioState::Erased,
                    {}},
        ExplainCase{"SumDiffers",
                    WrittenWithSum(0xDEADBEEF),
                    "Every block was sent and acknowledged.",
                    0,
                    "",
                    TRadioState::WrittenMismatch,
                    {TCheck::Cable, TCheck::Adapter}},
        ExplainCase{"Written",
                    WrittenWithSum(0x00123456 + 0x20000u * 0xFFu),
                    "The firmware is written.",
                    0,
                    "",
                    TRadioState::Written,
                    {}},
        ExplainCase{"FileErrorIsEscaped",
                    FileError(),
                    "The firmware file could not be read: cannot open \"a\\x1B[2Jb.SFL\"",
                    0,
                    "",
                    TRadioState::Untouched,
                    {TCheck::File}}),
    [](const ::testing::TestParamInfo<ExplainCase>& row) { return std::string(row.param.name); });

}  // namespace
