// The one port check: the kind of each outcome on real devices, and the permission advice over
// the facts a system can show.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/PortStatus.h"
#include "platform/SerialPort.h"
#include "tests/serial/PtyPair.h"

namespace {

using platform::PortKind;

// One pseudo-terminal is checked twice, first untouched and then while held open, so the move from
// Free to Busy can only come from the holder. The remaining kinds need no pair: a path that does
// not exist, a device that is not a terminal, and an empty path.
TEST(PortCheck, KindsOnRealDevices) {
    serial_test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    platform::PortStatus free = platform::checkDevice("COM2", pty.path(), "named");
    EXPECT_EQ(free.kind, PortKind::Free) << free.problem;
    EXPECT_TRUE(free.opens);
    EXPECT_TRUE(free.problem.empty());

    // The holder must stay open until the busy check has returned; closing it earlier would make
    // the port Free again.
    const std::unique_ptr<platform::SerialPort> holder = platform::createSerialPort();
    ASSERT_TRUE(holder->open(pty.path())) << holder->errorText();
    const platform::PortStatus busy = platform::checkDevice("COM2", pty.path(), "named");
    EXPECT_EQ(busy.kind, PortKind::Busy);
    EXPECT_FALSE(busy.opens);
    EXPECT_FALSE(busy.systemText.empty());
    // Only this process holds it (and its far end): it is named.
    EXPECT_NE(busy.holder.find("process " + std::to_string(::getpid())), std::string::npos)
        << busy.holder;
    EXPECT_NE(busy.problem.find("busy"), std::string::npos) << busy.problem;
    holder->close();

    const platform::PortStatus missing =
        platform::checkDevice("COM3", "/nonexistent/qt418-port", "named");
    EXPECT_EQ(missing.kind, PortKind::Missing);
    EXPECT_EQ(missing.problem, "no such device");

    // The null device exists and can be opened, so this outcome has to come from it not being a
    // terminal, which keeps Other apart from Missing.
    const platform::PortStatus other = platform::checkDevice("COM4", "/dev/null", "named");
    EXPECT_EQ(other.kind, PortKind::Other);
    EXPECT_EQ(other.problem, "not a serial device");

    // With an empty path there is nothing to open, and the third argument, elsewhere the way the
    // name was mapped, turns up as the reason in the status text.
    const platform::PortStatus unmapped = platform::checkDevice("COM5", "", "nothing there");
    EXPECT_EQ(unmapped.kind, PortKind::Missing);
    EXPECT_EQ(platform::portStatusText(unmapped), "COM5: nothing there");
}

TEST(PortCheck, ComNameIsResolvedOnce) {
    serial_test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ::setenv("QT418_COM77", pty.path().c_str(), 1);
    // The variable is needed only during this call: the returned status carries the device and the
    // mapping text, so both can be compared after it is unset.
    const platform::PortStatus s = platform::checkPort("COM77");
    ::unsetenv("QT418_COM77");
    EXPECT_EQ(s.device, pty.path());
    EXPECT_EQ(s.mapping, "set by QT418_COM77");
    EXPECT_EQ(s.kind, PortKind::Free);
}

TEST(PermissionAdvice, SaysOnlyWhatWouldHelp) {
    // inGroupNow stands for the groups of the running session, inGroupListed for membership on
    // record; only their difference leads to the advice to log in again.
    struct Case {
        unsigned mode;
        const char* group;
        bool inGroupNow;
        bool inGroupListed;
        const char* expected;
    };
    // Group advice needs both group bits and a group name. Mode 0660 gives the group read and
    // write, so joining helps; 0640 gives it read only and 0620 write only, so even a listed
    // member is told that only the owner may open the device. The 0660 row with an empty group
    // name ends the same way. Someone already in the group gets the bare refusal, as no advice
    // would help.
    const Case cases[] = {
        {0660, "dialout", false, false,
         "permission denied: join the group \"dialout\" and log in again"},
        {0660, "dialout", false, true,
         "permission denied: tech is in the group \"dialout\" but not in this session: log in "
         "again"},
        {0660, "dialout", true, true, "permission denied"},
        {0600, "root", false, false,
         "permission denied: only its owner root may open /dev/ttyS0 (mode 0600)"},
        {0640, "dialout", false, false,
         "permission denied: only its owner root may open /dev/ttyS0 (mode 0640)"},
        {0620, "tty", false, true,
         "permission denied: only its owner root may open /dev/ttyS0 (mode 0620)"},
        {0660, "", false, false,
         "permission denied: only its owner root may open /dev/ttyS0 (mode 0660)"},
    };
    for (const Case& c : cases) {
        platform::AccessFacts f;
        f.device = "/dev/ttyS0";
        f.mode = c.mode;
        f.ownerName = "root";
        f.groupName = c.group;
        f.inGroupNow = c.inGroupNow;
        f.inGroupListed = c.inGroupListed;
        f.userName = "tech";
        EXPECT_EQ(platform::permissionAdvice(f), c.expected)
            << std::oct << c.mode << " " << c.group;
    }
}

// A real refusal: a device of mode 0600 owned by root, checked by a user who is not root.
TEST(PermissionAdvice, RealDeviceOnlyItsOwnerMayOpen) {
    // A user who is not root cannot give the device to root, so all mode bits are taken away
    // instead; an owner without bits is refused too.
    if (::geteuid() != 0) {
        // Not root: the device made here is this user's own; the table above covers the advice.
        serial_test::PtyPair pty;
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(::chmod(pty.path().c_str(), 0000), 0);
        const platform::PortStatus s = platform::checkDevice("COM2", pty.path(), "named");
        EXPECT_EQ(s.kind, PortKind::NoPermission) << s.problem;
        return;
    }
    // Root passes mode checks whatever the bits say, so the refusal can only be seen from a
    // process that has become another user.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    serial_test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::chown(pty.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(pty.path().c_str(), 0600), 0);
    // Expectations that fail in a forked child would not count in the parent, so the child sends
    // its result back through a pipe as text.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(report[0]);
        // The groups go first and the user last: after setuid the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        const platform::PortStatus s = platform::checkDevice("COM2", pty.path(), "named");
        const std::string text = std::to_string(static_cast<int>(s.kind)) + " " + s.problem;
        if (::write(report[1], text.data(), text.size()) < 0)
            ::_exit(4);
        ::_exit(0);
    }
    ::close(report[1]);
    // Reading ends when the last write end is closed, which is why the parent closed its own copy
    // first; otherwise the loop would wait forever.
    std::string text;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Exit code 3 means the child could not change user, 4 that it could not write its result.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, std::to_string(static_cast<int>(PortKind::NoPermission)) +
                        " permission denied: only its owner root may open " + pty.path() +
                        " (mode 0600)");
}

}  // namespace
