#include "plv724/firmware/RegularFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace firmware {
namespace {

#ifdef _WIN32
using StatBuf = struct _stat64;
bool IsRegular(const StatBuf& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
std::string Kind(const StatBuf& st) {
    switch (st.st_mode & _S_IFMT) {
        case _S_IFDIR:
            return "a folder";
        case _S_IFCHR:
            return "a device";
        case _S_IFIFO:
            return "a pipe";
        default:
            return "no regular file";
    }
}
#else
using StatBuf = struct stat;
bool IsRegular(const StatBuf& st) {
    return S_ISREG(st.st_mode);
}
std::string Kind(const StatBuf& st) {
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO (named pipe)";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "no regular file";
}
#endif

}  // namespace

std::string OpenedFile::Reason() const {
    if (!notRegular.empty())
        return "it is " + notRegular + ", not a regular file";
    return error != 0 ? std::strerror(error) : "unknown error";
}

OpenedFile OpenRegularFile(const std::string& name) {
    OpenedFile opened;
    StatBuf st{};
#ifdef _WIN32
    // Devices such as CON or NUL and pipes are refused by their path before they are opened.
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(name), ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        opened.notRegular = std::filesystem::is_directory(status) ? "a folder" : "no regular file";
        return opened;
    }
    errno = 0;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        opened.error = errno != 0 ? errno : ENOENT;
        return opened;
    }
    opened.file.reset(f);
    if (_fstat64(_fileno(f), &st) != 0) {
        opened.error = errno;
        opened.file.reset();
        return opened;
    }
#else
    // Looked at before the open, so that not even opening touches a device; and again after
    // it on what was opened, which may have been swapped in between. O_NONBLOCK makes the
    // open of a FIFO return at once instead of waiting for a writer.
    if (::stat(name.c_str(), &st) == 0 && !IsRegular(st)) {
        opened.notRegular = Kind(st);
        return opened;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    if (::fstat(fd, &st) != 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    if (IsRegular(st)) {
        // Of no effect on a regular file; cleared so that reads are plain blocking reads.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::FILE* f = IsRegular(st) ? ::fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        opened.error = errno;
        ::close(fd);
        if (!IsRegular(st))
            opened.notRegular = Kind(st);
        return opened;
    }
    opened.file.reset(f);
#endif
    if (!IsRegular(st)) {
        opened.file.reset();
        opened.notRegular = Kind(st);
        return opened;
    }
    opened.size = static_cast<std::uint64_t>(st.st_size);
    return opened;
}

}  // namespace firmware
