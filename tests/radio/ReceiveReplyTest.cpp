// The timed reception: on a real pseudo-terminal for what a line can show, and on a scripted
// port for the order of the tests within one poll cycle, which a line cannot stage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTimer>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "plv724/radio/U_Radio.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/radio/TestWindow.h"
#include "tools/simcore/Pty.h"

namespace {

using radiotest::FreshComNumber;
using radiotest::MapComPort;

// The far end of a pseudo-terminal that the test writes to by hand.
class RawLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.open()) << pty.errorText();
        state.comPortNumber = FreshComNumber();
        MapComPort(state.comPortNumber, pty.slavePath());
        ASSERT_TRUE(radio.OpenRadioPort(9600));
    }
    void TearDown() override { radio.CloseRadioPort(); }

    void Send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(pty.masterFd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Sends bytes after ms, from the event loop that the reception runs.
    void SendLater(int ms, std::vector<std::uint8_t> bytes) {
        QTimer::singleShot(ms, [this, bytes] { Send(bytes); });
    }

    simcore::Pty pty;
    TMainState state;
    TestWindow window;
    TRadio radio{state, window};
};

TEST_F(RawLine, ReplyInPiecesIsAssembledAndEachPieceRestartsTheTimeOut) {
    // Each piece goes out once the reply timer has run half its interval since it was last
    // started, so the pieces span more than one interval and only the restarts keep the wait
    // alive. Paced by the timer, not by the clock: a slow machine only makes the test slower,
    // and leaves half an interval for the reception to see each piece.
    constexpr int kInterval = 3000;
    constexpr int kRunBeforePiece = kInterval / 2;
    state.TimerCom.setInterval(kInterval);
    const std::vector<std::vector<std::uint8_t>> pieces{{0x5F, 0x02}, {0x3F}, {0x00, 0x60}};
    std::size_t sent = 0;
    int restartsSeen = 0;
    int lastRemaining = 0;
    bool awaitingRestart = false;
    QTimer feeder;
    feeder.setInterval(10);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        if (!state.TimerCom.isActive())
            return;
        const int remaining = state.TimerCom.remainingTime();
        if (awaitingRestart && remaining > lastRemaining + kRunBeforePiece / 2) {
            ++restartsSeen;
            awaitingRestart = false;
        }
        lastRemaining = remaining;
        if (!awaitingRestart && sent < pieces.size() && remaining <= kInterval - kRunBeforePiece) {
            Send(pieces[sent++]);
            awaitingRestart = true;
        }
    });
    feeder.start();
    const auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 5> dest{};
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), dest.data(), 5), 0);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(dest, (std::array<std::uint8_t, 5>{0x5F, 0x02, 0x3F, 0x00, 0x60}));
    EXPECT_EQ(sent, pieces.size());
    // The last piece ends the wait instead of restarting it.
    EXPECT_GE(restartsSeen, 2);
    EXPECT_GT(spent, std::chrono::milliseconds(kInterval));
    EXPECT_FALSE(state.TimerCom.isActive());
}

TEST_F(RawLine, SurplusOfTheLastReadIsDropped) {
    // Long enough that the second piece is in before it, however busy the machine.
    state.TimerCom.setInterval(10000);
    Send({1, 2, 3});
    SendLater(50, {4, 5, 6, 7, 8});
    std::array<std::uint8_t, 5> dest{};
    ASSERT_EQ(radio.ReceiveReply(*radio.RadioPort(), dest.data(), 5), 0);
    EXPECT_EQ(dest, (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
    // 6, 7 and 8 came in the same read: they are gone, not left for the next reply.
    state.TimerCom.setInterval(500);
    std::uint8_t next = 0xAA;
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), &next, 1), 2);
    EXPECT_EQ(next, 0xAA);
}

TEST_F(RawLine, CancelAlreadyRaisedReturnsAtOnceWithoutReading) {
    state.TimerCom.setInterval(500);
    Send({0x06});
    state.cancelFlag = true;
    std::uint8_t dest = 0xAA;
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), &dest, 1), 0);
    EXPECT_EQ(dest, 0xAA);
    // The byte was not taken from the line.
    state.cancelFlag = false;
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), &dest, 1), 0);
    EXPECT_EQ(dest, 0x06);
}

TEST_F(RawLine, CancelDuringTheWaitEndsItWithDestUnchanged) {
    state.TimerCom.setInterval(5000);
    QTimer::singleShot(100, [this] { state.cancelFlag = true; });
    std::array<std::uint8_t, 2> dest{0xAA, 0xBB};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), dest.data(), 2), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(dest, (std::array<std::uint8_t, 2>{0xAA, 0xBB}));
}

TEST_F(RawLine, SilentLineTimesOutAfterTheInterval) {
    state.TimerCom.setInterval(500);
    std::uint8_t dest = 0xAA;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), &dest, 1), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_EQ(dest, 0xAA);
    EXPECT_TRUE(state.timeoutFlag);
    EXPECT_FALSE(state.TimerCom.isActive());
}

TEST_F(RawLine, PartialReplyTimesOutAndLeavesDestUnchanged) {
    state.TimerCom.setInterval(500);
    Send({0x5B, 0x04});
    std::array<std::uint8_t, 7> dest{};
    dest.fill(0xAA);
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), dest.data(), 7), 2);
    EXPECT_EQ(dest[0], 0xAA);
}

TEST_F(RawLine, CountsOutsideTheStagingAreaAreRefused) {
    std::uint8_t dest = 0;
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), &dest, 0), 1);
    std::vector<std::uint8_t> big(4096);
    EXPECT_EQ(radio.ReceiveReply(*radio.RadioPort(), big.data(), 2049), 1);
}

// A port whose answers follow a script, to stage two events in one poll cycle.
class ScriptedPort : public platform::SerialPort {
public:
    std::function<long()> waiting = [] { return 0L; };
    std::deque<std::uint8_t> queue;
    int reads = 0;
    bool open_ = false;
    std::string error;

    bool open(const std::string&) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool setQueueSizes(std::size_t, std::size_t) override { return true; }
    bool configure(const platform::LineSettings&) override { return true; }
    bool currentSettings(platform::LineSettings&) override { return true; }
    bool setDtr(bool) override { return true; }
    bool setRts(bool) override { return true; }
    long bytesWaiting() override { return waiting(); }
    long read(std::uint8_t* buf, std::size_t maxBytes) override {
        ++reads;
        std::size_t n = 0;
        while (n < maxBytes && !queue.empty()) {
            buf[n++] = queue.front();
            queue.pop_front();
        }
        return static_cast<long>(n);
    }
    long write(const std::uint8_t*, std::size_t count) override { return static_cast<long>(count); }
    void purge(bool, bool) override {}
    platform::WaitResult waitForData(int) override { return platform::WaitResult::Timeout; }
    void wake() override {}
    std::string errorText() const override { return error; }
};

class PollOrder : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<ScriptedPort>();
        port = owned.get();
        driver = std::make_unique<TCRsDrv>(std::move(owned));
        const int com = FreshComNumber();
        MapComPort(com, "/dev/null");  // the scripted port opens any device
        ASSERT_EQ(driver->Open("COM" + std::to_string(com)), 0);
        state.TimerCom.setInterval(100);
    }

    ScriptedPort* port = nullptr;
    std::unique_ptr<TCRsDrv> driver;
    TMainState state;
    TestWindow window;
    TRadio radio{state, window};
};

TEST_F(PollOrder, ReadFailureWinsOverATimeOutOfTheSameCycle) {
    // The status call fails exactly when the tick has been processed.
    port->waiting = [this] { return state.timeoutFlag ? -1L : 0L; };
    std::uint8_t dest = 0xAA;
    EXPECT_EQ(radio.ReceiveReply(*driver, &dest, 1), 1);
    EXPECT_EQ(dest, 0xAA);
}

TEST_F(PollOrder, TimeOutWinsOverTheBytesOfTheSameCycle) {
    // The reply arrives exactly in the cycle that notices the tick: it is dropped.
    port->waiting = [this] {
        if (state.timeoutFlag && port->queue.empty())
            port->queue = {0x06};
        return static_cast<long>(port->queue.size());
    };
    std::uint8_t dest = 0xAA;
    EXPECT_EQ(radio.ReceiveReply(*driver, &dest, 1), 2);
    EXPECT_EQ(dest, 0xAA);
    EXPECT_EQ(port->reads, 1);
}

TEST_F(PollOrder, CancelIsTestedBeforeEachRead) {
    int cycles = 0;
    int statusCalls = 0;
    window.onProcessMessages = [&] {
        if (++cycles == 3)
            state.cancelFlag = true;
    };
    port->waiting = [&] {
        ++statusCalls;
        return 0L;  // nothing ever comes
    };
    state.TimerCom.setInterval(5000);
    std::uint8_t dest = 0xAA;
    EXPECT_EQ(radio.ReceiveReply(*driver, &dest, 1), 0);
    // Three cycles, then the raised flag stops the loop before a fourth status call.
    EXPECT_EQ(cycles, 3);
    EXPECT_EQ(statusCalls, 3);
    EXPECT_EQ(dest, 0xAA);
}

TEST(RadioPort, ProbeAndOpenNameThePortAndLeaveNothingBehind) {
    simcore::Pty pty;
    ASSERT_TRUE(pty.open()) << pty.errorText();
    const int com = FreshComNumber();
    MapComPort(com, pty.slavePath());
    TMainState state;
    TestWindow window;
    TRadio radio(state, window);

    EXPECT_TRUE(radio.ProbePort(com));
    EXPECT_EQ(radio.RadioPortName(), "COM" + std::to_string(com));
    EXPECT_EQ(radio.RadioPort(), nullptr);

    // A port held by another program cannot be probed or opened.
    state.comPortNumber = com;
    TRadio other(state, window);
    ASSERT_TRUE(other.OpenRadioPort(38400));
    EXPECT_EQ(other.RadioPort()->StopBits(), 0);
    EXPECT_FALSE(radio.ProbePort(com));
    EXPECT_EQ(radio.RadioPort(), nullptr);
    EXPECT_FALSE(radio.OpenRadioPort(9600));
    EXPECT_EQ(radio.RadioPort(), nullptr);
    other.CloseRadioPort();
    EXPECT_EQ(other.RadioPort(), nullptr);
    other.CloseRadioPort();  // nothing to close: nothing happens

    const int missing = FreshComNumber();
    MapComPort(missing, "/nonexistent/tty");
    EXPECT_FALSE(radio.ProbePort(missing));
    EXPECT_EQ(radio.RadioPort(), nullptr);
}

}  // namespace

// Replies written by hand on the line, for the bytes that the simulator never sends.
namespace {

std::vector<std::uint8_t> Drain(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

struct StatusCase {
    const char* name;
    std::vector<std::uint8_t> reply;
    int expected;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusReplies : public RawLine, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusReplies, ErrorByteIsTheResultAndTheStatusByteIsNotTested) {
    state.TimerCom.setInterval(500);
    Send(GetParam().reply);
    EXPECT_EQ(radio.InquireBootStatus(), GetParam().expected);
    EXPECT_EQ(Drain(pty.masterFd()), (std::vector<std::uint8_t>{0x4F}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusReplies,
    ::testing::Values(StatusCase{"NoError", {0x5F, 0x02, 0x3F, 0x00, 0x60}, 0},
                      StatusCase{"SumError", {0x5F, 0x02, 0x3F, 0x11, 0x4F}, 0x11},
                      StatusCase{"OtherStatusNoError", {0x5F, 0x02, 0x1F, 0x00, 0x80}, 0},
                      StatusCase{"Silence", {}, 0}),
    [](const ::testing::TestParamInfo<StatusCase>& row) { return std::string(row.param.name); });

// A response other than ACK fails its step whatever follows: a code of 0x00 is a refusal too,
// and without its code the erase reports its response byte.
struct RefusalCase {
    const char* name;
    int (TRadio::*step)();
    std::uint8_t command;
    std::vector<std::uint8_t> reply;
    int expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusals : public RawLine, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, ResponseOtherThanAckFailsTheStep) {
    const RefusalCase& c = GetParam();
    state.TimerCom.setInterval(500);
    Send(c.reply);
    EXPECT_EQ((radio.*c.step)(), c.expected);
    EXPECT_EQ(Drain(pty.masterFd()).front(), c.command);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"DeviceCodeZero", &TRadio::SelectDevice, 0x10, {0x90, 0x00}, 1},
        RefusalCase{"ClockModeCodeZero", &TRadio::SelectClockMode, 0x11, {0x91, 0x00}, 1},
        RefusalCase{"NewBitRateCodeZero", &TRadio::SelectNewBitRate, 0x3F, {0xBF, 0x00}, 1},
        RefusalCase{"BlankCheckCodeZero", &TRadio::BlankCheck, 0x4D, {0xCD, 0x00}, 1},
        RefusalCase{"UserMatCodeZero", &TRadio::SelectUserMatProgramming, 0x43, {0xC3, 0x00}, 1},
        RefusalCase{"UserMatCode", &TRadio::SelectUserMatProgramming, 0x43, {0xC3, 0x80}, 0x80},
        RefusalCase{"DeviceNoCode", &TRadio::SelectDevice, 0x10, {0x90}, 1},
        RefusalCase{"EraseCodeZero", &TRadio::EnterProgrammingState, 0x40, {0xC0, 0x00}, 1},
        RefusalCase{"EraseCode", &TRadio::EnterProgrammingState, 0x40, {0xC0, 0x51}, 0x51},
        RefusalCase{"EraseNoCode", &TRadio::EnterProgrammingState, 0x40, {0xC0}, 0xC0}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

TEST_F(RawLine, SumCheckReplyBecomesTheRadioLineInUpperCase) {
    state.TimerCom.setInterval(500);
    Send({0x5B, 0x04, 0x00, 0x12, 0xAB, 0x34, 0xB0});  // the last byte: the reply's sum
    EXPECT_EQ(radio.ReadRadioChecksum(), 0);
    EXPECT_EQ(radio.CpuChecksumText(), "\r\n        0012AB34 (CPU)");
    EXPECT_EQ(Drain(pty.masterFd()), (std::vector<std::uint8_t>{0x4B}));
}

}  // namespace
