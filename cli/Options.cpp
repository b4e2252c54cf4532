#include "cli/Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "cli/Commands.h"
#include "platform/ComPortMap.h"
#include "platform/ProtocolTrace.h"
#include "plv724/app/Settings.h"
#include "plv724/firmware/DisplayText.h"
#include "plv724/radio/MainState.h"

namespace cli {

namespace {

constexpr int kMaxRetries = 1000;
constexpr char kSettingsFile[] = "PLV724.ini";
constexpr char kTraceVariable[] = "QT418_TRACE";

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

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, const Accepts& accepts, CommandOptions& out,
                  std::string& error) {
    // --json first: a usage error found before it still answers in JSON.
    for (const std::string& a : args) {
        if (a == "--json" && accepts.json)
            out.json = true;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> inlineValue;
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            const std::size_t eq = a.find('=');
            if (eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                a.resize(eq);
            }
        }
        const auto value = [&](std::string& into) {
            if (inlineValue) {
                into = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        const auto flag = [&] {
            if (inlineValue) {
                error = a + " takes no value";
                return false;
            }
            return true;
        };
        if (a == "--help" || a == "-h") {
            if (!flag())
                return false;
            out.help = true;
        } else if (a == "--port" && accepts.port) {
            std::string v;
            if (!value(v))
                return false;
            out.port = v;
        } else if ((a == "--yes" || a == "-y") && accepts.yes) {
            if (!flag())
                return false;
            out.yes = true;
        } else if (a == "--retries" && accepts.retries) {
            std::string v;
            long n = 0;
            if (!value(v))
                return false;
            if (!ParseNumber(v, 0, kMaxRetries, n)) {
                error = "--retries takes a number from 0 to " + std::to_string(kMaxRetries);
                return false;
            }
            out.retries = static_cast<int>(n);
        } else if (a == "--retry-pause" && accepts.retries) {
            std::string v;
            long n = 0;
            if (!value(v))
                return false;
            if (!ParseNumber(v, 0, kMaxRetryPauseSeconds, n)) {
                error = "--retry-pause takes seconds from 0 to " +
                        std::to_string(kMaxRetryPauseSeconds);
                return false;
            }
            out.retryPauseSeconds = static_cast<int>(n);
        } else if (a == "--trace" && accepts.trace) {
            if (!value(out.trace))
                return false;
        } else if (a == "--json" && accepts.json) {
            if (!flag())
                return false;
        } else if (a == "--key" && accepts.key) {
            std::string v;
            if (!value(v))
                return false;
            out.key = v;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            error = "unknown option " + args[i];
            return false;
        } else if (accepts.file && out.file.empty()) {
            out.file = a;
        } else {
            error = "unexpected argument \"" + a + "\"";
            return false;
        }
    }
    if (!out.help && accepts.file && out.file.empty()) {
        error = "no file named";
        return false;
    }
    return true;
}

int UsageError(const char* usage, const std::string& error) {
    std::fprintf(stderr, "qt418: %s\n\n%s", error.c_str(), usage);
    return kExitUsage;
}

int UsageError(const char* usage, const std::string& error, const CommandOptions& options) {
    UsageError(usage, error);
    if (options.json) {
        std::printf("{\"command\": %s, \"result\": \"usage\", \"error\": %s, \"exit\": %d}\n",
                    JsonString(options.command).c_str(), JsonString(error).c_str(), kExitUsage);
        std::fflush(stdout);
    }
    return kExitUsage;
}

std::optional<int> ParseCommand(const char* command, const std::vector<std::string>& args,
                                const Accepts& accepts, const char* usage,
                                CommandOptions& options) {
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

bool ChoosePort(const std::optional<std::string>& arg, PortChoice& out, std::string& error) {
    int number = 0;
    if (arg) {
        number = platform::comPortNumber(*arg);
        if (number == 0) {
            // A name that is neither COMn nor a path is a mistyped COM name more likely than a
            // device in the current folder.
            if (arg->empty() || arg->find_first_of("/\\") == std::string::npos) {
                error = "--port takes COMn (n from 1) or a device path, not \"" + *arg + "\"";
                return false;
            }
            out.name = *arg;
            out.device = *arg;
            out.mapping = "named on the command line";
            return true;
        }
    } else {
        std::error_code ec;
        TMainState settings;
        settings.settingsPath = kSettingsFile;
        if (std::filesystem::is_regular_file(kSettingsFile, ec)) {
            try {
                if (ui::LoadSettings(settings))
                    number = settings.comPortNumber;
            } catch (const std::exception& e) {
                error = e.what();
                return false;
            }
        }
        if (number == 0)
            number = 1;
    }
    out.comNumber = number;
    out.name = "COM" + std::to_string(number);
    out.device = platform::devicePathForPortName(out.name, &out.mapping);
    if (!arg && out.mapping.empty())
        out.mapping = "from " + std::string(kSettingsFile);
    return true;
}

std::string PortLine(const PortChoice& port) {
    if (port.comNumber == 0)
        return port.name;
    if (port.device.empty())
        return port.name + " (" + port.mapping + ")";
    return port.name + " (" + port.device + ", " + port.mapping + ")";
}

bool OpenTrace(platform::ProtocolTrace& trace, const std::string& option,
               const std::vector<std::string>& notThese, std::string& error) {
    std::string path = option;
    bool fromVariable = false;
    if (path.empty()) {
        if (const char* env = std::getenv(kTraceVariable); env != nullptr) {
            path = env;
            fromVariable = true;
        }
    }
    if (path.empty())
        return true;
    if (!trace.open(path, notThese)) {
        // A variable set long ago in a profile is easily forgotten: say where the path came from.
        const std::string reason = firmware::EscapeControls(trace.errorText());
        error = fromVariable ? std::string("cannot write the trace file named by ") +
                                   kTraceVariable + ": " + reason
                             : "cannot write the trace file: " + reason;
        return false;
    }
    return true;
}

firmware::KeySource LoadKeySource(const CommandOptions& options) {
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

bool CheckReadableFile(const std::string& path, std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "no such file";
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = "a folder, not a file";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    return true;
}

}  // namespace cli
