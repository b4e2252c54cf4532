/*
 * Puts the outcome of a write procedure into sentences for the radio's owner. ExplainOutcome takes
 * the overall result and the last attempt, has small lookup functions word the step, the error
 * code, the radio's state and the things to check, and stores the pieces in a TExplanation. Text
 * then joins those pieces into lines. The lookups return fragments that fit into the sentences
 * built around them, so a change of wording on one side has to be checked against the other.
 */
#include "plv724/radio/Explanation.h"

#include <cstdio>

#include "plv724/firmware/DisplayText.h"

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr int kChecksumError = 0x11;  // the radio got a packet whose sum was wrong

// The step as the owner would name it, to follow "during" or "refused".
std::string StepWords(const TAttemptRecord& a, int blockCount) {
    // Each phrase has to read well after "during", "refused", "answered" and "did not answer", so
    // it starts in lower case and has no full stop. The switch has no default, which lets a
    // compiler warn about a step added without words.
    switch (a.failedStep) {
        case TWriteStep::None:
            return "";
        case TWriteStep::Image:
            return "the reading of the firmware file";
        case TWriteStep::ConnectBootMode:
            return "the bit-rate matching with the radio's boot program";
        case TWriteStep::InquireProgrammingUnit:
            return "the programming unit inquiry";
        case TWriteStep::SelectDevice:
            return "the device selection";
        case TWriteStep::SelectClockMode:
            return "the clock mode selection";
        case TWriteStep::SelectNewBitRate:
            return "the selection of 38400 bit/s";
        case TWriteStep::ConfirmNewBitRate:
            return "the confirmation of 38400 bit/s";
        case TWriteStep::EnterProgrammingState:
            return "the erase of the radio's flash";
        case TWriteStep::InquireBootStatus:
            return "the status inquiry before programming";
        case TWriteStep::BlankCheck:
            return "the blank check of the flash";
        case TWriteStep::SelectUserMatProgramming:
            return "the programming selection";
        case TWriteStep::ProgramBlocks:
            // Block numbers start at 1. With block 3 of 512 the result is "block 3 of 512"; with
            // block 0 the failure belongs to no single block and is worded as the end of
            // programming.
            return a.block > 0
                       ? "block " + std::to_string(a.block) + " of " + std::to_string(blockCount)
                       : std::string("the end of programming");
        case TWriteStep::InquireBootStatusAfter:
            return "the status inquiry after programming";
        case TWriteStep::ReadRadioChecksum:
            return "the sum check";
    }
    return "";
}

std::string ErrorWords(int code) {
    // A negative code means that none came. Zero is not treated that way and gets its words like
    // any other code.
    if (code < 0) {
        return "";
    }
    char text[32];
    // Code 0x11 gives "error 0x11: " and then its meaning. Even eight hex digits make 18
    // characters, so the buffer holds any value.
    std::snprintf(text, sizeof text, "error 0x%02X: ", static_cast<unsigned>(code));
    const char* meaning = ErrorCodeMeaning(code);
    // A code without an entry comes back as a null pointer, which must not reach std::string.
    return text + std::string(meaning != nullptr ? meaning : "a code this kit does not know");
}

std::string RadioWords(TRadioState state) {
    // These are whole sentences with their own full stop, because Text adds them as they are.
    switch (state) {
        case TRadioState::Untouched:
            return "Nothing on the radio changed.";
        case TRadioState::MaybeErased:
            return "The radio may have been erased: write again.";
        case TRadioState::Erased:
            return "The radio was erased and holds no firmware until a write completes.";
        case TRadioState::WrittenUnconfirmed:
            return "The firmware was written but not confirmed: read the sum again or write "
                   "again.";
        case TRadioState::WrittenMismatch:
            return "The radio's sum differs from the file's: write again.";
        case TRadioState::Written:
            return "The radio holds the file's firmware.";
    }
    return "";
}

// What happened, for a failed attempt.
std::string FailureWords(TFailureKind kind, const std::string& step) {
    switch (kind) {
        case TFailureKind::NoRadio:
            return "No radio answered " + step + ".";
        case TFailureKind::PortFailed:
            return "The port could not be opened for " + step + ".";
        case TFailureKind::Refused:
            return "The radio refused " + step + ".";
        case TFailureKind::NoReply:
            return "The radio did not answer " + step + " in time.";
        case TFailureKind::LineClosed:
            return "The line broke off during " + step + ".";
        case TFailureKind::WrongReply:
            return "The radio answered " + step + " with something unexpected.";
        case TFailureKind::None:
            // A failed result whose record names no kind of failure drops through to the general
            // sentence below.
            break;
    }
    return "The write failed during " + step + ".";
}

std::vector<TCheck> FailureChecks(const TAttemptRecord& a) {
    // The order matters: Text prints the checks as they stand here, and the likeliest cause comes
    // first.
    switch (a.failure) {
        case TFailureKind::NoRadio:
            return {TCheck::BootSwitch, TCheck::Cable, TCheck::Port, TCheck::Adapter};
        case TFailureKind::PortFailed:
            return {TCheck::Port, TCheck::Adapter};
        case TFailureKind::LineClosed:
            return {TCheck::Adapter, TCheck::Cable, TCheck::Port};
        case TFailureKind::NoReply:
            return {TCheck::Cable, TCheck::Adapter, TCheck::BootSwitch};
        case TFailureKind::WrongReply:
            return {TCheck::BootSwitch, TCheck::Cable, TCheck::Adapter};
        case TFailureKind::Refused:
            // A wrong sum is what a noisy line makes; any other refusal wants a fresh start.
            if (a.errorCode == kChecksumError) {
                return {TCheck::Cable, TCheck::Adapter};
            }
            return {TCheck::BootSwitch, TCheck::Cable};
        case TFailureKind::None:
            break;
    }
    return {};
}

}  // namespace

std::string CheckWords(TCheck check) {
    // Each entry is the middle of a sentence: Text puts "Check " before it and a full stop after
    // it.
    switch (check) {
        case TCheck::BootSwitch:
            return "the boot switch: \"S3002\" on and the DC cable connected, so that the radio "
                   "starts in its boot mode";
        case TCheck::Cable:
            return "the cable: a D-sub 9 pin straight cable, seated at both ends";
        case TCheck::Port:
            return "the port: the COM port chosen is the one the cable is on, and no other "
                   "program uses it";
        case TCheck::Adapter:
            return "the adapter: a USB serial adapter plugged in, with its driver installed";
        case TCheck::File:
            return "the file: a firmware file for this radio, complete and unchanged";
    }
    return "";
}

// Collects the facts first and words the result second, since the sentences for a cancel and a
// failure use the step found before the switch. Block count and radio state are filled in for
// every result, even when no attempt was made.
TExplanation ExplainOutcome(const TWriteOutcome& outcome) {
    TExplanation e;
    e.blockCount = outcome.blockCount;
    e.radioState = outcome.RadioState();
    e.radioWords = RadioWords(e.radioState);
    const TAttemptRecord* last = outcome.Last();
    // A write that succeeded keeps the empty step and the error code of -1, even if its last
    // record carries something else.
    if (last != nullptr && outcome.result != TWriteResult::Written) {
        e.step = StepWords(*last, outcome.blockCount);
        // The record's block counts only while blocks are being programmed; for a failure in any
        // other step it is reported as 0.
        e.block =
            last->failedStep == TWriteStep::ProgramBlocks && last->block > 0 ? last->block : 0;
        e.errorCode = last->errorCode;
        e.errorWords = ErrorWords(last->errorCode);
    }
    switch (outcome.result) {
        case TWriteResult::Written:
            // Written covers two cases. If the radio's state is also Written, the write is
            // confirmed; otherwise the sentence claims no more than that the blocks were
            // acknowledged, and the radio's own line tells what is left to do.
            e.what = e.radioState == TRadioState::Written
                         ? "The firmware is written."
                         : "Every block was sent and acknowledged.";
            if (e.radioState != TRadioState::Written) {
                e.checks = {TCheck::Cable, TCheck::Adapter};
            }
            break;
        case TWriteResult::FileError:
            // The error text may quote something from the file, so control characters are escaped
            // before it is shown.
            e.what = "The firmware file could not be read: " +
                     firmware::EscapeControls(outcome.fileError);
            e.checks = {TCheck::File};
            break;
        case TWriteResult::Cancelled:
            // The step is empty when the cancel came before any attempt or when the record names
            // no step. A cancel in the blank check reads "The write was cancelled during the blank
            // check of the flash."
            e.what = e.step.empty() ? "The write was cancelled."
                                    : "The write was cancelled during " + e.step + ".";
            break;
        case TWriteResult::Failed:
            // Without an attempt there is no kind of failure to explain, so the sentence and the
            // checks stay empty.
            if (last != nullptr) {
                e.what = FailureWords(last->failure, e.step);
                e.checks = FailureChecks(*last);
            }
            break;
    }
    return e;
}

std::string TExplanation::Text() const {
    std::string text = what;
    // Every added line brings its own line break in front, so empty pieces leave no blank line and
    // the text does not end in a break.
    const auto add = [&text](const std::string& line) {
        if (!line.empty()) {
            text += kCrLf + line;
        }
    };
    // The emptiness has to be tested before the words go around it; otherwise add would get "The
    // radio said ." and print it.
    add(errorWords.empty() ? std::string() : "The radio said " + errorWords + ".");
    add(radioWords);
    for (const TCheck check : checks) {
        add("Check " + CheckWords(check) + ".");
    }
    return text;
}
