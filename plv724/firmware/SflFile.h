// Reading SFL files: the preamble, the image and its checksums.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

constexpr std::uint32_t kImageSize = 0x60000;
constexpr int kBlockSize = 128;
constexpr int kBlockCount = kImageSize / kBlockSize;  // 3072

struct Preamble {
    bool markerFound = false;
    std::vector<std::string> lines;  // 8-bit text, as read
};

// Lines up to the first that begins with "S0" or "VS". Throws EInOutError.
Preamble ReadPreamble(const std::string& fileName);

struct FirmwareImage {
    std::vector<std::uint8_t> bytes;  // kImageSize bytes
    std::int32_t highestBlock = 0;
    std::uint32_t imageSum = 0;
};

// Builds the image; keyPos must be 0 on entry and is left where the pass ended.
// Throws EInOutError, EConvertError or EFirmwareError.
FirmwareImage BuildFirmwareImage(const std::string& fileName, int& keyPos);

// "     [CHECK SUM]    XXXXXXXX" of the file's image.
std::string DisplayChecksumLine(const std::string& fileName, int& keyPos);

// "CHECKSUM\r\n        XXXXXXXX (PC)".
std::string FormatPcChecksum(std::uint32_t imageSum);

}  // namespace fw
