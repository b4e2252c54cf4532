// The runner under qt418's commands: it parses the shared options, chooses the port, lets the
// command check its own files, opens the trace, checks the port and starts the clock, once for
// all commands; each command then does its part in Execute and ends through Finish, which
// prints its one JSON object under --json.
#pragma once

#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/ProtocolTrace.h"

namespace cli {

// Exit statuses, for scripts.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the radio or unit did not acknowledge, or the line failed
inline constexpr int kExitUsage = 2;   // bad usage or a file that cannot be written; nothing sent
inline constexpr int kExitSumDiffers = 3;  // written, but the radio's sum differs or never came
// A signal ended the run: 130 for Ctrl-C, 128 + the signal for the others (InterruptedExitStatus).

// What every command of one run shares.
struct Session {
    CommandOptions options;
    PortChoice port;
    platform::ProtocolTrace trace;
    std::FILE* text = stdout;  // the sentences: standard error under --json
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    double Seconds() const;
    // Why the trace was not opened or stopped; empty while all is well.
    std::string TraceError() const;

    std::string traceRefused;  // the trace named was not opened: why
};

class Command {
public:
    virtual ~Command() = default;
    // The whole run; returns the exit status.
    int Run(const std::vector<std::string>& args);

protected:
    Command(const char* name, const char* usage, Accepts accepts)
        : name_(name), usage_(usage), accepts_(accepts) {}

    // Before the trace and the port: the command's own files checked, and the paths it reads
    // put in `reads` (the trace is never one of them). An exit status ends the run there.
    virtual std::optional<int> Prepare(std::vector<std::string>& reads) = 0;
    // After the port check passed.
    virtual int Execute() = 0;
    // The command's own fields of its JSON object.
    virtual void AddJsonFields(QJsonObject& object) const = 0;
    // The whole run when --port came more than once and the command takes several.
    virtual int RunSeveral() { return kExitUsage; }

    // Ends the run: a trace that stopped is said, the JSON object printed under --json.
    int Finish(int code, const char* result);
    // Said on standard error before the run ends with nothing sent.
    void SayNothingSent(const std::string& error) const;
    // The words of a run that a signal ended, the trace's result line unless the command's
    // own code wrote it, and the exit status.
    int FinishInterrupted(const std::string& words, bool traceResult = true);

    Session session_;
    std::vector<std::string> args_;  // as typed, after the command's name
    const char* Name() const { return name_; }
    const char* Usage() const { return usage_; }

private:
    bool OpenTrace(const std::vector<std::string>& reads, std::string& error);

    const char* name_;
    const char* usage_;
    Accepts accepts_;
};

// After the port opened: its USB adapter's latency timer said on standard error when it is
// high (nothing when it is low or not known).
void SayHighLatency(const PortChoice& port);

// "qt418 write ..." as typed, for the trace.
std::string CommandLine(const char* command, const std::vector<std::string>& args);
// Why the trace may not be written at path, empty when it may: only a regular file or a new
// one, and none of the ports.
std::string TraceRefusal(const std::string& path, const std::vector<PortChoice>& ports);
// --trace, else QT418_TRACE (fromVariable), else empty.
std::string ChosenTracePath(const CommandOptions& options, bool& fromVariable);
// The usage error of a trace that cannot be written.
std::string TraceOpenError(const std::string& reason, bool fromVariable);

// Whether f is a terminal, where a progress line may redraw itself.
bool IsTerminal(std::FILE* f);

}  // namespace cli
