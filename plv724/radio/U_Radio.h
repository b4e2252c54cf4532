// The radio's main unit: its port, the timed reception, the boot-mode dialogue and the
// write procedure.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/PortInfo.h"
#include "platform/ProtocolTrace.h"
#include "platform/ReplyPace.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/radio/BootLink.h"
#include "plv724/radio/Inquiries.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/RadioWindow.h"
#include "plv724/radio/WriteOutcome.h"
#include "plv724/serial/dc_RsDrv.h"

class TRadio {
public:
    TRadio(TMainState& state, IRadioWindow& window);
    ~TRadio();
    TRadio(const TRadio&) = delete;
    TRadio& operator=(const TRadio&) = delete;

    // The radio port and the timed reception.
    bool OpenRadioPort(int BaudRate);
    void CloseRadioPort();
    bool ProbePort(int PortNumber);
    // 0 = Count bytes in Dest (or cancelled: see the cancel flag), 1 = read failed, 2 = time-out.
    int ReceiveReply(TCRsDrv& Port, std::uint8_t* Dest, int Count);

    // The boot-mode dialogue; steps return 0 when passed, else the radio's error code or 1.
    bool ConnectBootMode();
    int InquireProgrammingUnit();
    int SelectDevice();
    int SelectClockMode();
    int SelectNewBitRate();
    int ConfirmNewBitRate();
    int EnterProgrammingState();
    int InquireBootStatus();
    int BlankCheck();
    int SelectUserMatProgramming();
    // Builds the selected file's image with the key table in use from key position 0 and keeps
    // it for ProgramBlocks (as SetImage); raises the file's error.
    void LoadImage();
    // The image the next write procedure programs: the one the user confirmed. Every attempt
    // of that procedure programs it from memory; the file is not read again. Raises when its
    // data lies outside the image.
    void SetImage(firmware::FirmwareImage image);
    bool HasImage() const { return FImageLoaded; }
    // Programs the image of the last LoadImage or SetImage; 1 without one.
    int ProgramBlocks();
    int ReadRadioChecksum();

    // After ConnectBootMode: the boot program's inquiries 0x20 to 0x27, nothing selected.
    TBootInquiries InquireBootProgram();
    TInquiryReply Inquire(std::uint8_t command);

    // What WRITE runs, to its end. Without an image set, the first attempt builds one from
    // the selected file (LoadImage) and every later attempt programs that one. The image is
    // dropped at the end, so the next WRITE starts from the file again.
    TWriteOutcome RunWriteProcedure();
    const TWriteOutcome& Outcome() const { return FOutcome; }

    // Records the line, the steps and their ends; nullptr (the default) records nothing.
    void SetTrace(platform::ProtocolTrace* trace) {
        FTrace = trace;
        link_.SetTrace(trace);
    }

    // Where the adapter's latency timer is read after the port opens (Linux); tests give a
    // tree of their own.
    void SetSysfsRoot(std::string root) { sysfsRoot_ = std::move(root); }

    void SetPollWait(TPollWait wait) { link_.SetPollWait(wait); }
    TPollWait PollWait() const { return link_.PollWait(); }

    TCRsDrv* RadioPort() const { return FRadioPort.get(); }
    const std::string& RadioPortName() const { return FRadioPortName; }
    const std::string& PcChecksumText() const { return FPcChecksumText; }
    const std::string& CpuChecksumText() const { return FCpuChecksumText; }
    // The radio's sum of the last complete sum reply of this attempt.
    std::optional<std::uint32_t> RadioSum() const { return FRadioSum; }

private:
    TMainState& FState;
    IRadioWindow& FWindow;
    std::unique_ptr<TCRsDrv> FRadioPort;
    std::string FRadioPortName;
    std::string FPcChecksumText;
    std::string FCpuChecksumText;
    firmware::FirmwareImage FImage;
    bool FImageLoaded = false;
    platform::ProtocolTrace* FTrace = nullptr;
    std::optional<std::uint32_t> FRadioSum;

    // What the running attempt has done.
    TWriteOutcome FOutcome;
    TAttemptRecord FAttempt;
    TBootLink link_{FState, FWindow, FRadioPort};
    int failedBlock_ = -1;  // 1-based block that ProgramBlocks was at; -1 for none

    // How the adapter answers, over the whole write procedure: the same adapter in each attempt.
    platform::ReplyPace pace_;
    std::optional<platform::JobClock> blockClock_;  // from the first block of an attempt
    bool latencyChecked_ = false;                   // once a write procedure
    std::string sysfsRoot_ = platform::kSysfsRoot;

    // How a try of the bit-rate matching ended.
    enum class TMatchEnd {
        Matched,
        OtherByte,
        WriteFailed,
        NoReply,
        LineClosed,
        Cancelled,
        PortFailed
    };

    // Device empty: the COMn mapping of PortName.
    bool OpenPortAt(int BaudRate, std::int32_t StopBits, const std::string& PortName,
                    const std::string& Device);
    bool ReopenRadioPort(int BaudRate);

    // Each step of the dialogue by its name in the outcome, typed.
    TStepResult Step(TWriteStep step);
    TStepResult Connection();
    void DiscardLineNoise();
    TMatchEnd MatchBitRate(bool& heard);
    TMatchEnd MatchTry(bool& heard);
    TStepResult ConfirmMatch();
    TStepResult UnitInquiry();
    TStepResult Selection(const std::uint8_t* command, std::uint32_t size);
    TStepResult BitRateConfirmation();
    TStepResult Erasure();
    TStepResult StatusInquiry();
    TStepResult Programming();
    TStepResult ProgramEachBlock();
    // One block's packet and its reply: the adapter's pace and the time left.
    void NoteBlockReply(std::chrono::steady_clock::duration took, int done, int total);
    void CheckLatencyTimerOnce();
    TStepResult PacketAcknowledged();
    TStepResult SumCheck();

    // One attempt and how it ends: a result ends the procedure, nothing tries again.
    std::optional<TWriteResult> RunAttempt();
    TWriteResult EndWithFileError(const std::string& reason);
    TWriteResult EndWritten();
    std::optional<TWriteResult> EndFailedAttempt();
    // One pass from the connection to the end of the sum check; 0 when every step passed.
    int RunAttemptSteps();
    void RecordFailure(TWriteStep step, const TStepResult& result);
    std::string FailureTraceText() const;
    void EndWriteProcedure();
    void EndAttemptTrace(const std::string& result);
    std::string CompletionText() const;
};
