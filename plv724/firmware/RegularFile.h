// Opening the files that the programs read (SFL files, key files) only when they are regular
// files: a FIFO would block the open or the read for ever, a device could be read without end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace firmware {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct OpenedFile {
    FilePtr file;            // null when the file was not opened
    std::uint64_t size = 0;  // its size when it was opened
    int error = 0;           // errno of a failed open, 0 otherwise
    std::string notRegular;  // "a FIFO", "a folder", ...: what it is instead of a regular file
    // Why it was not opened, in words: "it is a FIFO, not a regular file" or the system's text.
    std::string Reason() const;
};

// Opens `name` for reading in binary mode, following links, when it is a regular file. Never
// blocks: what is no regular file is refused, also when it was swapped in after the check.
OpenedFile OpenRegularFile(const std::string& name);

}  // namespace firmware
