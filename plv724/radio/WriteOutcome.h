// What a write procedure did, as one value: the faces (window, terminal, JSON, trace) render
// it and never read it back out of a display text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The steps of one attempt, in the order they run.
enum class TWriteStep {
    None,
    Image,  // the image was not built (file error)
    ConnectBootMode,
    InquireProgrammingUnit,
    SelectDevice,
    SelectClockMode,
    SelectNewBitRate,
    ConfirmNewBitRate,
    EnterProgrammingState,  // the erase
    InquireBootStatus,
    BlankCheck,
    SelectUserMatProgramming,
    ProgramBlocks,
    InquireBootStatusAfter,
    ReadRadioChecksum,
};

const char* StepName(TWriteStep step);

enum class TWriteResult {
    Written,    // every step passed
    Failed,     // a step failed and the user did not try again (or gave up)
    Cancelled,  // the cancel flag ended it
    FileError,  // no image could be built: nothing was sent
};

// Why a step failed.
enum class TFailureKind {
    None,
    NoRadio,     // the boot-mode connection found no radio
    PortFailed,  // the port could not be opened
    Refused,     // the radio answered with a refusal (errorCode when it sent one)
    NoReply,     // the radio said nothing within the time
    LineClosed,  // the line failed: a read or a write did not go through
    WrongReply,  // an answer that is neither the expected one nor a refusal
};

const char* FailureKindName(TFailureKind kind);

// The meaning of a boot program error code, or nullptr when there is none to give.
const char* ErrorCodeMeaning(int code);

// What the radio holds after a write procedure, as far as the line has shown it.
enum class TRadioState {
    Untouched,           // no erase command went out: nothing on the radio changed
    MaybeErased,         // an erase went out and was never acknowledged
    Erased,              // the erase was acknowledged and no programming completed after it
    WrittenUnconfirmed,  // every block and the end packet acknowledged, no sum to confirm it
    WrittenMismatch,     // programmed, and the radio's sum differs from the file's
    Written,             // programmed, and the radio's sum equals the file's
};

// "untouched", "maybe_erased", "erased", "written_unconfirmed", "written_mismatch", "written"
const char* RadioStateName(TRadioState state);

struct TAttemptRecord {
    bool anyByteSent = false;          // at least one byte reached the driver and went out
    bool eraseSent = false;            // the programming/erasure state command went out
    bool eraseAcked = false;           // the radio acknowledged it: the user MAT is erased
    bool programmingComplete = false;  // every block and the end-of-programming packet acked
    bool sumRead = false;              // a whole sum reply came (the outcome's radioSum)
    std::uint64_t bytesSent = 0;
    TWriteStep failedStep = TWriteStep::None;
    TFailureKind failure = TFailureKind::None;
    int block = -1;      // 1-based block of a failure in ProgramBlocks, -1 for none
    int errorCode = -1;  // the radio's error code, -1 for none
    int stepResult = 0;  // the step's own result
};

struct TWriteOutcome {
    TWriteResult result = TWriteResult::Failed;
    std::vector<TAttemptRecord> attempts;   // the last one is the one that ended the procedure
    int blockCount = 0;                     // of the image written
    std::optional<std::uint32_t> pcSum;     // of the image written
    std::optional<std::uint32_t> radioSum;  // the radio's sum reply of the last attempt
    // What the radio's sum of its whole user MAT comes to when it holds the image.
    std::optional<std::uint32_t> expectedRadioSum;
    std::string fileError;  // FileError: the reason

    const TAttemptRecord* Last() const { return attempts.empty() ? nullptr : &attempts.back(); }
    bool AnyByteSent() const;
    bool EraseSent() const;
    std::uint64_t BytesSent() const;
    // Over every attempt: an attempt that sends no erase leaves the radio as it was.
    TRadioState RadioState() const;
    // The radio may hold no firmware: an erase went out and no programming completed after it.
    bool RadioErased() const;
};
