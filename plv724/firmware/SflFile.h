// Reading SFL files: the preamble, the image and its checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plv724/firmware/KeyTable.h"

namespace firmware {

constexpr std::uint32_t kImageSize = 0x60000;
constexpr int kBlockSize = 128;
constexpr int kBlockCount = kImageSize / kBlockSize;  // 3072
// The radio sums its whole user MAT: the image and the 0x20000 erased bytes of 0xFF beyond it.
// The display checksum counts them too, so that it equals the radio's sum.
constexpr std::uint32_t kErasedRestSum = 0x20000u * 0xFFu;

struct Preamble {
    bool markerFound = false;
    std::vector<std::string> lines;  // 8-bit text, as read
};

// How the records after the marker line are read. Verify: the file must prove itself (each
// data record's checksum, well-formed record lines, an end record after the data, a count
// record that agrees), else EFirmwareError names the line. Unchecked: no such checks, for files
// from tools that do not keep these rules.
enum class RecordCheck { Verify, Unchecked };

// Lines up to the first that begins with "S0" or "VS". Throws EInOutError.
Preamble ReadPreamble(const std::string& fileName);

struct FirmwareImage {
    std::vector<std::uint8_t> bytes;  // kImageSize bytes
    std::int32_t highestBlock = 0;
    std::uint32_t imageSum = 0;
};

// Builds the image; keyPos must be 0 on entry and is left where the pass ended.
// Throws EInOutError, EConvertError or EFirmwareError.
FirmwareImage BuildFirmwareImage(const std::string& fileName, int& keyPos,
                                 RecordCheck check = RecordCheck::Verify);

// "     [CHECK SUM]    XXXXXXXX" of the file's image.
std::string DisplayChecksumLine(const std::string& fileName, int& keyPos,
                                RecordCheck check = RecordCheck::Verify);

// "CHECKSUM\r\n        XXXXXXXX (PC)".
std::string FormatPcChecksum(std::uint32_t imageSum);

// What a build saw, for the tools that check files. Filled as the pass goes, so after a
// failure lineNumber names the line that failed.
struct SflStats {
    bool scrambled = false;
    std::size_t lineNumber = 0;  // 1-based; the line being read when the build ended or failed
    std::size_t markerLine = 0;  // 0 when the text ended before a marker line
    std::size_t dataRecords = 0;
    std::size_t dataBytes = 0;        // stored bytes, a byte written twice counted twice
    std::uint32_t lowestAddress = 0;  // of the stored bytes; valid when dataBytes > 0
    std::uint32_t highestAddress = 0;
    std::int32_t lastRecordBlock = 0;  // the block index taken from the records alone
};

// The build of BuildFirmwareImage(fileName, keyPos), also reporting what it saw.
FirmwareImage BuildFirmwareImage(const std::string& fileName, int& keyPos, SflStats* stats,
                                 RecordCheck check = RecordCheck::Verify);

// The same from text in memory (for the tools and the fuzzer).
FirmwareImage BuildFirmwareImageFromText(std::string_view text, int& keyPos,
                                         SflStats* stats = nullptr,
                                         RecordCheck check = RecordCheck::Verify);
Preamble ReadPreambleFromText(std::string_view text);

// "     [CHECK SUM]    XXXXXXXX" for an image sum (the display checksum adds 0x1FE0000).
std::string FormatDisplayChecksum(std::uint32_t imageSum);

// The builds above with the key table in use (they use the built-in one). A scrambled file
// that does not descramble into S-records with it raises EKeyTableError: its marker's count
// field is not hexadecimal, or its first non-blank record line is not (an S, a digit and a
// hexadecimal count) and the rest does not read as firmware either. So does every scrambled
// file while the key file present cannot be used. A scrambled file whose first record reads
// but a later line does not descramble into text (tab, 0x20-0x7E) is damaged or cut short:
// EFirmwareError naming the line.
FirmwareImage BuildFirmwareImage(const std::string& fileName, int& keyPos, const KeySource& key,
                                 SflStats* stats = nullptr,
                                 RecordCheck check = RecordCheck::Verify);
FirmwareImage BuildFirmwareImageFromText(std::string_view text, int& keyPos, const KeySource& key,
                                         SflStats* stats = nullptr,
                                         RecordCheck check = RecordCheck::Verify);

// Why a file whose build gave `stats` cannot be written, empty when it can: no data record
// after its marker, or data records that carry no byte in all. Writing it would erase the
// radio and program nothing.
std::string WriteRefusal(const std::string& fileName, const SflStats& stats);

// The image that the window shows and WRITE programs: the build with the key table in use,
// and a file that WriteRefusal refuses raises EFirmwareError with its text.
FirmwareImage BuildWritableImage(const std::string& fileName, int& keyPos, const KeySource& key,
                                 RecordCheck check = RecordCheck::Verify);
// "     [CHECK SUM]    XXXXXXXX" of BuildWritableImage.
std::string DisplayChecksumLine(const std::string& fileName, int& keyPos, const KeySource& key,
                                RecordCheck check = RecordCheck::Verify);

// The error texts of a scrambled file that the key table in use cannot read.
std::string ForeignKeyText(const std::string& fileName, const KeySource& key);
std::string UnusableKeyText(const std::string& fileName, const KeySource& key);

}  // namespace firmware
