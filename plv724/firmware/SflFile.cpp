#include "plv724/firmware/SflFile.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/SflLines.h"
#include "plv724/firmware/U_Decrypt.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QT418_FW_SSE2 1
#endif

namespace firmware {
namespace {

constexpr std::uint8_t kErased = 0xFF;  // flash reads 0xFF where nothing was programmed
constexpr std::int64_t kHighestBlockIndex = kBlockCount - 1;

constexpr std::uint8_t kNotHex = 0xFF;
constexpr std::array<std::uint8_t, 256> MakeHexTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = kNotHex;
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    return table;
}
constexpr auto kHex = MakeHexTable();

inline std::uint8_t HexDigit(char c) {
    return kHex[static_cast<unsigned char>(c)];
}

bool BeginsWith(std::string_view line, char first, char second) {
    return line.size() >= 2 && line[0] == first && line[1] == second;
}

bool IsMarker(std::string_view line) {
    return BeginsWith(line, 'S', '0') || BeginsWith(line, 'V', 'S');
}

// Address width in bytes of a data record, 0 for any other line.
int AddressBytes(std::string_view line) {
    if (line.size() < 2 || line[0] != 'S')
        return 0;
    switch (line[1]) {
        case '1':
            return 2;
        case '2':
            return 3;
        case '3':
            return 4;
        default:
            return 0;
    }
}

constexpr std::size_t kCountAt = 2;    // 0-based: characters 3-4
constexpr std::size_t kAddressAt = 4;  // characters 5 onwards

[[noreturn]] void ThrowConvert(std::string_view field) {
    // Escaped: a NUL would end the text early, an ESC would reach the terminal.
    throw EConvertError("'$" + EscapeControls(field) + "' is not a valid integer value");
}

// A field at its positions, cut short by the end of the line; empty or non-hex raises.
std::uint32_t ReadField(std::string_view line, std::size_t at, std::size_t width) {
    const std::string_view field = at < line.size() ? line.substr(at, width) : std::string_view();
    if (field.empty())
        ThrowConvert(field);
    std::uint32_t value = 0;
    for (char c : field) {
        const std::uint8_t digit = HexDigit(c);
        if (digit == kNotHex)
            ThrowConvert(field);
        value = (value << 4) | digit;
    }
    return value;
}

// The field when the line holds all of it and it is clean hex; otherwise false, and the
// exact reader decides what it is.
bool TryFastField(std::string_view line, std::size_t at, std::size_t width, std::uint32_t& value) {
    if (line.size() < at + width)
        return false;
    std::uint32_t v = 0;
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint8_t digit = HexDigit(line[at + i]);
        bad |= digit;
        v = (v << 4) | (digit & 0x0Fu);
    }
    if (bad > 0x0F)
        return false;
    value = v;
    return true;
}

// Decodes `count` bytes from 2 * count hex digits; false if any digit is not hex (what was
// stored by then does not matter: the caller then raises and drops the image).
bool DecodeHexBytes(const char* digits, std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
#ifdef QT418_FW_SSE2
    // 32 digits at a time: the image is built on every selection and every write, and this
    // loop is most of the build.
    const __m128i zeroChar = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i lowerBit = _mm_set1_epi8(0x20);
    const __m128i aChar = _mm_set1_epi8('a');
    const __m128i five = _mm_set1_epi8(5);
    const __m128i ten = _mm_set1_epi8(10);
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const auto nibbles = [&](__m128i chars, int& validMask) {
        const __m128i digit = _mm_sub_epi8(chars, zeroChar);
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit);
        // Only 'A'-'F' and 'a'-'f' land in 'a'-'f' when bit 5 is set.
        const __m128i letter = _mm_sub_epi8(_mm_or_si128(chars, lowerBit), aChar);
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, five), letter);
        validMask &= _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter));
        return _mm_or_si128(_mm_and_si128(isDigit, digit),
                            _mm_and_si128(isLetter, _mm_add_epi8(letter, ten)));
    };
    const auto pairs = [&](__m128i values) {  // 16-bit lanes: first digit low, second high
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, lowByte), 4),
                            _mm_srli_epi16(values, 8));
    };
    int valid = 0xFFFF;
    for (; i + 16 <= count; i += 16) {
        const __m128i first =
            nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i)), valid);
        const __m128i second =
            nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i + 16)), valid);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(pairs(first), pairs(second)));
    }
    if (valid != 0xFFFF)
        return false;
#endif
    std::uint8_t bad = 0;
    for (; i < count; ++i) {
        const std::uint8_t high = HexDigit(digits[2 * i]);
        const std::uint8_t low = HexDigit(digits[2 * i + 1]);
        bad |= high | low;
        out[i] = static_cast<std::uint8_t>((high << 4) | (low & 0x0Fu));
    }
    return bad <= 0x0F;
}

std::string Hex2(std::uint32_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value & 0xFFu));
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Address width in bytes of each record type S0 to S9; S4 is no type.
constexpr std::array<int, 10> kRecordAddressBytes = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// The head of a scrambled file after descrambling: "S0" and then the count field, as far as
// the line holds it.
bool MarkerLooksDescrambled(std::string_view descrambledMarker) {
    for (std::size_t i = kCountAt; i < kCountAt + 2 && i < descrambledMarker.size(); ++i) {
        if (HexDigit(descrambledMarker[i]) == kNotHex)
            return false;
    }
    return true;
}

bool RecordLooksDescrambled(std::string_view descrambledLine) {
    // "S", the record type and the count field.
    return descrambledLine.size() >= kCountAt + 2 && descrambledLine[0] == 'S' &&
           descrambledLine[1] >= '0' && descrambledLine[1] <= '9' &&
           HexDigit(descrambledLine[kCountAt]) != kNotHex &&
           HexDigit(descrambledLine[kCountAt + 1]) != kNotHex;
}

std::string Quoted(const std::string& fileName) {
    return fileName.empty() ? std::string("The file") : "\"" + EscapeControls(fileName) + "\"";
}

// Tab and 0x20-0x7E: what every line of an intact scrambled file descrambles into. Noise from
// a line that was lost or cut puts the key position out of step for every line after it.
bool IsPrintableText(std::string_view line) {
    bool bad = false;
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        bad |= (b < 0x20 && b != '\t') || b > 0x7E;
    }
    return !bad;
}

class ImageBuilder {
public:
    ImageBuilder(SflLineReader& reader, int& keyPos, SflStats& stats, const KeySource& key,
                 const std::string& name, RecordCheck check)
        : reader_(reader), keyPos_(keyPos), stats_(stats), key_(key), name_(name), check_(check) {
        image_.bytes.assign(kImageSize, kErased);
        descrambled_.reserve(256);
    }

    FirmwareImage Build() {
        FindMarker();
        try {
            ReadRecords();
        } catch (const EKeyTableError&) {
            throw;
        } catch (const EConvertError&) {
            if (firstRecordForeign_)
                throw EKeyTableError(ForeignKeyText(name_, key_));
            throw;
        } catch (const EFirmwareError&) {
            if (firstRecordForeign_)
                throw EKeyTableError(ForeignKeyText(name_, key_));
            throw;
        }
        // With another table than the file's, every line comes out as noise: a non-data line
        // as a rule, which would make an image of erased flash.
        if (firstRecordForeign_ && stats_.dataRecords == 0) {
            throw EKeyTableError(ForeignKeyText(name_, key_));
        }
        Finish();
        return std::move(image_);
    }

private:
    void ReadRecords() {
        const bool verify = check_ == RecordCheck::Verify;
        std::string_view raw;
        while (reader_.NextRaw(raw)) {
            stats_.lineNumber = reader_.LineNumber();
            const std::string_view exact = reader_.DropLoneCrs(raw);
            crDropped_ = exact.size() != raw.size();
            if (stats_.scrambled) {
                DescrambleLineInto(exact, keyPos_, descrambled_, key_.table);
                if (checkFirstRecord_ && !descrambled_.empty()) {
                    // Text that is no record is still a non-data line; only when the rest of
                    // the file does not read as firmware either is the table to blame.
                    checkFirstRecord_ = false;
                    firstRecordForeign_ = !RecordLooksDescrambled(descrambled_);
                }
                if (!checkFirstRecord_ && !firstRecordForeign_ && !IsPrintableText(descrambled_)) {
                    throw EFirmwareError(
                        Quoted(name_) + " is damaged or cut short: line " +
                        std::to_string(stats_.lineNumber) +
                        " does not descramble into text, and no line after it would "
                        "either. Take a fresh copy of the file.");
                }
                if (verify) {
                    VerifiedLine(descrambled_);
                } else {
                    Line(descrambled_, true);
                }
            } else if (verify) {
                VerifiedLine(exact);
            } else {
                Line(raw, false);
            }
        }
        if (verify && stats_.dataRecords > 0 && endLine_ == 0) {
            // A file cut short at a line end, or at a stray 0x1A, still reads as records.
            RefuseRecord(
                std::string("the text ends here with no end record (S7, S8 or S9) after the data "
                            "records") +
                (reader_.MetEndOfTextByte()
                     ? "; a byte 0x1A ends the text, and nothing after it is read"
                     : ""));
        }
    }

    [[noreturn]] void RefuseRecord(const std::string& reason) const {
        throw ERecordError(Quoted(name_) + ", line " + std::to_string(stats_.lineNumber) + ": " +
                           reason +
                           ". The file is damaged and cannot be written; take a fresh copy of it.");
    }

    // A line after the marker as the file's own proof reads it: a line with the shape of a
    // record (an S and a digit, after blanks) must be a whole, well-formed record; any other
    // text is a non-data line.
    void VerifiedLine(std::string_view line) {
        std::size_t at = 0;
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (line.size() < at + 2 || (line[at] != 'S' && line[at] != 's') || line[at + 1] < '0' ||
            line[at + 1] > '9') {
            NonDataLine();
            return;
        }
        if (at > 0)
            RefuseRecord("the record does not begin at the start of its line");
        if (line[0] == 's')
            RefuseRecord("the record begins with a lower-case \"s\"");
        const int type = line[1] - '0';
        if (type == 4)
            RefuseRecord("\"S4\" is no S-record type");
        const int addressBytes = kRecordAddressBytes[static_cast<std::size_t>(type)];
        const bool data = type >= 1 && type <= 3;
        std::uint32_t count = 0;
        if (data) {
            count = ReadField(line, kCountAt, 2);  // a bad count stays a conversion error
        } else if (!TryFastField(line, kCountAt, 2, count)) {
            RefuseRecord("the record's count is not a pair of hexadecimal digits");
        }
        std::size_t end = line.size();
        while (end > 0 && IsBlank(line[end - 1]))
            --end;
        const std::size_t length = kAddressAt + 2 * std::size_t{count};
        if (end != length) {
            const std::string sizes = "its count " + Hex2(count) + " makes it " +
                                      std::to_string(length) + " characters long, the line holds " +
                                      std::to_string(end);
            if (end < length)
                RefuseRecord("the record is cut short, or its count is wrong: " + sizes);
            RefuseRecord("text follows the record's checksum, or its count is wrong: " + sizes +
                         (crDropped_
                              ? " (lines that end in CR alone have run together into this one)"
                              : ""));
        }
        if (count < static_cast<std::uint32_t>(addressBytes) + 1) {
            RefuseRecord("the record's count " + Hex2(count) +
                         " leaves no room for its address and checksum");
        }
        if (data) {
            VerifiedDataRecord(line, addressBytes, count);
        } else {
            VerifiedOtherRecord(line, type, addressBytes, count);
        }
    }

    void VerifiedDataRecord(std::string_view line, int addressBytes, std::uint32_t count) {
        if (endLine_ != 0)
            RefuseRecord("a data record follows the end record of line " +
                         std::to_string(endLine_));
        if (!FastDataRecord(line, addressBytes))
            ExactDataRecord(line);
        const std::size_t checksumAt = kAddressAt + 2 * std::size_t{count} - 2;
        std::uint32_t checksum = 0;
        if (!TryFastField(line, checksumAt, 2, checksum)) {
            RefuseRecord("the record's checksum \"" + EscapeControls(line.substr(checksumAt, 2)) +
                         "\" is not a pair of hexadecimal digits");
        }
        // The bytes were just stored, so the image holds this record's own data.
        std::uint32_t sum = count;
        const std::uint32_t address =
            ReadField(line, kAddressAt, 2 * static_cast<std::size_t>(addressBytes));
        for (int i = 0; i < addressBytes; ++i)
            sum += (address >> (8 * i)) & 0xFFu;
        const std::size_t n = count - static_cast<std::uint32_t>(addressBytes) - 1;
        for (std::size_t i = 0; i < n; ++i)
            sum += image_.bytes[address + i];
        const std::uint32_t expected = ~sum & 0xFFu;
        if (checksum != expected) {
            RefuseRecord("the record's checksum is " + Hex2(checksum) +
                         ", but its bytes call for " + Hex2(expected));
        }
    }

    void VerifiedOtherRecord(std::string_view line, int type, int addressBytes,
                             std::uint32_t count) {
        const std::size_t length = kAddressAt + 2 * std::size_t{count};
        for (std::size_t i = kAddressAt; i < length; ++i) {
            if (HexDigit(line[i]) == kNotHex) {
                RefuseRecord("the record holds a character that is no hexadecimal digit");
            }
        }
        std::uint32_t value = 0;
        TryFastField(line, kAddressAt, 2 * static_cast<std::size_t>(addressBytes), value);
        if ((type == 5 || type == 6) && value != stats_.dataRecords) {
            RefuseRecord("the count record says " + std::to_string(value) + " data records, but " +
                         std::to_string(stats_.dataRecords) + " stand before it");
        }
        if (type >= 7 && endLine_ == 0)
            endLine_ = stats_.lineNumber;
        NonDataLine();
    }

    void FindMarker() {
        std::string_view line;
        while (reader_.Next(line)) {
            stats_.lineNumber = reader_.LineNumber();
            if (IsMarker(line)) {
                stats_.markerLine = stats_.lineNumber;
                if (line[0] == 'V') {
                    stats_.scrambled = true;
                    // Read with no other table than the owner's, even a broken one.
                    if (!key_.error.empty())
                        throw EKeyTableError(UnusableKeyText(name_, key_));
                    DescrambleLineInto(line, keyPos_, descrambled_, key_.table);
                    if (!MarkerLooksDescrambled(descrambled_)) {
                        throw EKeyTableError(ForeignKeyText(name_, key_));
                    }
                    checkFirstRecord_ = true;
                }
                return;
            }
        }
        // The callers only build files that have a marker; one without must not pass as
        // an image of nothing but erased flash.
        throw EFirmwareError(
            "The file has no line that begins with \"S0\" or \"VS\"; it holds no firmware.");
    }

    // `exact` says the line is as the rules read it; otherwise a lone CR may still be in it.
    void Line(std::string_view line, bool exact) {
        const int addressBytes = AddressBytes(line);
        if (addressBytes == 0) {
            if (!exact && line.find('\r') != std::string_view::npos) {
                Line(reader_.DropLoneCrs(line), true);  // a dropped CR may make it a record
                return;
            }
            NonDataLine();
            return;
        }
        if (!FastDataRecord(line, addressBytes)) {
            ExactDataRecord(exact ? line : reader_.DropLoneCrs(line));
        }
    }

    // The common case in one tight loop: every field present and clean, data inside the image.
    bool FastDataRecord(std::string_view line, int addressBytes) {
        const std::size_t addressDigits = 2 * static_cast<std::size_t>(addressBytes);
        std::uint32_t count = 0;
        std::uint32_t address = 0;
        if (!TryFastField(line, kCountAt, 2, count) ||
            !TryFastField(line, kAddressAt, addressDigits, address)) {
            return false;
        }
        const std::int64_t n = static_cast<std::int64_t>(count) - addressBytes - 1;
        if (n > 0) {
            const std::size_t first = kAddressAt + addressDigits;
            const auto bytes = static_cast<std::size_t>(n);
            if (line.size() < first + 2 * bytes || std::uint64_t{address} + bytes > kImageSize)
                return false;
            if (!DecodeHexBytes(line.data() + first, bytes, image_.bytes.data() + address))
                return false;
        }
        DataRecord(address, n);
        return true;
    }

    void ExactDataRecord(std::string_view line) {
        const int addressBytes = AddressBytes(line);
        if (addressBytes == 0) {
            NonDataLine();
            return;
        }
        const std::size_t addressDigits = 2 * static_cast<std::size_t>(addressBytes);
        const std::uint32_t count = ReadField(line, kCountAt, 2);
        const std::uint32_t address = ReadField(line, kAddressAt, addressDigits);
        const std::int64_t n = static_cast<std::int64_t>(count) - addressBytes - 1;
        const std::size_t first = kAddressAt + addressDigits;
        for (std::int64_t i = 0; i < n; ++i) {
            const auto value = static_cast<std::uint8_t>(
                ReadField(line, first + 2 * static_cast<std::size_t>(i), 2));
            const std::uint64_t offset = std::uint64_t{address} + static_cast<std::uint64_t>(i);
            if (offset >= kImageSize) {
                // Such a byte has no place in the flash; programming the rest would leave the
                // radio with firmware that is not the file's.
                throw EFirmwareError("Line " + std::to_string(stats_.lineNumber) +
                                     ": data at address " +
                                     Hex8(static_cast<std::uint32_t>(offset)) +
                                     " lies outside the firmware image (00000000 to " +
                                     Hex8(kImageSize - 1) + "); the file cannot be programmed.");
            }
            image_.bytes[offset] = value;
        }
        DataRecord(address, n);
    }

    void DataRecord(std::uint32_t address, std::int64_t n) {
        ++stats_.dataRecords;
        if (n > 0) {
            const auto last = static_cast<std::uint32_t>(address + n - 1);
            if (stats_.dataBytes == 0 || address < stats_.lowestAddress)
                stats_.lowestAddress = address;
            if (stats_.dataBytes == 0 || last > stats_.highestAddress)
                stats_.highestAddress = last;
            stats_.dataBytes += static_cast<std::size_t>(n);
        }
        lastWasData_ = true;
        lastAddress_ = address;
        lastCount_ = n;
    }

    void NonDataLine() {
        if (lastWasData_) {
            // The block of the last byte of the record just closed (division truncates
            // toward zero, so an empty record at address 0 gives block 0).
            recordBlock_ = (std::int64_t{lastAddress_} + lastCount_ - 1) / kBlockSize;
            lastWasData_ = false;
        }
    }

    void Finish() {
        stats_.lastRecordBlock = static_cast<std::int32_t>(recordBlock_);
        // The records' own value may miss data: records out of address order, or data after
        // the last end record. Blocks 0 to the index must hold every data byte, else the
        // write would leave bytes unprogrammed and still report success. It never names a
        // block past the image, which the write would read beyond.
        std::int64_t highest = recordBlock_;
        if (stats_.dataBytes > 0)
            highest = std::max<std::int64_t>(highest, stats_.highestAddress / kBlockSize);
        image_.highestBlock =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(highest, 0, kHighestBlockIndex));

        std::uint32_t sum = 0;
        for (const std::uint8_t b : image_.bytes)
            sum += b;
        image_.imageSum = sum;
    }

    SflLineReader& reader_;
    int& keyPos_;
    SflStats& stats_;
    const KeySource& key_;
    const std::string& name_;
    const RecordCheck check_;
    bool crDropped_ = false;   // the line held a lone CR, which the reading dropped
    std::size_t endLine_ = 0;  // the first end record (S7, S8, S9) after the marker
    bool checkFirstRecord_ = false;
    bool firstRecordForeign_ = false;  // the first non-blank line after the marker is no record
    FirmwareImage image_;
    std::string descrambled_;
    bool lastWasData_ = false;
    std::uint32_t lastAddress_ = 0;
    std::int64_t lastCount_ = 0;
    std::int64_t recordBlock_ = 0;
};

FirmwareImage Build(SflLineReader& reader, int& keyPos, SflStats* stats, const KeySource& key,
                    const std::string& name, RecordCheck check) {
    SflStats local;
    SflStats& out = stats != nullptr ? *stats : local;
    out = SflStats{};
    return ImageBuilder(reader, keyPos, out, key, name, check).Build();
}

const KeySource& BuiltInKey() {
    static const KeySource key;
    return key;
}

Preamble ReadPreambleFrom(SflLineReader& reader) {
    Preamble preamble;
    std::string_view line;
    while (reader.Next(line)) {
        if (IsMarker(line)) {
            preamble.markerFound = true;
            break;
        }
        preamble.lines.emplace_back(line);
    }
    return preamble;
}

}  // namespace

Preamble ReadPreamble(const std::string& fileName) {
    SflLineReader reader = SflLineReader::OpenFile(fileName);
    return ReadPreambleFrom(reader);
}

Preamble ReadPreambleFromText(std::string_view text) {
    SflLineReader reader = SflLineReader::FromText(text);
    return ReadPreambleFrom(reader);
}

FirmwareImage BuildFirmwareImage(const std::string& fileName, int& keyPos, RecordCheck check) {
    return BuildFirmwareImage(fileName, keyPos, nullptr, check);
}

FirmwareImage BuildFirmwareImage(const std::string& fileName, int& keyPos, SflStats* stats,
                                 RecordCheck check) {
    return BuildFirmwareImage(fileName, keyPos, BuiltInKey(), stats, check);
}

FirmwareImage BuildFirmwareImageFromText(std::string_view text, int& keyPos, SflStats* stats,
                                         RecordCheck check) {
    return BuildFirmwareImageFromText(text, keyPos, BuiltInKey(), stats, check);
}

FirmwareImage BuildFirmwareImage(const std::string& fileName, int& keyPos, const KeySource& key,
                                 SflStats* stats, RecordCheck check) {
    SflLineReader reader = SflLineReader::OpenFile(fileName);
    return Build(reader, keyPos, stats, key, fileName, check);
}

FirmwareImage BuildFirmwareImageFromText(std::string_view text, int& keyPos, const KeySource& key,
                                         SflStats* stats, RecordCheck check) {
    SflLineReader reader = SflLineReader::FromText(text);
    return Build(reader, keyPos, stats, key, std::string(), check);
}

std::string WriteRefusal(const std::string& fileName, const SflStats& stats) {
    if (stats.dataRecords == 0) {
        return Quoted(fileName) +
               " holds no data record (S1, S2 or S3) after its marker line: it is no firmware and "
               "cannot be written.";
    }
    if (stats.dataBytes == 0) {
        return Quoted(fileName) +
               " holds data records, but none of them carries a data byte: it is no firmware and "
               "cannot be written.";
    }
    return std::string();
}

FirmwareImage BuildWritableImage(const std::string& fileName, int& keyPos, const KeySource& key,
                                 RecordCheck check) {
    SflStats stats;
    FirmwareImage image = BuildFirmwareImage(fileName, keyPos, key, &stats, check);
    if (const std::string refusal = WriteRefusal(fileName, stats); !refusal.empty()) {
        throw EFirmwareError(refusal);
    }
    return image;
}

std::string DisplayChecksumLine(const std::string& fileName, int& keyPos, const KeySource& key,
                                RecordCheck check) {
    return FormatDisplayChecksum(BuildWritableImage(fileName, keyPos, key, check).imageSum);
}

std::string ForeignKeyText(const std::string& fileName, const KeySource& key) {
    const std::string head = Quoted(fileName) +
                             " was scrambled with a key table that this program does not have: it "
                             "does not descramble into S-records with " +
                             DescribeKeyTable(key) + ".";
    if (key.named) {
        // No folder is searched when the key file is given by name.
        return head + " Give the key file that holds the file's table instead.";
    }
    return head + " A key file named " + kKeyFileName +
           " that holds the file's table is looked for " + DescribeKeyFolders(key) + ".";
}

std::string UnusableKeyText(const std::string& fileName, const KeySource& key) {
    return Quoted(fileName) + " is scrambled, and the key table to read it with cannot be used. " +
           key.error +
           " Correct the key file or remove it; no other key table is used in its place.";
}

std::string FormatDisplayChecksum(std::uint32_t imageSum) {
    return "     [CHECK SUM]    " + Hex8(imageSum + kErasedRestSum);
}

std::string DisplayChecksumLine(const std::string& fileName, int& keyPos, RecordCheck check) {
    return FormatDisplayChecksum(BuildFirmwareImage(fileName, keyPos, check).imageSum);
}

std::string FormatPcChecksum(std::uint32_t imageSum) {
    return "CHECKSUM\r\n        " + Hex8(imageSum) + " (PC)";
}

}  // namespace firmware
