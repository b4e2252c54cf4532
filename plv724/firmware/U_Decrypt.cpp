/*
 * Turns scrambled text into plain text and back by subtracting or adding a repeating key, byte by
 * byte. Both directions share one loop, which works in runs against the key table and leaves the
 * key position where the next line must start. Lines therefore have to be processed in file order
 * with the same position variable.
 */
#include "plv724/firmware/U_Decrypt.h"

#include <cstddef>

namespace firmware {
namespace {

// A position outside 0..42 (state the caller owns) is brought back into range rather than
// indexing past the table.
int Normalised(int keyPos) {
    keyPos %= kKeyLength;
    // The remainder keeps the sign of its dividend: -1 stays -1 here and becomes 42, the last
    // position.
    return keyPos < 0 ? keyPos + kKeyLength : keyPos;
}

template <bool kAdd>
void Apply(const char* in, std::size_t count, int& keyPos, char* out, const KeyTable& table) {
    std::size_t pos = static_cast<std::size_t>(Normalised(keyPos));
    while (count > 0) {
        const std::size_t run = count < KeyTable::kMaxRun ? count : KeyTable::kMaxRun;
        // The table must offer kMaxRun readable bytes from any start position, because the inner
        // loop does not wrap.
        const unsigned char* key = table.Run(pos);
        for (std::size_t i = 0; i < run; ++i) {
            const auto c = static_cast<unsigned char>(in[i]);
            // The cast back to char keeps the low eight bits, so subtraction undoes addition even
            // where the sum passed 255.
            out[i] = static_cast<char>(kAdd ? c + key[i] : c - key[i]);
        }
        in += run;
        out += run;
        count -= run;
        pos = (pos + run) % kKeyLength;
    }
    keyPos = static_cast<int>(pos);
}

}  // namespace

unsigned char KeyByte(int keyPos, const KeyTable& key) {
    return key.Byte(keyPos);
}

void DescrambleLineInto(std::string_view line, int& keyPos, std::string& out, const KeyTable& key) {
    std::size_t start = 0;
    out.clear();
    // The two marker characters use up no key: a 10-character marker line moves the position by 8.
    if (line.size() >= 2 && line[0] == 'V' && line[1] == 'S') {
        out = "S0";
        start = 2;
    }
    const std::size_t head = out.size();
    out.resize(head + line.size() - start);
    Apply<false>(line.data() + start, line.size() - start, keyPos, out.data() + head, key);
}

std::string DescrambleLine(std::string_view line, int& keyPos, const KeyTable& key) {
    std::string out;
    DescrambleLineInto(line, keyPos, out, key);
    return out;
}

std::string ScrambleText(std::string_view text, int& keyPos, const KeyTable& key) {
    std::string out(text.size(), '\0');
    Apply<true>(text.data(), text.size(), keyPos, out.data(), key);
    return out;
}

}  // namespace firmware
