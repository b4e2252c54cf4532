// The updater's port link and reader thread on Windows, run under Wine by scripts/test-wine
// against two simulated units (tarnsim, natively, on pseudo-terminals). The ports as that
// script maps them: COM1 and COM2 each a unit, COM3 a line whose far end leaves after one
// byte, COM4 to COM10 nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "linkpush/PortLink.h"
#include "platform/ComPortMap.h"
#include "tests/linkpush/TestSupport.h"

namespace linkpush {
namespace {

using testing::WaitUntil;

constexpr int kUnitA = 0;         // COM1
constexpr int kUnitB = 1;         // COM2
constexpr int kVanishing = 2;     // COM3
constexpr int kFirstMissing = 3;  // COM4

class CountingTarget : public PortRxTarget {
public:
    void PostPortRx() override { ++posts; }
    std::atomic<int> posts{0};
};

// What the dialog does on a notification: read everything, then tell the reader.
std::vector<std::uint8_t> ReadAll(PortLink& link) {
    std::vector<std::uint8_t> got(256);
    const long n = link.Read(got.data(), got.size());
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    link.NotificationHandled();
    return got;
}

class PortLinkTarnTest : public ::testing::Test {
protected:
    // A few passes at most: each arrival, wake or change costs one or two.
    static bool ReaderIsParked(PortLink& link) {
        const int before = link.ReaderPassesForTest();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return link.ReaderPassesForTest() - before <= 1;
    }

    CountingTarget target;
};

// The unit answers ENQ with ACK, and once it has, echoes every byte; either way an ENQ gets one
// byte back, and only at 38400 bit/s 8N1: an answer shows the line settings are right.
constexpr std::uint8_t kEnq = 0x05;
TEST_F(PortLinkTarnTest, TheUnitAnswersOnTheLineAsOpened) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(kUnitA)) << link.LastErrorText();
    link.DiscardInput();
    link.Write(kEnq);
    ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 1; }))
        << "the unit did not answer: " << link.BytesWaiting();
}

TEST_F(PortLinkTarnTest, PortsThatCannotBeOpened) {
    PortLink link;
    // COM13 has no line; past the last COM number there is no port at all.
    for (const int index : {-1, kFirstMissing, 9, 12, platform::kComPortNumberMax}) {
        EXPECT_FALSE(link.OpenPort(index)) << index;
        EXPECT_FALSE(link.IsOpen()) << index;
        EXPECT_FALSE(link.LastErrorText().empty()) << index;
    }
}

TEST_F(PortLinkTarnTest, OneNotificationPerArrivalAndNoneUntilTheDialogHasRead) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(kUnitA)) << link.LastErrorText();
    link.DiscardInput();
    link.StartReader(&target);

    link.Write(kEnq);
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 1; }));
    // More answers before the dialog has read: no further post, and no spinning either.
    link.Write(kEnq);
    link.Write(kEnq);
    ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 3; }));
    EXPECT_TRUE(ReaderIsParked(link));
    EXPECT_EQ(target.posts, 1);

    EXPECT_EQ(ReadAll(link).size(), 3u);
    EXPECT_TRUE(ReaderIsParked(link));
    EXPECT_EQ(target.posts, 1);

    link.Write(kEnq);
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 2; }));
    EXPECT_EQ(ReadAll(link).size(), 1u);
    link.Stop();
}

TEST_F(PortLinkTarnTest, WithoutAPortTheReaderSleepsAndEndWakesIt) {
    PortLink link;
    ASSERT_FALSE(link.OpenPort(kFirstMissing + 2));
    link.StartReader(&target);
    EXPECT_TRUE(ReaderIsParked(link));
    link.Stop();
    EXPECT_EQ(target.posts, 0);
}

TEST_F(PortLinkTarnTest, EndWakesTheWaitingReaderAndReleasesThePort) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(kUnitA));
    link.StartReader(&target);
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));
    link.Stop();
    EXPECT_FALSE(link.IsOpen());
    link.Stop();  // a second End changes nothing

    PortLink again;
    EXPECT_TRUE(again.OpenPort(kUnitA)) << again.LastErrorText();
}

TEST_F(PortLinkTarnTest, ChangeOfPortMovesTheReaderToTheNewPort) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(kUnitA));
    link.StartReader(&target);
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));

    ASSERT_TRUE(link.ChangePort(kUnitB, kUnitA)) << link.LastErrorText();
    link.DiscardInput();
    link.Write(kEnq);
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 1; }));
    EXPECT_EQ(ReadAll(link).size(), 1u);
    link.Stop();
}

TEST_F(PortLinkTarnTest, ChangeToAMissingPortKeepsThePreviousOne) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(kUnitB));
    link.StartReader(&target);
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));

    for (const int missing : {kFirstMissing + 1, -1}) {
        EXPECT_FALSE(link.ChangePort(missing, kUnitB)) << missing;
        EXPECT_TRUE(link.IsOpen()) << missing;
    }
    link.DiscardInput();
    link.Write(kEnq);
    ASSERT_TRUE(WaitUntil([&] { return target.posts == 1; }));
    EXPECT_EQ(ReadAll(link).size(), 1u);
    link.Stop();
}

TEST_F(PortLinkTarnTest, ChangesWhileTheUnitsTalkNeitherHangNorLoseTheReader) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(kUnitA));
    link.StartReader(&target);
    int seenPosts = 0;
    for (int i = 0; i < 30; ++i) {
        link.Write(kEnq);
        EXPECT_TRUE(link.ChangePort((i + 1) % 2, i % 2));
        if (target.posts > seenPosts) {
            seenPosts = target.posts;
            ReadAll(link);
        }
    }
    // Still watching: a fresh arrival on the port in use is announced.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.DiscardInput();
    ReadAll(link);
    const int before = target.posts;
    link.Write(kEnq);
    ASSERT_TRUE(WaitUntil([&] { return target.posts > before; }));
    link.Stop();
}

TEST_F(PortLinkTarnTest, AVanishedPortNeitherSpinsTheReaderNorBlocksEnd) {
    PortLink link;
    ASSERT_TRUE(link.OpenPort(kVanishing)) << link.LastErrorText();
    link.StartReader(&target);
    ASSERT_TRUE(WaitUntil([&] { return link.ReaderPassesForTest() >= 1; }));
    link.Write(0x00);  // the far end leaves
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int before = link.ReaderPassesForTest();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(link.ReaderPassesForTest() - before, 5);
    link.Stop();
}

}  // namespace
}  // namespace linkpush
