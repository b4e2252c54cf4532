// The reader thread and the change of port, over real pseudo-terminals, without Qt: these run
// under ThreadSanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linkpush/PortLink.h"
#include "tests/linkpush/TestSupport.h"
#include "tools/simcore/Pty.h"

namespace linkpush {
namespace {

using testing::WaitUntil;

// Checks how PortLink opens, switches and releases serial ports, and how its reader thread posts,
// sleeps and ends. Most tests follow one path: OpenPort with a zero-based index, StartReader with
// the counting target, bytes sent from the pty's unit side, a wait on the post count, then
// ReadAll, which takes the bytes and lets the reader post again. The fixture maps COM1 and COM2 to
// two ptys, so only indexes 0 and 1 can be opened. The post count shows notifications, and the
// link's pass counter shows whether the reader is asleep or spinning.
class CountingTarget : public PortRxTarget {
public:
    void PostPortRx() override { ++posts; }
    // Atomic because the reader can post while the test thread polls the count.
    std::atomic<int> posts{0};
};

void SendFromUnit(simcore::Pty& pty, std::vector<std::uint8_t> bytes) {
    // A short write fails the test, but ASSERT returns from this helper only: the caller goes on
    // to its next step.
    ASSERT_EQ(::write(pty.masterFd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

// What the dialog does on a notification: read everything, then tell the reader.
std::vector<std::uint8_t> ReadAll(PortLink& link) {
    std::vector<std::uint8_t> got(256);
    // One read of up to 256 bytes; the tests that compare contents send three at most. A result of
    // zero or less gives an empty vector, so a failed read looks the same as no data.
    const long n = link.Read(got.data(), got.size());
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // Comes after the read, so that the bytes are gone before the reader may post again; the other
    // way round they could be announced twice.
    link.NotificationHandled();
    return got;
}

class PortLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The COM mappings live outside the fixture, so they are cleared before and after each
        // test. If a pty does not open, the fatal failure here makes gtest skip the test body.
        testing::UnmapAllComPorts();
        ASSERT_TRUE(ptyA.open()) << ptyA.errorText();
        ASSERT_TRUE(ptyB.open()) << ptyB.errorText();
        testing::MapComPort(1, ptyA.slavePath());
        testing::MapComPort(2, ptyB.slavePath());
    }
    void TearDown() override { testing::UnmapAllComPorts(); }

    // A few passes at most: each arrival, wake or change costs one or two.
    bool ReaderIsParked(PortLink& link) {
        // A sleeping reader adds no pass in 100 ms, or one that was already under way: from 3 to 4
        // still counts as parked, from 3 to 5 does not.
        const int before = link.ReaderPassesForTest();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return link.ReaderPassesForTest() - before <= 1;
    }

    simcore::Pty ptyA;
    simcore::Pty ptyB;
    // A fixture member outlives the PortLink local to each test body, so the pointer given to
    // StartReader stays valid for the link's whole life.
    CountingTarget target;
};

TEST_F(PortLinkTest, OpensWithTheUnitsLineSettings) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(0)) << link.LastErrorText();
    simcore::LineSettings set;
    // Read back through the pty rather than from the link, so this checks what reached the
    // terminal and not what was asked for.
    ASSERT_TRUE(ptyA.lineSettings(set));
    EXPECT_EQ(set.baudRate, 38400);
    EXPECT_TRUE(set.isEightNone());
    EXPECT_EQ(set.stopBits, 1);
}

TEST_F(PortLinkTest, OpensWithDtrAndFlowControlLeftAloneAndBoundedWrites) {
    // Only borrowed: the factory hands ownership to the link, so this pointer is good only while
    // the link keeps the port.
    platform::SerialPort* made = nullptr;
    PortLink link([&made] {
        auto port = platform::createSerialPort();
        made = port.get();
        return port;
    });
    ASSERT_TRUE(link.OpenPort(0)) << link.LastErrorText();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->openOptions().line, platform::OpenOptions::Line::KeepModemAndFlowControl);
    EXPECT_EQ(made->openOptions().writeTimeoutConstantMs, 100u);
    EXPECT_EQ(made->openOptions().writeTimeoutPerByteMs, 10u);
}

TEST_F(PortLinkTest, PortsThatCannotBeOpened) {
    PortLink link;
    // -1 is below the range, and 2, 9 and 10 have no mapping. One link takes all four, so each
    // failure must leave it closed and able to try again.
    for (const int index : {-1, 2, 9, 10}) {
        EXPECT_FALSE(link.OpenPort(index)) << index;
        EXPECT_FALSE(link.IsOpen()) << index;
        EXPECT_FALSE(link.LastErrorText().empty()) << index;
    }
}

// A real port whose driver refuses one of the unit's settings: the line settings (an adapter
// without 38400 bit/s) or the RTS line.
class RefusingPort final : public platform::SerialPort {
public:
    enum class Refuses { Line, Rts };
    explicit RefusingPort(Refuses refuses) : refuses_(refuses) {}

    bool open(const std::string& device) override {
        // The caller sets the options on this wrapper, but the inner port opens the device, so
        // they have to be handed on first.
        real_->setOpenOptions(openOptions());
        return real_->open(device);
    }
    void close() override { real_->close(); }
    bool isOpen() const override { return real_->isOpen(); }
    bool setQueueSizes(std::size_t rx, std::size_t tx) override {
        return real_->setQueueSizes(rx, tx);
    }
    bool configure(const platform::LineSettings& s) override {
        // Only the chosen setting is refused. Open goes to the real port, so the device is really
        // taken and the test can see whether it is given back.
        if (refuses_ == Refuses::Line)
            return refuse("/dev/fake", "bit rate 38400 is not supported");
        return real_->configure(s);
    }
    bool currentSettings(platform::LineSettings& out) override {
        return real_->currentSettings(out);
    }
    bool setDtr(bool on) override { return real_->setDtr(on); }
    bool setRts(bool on) override {
        if (refuses_ == Refuses::Rts)
            return fail({platform::PortErrorKind::Other, "cannot switch RTS of /dev/fake", "fake"});
        return real_->setRts(on);
    }
    long bytesWaiting() override { return real_->bytesWaiting(); }
    long read(std::uint8_t* buf, std::size_t n) override { return real_->read(buf, n); }
    long write(const std::uint8_t* buf, std::size_t n) override { return real_->write(buf, n); }
    void purge(bool rx, bool tx) override { real_->purge(rx, tx); }
    platform::WaitResult waitForData(int ms) override { return real_->waitForData(ms); }
    void wake() override { real_->wake(); }
    platform::PortError error() const override {
        // Refusals are stored in the base class, device errors in the inner port. The wrapper's
        // own error wins; without one, the device's error still reaches the link.
        const platform::PortError own = SerialPort::error();
        return own.kind != platform::PortErrorKind::None ? own : real_->error();
    }

private:
    Refuses refuses_;
    std::unique_ptr<platform::SerialPort> real_ = platform::createSerialPort();
};

TEST_F(PortLinkTest, APortThatRefusesTheUnitsSettingsDoesNotOpen) {
    for (const auto refuses : {RefusingPort::Refuses::Line, RefusingPort::Refuses::Rts}) {
        const std::string which = refuses == RefusingPort::Refuses::Line ? "line" : "RTS";
        PortLink link([refuses] { return std::make_unique<RefusingPort>(refuses); });
        EXPECT_FALSE(link.OpenPort(0)) << which;
        EXPECT_FALSE(link.IsOpen()) << which;
        const std::string expected =
            refuses == RefusingPort::Refuses::Line ? "38400 is not supported" : "RTS";
        EXPECT_NE(link.LastErrorText().find(expected), std::string::npos) << link.LastErrorText();
        // Released, not held by a link that reports failure.
        auto other = platform::createSerialPort();
        // The link is still alive here, so a successful open cannot be owed to its destructor.
        EXPECT_TRUE(other->open(ptyA.slavePath())) << which << ": " << other->errorText();
    }
}

// Without its wake-up channel a port could not be woken, and End would wait for ever on the
// reader: such a port does not open, and End returns.
TEST_F(PortLinkTest, APortThatCannotBeWokenDoesNotOpenAndEndReturns) {
    PortLink link;
    // The reader starts before any port is open, so Stop below has to end a thread that never had
    // one.
    link.StartReader(&target);
    platform::testhook::SetWakeChannelFails(true);
    const bool opened = link.OpenPort(0);
    // Switched off before any check: the hook is not tied to this link and would otherwise spoil
    // the ports of later tests.
    platform::testhook::SetWakeChannelFails(false);
    EXPECT_FALSE(opened);
    EXPECT_NE(link.LastErrorText().find("wake-up"), std::string::npos) << link.LastErrorText();
    link.Stop();
}

TEST_F(PortLinkTest, OneNotificationPerArrivalAndNoneUntilTheDialogHasRead) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(0));
    link.StartReader(&target);

    SendFromUnit(ptyA, {0x06});
    // The first post must be in before more is sent, so that the next two bytes arrive while it is
    // still unanswered.
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 1; }));
    // More bytes before the dialog has read: no further post, and no spinning either.
    SendFromUnit(ptyA, {0x01, 0x02});
    // Also serves as the 100 ms in which a wrong second post would have time to show.
    EXPECT_TRUE(ReaderIsParked(link));
    EXPECT_EQ(target.posts, 1);

    EXPECT_EQ(ReadAll(link), (std::vector<std::uint8_t>{0x06, 0x01, 0x02}));
    EXPECT_TRUE(ReaderIsParked(link));
    EXPECT_EQ(target.posts, 1);

    SendFromUnit(ptyA, {0x03});
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 2; }));
    EXPECT_EQ(ReadAll(link), (std::vector<std::uint8_t>{0x03}));
}

TEST_F(PortLinkTest, WithoutAPortTheReaderSleepsAndEndWakesIt) {
    PortLink link;
    ASSERT_FALSE(link.OpenPort(5));
    link.StartReader(&target);
    EXPECT_TRUE(ReaderIsParked(link));
    link.Stop();
    // Counted after Stop, so being woken to end must not pass for an arrival either.
    EXPECT_EQ(target.posts, 0);
}

TEST_F(PortLinkTest, EndWakesTheWaitingReaderAndReleasesThePort) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(0));
    link.StartReader(&target);
    // Shows that the thread is running; without it Stop could come before the first pass, and no
    // wake would be tested.
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));
    link.Stop();
    EXPECT_FALSE(link.IsOpen());
    link.Stop();  // a second End changes nothing

    // The port is free for anyone again.
    auto other = platform::createSerialPort();
    EXPECT_TRUE(other->open(ptyA.slavePath())) << other->errorText();
}

TEST_F(PortLinkTest, ChangeOfPortMovesTheReaderToTheNewPort) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(0));
    link.StartReader(&target);
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));

    ASSERT_TRUE(link.ChangePort(1, 0)) << link.LastErrorText();
    // The old port is really closed: it can be opened by someone else.
    auto other = platform::createSerialPort();
    EXPECT_TRUE(other->open(ptyA.slavePath())) << other->errorText();

    // Sent on the new port only: a reader still waiting on the old one would not post, and the
    // wait would run out.
    SendFromUnit(ptyB, {0x42});
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 1; }));
    EXPECT_EQ(ReadAll(link), (std::vector<std::uint8_t>{0x42}));
}

TEST_F(PortLinkTest, ChangeToAMissingPortKeepsThePreviousOne) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(1));
    link.StartReader(&target);
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));

    for (const int missing : {4, -1}) {
        EXPECT_FALSE(link.ChangePort(missing, 1)) << missing;
        // This does not tell which port is open; the byte sent through ptyB below shows that it is
        // the former one and that it is still watched.
        EXPECT_TRUE(link.IsOpen()) << missing;
    }
    SendFromUnit(ptyB, {0x17});
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 1; }));
    EXPECT_EQ(ReadAll(link), (std::vector<std::uint8_t>{0x17}));
}

TEST_F(PortLinkTest, ChangesWhileTheUnitTalksNeitherHangNorLoseTheReader) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(0));
    link.StartReader(&target);

    std::atomic<bool> talking{true};
    std::thread unit([&] {
        const std::uint8_t byte = 0x55;
        while (talking) {
            // Both ports get bytes all the time, so data can arrive in the middle of a change
            // whichever is in use. A failed write does not matter here, so the results are
            // dropped.
            [[maybe_unused]] ssize_t a = ::write(ptyA.masterFd(), &byte, 1);
            [[maybe_unused]] ssize_t b = ::write(ptyB.masterFd(), &byte, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int seenPosts = 0;
    for (int i = 0; i < 60; ++i) {
        // i = 0 goes from index 0 to 1, i = 1 back again, and i = 59 ends on index 0, which is why
        // the last byte goes to ptyA. EXPECT and not ASSERT: an early return would destroy a
        // joinable thread, and that terminates the program.
        EXPECT_TRUE(link.ChangePort((i + 1) % 2, i % 2));
        if (target.posts > seenPosts) {
            seenPosts = target.posts;
            ReadAll(link);
        }
    }
    talking = false;
    // The talker must be finished before the count is taken, or its late bytes could supply the
    // post that the last check waits for.
    unit.join();

    // Still watching: a fresh arrival on the port in use is announced.
    ReadAll(link);
    const int before = target.posts;
    SendFromUnit(ptyA, {0x01});
    ASSERT_TRUE(WaitUntil([&] { return target.posts > before; }));
    link.Stop();
}

TEST_F(PortLinkTest, AVanishedPortNeitherSpinsTheReaderNorBlocksEnd) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(0));
    link.StartReader(&target);
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));
    ptyA.hangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The first 300 ms let the reader notice the hang-up; only the passes of the second 300 ms
    // count. A wait that returned at once on the dead port would run far beyond five.
    const int before = link.ReaderPassesForTest();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(link.ReaderPassesForTest() - before, 5);
    link.Stop();
}

}  // namespace
}  // namespace linkpush
