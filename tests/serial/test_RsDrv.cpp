// TCRsDrv over real pseudo-terminals (on Windows, under Wine, over COM ports joined to them),
// and over a fake port for what a real line cannot show (a short write, a failing status call,
// a refused step).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "plv724/serial/dc_RsDrv.h"
#include "tests/serial/TestLine.h"

using serial_test::eventually;
using serial_test::pattern;
using serial_test::TestLine;

namespace {

// The port of the test line, and a COM port that leads nowhere.
const std::string kPort = serial_test::kLinePort;
constexpr const char* kUnmappedPort = serial_test::kUnmappedPort;

// Each test gets a fresh line and a driver that is not yet open; tests open the port themselves,
// after any settings.
class RsDrvPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()); }
    // Close does no harm to a driver that is closed already or was never opened, so every test can
    // end here.
    void TearDown() override { drv.Close(); }

    TestLine pty;
    TCRsDrv drv;
};

// Parity and stop bits are codes, not counts: parity 0 is none, and stop code 2 is two bits where
// 0 is one.
TEST_F(RsDrvPty, DefaultsAre38400BitsEightDataNoParityTwoStop) {
    EXPECT_EQ(drv.BaudRate(), 38400);
    EXPECT_EQ(drv.ByteSize(), 8);
    EXPECT_EQ(drv.Parity(), 0);
    EXPECT_EQ(drv.StopBits(), 2);

    ASSERT_EQ(drv.Open(kPort), 0) << drv.ErrorText() << " / " << drv.SystemErrorText();
    EXPECT_EQ(drv.ErrorText(), "");
    EXPECT_EQ(drv.PortName(), kPort);
#ifndef _WIN32
    // The settings are read back from the terminal itself, so this shows what the system took and
    // not what the driver remembers.
    const termios t = pty.line();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // Software flow control would swallow the bytes 0x11 and 0x13, which binary data may hold.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
#endif
}

#ifndef _WIN32
TEST_F(RsDrvPty, SettersTakeEffectAtTheNextOpen) {
    drv.SetBaudRate(9600);
    drv.SetStopBits(0);
    ASSERT_EQ(drv.Open(kPort), 0) << drv.SystemErrorText();
    termios t = pty.line();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);

    // The values differ from those in force, so a setter that touched the open line would show at
    // once as 4800.
    drv.SetBaudRate(4800);
    drv.SetStopBits(2);
    t = pty.line();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600)) << "a setter changed the open line";

    drv.Close();
    ASSERT_EQ(drv.Open(kPort), 0) << drv.SystemErrorText();
    t = pty.line();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}
#endif

TEST_F(RsDrvPty, WriteReachesTheFarEnd) {
    ASSERT_EQ(drv.Open(kPort), 0);
    const auto bytes = pattern(5000);
    std::vector<std::uint8_t> got;
    // The far end reads while Write runs. 5000 bytes may not fit in the line's buffer, and Write
    // would then wait for room that nobody makes.
    std::thread farEnd([&] { got = pty.receive(bytes.size()); });
    EXPECT_EQ(drv.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0)
        << drv.ErrorText();
    // The thread fills got, so it may be compared only after the join.
    farEnd.join();
    EXPECT_EQ(got, bytes);
    // Writing nothing counts as success.
    EXPECT_EQ(drv.Write(bytes.data(), 0), 0);
}

TEST_F(RsDrvPty, ReadTakesWhatHasArrivedWithoutWaiting) {
    ASSERT_EQ(drv.Open(kPort), 0);
    std::vector<std::uint8_t> buf(2048);
    // A value no read here returns, so the check below proves that Read sets the count even when
    // nothing has arrived.
    std::uint32_t got = 99;
    EXPECT_EQ(drv.Read(10, buf.data(), got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(drv.InQueueCount(), 0);

    const auto ten = pattern(10);
    ASSERT_TRUE(pty.send(ten));
    // Bytes take a moment to cross the line, so the count is polled; Read would not wait for them.
    ASSERT_TRUE(eventually([&] { return drv.InQueueCount() == 10; }));
    // A read takes no more than it is asked for and leaves the rest in order: 1 of 10 here, then
    // the 9 left although 100 are asked for.
    EXPECT_EQ(drv.Read(1, buf.data(), got), 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], ten[0]);
    EXPECT_EQ(drv.InQueueCount(), 9);
    EXPECT_EQ(drv.Read(100, buf.data(), got), 0);
    EXPECT_EQ(got, 9u);
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 9),
              std::vector<std::uint8_t>(ten.begin() + 1, ten.end()));
}

TEST_F(RsDrvPty, OneReadMovesAtMost2048Bytes) {
    ASSERT_EQ(drv.Open(kPort), 0);
    const auto bytes = pattern(2500);
    ASSERT_TRUE(pty.send(bytes));
    ASSERT_TRUE(eventually([&] { return drv.InQueueCount() == 2500; }));
    // The buffer is smaller than the 3000 bytes asked for below. The driver's limit of 2048 is
    // what keeps that read inside it.
    std::vector<std::uint8_t> buf(2048);
    std::uint32_t got = 0;
    EXPECT_EQ(drv.Read(3000, buf.data(), got), 0);
    EXPECT_EQ(got, 2048u);
    // The 452 bytes over the limit stay queued for the next read.
    EXPECT_EQ(drv.InQueueCount(), 2500 - 2048);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 2048));
}

TEST_F(RsDrvPty, PurgeReceiveDiscardsWhatWaits) {
    ASSERT_EQ(drv.Open(kPort), 0);
    ASSERT_TRUE(pty.send(pattern(10)));
    ASSERT_TRUE(eventually([&] { return drv.InQueueCount() == 10; }));
    drv.PurgeReceive();
    EXPECT_EQ(drv.InQueueCount(), 0);
}

TEST_F(RsDrvPty, AHeldPortCannotBeOpenedUntilItsHolderCloses) {
    SKIP_UNDER_WINE("it does not enforce an exclusive open of a COM port");
    ASSERT_EQ(drv.Open(kPort), 0);
    // A second driver in the same process is enough to meet the exclusive hold; no other program
    // is needed.
    TCRsDrv other;
    EXPECT_EQ(other.Open(kPort), 1);
    EXPECT_EQ(other.ErrorText(), "Port Open Error");
    EXPECT_NE(other.SystemErrorText().find("busy"), std::string::npos) << other.SystemErrorText();

    drv.Close();
    EXPECT_EQ(other.Open(kPort), 0) << other.SystemErrorText();
    other.Close();
    EXPECT_EQ(drv.Open(kPort), 0) << "reopen after Close: " << drv.SystemErrorText();
}

TEST_F(RsDrvPty, OpenAgainWithoutCloseReleasesTheEarlierOpen) {
    SKIP_UNDER_WINE("it does not enforce an exclusive open, so a leaked handle would not show");
    ASSERT_EQ(drv.Open(kPort), 0);
    // The second Open has to let go of the first. Were the earlier handle leaked, Close would
    // release just the later one and the other driver's Open below would find the port busy.
    ASSERT_EQ(drv.Open(kPort), 0) << drv.SystemErrorText();
    drv.Close();
    TCRsDrv other;
    EXPECT_EQ(other.Open(kPort), 0) << other.SystemErrorText();
}

TEST_F(RsDrvPty, RefusedSettingsFailWithSetCommStateError) {
    // A pseudo-terminal forces 8 data bits: 7 is refused by the device itself.
    drv.SetByteSize(7);
    EXPECT_EQ(drv.Open(kPort), 1);
    EXPECT_EQ(drv.ErrorText(), "SetCommState Error");
    EXPECT_FALSE(drv.SystemErrorText().empty());
    // A failed set-up leaves the port held, so it is closed before the next try.
    drv.Close();
    drv.SetByteSize(8);
    EXPECT_EQ(drv.Open(kPort), 0) << drv.SystemErrorText();
}

TEST_F(RsDrvPty, RefusedSettingsFailAndHoldThePortUntilClose) {
    SKIP_UNDER_WINE("it does not enforce an exclusive open of a COM port");
    // A pseudo-terminal forces 8 data bits: 7 is refused by the device itself.
    drv.SetByteSize(7);
    EXPECT_EQ(drv.Open(kPort), 1);
    EXPECT_EQ(drv.ErrorText(), "SetCommState Error");
    EXPECT_FALSE(drv.SystemErrorText().empty());

    // The first driver reported failure yet still holds the port, so a second one is turned away
    // until Close.
    TCRsDrv other;
    EXPECT_EQ(other.Open(kPort), 1);
    EXPECT_EQ(other.ErrorText(), "Port Open Error");

    // PurgeReceive and Close report nothing and leave the error text alone, so a caller can clean
    // up first and read the reason afterwards.
    const std::string before = drv.ErrorText();
    drv.PurgeReceive();
    EXPECT_EQ(drv.ErrorText(), before);
    drv.Close();
    EXPECT_EQ(drv.ErrorText(), before);
    EXPECT_EQ(other.Open(kPort), 0) << other.SystemErrorText();
}

TEST(RsDrvUnmapped, AnUnmappedNameIsPortOpenErrorAndLaterCallsSayInvalidHandle) {
    TCRsDrv drv;
    // A COM name without a device, a name that is no COM port and an empty name all fail alike.
    for (const char* name : {kUnmappedPort, "LPT1", ""}) {
        EXPECT_EQ(drv.Open(name), 1) << name;
        EXPECT_EQ(drv.ErrorText(), "Port Open Error");
        EXPECT_FALSE(drv.SystemErrorText().empty());
#ifndef _WIN32
        // Wine opens a COM name that leads nowhere and fails only at its set-up.
        EXPECT_EQ(drv.PortError().kind, platform::PortErrorKind::NotFound);
#endif
        // The name is kept as it was asked for even though the open failed.
        EXPECT_EQ(drv.PortName(), name);
    }
    std::uint8_t buf[4] = {1, 2, 3, 4};
    // Starts at a value other than zero, to show that the failing Read below sets it to zero.
    std::uint32_t got = 7;
    EXPECT_EQ(drv.Write(buf, 4), 1);
    EXPECT_EQ(drv.ErrorText(), "Invalid Handle Error");
    ASSERT_EQ(drv.Open(kUnmappedPort), 1);  // leaves "Port Open Error" for the next call to replace
    EXPECT_EQ(drv.InQueueCount(), -1);
    EXPECT_EQ(drv.ErrorText(), "Invalid Handle Error");
    ASSERT_EQ(drv.Open(kUnmappedPort), 1);  // leaves "Port Open Error" for the next call to replace
    EXPECT_EQ(drv.Read(4, buf, got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(drv.ErrorText(), "Invalid Handle Error");
    // Neither call has a port to work on; both must simply return.
    drv.Close();
    drv.PurgeReceive();
}

// A driver that was never opened answers as one whose Open failed: 1 from Write and Read, -1 from
// the count.
TEST(RsDrvNeverOpened, CallsFailAsInvalidHandle) {
    TCRsDrv drv;
    std::uint8_t b = 0;
    std::uint32_t got = 0;
    EXPECT_EQ(drv.Write(&b, 1), 1);
    EXPECT_EQ(drv.ErrorText(), "Invalid Handle Error");
    EXPECT_EQ(drv.InQueueCount(), -1);
    EXPECT_EQ(drv.Read(1, &b, got), 1);
    drv.Close();
}

// ---- fake port ----

struct FakeLog {
    // What the fake port was asked, in order. It lives outside the port, which keeps a reference
    // to it, so it can still be read after the driver has destroyed the port. Writes are kept
    // apart from calls, as their sizes matter and not their names.
    std::vector<std::string> calls;
    std::vector<std::size_t> writes;
    platform::LineSettings configured;
    std::size_t readAsked = 0;
    platform::OpenOptions openOptions;
    // Stays -1 until a drain is asked for, so a check for more than zero also proves that the call
    // was made.
    int drainMaxMs = -1;
};

// A port without a device: each result is set by a public member, and the steps are noted in the
// log. No bytes move; read returns readResult and leaves the caller's buffer as it was, so tests
// can check counts and order but not contents.
class FakePort final : public platform::SerialPort {
public:
    explicit FakePort(FakeLog& log) : log_(log) {}

    bool openResult = true;
    bool queueResult = true;
    bool timeoutsResult = true;
    bool configureResult = true;
    long writeLimit = -2;  // -2: take everything; -1: fail; else hand over at most this many
    long waiting = 0;
    long readResult = 0;

    bool open(const std::string&) override {
        // Copied at the moment of opening, so options set any later would not show in the log.
        log_.openOptions = openOptions();
        // The assignment inside the call makes isOpen() follow the result: a refused open leaves
        // the port closed.
        return note("open", open_ = openResult);
    }
    void close() override {
        note("close", true);
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    bool setQueueSizes(std::size_t rx, std::size_t tx) override {
        return note("queues " + std::to_string(rx) + " " + std::to_string(tx), queueResult);
    }
    bool applyTimeouts() override { return note("timeouts", timeoutsResult); }
    bool configure(const platform::LineSettings& s) override {
        // Kept even when configureResult refuses the settings.
        log_.configured = s;
        return note("configure", configureResult);
    }
    bool currentSettings(platform::LineSettings& out) override {
        out = log_.configured;
        return true;
    }
    bool setDtr(bool on) override { return note(on ? "dtr on" : "dtr off", true); }
    bool setRts(bool on) override { return note(on ? "rts on" : "rts off", true); }
    long bytesWaiting() override {
        note("status", true);
        return waiting;
    }
    long read(std::uint8_t*, std::size_t maxBytes) override {
        note("read", true);
        log_.readAsked = maxBytes;
        return readResult;
    }
    long write(const std::uint8_t*, std::size_t count) override {
        // Noted before the outcome is decided, so refused and short writes are in the log too.
        log_.writes.push_back(count);
        if (writeLimit == -1)
            return -1;
        // A limit of 2000 takes 2000 of a 2048-byte chunk, but all of a 904-byte one.
        return writeLimit == -2 ? static_cast<long>(count)
                                : std::min(writeLimit, static_cast<long>(count));
    }
    void purge(bool rx, bool tx) override {
        // Names the directions asked for, so purging both reads "purge rx tx" and receive alone
        // "purge rx".
        note(std::string("purge") + (rx ? " rx" : "") + (tx ? " tx" : ""), true);
    }
    void drainOutput(int maxMs) override {
        log_.drainMaxMs = maxMs;
        note("drain", true);
    }
    platform::WaitResult waitForData(int) override { return platform::WaitResult::Timeout; }
    void wake() override {}
    platform::PortError error() const override {
        // The port's text and the system's words differ, so a test can tell which of them the
        // driver passes on.
        return {platform::PortErrorKind::Gone, error_, "fake system words"};
    }

private:
    // Logs the call and hands the result through, so a method can log and return in one statement.
    bool note(const std::string& call, bool result) {
        log_.calls.push_back(call);
        return result;
    }
    FakeLog& log_;
    bool open_ = false;
    std::string error_ = "fake failure";
};

class RsDrvFake : public ::testing::Test {
protected:
    // The name must lead to a device; the fake port never opens it.
    TestLine line;

    // Builds a driver over a fake port set up by tune, opens it and forgets the calls so far.
    std::unique_ptr<TCRsDrv> opened(const std::function<void(FakePort&)>& tune = {}) {
        auto port = std::make_unique<FakePort>(log);
        // The driver takes ownership below, but the object itself does not move, so this pointer
        // stays good for as long as the driver lives.
        fake = port.get();
        if (tune)
            tune(*fake);
        auto drv = std::make_unique<TCRsDrv>(std::move(port));
        EXPECT_EQ(drv->Open(kPort), 0) << drv->ErrorText();
        // Forgets the steps of opening, so that a test can compare the whole list with what it did
        // itself. The other parts of the log are kept.
        log.calls.clear();
        return drv;
    }

    FakeLog log;
    FakePort* fake = nullptr;
};

TEST_F(RsDrvFake, OpenTakesItsStepsInOrderAndCloseUndoesThem) {
    // Built by hand, because opened() would clear the very steps checked here.
    auto drv = std::make_unique<TCRsDrv>(std::make_unique<FakePort>(log));
    ASSERT_EQ(drv->Open(kPort), 0);
    // The sizes, purge, timeouts and settings need an open port, and the two control lines rise
    // last, once the line is set up.
    const std::vector<std::string> openSteps = {
        "open", "queues 2048 2048", "purge rx tx", "timeouts", "configure", "dtr on", "rts on"};
    EXPECT_EQ(log.calls, openSteps);
    EXPECT_EQ(log.configured,
              (platform::LineSettings{38400, 8, platform::Parity::None, platform::StopBits::Two}));
    // A plain three-wire line, and no total limit on a write.
    EXPECT_EQ(log.openOptions.line, platform::OpenOptions::Line::Plain);
    EXPECT_EQ(log.openOptions.writeTimeoutConstantMs, 0u);
    EXPECT_EQ(log.openOptions.writeTimeoutPerByteMs, 0u);
    log.calls.clear();
    drv->Close();
    // The written tail leaves before the purge could discard it; the wait is bounded.
    const std::vector<std::string> closeSteps = {"drain", "rts off", "dtr off", "purge rx tx",
                                                 "close"};
    EXPECT_EQ(log.calls, closeSteps);
    EXPECT_GT(log.drainMaxMs, 0);
    log.calls.clear();
    // With the port already closed there is nothing to drain or lower, so no call may reach it.
    drv->Close();
    EXPECT_TRUE(log.calls.empty()) << "a second Close touched the port";
}

// One pair of codes as a caller sets them, and the line settings they must turn into.
struct CodeCase {
    std::int32_t parity;
    std::int32_t stop;
    platform::Parity expectParity;
    platform::StopBits expectStop;
};

class RsDrvCodes : public RsDrvFake, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(RsDrvCodes, DcbCodesBecomeLineSettingsByTheirLowByte) {
    auto drv = std::make_unique<TCRsDrv>(std::make_unique<FakePort>(log));
    // Rate and byte size differ from the defaults, so the comparison also shows that these two
    // setters reach the port.
    drv->SetBaudRate(4800);
    drv->SetByteSize(7);
    drv->SetParity(GetParam().parity);
    drv->SetStopBits(GetParam().stop);
    ASSERT_EQ(drv->Open(kPort), 0) << drv->ErrorText();
    EXPECT_EQ(log.configured,
              (platform::LineSettings{4800, 7, GetParam().expectParity, GetParam().expectStop}));
}

// The last row carries bits above the low byte: 0x102 keeps 2, even parity, and 0x200 keeps 0, one
// stop bit.
INSTANTIATE_TEST_SUITE_P(
    Codes, RsDrvCodes,
    ::testing::Values(CodeCase{0, 0, platform::Parity::None, platform::StopBits::One},
                      CodeCase{1, 1, platform::Parity::Odd, platform::StopBits::OneAndHalf},
                      CodeCase{2, 2, platform::Parity::Even, platform::StopBits::Two},
                      CodeCase{3, 0, platform::Parity::Mark, platform::StopBits::One},
                      CodeCase{4, 0, platform::Parity::Space, platform::StopBits::One},
                      CodeCase{0x102, 0x200, platform::Parity::Even, platform::StopBits::One}),
    [](const auto& row) {
        // Test names must be unique and made of letters, digits or underscores. The codes appear
        // in decimal, so the last row is Parity258Stop512.
        return "Parity" + std::to_string(row.param.parity) + "Stop" +
               std::to_string(row.param.stop);
    });

// One way for Open to fail. breakIt sets up the port, set is optional and changes the driver, and
// held tells whether the port is still open after the failure.
struct FailingStepCase {
    const char* name;
    std::function<void(FakePort&)> breakIt;
    std::function<void(TCRsDrv&)> set;
    const char* text;
    bool held;
};

class RsDrvFailingStep : public RsDrvFake, public ::testing::WithParamInterface<FailingStepCase> {};

TEST_P(RsDrvFailingStep, OpenFailsWithItsTextAndAHeldPortStaysHeldUntilClose) {
    auto port = std::make_unique<FakePort>(log);
    FakePort* raw = port.get();
    // The port is set up before the driver takes it; raw then serves to look at it from outside.
    GetParam().breakIt(*raw);
    TCRsDrv drv(std::move(port));
    // Most rows leave this empty, and calling an empty std::function throws.
    if (GetParam().set)
        GetParam().set(drv);
    EXPECT_EQ(drv.Open(kPort), 1);
    EXPECT_EQ(drv.ErrorText(), GetParam().text);
    EXPECT_FALSE(drv.SystemErrorText().empty());
    // Only a refusal of the open itself leaves nothing held. After a later step fails the port
    // stays open, so the caller still owes a Close.
    EXPECT_EQ(raw->isOpen(), GetParam().held);
    drv.Close();
    EXPECT_FALSE(raw->isOpen());
}

// In the last two rows the fake port would accept any settings. Parity code 5 and stop code 3 must
// therefore be refused by the driver, with the same text as a refusal by the port.
INSTANTIATE_TEST_SUITE_P(
    Steps, RsDrvFailingStep,
    ::testing::Values(
        FailingStepCase{
            "Open", [](FakePort& p) { p.openResult = false; }, {}, "Port Open Error", false},
        FailingStepCase{
            "Queues", [](FakePort& p) { p.queueResult = false; }, {}, "SetupComm Error", true},
        FailingStepCase{"Timeouts",
                        [](FakePort& p) { p.timeoutsResult = false; },
                        {},
                        "SetCommTimeouts Error",
                        true},
        FailingStepCase{"Settings",
                        [](FakePort& p) { p.configureResult = false; },
                        {},
                        "SetCommState Error",
                        true},
        FailingStepCase{"UnknownParityCode", [](FakePort&) {}, [](TCRsDrv& d) { d.SetParity(5); },
                        "SetCommState Error", true},
        FailingStepCase{"UnknownStopCode", [](FakePort&) {}, [](TCRsDrv& d) { d.SetStopBits(3); },
                        "SetCommState Error", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RsDrvFake, WriteSplitsIntoChunksOfAtMost2048) {
    auto drv = opened();
    const std::vector<std::uint8_t> bytes(5000, 0xA5);
    EXPECT_EQ(drv->Write(bytes.data(), 5000), 0);
    // 5000 bytes go out as two full chunks and the 904 left over.
    EXPECT_EQ(log.writes, (std::vector<std::size_t>{2048, 2048, 904}));
    log.writes.clear();
    EXPECT_EQ(drv->Write(bytes.data(), 0), 0);
    EXPECT_TRUE(log.writes.empty()) << "a write of nothing reached the port";
}

// limit is what the port takes at most per write, or -1 for a failing one; writes lists the sizes
// the driver must have tried.
struct ShortWriteCase {
    long limit;
    std::uint32_t count;
    const char* text;
    std::vector<std::size_t> writes;
};

class RsDrvShortWrite : public RsDrvFake, public ::testing::WithParamInterface<ShortWriteCase> {};

// A short write is an error and is not retried; the number in the text tells how many bytes were
// handed over.
TEST_P(RsDrvShortWrite, AShortWriteFailsWithTheCountHandedOver) {
    auto drv = opened([&](FakePort& p) { p.writeLimit = GetParam().limit; });
    const std::vector<std::uint8_t> bytes(GetParam().count, 0x5A);
    EXPECT_EQ(drv->Write(bytes.data(), GetParam().count), 1);
    EXPECT_EQ(drv->ErrorText(), GetParam().text);
    EXPECT_EQ(log.writes, GetParam().writes);
}

// In the last row the first chunk offers 2048 bytes and 2000 are taken. The driver stops there, so
// the log holds a single write although 5000 bytes were asked for. A failed write counts as zero
// bytes, not as -1.
INSTANTIATE_TEST_SUITE_P(Counts, RsDrvShortWrite,
                         ::testing::Values(ShortWriteCase{100, 134, "WriteFile Error [100]", {134}},
                                           ShortWriteCase{0, 1, "WriteFile Error [0]", {1}},
                                           ShortWriteCase{-1, 10, "WriteFile Error [0]", {10}},
                                           ShortWriteCase{
                                               2000, 5000, "WriteFile Error [2000]", {2048}}),
                         [](const auto& row) {
                             // A minus sign is not allowed in a test name, so a limit of -1
                             // becomes "Failed", as in FailedOf10.
                             return (row.param.limit < 0 ? std::string("Failed")
                                                         : std::to_string(row.param.limit)) +
                                    "Of" + std::to_string(row.param.count);
                         });

TEST_F(RsDrvFake, AFailingStatusCallFailsCountAndRead) {
    auto drv = opened([](FakePort& p) { p.waiting = -1; });
    EXPECT_EQ(drv->InQueueCount(), -1);
    EXPECT_EQ(drv->ErrorText(), "ClearCommError");
    // The port's own error beneath the fixed text: its kind and words, as the port made them.
    EXPECT_EQ(drv->PortError().kind, platform::PortErrorKind::Gone);
    EXPECT_EQ(drv->SystemErrorText(), "fake failure");
    EXPECT_EQ(drv->PortError().systemText, "fake system words");
    std::uint8_t buf[8];
    std::uint32_t got = 5;
    // InQueueCount has already noted a status call; cleared here, the list below holds Read's
    // calls alone.
    log.calls.clear();
    EXPECT_EQ(drv->Read(8, buf, got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(drv->ErrorText(), "ClearCommError");
    // Read asks for the status first and goes no further when that fails.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"status"})) << "read despite a failed status";
}

TEST_F(RsDrvFake, ReadMakesNoSystemReadWhileNothingWaits) {
    auto drv = opened();
    std::uint8_t buf[8];
    std::uint32_t got = 5;
    EXPECT_EQ(drv->Read(8, buf, got), 0);
    EXPECT_EQ(got, 0u);
    // With nothing waiting Read succeeds with zero bytes after the status call alone, so it cannot
    // get stuck in a system read.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"status"}));
}

TEST_F(RsDrvFake, AFailingReadIsReportedNotPassedOffAsNothing) {
    auto drv = opened([](FakePort& p) {
        // Four bytes are said to wait, so that Read gets past its status check and reaches the
        // read that fails.
        p.waiting = 4;
        p.readResult = -1;
    });
    std::uint8_t buf[8];
    std::uint32_t got = 5;
    EXPECT_EQ(drv->Read(8, buf, got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(drv->ErrorText(), "ReadFile Error");
    // The port is asked for the caller's 8 bytes, not for the 4 that wait.
    EXPECT_EQ(log.readAsked, 8u);
}

TEST_F(RsDrvFake, ErrorTextIsClearedAtTheStartOfEachReportingCall) {
    auto drv = opened([](FakePort& p) {
        p.waiting = 3;
        p.readResult = 3;
    });
    std::uint8_t buf[8] = {};
    std::uint32_t got = 0;
    // The three calls that report through the error text. The set-up above lets each of them
    // succeed.
    const std::vector<std::function<void()>> calls = {
        [&] { drv->Write(buf, 1); },
        [&] { drv->InQueueCount(); },
        [&] { drv->Read(8, buf, got); },
    };
    for (const auto& call : calls) {
        // Each round first makes a status call fail, so there is an old text for the call under
        // test to clear.
        fake->waiting = -1;
        ASSERT_EQ(drv->InQueueCount(), -1);
        ASSERT_EQ(drv->ErrorText(), "ClearCommError");
        fake->waiting = 3;
        call();
        EXPECT_EQ(drv->ErrorText(), "");
        // The fake port's error() gives Gone at any time, so None shows that the driver does not
        // pass on the port's error after a call that succeeded.
        EXPECT_EQ(drv->PortError().kind, platform::PortErrorKind::None);
    }
}

}  // namespace
