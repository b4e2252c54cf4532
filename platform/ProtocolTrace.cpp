/*
 * Turns calls about port events into text lines and appends them to one trace file. The event
 * methods format their details and go through line() or lineHex(), which take the mutex, build one
 * line in buffer_ and pass it to writeOut(). Depending on the state, writeOut() holds the text in
 * memory, writes and flushes it, or drops it. append(), writeOut() and report() take no lock
 * themselves and must run with the mutex held. A path goes straight to open(), or through
 * openLater() and then activate(), which opens the file and adds the held lines.
 */
#include "platform/ProtocolTrace.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Opens path for appending without ever waiting: a FIFO put at the path after the caller looked
// would block a plain open until a reader came, and hang the program before its first byte.
std::FILE* openForAppending(const std::string& path, std::string& error) {
#ifdef _WIN32
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        error = std::strerror(errno);
    return file;
#else
    // With O_NONBLOCK a FIFO that has no reader fails at once instead of waiting. O_APPEND puts
    // each write at the current end of the file, even when another process has added to it, and
    // O_CLOEXEC keeps the descriptor out of programs this one executes.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // A FIFO that already has a reader does open, so the type is checked too, and on the
    // descriptor: the path could name something else by now.
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        error = "a pipe, not a file";
        ::close(fd);
        return nullptr;
    }
    // Writes wait as before once it is known to be a file or a device.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here the stream owns the descriptor and fclose() closes both; only when fdopen() fails
    // must the descriptor be closed by hand.
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        // Taken before close(), which may overwrite errno.
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
#endif
}

// What a trace named for later keeps until it opens: port probes at start, not a write.
constexpr std::size_t kMaxHeldBytes = 64u << 10;

constexpr char kHeading[] =
    "# qt418 protocol trace: microseconds since the start, event, details; bytes in hex\n";

std::string sessionLine() {
    const std::time_t now = std::time(nullptr);
    char when[64] = "";
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return std::string("# session started ") + when + "\n";
}

// Compares the files and not their spellings, so a link or a relative path to the same file is
// found. A path that does not exist yet counts as different, which lets a new trace file be
// created.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b),
                                       ec) &&
           !ec;
}

const char* parityLetter(Parity p) {
    switch (p) {
        case Parity::None:
            return "N";
        case Parity::Odd:
            return "O";
        case Parity::Even:
            return "E";
        case Parity::Mark:
            return "M";
        case Parity::Space:
            return "S";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

const char* stopBitsText(StopBits s) {
    switch (s) {
        case StopBits::One:
            return "1";
        case StopBits::OneAndHalf:
            return "1.5";
        case StopBits::Two:
            return "2";
    }
    return "?";
}

}  // namespace

std::string frameText(const LineSettings& settings) {
    return std::to_string(settings.dataBits) + parityLetter(settings.parity) +
           stopBitsText(settings.stopBits);
}

ProtocolTrace::~ProtocolTrace() {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr)
        std::fclose(file_);
}

// The clock starts here, not at activate(), so held lines carry times from this call on. Naming a
// file again drops the lines held so far.
void ProtocolTrace::openLater(const std::string& path) {
    std::lock_guard lock(mutex_);
    pendingPath_ = path;
    held_.clear();
    start_ = std::chrono::steady_clock::now();
}

bool ProtocolTrace::activate(const std::vector<std::string>& notThese) {
    std::string path;
    std::string held;
    std::chrono::steady_clock::time_point started;
    {
        // The state is taken out under the lock, which is released before open(): that locks the
        // same non-recursive mutex and would deadlock.
        std::lock_guard lock(mutex_);
        if (file_ != nullptr)
            return true;
        if (pendingPath_.empty() || failed_)
            return false;
        path = pendingPath_;
        held.swap(held_);
        // The name is used up even if open() then fails: later lines are dropped and another
        // activate() returns false.
        pendingPath_.clear();
        started = start_;
    }
    if (!open(path, notThese))
        return false;
    std::lock_guard lock(mutex_);
    start_ = started;  // the held lines' times stay true
    // The heading is already written, so only the held lines go out now. With none held, writing
    // zero bytes counts as success.
    buffer_ = held;
    writeOut();
    return !failed_;
}

bool ProtocolTrace::open(const std::string& path, const std::vector<std::string>& notThese) {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    failed_ = false;
    // Must come before the opening, because the heading is written right after it. Empty names in
    // the list are skipped.
    for (const std::string& other : notThese) {
        if (!other.empty() && sameFile(path, other)) {
            errorText_ = path + ": is " + other + ", which this session reads; name another file";
            failed_ = true;
            report();
            return false;
        }
    }
    // Appending: an earlier session's trace is what support asks for, so it is never emptied.
    std::string error;
    file_ = openForAppending(path, error);
    if (file_ == nullptr) {
        errorText_ = path + ": " + error;
        failed_ = true;
        report();
        return false;
    }
    errorText_.clear();
    path_ = path;
    start_ = std::chrono::steady_clock::now();
    buffer_ = kHeading + sessionLine();
    writeOut();
    return !failed_;
}

bool ProtocolTrace::isOpen() const {
    std::lock_guard lock(mutex_);
    // Still true after a failed write, since file_ stays set until the next open(); failed() tells
    // the difference.
    return file_ != nullptr || !pendingPath_.empty();
}

std::string ProtocolTrace::errorText() const {
    std::lock_guard lock(mutex_);
    return errorText_;
}

bool ProtocolTrace::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

// Starts a line with the time right-aligned in 12 columns and the event padded to 8, the length of
// OPENFAIL, so that details line up. The steady clock keeps the times in order when the system
// time is changed. Expects buffer_ to be empty.
void ProtocolTrace::append(const char* event) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    char head[48];
    std::snprintf(head, sizeof head, "%12lld %-8s", static_cast<long long>(us), event);
    buffer_ += head;
}

void ProtocolTrace::line(const char* event, const std::string& detail) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr && pendingPath_.empty())
        return;
    append(event);
    if (!detail.empty()) {
        buffer_ += ' ';
        buffer_ += detail;
    } else {
        // The padding would otherwise trail: CANCEL without details carries two spaces, removed
        // here.
        while (!buffer_.empty() && buffer_.back() == ' ')
            buffer_.pop_back();
    }
    buffer_ += '\n';
    writeOut();
}

// The bytes 06 and A5 give "2: 06 A5" after the event: the count, a colon, then a space and two
// digits for each byte. A count of 0 gives "0:" and data is not read.
void ProtocolTrace::lineHex(const char* event, const std::uint8_t* data, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::lock_guard lock(mutex_);
    if (file_ == nullptr && pendingPath_.empty())
        return;
    append(event);
    buffer_ += ' ';
    buffer_ += std::to_string(count);
    buffer_ += ':';
    for (std::size_t i = 0; i < count; ++i) {
        // The array has no terminating zero, so append() is told its length.
        const char hex[3] = {' ', kDigits[data[i] >> 4], kDigits[data[i] & 0x0F]};
        buffer_.append(hex, 3);
    }
    buffer_ += '\n';
    writeOut();
}

void ProtocolTrace::opened(const std::string& device, const LineSettings& settings) {
    line("OPEN", device + " " + std::to_string(settings.baudRate) + " " + frameText(settings));
}

void ProtocolTrace::openFailed(const std::string& name, const std::string& reason) {
    line("OPENFAIL", name + (reason.empty() ? std::string() : ": " + reason));
}

void ProtocolTrace::written(const std::uint8_t* data, std::size_t count) {
    lineHex("TX", data, count);
}

void ProtocolTrace::received(const std::uint8_t* data, std::size_t count) {
    lineHex("RX", data, count);
}

void ProtocolTrace::writeFailed(std::size_t count, const std::string& reason) {
    line("TXFAIL", std::to_string(count) + (reason.empty() ? std::string() : ": " + reason));
}

void ProtocolTrace::timedOut(int ms, const std::string& what) {
    line("TIMEOUT",
         "after " + std::to_string(ms) + " ms" + (what.empty() ? std::string() : " " + what));
}

void ProtocolTrace::cancelled(const std::string& what) {
    line("CANCEL", what);
}

void ProtocolTrace::closed(const std::string& device) {
    line("CLOSE", device);
}

void ProtocolTrace::step(const std::string& name, int result) {
    // 0 and 1 are printed as they are and other values in hex, so 17 becomes 0x11.
    if (result == 0 || result == 1) {
        line("STEP", name + " " + std::to_string(result));
        return;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(result));
    line("STEP", name + " " + code);
}

void ProtocolTrace::result(const std::string& text) {
    line("RESULT", text);
}

void ProtocolTrace::note(const std::string& text) {
    line("NOTE", text);
}

void ProtocolTrace::flush() {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr && !failed_)
        std::fflush(file_);
}

// Leaves buffer_ empty on every path, which is what lets append() start a fresh line.
void ProtocolTrace::writeOut() {
    // The limit is tested before adding, so the held text may pass 64 KiB by the last line added.
    // After that, lines fall through to the next branch and are dropped: the earliest ones are
    // kept.
    if (file_ == nullptr && !pendingPath_.empty() && held_.size() < kMaxHeldBytes) {
        held_ += buffer_;
        buffer_.clear();
        return;
    }
    if (file_ == nullptr || failed_) {
        buffer_.clear();
        return;
    }
    // Both calls are checked, because a full disk may show only when the stdio buffer is flushed.
    const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size() &&
                    std::fflush(file_) == 0;
    buffer_.clear();
    if (!ok) {
        errorText_ = path_ + ": " + std::strerror(errno) + " (the trace stops here)";
        // Later lines are dropped above, so a write failure is reported once and not for every
        // line.
        failed_ = true;
        report();
    }
}

// The stream is borrowed: it is not closed here and must stay valid while the trace may still
// fail. Set it before open() to have a failed opening reported.
void ProtocolTrace::reportFailuresTo(std::FILE* to, const std::string& program) {
    std::lock_guard lock(mutex_);
    reportTo_ = to;
    program_ = program;
}

// The caller sets errorText_ first. As the mutex is held, calling a public method that locks it
// would deadlock here.
void ProtocolTrace::report() {
    if (reportTo_ != nullptr) {
        std::fprintf(reportTo_, "%s: the protocol trace is not written: %s\n", program_.c_str(),
                     errorText_.c_str());
        std::fflush(reportTo_);
    }
}

}  // namespace platform
