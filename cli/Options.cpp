/*
 * Turns a command's arguments into CommandOptions, and those into a port and a key table.
 * ParseCommand calls ParseOptions, which gives each argument an OptionCursor: ParseOption tries
 * the options that Accepts allows, and what it does not know goes to TakeArgument as the file. The
 * first failure fills the error string and ends the parse, so the caller has one message to print.
 * ChoosePort and LoadKeySource work on the parsed values afterwards.
 */
#include "cli/Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "cli/Command.h"
#include "cli/Json.h"
#include "platform/ComPortMap.h"
#include "plv724/app/Settings.h"
#include "plv724/firmware/DisplayText.h"
#include "plv724/radio/MainState.h"

namespace cli {

namespace {

constexpr int kMaxRetries = 1000;
constexpr char kSettingsFile[] = "PLV724.ini";

// Writes out only on success. "5s" fails because strtol stops before the end of the text; a number
// too large for long fails through errno, which strtol sets but does not clear, hence the reset
// before the call.
bool ParseNumber(const std::string& text, long low, long high, long& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || n < low || n > high)
        return false;
    out = n;
    return true;
}

bool HasControls(const std::string& text) {
    return firmware::EscapeControls(text) != text;
}

// One option of the command line: "--name value" or "--name=value".
struct OptionCursor {
    // Splits at the first "=": "--key=a=b" gives the name "--key" and the value "a=b". A short
    // option is not split, so "-y=1" stays whole and matches no option.
    OptionCursor(const std::vector<std::string>& all, std::size_t at)
        : args(all), index(at), name(all[at]) {
        const std::size_t eq = name.find('=');
        if (name.size() > 2 && name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
    }
    // The value after "=" wins, even an empty one. Otherwise the next argument is taken and index
    // moves onto it, which is how ParseOptions knows to step over it.
    bool Value(std::string& into, std::string& error) {
        if (inlineValue) {
            into = *inlineValue;
            return true;
        }
        if (index + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        into = args[++index];
        return true;
    }
    bool Flag(std::string& error) const {
        if (inlineValue)
            error = name + " takes no value";
        return !inlineValue;
    }
    // The lower bound is 0 for every option read here. into keeps its default when the value is
    // missing or out of range; high must fit an int for the cast to hold.
    bool Number(long high, const std::string& range, int& into, std::string& error) {
        std::string text;
        long n = 0;
        if (!Value(text, error))
            return false;
        if (!ParseNumber(text, 0, high, n)) {
            error = name + " takes " + range + " from 0 to " + std::to_string(high);
            return false;
        }
        into = static_cast<int>(n);
        return true;
    }

    // A reference, not a copy: the cursor must not outlive the argument list.
    const std::vector<std::string>& args;
    // The last argument this option has used: its own position, or that of its separate value.
    std::size_t index;
    std::string name;
    std::optional<std::string> inlineValue;
};

// A device named by --port instead of a COM name.
bool ChooseDevice(const std::string& arg, PortChoice& out, std::string& error) {
    // A name that is neither COMn nor a path is a mistyped COM name more likely than a device
    // in the current folder.
    if (arg.empty() || arg.find_first_of("/\\") == std::string::npos) {
        error = "--port takes COMn (n from 1) or a device path, not \"" + arg + "\"";
        return false;
    }
    // The trace's lines name the device: a line end in it could forge one.
    if (HasControls(arg)) {
        error = "--port takes a device path without control characters, not \"" + arg + "\"";
        return false;
    }
    out.name = arg;
    out.device = arg;
    out.mapping = "named on the command line";
    return true;
}

// The COM number PLV724 saved in the current folder, else COM1.
bool SavedComNumber(int& number, std::string& error) {
    // Set first, so that a missing settings file, one that does not load or a saved number of 0
    // all leave COM1.
    number = 1;
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as no settings
    // file.
    if (!std::filesystem::is_regular_file(kSettingsFile, ec))
        return true;
    TMainState settings;
    settings.settingsPath = kSettingsFile;
    try {
        if (app::LoadSettings(settings) && settings.comPortNumber != 0)
            number = settings.comPortNumber;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// NotAnOption also covers a known option that the command does not accept; TakeArgument then
// reports it as unknown.
enum class Parsed { Taken, NotAnOption, Failed };

Parsed Result(bool ok) {
    return ok ? Parsed::Taken : Parsed::Failed;
}

Parsed ParseOption(OptionCursor& c, const Accepts& accepts, CommandOptions& out,
                   std::string& error) {
    const std::string& a = c.name;
    if (a == "--help" || a == "-h")
        return Result(c.Flag(error) && (out.help = true));
    if (a == "--port" && accepts.port) {
        if (!c.Value(out.port.emplace(), error))
            return Parsed::Failed;
        // port keeps the last name given and ports gathers them all: "--port COM1 --port COM2"
        // leaves port at COM2 and ports with both.
        out.ports.push_back(*out.port);
        return Parsed::Taken;
    }
    if ((a == "--yes" || a == "-y") && accepts.yes)
        return Result(c.Flag(error) && (out.yes = true));
    if (a == "--retries" && accepts.retries)
        return Result(c.Number(kMaxRetries, "a number", out.retries, error));
    if (a == "--retry-pause" && accepts.retries)
        return Result(c.Number(kMaxRetryPauseSeconds, "seconds", out.retryPauseSeconds, error));
    if (a == "--trace" && accepts.trace)
        return Result(c.Value(out.trace, error));
    if (a == "--json" && accepts.json)
        return Result(c.Flag(error));
    if (a == "--key" && accepts.key)
        return Result(c.Value(out.key.emplace(), error));
    if (a == "--unchecked-records" && accepts.uncheckedRecords)
        return Result(c.Flag(error) && (out.uncheckedRecords = true));
    return Parsed::NotAnOption;
}

// What is not an option: the file, once.
bool TakeArgument(const std::string& a, const Accepts& accepts, CommandOptions& out,
                  std::string& error) {
    // A lone "-" is let through as a file name. The test for an empty argument comes first because
    // a[0] means nothing there.
    if (!a.empty() && a[0] == '-' && a != "-") {
        error = "unknown option " + a;
        return false;
    }
    if (accepts.file && out.file.empty()) {
        out.file = a;
        return true;
    }
    error = "unexpected argument \"" + a + "\"";
    return false;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, const Accepts& accepts, CommandOptions& out,
                  std::string& error) {
    // --json first: a usage error found before it still answers in JSON.
    for (const std::string& a : args) {
        if (a == "--json" && accepts.json)
            out.json = true;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        OptionCursor cursor(args, i);
        switch (ParseOption(cursor, accepts, out, error)) {
            case Parsed::Taken:
                // Steps over a separate value: for "--port COM3" at 0 the cursor ends at 1, and
                // the loop goes on at 2.
                i = cursor.index;
                continue;
            case Parsed::Failed:
                return false;
            case Parsed::NotAnOption:
                break;
        }
        if (!TakeArgument(args[i], accepts, out, error))
            return false;
    }
    // --help needs no file, but an option error anywhere in the arguments still comes before the
    // help.
    if (!out.help && accepts.file && out.file.empty()) {
        error = "no file named";
        return false;
    }
    return true;
}

int UsageError(const char* usage, const std::string& error) {
    // The error quotes the arguments, which may carry anything.
    std::fprintf(stderr, "qt418: %s\n\n%s", firmware::EscapeControls(error).c_str(), usage);
    return kExitUsage;
}

// The readable text goes to standard error and the object to standard output, so a program reading
// the JSON gets nothing else mixed in.
int UsageError(const char* usage, const std::string& error, const CommandOptions& options) {
    UsageError(usage, error);
    if (options.json) {
        PrintJson({{"command", JsonText(options.command)},
                   {"result", "usage"},
                   {"error", JsonText(error)},
                   {"exit", kExitUsage}});
    }
    return kExitUsage;
}

std::optional<int> ParseCommand(const char* command, const std::vector<std::string>& args,
                                const Accepts& accepts, const char* usage,
                                CommandOptions& options) {
    // Set before the parse because a usage error puts the command's name in its JSON object.
    options.command = command;
    std::string error;
    if (!ParseOptions(args, accepts, options, error))
        return UsageError(usage, error, options);
    if (options.help) {
        std::fputs(usage, stdout);
        return kExitOk;
    }
    return std::nullopt;
}

// comPortNumber giving 0 means that the argument is no COM name, and it is then tried as a device
// path. Without an argument the number comes from the saved settings. True does not mean that a
// device exists: out.device may be empty, and out.mapping then says why.
bool ChoosePort(const std::optional<std::string>& arg, PortChoice& out, std::string& error) {
    int number = arg ? platform::comPortNumber(*arg) : 0;
    if (arg && number == 0)
        return ChooseDevice(*arg, out, error);
    if (!arg && !SavedComNumber(number, error))
        return false;
    out.comNumber = number;
    out.name = "COM" + std::to_string(number);
    out.device = platform::devicePathForPortName(out.name, &out.mapping);
    if (!arg && out.mapping.empty())
        out.mapping = "from " + std::string(kSettingsFile);
    // The same rule as for a path given to --port, applied here to the device that the COM name
    // stands for.
    if (HasControls(out.device)) {
        error = out.name + " stands for \"" + out.device + "\" (" + out.mapping +
                "): a device name with control characters is not used";
        return false;
    }
    return true;
}

// A device named directly has comNumber 0 and is shown by its name alone, since name and device
// are the same text.
std::string PortLine(const PortChoice& port) {
    std::string line = port.name;
    if (port.comNumber != 0 && port.device.empty())
        line += " (" + port.mapping + ")";
    else if (port.comNumber != 0)
        line += " (" + port.device + ", " + port.mapping + ")";
    return firmware::EscapeControls(line);
}

firmware::KeySource LoadKeySource(const CommandOptions& options) {
    // The lookup from the current folder stays outside the try block: its errors pass on
    // unchanged, as no key file was named to blame.
    if (!options.key)
        return firmware::FindKeyTable(std::filesystem::current_path().string());
    try {
        return firmware::KeySourceFromFile(*options.key);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        // The reader may already name the file; say it once, as a key file.
        if (reason.find(*options.key) == std::string::npos)
            reason = *options.key + ": " + reason;
        throw std::runtime_error("key file error: " + reason);
    }
}

}  // namespace cli
