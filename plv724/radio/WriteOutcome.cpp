#include "plv724/radio/WriteOutcome.h"

const char* StepName(TWriteStep step) {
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
    std::uint64_t n = 0;
    for (const TAttemptRecord& a : attempts)
        n += a.bytesSent;
    return n;
}
