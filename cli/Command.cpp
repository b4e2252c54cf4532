#include "cli/Command.h"

#include <sys/stat.h>

#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

#include <cmath>
#include <cstdlib>

#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "cli/Ports.h"
#include "cli/SlowAdapter.h"
#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/RegularFile.h"

namespace cli {

namespace {

constexpr char kTraceVariable[] = "QT418_TRACE";

}  // namespace

std::string CommandLine(const char* command, const std::vector<std::string>& args) {
    std::string text = std::string("qt418 ") + command;
    for (const std::string& a : args)
        text += " " + a;
    return text;
}

namespace {

bool SameFile(const struct stat& a, const std::string& path) {
#ifndef _WIN32
    struct stat b {};
    return !path.empty() && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
#else
    // No inode numbers to compare; a COM device is no file a trace could name anyway.
    (void)a;
    (void)path;
    return false;
#endif
}

// Why the trace may not be written at path, empty when it may: only a regular file or a new
// one. A FIFO would block the open, a terminal or device would get the text, and the port
// would send it to the radio.
}  // namespace

std::string TraceRefusal(const std::string& path, const std::vector<PortChoice>& ports) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};  // a new file; any other reason the open says
    for (const PortChoice& port : ports) {
        if (SameFile(st, port.device))
            return "it is " + port.name + ", " +
                   (ports.size() == 1 ? "the port" : "one of the ports") + " this run talks to";
    }
    if (S_ISREG(st.st_mode))
        return {};
    // Never blocks: what is not a regular file is refused without waiting for a writer.
    return firmware::OpenRegularFile(path).Reason();
}

std::string ChosenTracePath(const CommandOptions& options, bool& fromVariable) {
    const char* env = std::getenv(kTraceVariable);
    fromVariable = options.trace.empty() && env != nullptr;
    return fromVariable ? std::string(env) : options.trace;
}

std::string TraceOpenError(const std::string& reason, bool fromVariable) {
    // A variable set long ago in a profile is easily forgotten: say where the path came from.
    return fromVariable ? std::string("cannot write the trace file named by ") + kTraceVariable +
                              ": " + reason
                        : "cannot write the trace file: " + reason;
}

double Session::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Session::TraceError() const {
    if (!traceRefused.empty())
        return traceRefused;
    return trace.failed() ? trace.errorText() : std::string();
}

int Command::Run(const std::vector<std::string>& args) {
    args_ = args;
    CommandOptions& options = session_.options;
    if (const auto end = ParseCommand(name_, args, accepts_, usage_, options))
        return *end;
    session_.text = options.json ? stderr : stdout;
    if (accepts_.severalPorts && options.ports.size() > 1)
        return RunSeveral();
    std::string error;
    if (accepts_.port && !ChoosePort(options.port, session_.port, error))
        return UsageError(usage_, error, options);
    std::vector<std::string> reads;
    if (const auto end = Prepare(reads))
        return *end;
    if (accepts_.trace && !OpenTrace(reads, error)) {
        SayNothingSent(error);
        return Finish(kExitUsage, "trace not opened");
    }
    if (session_.trace.isOpen())
        session_.trace.note(firmware::EscapeControls(CommandLine(name_, args)));
    // A port that will not open is said with its reason now, not as a device that never
    // answered.
    if (accepts_.port && !PortWillOpen(session_.port, session_.trace))
        return Finish(kExitFailed, "port not opened");
    if (accepts_.port)
        SayHighLatency(session_.port);
    if (Interrupted())  // while the files were read: the port is not opened at all
        return FinishInterrupted("Cancelled: nothing was sent.");
    return Execute();
}

bool Command::OpenTrace(const std::vector<std::string>& reads, std::string& error) {
    bool fromVariable = false;
    const std::string path = ChosenTracePath(session_.options, fromVariable);
    if (path.empty())
        return true;
    std::string reason = TraceRefusal(path, {session_.port});
    if (!reason.empty())
        reason = path + ": " + reason;
    else if (!session_.trace.open(path, reads))
        reason = session_.trace.errorText();
    if (reason.empty())
        return true;
    session_.traceRefused = reason;
    error = TraceOpenError(reason, fromVariable);
    return false;
}

void Command::SayNothingSent(const std::string& error) const {
    std::fprintf(stderr, "qt418: %s\nNothing was sent.\n", firmware::EscapeControls(error).c_str());
}

int Command::FinishInterrupted(const std::string& words, bool traceResult) {
    std::fprintf(session_.text, "%s\n", words.c_str());
    if (traceResult)
        session_.trace.result("cancelled by " + InterruptName());
    else
        session_.trace.note("ended by " + InterruptName());
    return Finish(InterruptedExitStatus(), "cancelled");
}

int Command::Finish(int code, const char* result) {
    session_.trace.flush();
    if (session_.trace.failed() && session_.trace.isOpen()) {
        // A trace that stopped (disk full) is said once, at the end; the run itself went on.
        std::fprintf(stderr, "qt418: the trace is incomplete: %s\n",
                     firmware::EscapeControls(session_.trace.errorText()).c_str());
    }
    std::fflush(session_.text);
    if (session_.options.json) {
        QJsonObject o{{"command", name_}, {"result", result}, {"exit", code}};
        if (accepts_.port) {
            o["port"] = JsonText(session_.port.name);
            o["device"] = JsonText(session_.port.device);
        }
        if (accepts_.trace) {
            const std::string traceError = session_.TraceError();
            o["trace_error"] = traceError.empty() ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(JsonText(traceError));
        }
        AddJsonFields(o);
        o["seconds"] = std::round(session_.Seconds() * 1000.0) / 1000.0;  // milliseconds
        PrintJson(o);
    }
    std::fflush(stdout);
    return code;
}

void SayHighLatency(const PortChoice& port) {
    // The check opened the port, which asks for low latency: this is what the adapter got.
    const std::string words = HighLatencyWords(port.name, port.device);
    if (!words.empty())
        std::fprintf(stderr, "%s\n", words.c_str());
}

bool IsTerminal(std::FILE* f) {
#ifndef _WIN32
    return ::isatty(::fileno(f)) != 0;
#else
    return ::_isatty(::_fileno(f)) != 0;
#endif
}

}  // namespace cli
