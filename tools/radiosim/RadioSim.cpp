/*
 * Plays the device side of a serial flash-programming protocol on a pseudo-terminal, so that a PC
 * tool can be tried against it, with configurable faults. The server hands each byte to onByte(),
 * which decides what the device hears, collects a request in pending_ and passes it to
 * handleRequest(). That applies the configured command faults around handleMatching() or
 * handleCommand(), and deliver() then times, records and writes the reply. phase_ decides which
 * requests are accepted: matching, device, clock mode, bit rate, confirmation, erase, then
 * programming. Device state is guarded by mutex_, which is released before record() and deliver()
 * run.
 */
#include "tools/radiosim/RadioSim.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "tools/simcore/CliSupport.h"
#include "tools/simcore/LineTime.h"

namespace radiosim {

namespace {

using simcore::hexByte;
using std::chrono::microseconds;

// Set in the command byte of an error response, so a refused 0x50 is answered with 0xD0 and then
// the error code.
constexpr std::uint8_t kErrorResponseBit = 0x80;
constexpr std::uint8_t kUnknownCommandResponse = 0x80;
constexpr std::uint8_t kReplyProgrammingUnit = 0x37;
constexpr std::uint8_t kReplyInquiry29 = 0x39;
constexpr std::uint8_t kReplyStatus = 0x5F;
constexpr std::uint8_t kReplySum = 0x5B;
constexpr std::uint32_t kEndAddress = 0xFFFFFFFF;
constexpr std::size_t kProgramHeader = 5;  // 0x50 and the 4 address bytes
// 5 header bytes, 128 data bytes and the sum byte make 134.
constexpr std::size_t kProgramPacket = kProgramHeader + kBlockSize + 1;
// The packet that ends programming has no data, only the header and the sum byte: 6 bytes.
constexpr std::size_t kEndPacket = kProgramHeader + 1;
constexpr std::size_t kSizedHeader = 2;  // command and size byte

// The terminating NUL of the literal is not part of the code on the line.
constexpr std::size_t kDeviceCodeSize = sizeof kDeviceCode - 1;
constexpr std::uint8_t kClockMode = 0x00;
// Size of the bit-rate selection data with two ratios: 2 bytes of rate, 2 of clock, 1 count and 2
// ratios. handleNewBitRate() takes the two ratios off again and adds the real count.
constexpr std::size_t kBitRateSize = 7;
constexpr std::uint8_t kReplySupportedDevices = 0x30;
constexpr std::uint8_t kReplyClockModes = 0x31;
constexpr std::uint8_t kReplyMultiplicationRatios = 0x32;
constexpr std::uint8_t kReplyOperatingFrequencies = 0x33;
constexpr std::uint8_t kReplyUserBootMat = 0x34;
constexpr std::uint8_t kReplyUserMat = 0x35;
constexpr std::uint8_t kReplyErasedBlocks = 0x36;
constexpr std::uint32_t kUserBootMatEnd = 0x1FFF;  // 8 KiB from 0
constexpr std::size_t kMaxLog = 200000;            // exchanges kept; a whole image is about 4100
constexpr std::chrono::milliseconds kDefaultPieceGap{20};

bool contains(const std::vector<int>& rates, int rate) {
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// True when a request, its sum byte included, adds up to a multiple of 256, the counterpart of
// sumByte().
bool sumIsZero(const std::vector<std::uint8_t>& bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    return (sum & 0xFF) == 0;
}

// The sum covers everything before it, command and size bytes too, so the size field must be final
// when this is called. For 39 01 00 the sum is 0x3A and the byte added is 0xC6.
std::vector<std::uint8_t> withSum(std::vector<std::uint8_t> bytes) {
    bytes.push_back(sumByte(bytes.data(), bytes.size()));
    return bytes;
}

// Deterministic line noise; its bytes are none of ACK, 0x00, 0xE6 or 0x80 in the places a
// reply is judged by.
std::vector<std::uint8_t> garbage(std::size_t count) {
    // At least one byte, so that an empty reply can be garbled too. The sequence starts A5, 9E,
    // D3.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(count, 1));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA5 ^ ((i * 0x3B) & 0xFF));
    return bytes;
}

void putBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putBigEndian16(std::vector<std::uint8_t>& bytes, unsigned v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
}

// The user MAT's erase blocks: eight of 4 KiB, one of 32 KiB, seven of 64 KiB.
std::vector<std::pair<std::uint32_t, std::uint32_t>> eraseBlocks() {
    // Pairs of first and last address, both inclusive: the first block is 0 to 0xFFF, the ninth
    // 0x8000 to 0xFFFF. The 64 KiB blocks start at 0x10000 and fill the rest up to kMatSize.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    std::uint32_t start = 0;
    const auto add = [&](std::uint32_t size) {
        blocks.emplace_back(start, start + size - 1);
        start += size;
    };
    for (int i = 0; i < 8; ++i)
        add(0x1000);
    add(0x8000);
    while (start < kMatSize)
        add(0x10000);
    return blocks;
}

bool ratioAnnounced(std::uint8_t ratio) {
    return std::find(std::begin(kMultiplicationRatios), std::end(kMultiplicationRatios), ratio) !=
           std::end(kMultiplicationRatios);
}

// What a UART listening at rxRate makes of one frame sent at txRate: it starts at the falling
// edge of the start bit and samples each bit in the middle of its own bit time; the line is idle
// (1) after the sender's stop bit. Empty when the sampled stop bit is 0 (a framing error).
std::optional<std::uint8_t> sampledFrame(std::uint8_t byte, int txRate, int rxRate) {
    // Line level at a moment counted in the receiver's bit times, converted to the sender's.
    // Sender bit 0 is the start bit, 1 to 8 are the data bits, lowest first, and after that the
    // line is high. With 0xFF sent at 9600 and read at 19200, the first sample at 1.5 falls at
    // 0.75, still in the start bit, so the byte is heard as 0xFE.
    const auto level = [&](double rxBits) {
        const double txBits = rxBits * txRate / rxRate;
        if (txBits < 1.0)
            return 0;
        if (txBits < 9.0)
            return (byte >> static_cast<int>(txBits - 1.0)) & 1;
        return 1;
    };
    unsigned value = 0;
    // The middle of data bit 0 lies one start bit and half a bit after the falling edge, hence
    // 1.5; the stop bit is sampled at 9.5.
    for (int bit = 0; bit < 8; ++bit)
        value |= static_cast<unsigned>(level(bit + 1.5)) << bit;
    if (level(9.5) == 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Separates an unknown command from a known one sent in the wrong phase, as the two get different
// error responses. kCmdBitRateConfirm is not listed because handleCommand() deals with it before
// asking here. A new command has to be added here, in commandAllowed() and in the switch of
// handleCommand().
bool isKnownCommand(std::uint8_t c) {
    switch (c) {
        case kCmdSupportedDevices:
        case kCmdClockModes:
        case kCmdMultiplicationRatios:
        case kCmdOperatingFrequencies:
        case kCmdUserBootMat:
        case kCmdUserMat:
        case kCmdErasedBlocks:
        case kCmdProgrammingUnit:
        case kCmdInquiry29:
        case kCmdDevice:
        case kCmdClockMode:
        case kCmdNewBitRate:
        case kCmdProgrammingState:
        case kCmdUserMatProgramming:
        case kCmdSumCheck:
        case kCmdBlankCheck:
        case kCmdStatus:
        case kCmdProgram:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* phaseName(Phase phase) {
    // There is no default, so a compiler can warn when a new phase has no name.
    switch (phase) {
        case Phase::Matching:
            return "bit-rate matching";
        case Phase::Matched:
            return "matched, waiting for 0x55";
        case Phase::DeviceSelection:
            return "device selection wait";
        case Phase::ClockSelection:
            return "clock mode selection wait";
        case Phase::BitRateSelection:
            return "bit-rate selection wait";
        case Phase::BitRateConfirmation:
            return "bit-rate confirmation wait";
        case Phase::TransitionWait:
            return "programming/erasure state transition wait";
        case Phase::ProgramEraseWait:
            return "programming/erasure selection wait";
        case Phase::ProgramData:
            return "programming data wait";
        case Phase::LineClosed:
            return "line closed";
    }
    return "?";
}

// Two's complement of the byte sum, so that adding the result gives 0 modulo 256. For 5F 02 11 00
// the sum is 0x72 and the result 0x8E. When the sum is already a multiple of 256, 0x100 is cut to
// 0x00 by the cast.
std::uint8_t sumByte(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// 32 bits are enough: a 512 KiB MAT full of 0xFF sums to 0x07F80000.
std::uint32_t matSumOf(const std::vector<std::uint8_t>& mat) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : mat)
        sum += b;
    return sum;
}

// Reproducible non-blank contents for a device that has been programmed before. The first term
// repeats every 256 bytes; the shifted index changes the pattern from one 512-byte stretch to the
// next, so byte 0 is 0x07 and byte 512 is 0x06.
std::vector<std::uint8_t> oldFirmwarePattern() {
    std::vector<std::uint8_t> mat(kMatSize);
    for (std::size_t i = 0; i < kMatSize; ++i)
        mat[i] = static_cast<std::uint8_t>((i * 31 + 7) ^ (i >> 9));
    return mat;
}

// Returns the rate nearest to the wanted one that the divider can produce, or 0 when there is
// none. The clock is in units of 10 kHz. With a clock of 2000 (20 MHz) and 19200 bit/s, n = 0
// gives 20000000 / (32 × 19200) = 32.55, rounded to 33, and so about 18939 bit/s.
double achievableBitRate(unsigned wantedBitRate, unsigned peripheralClock) {
    if (wantedBitRate == 0 || peripheralClock == 0)
        return 0;
    const double clockHz = peripheralClock * 10000.0;
    // Asynchronous mode: rate = clock / (64 × 2^(2n−1) × (N + 1)), prescaler n 0 to 3.
    for (int n = 0; n <= 3; ++n) {
        const double perCount = 64.0 * std::pow(2.0, 2 * n - 1);
        // This is N + 1, which an 8-bit N limits to 1 to 256. At 20 MHz and 2400 bit/s it is 260
        // for n = 0, too large, so n = 1 is tried and gives 65.
        const double divisor = std::round(clockHz / (perCount * wantedBitRate));
        // The rate is too high for the clock. A larger prescaler only makes the divisor smaller,
        // so there is no point in trying on.
        if (divisor < 1)
            return 0;
        if (divisor <= 256)
            return clockHz / (perCount * divisor);
    }
    return 0;
}

RadioSim::RadioSim(Options options)
    : options_(std::move(options)), programmed_(kMatSize / kBlockSize, false), seen_(256, 0) {
    // An empty initial image means the old firmware pattern, not a blank MAT.
    mat_ = options_.initialMat.empty() ? oldFirmwarePattern() : options_.initialMat;
    // A short image is filled up with 0xFF, the erased state, and a long one is cut. The rest of
    // the code indexes mat_ on the strength of this fixed size.
    mat_.resize(kMatSize, 0xFF);
}

RadioSim::~RadioSim() {
    // Serving has to end before the members that onByte() works on are destroyed.
    stop();
}

// Takes no lock, while record() reads observer_ during serving, so set the observer before
// start().
void RadioSim::setExchangeObserver(std::function<void(const Exchange&)> observer) {
    observer_ = std::move(observer);
}

// Formats one exchange as a log line: rate, request, reply and note in columns. A long request is
// cut to its first 8 bytes and its length, so a program packet shows its command, address and
// first 3 data bytes and then "(134 bytes)".
std::string exchangeLine(const Exchange& e) {
    const std::string request =
        e.request.size() > 16 ? simcore::hexBytes({e.request.begin(), e.request.begin() + 8}) +
                                    " ... (" + std::to_string(e.request.size()) + " bytes)"
                              : simcore::hexBytes(e.request);
    const std::string reply = e.reply.empty() ? "-" : simcore::hexBytes(e.reply);
    const auto padded = [](std::string text, std::size_t width) {
        // Only ever lengthens: a text wider than its column is kept whole and pushes the rest to
        // the right.
        text.resize(std::max(text.size(), width), ' ');
        return text;
    };
    const std::string rate = std::to_string(e.baudRate);
    // Right-aligns the rate in 6 columns, so 9600 gets two spaces. The min() keeps the unsigned
    // subtraction from wrapping for a rate of more than 6 digits.
    return padded("", 6 - std::min<std::size_t>(rate.size(), 6)) + rate + "  " +
           padded(request, 40) + " -> " + padded(reply, 24) + " " + e.note;
}

// Puts the device back to bit-rate matching and starts serving. The MAT, the log, the counters and
// seen_ are kept, so the occurrence numbers of command faults go on counting over a restart.
bool RadioSim::start() {
    if (!loop_.running()) {  // a second start fails below and must not reset the device
        std::lock_guard lock(mutex_);
        phase_ = Phase::Matching;
        deviceRate_ = 0;
        zerosSeen_ = 0;
        // Seeding again at each start makes a run with the same seed and the same bytes lose the
        // same ones.
        garbleState_ = options_.garbleSeed.value_or(0);
        pending_.clear();
    }
    if (!server_.start(
            [this](std::uint8_t byte, const simcore::LineSettings& line,
                   std::chrono::steady_clock::time_point arrival) { onByte(byte, line, arrival); }))
        return false;
    sendNoise();
    return true;
}

void RadioSim::sendNoise() {
    if (options_.powerOnNoise.empty())
        return;
    // Before the serving thread writes anything else; the master is non-blocking and these few
    // bytes fit its buffer.
    [[maybe_unused]] const ssize_t n =
        ::write(pty_.masterFd(), options_.powerOnNoise.data(), options_.powerOnNoise.size());
}

void RadioSim::stop() {
    server_.stop();
}

std::string RadioSim::errorText() const {
    return server_.errorText();
}

std::string RadioSim::slavePath() const {
    return server_.slavePath();
}

// Returns the device to bit-rate matching as if its supply had been switched off and on. A
// half-received request is dropped. The MAT stays as it is, as flash does, and so do the log, the
// counters and the occurrence counts.
void RadioSim::powerCycle() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::LineClosed)
        return;  // a pulled line stays pulled
    phase_ = Phase::Matching;
    deviceRate_ = 0;
    zerosSeen_ = 0;
    lastError_ = 0;
    pending_.clear();
    // Still under mutex_, so onByte() cannot handle a byte between the reset and the noise.
    sendNoise();
}

// This and the getters below return copies made under mutex_, so they can be called from another
// thread while requests are being served.
std::vector<std::uint8_t> RadioSim::mat() const {
    std::lock_guard lock(mutex_);
    return mat_;
}

std::uint32_t RadioSim::matSum() const {
    std::lock_guard lock(mutex_);
    return matSumOf(mat_);
}

std::vector<Exchange> RadioSim::commandLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

Counters RadioSim::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

Phase RadioSim::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

int RadioSim::deviceBitRate() const {
    std::lock_guard lock(mutex_);
    return deviceRate_;
}

// Locks mutex_ itself, so callers must have released it. The observer is called after the lock is
// gone and may therefore use getters such as counters(). Once the log is full, the observer still
// gets every exchange.
void RadioSim::record(Exchange exchange) {
    {
        std::lock_guard lock(mutex_);
        if (log_.size() < kMaxLog)
            log_.push_back(exchange);
    }
    if (observer_)
        observer_(exchange);
}

// Length the request in pending_ must reach, as far as the bytes so far can tell; onByte() asks
// again after each byte, and the answer grows as the header comes in. Called with mutex_ held and
// at least one byte pending. It goes by the command byte alone, so a command that is not allowed
// in the phase is still read to its end before it is refused.
std::size_t RadioSim::expectedLength() const {
    if (phase_ == Phase::Matching || phase_ == Phase::Matched ||
        phase_ == Phase::BitRateConfirmation)
        return 1;
    const std::uint8_t c = pending_[0];
    if (c == kCmdProgram) {
        // The address decides the length and must be complete before it is read: 5 first, then 6
        // for the end address or 134 for a data packet.
        if (pending_.size() < kProgramHeader)
            return kProgramHeader;
        return bigEndian32(&pending_[1]) == kEndAddress ? kEndPacket : kProgramPacket;
    }
    if (c == kCmdDevice || c == kCmdClockMode || c == kCmdNewBitRate) {
        if (pending_.size() < kSizedHeader)
            return kSizedHeader;
        // Command and size byte, the announced data and the sum byte. A clock mode selection
        // announces 1 and is 4 bytes long.
        return kSizedHeader + pending_[1] + 1;
    }
    return 1;
}

// Called by the server for each byte, with the line settings it was sent under and its arrival
// time. The byte is lost, altered or taken as it is; once a request is complete it is handled
// under mutex_, and the reply is delivered without it.
void RadioSim::onByte(std::uint8_t byte, const simcore::LineSettings& line,
                      std::chrono::steady_clock::time_point arrival) {
    std::vector<std::uint8_t> request;
    Reply reply;
    int replyRate = 0;
    {
        std::unique_lock lock(mutex_);
        // Counts bytes sent by the PC, including those the device then fails to hear.
        ++counters_.bytesReceived;
        if (phase_ == Phase::LineClosed)
            return;
        std::string lostNote;
        // Tested before the phase, so a silent rate is unheard during matching as well.
        if (contains(options_.silentRates, line.baudRate)) {
            lostNote = "not heard: silent at " + std::to_string(line.baudRate) + " bit/s";
        } else if (phase_ != Phase::Matching && !hears(line.baudRate)) {
            // The boot program's receiver runs at its own rate; a byte sent at another one
            // arrives as whatever its UART samples, and that is what it acts on.
            ++counters_.bytesGarbled;
            const std::optional<std::uint8_t> heard = garble(byte, line.baudRate);
            std::string note = "garbled: " + hexByte(byte) + " sent at " +
                               std::to_string(line.baudRate) + " bit/s, listening at " +
                               std::to_string(deviceRate_);
            if (!heard) {
                lostNote = note + ", lost";
            } else {
                // record() takes mutex_, so it is released around the call. The altered byte then
                // goes on below as if it had been sent that way, and may start or complete a
                // request.
                lock.unlock();
                record({std::chrono::steady_clock::now(),
                        line.baudRate,
                        {byte},
                        {},
                        note + ", heard as " + hexByte(*heard)});
                lock.lock();
                byte = *heard;
            }
        } else if (phase_ != Phase::Matching && !line.isEightNone()) {
            ++counters_.bytesGarbled;
            lostNote = "garbled: line not 8N1";
        }
        if (!lostNote.empty()) {
            lock.unlock();
            record({arrival, line.baudRate, {byte}, {}, lostNote});
            return;
        }
        // The first byte fixes the start of the exchange, from which deliver() counts the line
        // time.
        if (pending_.empty())
            requestStart_ = arrival;
        pending_.push_back(byte);
        if (pending_.size() < expectedLength())
            return;
        // request is empty here, so the swap also clears pending_ for the next request.
        request.swap(pending_);
        // It answers at the rate it listens at, which for the new bit-rate selection is still
        // the old one; while matching, at the rate it measures.
        replyRate = deviceRate_ > 0 ? deviceRate_ : line.baudRate;
        if (phase_ == Phase::Matching && !line.isEightNone()) {
            reply.sent = false;
            reply.note = "not measurable: line not 8N1";
        } else {
            reply = handleRequest(request, line.baudRate);
        }
    }
    // Outside the lock, because deliver() sleeps and calls record(); the getters stay usable
    // during a long erase.
    deliver(request, std::move(reply), line.baudRate, replyRate, requestStart_);
}

// Picks the fault for this request, runs the request and applies the fault to the reply. NoReply
// and ErrorCode act before the handling, so the device state does not change; the others act after
// it, so a block is programmed even when its ACK is garbled.
RadioSim::Reply RadioSim::handleRequest(const std::vector<std::uint8_t>& request, int baudRate) {
    const std::uint8_t c = request[0];
    // Counts requests by their first byte, in every phase. A fault with occurrence 2 for 0x50 hits
    // the second program packet; occurrence 0 hits each one. When several faults match, the last
    // in the list is used.
    const int occurrence = ++seen_[c];
    const CommandFault* fault = nullptr;
    for (const CommandFault& f : options_.commandFaults)
        if (f.command == c && (f.occurrence == 0 || f.occurrence == occurrence))
            fault = &f;

    if (fault != nullptr && fault->kind == ReplyFault::NoReply) {
        Reply r;
        r.sent = false;
        r.note = "fault: request lost, no reply";
        return r;
    }
    const bool commandPhase = phase_ != Phase::Matching && phase_ != Phase::Matched;
    if (fault != nullptr && fault->kind == ReplyFault::ErrorCode) {
        // A status inquiry reports an error inside its normal reply, so the code goes there
        // instead of into an error response.
        if (c == kCmdStatus && commandPhase) {
            Reply r;
            r.bytes = withSum({kReplyStatus, 0x02, statusByte(), fault->errorCode});
            r.note = "fault: status with error " + hexByte(fault->errorCode);
            return r;
        }
        Reply r;
        // Made here and not by refuse(), so lastError_ is untouched and a later status inquiry
        // does not show this code.
        r.bytes = {static_cast<std::uint8_t>(c | kErrorResponseBit), fault->errorCode};
        r.note = "fault: error response " + hexByte(fault->errorCode);
        return r;
    }

    Reply reply = commandPhase ? handleCommand(request) : handleMatching(c, baudRate);
    // A reply that closes the line sends nothing, so there is nothing left to spoil.
    if (fault == nullptr || reply.closeLine)
        return reply;
    switch (fault->kind) {
        case ReplyFault::Garbage:
            reply.bytes = garbage(reply.bytes.size());
            reply.note += "; fault: reply garbled";
            break;
        case ReplyFault::Late:
            // Added to a delay that is already there, such as the erase time.
            reply.extraDelay += fault->delay;
            reply.note += "; fault: reply late";
            break;
        case ReplyFault::InPieces:
            // Without a gap the pieces would merge again in the PC's queue.
            reply.pieceGap = fault->delay.count() > 0 ? microseconds(fault->delay)
                                                      : microseconds(kDefaultPieceGap);
            reply.note += "; fault: reply in pieces";
            break;
        case ReplyFault::ExtraBytes:
            reply.bytes.insert(reply.bytes.end(), fault->extraBytes.begin(),
                               fault->extraBytes.end());
            // Sends the extra bytes even after a request that would have had no answer; Replaced
            // does the same.
            reply.sent = true;
            reply.note += "; fault: extra bytes";
            break;
        case ReplyFault::Replaced:
            reply.bytes = fault->extraBytes;
            reply.sent = true;
            reply.note += "; fault: reply replaced";
            break;
        // Both have returned above and are listed only to complete the switch.
        case ReplyFault::ErrorCode:
        case ReplyFault::NoReply:
            break;
    }
    return reply;
}

// Handles single bytes until the bit rate is agreed: enough 0x00 bytes at one accepted rate give
// Matched, and a 0x55 then opens the command phases. Replies are unsent unless a branch says
// otherwise.
RadioSim::Reply RadioSim::handleMatching(std::uint8_t byte, int baudRate) {
    Reply r;
    r.sent = false;
    if (phase_ == Phase::Matching) {
        if (byte != kMatchByte || !contains(options_.acceptedRates, baudRate)) {
            // A wrong byte or a rate that is not accepted breaks the run, so the zeros have to be
            // consecutive.
            zerosSeen_ = 0;
            r.note = "no match at " + std::to_string(baudRate) + " bit/s";
            return r;
        }
        // The phase stays at Matching, so with this option each 0x00 at an accepted rate gets the
        // wrong answer.
        if (options_.matchReply) {
            r.sent = true;
            r.bytes = {*options_.matchReply};
            r.note = "fault: matching answered wrongly";
            return r;
        }
        // Zeros at another rate do not add up with earlier ones: after 5 at 9600, the first at
        // 19200 counts as number 1.
        if (zerosRate_ != baudRate) {
            zerosSeen_ = 0;
            zerosRate_ = baudRate;
        }
        // With zerosToMatch at 30, the first 29 get no reply and the 30th is answered. A value of
        // 1 or less matches on the first.
        if (++zerosSeen_ < options_.zerosToMatch) {
            r.note = "measuring: 0x00 number " + std::to_string(zerosSeen_);
            return r;
        }
        zerosSeen_ = 0;
        phase_ = Phase::Matched;
        // From here on hears() compares the line with this rate, and bytes sent at another one are
        // garbled.
        deviceRate_ = baudRate;
        r.sent = true;
        r.bytes = {kMatchByte};
        r.note = "bit rate matched at " + std::to_string(baudRate) + " bit/s";
        return r;
    }
    // Matched: the rate is measured; further 0x00 bytes before the 0x55 are not answered.
    if (byte == kMatchByte) {
        r.note = "ignored: matched, waiting for 0x55";
        return r;
    }
    r.sent = true;
    if (byte == kConfirmByte && !options_.confirmReply) {
        phase_ = Phase::DeviceSelection;
        r.bytes = {kConfirmReply};
        r.note = "matching confirmed";
        return r;
    }
    r.bytes = {byte == kConfirmByte ? *options_.confirmReply : kMatchFailedReply};
    r.note =
        byte == kConfirmByte ? "fault: confirmation answered wrongly" : "matching not confirmed";
    // A failed confirmation starts matching over. The reply still goes out at the matched rate,
    // because onByte() took replyRate before calling in here.
    phase_ = Phase::Matching;
    deviceRate_ = 0;
    return r;
}

// The tolerance is relative to the device's rate: a PC at 19200 is off by 261 from a device at
// 18939, about 1.4 %, and is heard. Without a matched rate nothing is.
bool RadioSim::hears(int lineRate) const {
    return deviceRate_ > 0 && std::abs(lineRate - deviceRate_) <= kRateTolerance * deviceRate_;
}

// What the device makes of a byte sent at the wrong rate, or nothing when it is lost. With a seed,
// a linear congruential generator drops about half of the bytes before the sampling; it uses the
// top bit because the low bits of such a generator repeat after short periods.
std::optional<std::uint8_t> RadioSim::garble(std::uint8_t byte, int lineRate) {
    if (options_.garbleSeed) {
        garbleState_ = garbleState_ * 1664525u + 1013904223u;
        if ((garbleState_ >> 31) != 0)
            return std::nullopt;
    }
    return sampledFrame(byte, lineRate, deviceRate_);
}

// State code for the status reply. 0x4F appears only through an injected status fault, because
// commandAllowed() refuses the normal inquiry while programming data is awaited.
std::uint8_t RadioSim::statusByte() const {
    switch (phase_) {
        case Phase::DeviceSelection:
            return 0x11;
        case Phase::ClockSelection:
            return 0x12;
        case Phase::BitRateSelection:
            return 0x13;
        case Phase::TransitionWait:
            return 0x1F;
        case Phase::ProgramEraseWait:
            return 0x3F;
        case Phase::ProgramData:
            return 0x4F;
        default:
            return 0x00;
    }
}

// The rules for the order of commands. Each selection is allowed in one phase only, and its
// success moves to the next, so the PC cannot skip a step. Inquiries are open in the selection
// phases and in TransitionWait. BitRateConfirmation does not occur here, as handleCommand()
// returns before asking.
bool RadioSim::commandAllowed(std::uint8_t c) const {
    const bool inquiries = phase_ == Phase::DeviceSelection || phase_ == Phase::ClockSelection ||
                           phase_ == Phase::BitRateSelection || phase_ == Phase::TransitionWait;
    switch (c) {
        case kCmdSupportedDevices:
        case kCmdClockModes:
        case kCmdMultiplicationRatios:
        case kCmdOperatingFrequencies:
        case kCmdUserBootMat:
        case kCmdUserMat:
        case kCmdErasedBlocks:
        case kCmdProgrammingUnit:
        case kCmdInquiry29:
            return inquiries;
        case kCmdStatus:
            return inquiries || phase_ == Phase::ProgramEraseWait;
        case kCmdDevice:
            return phase_ == Phase::DeviceSelection;
        case kCmdClockMode:
            return phase_ == Phase::ClockSelection;
        case kCmdNewBitRate:
            return phase_ == Phase::BitRateSelection;
        case kCmdProgrammingState:
            return phase_ == Phase::TransitionWait;
        case kCmdUserMatProgramming:
        case kCmdBlankCheck:
        case kCmdSumCheck:
            return phase_ == Phase::ProgramEraseWait;
        case kCmdProgram:
            return phase_ == Phase::ProgramData;
        default:
            return false;
    }
}

// Remembers the code for the next status inquiry. phase_ is left alone, so the PC can send a
// corrected request in the same phase.
RadioSim::Reply RadioSim::refuse(std::uint8_t command, std::uint8_t code, std::string note) {
    lastError_ = code;
    Reply r;
    r.bytes = {static_cast<std::uint8_t>(command | kErrorResponseBit), code};
    r.note = std::move(note);
    return r;
}

// An ACK clears the remembered error; replies to inquiries leave it as it is.
RadioSim::Reply RadioSim::accept(std::string note) {
    lastError_ = 0;
    Reply r;
    r.bytes = {kAck};
    r.note = std::move(note);
    return r;
}

// Checks a complete request in a fixed order: waiting for confirmation, known command, allowed in
// this phase, sum byte, then contents. A request with several mistakes therefore reports the first
// of these.
RadioSim::Reply RadioSim::handleCommand(const std::vector<std::uint8_t>& request) {
    const std::uint8_t c = request[0];
    if (phase_ == Phase::BitRateConfirmation) {
        // Anything else is dropped without a reply and without touching lastError_, and the wait
        // goes on.
        if (c != kCmdBitRateConfirm) {
            Reply r;
            r.sent = false;
            r.note = "ignored: waiting for the bit-rate confirmation";
            return r;
        }
        phase_ = Phase::TransitionWait;
        return accept("new bit rate confirmed");
    }
    if (!isKnownCommand(c)) {
        lastError_ = kErrCommand;
        Reply r;
        // The first byte is fixed here, while a known command that is refused gets its own code
        // with the top bit set.
        r.bytes = {kUnknownCommandResponse, kErrCommand};
        r.note = "refused: unknown command";
        return r;
    }
    if (!commandAllowed(c))
        return refuse(c, kErrCommand, std::string("refused: not allowed in ") + phaseName(phase_));

    // Only these requests end in a sum byte; the other commands are a single byte.
    const bool sized = c == kCmdDevice || c == kCmdClockMode || c == kCmdNewBitRate;
    if ((sized || c == kCmdProgram) && !sumIsZero(request))
        return refuse(c, kErrSum, "refused: sum byte wrong");

    switch (c) {
        case kCmdProgrammingUnit: {
            Reply r;
            // 0x02 is the number of data bytes, which hold the unit in big-endian order: 37 02 00
            // 80, then the sum byte 0x47.
            r.bytes =
                withSum({kReplyProgrammingUnit, 0x02, 0x00, static_cast<std::uint8_t>(kBlockSize)});
            r.note = "programming unit 128 bytes";
            return r;
        }
        case kCmdInquiry29: {
            Reply r;
            r.bytes = withSum({kReplyInquiry29, 0x01, 0x00});
            r.note = "inquiry 0x29 answered";
            return r;
        }
        case kCmdStatus: {
            Reply r;
            // Reading the status does not clear lastError_, so asking twice gives the same code.
            r.bytes = withSum({kReplyStatus, 0x02, statusByte(), lastError_});
            r.note = "status";
            return r;
        }
        case kCmdSupportedDevices:
        case kCmdClockModes:
        case kCmdMultiplicationRatios:
        case kCmdOperatingFrequencies:
        case kCmdUserBootMat:
        case kCmdUserMat:
        case kCmdErasedBlocks:
            return handleInquiry(c);
        case kCmdDevice: {
            // The length is compared first, so that std::equal cannot run past the end of a short
            // request.
            if (request.size() != kSizedHeader + kDeviceCodeSize + 1 ||
                !std::equal(kDeviceCode, kDeviceCode + kDeviceCodeSize,
                            request.begin() + kSizedHeader))
                return refuse(c, kErrDeviceCode, "refused: device code does not match");
            phase_ = Phase::ClockSelection;
            return accept("device selected");
        }
        case kCmdClockMode: {
            if (request.size() != kSizedHeader + 1 + 1 || request[2] != kClockMode)
                return refuse(c, kErrClockMode, "refused: clock mode does not match");
            phase_ = Phase::BitRateSelection;
            return accept("clock mode selected");
        }
        case kCmdNewBitRate:
            return handleNewBitRate(request);
        case kCmdProgrammingState: {
            // Entering the programming state erases the whole MAT, and no other command does. Both
            // the contents and the programmed_ marks have to be reset, or handleProgram() would
            // refuse every block written before.
            std::fill(mat_.begin(), mat_.end(), std::uint8_t{0xFF});
            std::fill(programmed_.begin(), programmed_.end(), false);
            ++counters_.erases;
            phase_ = Phase::ProgramEraseWait;
            Reply r = accept("user MAT erased");
            // The MAT is already erased at this point; the delay only holds back the ACK. A forced
            // time applies even when pacing is off.
            if (options_.forcedEraseTime)
                r.extraDelay = *options_.forcedEraseTime;
            else if (options_.pace)
                r.extraDelay = options_.eraseTime;
            return r;
        }
        case kCmdBlankCheck: {
            const bool blank =
                std::all_of(mat_.begin(), mat_.end(), [](std::uint8_t b) { return b == 0xFF; });
            if (!blank)
                return refuse(c, kErrNotBlank, "refused: user MAT not blank");
            return accept("user MAT blank");
        }
        case kCmdUserMatProgramming:
            // Only program packets are allowed from here until the end packet leads back to
            // ProgramEraseWait.
            phase_ = Phase::ProgramData;
            return accept("user MAT programming selected");
        case kCmdSumCheck: {
            const std::uint32_t sum = matSumOf(mat_);
            Reply r;
            // Big-endian over 4 bytes: a blank 512 KiB MAT answers 5B 04 07 F8 00 00, then the sum
            // byte 0xA2.
            r.bytes =
                withSum({kReplySum, 0x04, static_cast<std::uint8_t>(sum >> 24),
                         static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 8),
                         static_cast<std::uint8_t>(sum)});
            r.note = "user MAT sum";
            return r;
        }
        case kCmdProgram:
            return handleProgram(request);
        default:
            break;
    }
    // Reached only by a command that passes isKnownCommand() and commandAllowed() but has no case
    // above.
    return refuse(c, kErrCommand, "refused");
}

// Builds the replies that describe the device. Each starts with its reply code and a zero that
// holds the place of the size, filled in when the data is complete.
RadioSim::Reply RadioSim::handleInquiry(std::uint8_t command) {
    Reply r;
    std::vector<std::uint8_t> data;
    switch (command) {
        case kCmdSupportedDevices: {
            const std::size_t name = sizeof kProductName - 1;
            // One device, then the joint length of code and name, which follow each other without
            // a separator.
            data = {kReplySupportedDevices, 0, 0x01,
                    static_cast<std::uint8_t>(kDeviceCodeSize + name)};
            data.insert(data.end(), kDeviceCode, kDeviceCode + kDeviceCodeSize);
            data.insert(data.end(), kProductName, kProductName + name);
            r.note = "supported device";
            break;
        }
        case kCmdClockModes:
            data = {kReplyClockModes, 0, 0x01, kClockMode};
            r.note = "clock modes";
            break;
        case kCmdMultiplicationRatios:
            data = {kReplyMultiplicationRatios, 0, static_cast<std::uint8_t>(options_.clockTypes)};
            // One list per clock type, each led by its own length; all of them carry the same
            // ratios.
            for (int type = 0; type < options_.clockTypes; ++type) {
                data.push_back(static_cast<std::uint8_t>(std::size(kMultiplicationRatios)));
                data.insert(data.end(), std::begin(kMultiplicationRatios),
                            std::end(kMultiplicationRatios));
            }
            r.note = "multiplication ratios";
            break;
        case kCmdOperatingFrequencies:
            data = {kReplyOperatingFrequencies, 0, static_cast<std::uint8_t>(options_.clockTypes)};
            putBigEndian16(data, kMinOperatingClock);
            putBigEndian16(data, kMaxMainClock);
            // A device with one clock type announces just the main clock range.
            if (options_.clockTypes > 1) {
                putBigEndian16(data, kMinOperatingClock);
                putBigEndian16(data, kMaxPeripheralClock);
            }
            r.note = "operating clock frequencies";
            break;
        case kCmdUserBootMat:
        case kCmdUserMat:
            data = {command == kCmdUserMat ? kReplyUserMat : kReplyUserBootMat, 0, 0x01};
            putBigEndian32(data, 0);
            // The end address is inclusive, so it is one less than the size.
            putBigEndian32(data, command == kCmdUserMat ? kMatSize - 1 : kUserBootMatEnd);
            r.note = command == kCmdUserMat ? "user MAT" : "user boot MAT";
            break;
        case kCmdErasedBlocks: {
            const auto blocks = eraseBlocks();
            data = {kReplyErasedBlocks, 0, 0, static_cast<std::uint8_t>(blocks.size())};
            for (const auto& [first, last] : blocks) {
                putBigEndian32(data, first);
                putBigEndian32(data, last);
            }
            // Its size field is two bytes wide.
            const std::size_t size = data.size() - 3;
            data[1] = static_cast<std::uint8_t>(size >> 8);
            data[2] = static_cast<std::uint8_t>(size);
            r.bytes = withSum(std::move(data));
            r.note = "erased block information";
            return r;
        }
        default:
            return refuse(command, kErrCommand, "refused");
    }
    // Leaves out the reply code and the size byte; the sum byte is not counted either. The clock
    // mode reply becomes 31 02 01 00 and the sum byte 0xCC.
    data[1] = static_cast<std::uint8_t>(data.size() - 2);
    r.bytes = withSum(std::move(data));
    return r;
}

// Checks size, input clock, ratios, operating clocks and bit rate in that order, each with its own
// error code. Nothing changes until all have passed, so a refusal leaves the old rate in force.
RadioSim::Reply RadioSim::handleNewBitRate(const std::vector<std::uint8_t>& request) {
    constexpr std::uint8_t c = kCmdNewBitRate;
    // Bit rate, input clock, the number of ratios (1 or 2) and the ratios.
    const unsigned count = request.size() > 6 ? request[6] : 0;
    // 9 bytes with one ratio, 10 with two. The reads below rely on this.
    if (count < 1 || count > 2 || request.size() != kSizedHeader + kBitRateSize - 2 + count + 1)
        return refuse(c, kErrBitRate, "refused: bit-rate selection size");
    // The rate is sent in units of 100 bit/s: 00 C0 is 192 and means 19200.
    const unsigned rate = ((unsigned{request[2]} << 8) | request[3]) * 100;
    const unsigned clock = (unsigned{request[4]} << 8) | request[5];
    if (clock < kMinInputClock || clock > kMaxInputClock)
        return refuse(c, kErrInputClock, "refused: input clock out of range");
    if (count != static_cast<unsigned>(options_.clockTypes) || !ratioAnnounced(request[7]) ||
        (count > 1 && !ratioAnnounced(request[8])))
        return refuse(c, kErrMultiplication, "refused: multiplication ratio");
    const unsigned mainClock = clock * request[7];
    // Takes the last ratio sent: byte 8 when there are two, or byte 7 when there is one, and then
    // the peripheral clock equals the main clock.
    const unsigned peripheralClock = clock * request[6 + count];
    if (mainClock < kMinOperatingClock || mainClock > kMaxMainClock ||
        (count > 1 &&
         (peripheralClock < kMinOperatingClock || peripheralClock > kMaxPeripheralClock)))
        return refuse(c, kErrOperatingFrequency, "refused: operating frequency out of range");
    // The divisor comes from the clock the PC names; the line then runs at what the radio's
    // own crystal makes of that divisor.
    const double planned = achievableBitRate(rate, peripheralClock);
    if (planned <= 0 || std::abs(planned - rate) > kRateTolerance * rate)
        return refuse(c, kErrBitRate,
                      "refused: " + std::to_string(rate) + " bit/s not within 4 % of the clock");
    // The same divisor on a different crystal scales the rate. If the PC names a clock of four
    // fifths of the real one, the line runs 25 % too fast, and the PC's confirmation arrives
    // garbled.
    const double actual = planned * options_.inputClock / clock;
    // The ACK still goes out at the old rate (deliver() sends at the rate captured before
    // this change); from then on the receiver runs at the new one.
    phase_ = Phase::BitRateConfirmation;
    deviceRate_ = static_cast<int>(std::lround(actual));
    return accept("new bit rate selected: " + std::to_string(rate) + " bit/s, line at " +
                  std::to_string(deviceRate_));
}

// Programs one 128-byte unit or, at the end address, leaves the data phase. Address, injected
// faults and erased state are checked before the MAT is written.
RadioSim::Reply RadioSim::handleProgram(const std::vector<std::uint8_t>& request) {
    const std::uint32_t address = bigEndian32(&request[1]);
    if (address == kEndAddress) {
        phase_ = Phase::ProgramEraseWait;
        ++counters_.endPackets;
        return accept("end of programming");
    }
    // The second test keeps the whole unit inside the MAT: with 512 KiB the last valid address is
    // 0x7FF80.
    if (address % kBlockSize != 0 || address > kMatSize - kBlockSize)
        return refuse(kCmdProgram, kErrAddress, "refused: address " + std::to_string(address));
    const std::uint32_t block = address / kBlockSize;
    bool corrupt = false;
    for (const BlockFault& f : options_.blockFaults) {
        if (f.block != block)
            continue;
        // Only noted, so that another fault for the same block can still take over. The other
        // kinds return at once, before the MAT is touched.
        if (f.kind == BlockFaultKind::WrongByte) {
            corrupt = true;
            continue;
        }
        Reply r;
        switch (f.kind) {
            case BlockFaultKind::Nak:
                r.bytes = {kNak};
                r.note = "fault: NAK at block " + std::to_string(block);
                return r;
            case BlockFaultKind::ErrorCode:
                // Goes through refuse(), so a later status inquiry reports the injected code as
                // well.
                r = refuse(kCmdProgram, f.errorCode,
                           "fault: block " + std::to_string(block) + " refused");
                return r;
            case BlockFaultKind::NoReply:
                r.sent = false;
                r.note = "fault: no reply at block " + std::to_string(block);
                return r;
            case BlockFaultKind::CloseLine:
                r.sent = false;
                r.closeLine = true;
                r.note = "fault: line closed at block " + std::to_string(block);
                // onByte() ignores further bytes from now on, and powerCycle() does not undo it.
                // deliver() does the actual hang-up when it sees closeLine.
                phase_ = Phase::LineClosed;
                return r;
            case BlockFaultKind::WrongByte:
                break;
        }
    }
    // Flash takes a 128-byte unit once after an erase; programming over it again would AND
    // the bits together, so the boot program refuses instead.
    const auto first = mat_.begin() + address;
    // Both tests are needed: a unit programmed with nothing but 0xFF still looks erased, and only
    // its mark shows that it was used.
    if (programmed_[block] ||
        !std::all_of(first, first + kBlockSize, [](std::uint8_t b) { return b == 0xFF; }))
        return refuse(kCmdProgram, kErrProgramming,
                      "refused: block " + std::to_string(block) + " not erased");
    std::copy(request.begin() + kProgramHeader, request.begin() + kProgramHeader + kBlockSize,
              first);
    // The ACK goes out all the same; the fault shows in the MAT sum, which is off by one.
    if (corrupt)
        *first ^= 0x01;  // a flash cell that took the wrong value and no one noticed
    programmed_[block] = true;
    ++counters_.blocksProgrammed;
    Reply r = accept("block " + std::to_string(block) + " programmed" +
                     (corrupt ? " (fault: first byte wrong)" : ""));
    if (options_.pace)
        r.extraDelay = options_.programTime;
    return r;
}

// Records the exchange and sends the reply when it is due, without holding mutex_. baudRate is the
// PC's rate during the request and goes into the log; sendRate is the rate the device sends at.
void RadioSim::deliver(const std::vector<std::uint8_t>& request, Reply reply, int baudRate,
                       int sendRate, std::chrono::steady_clock::time_point start) {
    if (reply.closeLine) {
        // Recorded before the hang-up, so the entry exists by the time the PC notices the closed
        // line.
        record({std::chrono::steady_clock::now(), baudRate, request, {}, reply.note});
        pty_.hangUp();
        return;
    }
    if (!reply.sent || reply.bytes.empty()) {
        record({std::chrono::steady_clock::now(), baudRate, request, {}, reply.note});
        return;
    }
    microseconds delay = reply.extraDelay;
    // Request and reply share one budget: for a program packet and its ACK that is 135 bytes.
    if (options_.pace)
        delay += simcore::lineTime(request.size() + reply.bytes.size(), sendRate);
    // Counts from the first request byte or the end of the previous exchange, whichever is later,
    // so requests sent back to back are paced one after another. A fixed point in time also keeps
    // the handling time from being added to the delay.
    lineFree_ = std::max(start, lineFree_) + delay;
    // When the wait is broken off, the reply is neither sent nor recorded.
    if (!loop_.sleepUntil(lineFree_))
        return;

    // Read only now, after the wait, because the PC may have changed its settings since the
    // request and the present ones decide whether it can read the reply.
    simcore::LineSettings line;
    pty_.lineSettings(line);
    if (std::abs(line.baudRate - sendRate) > kRateTolerance * sendRate || !line.isEightNone()) {
        {
            std::lock_guard lock(mutex_);
            ++counters_.repliesLost;
        }
        record({std::chrono::steady_clock::now(),
                baudRate,
                request,
                {},
                reply.note + "; reply lost: PC listens at " + std::to_string(line.baudRate) +
                    " bit/s"});
        return;
    }
    // Recorded before writing, so a PC that has received the reply finds the exchange in the log.
    record({std::chrono::steady_clock::now(), baudRate, request, reply.bytes, reply.note});
    if (reply.pieceGap.count() <= 0) {
        loop_.writeAll(pty_.masterFd(), reply.bytes.data(), reply.bytes.size());
        return;
    }
    for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
        // The gap goes between bytes, not before the first: 3 bytes with a gap of 20 ms are spread
        // over 40 ms.
        if (i > 0 && !loop_.sleepFor(reply.pieceGap))
            return;
        if (!loop_.writeAll(pty_.masterFd(), &reply.bytes[i], 1))
            return;
    }
}

}  // namespace radiosim
