#include "plv724/firmware/U_Decrypt.h"

#include <array>
#include <cstddef>

namespace fw {
namespace {

// Every key byte lies in 0x50..0x99, so each S-record character ('0'-'9', 'A'-'F', 'a'-'f',
// 'S': 0x30..0x66) scrambles to 0x80..0xFF: never LF, CR or 0x1A, which would end a line
// or the text, and never the 'V' that would make a record line read as a marker.
constexpr std::array<unsigned char, kKeyLength> kKey = {
    0x79, 0x7D, 0x5E, 0x76, 0x62, 0x73, 0x91, 0x6D, 0x73, 0x55, 0x64, 0x80, 0x79, 0x7D, 0x6A,
    0x77, 0x75, 0x87, 0x95, 0x5E, 0x50, 0x77, 0x5B, 0x8B, 0x7E, 0x59, 0x84, 0x57, 0x52, 0x76,
    0x63, 0x5A, 0x5D, 0x72, 0x6D, 0x6E, 0x60, 0x82, 0x96, 0x87, 0x78, 0x88, 0x6A,
};

// The key repeated, so that a run of characters meets its key bytes in one straight loop
// (which the compiler vectorises) instead of wrapping the position per character.
constexpr std::size_t kRunRepeats = 96;
constexpr std::size_t kMaxRun = kKeyLength * (kRunRepeats - 1);

constexpr std::array<unsigned char, kKeyLength * kRunRepeats> MakeKeyStream() {
    std::array<unsigned char, kKeyLength * kRunRepeats> stream{};
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = kKey[i % kKeyLength];
    return stream;
}
constexpr auto kKeyStream = MakeKeyStream();

// A position outside 0..42 (state the caller owns) is brought back into range rather than
// indexing past the table.
int Normalised(int keyPos) {
    keyPos %= kKeyLength;
    return keyPos < 0 ? keyPos + kKeyLength : keyPos;
}

template <bool kAdd>
void Apply(const char* in, std::size_t count, int& keyPos, char* out) {
    std::size_t pos = static_cast<std::size_t>(Normalised(keyPos));
    while (count > 0) {
        const std::size_t run = count < kMaxRun ? count : kMaxRun;
        const unsigned char* key = kKeyStream.data() + pos;
        for (std::size_t i = 0; i < run; ++i) {
            const auto c = static_cast<unsigned char>(in[i]);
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

unsigned char KeyByte(int keyPos) { return kKey[static_cast<std::size_t>(Normalised(keyPos))]; }

void DescrambleLineInto(std::string_view line, int& keyPos, std::string& out) {
    std::size_t start = 0;
    out.clear();
    if (line.size() >= 2 && line[0] == 'V' && line[1] == 'S') {
        out = "S0";
        start = 2;
    }
    const std::size_t head = out.size();
    out.resize(head + line.size() - start);
    Apply<false>(line.data() + start, line.size() - start, keyPos, out.data() + head);
}

std::string DescrambleLine(std::string_view line, int& keyPos) {
    std::string out;
    DescrambleLineInto(line, keyPos, out);
    return out;
}

std::string ScrambleText(std::string_view text, int& keyPos) {
    std::string out(text.size(), '\0');
    Apply<true>(text.data(), text.size(), keyPos, out.data());
    return out;
}

}  // namespace fw
