#include "plv724/firmware/SflLines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/Errors.h"

namespace firmware {
namespace {

constexpr char kEndOfText = 0x1A;
// Few reads for a full-size file, and the chunk stays in the processor's cache.
constexpr std::size_t kChunkBytes = 64 * 1024;

std::string SystemErrorText(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

EInOutError TooLarge(const std::string& fileName) {
    return EInOutError("\"" + EscapeControls(fileName) +
                       "\" is larger than 16 MiB: it is no SFL file (a whole firmware image as "
                       "S-records is under 1.5 MiB), and it is not read.");
}

}  // namespace

SflLineReader SflLineReader::OpenFile(const std::string& fileName) {
    SflLineReader reader;
    reader.fileName_ = fileName;
    OpenedFile opened = OpenRegularFile(fileName);
    if (!opened.file) {
        throw EInOutError("Cannot open file \"" + EscapeControls(fileName) +
                          "\": " + opened.Reason() + ".");
    }
    if (opened.size > kMaxSflFileBytes)
        throw TooLarge(fileName);
    reader.file_ = std::move(opened.file);
    return reader;
}

SflLineReader SflLineReader::FromText(std::string_view text) {
    SflLineReader reader;
    reader.begin_ = text.data();
    reader.end_ = text.data() + text.size();
    if (const void* eot = std::memchr(text.data(), kEndOfText, text.size())) {
        reader.end_ = static_cast<const char*>(eot);
        reader.endOfTextByte_ = true;
    }
    reader.textEnded_ = true;
    return reader;
}

// Keeps the unread part, reads one more chunk behind it; false when nothing more came.
bool SflLineReader::Refill() {
    if (textEnded_ || !file_) {
        return false;
    }
    const std::size_t kept = static_cast<std::size_t>(end_ - begin_);
    if (buffer_.size() < kept + kChunkBytes) {
        // A line longer than a chunk grows the buffer; lines have no length limit. Doubling
        // keeps the copying in proportion to the line: growing by one chunk at a time made a
        // file of one 64 MiB line take over a minute to read.
        std::vector<char> bigger(std::max(kept + kChunkBytes, 2 * buffer_.size()));
        if (kept > 0)
            std::memcpy(bigger.data(), begin_, kept);
        bytesCopied_ += kept;
        buffer_.swap(bigger);
    } else if (kept > 0 && begin_ != buffer_.data()) {
        std::memmove(buffer_.data(), begin_, kept);
        bytesCopied_ += kept;
    }
    char* const fresh = buffer_.data() + kept;
    errno = 0;
    const std::size_t got = std::fread(fresh, 1, kChunkBytes, file_.get());
    if (got < kChunkBytes) {
        if (std::ferror(file_.get())) {
            throw EInOutError("Cannot read file \"" + EscapeControls(fileName_) +
                              "\": " + SystemErrorText(errno) + ".");
        }
        textEnded_ = true;
    }
    // The size was checked at the open; a file that has grown since is held to it too.
    bytesRead_ += got;
    if (bytesRead_ > kMaxSflFileBytes) {
        file_.reset();
        throw TooLarge(fileName_);
    }
    begin_ = buffer_.data();
    end_ = fresh + got;
    if (const void* eot = std::memchr(fresh, kEndOfText, got)) {
        end_ = static_cast<const char*>(eot);
        textEnded_ = true;
        endOfTextByte_ = true;
    }
    if (textEnded_) {
        file_.reset();  // closed as soon as the text is known to end
    }
    return got > 0;
}

bool SflLineReader::NextRaw(std::string_view& line) {
    std::size_t searched = 0;  // bytes of the unread text already known to hold no LF
    for (;;) {
        const std::size_t available = static_cast<std::size_t>(end_ - begin_);
        const void* lf = available > searched
                             ? std::memchr(begin_ + searched, '\n', available - searched)
                             : nullptr;
        if (lf != nullptr) {
            const char* stop = static_cast<const char*>(lf);
            std::size_t length = static_cast<std::size_t>(stop - begin_);
            if (length > 0 && begin_[length - 1] == '\r')
                --length;  // CR LF ends the line too
            line = std::string_view(begin_, length);
            begin_ = stop + 1;
            ++lineNumber_;
            return true;
        }
        searched = available;
        if (!Refill()) {
            if (begin_ == end_) {
                return false;
            }
            std::size_t length = static_cast<std::size_t>(end_ - begin_);
            if (begin_[length - 1] == '\r')
                --length;  // a lone CR at the very end is dropped
            line = std::string_view(begin_, length);
            begin_ = end_;
            ++lineNumber_;
            return true;
        }
    }
}

std::string_view SflLineReader::DropLoneCrs(std::string_view rawLine) {
    const void* cr = std::memchr(rawLine.data(), '\r', rawLine.size());
    if (cr == nullptr) {
        return rawLine;
    }
    const std::size_t first =
        static_cast<std::size_t>(static_cast<const char*>(cr) - rawLine.data());
    // rawLine may point into scratch_ itself only if a caller passes it back; copy first.
    std::string cleaned;
    cleaned.reserve(rawLine.size());
    cleaned.append(rawLine.data(), first);
    for (std::size_t i = first; i < rawLine.size(); ++i) {
        if (rawLine[i] != '\r')
            cleaned.push_back(rawLine[i]);
    }
    scratch_.swap(cleaned);
    return scratch_;
}

bool SflLineReader::Next(std::string_view& line) {
    if (!NextRaw(line)) {
        return false;
    }
    line = DropLoneCrs(line);
    return true;
}

std::vector<std::string> SplitSflLines(std::string_view text) {
    SflLineReader reader = SflLineReader::FromText(text);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line))
        lines.emplace_back(line);
    return lines;
}

}  // namespace firmware
