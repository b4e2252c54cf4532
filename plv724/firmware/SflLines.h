// Reading the lines of an SFL file: LF or CR LF ends a line, a lone CR is dropped,
// 0x1A ends the text, and a line may be of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plv724/firmware/RegularFile.h"

namespace firmware {

// An SFL file larger than this is no firmware file (a full image as S-records is under
// 1.5 MiB) and is refused before it is read.
inline constexpr std::uint64_t kMaxSflFileBytes = 16u * 1024 * 1024;

class SflLineReader {
public:
    // Reads the file in chunks, so a preamble costs only its own bytes. Throws EInOutError,
    // also for what is no regular file and for a file larger than kMaxSflFileBytes.
    static SflLineReader OpenFile(const std::string& fileName);
    // Reads text already in memory; `text` must outlive the reader.
    static SflLineReader FromText(std::string_view text);

    // The next line by the rules above; false at the end of the text. The view stays valid
    // until the next call. Throws EInOutError when the file cannot be read.
    bool Next(std::string_view& line);

    // The same, but a lone CR inside the line may still be there (a CR before LF is not).
    // For callers that only look at a few fields and can detect a CR among them; they pass
    // the line through DropLoneCrs when they need its exact text.
    bool NextRaw(std::string_view& line);
    std::string_view DropLoneCrs(std::string_view rawLine);

    // 1-based number of the line that Next or NextRaw returned last; 0 before the first.
    std::size_t LineNumber() const { return lineNumber_; }

    // True when a 0x1A has ended the text (seen so far: the reader reads ahead of the lines).
    bool MetEndOfTextByte() const { return endOfTextByte_; }

    // Bytes moved inside the reader's buffer so far; in proportion to the text read, however
    // long its lines are.
    std::size_t BytesCopied() const { return bytesCopied_; }

private:
    SflLineReader() = default;
    bool Refill();

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::uint64_t bytesRead_ = 0;
    std::string fileName_;
    std::vector<char> buffer_;
    const char* begin_ = nullptr;  // unread text
    const char* end_ = nullptr;
    bool textEnded_ = false;  // end of file or 0x1A met: nothing more comes in
    bool endOfTextByte_ = false;
    std::size_t lineNumber_ = 0;
    std::size_t bytesCopied_ = 0;
    std::string scratch_;
};

// Every line of a text by the rules above.
std::vector<std::string> SplitSflLines(std::string_view text);

}  // namespace firmware
