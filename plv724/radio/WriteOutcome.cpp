/*
 * Turns the enums of a write procedure into fixed texts and derives the summary answers from its
 * attempt records. The name functions are plain lookups that share no state. The outcome's methods
 * store nothing: each call walks the attempts again, so an answer follows whatever the records
 * hold at that moment. The order of the attempts matters only to the radio's state, where a later
 * erase can replace what an earlier attempt left.
 */
#include "plv724/radio/WriteOutcome.h"

const char* StepName(TWriteStep step) {
    // No default case, so a compiler that checks enum switches can point out a new step that has
    // no name yet.
    switch (step) {
        case TWriteStep::None:
            return "";
        case TWriteStep::Image:
            return "Image";
        case TWriteStep::ConnectBootMode:
            return "ConnectBootMode";
        case TWriteStep::InquireProgrammingUnit:
            return "InquireProgrammingUnit";
        case TWriteStep::SelectDevice:
            return "SelectDevice";
        case TWriteStep::SelectClockMode:
            return "SelectClockMode";
        case TWriteStep::SelectNewBitRate:
            return "SelectNewBitRate";
        case TWriteStep::ConfirmNewBitRate:
            return "ConfirmNewBitRate";
        case TWriteStep::EnterProgrammingState:
            return "EnterProgrammingState";
        // Both status inquiries give the same text, so only the enum value tells whether the one
        // before or after programming is meant.
        case TWriteStep::InquireBootStatus:
        case TWriteStep::InquireBootStatusAfter:
            return "InquireBootStatus";
        case TWriteStep::BlankCheck:
            return "BlankCheck";
        case TWriteStep::SelectUserMatProgramming:
            return "SelectUserMatProgramming";
        case TWriteStep::ProgramBlocks:
            return "ProgramBlocks";
        case TWriteStep::ReadRadioChecksum:
            return "ReadRadioChecksum";
    }
    return "";
}

const char* FailureKindName(TFailureKind kind) {
    switch (kind) {
        case TFailureKind::None:
            return "";
        case TFailureKind::NoRadio:
            return "no radio";
        case TFailureKind::PortFailed:
            return "port failed";
        case TFailureKind::Refused:
            return "refused";
        case TFailureKind::NoReply:
            return "no reply";
        case TFailureKind::LineClosed:
            return "line closed";
        case TFailureKind::WrongReply:
            return "wrong reply";
    }
    return "";
}

// The error codes of the boot program that this kit's radios send.
const char* ErrorCodeMeaning(int code) {
    switch (code) {
        case 0x11:
            return "checksum";
        case 0x21:
            return "device code";
        case 0x22:
            return "clock mode";
        case 0x24:
            return "bit rate";
        case 0x25:
            return "input clock";
        case 0x26:
            return "multiplication ratio";
        case 0x27:
            return "operating frequency";
        case 0x2A:
            return "address";
        case 0x51:
            return "erasure";
        case 0x52:
            return "not blank";
        case 0x53:
            return "programming";
        case 0x80:
            return "command not allowed now";
        // Unlike the name functions, which fall back to an empty text, this gives a null pointer,
        // so test the result before using it as a string.
        default:
            return nullptr;
    }
}

bool TWriteOutcome::AnyByteSent() const {
    for (const TAttemptRecord& a : attempts)
        if (a.anyByteSent)
            return true;
    return false;
}

bool TWriteOutcome::EraseSent() const {
    for (const TAttemptRecord& a : attempts)
        if (a.eraseSent)
            return true;
    return false;
}

std::uint64_t TWriteOutcome::BytesSent() const {
    // Stays 0 when no attempt was recorded.
    std::uint64_t n = 0;
    for (const TAttemptRecord& a : attempts)
        n += a.bytesSent;
    return n;
}

const char* RadioStateName(TRadioState state) {
    switch (state) {
        case TRadioState::Untouched:
            return "untouched";
        case TRadioState::MaybeErased:
            return "maybe_erased";
        case TRadioState::Erased:
            return "erased";
        case TRadioState::WrittenUnconfirmed:
            return "written_unconfirmed";
        case TRadioState::WrittenMismatch:
            return "written_mismatch";
        case TRadioState::Written:
            return "written";
    }
    return "";
}

TRadioState TWriteOutcome::RadioState() const {
    // Carried from attempt to attempt. With a first erase acknowledged but programming cut short,
    // a second erase unanswered and a third attempt that sent none, it goes Erased, Erased,
    // Erased.
    TRadioState state = TRadioState::Untouched;
    for (const TAttemptRecord& a : attempts) {
        if (!a.eraseSent) {
            continue;  // a connection or selection that failed changes nothing in the flash
        }
        if (!a.eraseAcked) {
            // An unacknowledged erase cannot bring back firmware that an earlier one removed.
            if (state != TRadioState::Erased) {
                // Also replaces a Written left by an earlier attempt, since this erase may have
                // removed that firmware.
                state = TRadioState::MaybeErased;
            }
        } else if (!a.programmingComplete) {
            state = TRadioState::Erased;
        } else if (!a.sumRead || !radioSum || !expectedRadioSum) {
            // The two sums belong to the whole outcome, so sumRead tells whether this attempt got
            // one. Both are tested here because the next branch dereferences them.
            state = TRadioState::WrittenUnconfirmed;
        } else {
            state = *radioSum == *expectedRadioSum ? TRadioState::Written
                                                   : TRadioState::WrittenMismatch;
        }
    }
    return state;
}

bool TWriteOutcome::RadioErased() const {
    // Differs from EraseSent, which stays true after a successful write. A sum mismatch does not
    // count as erased, because programming did complete.
    const TRadioState state = RadioState();
    return state == TRadioState::MaybeErased || state == TRadioState::Erased;
}
