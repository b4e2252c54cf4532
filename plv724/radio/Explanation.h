// What a write procedure came to, in plain words for the owner: which step, which block, the
// radio's error code and its meaning, what the radio now holds and what to check. Words and
// order only; where and how they are shown is the face's.
#pragma once

#include <string>
#include <vector>

#include "plv724/radio/WriteOutcome.h"

// What the owner can look at, the likeliest first.
enum class TCheck {
    BootSwitch,  // "S3002" on, the DC cable connected: the radio in its boot mode
    Cable,       // the D-sub 9 pin straight cable, seated at both ends
    Port,        // the COM port chosen is the one the cable is on, free of other programs
    Adapter,     // a USB serial adapter: plugged in, its driver, its latency
    File,        // the firmware file
};

// "the boot switch", ... and what to do about it.
std::string CheckWords(TCheck check);

struct TExplanation {
    std::string what;        // one sentence: what happened
    std::string step;        // the step in plain words; empty when none failed
    int block = 0;           // 1-based block of a failure while programming; 0 for none
    int blockCount = 0;      // of the image
    int errorCode = -1;      // the radio's error code; -1 for none
    std::string errorWords;  // "error 0x51: erasure", empty for none
    TRadioState radioState = TRadioState::Untouched;
    std::string radioWords;      // what the radio now holds
    std::vector<TCheck> checks;  // what to check, the likeliest first; empty when nothing

    // The lines above that say something, CR LF between them.
    std::string Text() const;
};

TExplanation ExplainOutcome(const TWriteOutcome& outcome);
