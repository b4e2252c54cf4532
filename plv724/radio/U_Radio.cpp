#include "plv724/radio/U_Radio.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/SflFile.h"

namespace {

using namespace std::chrono_literals;

// Line settings the driver understands: parity 0 = none, stop-bit code 0 = one, 2 = two.
constexpr std::int32_t kNoParity = 0;
constexpr std::uint8_t kDataBits = 8;
constexpr std::int32_t kOneStopBit = 0;
constexpr std::int32_t kTwoStopBits = 2;
constexpr std::int32_t kProbeBaudRate = 4800;  // bit/s; the probe only opens the port

constexpr int kStagingSize = 2048;     // bytes; also the most one reception takes
constexpr auto kEmptyPollWait = 10ms;  // between polls that brought nothing
constexpr int kEmptyPollWaitMs = 10;

// Result codes of the timed reception.
constexpr int kReceived = 0;
constexpr int kReadFailed = 1;
constexpr int kTimedOut = 2;

// Step results.
constexpr int kPassed = 0;
constexpr int kFailed = 1;

// The boot program's answers.
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kMatchByte = 0x00;  // sent and answered while matching the bit rate
constexpr std::uint8_t kConfirmMatch = 0x55;
constexpr std::uint8_t kMatchConfirmed = 0xE6;

// Bit-rate matching: the boot program measures our 0x00 bytes; a slower rate gives it
// longer bits to measure when a faster one does not lock.
constexpr std::array<std::int32_t, 3> kMatchingRates = {9600, 4800, 2400};  // bit/s
constexpr int kTriesPerStage = 20;
constexpr auto kPauseBeforeTry = 10ms;
constexpr auto kPauseBeforeReopen = 50ms;             // lets the line settle between two opens
constexpr std::int32_t kProgrammingBaudRate = 38400;  // bit/s, after the new bit-rate selection

// Commands; the last byte of a multi-byte command makes all its bytes add up to 0.
constexpr std::uint8_t kInquireUnit = 0x27;
constexpr std::uint8_t kInquire29 = 0x29;
constexpr std::array<std::uint8_t, 7> kSelectDevice = {0x10, 0x04, 0x31, 0x5A, 0x30, 0x31, 0x00};
constexpr std::array<std::uint8_t, 4> kSelectClockMode = {0x11, 0x01, 0x00, 0xEE};
// 38400 bit/s (0x0180 x 100), input clock 11.10 MHz (0x0456 x 0.01), ratios 4 and 2.
constexpr std::array<std::uint8_t, 10> kSelectNewBitRate = {0x3F, 0x07, 0x01, 0x80, 0x04,
                                                            0x56, 0x02, 0x04, 0x02, 0xD7};
constexpr std::uint8_t kConfirmNewBitRate = 0x06;
constexpr std::uint8_t kEnterProgramming = 0x40;
constexpr std::uint8_t kInquireStatus = 0x4F;
constexpr std::uint8_t kBlankCheck = 0x4D;
constexpr std::uint8_t kSelectUserMat = 0x43;
constexpr std::uint8_t kSumCheck = 0x4B;

constexpr int kUnitReplySize = 5;
constexpr std::uint8_t kUnit128Bytes = 0x80;
constexpr int kInquiry29ReplySize = 4;
constexpr int kStatusReplySize = 5;
constexpr int kSumReplySize = 7;
constexpr std::uint8_t kSumReply = 0x5B;
constexpr std::uint8_t kSumReplyDataSize = 0x04;

// The erasure of the user MAT takes many seconds: ten waits of a 0.5 s pause plus the timer.
constexpr int kErasureWaits = 10;
constexpr auto kPauseBeforeErasureWait = 500ms;

// Block programming.
constexpr std::uint8_t kProgramCommand = 0x50;
constexpr int kPacketSize = 1 + 4 + firmware::kBlockSize + 1;  // 134 bytes
constexpr std::array<std::uint8_t, 6> kEndOfProgramming = {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};
// The radio sums its whole user MAT: the image and the erased 0x20000 bytes of 0xFF beyond it.
constexpr std::uint32_t kErasedRestSum = 0x20000u * 0xFFu;

// Reply timer intervals.
constexpr int kShortReplyTimeoutMs = 500;  // connection, inquiries and selections
constexpr int kLongReplyTimeoutMs = 5000;  // erasure, programming and the sum

constexpr const char* kCrLf = "\r\n";
constexpr const char* kNowWriting = "Now writing...";

constexpr std::array<const char*, 5> kCompletionLines = {
    "The writing procedure is completed.  To terminate the writing procedure, follow the "
    "steps below.",
    "1. Disconnect the DC cable.",
    "2. Turn \"S3002\" off.",
    "3. Disconnect a D-sub 9 pin straight cable from the radio.",
    "4. Click on the OK button on the screen.",
};

constexpr std::array<const char*, 6> kNoAcknowledgementLines = {
    "No acknowledgement from the radio.  Please do the following procedure again.",
    "1. Disconnect the DC cable.",
    "2. Connect a D-sub 9 pin straight cable.",
    "3. Turn \"S3002\" on.",
    "4. Connect the DC cable to the radio.",
    "5. Click on the OK button on the screen.",
};

// Shown in place of the radio's sum when the sum check of this attempt brought no reply,
// so that a sum from an earlier attempt can never pass for this one.
constexpr const char* kNoCpuChecksumLine = "\r\n        no checksum reply from the radio (CPU)";

std::string JoinLines(const char* const* lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += kCrLf;
        }
        text += lines[i];
    }
    return text;
}

std::string ComPortName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", "COM", number);
    return name;
}

std::uint8_t SumByte(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
}

}  // namespace

TRadio::TRadio(TMainState& state, IRadioWindow& window) : FState(state), FWindow(window) {}

TRadio::~TRadio() {
    CloseRadioPort();
}

// ---------------------------------------------------------------------------------------
// The radio port and the timed reception

bool TRadio::OpenPortAt(int BaudRate, std::int32_t StopBits, const std::string& PortName,
                        const std::string& Device) {
    FRadioPort = std::make_unique<TCRsDrv>();
    FRadioPort->SetTrace(FTrace);
    FRadioPort->SetBaudRate(BaudRate);
    FRadioPort->SetParity(kNoParity);
    FRadioPort->SetByteSize(kDataBits);
    FRadioPort->SetStopBits(StopBits);
    FRadioPortName = PortName;
    const int opened =
        Device.empty() ? FRadioPort->Open(FRadioPortName) : FRadioPort->OpenDevice(Device);
    if (opened != 0) {
        FLastOpenFailed = true;
        // An open that failed part-way may still hold the port.
        FRadioPort->Close();
        FRadioPort.reset();
        return false;
    }
    return true;
}

bool TRadio::OpenRadioPort(int BaudRate) {
    if (!FState.portDevice.empty()) {
        return OpenPortAt(BaudRate, kOneStopBit, FState.portDevice, FState.portDevice);
    }
    return OpenPortAt(BaudRate, kOneStopBit, ComPortName(FState.comPortNumber), {});
}

void TRadio::CloseRadioPort() {
    if (FRadioPort) {
        FRadioPort->Close();
        FRadioPort.reset();
    }
}

bool TRadio::ProbePort(int PortNumber) {
    if (!OpenPortAt(kProbeBaudRate, kTwoStopBits, ComPortName(PortNumber), {})) {
        return false;
    }
    CloseRadioPort();
    return true;
}

void TRadio::WaitForNextPoll(TCRsDrv& port) {
    if (FPollWait == TPollWait::BlindSleep) {
        std::this_thread::sleep_for(kEmptyPollWait);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (port.WaitForData(kEmptyPollWaitMs)) {
        return;
    }
    // A wait that fails at once (a hung-up line) must not turn the loop into a busy spin.
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited < kEmptyPollWait) {
        std::this_thread::sleep_for(kEmptyPollWait - waited);
    }
}

int TRadio::ReceiveReply(TCRsDrv& Port, std::uint8_t* Dest, int Count) {
    if (Dest == nullptr || Count < 1 || Count > kStagingSize) {
        return kReadFailed;  // a request the staging area cannot serve
    }
    std::array<std::uint8_t, kStagingSize> staging{};
    int received = 0;
    int result = kReceived;
    FState.timeoutFlag = false;
    FState.TimerCom.start();

    // The order of the tests matters: Cancel before each read, a failed read before the
    // time-out, and the time-out before this cycle's bytes (late bytes are dropped).
    while (!FState.cancelFlag) {
        const auto room = static_cast<std::uint32_t>(kStagingSize - received);
        const auto ask = std::min(static_cast<std::uint32_t>(Count), room);
        std::uint32_t got = 0;
        if (Port.Read(ask, staging.data() + received, got) != 0) {
            result = kReadFailed;
            if (FTrace != nullptr) {
                FTrace->note("read failed: " + Port.ErrorText + ", " + Port.SystemErrorText());
            }
            break;
        }
        if (FState.timeoutFlag) {
            result = kTimedOut;
            break;
        }
        got = std::min(got, ask);  // never trust a count beyond the request
        if (got == 0) {
            WaitForNextPoll(Port);
        } else {
            FState.TimerCom.stop();
            received += static_cast<int>(got);
            if (received >= Count) {
                std::copy_n(staging.begin(), Count, Dest);
                result = kReceived;
                break;
            }
            FState.TimerCom.start();  // each piece restarts the time-out
        }
        FWindow.ProcessMessages();
    }
    FState.TimerCom.stop();
    FLastReceive = result;
    if (FTrace != nullptr) {
        if (result == kTimedOut) {
            FTrace->timedOut(FState.TimerCom.interval(), "waiting for " + std::to_string(Count) +
                                                             " bytes, " + std::to_string(received) +
                                                             " came");
        } else if (result == kReceived && FState.cancelFlag && received < Count) {
            FTrace->cancelled("while waiting for a reply");
        }
    }
    return result;
}

bool TRadio::WriteBytes(const std::uint8_t* buf, std::uint32_t count) {
    if (!FRadioPort) {
        FLastWriteFailed = true;
        return false;
    }
    // A write that fails may still have put bytes on the line: it counts as sent.
    FAttempt.anyByteSent = true;
    if (FRadioPort->Write(buf, count) != 0) {
        FLastWriteFailed = true;
        return false;
    }
    FAttempt.bytesSent += count;
    return true;
}

int TRadio::ReceiveFromRadio(std::uint8_t* dest, int count) {
    if (!FRadioPort) {
        return kReadFailed;
    }
    return ReceiveReply(*FRadioPort, dest, count);
}

// ---------------------------------------------------------------------------------------
// The boot-mode connection

bool TRadio::ConnectBootMode() {
    if (!OpenRadioPort(kMatchingRates[0])) {
        return false;
    }
    std::array<std::uint8_t, kStagingSize> reply{};

    // Noise from plugging the cable must not be taken for an answer.
    FRadioPort->PurgeReceive();
    const std::int32_t waiting = FRadioPort->InQueueCount();
    if (waiting > 0) {
        ReceiveFromRadio(reply.data(), std::min<std::int32_t>(waiting, kStagingSize));
    }

    enum class TryOutcome { WriteFailed, NoReply, OtherByte, Matched };
    TryOutcome last = TryOutcome::NoReply;
    for (std::size_t stage = 0; stage < kMatchingRates.size(); ++stage) {
        if (stage > 0) {
            CloseRadioPort();
            std::this_thread::sleep_for(kPauseBeforeReopen);
            if (!OpenRadioPort(kMatchingRates[stage])) {
                return false;
            }
        }
        for (int attempt = 0; attempt < kTriesPerStage; ++attempt) {
            FWindow.ProcessMessages();
            std::this_thread::sleep_for(kPauseBeforeTry);
            if (!WriteBytes(&kMatchByte, 1)) {
                last = TryOutcome::WriteFailed;
                continue;
            }
            const int r = ReceiveFromRadio(reply.data(), 1);
            if (FState.cancelFlag) {
                CloseRadioPort();
                return false;
            }
            if (r == kReceived) {
                FConnectHeard = true;
            }
            if (r == kReceived && reply[0] == kMatchByte) {
                last = TryOutcome::Matched;
                break;
            }
            last = r == kReceived ? TryOutcome::OtherByte : TryOutcome::NoReply;
        }
        // A radio that keeps answering, even wrongly, has locked on this rate.
        if (last == TryOutcome::Matched || last == TryOutcome::OtherByte) {
            break;
        }
    }
    if (last != TryOutcome::Matched && last != TryOutcome::OtherByte) {
        CloseRadioPort();
        return false;
    }

    if (!WriteBytes(&kConfirmMatch, 1)) {
        CloseRadioPort();
        return false;
    }
    const int r = ReceiveFromRadio(reply.data(), 1);
    if (FState.cancelFlag || r != kReceived || reply[0] != kMatchConfirmed) {
        CloseRadioPort();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The boot-mode command exchanges

int TRadio::InquireProgrammingUnit() {
    if (!WriteBytes(&kInquireUnit, 1)) {
        return kFailed;
    }
    FState.cancelFlag = false;
    std::array<std::uint8_t, kUnitReplySize> unit{};
    int r = ReceiveFromRadio(unit.data(), kUnitReplySize);
    if (FState.cancelFlag || r != kReceived || unit[3] != kUnit128Bytes) {
        return kFailed;  // only 128-byte programming units are written here
    }
    if (!WriteBytes(&kInquire29, 1)) {
        return kFailed;
    }
    std::array<std::uint8_t, kInquiry29ReplySize> reply{};
    r = ReceiveFromRadio(reply.data(), kInquiry29ReplySize);
    if (FState.cancelFlag || r != kReceived || reply[2] != 0x00) {
        return kFailed;
    }
    return kPassed;
}

// The shape of the selections and the blank check: ACK, or any byte and then an error code.
// Silence or a failed write lets the step pass; only a wrong answer fails it.
int TRadio::SelectionStep(const std::uint8_t* command, std::uint32_t count) {
    if (!WriteBytes(command, count)) {
        return kPassed;
    }
    FState.cancelFlag = false;
    std::uint8_t first = 0;
    int r = ReceiveFromRadio(&first, 1);
    if (FState.cancelFlag) {
        return kFailed;
    }
    if (r != kReceived || first == kAck) {
        return kPassed;
    }
    FLastNotExpected = true;
    std::uint8_t errorCode = 0;
    r = ReceiveFromRadio(&errorCode, 1);
    if (FState.cancelFlag || r != kReceived) {
        return kFailed;
    }
    FLastErrorCode = errorCode;
    return errorCode;
}

int TRadio::SelectDevice() {
    return SelectionStep(kSelectDevice.data(), kSelectDevice.size());
}

int TRadio::SelectClockMode() {
    return SelectionStep(kSelectClockMode.data(), kSelectClockMode.size());
}

// The ACK of this selection still comes at the old bit rate.
int TRadio::SelectNewBitRate() {
    return SelectionStep(kSelectNewBitRate.data(), kSelectNewBitRate.size());
}

int TRadio::ConfirmNewBitRate() {
    CloseRadioPort();
    std::this_thread::sleep_for(kPauseBeforeReopen);
    if (!OpenRadioPort(kProgrammingBaudRate)) {
        return kFailed;
    }
    if (!WriteBytes(&kConfirmNewBitRate, 1)) {
        return kPassed;
    }
    FState.cancelFlag = false;
    std::uint8_t reply = 0;
    const int r = ReceiveFromRadio(&reply, 1);
    if (FState.cancelFlag) {
        return kFailed;
    }
    if (r != kReceived) {
        return kPassed;
    }
    FLastNotExpected = reply != kAck;
    return reply == kAck ? kPassed : kFailed;
}

int TRadio::EnterProgrammingState() {
    FState.cancelFlag = false;
    FAttempt.eraseSent = true;  // a write that fails may still have sent it
    if (!WriteBytes(&kEnterProgramming, 1)) {
        return kFailed;
    }
    for (int wait = 0; wait < kErasureWaits; ++wait) {
        std::this_thread::sleep_for(kPauseBeforeErasureWait);
        std::uint8_t first = 0;
        const int r = ReceiveFromRadio(&first, 1);
        if (FState.cancelFlag) {
            return kFailed;
        }
        if (r == kTimedOut) {
            continue;  // still erasing
        }
        if (r != kReceived) {
            return kFailed;
        }
        if (first == kAck) {
            FAttempt.eraseAcked = true;
            return kPassed;
        }
        FLastNotExpected = true;
        std::uint8_t errorCode = 0;
        const int r2 = ReceiveFromRadio(&errorCode, 1);
        if (FState.cancelFlag) {
            return kFailed;
        }
        if (r2 == kReceived) {
            FLastErrorCode = errorCode;
        }
        return r2 == kReceived ? errorCode : first;
    }
    return kFailed;
}

int TRadio::InquireBootStatus() {
    if (!WriteBytes(&kInquireStatus, 1)) {
        return kPassed;
    }
    FState.cancelFlag = false;
    std::array<std::uint8_t, kStatusReplySize> reply{};
    const int r = ReceiveFromRadio(reply.data(), kStatusReplySize);
    if (FState.cancelFlag) {
        return kFailed;
    }
    if (r != kReceived) {
        return kPassed;
    }
    if (reply[3] != 0) {
        FLastErrorCode = reply[3];
    }
    return reply[3];  // the error byte; 0 for none
}

int TRadio::BlankCheck() {
    return SelectionStep(&kBlankCheck, 1);
}

int TRadio::SelectUserMatProgramming() {
    return SelectionStep(&kSelectUserMat, 1);
}

int TRadio::ReadRadioChecksum() {
    if (!WriteBytes(&kSumCheck, 1)) {
        return kPassed;
    }
    FState.cancelFlag = false;
    std::array<std::uint8_t, kSumReplySize> reply{};
    const int r = ReceiveFromRadio(reply.data(), kSumReplySize);
    if (FState.cancelFlag) {
        return kFailed;
    }
    // Line noise must never be shown as the radio's sum: only a whole sum reply counts.
    const bool sumReply = reply[0] == kSumReply && reply[1] == kSumReplyDataSize &&
                          reply[kSumReplySize - 1] == SumByte(reply.data(), kSumReplySize - 1);
    if (r != kReceived || !sumReply) {
        return kPassed;  // the text stays as it was; the write procedure shows its absence
    }
    char text[64];
    std::snprintf(text, sizeof text, "\r\n        %2.2X%2.2X%2.2X%2.2X (CPU)", reply[2], reply[3],
                  reply[4], reply[5]);
    FCpuChecksumText = text;
    FRadioSum = (std::uint32_t{reply[2]} << 24) | (std::uint32_t{reply[3]} << 16) |
                (std::uint32_t{reply[4]} << 8) | std::uint32_t{reply[5]};
    FAttempt.sumRead = true;
    return kPassed;
}

// ---------------------------------------------------------------------------------------
// Block programming

void TRadio::LoadImage() {
    FImageLoaded = false;
    FPcChecksumText.clear();
    FState.keyPos = 0;  // every pass over the file starts at key position 0
    SetImage(firmware::BuildWritableImage(FState.selectedFileName, FState.keyPos, FState.key));
}

void TRadio::SetImage(firmware::FirmwareImage image) {
    FImageLoaded = false;
    FPcChecksumText.clear();
    if (image.highestBlock < 0 || image.highestBlock >= firmware::kBlockCount ||
        image.bytes.size() != firmware::kImageSize) {
        throw firmware::EFirmwareError("The firmware data lies outside the image.");
    }
    FImage = std::move(image);
    FPcChecksumText = firmware::FormatPcChecksum(FImage.imageSum);
    FImageLoaded = true;
}

int TRadio::ProgramBlocks() {
    if (!FImageLoaded) {
        return kFailed;
    }
    const firmware::FirmwareImage& image = FImage;
    const int highest = image.highestBlock;

    FWindow.SetProgress(0, highest + 1);

    FState.cancelFlag = false;
    std::array<std::uint8_t, kPacketSize> packet{};
    for (int block = 0; block <= highest; ++block) {
        const auto address = static_cast<std::uint32_t>(block) * firmware::kBlockSize;
        packet[0] = kProgramCommand;
        packet[1] = static_cast<std::uint8_t>(address >> 24);
        packet[2] = static_cast<std::uint8_t>(address >> 16);
        packet[3] = static_cast<std::uint8_t>(address >> 8);
        packet[4] = static_cast<std::uint8_t>(address);
        std::copy_n(image.bytes.begin() + address, firmware::kBlockSize, packet.begin() + 5);
        packet[kPacketSize - 1] = SumByte(packet.data(), kPacketSize - 1);

        FFailedBlock = block + 1;
        if (!WriteBytes(packet.data(), kPacketSize)) {
            return kFailed;
        }
        // Sent counts as done: the bar is full once the last block is sent, before its reply.
        FWindow.SetProgress(block + 1, highest + 1);
        if (FState.cancelFlag) {
            return kFailed;
        }
        std::uint8_t reply = 0;
        const int r = ReceiveFromRadio(&reply, 1);
        if (FState.cancelFlag || r != kReceived || reply != kAck) {
            if (!FState.cancelFlag && r == kReceived) {
                ReadRefusalCode();
            }
            return kFailed;
        }
    }

    FFailedBlock = -1;  // the end-of-programming packet is no block
    if (!WriteBytes(kEndOfProgramming.data(), kEndOfProgramming.size())) {
        return kFailed;
    }
    std::uint8_t reply = 0;
    const int r = ReceiveFromRadio(&reply, 1);
    if (FState.cancelFlag || r != kReceived || reply != kAck) {
        if (!FState.cancelFlag && r == kReceived) {
            ReadRefusalCode();
        }
        return kFailed;
    }
    FAttempt.programmingComplete = true;
    return kPassed;
}

// A refusal of a packet is its response byte and then an error code. The attempt ends either
// way; the code is only read to say what failed, so it gets the short wait.
void TRadio::ReadRefusalCode() {
    FLastNotExpected = true;
    const int interval = FState.TimerCom.interval();
    FState.TimerCom.setInterval(kShortReplyTimeoutMs);
    std::uint8_t code = 0;
    const int r = ReceiveFromRadio(&code, 1);
    FState.TimerCom.setInterval(interval);
    if (!FState.cancelFlag && r == kReceived) {
        FLastErrorCode = code;
    }
    FLastReceive = kReceived;  // the refusal itself came; a missing code is no silence
}

// ---------------------------------------------------------------------------------------
// The write procedure

std::string TRadio::CompletionText() const {
    std::string text = FPcChecksumText;
    text += FCpuChecksumText.empty() ? std::string(kNoCpuChecksumLine) : FCpuChecksumText;
    text += kCrLf;
    text += JoinLines(kCompletionLines.data(), kCompletionLines.size());
    return text;
}

void TRadio::ResetStepRecord() {
    FLastWriteFailed = false;
    FLastOpenFailed = false;
    FLastNotExpected = false;
    FLastReceive = kReceived;
    FLastErrorCode = -1;
    FFailedBlock = -1;
    FConnectHeard = false;
}

void TRadio::RecordFailure(TWriteStep step, int result) {
    FAttempt.failedStep = step;
    FAttempt.stepResult = result;
    FAttempt.errorCode = FLastErrorCode;
    FAttempt.block = step == TWriteStep::ProgramBlocks ? FFailedBlock : -1;
    TFailureKind kind = TFailureKind::WrongReply;
    if (FLastOpenFailed) {
        kind = TFailureKind::PortFailed;
    } else if (FLastErrorCode >= 0) {
        kind = TFailureKind::Refused;
    } else if (FLastWriteFailed || FLastReceive == kReadFailed) {
        kind = TFailureKind::LineClosed;
    } else if (step == TWriteStep::ConnectBootMode) {
        kind = FConnectHeard ? TFailureKind::WrongReply : TFailureKind::NoRadio;
    } else if (FLastNotExpected) {
        kind = TFailureKind::Refused;
    } else if (FLastReceive == kTimedOut) {
        kind = TFailureKind::NoReply;
    }
    FAttempt.failure = kind;
}

std::string TRadio::FailureTraceText() const {
    std::string text = std::string("failed: step ") + StepName(FAttempt.failedStep) + ", " +
                       FailureKindName(FAttempt.failure);
    if (FAttempt.block > 0) {
        text += ", block " + std::to_string(FAttempt.block) + " of " +
                std::to_string(FImage.highestBlock + 1);
    }
    if (FAttempt.errorCode >= 0) {
        char code[48];
        std::snprintf(code, sizeof code, ", error 0x%02X",
                      static_cast<unsigned>(FAttempt.errorCode));
        text += code;
    }
    return text;
}

int TRadio::RunAttemptSteps() {
    if (FTrace != nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "image: %d blocks, PC sum %08X", FImage.highestBlock + 1,
                      static_cast<unsigned>(FImage.imageSum));
        FTrace->note(text);
    }
    FState.TimerCom.setInterval(kShortReplyTimeoutMs);
    ResetStepRecord();
    const bool connected = ConnectBootMode();
    if (FTrace != nullptr) {
        FTrace->step("ConnectBootMode", connected ? kPassed : kFailed);
    }
    if (!connected) {
        RecordFailure(TWriteStep::ConnectBootMode, kFailed);
        return kFailed;
    }
    using Step = int (TRadio::*)();
    struct NamedStep {
        Step step;
        TWriteStep id;
    };
    static constexpr std::array<NamedStep, 5> kBeforeErasure = {{
        {&TRadio::InquireProgrammingUnit, TWriteStep::InquireProgrammingUnit},
        {&TRadio::SelectDevice, TWriteStep::SelectDevice},
        {&TRadio::SelectClockMode, TWriteStep::SelectClockMode},
        {&TRadio::SelectNewBitRate, TWriteStep::SelectNewBitRate},
        {&TRadio::ConfirmNewBitRate, TWriteStep::ConfirmNewBitRate},
    }};
    static constexpr std::array<NamedStep, 7> kFromErasure = {{
        {&TRadio::EnterProgrammingState, TWriteStep::EnterProgrammingState},
        {&TRadio::InquireBootStatus, TWriteStep::InquireBootStatus},
        {&TRadio::BlankCheck, TWriteStep::BlankCheck},
        {&TRadio::SelectUserMatProgramming, TWriteStep::SelectUserMatProgramming},
        {&TRadio::ProgramBlocks, TWriteStep::ProgramBlocks},
        {&TRadio::InquireBootStatus, TWriteStep::InquireBootStatusAfter},
        {&TRadio::ReadRadioChecksum, TWriteStep::ReadRadioChecksum},
    }};
    const auto run = [this](const NamedStep& s) {
        ResetStepRecord();
        const int r = (this->*s.step)();
        if (FTrace != nullptr) {
            FTrace->step(StepName(s.id), r);
        }
        if (r != kPassed) {
            RecordFailure(s.id, r);
        }
        return r;
    };
    for (const NamedStep& s : kBeforeErasure) {
        if (const int r = run(s); r != kPassed) {
            return r;
        }
    }
    FState.TimerCom.setInterval(kLongReplyTimeoutMs);
    for (const NamedStep& s : kFromErasure) {
        if (const int r = run(s); r != kPassed) {
            return r;
        }
    }
    return kPassed;
}

void TRadio::EndAttemptTrace(const std::string& result) {
    if (FTrace != nullptr) {
        FTrace->result(result);
    }
}

// Every way out of the write procedure. The cancel flag is left raised, as the window has
// always left it; that the procedure ended is writeRunning's to say.
void TRadio::EndWriteProcedure() {
    FState.cancelFlag = true;
    FState.writeRunning = false;
    FImageLoaded = false;  // the next WRITE starts from the file again
    FWindow.WriteEnds();
}

TWriteOutcome TRadio::RunWriteProcedure() {
    FOutcome = TWriteOutcome{};
    FWindow.WriteBegins();
    FState.cancelFlag = false;
    FState.writeRunning = true;
    const auto finish = [this](TWriteResult result) {
        FOutcome.result = result;
        EndWriteProcedure();
        return FOutcome;
    };
    while (FState.writeRunning && !FState.cancelFlag) {
        FCpuChecksumText.clear();  // a sum shown must come from this attempt
        FRadioSum.reset();
        FAttempt = TAttemptRecord{};
        FWindow.SetStatus(TRadioStatus::Working);
        FWindow.SetStepText(kNowWriting);
        FWindow.BusyBegins(FState.productName);

        const int attempt = static_cast<int>(FOutcome.attempts.size()) + 1;
        if (FTrace != nullptr) {
            FTrace->note("attempt " + std::to_string(attempt) + ": " +
                         firmware::EscapeControls(FState.selectedFileName));
            FTrace->note("key table: " + firmware::DescribeKeyTable(FState.key));
        }
        int result = kFailed;
        try {
            // The image is built before the radio is touched: a file that cannot be written
            // fails here, not after the erasure. Every attempt programs this one image, so a
            // file changed on disk during the procedure cannot mix two images.
            if (!FImageLoaded) {
                LoadImage();
            }
            // A trace named at start opens now that the files are known (never over them).
            if (FTrace != nullptr) {
                FTrace->activate({FState.selectedFileName, FState.key.file});
            }
            FOutcome.blockCount = FImage.highestBlock + 1;
            FOutcome.pcSum = FImage.imageSum;
            FOutcome.expectedRadioSum = FImage.imageSum + kErasedRestSum;
            result = RunAttemptSteps();
        } catch (const std::exception& e) {
            EndAttemptTrace(std::string("file error: ") + e.what());
            FAttempt.failedStep = TWriteStep::Image;
            FOutcome.attempts.push_back(FAttempt);
            FOutcome.fileError = e.what();
            // The file could not be turned into an image (gone, unreadable, bad field, data
            // outside the image). Nothing was sent to the radio; end with the port closed
            // and the window usable, and let the window show the reason.
            CloseRadioPort();
            FWindow.HideProgress();
            FWindow.SetStatus(TRadioStatus::Failed);
            FWindow.BusyEnds();
            FWindow.ShowErrorReport(e.what());
            return finish(TWriteResult::FileError);
        }
        FOutcome.radioSum = FRadioSum;

        if (result == kPassed) {
            FOutcome.attempts.push_back(FAttempt);
            char sum[16];
            std::snprintf(sum, sizeof sum, "%08X",
                          FRadioSum ? static_cast<unsigned>(*FRadioSum) : 0u);
            EndAttemptTrace(FRadioSum ? std::string("written, radio sum ") + sum + " (CPU)"
                                      : std::string("written, no sum reply"));
            FWindow.HideProgress();
            FWindow.SetStatus(TRadioStatus::Idle);
            FWindow.BusyEnds();
            FWindow.SetStepText(CompletionText());
            // The port stays open until the user has read the sums, however the box closes.
            FWindow.ShowMessage(TRadioMessage::Written, "Ok ?");
            CloseRadioPort();
            return finish(TWriteResult::Written);
        }

        // Failure path. A failed connection has closed the port itself; closing again is
        // harmless and guarantees that no attempt ends with the port held.
        CloseRadioPort();
        const bool cancelled = FState.cancelFlag;
        if (cancelled) {
            FAttempt.failure = TFailureKind::None;
        }
        FOutcome.attempts.push_back(FAttempt);
        EndAttemptTrace(cancelled ? "cancelled" : FailureTraceText());
        FWindow.HideProgress();
        if (cancelled) {
            FWindow.SetStatus(TRadioStatus::Idle);
            return finish(TWriteResult::Cancelled);
        }
        FWindow.SetStatus(TRadioStatus::Failed);
        FWindow.BusyEnds();
        FWindow.SetStepText(
            JoinLines(kNoAcknowledgementLines.data(), kNoAcknowledgementLines.size()));
        if (!FWindow.ShowMessage(TRadioMessage::Problem, "Problem on COM port")) {
            FWindow.SetStatus(TRadioStatus::Idle);
            return finish(FState.cancelFlag ? TWriteResult::Cancelled : TWriteResult::Failed);
        }
    }
    return finish(TWriteResult::Cancelled);
}
