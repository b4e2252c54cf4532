/*
 * Finds out whether ports can be used by really opening them, and words the result for a person.
 * The check functions settle which device each name stands for and hand it to checkDevice, which
 * opens and closes it, turns the error into a PortKind and looks for the holder of a busy port.
 * explain then writes the problem from those fields, so it has to run last, and portStatusText
 * joins name, device and problem into the final text. On Linux the holder comes from a walk
 * through /proc; the advice on a refused open comes from the device's mode and the user's groups.
 */
#include "platform/PortStatus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/ComPortMap.h"
#include "platform/SerialPort.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#if defined(__linux__)
constexpr unsigned kPtySlaveMajorFirst = 136;  // Unix98 pty slaves: majors 136 to 143
constexpr unsigned kPtySlaveMajorLast = 143;

// The pty index of /dev/pts/N, or -1 for another device.
long ptyIndexOf(const struct stat& st) {
    const unsigned major = ::major(st.st_rdev);
    if (major < kPtySlaveMajorFirst || major > kPtySlaveMajorLast)
        return -1;
    // Each major covers 256 slaves, so major 137 with minor 4 is index 260, /dev/pts/260.
    return static_cast<long>((major - kPtySlaveMajorFirst) * 256 + ::minor(st.st_rdev));
}

// Empty when the process has ended in the meantime; portHolder then names it by its number alone.
std::string commOf(const std::string& pid) {
    std::string comm;
    std::ifstream commFile("/proc/" + pid + "/comm");
    std::getline(commFile, comm);
    return comm;
}

// Whether fd of pid is a pty master whose slave has this index ("tty-index" in fdinfo).
bool isMasterOf(const std::string& pid, const char* fd, long index) {
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(info, line)) {
        // The number starts after the 10 characters of "tty-index:", and strtol skips the blanks
        // before it. A descriptor without such a line is no pty master.
        if (line.rfind("tty-index:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) == index;
    }
    return false;
}
#endif

// What a failed open means to someone choosing a port.
PortKind kindOf(PortErrorKind kind) {
    switch (kind) {
        case PortErrorKind::None:
            return PortKind::Free;
        case PortErrorKind::Permission:
            return PortKind::NoPermission;
        case PortErrorKind::Busy:
            return PortKind::Busy;
        case PortErrorKind::NotFound:
            return PortKind::Missing;
        // Errors without a kind of their own end here; explain tells them apart again by openError
        // and the system's text.
        default:
            return PortKind::Other;
    }
}

// Reads kind, holder, device, openError and systemText, so these must be filled in before the
// call.
void explain(PortStatus& s) {
    switch (s.kind) {
        case PortKind::Free:
            s.problem.clear();
            break;
        case PortKind::Busy:
            s.problem = "busy, another program holds it";
            if (!s.holder.empty())
                s.problem += " (" + s.holder + ")";
            break;
        case PortKind::Missing:
#ifdef _WIN32
            // The device is only the port's name in the system's spelling.
            s.problem = "no such port";
#else
            s.problem = "no such device";
#endif
            break;
        case PortKind::NoPermission:
#ifndef _WIN32
            s.problem = permissionAdvice(accessFactsOf(s.device));
#else
            s.problem = "permission denied";
#endif
            break;
        case PortKind::Other:
            // The system's own words are used only when the error isn't NotATerminal and there are
            // any.
            s.problem = s.openError == PortErrorKind::NotATerminal ? "not a serial device"
                        : s.systemText.empty()                     ? "cannot be opened"
                                                                   : s.systemText;
            break;
    }
}

}  // namespace

// Names one process that has the device open, or returns an empty string. Empty doesn't prove that
// nobody holds it: processes whose descriptors this user may not list are passed over.
std::string portHolder(const std::string& device) {
#if defined(__linux__)
    struct stat target {};
    if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        return {};
    // -1 for a device that isn't a pty slave, which turns off the search for masters below.
    const long ptyIndex = ptyIndexOf(target);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return {};
    std::string farEnd;  // a process that holds the master too: the simulator or terminal
    std::string result;
    while (const dirent* pe = ::readdir(proc)) {
        const char* name = pe->d_name;
        // Process folders start with a digit from 1 to 9; the other entries of /proc are skipped.
        if (*name < '1' || *name > '9')
            continue;
        const std::string pid = name;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;
        bool holds = false;
        bool holdsMaster = false;
        while (const dirent* fe = ::readdir(fds)) {
            if (fe->d_name[0] == '.')
                continue;
            struct stat st {};
            // stat follows the link to the opened file itself. It fails for a descriptor closed
            // since the folder was read, which is then skipped.
            if (::stat((fdDir + "/" + fe->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            // Device numbers are compared, not paths, so a process that opened the port through
            // another name or a link is found too.
            if (st.st_rdev == target.st_rdev)
                holds = true;
            else if (ptyIndex >= 0 && isMasterOf(pid, fe->d_name, ptyIndex))
                holdsMaster = true;
        }
        ::closedir(fds);
        // Holding just the master doesn't make a process the holder, since the slave may still be
        // free for others.
        if (!holds)
            continue;
        const std::string comm = commOf(pid);
        const std::string text = "process " + pid + (comm.empty() ? "" : " (" + comm + ")");
        // A process with both ends open is probably not the one in the way, so the first such
        // process is only kept in reserve while the search goes on.
        if (holdsMaster) {
            if (farEnd.empty())
                farEnd = text;
            continue;
        }
        // The first process that holds the device without the master settles it.
        result = text;
        break;
    }
    ::closedir(proc);
    // Only the far end holds it: then it is the holder after all.
    return result.empty() ? farEnd : result;
#else
    (void)device;
    return {};
#endif
}

std::string permissionAdvice(const AccessFacts& f) {
    std::string text = "permission denied";
    // Both group bits, read and write, are needed: mode 0660 passes, while 0640 leaves 040 and
    // goes on to the owner's text.
    const bool groupMayUse = (f.mode & 060u) == 060u;
    if (groupMayUse && !f.groupName.empty()) {
        if (f.inGroupNow)
            return text;  // something else keeps the user out; no advice would be true
        // The group database already lists the user, but a session keeps the groups it got at
        // login, so joining again would change nothing.
        if (f.inGroupListed)
            return text + ": " +
                   (f.userName.empty() ? std::string("you are") : f.userName + " is") +
                   " in the group \"" + f.groupName + "\" but not in this session: log in again";
        return text + ": join the group \"" + f.groupName + "\" and log in again";
    }
    char mode[8];
    // The mask leaves at most four octal digits, so the text fits the buffer: 0600 prints as
    // "0600".
    std::snprintf(mode, sizeof mode, "%04o", f.mode & 07777u);
    return text + ": only its owner" + (f.ownerName.empty() ? "" : " " + f.ownerName) +
           " may open " + f.device + " (mode " + mode + ")";
}

AccessFacts accessFactsOf(const std::string& device) {
    AccessFacts f;
    f.device = device;
#ifndef _WIN32
    struct stat st {};
    // When the device can't be examined, only its name is filled in and the other facts keep their
    // defaults.
    if (::stat(device.c_str(), &st) != 0)
        return f;
    f.mode = st.st_mode & 07777u;
    // getpwuid and getgrgid return storage that later calls may overwrite, so each name is copied
    // before the next lookup.
    if (const passwd* owner = ::getpwuid(st.st_uid))
        f.ownerName = owner->pw_name;
    const group* g = ::getgrgid(st.st_gid);
    if (g != nullptr)
        f.groupName = g->gr_name;
    // me is used again for the group list further down, so no other passwd lookup may come in
    // between.
    const passwd* me = ::getpwuid(::geteuid());
    if (me != nullptr)
        f.userName = me->pw_name;
    // This session's groups.
    if (::getegid() == st.st_gid)
        f.inGroupNow = true;
    // A size of 0 asks only for the count. The effective group is tested separately above because
    // POSIX lets getgroups leave it out.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            f.inGroupNow = f.inGroupNow || groups[static_cast<std::size_t>(i)] == st.st_gid;
    }
    // The group database: membership that a new login would bring.
    if (me != nullptr) {
        int n = 64;
        std::vector<gid_t> listed(static_cast<std::size_t>(n));
        // A negative result means the list was too short, with n now holding the size needed: for
        // 70 groups the first try with 64 fails and the second has room.
        if (::getgrouplist(me->pw_name, me->pw_gid, listed.data(), &n) < 0 && n > 0) {
            listed.resize(static_cast<std::size_t>(n));
            ::getgrouplist(me->pw_name, me->pw_gid, listed.data(), &n);
        }
        for (int i = 0; i < n && i < static_cast<int>(listed.size()); ++i)
            f.inGroupListed = f.inGroupListed || listed[static_cast<std::size_t>(i)] == st.st_gid;
    }
#endif
    return f;
}

PortStatus checkDevice(const std::string& name, const std::string& device,
                       const std::string& mapping) {
    PortStatus s;
    s.name = name;
    s.device = device;
    s.mapping = mapping;
    if (device.empty()) {
        // No open is tried and explain isn't called, so the reason stays in mapping alone.
        s.kind = PortKind::Missing;
        return s;  // the mapping says why
    }
    // The real open, closed at once: what it says is what a write would meet.
    const std::unique_ptr<SerialPort> port = createSerialPort();
    if (port->open(device)) {
        port->close();
    } else {
        const PortError e = port->error();
        s.openError = e.kind;
        s.systemText = e.systemText;
    }
    // After a successful open, openError still has its initial value, and that is what kindOf
    // translates here.
    s.kind = kindOf(s.openError);
    // Looked up only for a busy port, as the search goes through every process, and before
    // explain, which puts the holder into the problem text.
    if (s.kind == PortKind::Busy)
        s.holder = portHolder(device);
    s.opens = s.kind == PortKind::Free;
    explain(s);
    return s;
}

PortStatus checkPort(const std::string& name) {
    std::string mapping;
    // Reads the devices present anew for this one name; checkPorts shares one reading among all
    // its names.
    const std::string device = devicePathForPortName(name, &mapping);
    return checkDevice(name, device, mapping);
}

std::vector<PortStatus> checkPorts(int count) {
    std::vector<PortStatus> out;
    // Read once before the loop, so all names are mapped against the same list even if an adapter
    // is plugged in meanwhile.
    const std::vector<std::string> present = serialDevicesPresent();
    for (int n = 1; n <= count; ++n) {
        const std::string name = "COM" + std::to_string(n);
        std::string mapping;
        const std::string device = devicePathForPortName(name, present, &mapping);
        out.push_back(checkDevice(name, device, mapping));
    }
    return out;
}

std::vector<PortStatus> checkComPorts(const std::vector<ComPortEntry>& ports) {
    std::vector<PortStatus> out;
    // Device and reason are taken from the entry as they stand; nothing is mapped again.
    for (const ComPortEntry& e : ports)
        out.push_back(checkDevice(e.name, e.device, e.reason));
    return out;
}

std::string portStatusText(const PortStatus& status) {
    std::string text = status.name + ": ";
#ifdef _WIN32
    // "\\.\COM5" says nothing that "COM5" does not; whether the system lists it does.
    if (!status.mapping.empty() && comPortNumber(status.name) != 0) {
        text += status.mapping;
    } else
#endif
        if (status.device.empty()) {
        // Without a device the mapping takes its place, since it says why there is none.
        text += status.mapping.empty() ? std::string("no device") : status.mapping;
    } else {
        text += status.device;
        // Gives, for example, "COM1: /dev/ttyUSB0 (the 1st serial device present)".
        if (!status.mapping.empty())
            text += " (" + status.mapping + ")";
    }
    // The problem goes on a second line, and only for a port that doesn't open.
    if (!status.opens && !status.problem.empty())
        text += "\n" + status.problem;
    return text;
}

}  // namespace platform
