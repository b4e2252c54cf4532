// The pseudo-terminal and serving thread under the simulators.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "tests/sim/PcLine.h"
#include "tools/simcore/LineTime.h"
#include "tools/simcore/Pty.h"
#include "tools/simcore/ServeLoop.h"

namespace {

using namespace simtest;

TEST(SimCore, LineTimeCountsTenBitsAByte) {
    EXPECT_EQ(simcore::lineTime(134, 38400).count(), 34895);  // one programming packet
    EXPECT_EQ(simcore::lineTime(1, 9600).count(), 1041);
    EXPECT_EQ(simcore::lineTime(10, 0).count(), 0);
}

TEST(SimCore, ReadsBackTheRateThePcSet) {
    simcore::Pty pty;
    ASSERT_TRUE(pty.open()) << pty.errorText();
    PcLine pc;
    simcore::LineSettings line;
    // The rates go up and then down, so a value left over from an earlier open would show at the
    // next check.
    for (int rate : {4800, 38400, 2400}) {
        ASSERT_TRUE(pc.open(pty.slavePath(), rate)) << pc.errorText();
        ASSERT_TRUE(pty.lineSettings(line));
        // A pseudo-terminal keeps only the rate; it forces 8 data bits without parity.
        EXPECT_EQ(line, (simcore::LineSettings{rate, 8, false, 1}));
    }
}

TEST(SimCore, LineSurvivesThePcReopening) {
    simcore::Pty pty;
    ASSERT_TRUE(pty.open());
    PcLine pc;
    ASSERT_TRUE(pc.open(pty.slavePath(), 9600));
    pc.close();
    const std::uint8_t byte = 0x5A;
    ASSERT_EQ(::write(pty.masterFd(), &byte, 1), 1) << "no hang-up while the PC is away";
    ASSERT_TRUE(pc.open(pty.slavePath(), 38400));
    ASSERT_TRUE(pc.send({0xA5}));
    std::uint8_t got = 0;
    // Makes up to 500 tries a millisecond apart. The first byte read ends the loop, so 0x5A coming
    // back to the master would fail the check below, as would a timeout, which leaves 0.
    for (int i = 0; i < 500 && ::read(pty.masterFd(), &got, 1) != 1; ++i)
        ::usleep(1000);
    EXPECT_EQ(got, 0xA5);
}

TEST(SimCore, HangUpTakesTheLineFromThePc) {
    simcore::Pty pty;
    ASSERT_TRUE(pty.open());
    PcLine pc;
    ASSERT_TRUE(pc.open(pty.slavePath(), 9600));
    pty.hangUp();
    EXPECT_TRUE(pc.hungUp());
}

// A program that still holds the name of a line that went must not reach whichever line the
// system numbers the same next: another simulator, perhaps another test's.
TEST(SimCore, AGoneLinesNameOpensNothingWhenItsNumberIsTakenAgain) {
    std::string gone;
    {
        simcore::Pty pty;
        ASSERT_TRUE(pty.open()) << pty.errorText();
        gone = pty.slavePath();
    }
    simcore::Pty next;
    ASSERT_TRUE(next.open()) << next.errorText();
    EXPECT_NE(next.slavePath(), gone);
    PcLine pc;
    EXPECT_FALSE(pc.open(gone, 9600));
    EXPECT_TRUE(pc.open(next.slavePath(), 9600)) << pc.errorText();
}

TEST(SimCore, StopEndsASleepAndAWait) {
    simcore::ServeLoop loop;
    std::atomic<int> ended{0};
    // Starts true, so the check fails unless sleepFor ran and reported being cut short.
    std::atomic<bool> sleptFully{true};
    ASSERT_TRUE(loop.start([&] {
        sleptFully = loop.sleepFor(std::chrono::seconds(60));
        int fds[2];
        if (::pipe(fds) == 0) {
            // Nothing is written to the pipe, so only the stop can end this wait. The sleep before
            // it was ended by the same stop, so the request has to last beyond one call.
            if (loop.waitReadable(fds[0], std::chrono::microseconds(-1)) ==
                simcore::ServeLoop::Wait::Stopped)
                ended = 1;
            ::close(fds[0]);
            ::close(fds[1]);
        }
    }));
    // The flags are read right after this, so stop() must not return before the body has finished.
    loop.stop();
    EXPECT_FALSE(sleptFully);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(loop.running());
}

}  // namespace
