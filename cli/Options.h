// The options of qt418's commands: parsing (both "--opt value" and "--opt=value"), usage
// errors (also as one JSON object under --json), the port choice and the trace file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plv724/firmware/KeyTable.h"

namespace cli {

// The pause before a retry with --yes: time for the four steps it prints (unplug, cable,
// switch, plug in) done by hand at a bench.
inline constexpr int kDefaultRetryPauseSeconds = 30;
inline constexpr int kMaxRetryPauseSeconds = 3600;

struct CommandOptions {
    std::string command;  // "write", "tarn", "probe", "ports"
    std::string file;
    std::optional<std::string> port;  // the last --port
    std::vector<std::string> ports;   // every --port, in order
    bool yes = false;
    int retries = 0;
    int retryPauseSeconds = kDefaultRetryPauseSeconds;
    std::string trace;
    std::optional<std::string> key;
    bool json = false;
    bool help = false;
    bool uncheckedRecords = false;  // write: the file read without its record checks
};

// What the options allow for each command.
struct Accepts {
    bool file = true;
    bool port = true;
    bool yes = false;
    bool retries = false;
    bool trace = true;
    bool json = true;
    bool key = false;
    bool uncheckedRecords = false;
    bool severalPorts = false;  // --port more than once: several at the same time
};

// json is set as soon as --json is seen anywhere, so that a usage error can answer in JSON.
bool ParseOptions(const std::vector<std::string>& args, const Accepts& accepts, CommandOptions& out,
                  std::string& error);

// Prints the error and the usage (under --json also one object on standard output); returns
// the usage exit status.
int UsageError(const char* usage, const std::string& error);
int UsageError(const char* usage, const std::string& error, const CommandOptions& options);

// The opening every command shares: its options parsed, a usage error said, --help answered.
// Returns the exit status when the command ends there, else nothing.
std::optional<int> ParseCommand(const char* command, const std::vector<std::string>& args,
                                const Accepts& accepts, const char* usage, CommandOptions& options);

// The port a command talks to.
struct PortChoice {
    std::string name;     // "COM3", or the device named on the command line
    std::string device;   // empty when nothing is there
    std::string mapping;  // where the device came from, or why there is none
    int comNumber = 0;    // 0 for a device named directly
};

bool ChoosePort(const std::optional<std::string>& arg, PortChoice& out, std::string& error);
// "COM3 (/dev/ttyUSB0, set by QT418_COM3)", escaped for a terminal.
std::string PortLine(const PortChoice& port);

// The key table of --key, else PLV724's lookup from the current folder. A key file that cannot
// be used throws std::runtime_error whose text names the key file (not the firmware file).
firmware::KeySource LoadKeySource(const CommandOptions& options);

}  // namespace cli
