// The simulated boot program, driven over its pseudo-terminal the way the main program will.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tests/sim/PcLine.h"
#include "tools/radiosim/RadioSim.h"

namespace {

using namespace simtest;
using radiosim::Phase;

// In each of these frames the last byte brings the sum of all bytes to a multiple of 256. Here the
// first six add up to 0x100, so it is 0x00; in kClockMode they add up to 0x12, so it is 0xEE.
const Bytes kDevice{0x10, 0x04, 0x31, 0x5A, 0x30, 0x31, 0x00};
const Bytes kClockMode{0x11, 0x01, 0x00, 0xEE};
const Bytes kNewBitRate{0x3F, 0x07, 0x01, 0x80, 0x04, 0x56, 0x02, 0x04, 0x02, 0xD7};
// A programming packet with an address of all ones and no data. 0x50 + 4 * 0xFF = 0x44C, so the
// sum byte is 0x100 - 0x4C = 0xB4.
const Bytes kEndPacket{0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};
const Bytes kAck{0x06};
// 393216 bytes, or 3072 blocks of 128. It is smaller than the MAT, so a full update leaves an
// erased tail to check.
constexpr std::size_t kImageSize = 0x60000;

// For simulator state that changes shortly after bytes are sent, with no reply to wait for. The
// condition is tried before any sleep and may run many times, so it must give the same answer when
// repeated.
template <class Condition>
bool waitFor(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + kReplyWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True for a frame whose sum byte is right: 37 02 00 80 adds up to 0xB9, and its sum byte 0x47
// makes 0x100.
bool sumsToZero(const Bytes& bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    return (sum & 0xFF) == 0;
}

// The 7-byte answer to 0x4B, with the sum high byte first. An erased MAT of 0x80000 bytes sums to
// 0x07F80000, sent as 07 F8 00 00.
Bytes sumReplyFor(std::uint32_t sum) {
    return withSum({0x5B, 0x04, static_cast<std::uint8_t>(sum >> 24),
                    static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 8),
                    static_cast<std::uint8_t>(sum)});
}

// Gives each test its own simulator and the PC's end of its line. The helpers build on each other:
// startSim(), then connect(), which toErased() calls itself, as toProgramming() calls toErased().
// They return void because the ASSERT macros need that.
class RadioSimTest : public ::testing::Test {
protected:
    void startSim(radiosim::Options options = {}) {
        // A second call in one test replaces the earlier simulator; open() below likewise drops
        // the old line.
        sim_ = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim_->start()) << sim_->errorText();
        // Tests for other rates reopen the line afterwards. Nothing has been sent by then, so the
        // simulator has not yet measured a rate.
        ASSERT_TRUE(pc_.open(sim_->slavePath(), 9600)) << pc_.errorText();
    }

    // Bit-rate matching at the line's rate and its confirmation.
    void connect() {
        // The simulator echoes 0x00 once it has measured the rate, then answers 0x55 with 0xE6 and
        // waits for a device selection. This works at whatever rate pc_ is open at, provided the
        // simulator accepts it.
        ASSERT_EQ(pc_.exchange({0x00}, 1), Bytes{0x00});
        ASSERT_EQ(pc_.exchange({0x55}, 1), Bytes{0xE6});
    }

    // Everything up to the erased user MAT, as the main program does it.
    void toErased() {
        connect();
        // The whole reply has to be read even though only its length matters here, or its
        // remaining bytes would be taken for the next command's answer.
        ASSERT_EQ(pc_.exchange({0x27}, 5).size(), 5u);
        ASSERT_EQ(pc_.exchange({0x29}, 4).size(), 4u);
        ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
        ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
        // The acknowledgement still comes at 9600, so the line may be reopened only after it. The
        // 0x06 that follows confirms the new rate, and 0x40 is acknowledged when the erase is
        // done.
        ASSERT_EQ(pc_.exchange(kNewBitRate, 1), kAck);
        ASSERT_TRUE(pc_.reopen(38400)) << pc_.errorText();
        ASSERT_EQ(pc_.exchange({0x06}, 1), kAck);
        ASSERT_EQ(pc_.exchange({0x40}, 1), kAck);
    }

    void toProgramming() {
        toErased();
        // From here until the end packet the simulator takes programming packets; even the status
        // request is refused.
        ASSERT_EQ(pc_.exchange({0x43}, 1), kAck);
    }

    // Declared before pc_ and so destroyed after it: the PC's end closes first.
    std::unique_ptr<radiosim::RadioSim> sim_;
    PcLine pc_;
};

TEST_F(RadioSimTest, WholeUpdateProgramsTheImageByteForByte) {
    startSim();
    connect();

    const Bytes unit = pc_.exchange({0x27}, 5);
    ASSERT_EQ(unit.size(), 5u);
    // Low byte of the programming unit: 0x0080 is 128 bytes, the block size used below.
    EXPECT_EQ(unit[3], 0x80);
    EXPECT_TRUE(sumsToZero(unit));
    const Bytes inquiry = pc_.exchange({0x29}, 4);
    ASSERT_EQ(inquiry.size(), 4u);
    EXPECT_EQ(inquiry[2], 0x00);
    EXPECT_TRUE(sumsToZero(inquiry));

    EXPECT_EQ(pc_.exchange(kDevice, 1), kAck);
    EXPECT_EQ(pc_.exchange(kClockMode, 1), kAck);
    EXPECT_EQ(pc_.exchange(kNewBitRate, 1), kAck);
    ASSERT_TRUE(pc_.reopen(38400));
    EXPECT_EQ(pc_.exchange({0x06}, 1), kAck);
    EXPECT_EQ(pc_.exchange({0x40}, 1), kAck);
    // The fourth byte holds the last error and is 0 as nothing has been refused. The same request
    // after the end packet shows that the whole programming run left no error.
    EXPECT_EQ(pc_.exchange({0x4F}, 5), withSum({0x5F, 0x02, 0x3F, 0x00}));
    // The blank check passes only between the erase and the first programmed block.
    EXPECT_EQ(pc_.exchange({0x4D}, 1), kAck);
    EXPECT_EQ(pc_.exchange({0x43}, 1), kAck);

    const Bytes image = testImage(kImageSize);
    // One acknowledgement is awaited per packet. The ASSERT ends the test at the first bad block,
    // where thousands more could each wait out the full reply time.
    for (std::uint32_t b = 0; b < kImageSize / 128; ++b)
        ASSERT_EQ(pc_.exchange(programPacket(b, &image[b * 128]), 1), kAck) << "block " << b;
    EXPECT_EQ(pc_.exchange(kEndPacket, 1), kAck);
    EXPECT_EQ(pc_.exchange({0x4F}, 5), withSum({0x5F, 0x02, 0x3F, 0x00}));

    // Bytes past the image must still read as erased.
    Bytes expected(radiosim::kMatSize, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    const Bytes mat = sim_->mat();
    ASSERT_EQ(mat.size(), expected.size());
    // Compared as a bool so that a failure prints the first differing offset and not two dumps of
    // the whole MAT. The size check above keeps mismatch() inside expected.
    EXPECT_TRUE(mat == expected) << "first difference at "
                                 << (std::mismatch(mat.begin(), mat.end(), expected.begin()).first -
                                     mat.begin());

    // The sum covers the whole MAT, erased tail included, not just the image. Even if all bytes
    // were 0xFF it would be 0x07F80000, so 32 bits cannot overflow.
    std::uint32_t sum = 0;
    for (std::uint8_t b : expected)
        sum += b;
    EXPECT_EQ(pc_.exchange({0x4B}, 7), sumReplyFor(sum));
    EXPECT_EQ(sim_->counters().blocksProgrammed, kImageSize / 128);
    // Any unread surplus from the thousands of exchanges above would show up here.
    EXPECT_EQ(pc_.receiveAll(), Bytes{}) << "nothing beyond the replies";
}

TEST_F(RadioSimTest, ErasedMatSumsToAllOnes) {
    startSim();
    toErased();
    EXPECT_EQ(pc_.exchange({0x4B}, 7), sumReplyFor(0x80000u * 0xFFu));
}

TEST_F(RadioSimTest, CommandLogKeepsRequestsInOrder) {
    startSim();
    toProgramming();
    const std::vector<radiosim::Exchange> log = sim_->commandLog();
    std::vector<std::uint8_t> commands;
    for (const radiosim::Exchange& e : log)
        commands.push_back(e.request.at(0));
    // Entry 4 is therefore the device selection and entry 7 the 0x06 that confirms the new rate,
    // the first request at 38400.
    EXPECT_EQ(commands, (Bytes{0x00, 0x55, 0x27, 0x29, 0x10, 0x11, 0x3F, 0x06, 0x40, 0x43}));
    EXPECT_EQ(log.at(4).request, kDevice);
    EXPECT_EQ(log.at(4).reply, kAck);
    EXPECT_EQ(log.at(4).baudRate, 9600);
    EXPECT_EQ(log.at(7).baudRate, 38400);
}

// One row of the rate table: what the simulator is set to accept or ignore, the rate the PC uses,
// and the answer expected. An empty reply stands for silence.
struct MatchCase {
    const char* name;
    std::vector<int> accepted;
    std::vector<int> silent;
    int rate;
    Bytes reply;  // to 0x00
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside the type. Failures
// then show the row's name instead of its raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class RadioSimMatching : public RadioSimTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(RadioSimMatching, AnswersZeroOnlyWhereItMatches) {
    const MatchCase& c = GetParam();
    radiosim::Options options;
    options.acceptedRates = c.accepted;
    options.silentRates = c.silent;
    startSim(options);
    ASSERT_TRUE(pc_.reopen(c.rate));
    // A failed send yields 0xEE, which cannot equal the empty result expected, so it is not
    // mistaken for silence.
    if (c.reply.empty())
        EXPECT_EQ(pc_.send({0x00}) ? pc_.receiveAll() : Bytes{0xEE}, Bytes{});
    else
        EXPECT_EQ(pc_.exchange({0x00}, 1), c.reply);
}

// The last row lists 9600 both as accepted and as silent: silent wins.
INSTANTIATE_TEST_SUITE_P(Rates, RadioSimMatching,
                         ::testing::Values(MatchCase{"default9600", {9600}, {}, 9600, {0x00}},
                                           MatchCase{"default4800", {9600}, {}, 4800, {}},
                                           MatchCase{"accepted4800", {4800}, {}, 4800, {0x00}},
                                           MatchCase{
                                               "accepted2400", {9600, 2400}, {}, 2400, {0x00}},
                                           MatchCase{"notAt9600", {4800}, {}, 9600, {}},
                                           MatchCase{"silentAt9600", {9600}, {9600}, 9600, {}}),
                         CaseName());

TEST_F(RadioSimTest, StaysAtTheMatchedRateUntilTheSwitch) {
    radiosim::Options options;
    options.acceptedRates = {4800};
    startSim(options);
    ASSERT_TRUE(pc_.reopen(4800));
    connect();
    EXPECT_EQ(sim_->deviceBitRate(), 4800);
    ASSERT_TRUE(pc_.reopen(9600));
    // Seven bytes go out at 9600 while the simulator stays at the 4800 it has matched.
    ASSERT_TRUE(pc_.send(kDevice));
    // Each byte at twice the rate reaches the UART as bits 2, 4 and 6 followed by the idle line:
    // 0x10 as 0xFA, an unknown command, and so on; none of it is a device selection. The
    // answers go out at 4800, which the PC does not hear.
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    Bytes heard;
    ASSERT_TRUE(waitFor([&] {
        // The condition is run repeatedly, so the list is rebuilt from the log each time instead
        // of growing.
        heard.clear();
        for (const radiosim::Exchange& e : sim_->commandLog())
            if (e.note.rfind("refused: unknown command", 0) == 0)
                heard.push_back(e.request.at(0));
        return heard.size() == kDevice.size();
    }));
    EXPECT_EQ(sim_->counters().repliesLost, kDevice.size());
    // Bits 2, 4 and 6 of each byte become bits 0, 1 and 2, and the idle line fills the rest with
    // ones. For 0x04 these are 1, 0, 0, giving 0xF9; for 0x5A they are 0, 1, 1, giving 0xFE.
    EXPECT_EQ(heard, (Bytes{0xFA, 0xF9, 0xFA, 0xFE, 0xFA, 0xFA, 0xF8}));
    EXPECT_EQ(sim_->counters().bytesGarbled, kDevice.size());
    // Refused unknown commands do not move the phase, so the same selection succeeds below once
    // the PC is back at 4800.
    EXPECT_EQ(sim_->phase(), Phase::DeviceSelection);
    ASSERT_TRUE(pc_.reopen(4800));
    EXPECT_EQ(pc_.exchange(kDevice, 1), kAck);
}

TEST_F(RadioSimTest, WrongRateBytesAreWhatTheUartSamples) {
    // Matched at 9600; the PC talks at other rates. The boot program acts on what it heard.
    startSim();
    connect();
    // heard is what the device makes of the byte, or nothing on a framing error. In the 2400 row
    // each sent bit lasts four device bits, so the device's stop bit falls in data bit 1 of 0xF0,
    // which is 0.
    const struct {
        int rate;
        std::uint8_t sent;
        std::optional<std::uint8_t> heard;
    } cases[] = {
        {4800, 0xFF, 0xFE},          // the start bit, then each data bit sampled twice
        {19200, 0x00, 0xF8},         // bits 2, 4, 6 of a zero, then the idle line
        {4800, 0x27, std::nullopt},  // stop bit sampled in data bit 3 (0): framing error
        {2400, 0xF0, std::nullopt},
        {38400, 0x27, 0xFF},  // only bit 5 falls in a sample, then the idle line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(pc_.reopen(c.rate));
        const std::size_t logBefore = sim_->commandLog().size();
        ASSERT_TRUE(pc_.send({c.sent}));
        // The first new entry records the byte as sent, with the PC's rate. It must be there
        // before the line is reopened at another rate.
        ASSERT_TRUE(waitFor([&] { return sim_->commandLog().size() >= logBefore + 1; }));
        ASSERT_TRUE(pc_.reopen(9600));
        // Also drains whatever the device answered to the misheard byte, so that the next case
        // starts with an empty line.
        const Bytes reply = pc_.receiveAll();
        const auto log = sim_->commandLog();
        ASSERT_GT(log.size(), logBefore);
        const radiosim::Exchange& first = log[logBefore];
        EXPECT_EQ(first.request, Bytes{c.sent});
        EXPECT_EQ(first.baudRate, c.rate);
        if (c.heard) {
            // A misheard byte gets a second entry, for the command the device took it to be. That
            // entry may come later, so the log is fetched again.
            ASSERT_TRUE(waitFor([&] { return sim_->commandLog().size() >= logBefore + 2; }));
            const auto later = sim_->commandLog();
            ASSERT_EQ(later.size(), logBefore + 2);
            EXPECT_EQ(later.back().request, Bytes{*c.heard});
        } else {
            EXPECT_EQ(log.size(), logBefore + 1);
            EXPECT_EQ(reply, Bytes{});
        }
    }
}

TEST_F(RadioSimTest, WithASeedWrongRateBytesAreLostOrGarbledTheSameWayEachRun) {
    // Each pass fills one list from a fresh simulator with the same seed; the two lists must then
    // be identical.
    std::vector<std::string> runs[2];
    for (auto& notes : runs) {
        radiosim::Options options;
        options.garbleSeed = 7;
        startSim(options);
        connect();
        ASSERT_TRUE(pc_.reopen(19200));
        ASSERT_TRUE(pc_.send(Bytes(32, 0x00)));
        // Only the notes about garbled bytes are compared; the log also holds the connection and
        // any commands the garbled bytes turned into.
        const auto garbledNotes = [&] {
            std::vector<std::string> found;
            for (const radiosim::Exchange& e : sim_->commandLog())
                if (e.note.rfind("garbled", 0) == 0)
                    found.push_back(e.note);
            return found;
        };
        // The log fills while the bytes are being taken in, so it is copied only when all 32 have
        // been noted.
        ASSERT_TRUE(waitFor([&] { return garbledNotes().size() == 32; }));
        notes = garbledNotes();
        sim_->stop();
        pc_.close();
    }
    ASSERT_EQ(runs[0].size(), 32u);
    EXPECT_EQ(runs[0], runs[1]);
    const auto lost = std::count_if(runs[0].begin(), runs[0].end(), [](const std::string& n) {
        // The length check comes first because size() - 4 would wrap round for a shorter note.
        return n.size() >= 4 && n.compare(n.size() - 4, 4, "lost") == 0;
    });
    // With this seed some bytes are lost and some arrive garbled, so both outcomes are covered.
    EXPECT_GT(lost, 0);
    EXPECT_LT(lost, 32);
}

TEST_F(RadioSimTest, TalksOnlyAt38400AfterTheNewBitRate) {
    startSim();
    connect();
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
    ASSERT_EQ(pc_.exchange(kNewBitRate, 1), kAck) << "the ACK comes at the old rate";
    // The PC is still at 9600 while the simulator has moved to 38400. The unheard byte leaves the
    // phase as it was, so the confirmation can be sent again at the right rate.
    ASSERT_TRUE(pc_.send({0x06}));
    EXPECT_EQ(pc_.receiveAll(), Bytes{}) << "confirmation at 9600 is not heard";
    EXPECT_EQ(sim_->phase(), Phase::BitRateConfirmation);
    ASSERT_TRUE(pc_.reopen(38400));
    EXPECT_EQ(pc_.exchange({0x06}, 1), kAck);
    EXPECT_EQ(sim_->phase(), Phase::TransitionWait);
}

TEST_F(RadioSimTest, MatchingNotConfirmedWithoutFiftyFive) {
    startSim();
    ASSERT_EQ(pc_.exchange({0x00}, 1), Bytes{0x00});
    ASSERT_TRUE(pc_.send({0x00}));
    EXPECT_EQ(pc_.receiveAll(), Bytes{}) << "measured already: further 0x00 are not answered";
    EXPECT_EQ(sim_->phase(), Phase::Matched);
    // After a match, a byte other than 0x55 is answered with 0xFF and throws the match away, so
    // the host has to start again with 0x00.
    EXPECT_EQ(pc_.exchange({0x27}, 1), Bytes{0xFF});
    EXPECT_EQ(sim_->phase(), Phase::Matching);
}

TEST_F(RadioSimTest, AnswersAfterTheZerosItNeedsAndOnlyOnce) {
    radiosim::Options options;
    options.zerosToMatch = 5;
    startSim(options);
    // A host that sends a burst of zeros (up to 30) and then waits gets one 0x00.
    ASSERT_TRUE(pc_.send(Bytes(4, 0x00)));
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    EXPECT_EQ(sim_->phase(), Phase::Matching);
    ASSERT_TRUE(pc_.send(Bytes(25, 0x00)));
    EXPECT_EQ(pc_.receiveAll(), Bytes{0x00});
    EXPECT_EQ(pc_.exchange({0x55}, 1), Bytes{0xE6});

    // Zeros at a rate it does not match do not count towards the next rate's.
    sim_->powerCycle();
    ASSERT_TRUE(pc_.reopen(4800));
    // The baseline is taken after the power cycle so that only the three zeros sent next are
    // counted.
    const auto received = sim_->counters().bytesReceived;
    ASSERT_TRUE(pc_.send(Bytes(3, 0x00)));
    // The zeros have to be taken in at 4800; reopening too soon would change the rate under bytes
    // still on their way.
    ASSERT_TRUE(waitFor([&] { return sim_->counters().bytesReceived == received + 3; }));
    ASSERT_TRUE(pc_.reopen(9600));
    // 3 + 4 zeros would be enough if both rates counted together. Silence here and an answer to
    // the fifth zero at 9600 show that the count began anew.
    ASSERT_TRUE(pc_.send(Bytes(4, 0x00)));
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    EXPECT_EQ(pc_.exchange({0x00}, 1), Bytes{0x00});
}

// One refused request, the state it is sent in, and the two-byte answer: the command with its top
// bit set, or 0x80 for an unknown command, then the error code.
struct RefusalCase {
    const char* name;
    int setup;  // 0: just connected, 1: erased, 2: programming selected
    Bytes request;
    Bytes reply;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RadioSimRefusal : public RadioSimTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RadioSimRefusal, RefusesWithTheErrorResponse) {
    const RefusalCase& c = GetParam();
    startSim();
    if (c.setup == 0)
        connect();
    else if (c.setup == 1)
        toErased();
    else
        toProgramming();
    // Phase and flash are recorded first, to show afterwards that the refusal changed neither.
    const Phase before = sim_->phase();
    const Bytes mat = sim_->mat();
    EXPECT_EQ(pc_.exchange(c.request, c.reply.size()), c.reply);
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    EXPECT_EQ(sim_->phase(), before);
    EXPECT_TRUE(sim_->mat() == mat) << "a refused request changes no flash";
    // While programming, the status request is itself refused, as the last row of the table shows,
    // so the error byte can be read back only in the other states.
    if (before != Phase::ProgramData) {
        const Bytes status = pc_.exchange({0x4F}, 5);
        ASSERT_EQ(status.size(), 5u);
        EXPECT_EQ(status[3], c.reply.back()) << "the status tells the last error";
    }
}

// Takes a raw address, unlike programPacket(), so it can also make unaligned and out-of-range
// packets. The sum byte is correct, which leaves the address or the phase as the reason for a
// refusal.
Bytes packetAt(std::uint32_t address) {
    Bytes data(128, 0x5A);
    Bytes p{0x50, static_cast<std::uint8_t>(address >> 24),
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
    p.insert(p.end(), data.begin(), data.end());
    return withSum(p);
}

// Puts a valid frame's sum off by one, and 0xFF wraps to 0x00, so it is wrong for any frame. The
// frame must not be empty.
Bytes badSum(Bytes bytes) {
    bytes.back() = static_cast<std::uint8_t>(bytes.back() + 1);
    return bytes;
}

// Bad sums give 0x11 and bad addresses 0x2A, while commands out of turn give 0x80. The two device
// rows with 0x21 carry correct sums, so it is the code or the size that is refused. In
// addressWraps, 0xFFFFFF80 + 0x80 is 0 in 32 bits, so an end computed that way would seem to lie
// inside the MAT.
INSTANTIATE_TEST_SUITE_P(
    Requests, RadioSimRefusal,
    ::testing::Values(
        RefusalCase{"eraseBeforeSelection", 0, {0x40}, {0xC0, 0x80}},
        RefusalCase{"programmingBeforeErase", 0, {0x43}, {0xC3, 0x80}},
        RefusalCase{"packetBeforeErase", 0, packetAt(0), {0xD0, 0x80}},
        RefusalCase{"sumBeforeErase", 0, {0x4B}, {0xCB, 0x80}},
        RefusalCase{"clockBeforeDevice", 0, kClockMode, {0x91, 0x80}},
        RefusalCase{"bitRateBeforeClock", 0, kNewBitRate, {0xBF, 0x80}},
        RefusalCase{"unknownCommand", 0, {0x77}, {0x80, 0x80}},
        RefusalCase{"deviceSum", 0, badSum(kDevice), {0x90, 0x11}},
        RefusalCase{"deviceCode", 0, withSum({0x10, 0x04, 0x31, 0x5A, 0x30, 0x32}), {0x90, 0x21}},
        RefusalCase{"deviceSize", 0, withSum({0x10, 0x03, 0x31, 0x5A, 0x30}), {0x90, 0x21}},
        RefusalCase{"packetAfterEraseBeforeSelection", 1, packetAt(0), {0xD0, 0x80}},
        RefusalCase{"eraseTwice", 1, {0x40}, {0xC0, 0x80}},
        RefusalCase{"packetSum", 2, badSum(packetAt(0)), {0xD0, 0x11}},
        RefusalCase{"endPacketSum", 2, {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB5}, {0xD0, 0x11}},
        RefusalCase{"unalignedAddress", 2, packetAt(0x40), {0xD0, 0x2A}},
        RefusalCase{"addressPastMat", 2, packetAt(0x80000), {0xD0, 0x2A}},
        RefusalCase{"addressWraps", 2, packetAt(0xFFFFFF80), {0xD0, 0x2A}},
        RefusalCase{"statusWhileProgramming", 2, {0x4F}, {0xCF, 0x80}}),
    CaseName());

// A row tests either the clock mode or the bit rate. If bitRate is empty, clock is the frame under
// test; otherwise clock is unused and a valid clock mode is sent first.
struct SelectionCase {
    const char* name;
    Bytes clock;
    Bytes bitRate;
    Bytes reply;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class RadioSimSelection : public RadioSimTest,
                          public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(RadioSimSelection, ChecksTheSelections) {
    const SelectionCase& c = GetParam();
    startSim();
    connect();
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    if (c.bitRate.empty()) {
        // Two bytes are read because a refusal is two bytes long; a wrongly accepted selection
        // would bring a single 0x06 and fail the comparison.
        EXPECT_EQ(pc_.exchange(c.clock, 2), c.reply);
        return;
    }
    ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
    EXPECT_EQ(pc_.exchange(c.bitRate, 2), c.reply);
    EXPECT_EQ(sim_->deviceBitRate(), 9600) << "a refused selection keeps the rate";
}

// Except in the two bad-sum rows the frames are well formed with one field out of range. In
// inputClock20MHz, 0x07D0 = 2000 names 20.00 MHz; ratio3 asks for a multiplier that the 0x22
// inquiry does not list.
INSTANTIATE_TEST_SUITE_P(
    Values, RadioSimSelection,
    ::testing::Values(SelectionCase{"clockMode1", withSum({0x11, 0x01, 0x01}), {}, {0x91, 0x22}},
                      SelectionCase{"clockSum", badSum(kClockMode), {}, {0x91, 0x11}},
                      SelectionCase{"rate0",
                                    {},
                                    withSum({0x3F, 0x07, 0x00, 0x00, 0x04, 0x56, 0x02, 0x04, 0x02}),
                                    {0xBF, 0x24}},
                      SelectionCase{"inputClock20MHz",
                                    {},
                                    withSum({0x3F, 0x07, 0x01, 0x80, 0x07, 0xD0, 0x02, 0x04, 0x02}),
                                    {0xBF, 0x25}},
                      SelectionCase{"ratio3",
                                    {},
                                    withSum({0x3F, 0x07, 0x01, 0x80, 0x04, 0x56, 0x02, 0x03, 0x02}),
                                    {0xBF, 0x26}},
                      SelectionCase{"bitRateSum", {}, badSum(kNewBitRate), {0xBF, 0x11}}),
    CaseName());

// The bytes of a C string without its terminating null.
Bytes text(const char* t) {
    return Bytes(t, t + std::char_traits<char>::length(t));
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RadioSimTest, InquiriesAnswerInTheirFrames) {
    startSim();
    connect();
    // Each reply starts with the command plus 0x10, then a length that leaves out itself and the
    // sum byte. For 0x20 it is 0x11 = 17: two leading bytes and 15 characters.
    const struct {
        std::uint8_t command;
        Bytes reply;
    } cases[] = {
        {0x20, withSum(concat({0x30, 0x11, 0x01, 0x0F}, text("1Z01QT-418 MAIN")))},
        {0x21, withSum({0x31, 0x02, 0x01, 0x00})},
        {0x22, withSum({0x32, 0x09, 0x02, 0x03, 0x01, 0x02, 0x04, 0x03, 0x01, 0x02, 0x04})},
        // 8.00 to 50.00 MHz for the main clock, 8.00 to 25.00 MHz for the peripheral clock.
        {0x23, withSum({0x33, 0x09, 0x02, 0x03, 0x20, 0x13, 0x88, 0x03, 0x20, 0x09, 0xC4})},
        {0x24, withSum({0x34, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0xFF})},
        {0x25, withSum({0x35, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF})},
        {0x27, withSum({0x37, 0x02, 0x00, 0x80})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        EXPECT_EQ(pc_.exchange({c.command}, c.reply.size()), c.reply);
        // The same in every selection state before the switch to programming.
        if (c.command == 0x22) {
            ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
        }
        // The two selections made along the way mean that the inquiries are asked in three phases:
        // 0x20 to 0x22 before the device selection, 0x23 and 0x24 before the clock mode, and the
        // rest after it.
        if (c.command == 0x24) {
            ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
        }
    }

    // Erase blocks: a two-byte size, then first and last address of each, covering the MAT.
    const Bytes blocks = pc_.exchange({0x26}, 3);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], 0x36);
    const std::size_t size = (std::size_t{blocks[1]} << 8) | blocks[2];
    // One more than the size, for the sum byte.
    const Bytes rest = pc_.receive(size + 1);
    ASSERT_EQ(rest.size(), size + 1);
    EXPECT_TRUE(sumsToZero(concat(blocks, rest)));
    const std::size_t count = rest[0];
    // One count byte and eight bytes per block. Being an ASSERT, it also keeps the offsets used
    // below inside rest.
    ASSERT_EQ(size, 1 + 8 * count);
    // Each block must start right after the end of the one before. Starting at 0 and ending at the
    // MAT size, the blocks leave no gap and no overlap.
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Reads a 32-bit address, high byte first, at offset k. Block i has its first address at 1
        // + 8 * i and its last at 5 + 8 * i.
        const auto at = [&](std::size_t k) {
            return (std::uint32_t{rest[k]} << 24) | (std::uint32_t{rest[k + 1]} << 16) |
                   (std::uint32_t{rest[k + 2]} << 8) | rest[k + 3];
        };
        EXPECT_EQ(at(1 + 8 * i), next) << "block " << i;
        next = at(5 + 8 * i) + 1;
    }
    EXPECT_EQ(next, radiosim::kMatSize);
    EXPECT_EQ(pc_.receiveAll(), Bytes{});

    // After the switch to programming the inquiries are refused like any command out of turn.
    ASSERT_EQ(pc_.exchange(kNewBitRate, 1), kAck);
    ASSERT_TRUE(pc_.reopen(38400));
    ASSERT_EQ(pc_.exchange({0x06}, 1), kAck);
    // Command, length, 17 bytes and sum make 20.
    EXPECT_EQ(pc_.exchange({0x20}, 20).size(), 20u) << "still before the transition";
    ASSERT_EQ(pc_.exchange({0x40}, 1), kAck);
    EXPECT_EQ(pc_.exchange({0x20}, 2), (Bytes{0xA0, 0x80}));
    EXPECT_EQ(pc_.exchange({0x26}, 2), (Bytes{0xA6, 0x80}));
}

// One bit-rate selection with its answer and, if it is acknowledged, the rate at which the PC then
// tries to confirm and whether the simulator hears it.
struct BitRateCase {
    const char* name;
    unsigned rate;   // bit/s
    unsigned clock;  // × 0.01 MHz, as the PC names it
    Bytes ratios;
    Bytes reply;
    int lineRate;  // where the PC then confirms; 0: not confirmed
    bool heard;
};

void PrintTo(const BitRateCase& c, std::ostream* os) {
    *os << c.name;
}

// The length 5 covers two rate bytes, two clock bytes and the ratio count. For 38400, 1110 and
// ratios 4 and 2 this gives exactly kNewBitRate.
Bytes bitRateSelection(const BitRateCase& c) {
    const unsigned field = c.rate / 100;
    Bytes b{0x3F,
            static_cast<std::uint8_t>(5 + c.ratios.size()),
            static_cast<std::uint8_t>(field >> 8),
            static_cast<std::uint8_t>(field),
            static_cast<std::uint8_t>(c.clock >> 8),
            static_cast<std::uint8_t>(c.clock),
            static_cast<std::uint8_t>(c.ratios.size())};
    return withSum(concat(b, c.ratios));
}

class RadioSimBitRate : public RadioSimTest, public ::testing::WithParamInterface<BitRateCase> {};

// Acceptance and being heard are checked apart, because the clock named by the PC can be wrong.
// Naming 8.00 MHz for the 11.10 MHz crystal is acknowledged, but the line then runs at about 38400
// * 11.10 / 8.00 = 53280 bit/s.
TEST_P(RadioSimBitRate, AcceptsWhatItsClockMakesWithinFourPercent) {
    const BitRateCase& c = GetParam();
    startSim();
    connect();
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
    EXPECT_EQ(pc_.exchange(bitRateSelection(c), c.reply.size()), c.reply);
    // Rows with a refusal end here. Ratios 4 and 4, for example, would put the peripheral clock at
    // 44.40 MHz, over the 25.00 MHz the simulator announces.
    if (c.reply != kAck) {
        EXPECT_EQ(sim_->phase(), Phase::BitRateSelection);
        EXPECT_EQ(sim_->deviceBitRate(), 9600) << "a refused selection keeps the rate";
        return;
    }
    ASSERT_TRUE(pc_.reopen(c.lineRate));
    ASSERT_TRUE(pc_.send({0x06}));
    if (c.heard) {
        EXPECT_EQ(pc_.receive(1), kAck);
        EXPECT_EQ(sim_->phase(), Phase::TransitionWait);
    } else {
        EXPECT_EQ(pc_.receiveAll(), Bytes{});
        EXPECT_EQ(sim_->phase(), Phase::BitRateConfirmation);
        // The one 0x06 did arrive, but at a rate the simulator cannot read.
        EXPECT_EQ(sim_->counters().bytesGarbled, 1u);
    }
}

// The radio's crystal is 11.10 MHz; 22.20 MHz peripheral clock makes 19200 to 115200 bit/s
// within 0.4 %.
INSTANTIATE_TEST_SUITE_P(
    Selections, RadioSimBitRate,
    ::testing::Values(
        BitRateCase{"rate38400", 38400, 1110, {4, 2}, kAck, 38400, true},
        BitRateCase{"rate19200", 19200, 1110, {4, 2}, kAck, 19200, true},
        BitRateCase{"rate115200", 115200, 1110, {4, 2}, kAck, 115200, true},
        BitRateCase{"rate57600Ratios2And1", 57600, 1110, {2, 1}, kAck, 57600, true},
        BitRateCase{"rate2400SlowPrescaler", 2400, 1110, {4, 2}, kAck, 2400, true},
        BitRateCase{"confirmedAtTheOldRate", 38400, 1110, {4, 2}, kAck, 9600, false},
        // The PC names a clock the radio does not have: the divisor it makes puts the
        // line at 53 kbit/s, which a PC at 38400 cannot be heard at.
        BitRateCase{"wrongInputClockNamed", 38400, 800, {4, 2}, kAck, 38400, false},
        BitRateCase{"rate250000", 250000, 1110, {4, 2}, {0xBF, 0x24}, 0, false},
        BitRateCase{"rate150000", 150000, 1110, {4, 2}, {0xBF, 0x24}, 0, false},
        BitRateCase{"peripheralClockTooFast", 38400, 1110, {4, 4}, {0xBF, 0x27}, 0, false},
        BitRateCase{"oneRatioForTwoClocks", 38400, 1110, {2}, {0xBF, 0x26}, 0, false},
        BitRateCase{"ratioNotAnnounced", 38400, 1110, {8, 2}, {0xBF, 0x26}, 0, false},
        BitRateCase{"inputClockBelowRange", 38400, 799, {4, 2}, {0xBF, 0x25}, 0, false}),
    CaseName());

TEST_F(RadioSimTest, ARadioWithOneClockTakesOneRatio) {
    radiosim::Options options;
    // Both inquiry replies shrink by one clock's entry, from nine bytes to five.
    options.clockTypes = 1;
    startSim(options);
    connect();
    EXPECT_EQ(pc_.exchange({0x22}, 8), withSum({0x32, 0x05, 0x01, 0x03, 0x01, 0x02, 0x04}));
    EXPECT_EQ(pc_.exchange({0x23}, 8), withSum({0x33, 0x05, 0x01, 0x03, 0x20, 0x13, 0x88}));
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
    EXPECT_EQ(pc_.exchange(kNewBitRate, 2), (Bytes{0xBF, 0x26})) << "two ratios for one clock";
    // Only the rate, the clock and the ratios go into the frame; the other fields are
    // placeholders.
    EXPECT_EQ(pc_.exchange(bitRateSelection({"", 38400, 1110, {2}, {}, 0, false}), 1), kAck);
    ASSERT_TRUE(pc_.reopen(38400));
    EXPECT_EQ(pc_.exchange({0x06}, 1), kAck);
}

TEST_F(RadioSimTest, NoiseAtPowerOnReachesTheLineBeforeAnything) {
    radiosim::Options options;
    // These values look like the simulator's own answers, so they must be read off the line before
    // connect(), which would otherwise take the noise for replies.
    options.powerOnNoise = {0x00, 0xE6, 0x06};
    startSim(options);
    // The test's client does not purge on open, so it sees what the radio put on the line.
    EXPECT_EQ(pc_.receiveAll(), (Bytes{0x00, 0xE6, 0x06}));
    connect();
    sim_->powerCycle();
    EXPECT_EQ(pc_.receiveAll(), (Bytes{0x00, 0xE6, 0x06}));
    connect();
}

TEST_F(RadioSimTest, FlashIsProgrammedOnlyOnceAfterErase) {
    startSim();
    toProgramming();
    const Bytes data(128, 0x12);
    // Programming this block changes no byte of the MAT, yet the block counts as written from then
    // on.
    const Bytes erasedLooking(128, 0xFF);
    ASSERT_EQ(pc_.exchange(programPacket(3, data.data()), 1), kAck);
    ASSERT_EQ(pc_.exchange(programPacket(4, erasedLooking.data()), 1), kAck);
    EXPECT_EQ(pc_.exchange(programPacket(3, data.data()), 2), (Bytes{0xD0, 0x53}));
    EXPECT_EQ(pc_.exchange(programPacket(4, data.data()), 2), (Bytes{0xD0, 0x53}))
        << "a programmed block stays programmed even when it reads 0xFF";
    // The two refused packets have not ended the programming run, so the end packet is still
    // accepted.
    ASSERT_EQ(pc_.exchange(kEndPacket, 1), kAck);
    EXPECT_EQ(pc_.exchange({0x4D}, 2), (Bytes{0xCD, 0x52}));
    const Bytes mat = sim_->mat();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mat.begin() + 3 * 128));
    // The packet refused for block 4 carried 0x12, so finding only 0xFF from there on shows that
    // it was not written.
    EXPECT_TRUE(
        std::all_of(mat.begin() + 4 * 128, mat.end(), [](std::uint8_t b) { return b == 0xFF; }));

    // Programming again needs a new selection; a fresh erase needs a new boot.
    EXPECT_EQ(pc_.exchange(programPacket(5, data.data()), 2), (Bytes{0xD0, 0x80}));
}

TEST_F(RadioSimTest, BlankCheckBeforeEraseSeesTheOldFirmware) {
    startSim();
    // Without old contents the blank check after the erase would pass even if the erase did
    // nothing.
    EXPECT_NE(sim_->mat(), Bytes(radiosim::kMatSize, 0xFF)) << "starts with an old firmware";
    toErased();
    EXPECT_EQ(pc_.exchange({0x4D}, 1), kAck);
}

TEST_F(RadioSimTest, PowerCycleKeepsTheFlash) {
    startSim();
    toProgramming();
    const Bytes data(128, 0x34);
    ASSERT_EQ(pc_.exchange(programPacket(0, data.data()), 1), kAck);
    sim_->powerCycle();
    // toProgramming() left the PC at 38400, while a restarted simulator has to be matched anew at
    // 9600.
    ASSERT_TRUE(pc_.reopen(9600));
    connect();
    EXPECT_EQ(sim_->mat()[0], 0x34);
    EXPECT_EQ(sim_->phase(), Phase::DeviceSelection);
}

// Tells which answer is replaced, the one to 0x00 or the one to 0x55, and by what byte.
struct ZeroFaultCase {
    const char* name;
    bool onMatch;
    std::uint8_t byte;
};

void PrintTo(const ZeroFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class RadioSimMatchFault : public RadioSimTest,
                           public ::testing::WithParamInterface<ZeroFaultCase> {};

TEST_P(RadioSimMatchFault, AnswersAnotherByte) {
    const ZeroFaultCase& c = GetParam();
    radiosim::Options options;
    (c.onMatch ? options.matchReply : options.confirmReply) = c.byte;
    startSim(options);
    if (c.onMatch) {
        // With a wrong answer the match is not made, so each further zero is treated as a first
        // one and answered again.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pc_.exchange({0x00}, 1), Bytes{c.byte});
        ASSERT_TRUE(pc_.send({0x55}));
        EXPECT_EQ(pc_.receiveAll(), Bytes{}) << "no 0xE6 without a match";
    } else {
        EXPECT_EQ(pc_.exchange({0x00}, 1), Bytes{0x00});
        EXPECT_EQ(pc_.exchange({0x55}, 1), Bytes{c.byte});
    }
    // A wrong confirmation also sends the simulator back to matching, so both kinds of row end in
    // the same phase.
    EXPECT_EQ(sim_->phase(), Phase::Matching);
}

INSTANTIATE_TEST_SUITE_P(Bytes_, RadioSimMatchFault,
                         ::testing::Values(ZeroFaultCase{"matchAnsweredWithFF", true, 0xFF},
                                           ZeroFaultCase{"matchAnsweredWith55", true, 0x55},
                                           ZeroFaultCase{"confirmAnsweredWithFF", false, 0xFF},
                                           ZeroFaultCase{"confirmAnsweredWith00", false, 0x00}),
                         CaseName());

TEST_F(RadioSimTest, ErrorCodeFaultRefusesTheCommand) {
    radiosim::Options options;
    // The 1 limits the fault to the first device selection, as the second one below shows; 0x21 is
    // the code sent back.
    options.commandFaults.push_back({0x10, radiosim::ReplyFault::ErrorCode, 1, 0x21, {}, {}});
    startSim(options);
    connect();
    EXPECT_EQ(pc_.exchange(kDevice, 2), (Bytes{0x90, 0x21}));
    EXPECT_EQ(sim_->phase(), Phase::DeviceSelection);
    EXPECT_EQ(pc_.exchange(kDevice, 1), kAck) << "only its first time";
}

TEST_F(RadioSimTest, ErrorCodeFaultOnStatusFillsTheErrorByte) {
    radiosim::Options options;
    options.commandFaults.push_back({0x4F, radiosim::ReplyFault::ErrorCode, 0, 0x11, {}, {}});
    startSim(options);
    toErased();
    // For the status request the code goes into the error byte of a normal reply with a valid sum,
    // not into a two-byte refusal.
    EXPECT_EQ(pc_.exchange({0x4F}, 5), withSum({0x5F, 0x02, 0x3F, 0x11}));
}

TEST_F(RadioSimTest, GarbageFaultKeepsTheLengthButNotTheMeaning) {
    radiosim::Options options;
    options.commandFaults.push_back({0x27, radiosim::ReplyFault::Garbage, 0, 0, {}, {}});
    options.commandFaults.push_back({0x43, radiosim::ReplyFault::Garbage, 0, 0, {}, {}});
    startSim(options);
    connect();
    const Bytes unit = pc_.exchange({0x27}, 5);
    ASSERT_EQ(unit.size(), 5u);
    // The reply has its usual five bytes, so only a check of the contents can tell it from a good
    // one.
    EXPECT_NE(unit[3], 0x80);
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
    ASSERT_EQ(pc_.exchange(kNewBitRate, 1), kAck);
    ASSERT_TRUE(pc_.reopen(38400));
    ASSERT_EQ(pc_.exchange({0x06}, 1), kAck);
    ASSERT_EQ(pc_.exchange({0x40}, 1), kAck);
    const Bytes reply = pc_.exchange({0x43}, 1);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_NE(reply[0], 0x06);
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
}

TEST_F(RadioSimTest, NoReplyFaultLosesTheRequest) {
    radiosim::Options options;
    options.commandFaults.push_back({0x10, radiosim::ReplyFault::NoReply, 1, 0, {}, {}});
    startSim(options);
    connect();
    ASSERT_TRUE(pc_.send(kDevice));
    EXPECT_EQ(pc_.receiveAll(), Bytes{});
    // The lost request has not moved the phase, so a host that simply sends it again succeeds.
    EXPECT_EQ(sim_->phase(), Phase::DeviceSelection);
    EXPECT_EQ(pc_.exchange(kDevice, 1), kAck);
}

TEST_F(RadioSimTest, LateFaultDelaysTheReply) {
    radiosim::Options options;
    options.commandFaults.push_back(
        {0x4D, radiosim::ReplyFault::Late, 0, 0, std::chrono::milliseconds(800), {}});
    startSim(options);
    toErased();
    ASSERT_TRUE(pc_.send({0x4D}));
    // Listens only 100 ms of the 800 ms delay, to show that the answer is held back; the next read
    // has ample time for the rest.
    EXPECT_EQ(pc_.receiveAll(std::chrono::milliseconds(100)), Bytes{});
    EXPECT_EQ(pc_.receive(1), kAck);
}

TEST_F(RadioSimTest, InPiecesFaultSendsOneByteAtATime) {
    radiosim::Options options;
    options.commandFaults.push_back(
        {0x4B, radiosim::ReplyFault::InPieces, 0, 0, std::chrono::milliseconds(300), {}});
    startSim(options);
    toErased();
    ASSERT_TRUE(pc_.send({0x4B}));
    // With 300 ms between bytes the first arrives alone. The other six take about 1.8 s, well
    // within the default reply wait.
    const Bytes first = pc_.receiveBurst();
    EXPECT_EQ(first, Bytes{0x5B});
    Bytes all = first;
    const Bytes rest = pc_.receive(6);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, sumReplyFor(0x80000u * 0xFFu));
}

TEST_F(RadioSimTest, ExtraBytesFollowTheReply) {
    radiosim::Options options;
    options.commandFaults.push_back(
        {0x11, radiosim::ReplyFault::ExtraBytes, 0, 0, {}, {0xAA, 0x55}});
    startSim(options);
    connect();
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    EXPECT_EQ(pc_.exchange(kClockMode, 3), (Bytes{0x06, 0xAA, 0x55}));
    // The surplus bytes are only on the line: the clock mode itself has been accepted.
    EXPECT_EQ(sim_->phase(), Phase::BitRateSelection);
}

TEST_F(RadioSimTest, ForcedEraseTimeHoldsBackTheAck) {
    radiosim::Options options;
    options.forcedEraseTime = std::chrono::milliseconds(800);
    startSim(options);
    // The steps are written out because toErased() waits for the erase acknowledgement itself and
    // would hide the delay.
    connect();
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
    ASSERT_EQ(pc_.exchange(kNewBitRate, 1), kAck);
    ASSERT_TRUE(pc_.reopen(38400));
    ASSERT_EQ(pc_.exchange({0x06}, 1), kAck);
    ASSERT_TRUE(pc_.send({0x40}));
    EXPECT_EQ(pc_.receiveAll(std::chrono::milliseconds(100)), Bytes{});
    EXPECT_EQ(pc_.receive(1), kAck);
}

TEST_F(RadioSimTest, StopEndsALongErase) {
    radiosim::Options options;
    options.forcedEraseTime = std::chrono::milliseconds(60000);
    startSim(options);
    connect();
    ASSERT_EQ(pc_.exchange(kDevice, 1), kAck);
    ASSERT_EQ(pc_.exchange(kClockMode, 1), kAck);
    ASSERT_EQ(pc_.exchange(kNewBitRate, 1), kAck);
    ASSERT_TRUE(pc_.reopen(38400));
    ASSERT_EQ(pc_.exchange({0x06}, 1), kAck);
    ASSERT_TRUE(pc_.send({0x40}));
    // The erase has to be under way before stop() is called, or the test would not show that it
    // can be interrupted.
    while (sim_->counters().erases == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sim_->stop();  // must not wait out the minute
    // Stopping closes the simulator's end, which the PC sees as a hang-up.
    EXPECT_TRUE(pc_.hungUp());
}

// An empty reply means that nothing comes back, either through silence or because the line is
// closed.
struct BlockFaultCase {
    const char* name;
    radiosim::BlockFaultKind kind;
    Bytes reply;
};

void PrintTo(const BlockFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class RadioSimBlockFault : public RadioSimTest,
                           public ::testing::WithParamInterface<BlockFaultCase> {};

TEST_P(RadioSimBlockFault, FailsAtBlockK) {
    const BlockFaultCase& c = GetParam();
    radiosim::Options options;
    // Blocks are counted from 0, so the fault strikes the third packet.
    options.blockFaults.push_back({2, c.kind});
    startSim(options);
    toProgramming();
    const Bytes image = testImage(4 * 128);
    ASSERT_EQ(pc_.exchange(programPacket(0, &image[0]), 1), kAck);
    ASSERT_EQ(pc_.exchange(programPacket(1, &image[128]), 1), kAck);
    ASSERT_TRUE(pc_.send(programPacket(2, &image[256])));
    // A closed line is recognised by its hang-up, since receiveAll() would give the same empty
    // result as plain silence.
    if (c.kind == radiosim::BlockFaultKind::CloseLine) {
        EXPECT_TRUE(pc_.hungUp());
        EXPECT_EQ(sim_->phase(), Phase::LineClosed);
    } else {
        EXPECT_EQ(pc_.receiveAll(), c.reply);
    }
    const Bytes mat = sim_->mat();
    // The first 256 bytes are blocks 0 and 1, which were acknowledged before the fault; block 2 is
    // bytes 256 to 383.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 256, mat.begin()));
    EXPECT_TRUE(std::all_of(mat.begin() + 256, mat.begin() + 384, [](std::uint8_t b) {
        return b == 0xFF;
    })) << "block 2 not programmed";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RadioSimBlockFault,
    ::testing::Values(BlockFaultCase{"nak", radiosim::BlockFaultKind::Nak, {0x15}},
                      BlockFaultCase{"noReply", radiosim::BlockFaultKind::NoReply, {}},
                      BlockFaultCase{"closeLine", radiosim::BlockFaultKind::CloseLine, {}}),
    CaseName());

TEST_F(RadioSimTest, PacedRepliesStillArrive) {
    radiosim::Options options;
    options.pace = true;
    // Kept short so that the paced erase ends well within the reply wait used by toProgramming().
    options.eraseTime = std::chrono::milliseconds(50);
    startSim(options);
    toProgramming();
    const Bytes data(128, 0x77);
    EXPECT_EQ(pc_.exchange(programPacket(0, data.data()), 1), kAck);
    EXPECT_EQ(pc_.exchange(kEndPacket, 1), kAck);
}

}  // namespace
