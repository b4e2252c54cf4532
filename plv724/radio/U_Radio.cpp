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
#include "plv724/radio/Explanation.h"

namespace {

using namespace std::chrono_literals;

// Line settings the driver understands: parity 0 = none, stop-bit code 0 = one, 2 = two.
constexpr std::int32_t kNoParity = 0;
constexpr std::uint8_t kDataBits = 8;
constexpr std::int32_t kOneStopBit = 0;
constexpr std::int32_t kTwoStopBits = 2;
constexpr std::int32_t kProbeBaudRate = 4800;  // bit/s; the probe only opens the port

// Result codes of the timed reception.
constexpr int kReceived = 0;
constexpr int kReadFailed = 1;
constexpr int kTimedOut = 2;

constexpr int kPassed = 0;  // a step result: passed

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

// Block b of the image as a programming packet: command, address, 128 bytes, sum byte.
void FillPacket(std::array<std::uint8_t, kPacketSize>& packet,
                const std::vector<std::uint8_t>& image, int block) {
    const auto address = static_cast<std::uint32_t>(block) * firmware::kBlockSize;
    packet[0] = kProgramCommand;
    packet[1] = static_cast<std::uint8_t>(address >> 24);
    packet[2] = static_cast<std::uint8_t>(address >> 16);
    packet[3] = static_cast<std::uint8_t>(address >> 8);
    packet[4] = static_cast<std::uint8_t>(address);
    std::copy_n(image.begin() + address, firmware::kBlockSize, packet.begin() + 5);
    packet[kPacketSize - 1] = SumByte(packet.data(), kPacketSize - 1);
}

}  // namespace

TRadio::TRadio(TMainState& state, IRadioWindow& window) : FState(state), FWindow(window) {
    link_.SetRecord(&FAttempt);
}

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
        // An open that failed part-way may still hold the port.
        FRadioPort->Close();
        FRadioPort.reset();
        return false;
    }
    return true;
}

bool TRadio::OpenRadioPort(int BaudRate) {
    const bool opened =
        FState.portDevice.empty()
            ? OpenPortAt(BaudRate, kOneStopBit, ComPortName(FState.comPortNumber), {})
            : OpenPortAt(BaudRate, kOneStopBit, FState.portDevice, FState.portDevice);
    if (opened) {
        CheckLatencyTimerOnce();
    }
    return opened;
}

// The port asks for low latency when it opens; an adapter whose driver kept its timer above
// 1 ms holds every reply that long, which the owner can change but never sees.
void TRadio::CheckLatencyTimerOnce() {
    if (!FState.writeRunning || latencyChecked_ || !FRadioPort) {
        return;
    }
    latencyChecked_ = true;
    const std::string& device = FRadioPort->Device();
    const platform::LatencyCheck check = platform::CheckLowLatency(device, sysfsRoot_);
    if (check.verdict == platform::LatencyVerdict::High && check.timerMs) {
        FWindow.LatencyTimerHigh({device, *check.timerMs});
    }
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

bool TRadio::ReopenRadioPort(int BaudRate) {
    CloseRadioPort();
    std::this_thread::sleep_for(kPauseBeforeReopen);
    return OpenRadioPort(BaudRate);
}

int TRadio::ReceiveReply(TCRsDrv& Port, std::uint8_t* Dest, int Count) {
    switch (link_.Receive(Port, Dest, Count)) {
        case TReceiveStatus::Received:
        case TReceiveStatus::Cancelled:  // told by the cancel flag
            return kReceived;
        case TReceiveStatus::TimedOut:
            return kTimedOut;
        case TReceiveStatus::LineClosed:
        case TReceiveStatus::PortFailed:
            break;
    }
    return kReadFailed;
}

// ---------------------------------------------------------------------------------------
// The steps by their names in the outcome

TStepResult TRadio::Step(TWriteStep step) {
    switch (step) {
        case TWriteStep::ConnectBootMode:
            return Connection();
        case TWriteStep::InquireProgrammingUnit:
            return UnitInquiry();
        case TWriteStep::SelectDevice:
            return Selection(kSelectDevice.data(), kSelectDevice.size());
        case TWriteStep::SelectClockMode:
            return Selection(kSelectClockMode.data(), kSelectClockMode.size());
        case TWriteStep::SelectNewBitRate:  // its ACK still comes at the old bit rate
            return Selection(kSelectNewBitRate.data(), kSelectNewBitRate.size());
        case TWriteStep::ConfirmNewBitRate:
            return BitRateConfirmation();
        case TWriteStep::EnterProgrammingState:
            return Erasure();
        case TWriteStep::InquireBootStatus:
        case TWriteStep::InquireBootStatusAfter:
            return StatusInquiry();
        case TWriteStep::BlankCheck:
            return Selection(&kBlankCheck, 1);
        case TWriteStep::SelectUserMatProgramming:
            return Selection(&kSelectUserMat, 1);
        case TWriteStep::ProgramBlocks:
            return Programming();
        case TWriteStep::ReadRadioChecksum:
            return SumCheck();
        case TWriteStep::None:
        case TWriteStep::Image:
            break;
    }
    return TStepResult::Fail(TFailureKind::WrongReply);
}

bool TRadio::ConnectBootMode() {
    return Step(TWriteStep::ConnectBootMode).Passed();
}

int TRadio::InquireProgrammingUnit() {
    return Step(TWriteStep::InquireProgrammingUnit).Code();
}

int TRadio::SelectDevice() {
    return Step(TWriteStep::SelectDevice).Code();
}

int TRadio::SelectClockMode() {
    return Step(TWriteStep::SelectClockMode).Code();
}

int TRadio::SelectNewBitRate() {
    return Step(TWriteStep::SelectNewBitRate).Code();
}

int TRadio::ConfirmNewBitRate() {
    return Step(TWriteStep::ConfirmNewBitRate).Code();
}

int TRadio::EnterProgrammingState() {
    return Step(TWriteStep::EnterProgrammingState).Code();
}

int TRadio::InquireBootStatus() {
    return Step(TWriteStep::InquireBootStatus).Code();
}

int TRadio::BlankCheck() {
    return Step(TWriteStep::BlankCheck).Code();
}

int TRadio::SelectUserMatProgramming() {
    return Step(TWriteStep::SelectUserMatProgramming).Code();
}

int TRadio::ProgramBlocks() {
    return Step(TWriteStep::ProgramBlocks).Code();
}

int TRadio::ReadRadioChecksum() {
    return Step(TWriteStep::ReadRadioChecksum).Code();
}

TBootInquiries TRadio::InquireBootProgram() {
    return ::InquireBootProgram(link_, FTrace);
}

TInquiryReply TRadio::Inquire(std::uint8_t command) {
    return ::Inquire(link_, command);
}

// ---------------------------------------------------------------------------------------
// The boot-mode connection

TStepResult TRadio::Connection() {
    if (!OpenRadioPort(kMatchingRates[0])) {
        return TStepResult::Fail(TFailureKind::PortFailed);
    }
    DiscardLineNoise();
    bool heard = false;
    TStepResult result = TStepResult::Pass();
    switch (MatchBitRate(heard)) {
        case TMatchEnd::Matched:
        case TMatchEnd::OtherByte:  // a radio that keeps answering, even wrongly, has locked
            result = ConfirmMatch();
            break;
        case TMatchEnd::Cancelled:
            result = TStepResult::Cancel();
            break;
        case TMatchEnd::PortFailed:
            result = TStepResult::Fail(TFailureKind::PortFailed);
            break;
        case TMatchEnd::WriteFailed:
        case TMatchEnd::LineClosed:
            result = TStepResult::Fail(TFailureKind::LineClosed);
            break;
        case TMatchEnd::NoReply:
            result = TStepResult::Fail(heard ? TFailureKind::WrongReply : TFailureKind::NoRadio);
            break;
    }
    if (!result.Passed()) {
        CloseRadioPort();
    }
    return result;
}

// Noise from plugging the cable must not be taken for an answer.
void TRadio::DiscardLineNoise() {
    FRadioPort->PurgeReceive();
    const std::int32_t waiting = FRadioPort->InQueueCount();
    if (waiting > 0) {
        std::array<std::uint8_t, kStagingSize> noise{};
        link_.Receive(noise.data(), std::min<std::int32_t>(waiting, kStagingSize));
    }
}

// Stage by stage, slower each time: a slower rate gives the boot program longer bits to
// measure. A stage ends at a match, or after its tries with the last try's end.
TRadio::TMatchEnd TRadio::MatchBitRate(bool& heard) {
    TMatchEnd last = TMatchEnd::NoReply;
    for (std::size_t stage = 0; stage < kMatchingRates.size(); ++stage) {
        if (stage > 0 && !ReopenRadioPort(kMatchingRates[stage])) {
            return TMatchEnd::PortFailed;
        }
        for (int attempt = 0; attempt < kTriesPerStage; ++attempt) {
            last = MatchTry(heard);
            if (last == TMatchEnd::Matched || last == TMatchEnd::Cancelled) {
                return last;
            }
        }
        if (last == TMatchEnd::OtherByte) {
            return last;
        }
    }
    return last;
}

TRadio::TMatchEnd TRadio::MatchTry(bool& heard) {
    FWindow.ProcessMessages();
    std::this_thread::sleep_for(kPauseBeforeTry);
    if (!link_.Send(&kMatchByte, 1)) {
        return TMatchEnd::WriteFailed;
    }
    std::uint8_t reply = 0;
    switch (link_.Receive(&reply, 1)) {
        case TReceiveStatus::Received:
            heard = true;
            return reply == kMatchByte ? TMatchEnd::Matched : TMatchEnd::OtherByte;
        case TReceiveStatus::Cancelled:
            return TMatchEnd::Cancelled;
        case TReceiveStatus::TimedOut:
            return TMatchEnd::NoReply;
        case TReceiveStatus::LineClosed:
        case TReceiveStatus::PortFailed:
            break;
    }
    return TMatchEnd::LineClosed;
}

// The radio has answered the matching, so anything but 0xE6 here is a wrong answer.
TStepResult TRadio::ConfirmMatch() {
    if (!link_.Send(&kConfirmMatch, 1)) {
        return TStepResult::Fail(TFailureKind::LineClosed);
    }
    std::uint8_t reply = 0;
    switch (link_.Receive(&reply, 1)) {
        case TReceiveStatus::Received:
            return reply == kMatchConfirmed ? TStepResult::Pass()
                                            : TStepResult::Fail(TFailureKind::WrongReply);
        case TReceiveStatus::Cancelled:
            return TStepResult::Cancel();
        case TReceiveStatus::TimedOut:
            return TStepResult::Fail(TFailureKind::WrongReply);
        case TReceiveStatus::LineClosed:
        case TReceiveStatus::PortFailed:
            break;
    }
    return TStepResult::Fail(TFailureKind::LineClosed);
}

// ---------------------------------------------------------------------------------------
// The boot-mode command exchanges

TStepResult TRadio::UnitInquiry() {
    std::array<std::uint8_t, kUnitReplySize> unit{};
    const TRequestResult asked = link_.Request(&kInquireUnit, 1, unit.data(), kUnitReplySize);
    if (!asked.sent) {
        return TStepResult::Fail(TFailureKind::LineClosed);
    }
    if (asked.reply != TReceiveStatus::Received) {
        return TStepResult::From(asked.reply);
    }
    if (unit[3] != kUnit128Bytes) {
        return TStepResult::Fail(TFailureKind::WrongReply);  // only 128-byte units are written
    }
    // The cancel flag was lowered once, after the first command.
    if (!link_.Send(&kInquire29, 1)) {
        return TStepResult::Fail(TFailureKind::LineClosed);
    }
    std::array<std::uint8_t, kInquiry29ReplySize> reply{};
    const TReceiveStatus status = link_.Receive(reply.data(), kInquiry29ReplySize);
    if (status != TReceiveStatus::Received) {
        return TStepResult::From(status);
    }
    return reply[2] == 0x00 ? TStepResult::Pass() : TStepResult::Fail(TFailureKind::WrongReply);
}

// The selections and the blank check: ACK, or any byte and then an error code. Silence or a
// failed write lets the step pass; an answer other than ACK fails it, whatever code follows.
TStepResult TRadio::Selection(const std::uint8_t* command, std::uint32_t size) {
    std::uint8_t first = 0;
    const TRequestResult asked = link_.Request(command, size, &first, 1);
    if (!asked.sent) {
        return TStepResult::Pass();
    }
    if (asked.reply == TReceiveStatus::Cancelled) {
        return TStepResult::Cancel();
    }
    if (asked.reply != TReceiveStatus::Received || first == kAck) {
        return TStepResult::Pass();
    }
    return link_.Refusal();
}

TStepResult TRadio::BitRateConfirmation() {
    if (!ReopenRadioPort(kProgrammingBaudRate)) {
        return TStepResult::Fail(TFailureKind::PortFailed);
    }
    std::uint8_t reply = 0;
    const TRequestResult asked = link_.Request(&kConfirmNewBitRate, 1, &reply, 1);
    if (!asked.sent) {
        return TStepResult::Pass();
    }
    if (asked.reply == TReceiveStatus::Cancelled) {
        return TStepResult::Cancel();
    }
    if (asked.reply != TReceiveStatus::Received || reply == kAck) {
        return TStepResult::Pass();
    }
    return TStepResult::Fail(TFailureKind::Refused);
}

// The boot program erases the user MAT before it answers: up to ten waits.
TStepResult TRadio::Erasure() {
    FState.cancelFlag = false;
    FAttempt.eraseSent = true;  // a write that fails may still have sent it
    if (!link_.Send(&kEnterProgramming, 1)) {
        return TStepResult::Fail(TFailureKind::LineClosed);
    }
    for (int wait = 0; wait < kErasureWaits; ++wait) {
        std::this_thread::sleep_for(kPauseBeforeErasureWait);
        std::uint8_t first = 0;
        const TReceiveStatus status = link_.Receive(&first, 1);
        if (status == TReceiveStatus::TimedOut) {
            continue;  // still erasing
        }
        if (status != TReceiveStatus::Received) {
            return TStepResult::From(status);
        }
        if (first == kAck) {
            FAttempt.eraseAcked = true;
            return TStepResult::Pass();
        }
        TStepResult refused = link_.Refusal();
        if (!refused.cancelled && refused.errorCode < 0) {
            refused.response = first;
        }
        return refused;
    }
    return TStepResult::Fail(TFailureKind::NoReply);
}

TStepResult TRadio::StatusInquiry() {
    std::array<std::uint8_t, kStatusReplySize> reply{};
    const TRequestResult asked = link_.Request(&kInquireStatus, 1, reply.data(), kStatusReplySize);
    if (!asked.sent) {
        return TStepResult::Pass();
    }
    if (asked.reply == TReceiveStatus::Cancelled) {
        return TStepResult::Cancel();
    }
    // The error byte, 0 for none; the status byte before it is not judged.
    if (asked.reply != TReceiveStatus::Received || reply[3] == 0) {
        return TStepResult::Pass();
    }
    return TStepResult::Fail(TFailureKind::Refused, reply[3]);
}

TStepResult TRadio::SumCheck() {
    std::array<std::uint8_t, kSumReplySize> reply{};
    const TRequestResult asked = link_.Request(&kSumCheck, 1, reply.data(), kSumReplySize);
    if (asked.sent && asked.reply == TReceiveStatus::Cancelled) {
        return TStepResult::Cancel();
    }
    // Line noise must never be shown as the radio's sum: only a whole sum reply counts.
    const bool sumReply = reply[0] == kSumReply && reply[1] == kSumReplyDataSize &&
                          reply[kSumReplySize - 1] == SumByte(reply.data(), kSumReplySize - 1);
    if (!asked.sent || asked.reply != TReceiveStatus::Received || !sumReply) {
        return TStepResult::Pass();  // the text stays as it was; the write procedure says so
    }
    char text[64];
    std::snprintf(text, sizeof text, "\r\n        %2.2X%2.2X%2.2X%2.2X (CPU)", reply[2], reply[3],
                  reply[4], reply[5]);
    FCpuChecksumText = text;
    FRadioSum = (std::uint32_t{reply[2]} << 24) | (std::uint32_t{reply[3]} << 16) |
                (std::uint32_t{reply[4]} << 8) | std::uint32_t{reply[5]};
    FAttempt.sumRead = true;
    return TStepResult::Pass();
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

TStepResult TRadio::Programming() {
    if (!FImageLoaded) {
        return TStepResult::Fail(TFailureKind::WrongReply);
    }
    blockClock_.emplace(static_cast<std::size_t>(FImage.highestBlock + 1),
                        platform::JobClock::BlockRules(), std::chrono::steady_clock::now());
    const TStepResult result = ProgramEachBlock();
    blockClock_.reset();
    FWindow.SetTimeLeft(std::nullopt);
    return result;
}

TStepResult TRadio::ProgramEachBlock() {
    const int highest = FImage.highestBlock;
    FWindow.SetProgress(0, highest + 1);
    FState.cancelFlag = false;
    std::array<std::uint8_t, kPacketSize> packet{};
    for (int block = 0; block <= highest; ++block) {
        FillPacket(packet, FImage.bytes, block);
        failedBlock_ = block + 1;
        const auto sentAt = std::chrono::steady_clock::now();
        if (!link_.Send(packet.data(), kPacketSize)) {
            return TStepResult::Fail(TFailureKind::LineClosed);
        }
        // Sent counts as done: the bar is full once the last block is sent, before its reply.
        FWindow.SetProgress(block + 1, highest + 1);
        if (FState.cancelFlag) {
            return TStepResult::Cancel();
        }
        if (const TStepResult r = PacketAcknowledged(); !r.Passed()) {
            return r;
        }
        NoteBlockReply(std::chrono::steady_clock::now() - sentAt, block + 1, highest + 1);
    }
    failedBlock_ = -1;  // the end-of-programming packet is no block
    if (!link_.Send(kEndOfProgramming.data(), kEndOfProgramming.size())) {
        return TStepResult::Fail(TFailureKind::LineClosed);
    }
    if (const TStepResult r = PacketAcknowledged(); !r.Passed()) {
        return r;
    }
    FAttempt.programmingComplete = true;
    return TStepResult::Pass();
}

void TRadio::NoteBlockReply(std::chrono::steady_clock::duration took, int done, int total) {
    const long bitRate = FRadioPort ? FRadioPort->BaudRate() : kProgrammingBaudRate;
    pace_.Reply(std::chrono::duration_cast<platform::Micros>(took),
                platform::LineTimeOfBytes(kPacketSize + 1, bitRate));
    if (pace_.TakeSlowNotice()) {
        const std::optional<platform::JobCost> cost = pace_.Cost(static_cast<std::size_t>(total));
        const std::optional<platform::Micros> extra = pace_.MedianExtra();
        if (cost && extra && FRadioPort) {
            FWindow.SlowReplies({FRadioPort->Device(), *extra, cost->atPace, cost->atTarget});
        }
    }
    if (blockClock_) {
        if (const std::optional<platform::Micros> left = blockClock_->Update(
                static_cast<std::size_t>(done), std::chrono::steady_clock::now())) {
            FWindow.SetTimeLeft(left);
        }
    }
}

// A packet's answer: ACK, or a response byte and then an error code. The attempt ends at a
// refusal either way; its code is only read to say what failed, so it gets the short wait.
TStepResult TRadio::PacketAcknowledged() {
    std::uint8_t reply = 0;
    const TReceiveStatus status = link_.Receive(&reply, 1);
    if (status != TReceiveStatus::Received) {
        return TStepResult::From(status);
    }
    return reply == kAck ? TStepResult::Pass() : link_.Refusal(kShortReplyTimeoutMs);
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

// The step result carries the cause; the block is where the programming stood.
void TRadio::RecordFailure(TWriteStep step, const TStepResult& result) {
    FAttempt.failedStep = step;
    FAttempt.stepResult = result.Code();
    FAttempt.errorCode = result.errorCode;
    FAttempt.block = step == TWriteStep::ProgramBlocks ? failedBlock_ : -1;
    FAttempt.failure = result.failure;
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
    static constexpr std::array<TWriteStep, 13> kSteps = {
        TWriteStep::ConnectBootMode,
        TWriteStep::InquireProgrammingUnit,
        TWriteStep::SelectDevice,
        TWriteStep::SelectClockMode,
        TWriteStep::SelectNewBitRate,
        TWriteStep::ConfirmNewBitRate,
        TWriteStep::EnterProgrammingState,
        TWriteStep::InquireBootStatus,
        TWriteStep::BlankCheck,
        TWriteStep::SelectUserMatProgramming,
        TWriteStep::ProgramBlocks,
        TWriteStep::InquireBootStatusAfter,
        TWriteStep::ReadRadioChecksum,
    };
    FState.TimerCom.setInterval(kShortReplyTimeoutMs);
    for (const TWriteStep step : kSteps) {
        if (step == TWriteStep::EnterProgrammingState) {
            FState.TimerCom.setInterval(kLongReplyTimeoutMs);  // erasure, blocks and the sum
        }
        failedBlock_ = -1;
        const TStepResult result = Step(step);
        if (FTrace != nullptr) {
            FTrace->step(StepName(step), result.Code());
        }
        if (!result.Passed()) {
            RecordFailure(step, result);
            return result.Code();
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
    pace_.Reset();
    latencyChecked_ = false;
    FWindow.WriteBegins();
    FState.cancelFlag = false;
    FState.writeRunning = true;
    TWriteResult result = TWriteResult::Cancelled;
    while (FState.writeRunning && !FState.cancelFlag) {
        if (const std::optional<TWriteResult> end = RunAttempt()) {
            result = *end;
            break;
        }
    }
    FOutcome.result = result;
    EndWriteProcedure();
    return FOutcome;
}

std::optional<TWriteResult> TRadio::RunAttempt() {
    FCpuChecksumText.clear();  // a sum shown must come from this attempt
    FRadioSum.reset();
    FAttempt = TAttemptRecord{};
    FWindow.SetStatus(TRadioStatus::Working);
    FWindow.SetStepText(kNowWriting);
    FWindow.BusyBegins(FState.productName);
    if (FTrace != nullptr) {
        FTrace->note("attempt " + std::to_string(FOutcome.attempts.size() + 1) + ": " +
                     firmware::EscapeControls(FState.selectedFileName));
        FTrace->note("key table: " + firmware::DescribeKeyTable(FState.key));
    }
    int result = 1;  // failed until the steps say otherwise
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
        FOutcome.expectedRadioSum = FImage.imageSum + firmware::kErasedRestSum;
        result = RunAttemptSteps();
    } catch (const std::exception& e) {
        return EndWithFileError(e.what());
    }
    FOutcome.radioSum = FRadioSum;
    FOutcome.attempts.push_back(FAttempt);
    return result == kPassed ? EndWritten() : EndFailedAttempt();
}

// The file could not be turned into an image (gone, unreadable, bad field, data outside the
// image). Nothing was sent to the radio; end with the port closed and the window usable,
// and let the window show the reason.
TWriteResult TRadio::EndWithFileError(const std::string& reason) {
    EndAttemptTrace("file error: " + reason);
    FAttempt.failedStep = TWriteStep::Image;
    FOutcome.attempts.push_back(FAttempt);
    FOutcome.fileError = reason;
    CloseRadioPort();
    FWindow.HideProgress();
    FWindow.SetStatus(TRadioStatus::Failed);
    FWindow.BusyEnds();
    FWindow.ShowErrorReport(reason);
    return TWriteResult::FileError;
}

TWriteResult TRadio::EndWritten() {
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08X", FRadioSum ? static_cast<unsigned>(*FRadioSum) : 0u);
    EndAttemptTrace(FRadioSum ? std::string("written, radio sum ") + sum + " (CPU)"
                              : std::string("written, no sum reply"));
    FWindow.HideProgress();
    FWindow.SetStatus(TRadioStatus::Idle);
    FWindow.BusyEnds();
    FWindow.SetStepText(CompletionText());
    // The port stays open until the user has read the sums, however the box closes.
    FWindow.ShowMessage(TRadioMessage::Written, "Ok ?");
    CloseRadioPort();
    return TWriteResult::Written;
}

// Nothing when the user asks for another attempt.
std::optional<TWriteResult> TRadio::EndFailedAttempt() {
    // A failed connection has closed the port itself; closing again is harmless and
    // guarantees that no attempt ends with the port held.
    CloseRadioPort();
    const bool cancelled = FState.cancelFlag;
    if (cancelled) {
        FOutcome.attempts.back().failure = TFailureKind::None;
    }
    EndAttemptTrace(cancelled ? "cancelled" : FailureTraceText());
    FWindow.HideProgress();
    if (cancelled) {
        FWindow.SetStatus(TRadioStatus::Idle);
        return TWriteResult::Cancelled;
    }
    FWindow.SetStatus(TRadioStatus::Failed);
    FWindow.BusyEnds();
    FWindow.SetStepText(JoinLines(kNoAcknowledgementLines.data(), kNoAcknowledgementLines.size()));
    // The box of the attempt that just failed carries that attempt's reason.
    TWriteOutcome sofar = FOutcome;
    sofar.result = TWriteResult::Failed;
    if (!FWindow.ShowMessageWithReason(TRadioMessage::Problem, "Problem on COM port",
                                       ExplainOutcome(sofar))) {
        FWindow.SetStatus(TRadioStatus::Idle);
        return FState.cancelFlag ? TWriteResult::Cancelled : TWriteResult::Failed;
    }
    return std::nullopt;
}
