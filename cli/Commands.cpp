#include "cli/Commands.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Ports.h"
#include "cli/Progress.h"
#include "cli/TerminalWindow.h"
#include "linkpush/PortLink.h"
#include "linkpush/TarnTransfer.h"
#include "platform/ComPortMap.h"
#include "platform/PortStatus.h"
#include "platform/ProtocolTrace.h"
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/serial/dc_RsDrv.h"
#include "plv724/ui/Settings.h"
#include "plv724/ui/Strings.h"

#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

namespace cli {

namespace {

constexpr int kInterruptCheckMs = 20;  // how soon a transfer notices Ctrl-C

const char kWriteUsage[] =
    "usage: qt418 write FILE.SFL [--port COMn|DEVICE] [--yes] [--retries N]\n"
    "                            [--retry-pause SECONDS] [--key KEYFILE] [--trace FILE] [--json]\n"
    "\n"
    "Writes the radio's main-unit firmware through its boot mode, as PLV724's WRITE does.\n"
    "The file is checked first; its preamble and display checksum are shown, then the\n"
    "preparation steps, and the write starts after Enter, \"y\" or \"yes\"; any other answer\n"
    "or the end of the input sends nothing. Every option also takes the form --option=value.\n"
    "\n"
    "  --port COMn|DEVICE  the radio's port (default: the one in PLV724.ini in the current\n"
    "                      folder, else COM1)\n"
    "  --yes, -y           start without waiting for Enter (and retry after a pause)\n"
    "  --retries N         after a failed attempt, try again up to N times (default 0)\n"
    "  --retry-pause SECONDS\n"
    "                      with --yes, the pause before the next attempt: time to do the\n"
    "                      four steps it prints (default 30)\n"
    "  --key KEYFILE       read a scrambled file with the key table of KEYFILE (default:\n"
    "                      PLV724.key in the current folder, then in the user's\n"
    "                      configuration folder, else the built-in table)\n"
    "  --trace FILE        record every byte on the line with its time (see docs/qt418.md)\n"
    "  --json              print one JSON object at the end on standard output; the other\n"
    "                      texts go to standard error\n"
    "\n"
    "exit status: 0 written and the radio's sum equals the file's display checksum;\n"
    "1 the radio did not acknowledge or the line failed; 2 bad usage or a file that cannot be\n"
    "written (nothing sent); 3 written but the radio's sum differs or never came;\n"
    "130 cancelled (Ctrl-C: the port is closed and nothing more is sent)\n";

const char kTarnUsage[] =
    "usage: qt418 tarn FILE.out [--port COMn|DEVICE] [--trace FILE] [--json]\n"
    "\n"
    "Sends FILE.out to the radio's DSP unit, Tarn, as Linkpush does: ENQ and ACK, then one\n"
    "byte at a time, each echoed by the unit.\n"
    "\n"
    "  --port COMn|DEVICE  the unit's port (default: the one in PLV724.ini in the current\n"
    "                      folder, else COM1)\n"
    "  --trace FILE        record every byte on the line with its time (see docs/qt418.md)\n"
    "  --json              print one JSON object at the end on standard output\n"
    "\n"
    "exit status: 0 sent and every echo matched; 1 the unit failed or the line failed;\n"
    "2 bad usage or a file that cannot be sent (nothing sent); 130 cancelled (Ctrl-C)\n";

bool IsTerminal(std::FILE* f) {
#ifndef _WIN32
    return ::isatty(::fileno(f)) != 0;
#else
    return ::_isatty(::_fileno(f)) != 0;
#endif
}

std::string Hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

// The eight digits before suffix in text, as the radio code and the file reader show sums.
std::optional<std::uint32_t> SumIn(const std::string& text, const std::string& suffix) {
    const std::size_t end = suffix.empty() ? text.size() : text.rfind(suffix);
    if (end == std::string::npos || end < 8)
        return std::nullopt;
    const std::string digits = text.substr(end - 8, 8);
    char* stop = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &stop, 16);
    if (*stop != '\0')
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::string JsonSum(const std::optional<std::uint32_t>& v) {
    return v ? "\"" + Hex8(*v) + "\"" : std::string("null");
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string CommandLine(const char* command, const std::vector<std::string>& args) {
    std::string text = std::string("qt418 ") + command;
    for (const std::string& a : args)
        text += " " + a;
    return text;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const QString q = ui::ToQ(text);
    const std::string utf8 = q.toUtf8().toStdString();
    for (const unsigned char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04X", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------------------

int RunWrite(const std::vector<std::string>& args) {
    CommandOptions options;
    options.command = "write";
    std::string error;
    Accepts accepts;
    accepts.yes = accepts.retries = accepts.key = true;
    if (!ParseOptions(args, accepts, options, error))
        return UsageError(kWriteUsage, error, options);
    if (options.help) {
        std::fputs(kWriteUsage, stdout);
        return kExitOk;
    }
    std::FILE* const text = options.json ? stderr : stdout;
    const auto start = std::chrono::steady_clock::now();

    PortChoice port;
    if (!ChoosePort(options.port, port, error))
        return UsageError(kWriteUsage, error, options);
    platform::ProtocolTrace trace;
    if (!OpenTrace(trace, options.trace, error))
        return UsageError(kWriteUsage, error, options);

    std::optional<std::uint32_t> pcSum;
    std::optional<std::uint32_t> expectedSum;
    std::optional<std::uint32_t> radioSum;
    int blocks = 0;
    int attempts = 0;
    const auto finish = [&](int code, const char* result) {
        if (options.json) {
            std::printf(
                "{\"command\": \"write\", \"file\": %s, \"port\": %s, \"device\": %s, "
                "\"blocks\": %d, \"pc_checksum\": %s, \"radio_checksum\": %s, "
                "\"expected_radio_checksum\": %s, \"attempts\": %d, \"result\": \"%s\", "
                "\"exit\": %d, \"seconds\": %.3f}\n",
                JsonString(options.file).c_str(), JsonString(port.name).c_str(),
                JsonString(port.device).c_str(), blocks, JsonSum(pcSum).c_str(),
                JsonSum(radioSum).c_str(), JsonSum(expectedSum).c_str(), attempts, result, code,
                SecondsSince(start));
        }
        std::fflush(stdout);
        return code;
    };

    // The file first: nothing goes to the radio for a file that cannot be written.
    fw::Preamble preamble;
    fw::FirmwareImage image;
    fw::KeySource keySource;
    try {
        keySource = LoadKeySource(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qt418: %s\nNothing was sent.\n", e.what());
        return finish(kExitUsage, "bad key file");
    }
    try {
        preamble = fw::ReadPreamble(options.file);
        if (!preamble.markerFound)
            throw fw::EFirmwareError(
                "no marker line (a line beginning with S0 or VS): not a firmware file");
        int key = 0;
        image = fw::BuildWritableImage(options.file, key, keySource);
        if (image.highestBlock < 0 || image.highestBlock >= fw::kBlockCount)
            throw fw::EFirmwareError("The firmware data lies outside the image.");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qt418: %s: %s\nNothing was sent.\n", options.file.c_str(), e.what());
        trace.note("file refused: " + std::string(e.what()));
        return finish(kExitUsage, "bad file");
    }
    // A port that will not open is said with its reason now, not as a radio that never answered.
    if (const platform::PortStatus status = CheckChosenPort(port); !status.opens) {
        std::fprintf(stderr, "qt418: %s cannot be opened: %s\nNothing was sent.\n",
                     port.name.c_str(), PortProblem(status).c_str());
        trace.note("port not opened: " + port.name);
        return finish(kExitFailed, "port not opened");
    }

    const std::string displayLine = fw::FormatDisplayChecksum(image.imageSum);
    pcSum = image.imageSum;
    expectedSum = SumIn(displayLine, {});
    blocks = image.highestBlock + 1;

    std::fprintf(text, "File: %s\n", options.file.c_str());
    for (const std::string& line : preamble.lines)
        std::fprintf(text, "%s%s\n", line.empty() ? "" : "  ", line.c_str());
    std::fprintf(text, "%s\n", displayLine.c_str());
    std::fprintf(text, "Image: %d blocks of %d bytes\n", blocks, fw::kBlockSize);
    std::fprintf(text, "Port: %s\n\n", PortLine(port).c_str());
    // The window's WRITE hint, less its lines about the button.
    const std::string hint = ForTerminal(ui::kHintWrite);
    const std::size_t steps = hint.find("1. ");
    std::fprintf(text, "Before writing, follow the steps below.\n%s",
                 hint.substr(steps == std::string::npos ? 0 : steps).c_str());
    if (!options.yes) {
        std::fprintf(text, "Start writing? [Y/n] (Enter starts, Ctrl-C stops) ");
        std::fflush(text);
        switch (ReadAnswer()) {
            case Answer::Yes:
                break;
            case Answer::Interrupted:
                std::fprintf(text, "\nCancelled: nothing was sent.\n");
                return finish(kExitCancelled, "cancelled");
            case Answer::No:
                std::fprintf(text, "Not started: nothing was sent.\n");
                return finish(kExitUsage, "not confirmed");
            default:
                std::fprintf(stderr,
                             "qt418: no answer on standard input (--yes writes without one); "
                             "nothing was sent.\n");
                return finish(kExitUsage, "not confirmed");
        }
    }
    std::fflush(text);

    TMainState state;
    state.productName = "qt418";
    state.selectedFileName = options.file;
    state.key = keySource;
    if (port.comNumber != 0)
        state.comPortNumber = port.comNumber;
    else
        state.portDevice = port.device;
    Progress progress(stderr, IsTerminal(stderr));
    TerminalWindow window(state, text, progress, options.retries, options.yes);
    window.SetRetryPause(options.retryPauseSeconds, trace.isOpen() ? &trace : nullptr);
    TRadio radio(state, window);
    if (trace.isOpen()) {
        trace.note(CommandLine("write", args));
        radio.SetTrace(&trace);
    }

    radio.RunWriteProcedure();
    progress.Finish();
    trace.flush();
    attempts = window.Attempts();

    switch (window.Outcome()) {
        case WriteOutcome::Written: {
            std::fprintf(text, "\n%s\n", ForTerminal(window.Label()).c_str());
            radioSum = SumIn(radio.CpuChecksumText(), " (CPU)");
            if (!radioSum) {
                std::fprintf(text,
                             "The radio sent no checksum: the write cannot be confirmed. "
                             "Write the file again.\n");
                return finish(kExitSumDiffers, "no radio checksum");
            }
            if (*radioSum != *expectedSum) {
                std::fprintf(text,
                             "The radio's checksum %s DIFFERS from the file's display checksum "
                             "%s: the radio does not hold this firmware. Write the file again.\n",
                             Hex8(*radioSum).c_str(), Hex8(*expectedSum).c_str());
                return finish(kExitSumDiffers, "checksum differs");
            }
            std::fprintf(text,
                         "The radio's checksum %s equals the file's display checksum: the "
                         "firmware is written.\n",
                         Hex8(*radioSum).c_str());
            return finish(kExitOk, "written");
        }
        case WriteOutcome::Cancelled:
            std::fprintf(text, "Cancelled: the port is closed and nothing more was sent.\n");
            return finish(kExitCancelled, "cancelled");
        case WriteOutcome::FileError:
            std::fprintf(stderr, "qt418: %s: %s\nNothing was sent.\n", options.file.c_str(),
                         window.ErrorReport().c_str());
            return finish(kExitUsage, "bad file");
        case WriteOutcome::Failed:
        case WriteOutcome::None:
            break;
    }
    progress.Stopped();
    std::fprintf(text, "The write failed: no acknowledgement from the radio.\n");
    return finish(kExitFailed, "failed");
}

// ---------------------------------------------------------------------------------------

namespace {

enum class TarnOutcome { None, Sent, Failed, BadFile, Cancelled };

class TerminalTransferView : public linkpush::TransferView {
public:
    TerminalTransferView(Progress& progress, QEventLoop& loop) : progress_(progress), loop_(loop) {}
    void SetTransfer(const linkpush::TarnTransfer* transfer) { transfer_ = transfer; }

    void SetProgress(int) override {
        if (transfer_ != nullptr)
            progress_.Update(transfer_->SendPos());
    }
    void SetPercentText(const QString&) override {}
    void ShowMessage(const QString& message) override {
        message_ = message.trimmed().toStdString();
        if (message == linkpush::text::kCompletion)
            outcome_ = TarnOutcome::Sent;
        else if (message == linkpush::text::kCommunicationError)
            outcome_ = TarnOutcome::Failed;
        else
            outcome_ = TarnOutcome::BadFile;
        loop_.quit();
    }

    TarnOutcome outcome_ = TarnOutcome::None;
    std::string message_;

private:
    Progress& progress_;
    QEventLoop& loop_;
    const linkpush::TarnTransfer* transfer_ = nullptr;
};

}  // namespace

int RunTarn(const std::vector<std::string>& args) {
    CommandOptions options;
    options.command = "tarn";
    std::string error;
    if (!ParseOptions(args, Accepts{}, options, error))
        return UsageError(kTarnUsage, error, options);
    if (options.help) {
        std::fputs(kTarnUsage, stdout);
        return kExitOk;
    }
    std::FILE* const text = options.json ? stderr : stdout;
    const auto start = std::chrono::steady_clock::now();

    PortChoice port;
    if (!ChoosePort(options.port, port, error))
        return UsageError(kTarnUsage, error, options);
    platform::ProtocolTrace trace;
    if (!OpenTrace(trace, options.trace, error))
        return UsageError(kTarnUsage, error, options);

    long bytes = 0;
    long sent = 0;
    std::string fileProblem;
    const bool fileReadable = CheckReadableFile(options.file, fileProblem);
    const auto finish = [&](int code, const char* result) {
        if (options.json) {
            std::printf(
                "{\"command\": \"tarn\", \"file\": %s, \"port\": %s, \"device\": %s, "
                "\"bytes\": %ld, \"bytes_echoed\": %ld, \"result\": \"%s\", \"exit\": %d, "
                "\"seconds\": %.3f}\n",
                JsonString(options.file).c_str(), JsonString(port.name).c_str(),
                JsonString(port.device).c_str(), bytes, sent, result, code, SecondsSince(start));
        }
        std::fflush(stdout);
        return code;
    };

    Progress progress(stderr, IsTerminal(stderr));
    QEventLoop loop;
    TerminalTransferView view(progress, loop);
    linkpush::PortLink link;
    if (trace.isOpen()) {
        link.SetTrace(&trace);
        trace.note(CommandLine("tarn", args));
    }
    linkpush::TarnTransfer transfer(link, view);
    view.SetTransfer(&transfer);

    // A file that cannot be sent is said before the port is touched, whatever the port.
    if (!fileReadable) {
        std::fprintf(stderr, "qt418: %s: cannot be read: %s\nNothing was sent.\n",
                     options.file.c_str(), fileProblem.c_str());
        return finish(kExitUsage, "bad file");
    }
    std::fprintf(text, "Port: %s\n", PortLine(port).c_str());
    if (port.device.empty() || !link.OpenDevice(port.device)) {
        std::fprintf(stderr, "qt418: the port cannot be opened: %s\n",
                     port.device.empty() ? (port.name + ": " + port.mapping).c_str()
                                         : link.LastErrorText().c_str());
        return finish(kExitFailed, "port not opened");
    }
    link.StartReader(&transfer);

    if (!transfer.StartTransfer(QFile::decodeName(QByteArray::fromStdString(options.file)))) {
        link.Stop();
        std::fprintf(stderr, "qt418: %s: %s\nNothing was sent.\n", options.file.c_str(),
                     view.message_.c_str());
        return finish(kExitUsage, "bad file");
    }
    bytes = static_cast<long>(transfer.FileSize());
    std::fprintf(text, "Sending %s (%ld bytes) to the DSP unit...\n", options.file.c_str(), bytes);
    std::fflush(text);
    progress.Start("Sending", bytes, "bytes");

    QTimer interruptCheck;
    QObject::connect(&interruptCheck, &QTimer::timeout, [&] {
        if (Interrupted() && view.outcome_ == TarnOutcome::None) {
            view.outcome_ = TarnOutcome::Cancelled;
            transfer.Abandon();
            loop.quit();
        }
    });
    interruptCheck.start(kInterruptCheckMs);
    if (view.outcome_ == TarnOutcome::None)
        loop.exec();
    interruptCheck.stop();
    transfer.Abandon();
    link.Stop();  // closes the port
    progress.Finish();
    sent = transfer.SendPos();

    switch (view.outcome_) {
        case TarnOutcome::Sent:
            std::fprintf(text, "%s %ld bytes sent, every echo matched.\n", view.message_.c_str(),
                         sent);
            return finish(kExitOk, "sent");
        case TarnOutcome::Cancelled:
            std::fprintf(text, "Cancelled: the port is closed and nothing more was sent.\n");
            return finish(kExitCancelled, "cancelled");
        case TarnOutcome::BadFile:
            std::fprintf(stderr, "qt418: %s: %s\n", options.file.c_str(), view.message_.c_str());
            return finish(kExitUsage, "bad file");
        default:
            std::fprintf(text, "%s The unit failed after %ld of %ld bytes.\n",
                         view.message_.empty() ? "Communication Error !!!" : view.message_.c_str(),
                         sent, bytes);
            return finish(kExitFailed, "failed");
    }
}

}  // namespace cli
