/*
 * Turns the outcome of a firmware write into sentences, an exit status and JSON fields.
 * SayWriteEnd picks the closing words and the verdict by the outcome's result, then SayRadioState
 * adds a sentence chosen by the separate radio state, so a failed or cancelled write still says
 * what the radio holds. DescribeFailure joins the place of the failure with the radio's error
 * code, and SayFailed applies it to the last attempt. AddOutcome fills the JSON from the same
 * outcome without using the sentences.
 */
#include "cli/WriteReport.h"

#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "plv724/firmware/DisplayText.h"

namespace cli {

namespace {

const char kMaybeErasedWords[] =
    "The erase was sent but the radio never acknowledged it: the radio may have been erased: "
    "write again.\n";
const char kUnconfirmedWords[] =
    "Every block and the end of programming were acknowledged, but the radio's sum was not "
    "read: written but not confirmed: read the sum again or write again.\n";
const char kErasedWords[] =
    "The radio's firmware was erased and no write has completed: the radio holds no firmware "
    "until a write completes. Do the preparation steps again and write the file again.\n";

// Blocks count from 1 here: block 12 with a blockCount of 300 gives "block 12 of 300". A block of
// 0 within ProgramBlocks stands for the closing exchange after the data.
std::string WhereItFailed(const TAttemptRecord& a, int blockCount) {
    if (a.failedStep == TWriteStep::ProgramBlocks) {
        return a.block > 0
                   ? "block " + std::to_string(a.block) + " of " + std::to_string(blockCount)
                   : std::string("the end of programming");
    }
    if (a.failedStep == TWriteStep::EnterProgrammingState)
        return "the erase (EnterProgrammingState)";
    return std::string("step ") + StepName(a.failedStep);
}

// A negative code means that the radio gave none, and the result is then empty; DescribeFailure
// tests for that. Zero is a real code and is printed. A code without a known meaning shows its
// number alone.
std::string ErrorCodeText(const TAttemptRecord& a) {
    if (a.errorCode < 0)
        return {};
    std::string code = ": error " + Hex2(static_cast<unsigned>(a.errorCode));
    if (const char* meaning = ErrorCodeMeaning(a.errorCode))
        code += std::string(", ") + meaning;
    return code;
}

// What the radio holds now, as far as the line showed it.
void SayRadioState(std::FILE* text, const TWriteOutcome& outcome) {
    // Either sum may be absent and then becomes an empty string; only the last two cases print
    // them.
    const std::string radio = outcome.radioSum ? Hex8(*outcome.radioSum) : std::string();
    const std::string file =
        outcome.expectedRadioSum ? Hex8(*outcome.expectedRadioSum) : std::string();
    switch (outcome.RadioState()) {
        case TRadioState::Untouched:
            std::fputs("Nothing on the radio changed.\n", text);
            return;
        case TRadioState::MaybeErased:
            std::fputs(kMaybeErasedWords, text);
            return;
        case TRadioState::Erased:
            std::fputs(kErasedWords, text);
            return;
        case TRadioState::WrittenUnconfirmed:
            std::fputs(kUnconfirmedWords, text);
            return;
        case TRadioState::WrittenMismatch:
            std::fprintf(text,
                         "The radio's checksum %s DIFFERS from the file's display checksum %s: "
                         "the radio does not hold this firmware. Write the file again.\n",
                         radio.c_str(), file.c_str());
            return;
        case TRadioState::Written:
            std::fprintf(text,
                         "The radio's checksum %s equals the file's display checksum: the "
                         "firmware is written.\n",
                         radio.c_str());
            return;
    }
}

// For a write that ran to its end. A sum that differs and a sum that never came share one exit
// status, so only the result word tells them apart.
WriteVerdict WrittenVerdict(const TWriteOutcome& outcome) {
    switch (outcome.RadioState()) {
        case TRadioState::Written:
            return {kExitOk, "written"};
        case TRadioState::WrittenMismatch:
            return {kExitSumDiffers, "checksum differs"};
        default:
            return {kExitSumDiffers, "no radio checksum"};
    }
}

WriteVerdict SayFailed(std::FILE* text, const TWriteOutcome& outcome) {
    // With no attempt on record there is no step to name, so a general reason is printed instead.
    const TAttemptRecord* last = outcome.Last();
    std::fprintf(text, "The write failed: %s.\n",
                 last != nullptr ? DescribeFailure(*last, outcome.blockCount).c_str()
                                 : "no acknowledgement from the radio");
    if (!outcome.AnyByteSent())
        std::fprintf(text, "Nothing was sent.\n");
    return {kExitFailed, "failed"};
}

}  // namespace

// Example: ProgramBlocks at block 12 of 300, Refused with errorCode -1, gives "block 12 of 300
// refused by the radio (no error code)". The connection and port failures name the bare step,
// because no block or erase is involved yet.
std::string DescribeFailure(const TAttemptRecord& a, int blockCount) {
    const std::string step = StepName(a.failedStep);
    const std::string where = WhereItFailed(a, blockCount);
    const std::string code = ErrorCodeText(a);
    switch (a.failure) {
        case TFailureKind::NoRadio:
            return "no radio answered the boot-mode connection (step " + step + ")";
        case TFailureKind::PortFailed:
            return "the port could not be opened (step " + step + ")";
        case TFailureKind::Refused:
            return where + " refused by the radio" +
                   (code.empty() ? std::string(" (no error code)") : code);
        case TFailureKind::NoReply:
            return where + ": no reply from the radio";
        case TFailureKind::LineClosed:
            return where + ": the line closed";
        case TFailureKind::WrongReply:
        // None shares the wording of WrongReply, so a record without a failure kind still yields a
        // full sentence.
        case TFailureKind::None:
            break;
    }
    return where + ": the radio's reply was not the one expected" + code;
}

// The verdict's result points to a string literal, so it stays valid after the outcome is gone.
WriteVerdict SayWriteEnd(std::FILE* text, const TWriteOutcome& outcome,
                         const std::string& completionText, const std::string& shownFile) {
    WriteVerdict verdict;
    switch (outcome.result) {
        case TWriteResult::Written:
            std::fprintf(text, "\n%s\n", completionText.c_str());
            verdict = WrittenVerdict(outcome);
            break;
        case TWriteResult::Cancelled:
            std::fprintf(text, "%s\n",
                         outcome.AnyByteSent()
                             ? "Cancelled: the port is closed and nothing more was sent."
                             : "Cancelled: nothing was sent.");
            // The status depends on the signal that stopped the run, so it is asked for here and
            // not fixed as a constant.
            verdict = {InterruptedExitStatus(), "cancelled"};
            break;
        case TWriteResult::FileError:
            // Not reached with the image set before the prompt; kept so that no outcome goes
            // unsaid.
            std::fprintf(stderr, "qt418: %s: %s\n%s\n", shownFile.c_str(),
                         firmware::EscapeControls(outcome.fileError).c_str(),
                         outcome.AnyByteSent() ? "" : "Nothing was sent.");
            verdict = {kExitUsage, "bad file"};
            break;
        case TWriteResult::Failed:
            verdict = SayFailed(text, outcome);
            break;
    }
    // Runs for every result and after its closing words: a cancelled write, for instance, may
    // already have erased the radio. This line goes to `text` even when the file's refusal went to
    // standard error.
    SayRadioState(text, outcome);
    return verdict;
}

// Every key is set on each call, with null where a value does not apply, so a script can rely on
// the keys being there.
void AddOutcome(QJsonObject& o, const TWriteOutcome& outcome) {
    const TAttemptRecord* last = outcome.Last();
    // A write that ended as Written reports no step, block or error code, even if its last record
    // names a step. A cancelled one may report them, though its "failure" stays null.
    const bool failedStep = last != nullptr && last->failedStep != TWriteStep::None &&
                            outcome.result != TWriteResult::Written;
    const QJsonValue null(QJsonValue::Null);
    o["blocks"] = outcome.blockCount;
    o["pc_checksum"] = JsonSum(outcome.pcSum);
    o["radio_checksum"] = JsonSum(outcome.radioSum);
    o["expected_radio_checksum"] = JsonSum(outcome.expectedRadioSum);
    o["attempts"] = static_cast<int>(outcome.attempts.size());
    o["failure"] = outcome.result == TWriteResult::Failed && last != nullptr
                       ? QJsonValue(FailureKindName(last->failure))
                       : null;
    o["step"] = failedStep ? QJsonValue(StepName(last->failedStep)) : null;
    // Null with a step present means the failure was not tied to a numbered block, as at the end
    // of programming.
    o["block"] = failedStep && last->block > 0 ? QJsonValue(last->block) : null;
    o["error_code"] =
        failedStep && last->errorCode >= 0
            ? QJsonValue(QString::fromStdString(Hex2(static_cast<unsigned>(last->errorCode))))
            : null;
    o["bytes_sent"] = static_cast<qint64>(outcome.BytesSent());
    o["erase_sent"] = outcome.EraseSent();
    o["radio_erased"] = outcome.RadioErased();
    o["radio_state"] = RadioStateName(outcome.RadioState());
}

}  // namespace cli
