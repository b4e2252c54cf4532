// The platform serial port over real pseudo-terminals; on Windows (under Wine) over COM ports
// joined to pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/SerialPort.h"
#include "tests/serial/TestLine.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#endif

using platform::LineSettings;
using platform::Parity;
using platform::StopBits;
using platform::WaitResult;
using serial_test::eventually;
using serial_test::pattern;
using serial_test::TestLine;
#ifndef _WIN32
using serial_test::PtyPair;
#endif

namespace {

// Opens a port on a fresh test line before each test. The ASSERTs in SetUp() end the set-up on
// failure, and gtest then skips the test body, so a body may take an open port for granted. Tests
// that need a closed port, or options set before open(), use plain TEST instead.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(port->open(pty.path())) << port->errorText();
    }

    // The order matters: members are destroyed in reverse, so the port goes before the line it
    // holds open.
    TestLine pty;
    std::unique_ptr<platform::SerialPort> port = platform::createSerialPort();
};

#ifndef _WIN32

// Runs body in a child process, optionally as the user nobody, and returns what it reported.
std::string inChild(bool dropToNobody, const std::function<std::string()>& body) {
    // The pipe carries the child's report back. Each side closes the end it does not use. The
    // parent's copy of the write end must be closed before it reads, or read() would never see the
    // end of the data.
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        constexpr uid_t kNobody = 65534;
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. If either step fails, body does not run and the report says why, so the caller's
        // comparison fails with a readable text.
        if (dropToNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            out = "cannot drop privileges";
        else
            out = body();
        [[maybe_unused]] ssize_t n = ::write(fds[1], out.data(), out.size());
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reads until the child's end of the pipe is closed, and only then reaps the child. Waiting
    // first could block both sides if a report were larger than the pipe holds.
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

// Tries the path with a port object of its own and reduces the outcome to one string, "opened" or
// the error text, since a string is all that inChild() can bring back.
std::string openInChild(const std::string& path) {
    auto other = platform::createSerialPort();
    if (other->open(path))
        return "opened";
    return other->errorText();
}
#endif

}  // namespace

#ifndef _WIN32

TEST_F(SerialPortTest, OpenMakesTheLineRawWithoutFlowControl) {
    // Asks the terminal itself, not the port, so the flags checked are those in force on the line.
    const termios t = pty.line();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // CREAD enables the receiver, and CLOCAL makes the line ignore the modem's carrier signal, so
    // a device that drives no carrier can still be used.
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
}

// A line that an earlier program left checking parity would turn a byte with a parity or
// framing error into 0x00, or drop it; the port passes every byte on as received.
TEST(SerialPortOpen, ParityCheckingOnReceptionIsOffWhateverTheLineHadBefore) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios before = pty.line();
    // Puts the line into the unwanted state before the port opens it: parity checked, bad bytes
    // dropped or marked in the data.
    before.c_iflag |= INPCK | IGNPAR | PARMRK;
    ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &before), 0);
    // Without this the test could pass for nothing: if the flag never took hold, finding it clear
    // later would prove nothing about the port.
    ASSERT_NE(pty.line().c_iflag & INPCK, 0u) << "the pseudo-terminal did not keep INPCK";

    auto port = platform::createSerialPort();
    ASSERT_TRUE(port->open(pty.path())) << port->errorText();
    EXPECT_EQ(pty.line().c_iflag & (INPCK | IGNPAR | PARMRK), 0u);
    // configure() writes line settings too, so the flags are checked again after it and not only
    // after open().
    ASSERT_TRUE(port->configure(LineSettings{9600, 8, Parity::None, StopBits::Two}))
        << port->errorText();
    EXPECT_EQ(pty.line().c_iflag & (INPCK | IGNPAR | PARMRK), 0u);
}
#endif

// Only the rate and the stop bits vary. Data bits and parity stay at the defaults of LineSettings,
// which the test expects to reach the line as 8 bits without parity.
struct LineCase {
    int rate;
    StopBits stop;
};

#ifndef _WIN32
namespace {
// The codes a real UART must get, named here and not taken from the port's own table: a wrong
// row there (38400 sent as B57600) would pass a test that asks the table what to expect.
speed_t expectedSpeedCode(int rate) {
    switch (rate) {
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        // B0 is the code of none of the rates above, so a rate added to the test rows without a
        // case here fails the comparison instead of passing unnoticed.
        default:
            return B0;
    }
}
}  // namespace
#endif

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface. TestWithParam would bring in a second Test base.
class SerialPortLineTest : public SerialPortTest, public ::testing::WithParamInterface<LineCase> {};

// A pseudo-terminal keeps the bit rate and the stop bits; it forces 8 data bits, no parity.
TEST_P(SerialPortLineTest, SettingsReachTheLineAndReadBack) {
    const LineCase c = GetParam();
    LineSettings s;
    s.baudRate = c.rate;
    s.stopBits = c.stop;
    ASSERT_TRUE(port->configure(s)) << port->errorText();

#ifndef _WIN32
    // First view: the terminal's own settings, read without the port's help. Input and output
    // speed are separate fields in termios, so both are compared.
    const termios t = pty.line();
    EXPECT_EQ(cfgetospeed(&t), expectedSpeedCode(c.rate));
    EXPECT_EQ(cfgetispeed(&t), expectedSpeedCode(c.rate));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == StopBits::Two);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
#endif

    // Second view: what the port reads back. This half also runs on Windows, and it compares the
    // whole LineSettings, including the fields the row does not set.
    LineSettings back;
    ASSERT_TRUE(port->currentSettings(back));
    EXPECT_EQ(back, s);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SerialPortLineTest,
    ::testing::Values(LineCase{2400, StopBits::One}, LineCase{4800, StopBits::Two},
                      LineCase{9600, StopBits::One}, LineCase{19200, StopBits::Two},
                      LineCase{38400, StopBits::Two}, LineCase{57600, StopBits::One},
                      LineCase{115200, StopBits::One}),
    [](const auto& row) {
        // Names must be unique and may hold only letters, digits and underscores. The row {4800,
        // Two} becomes "4800_8N2".
        return std::to_string(row.param.rate) + (row.param.stop == StopBits::Two ? "_8N2" : "_8N1");
    });

// One refused setting. name becomes the test's name, and why is a fragment that must occur
// somewhere in the error text, not the whole text.
struct RefusedCase {
    const char* name;
    LineSettings settings;
    const char* why;
};

class SerialPortRefusedTest : public SerialPortTest,
                              public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SerialPortRefusedTest, RefusedSettingsAreReportedAndTheLineIsLeftAsItWas) {
    // A known state to fall back to. 19200 with two stop bits matches no refused row, so a refused
    // setting that was applied even in part would show up in the comparison below.
    LineSettings good;
    good.baudRate = 19200;
    good.stopBits = StopBits::Two;
    ASSERT_TRUE(port->configure(good));

    EXPECT_FALSE(port->configure(GetParam().settings));
    EXPECT_NE(port->errorText().find(GetParam().why), std::string::npos) << port->errorText();
    // The same kind is expected whether the value itself is unusable or the device does not keep
    // it. Only the text tells the two apart.
    EXPECT_EQ(port->error().kind, platform::PortErrorKind::Unsupported);

    LineSettings back;
    ASSERT_TRUE(port->currentSettings(back));
    EXPECT_EQ(back, good);
#ifndef _WIN32
    // Checks the speed on the terminal as well, so a value merely remembered by the port object
    // cannot pass for a restored line.
    const termios t = pty.line();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
#endif
}

// The settings are listed as bit rate, data bits, parity, stop bits. Windows builds run four of
// these rows, other builds all six.
const RefusedCase kRefusedCases[] = {
#ifndef _WIN32
    // Windows takes any bit rate the driver can make, and 1.5 stop bits where it can.
    RefusedCase{"OddRate", {12345, 8, Parity::None, StopBits::One}, "bit rate 12345"},
    RefusedCase{"OneAndAHalfStop", {9600, 8, Parity::None, StopBits::OneAndHalf}, "1.5 stop"},
#endif
    RefusedCase{"NineDataBits", {9600, 9, Parity::None, StopBits::One}, "9 data bits"},
    RefusedCase{"FourDataBits", {9600, 4, Parity::None, StopBits::One}, "4 data bits"},
    // The pseudo-terminal itself refuses these: it forces 8 data bits and no parity.
    RefusedCase{"SevenDataBitsOnPty", {9600, 7, Parity::None, StopBits::One}, "does not keep"},
    RefusedCase{"EvenParityOnPty", {9600, 8, Parity::Even, StopBits::One}, "does not keep"},
};

INSTANTIATE_TEST_SUITE_P(Settings, SerialPortRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SerialPortTest, ModemLinesOnADeviceWithoutThemAreNoError) {
    // True here means "no error", not that a signal changed: there is none to read back.
    for (bool on : {true, false}) {
        EXPECT_TRUE(port->setDtr(on)) << port->errorText();
        EXPECT_TRUE(port->setRts(on)) << port->errorText();
    }
}

TEST_F(SerialPortTest, ReadReturnsAtOnceWithWhatHasArrived) {
    std::uint8_t buf[64];
    // On an open port 0 means that nothing has arrived. A closed or failed port answers -1, so
    // callers can tell silence from trouble.
    EXPECT_EQ(port->bytesWaiting(), 0);
    EXPECT_EQ(port->read(buf, sizeof buf), 0);

    ASSERT_TRUE(pty.send({'h', 'e', 'l', 'l', 'o'}));
    // Bytes take a moment to cross the line. Waiting for all five first makes the split below
    // exact: 2 read, 3 left.
    ASSERT_TRUE(eventually([&] { return port->bytesWaiting() == 5; }));
    EXPECT_EQ(port->read(buf, 2), 2);
    EXPECT_EQ(port->bytesWaiting(), 3);
    // Continues behind the two bytes already read, with the room reduced to match, so that 2 + 3
    // bytes join up to "hello" again.
    ASSERT_EQ(port->read(buf + 2, sizeof buf - 2), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
    EXPECT_EQ(port->read(buf, sizeof buf), 0);
}

TEST_F(SerialPortTest, WriteHandsOverEveryByteUnchanged) {
    // Bytes that a cooked line would translate or swallow: CR, LF, XON, XOFF, ^C, ^D, 0xFF.
    const std::vector<std::uint8_t> tricky = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0xFF, 0x00};
    EXPECT_EQ(port->write(tricky.data(), tricky.size()), static_cast<long>(tricky.size()));
    EXPECT_EQ(pty.receive(tricky.size()), tricky);

    // Larger than the line can buffer, so the write has to wait for room and carry on several
    // times. The far end must therefore read at the same time, in its own thread; reading after
    // the write would be too late.
    const auto big = pattern(100000);
    std::vector<std::uint8_t> got;
    std::thread farEnd([&] { got = pty.receive(big.size()); });
    EXPECT_EQ(port->write(big.data(), big.size()), static_cast<long>(big.size()));
    // got belongs to the other thread until the join; only then may it be compared.
    farEnd.join();
    EXPECT_EQ(got, big);
}

#ifndef _WIN32
TEST_F(SerialPortTest, WriteToALineThatNeverDrainsGivesUpWithTheCountHandedOver) {
    LineSettings fast;
    fast.baudRate = 115200;
    ASSERT_TRUE(port->configure(fast));
    // 4 MiB is far beyond what the line buffers, and nothing reads the far end, so this write
    // cannot finish.
    const auto huge = pattern(4 * 1024 * 1024);
    // A write that gives up returns the count handed over so far, not -1, so the caller knows
    // where it stopped. The reason is in errorText().
    const long n = port->write(huge.data(), huge.size());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<long>(huge.size()));
    EXPECT_NE(port->errorText().find("took nothing"), std::string::npos) << port->errorText();
    // What was handed over arrives in order.
    EXPECT_EQ(pty.receive(1000), std::vector<std::uint8_t>(huge.begin(), huge.begin() + 1000));
}
#endif

TEST_F(SerialPortTest, PurgeDiscardsReceivedBytes) {
    ASSERT_TRUE(pty.send(pattern(10)));
    ASSERT_TRUE(eventually([&] { return port->bytesWaiting() == 10; }));
    // The first flag discards received bytes, the second only the sending direction, so the ten
    // received bytes must survive this call.
    port->purge(false, true);
    EXPECT_EQ(port->bytesWaiting(), 10);
    port->purge(true, false);
    EXPECT_EQ(port->bytesWaiting(), 0);

    // A new byte must arrive, and as the first one read: the purge neither stops reception nor
    // leaves an old byte behind.
    ASSERT_TRUE(pty.send({0x42}));
    ASSERT_TRUE(eventually([&] { return port->bytesWaiting() == 1; }));
    std::uint8_t b = 0;
    EXPECT_EQ(port->read(&b, 1), 1);
    EXPECT_EQ(b, 0x42);
}

TEST_F(SerialPortTest, WaitEndsWithDataTimeoutOrWake) {
    EXPECT_EQ(port->waitForData(20), WaitResult::Timeout);

    // The wake comes before the wait and must be remembered. If it were lost, the wait below,
    // which has no time limit, would hang.
    port->wake();
    EXPECT_EQ(port->waitForData(-1), WaitResult::Woken);
    // One wake ends one wait.
    EXPECT_EQ(port->waitForData(0), WaitResult::Timeout);

    // The wait allows the full patience of the tests, but it ends as soon as the bytes arrive.
    ASSERT_TRUE(pty.send({1, 2, 3}));
    EXPECT_EQ(port->waitForData(static_cast<int>(serial_test::kPatience.count())),
              WaitResult::Data);
    // Data stays signalled until it is read.
    EXPECT_EQ(port->waitForData(0), WaitResult::Data);
}

TEST_F(SerialPortTest, AnotherThreadWakesAWaitWithNoTimeLimit) {
    std::atomic<bool> started{false};
    WaitResult result = WaitResult::Error;
    std::thread reader([&] {
        started = true;
        result = port->waitForData(-1);
    });
    // Makes sure the reader thread is running, though not that it is already waiting. Either order
    // works, because a wake sent ahead of the wait is kept for it.
    while (!started)
        std::this_thread::yield();
    port->wake();
    reader.join();
    // result is a plain variable and is read only after the join, when the reader thread can no
    // longer write it.
    EXPECT_EQ(result, WaitResult::Woken);
}

// One thread waits on the port while another writes through it, the way a program with a reader
// thread uses it.
TEST_F(SerialPortTest, ReaderThreadSeesDataWhileThisThreadWrites) {
    std::atomic<int> dataSeen{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The reader only notices the data and leaves it unread. Unread data stays signalled,
            // so without stop the loop would spin and count past 1.
            if (port->waitForData(-1) == WaitResult::Data) {
                ++dataSeen;
                stop = true;
            }
        }
    });
    const auto bytes = pattern(300);
    EXPECT_EQ(port->write(bytes.data(), bytes.size()), 300);
    EXPECT_EQ(pty.receive(300), bytes);
    ASSERT_TRUE(pty.send({0x55}));
    ASSERT_TRUE(eventually([&] { return dataSeen.load() == 1; }));
    // stop is set before the wake, so a reader that wakes up finds it set and leaves its loop.
    stop = true;
    port->wake();
    reader.join();
    // The byte the reader noticed is still there to be read by this thread.
    std::uint8_t b = 0;
    EXPECT_EQ(port->read(&b, 1), 1);
    EXPECT_EQ(b, 0x55);
}

TEST(SerialPortVanished, AVanishedFarEndIsAnErrorNotAHang) {
    serial_test::VanishingLine pty;
    ASSERT_TRUE(pty.ok());
    auto port = platform::createSerialPort();
    ASSERT_TRUE(port->open(pty.path())) << port->errorText();
    pty.vanish(*port);
    // The wait has a limit, so a port that misses the loss fails the test with Timeout instead of
    // blocking it.
    EXPECT_EQ(port->waitForData(static_cast<int>(serial_test::kPatience.count())),
              WaitResult::Error);
    EXPECT_FALSE(port->errorText().empty());
    std::uint8_t b = 0;
    // -1 and not 0: a reader must not take a lost line for a quiet one.
    EXPECT_EQ(port->read(&b, 1), -1);
}

TEST(SerialPortClosed, WaitIdlesUntilWokenAndCallsFailWithAText) {
    auto port = platform::createSerialPort();
    EXPECT_FALSE(port->isOpen());
    // Waiting and waking work without an open device, so a thread can wait on a closed port and
    // still be told to stop. The wait uses up its time instead of returning an error at once.
    EXPECT_EQ(port->waitForData(10), WaitResult::Timeout);
    port->wake();
    EXPECT_EQ(port->waitForData(-1), WaitResult::Woken);

    std::uint8_t b = 0;
    EXPECT_EQ(port->bytesWaiting(), -1);
    EXPECT_EQ(port->read(&b, 1), -1);
    EXPECT_EQ(port->write(&b, 1), -1);
    // The text and the kind checked next belong to this call, the last one to fail.
    EXPECT_FALSE(port->configure(LineSettings{}));
    EXPECT_EQ(port->errorText(), "the port is not open");
    EXPECT_EQ(port->error().kind, platform::PortErrorKind::NotOpen);
    // Neither call returns anything to check here; the test only requires that they return on a
    // port that was never opened.
    port->purge(true, true);
    port->close();
}

// One path that cannot be opened. reason must occur in the error text, while kind is the value
// that code decides on.
struct OpenFailCase {
    const char* name;
    const char* path;
    const char* reason;
    platform::PortErrorKind kind;
};

class SerialPortOpenFailTest : public ::testing::TestWithParam<OpenFailCase> {};

TEST_P(SerialPortOpenFailTest, TheSystemsReasonIsKept) {
    auto port = platform::createSerialPort();
    EXPECT_FALSE(port->open(GetParam().path));
    EXPECT_FALSE(port->isOpen());
    // The two checks above still run under Wine; only those on the reason are skipped.
    SKIP_UNDER_WINE(
        "it opens a COM name that leads nowhere and fails only at its set-up, so "
        "the reason is not \"no such device\"");
    EXPECT_NE(port->errorText().find(GetParam().reason), std::string::npos) << port->errorText();
    EXPECT_NE(port->errorText().find(GetParam().path), std::string::npos) << port->errorText();
    EXPECT_EQ(port->error().kind, GetParam().kind) << port->errorText();
    EXPECT_FALSE(port->error().systemText.empty());
}

// The second POSIX row is a device that exists and can be opened, but is no terminal, so the
// refusal has to come from the terminal check and not from the open itself.
const OpenFailCase kOpenFailCases[] = {
#ifdef _WIN32
    OpenFailCase{"Missing", "\\\\.\\COM16", "no such device", platform::PortErrorKind::NotFound},
#else
    OpenFailCase{"Missing", "/dev/qt418-no-such-port", "no such device",
                 platform::PortErrorKind::NotFound},
    OpenFailCase{"NotATerminal", "/dev/null", "not a serial device",
                 platform::PortErrorKind::NotATerminal},
#endif
};

INSTANTIATE_TEST_SUITE_P(Paths, SerialPortOpenFailTest, ::testing::ValuesIn(kOpenFailCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SerialPortTest, ASecondOpenInThisProgramFailsAsBusyUntilClose) {
    SKIP_UNDER_WINE("it does not enforce an exclusive open of a COM port");
    auto second = platform::createSerialPort();
    // Both objects live in the same process, so the port must also refuse a second open that comes
    // from its own program.
    EXPECT_FALSE(second->open(pty.path()));
    EXPECT_NE(second->errorText().find("busy"), std::string::npos) << second->errorText();
    EXPECT_EQ(second->error().kind, platform::PortErrorKind::Busy);

    // Closing hands the device over, and once the second object has closed too, the first one can
    // open it again: a port object is not used up by close().
    port->close();
    EXPECT_FALSE(port->isOpen());
    ASSERT_TRUE(second->open(pty.path())) << second->errorText();
    second->close();
    EXPECT_TRUE(port->open(pty.path())) << port->errorText();
}

#ifndef _WIN32
// Root passes TIOCEXCL, so between programs the advisory lock must hold; the text names
// the holder.
TEST_F(SerialPortTest, AnotherProgramCannotOpenTheHeldDevice) {
    // The child keeps its parent's user, so permissions are not what stops it. The parent holds
    // the port open all the while.
    const std::string text = inChild(false, [&] { return openInChild(pty.path()); });
    EXPECT_NE(text.find("busy"), std::string::npos) << text;
    // getpid() runs in the parent here, so the number expected in the child's error text is that
    // of the process holding the device.
    EXPECT_NE(text.find("process " + std::to_string(::getpid())), std::string::npos) << text;
}

TEST_F(SerialPortTest, TheExclusiveFlagKeepsOutAnOrdinaryUser) {
    // Let nobody open the device at all, so that only the exclusive flag can refuse it.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
    // Only root can become another user, and only root needs to, since the exclusive flag does not
    // stop it. Any other user makes the attempt as it is.
    const bool root = ::geteuid() == 0;
    const std::string held = inChild(root, [&] {
        // A bare open() and not the port's: it takes no advisory lock, so a refusal comes from the
        // flag alone. The options keep the terminal from becoming the controlling one and keep the
        // call from waiting for a carrier.
        const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return std::string("opened");
        }
        return std::string(errno == EBUSY ? "EBUSY" : std::strerror(errno));
    });
    EXPECT_EQ(held, "EBUSY");

    port->close();
    // The same user gets in once the port is closed, which shows that the flag goes away with it
    // and that nothing else was in the way.
    const std::string released = inChild(root, [&] { return openInChild(pty.path()); });
    EXPECT_EQ(released, "opened");
}

TEST(SerialPortPermission, DeniedNamesTheGroupOfTheDevice) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Root gives the device to itself alone and opens it as nobody; a user denies it to itself.
    const bool root = ::geteuid() == 0;
    // Mode bits do not hold root back, so as root the attempt is made as nobody, whom 0600 shuts
    // out. An ordinary owner is refused by 0000.
    ASSERT_EQ(::chmod(pty.path().c_str(), root ? 0600 : 0000), 0);
    const std::string text = inChild(root, [&] { return openInChild(pty.path()); });
    EXPECT_NE(text.find("permission denied"), std::string::npos) << text;
    EXPECT_NE(text.find("belongs to group"), std::string::npos) << text;
}

// What each program asks of open(): the main program a plain line, the updater the port's own
// flow-control settings (and DTR, which a pseudo-terminal does not have) left as they were.
TEST(SerialPortOpen, FlowControlIsSwitchedOffOrLeftAsTheOptionsSay) {
    // kept says whether flow control switched on beforehand must still be on after open() and
    // configure().
    const struct {
        platform::OpenOptions::Line line;
        bool kept;
    } cases[] = {{platform::OpenOptions::Line::Plain, false},
                 {platform::OpenOptions::Line::KeepModemAndFlowControl, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        termios before = pty.line();
        before.c_iflag |= IXON | IXOFF;
        before.c_cflag |= CRTSCTS;
        ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &before), 0);
        // Whether a pseudo-terminal stores CRTSCTS is not taken for granted. If it drops the flag,
        // the check on it below is left out, since it would say nothing about the port.
        const bool ptyKeepsRtsCts = (pty.line().c_cflag & CRTSCTS) != 0;

        auto port = platform::createSerialPort();
        // The options are set before open(), which acts on them. The two numbers after the line
        // mode are the write's total time limit, a fixed part and a part for each byte.
        port->setOpenOptions({c.line, 0, 0});
        ASSERT_TRUE(port->open(pty.path())) << port->errorText();
        ASSERT_TRUE(port->configure(LineSettings{38400, 8, Parity::None, StopBits::One}))
            << port->errorText();
        const termios after = pty.line();
        EXPECT_EQ((after.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.kept);
        if (ptyKeepsRtsCts) {
            EXPECT_EQ((after.c_cflag & CRTSCTS) != 0, c.kept);
        }
        // Raw whatever the flow control: nothing is translated or swallowed but XON/XOFF.
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(after.c_oflag & OPOST, 0u);
    }
}

TEST_F(SerialPortTest, AWriteIsWaitedForWhileTheFarEndDrainsSlowly) {
    ASSERT_TRUE(port->configure(LineSettings{9600, 8, Parity::None, StopBits::One}));
    // Far more than the pseudo-terminal buffers; the far end takes 200 bytes every 40 ms
    // (5000 bytes a second), so the write waits seconds in all but never long for one byte.
    const auto data = pattern(24 * 1024);
    std::vector<std::uint8_t> got;
    std::thread farEnd([&] {
        std::uint8_t buf[200];
        // Ends the thread even if the write gives up early and the rest never comes; otherwise the
        // join below would hang. 24576 bytes at 200 a turn take 123 turns of 40 ms, about 5
        // seconds, well inside the 30.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            // Takes whatever is there, at most 200 bytes, straight from the master side, so the
            // pace is set by the sleep and not by how much is waiting.
            const ssize_t n = ::read(pty.pty().master(), buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
    });
    const long n = port->write(data.data(), data.size());
    EXPECT_EQ(n, static_cast<long>(data.size())) << port->errorText();
    farEnd.join();
    EXPECT_EQ(got, data);
}

TEST_F(SerialPortTest, AWriteGivesUpSoonAfterTheFarEndStopsTaking) {
    ASSERT_TRUE(port->configure(LineSettings{9600, 8, Parity::None, StopBits::One}));
    // The far end takes at most 15 × 256 = 3840 bytes, over at least 900 ms. The rest of the 65536
    // is more than the line can buffer, so the write must end short.
    const auto data = pattern(64 * 1024);
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> stopped{false};
    std::thread farEnd([&] {
        std::uint8_t buf[256];
        // Drains slowly for a while, then stops for good.
        for (int i = 0; i < 15; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const ssize_t n = ::read(pty.pty().master(), buf, sizeof buf);
            if (n > 0)
                taken += static_cast<std::size_t>(n);
        }
        stopped = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const long n = port->write(data.data(), data.size());
    const auto spent = std::chrono::steady_clock::now() - start;
    farEnd.join();
    EXPECT_TRUE(stopped.load()) << "gave up while the far end still took bytes";
    // Some bytes got through, so the partial count is returned even though the write failed in the
    // end.
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<long>(data.size()));
    EXPECT_NE(port->errorText().find("took nothing"), std::string::npos) << port->errorText();
    EXPECT_LT(spent, std::chrono::seconds(30)) << "a stopped line must not hang the write";
}

// The updater's bound of 100 ms and 10 ms a byte: a byte that cannot go out is given up after
// about 110 ms, not after the second that tells a stopped line.
TEST(SerialPortWrite, TheTotalTimeOutOfTheOptionsBoundsAWrite) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto port = platform::createSerialPort();
    // The limit is 100 ms plus 10 ms for each byte, so a write of one byte gets 100 + 1 × 10 = 110
    // ms.
    port->setOpenOptions({platform::OpenOptions::Line::KeepModemAndFlowControl, 100, 10});
    ASSERT_TRUE(port->open(pty.path())) << port->errorText();
    ASSERT_TRUE(port->configure(LineSettings{38400, 8, Parity::None, StopBits::One}));
    // Fill the line: nothing reads the far end.
    const auto fill = pattern(4096);
    long total = 0;
    // Writes blocks of 4096 until one is cut short, which shows that the line is full. The 64
    // turns, 256 KiB in all, only bound the loop. max() keeps a -1 from lowering the total.
    for (int i = 0; i < 64; ++i) {
        const long n = port->write(fill.data(), fill.size());
        total += std::max(n, 0L);
        if (n < static_cast<long>(fill.size()))
            break;
    }
    ASSERT_GT(total, 0);
    const std::uint8_t one = 0x42;
    const auto start = std::chrono::steady_clock::now();
    // Nothing went out, so the count is 0; running out of time does not turn it into -1.
    EXPECT_EQ(port->write(&one, 1), 0);
    const auto spent = std::chrono::steady_clock::now() - start;
    // Five milliseconds below the 110, to allow for coarse clocks. A write that gave up at once
    // would fail here.
    EXPECT_GE(spent, std::chrono::milliseconds(105));
    // The text tells which bound ended it ("timed out", not the stopped line's "took
    // nothing"); the clock only guards against a hang.
    EXPECT_LT(spent, std::chrono::seconds(20));
    EXPECT_NE(port->errorText().find("timed out"), std::string::npos) << port->errorText();
}
#endif

#ifndef _WIN32
// One error number and what it must become. An empty reason means that the row fixes only the kind
// and the start of the text.
struct ErrnoCase {
    const char* name;
    int err;
    platform::PortErrorKind kind;
    const char* reason;
};

class SerialPortErrnoTest : public ::testing::TestWithParam<ErrnoCase> {};

// The one mapping: the kind callers decide on, the words people read, the system's own text.
TEST_P(SerialPortErrnoTest, AnErrnoBecomesOneKindWithTheSystemsWords) {
    const ErrnoCase& c = GetParam();
    const platform::PortError e =
        platform::systemPortError(static_cast<unsigned long>(c.err), "cannot open", "/dev/qt418-x");
    EXPECT_EQ(e.kind, c.kind);
    // rfind() with position 0 matches only at the very start, so this is a prefix test and the
    // text may go on after the reason. With an empty reason it covers just "cannot open
    // /dev/qt418-x: ".
    EXPECT_EQ(e.text.rfind(std::string("cannot open /dev/qt418-x: ") + c.reason, 0), 0u) << e.text;
    EXPECT_EQ(e.systemText, std::strerror(c.err));
}

// EWOULDBLOCK stands beside EBUSY because a lock held elsewhere reports it, and to the caller both
// mean that the device is in use.
INSTANTIATE_TEST_SUITE_P(
    Codes, SerialPortErrnoTest,
    ::testing::Values(
        ErrnoCase{"ENOENT", ENOENT, platform::PortErrorKind::NotFound, "no such device"},
        ErrnoCase{"ENXIO", ENXIO, platform::PortErrorKind::NotFound, "no such device"},
        ErrnoCase{"EACCES", EACCES, platform::PortErrorKind::Permission, "permission denied"},
        ErrnoCase{"EBUSY", EBUSY, platform::PortErrorKind::Busy, "busy"},
        ErrnoCase{"EWOULDBLOCK", EWOULDBLOCK, platform::PortErrorKind::Busy, "busy"},
        ErrnoCase{"ENOTTY", ENOTTY, platform::PortErrorKind::NotATerminal, "not a serial device"},
        ErrnoCase{"EIO", EIO, platform::PortErrorKind::Gone, "input/output error"},
        ErrnoCase{"EMFILE", EMFILE, platform::PortErrorKind::Resource, ""},
        ErrnoCase{"EINVAL", EINVAL, platform::PortErrorKind::Other, ""}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

// Without its wake-up channel (the process out of descriptors) a port could never be woken:
// it refuses to open, and a wait returns at once instead of hanging whoever waits to stop it.
TEST(SerialPortWakeChannel, APortThatCannotBeWokenDoesNotOpenAndDoesNotWait) {
    TestLine line;
    ASSERT_TRUE(line.ok());
    // Switched on before the port is created and off only after open(), so the failure is in force
    // whichever of the two steps needs the channel.
    platform::testhook::SetWakeChannelFails(true);
    auto port = platform::createSerialPort();
    EXPECT_FALSE(port->open(line.path()));
    // The switch is shared by the whole program and must be reset before the next test. That is
    // why the line above is an EXPECT: an ASSERT would return and leave it on.
    platform::testhook::SetWakeChannelFails(false);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->error().kind, platform::PortErrorKind::Resource) << port->errorText();
    EXPECT_NE(port->errorText().find("wake-up"), std::string::npos) << port->errorText();

    // -1 asks for a wait without limit, which only data or a wake could end. Neither can come
    // here, so the call has to return Error by itself.
    auto waited = std::async(std::launch::async, [&] { return port->waitForData(-1); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a wait nothing can end";
    EXPECT_EQ(waited.get(), WaitResult::Error);

    // Once the system has descriptors again the same object opens.
    EXPECT_TRUE(port->open(line.path())) << port->errorText();
}
