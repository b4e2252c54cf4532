// The simulated boot program of the radio's main-unit microcontroller (a Renesas-style flash
// boot mode), served on a pseudo-terminal. Tests, benchmarks and the demo talk to it through
// the slave path as they would to the radio on a COM port.
//
// It honours the line settings the PC side set: a byte sent at a bit rate other than the one
// the boot program listens at reaches it as the garbage its UART makes of it (or not at all),
// and a reply sent while the PC listens at another rate is lost.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/simcore/PtyServer.h"
#include "tools/simcore/ServeLoop.h"

namespace radiosim {

inline constexpr std::size_t kMatSize = 0x80000;  // user MAT, bytes
inline constexpr std::size_t kBlockSize = 128;    // programming unit, bytes
inline constexpr int kNewBitRate = 38400;         // bit/s after the new bit-rate selection

// Command bytes of the boot program.
inline constexpr std::uint8_t kMatchByte = 0x00;
inline constexpr std::uint8_t kConfirmByte = 0x55;
inline constexpr std::uint8_t kConfirmReply = 0xE6;
inline constexpr std::uint8_t kMatchFailedReply = 0xFF;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCmdSupportedDevices = 0x20;
inline constexpr std::uint8_t kCmdClockModes = 0x21;
inline constexpr std::uint8_t kCmdMultiplicationRatios = 0x22;
inline constexpr std::uint8_t kCmdOperatingFrequencies = 0x23;
inline constexpr std::uint8_t kCmdUserBootMat = 0x24;
inline constexpr std::uint8_t kCmdUserMat = 0x25;
inline constexpr std::uint8_t kCmdErasedBlocks = 0x26;
inline constexpr std::uint8_t kCmdProgrammingUnit = 0x27;
inline constexpr std::uint8_t kCmdInquiry29 = 0x29;
inline constexpr std::uint8_t kCmdDevice = 0x10;
inline constexpr std::uint8_t kCmdClockMode = 0x11;
inline constexpr std::uint8_t kCmdNewBitRate = 0x3F;
inline constexpr std::uint8_t kCmdBitRateConfirm = 0x06;
inline constexpr std::uint8_t kCmdProgrammingState = 0x40;
inline constexpr std::uint8_t kCmdUserMatProgramming = 0x43;
inline constexpr std::uint8_t kCmdSumCheck = 0x4B;
inline constexpr std::uint8_t kCmdBlankCheck = 0x4D;
inline constexpr std::uint8_t kCmdStatus = 0x4F;
inline constexpr std::uint8_t kCmdProgram = 0x50;

// Error codes, sent after the error response byte (the command byte with bit 7 set) and kept
// for the status inquiry.
inline constexpr std::uint8_t kErrSum = 0x11;
inline constexpr std::uint8_t kErrDeviceCode = 0x21;
inline constexpr std::uint8_t kErrClockMode = 0x22;
inline constexpr std::uint8_t kErrBitRate = 0x24;
inline constexpr std::uint8_t kErrInputClock = 0x25;
inline constexpr std::uint8_t kErrMultiplication = 0x26;
inline constexpr std::uint8_t kErrOperatingFrequency = 0x27;
inline constexpr std::uint8_t kErrAddress = 0x2A;
inline constexpr std::uint8_t kErrNotBlank = 0x52;
inline constexpr std::uint8_t kErrProgramming = 0x53;
inline constexpr std::uint8_t kErrCommand = 0x80;  // unknown command, or not allowed now

// Where the boot program stands; also the status byte of the status inquiry where it has one.
enum class Phase {
    Matching,             // measuring 0x00 bytes
    Matched,              // answered 0x00, waiting for 0x55
    DeviceSelection,      // status 0x11
    ClockSelection,       // status 0x12
    BitRateSelection,     // status 0x13
    BitRateConfirmation,  // switched to 38400 bit/s, waiting for 0x06
    TransitionWait,       // status 0x1F
    ProgramEraseWait,     // status 0x3F, user MAT erased
    ProgramData,          // status 0x4F, receiving 128-byte packets
    LineClosed,           // the line was pulled by a fault
};
const char* phaseName(Phase phase);

// How a chosen command is answered instead of the proper way.
enum class ReplyFault {
    ErrorCode,   // error response and errorCode; the command is not carried out
                 // (for 0x4F: the status reply with errorCode as its error byte)
    Garbage,     // carried out, but the reply arrives as garbage of the same length
    Late,        // carried out, the reply comes delay later
    InPieces,    // carried out, the reply comes one byte at a time, delay apart
    NoReply,     // lost: not carried out, nothing answered
    ExtraBytes,  // carried out, extraBytes follow the reply
    Replaced,    // carried out, but extraBytes are sent in place of the reply
};

struct CommandFault {
    std::uint8_t command = 0;  // first byte of the request (0x00 and 0x55 included)
    ReplyFault kind = ReplyFault::NoReply;
    int occurrence = 0;  // 1 = the first time the command arrives, ...; 0 = every time
    std::uint8_t errorCode = kErrSum;
    std::chrono::milliseconds delay{0};
    std::vector<std::uint8_t> extraBytes;
};

enum class BlockFaultKind {
    Nak,        // answered with NAK (0x15), not programmed
    NoReply,    // not programmed, nothing answered
    CloseLine,  // the line is pulled: the PC's port loses it
    WrongByte,  // programmed with its first byte changed and acknowledged as if all were right
    ErrorCode,  // refused as the boot program refuses a packet: 0xD0, then the error code
};

struct BlockFault {
    std::uint32_t block = 0;  // block index, address / 128
    BlockFaultKind kind = BlockFaultKind::Nak;
    std::uint8_t errorCode = kErrSum;  // ErrorCode only
};

// The device the boot program runs on, as its inquiries describe it.
inline constexpr char kDeviceCode[] = "1Z01";
inline constexpr char kProductName[] = "QT-418 MAIN";
inline constexpr unsigned kMinInputClock = 800;                     // × 0.01 MHz: 8.00 MHz
inline constexpr unsigned kMaxInputClock = 1400;                    // 14.00 MHz
inline constexpr unsigned kMinOperatingClock = 800;                 // both clocks, × 0.01 MHz
inline constexpr unsigned kMaxMainClock = 5000;                     // 50.00 MHz
inline constexpr unsigned kMaxPeripheralClock = 2500;               // 25.00 MHz
inline constexpr std::uint8_t kMultiplicationRatios[] = {1, 2, 4};  // each clock
// A bit rate is accepted, and a PC heard, when it is this close to what the clock makes.
inline constexpr double kRateTolerance = 0.04;

// The bit rate the serial interface makes for a wanted one from a peripheral clock (× 0.01 MHz):
// the nearest divisor, with the smallest prescaler that reaches it. 0 when none is in range.
double achievableBitRate(unsigned wantedBitRate, unsigned peripheralClock);

struct Options {
    std::vector<int> acceptedRates{9600};  // bit rates at which the 0x00 matching succeeds
    std::vector<int> silentRates;          // bit rates at which nothing is heard or answered
    int zerosToMatch = 1;                  // 0x00 bytes it measures before it answers
    // A byte sent at a bit rate the boot program does not listen at becomes what its UART
    // samples (deterministic); with a seed, each such byte is lost instead at random.
    std::optional<std::uint32_t> garbleSeed;
    std::vector<std::uint8_t> powerOnNoise;    // on the line at start and power cycle (a plug)
    unsigned inputClock = 1110;                // the radio's crystal, × 0.01 MHz
    int clockTypes = 2;                        // main and peripheral clock, or one for both
    std::optional<std::uint8_t> matchReply;    // answers 0x00 with this byte (matching fails)
    std::optional<std::uint8_t> confirmReply;  // answers 0x55 with this byte (back to matching)
    std::vector<CommandFault> commandFaults;
    std::vector<BlockFault> blockFaults;

    // Pacing: each reply waits for the line time of its request and itself at the current
    // bit rate, plus the flash's own time.
    bool pace = false;
    std::chrono::milliseconds programTime{2};   // per 128-byte block, when pacing
    std::chrono::milliseconds eraseTime{3000};  // user MAT erase, when pacing
    // An erase that takes this long whether pacing or not.
    std::optional<std::chrono::milliseconds> forcedEraseTime;

    // MAT content at power-on; empty: an old firmware's pattern (deliberately not blank).
    std::vector<std::uint8_t> initialMat;
};

// One request and what was answered. Also logged: bytes lost to a wrong bit rate.
struct Exchange {
    std::chrono::steady_clock::time_point when;
    int baudRate = 0;  // the PC's line when the request's last byte arrived
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;  // as sent (empty when nothing was sent)
    std::string note;                 // what the boot program made of it
};

// One exchange as a line: rate, request (a long one shortened), reply and note.
std::string exchangeLine(const Exchange& exchange);

struct Counters {
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesGarbled = 0;  // heard at a bit rate it does not listen at (garbage or lost)
    std::uint64_t repliesLost = 0;   // sent while the PC listened at another bit rate
    std::uint64_t blocksProgrammed = 0;
    std::uint64_t erases = 0;
    std::uint64_t endPackets = 0;
};

// Plain helpers of the protocol, also for test clients.
std::uint8_t sumByte(const std::uint8_t* bytes, std::size_t count);  // two's complement of the sum
std::uint32_t matSumOf(const std::vector<std::uint8_t>& mat);
std::vector<std::uint8_t> oldFirmwarePattern();

class RadioSim {
public:
    explicit RadioSim(Options options = {});
    ~RadioSim();
    RadioSim(const RadioSim&) = delete;
    RadioSim& operator=(const RadioSim&) = delete;

    // Called on the serving thread after every exchange; set before start().
    void setExchangeObserver(std::function<void(const Exchange&)> observer);

    // Creates the pseudo-terminal and serves on its own thread. False with errorText().
    bool start();
    void stop();
    std::string errorText() const;

    std::string slavePath() const;  // empty before start()
    // The user unplugging and replugging the DC cable: the boot program starts again from the
    // bit-rate matching; the flash keeps its content.
    void powerCycle();

    // Snapshots, safe while the simulator serves.
    std::vector<std::uint8_t> mat() const;
    std::uint32_t matSum() const;
    std::vector<Exchange> commandLog() const;
    Counters counters() const;
    Phase phase() const;
    // The rate the boot program listens at (what its clock makes, rounded); 0 while matching.
    int deviceBitRate() const;

private:
    struct Reply {
        std::vector<std::uint8_t> bytes;
        std::chrono::microseconds extraDelay{0};
        std::chrono::microseconds pieceGap{0};
        bool sent = true;
        bool closeLine = false;
        std::string note;
    };

    void onByte(std::uint8_t byte, const simcore::LineSettings& line,
                std::chrono::steady_clock::time_point arrival);
    std::size_t expectedLength() const;
    Reply handleRequest(const std::vector<std::uint8_t>& request, int baudRate);
    Reply handleMatching(std::uint8_t byte, int baudRate);
    Reply handleInquiry(std::uint8_t command);
    Reply handleNewBitRate(const std::vector<std::uint8_t>& request);
    bool hears(int lineRate) const;
    std::optional<std::uint8_t> garble(std::uint8_t byte, int lineRate);
    void sendNoise();
    Reply handleCommand(const std::vector<std::uint8_t>& request);
    Reply handleProgram(const std::vector<std::uint8_t>& request);
    Reply refuse(std::uint8_t command, std::uint8_t code, std::string note);
    Reply accept(std::string note);
    bool commandAllowed(std::uint8_t command) const;
    std::uint8_t statusByte() const;
    void deliver(const std::vector<std::uint8_t>& request, Reply reply, int baudRate, int sendRate,
                 std::chrono::steady_clock::time_point start);
    void record(Exchange exchange);

    const Options options_;
    std::function<void(const Exchange&)> observer_;
    simcore::PtyServer server_;
    simcore::Pty& pty_ = server_.pty();
    simcore::ServeLoop& loop_ = server_.loop();

    // Serving thread only. Replies are timed from the arrival of the request's first byte,
    // as on a real line, not from when the thread got round to it; lineFree_ keeps line order.
    std::chrono::steady_clock::time_point requestStart_{};
    std::chrono::steady_clock::time_point lineFree_{};
    mutable std::mutex mutex_;  // guards everything below
    Phase phase_ = Phase::Matching;
    int deviceRate_ = 0;
    int zerosSeen_ = 0;  // consecutive 0x00 bytes at one rate while matching
    int zerosRate_ = 0;
    std::uint32_t garbleState_ = 0;
    std::uint8_t lastError_ = 0;
    std::vector<std::uint8_t> mat_;
    std::vector<bool> programmed_;  // per block: programmed since the last erase
    std::vector<std::uint8_t> pending_;
    std::vector<int> seen_;  // per command byte: complete requests so far
    std::vector<Exchange> log_;
    Counters counters_;
};

}  // namespace radiosim
