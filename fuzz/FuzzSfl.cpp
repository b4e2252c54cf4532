// Feeds arbitrary bytes to the SFL reader as a file's text, and to the key file reader. Each may
// only ever answer with its result or one of its own errors; an image must keep its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plv724/firmware/Errors.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/SflLines.h"
#include "plv724/firmware/U_Decrypt.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const firmware::Preamble preamble = firmware::ReadPreambleFromText(text);
    const auto lines = firmware::SplitSflLines(text);
    Check(preamble.lines.size() <= lines.size());
    if (!preamble.markerFound)
        Check(preamble.lines.size() == lines.size());

    // The checks only refuse: whatever the checked reading takes, the unchecked one takes the same.
    int uncheckedPos = 0;
    bool uncheckedBuilt = false;
    firmware::FirmwareImage unchecked;
    try {
        unchecked = firmware::BuildFirmwareImageFromText(text, uncheckedPos, nullptr,
                                                         firmware::RecordCheck::Unchecked);
        uncheckedBuilt = true;
    } catch (const firmware::EConvertError&) {
    } catch (const firmware::EFirmwareError&) {
    }

    int keyPos = 0;
    firmware::SflStats stats;
    try {
        const firmware::FirmwareImage image =
            firmware::BuildFirmwareImageFromText(text, keyPos, &stats);
        Check(uncheckedBuilt && image.bytes == unchecked.bytes &&
              image.highestBlock == unchecked.highestBlock && keyPos == uncheckedPos);
        Check(preamble.markerFound);
        Check(image.bytes.size() == firmware::kImageSize);
        Check(image.highestBlock >= 0 && image.highestBlock < firmware::kBlockCount);
        std::uint32_t sum = 0;
        for (auto b : image.bytes)
            sum += b;
        Check(sum == image.imageSum);
        // A file without a data byte is never writable, whatever else it holds.
        Check(firmware::WriteRefusal("", stats).empty() == (stats.dataBytes > 0));
        if (stats.dataBytes > 0) {
            Check(stats.highestAddress < firmware::kImageSize);
            Check(static_cast<std::uint32_t>(image.highestBlock) >=
                  stats.highestAddress / firmware::kBlockSize);
        }
    } catch (const firmware::EConvertError&) {
    } catch (const firmware::EFirmwareError&) {
    }
    Check(keyPos >= 0 && keyPos < firmware::kKeyLength);

    // Scrambling and descrambling are inverse from any start, for any line.
    if (!lines.empty() && !(lines[0].size() >= 2 && lines[0][0] == 'V' && lines[0][1] == 'S')) {
        int scramblePos = static_cast<int>(size % firmware::kKeyLength);
        int descramblePos = scramblePos;
        const std::string scrambled = firmware::ScrambleText(lines[0], scramblePos);
        if (!(scrambled.size() >= 2 && scrambled[0] == 'V' && scrambled[1] == 'S')) {
            Check(firmware::DescrambleLine(scrambled, descramblePos) == lines[0]);
            Check(scramblePos == descramblePos);
        }
    }
    // The same bytes as a key file: a table of 43 bytes or its own error, nothing else.
    try {
        const firmware::KeyTable key = firmware::ParseKeyTable(text, "PLV724.key");
        int scramblePos = 0;
        int descramblePos = 0;
        const std::string record = "S1050000AB";
        const std::string scrambled = firmware::ScrambleText(record, scramblePos, key);
        if (!(scrambled[0] == 'V' && scrambled[1] == 'S')) {
            Check(firmware::DescrambleLine(scrambled, descramblePos, key) == record);
        }
    } catch (const firmware::EKeyTableError&) {
    }
    return 0;
}
