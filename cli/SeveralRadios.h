// Several radios written at the same time: each in a thread of its own with its own event
// loop, radio state, port and trace; only the main thread writes to the terminal, from what
// the radios' threads hand it through one locked queue.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/SlowAdapter.h"
#include "cli/WriteReport.h"
#include "platform/ProtocolTrace.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/radio/WriteOutcome.h"

namespace cli {

// One radio: its port and trace, given before its thread starts; what it came to, read after
// its thread ended.
struct RadioRun {
    PortChoice port;
    std::unique_ptr<platform::ProtocolTrace> trace;  // null without --trace
    std::string tracePath;

    TWriteOutcome outcome;
    std::optional<SlowAdapter> slow;
    WriteVerdict verdict;
    double seconds = 0;
};

struct SeveralSetup {
    firmware::FirmwareImage image;
    firmware::KeySource key;
    std::string file;
    std::string shownFile;
    int retries = 0;
    int retryPauseSeconds = 30;
    bool yes = false;
    std::FILE* text = stdout;      // the sentences, each line after its port's name
    std::FILE* progress = stderr;  // the progress lines
    bool terminal = false;         // progress is a terminal: one line per radio, redrawn
};

// Returns when every radio has ended (written, failed or cancelled by a signal).
void WriteSeveral(const SeveralSetup& setup, std::vector<RadioRun>& radios);

// The trace of one radio of several: FILE's name with "-" and the port before its extension
// ("run.trace" for COM3: "run-COM3.trace"; for /dev/ttyUSB0: "run-ttyUSB0.trace").
std::string TracePathFor(const std::string& path, const std::string& portName);

// Whether two ports stand for the same device.
bool SameDevice(const PortChoice& a, const PortChoice& b);

}  // namespace cli
