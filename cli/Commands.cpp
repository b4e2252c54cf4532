/*
 * Runs qt418's two commands, the firmware write and the DSP transfer, from the argument list to
 * the exit status. Both parse the options, choose a port, check the file and build a transfer
 * object whose end decides the status. RunWrite hands a checked image to TRadio and compares the
 * radio's sum afterwards, while RunTarn waits in an event loop for a view to report the end. In
 * both, a local finish closes the run: it captures the run's variables by reference and prints
 * them as one JSON object under --json. Ends before finish exists go through ParseCommand or
 * UsageError instead.
 */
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
#include "plv724/app/Settings.h"
#include "plv724/app/Strings.h"
#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/serial/dc_RsDrv.h"

#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

namespace cli {

namespace {

constexpr int kInterruptCheckMs = 20;  // how soon a transfer notices Ctrl-C
// The display checksum adds the erased rest of the user MAT, 0x20000 bytes of 0xFF, to the
// image's sum: what the radio's own sum of a good write comes to.
constexpr std::uint32_t kErasedRestSum = 0x20000u * 0xFFu;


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

// A trace that stopped (disk full) is said once, at the end; the run itself goes on.
void ReportTraceError(const platform::ProtocolTrace& trace) {
    // Standard error is used whether or not --json was given, so the JSON object on standard
    // output is not mixed with it.
    if (trace.failed())
        std::fprintf(stderr, "qt418: the trace is incomplete: %s\n",
                     firmware::EscapeControls(trace.errorText()).c_str());
}

// What failed, for a person: the step, the block and the radio's error code.
std::string DescribeFailure(const TAttemptRecord& a, int blockCount) {
    // Builds the place and the code apart, then the failure kind decides how they are joined. A
    // refusal with code 0x11 at block 12 of 40 reads "block 12 of 40 refused by the radio: error
    // 0x11", followed by a comma and the meaning when ErrorCodeMeaning has one.
    const std::string step = StepName(a.failedStep);
    std::string where;
    // Blocks count from 1 here, so 0 or less during programming stands for what follows the last
    // block and is worded without a number.
    if (a.failedStep == TWriteStep::ProgramBlocks) {
        where = a.block > 0
                    ? "block " + std::to_string(a.block) + " of " + std::to_string(blockCount)
                    : std::string("the end of programming");
    } else if (a.failedStep == TWriteStep::EnterProgrammingState) {
        where = "the erase (EnterProgrammingState)";
    } else {
        where = "step " + step;
    }
    // A negative errorCode means that none came. The text then stays empty: a refusal says so in
    // words, and the closing sentence simply ends sooner.
    std::string code;
    if (a.errorCode >= 0) {
        code = ": error " + Hex2(static_cast<unsigned>(a.errorCode));
        if (const char* meaning = ErrorCodeMeaning(a.errorCode))
            code += std::string(", ") + meaning;
    }
    switch (a.failure) {
        case TFailureKind::NoRadio:
            return "no radio answered the boot-mode connection (step " + step + ")";
        case TFailureKind::PortFailed:
            return "the port could not be opened (step " + step + ")";
        case TFailureKind::Refused:
            return where + " refused by the radio" +
                   (code.empty() ? std::string(" (no error code)") : code);
        case TFailureKind::NoReply:
            return where + ": no reply from the radio";
        case TFailureKind::LineClosed:
            return where + ": the line closed";
        // These two leave the switch for the general sentence below. There is no default, so a
        // compiler that checks enum switches can point at a kind added later.
        case TFailureKind::WrongReply:
        case TFailureKind::None:
            break;
    }
    return where + ": the radio's reply was not the one expected" + code;
}

// Decides, for both commands, whether the Progress on standard error is told that it writes to a
// terminal.
bool IsTerminal(std::FILE* f) {
#ifndef _WIN32
    return ::isatty(::fileno(f)) != 0;
#else
    return ::_isatty(::_fileno(f)) != 0;
#endif
}

// Eight digits with leading zeros and no 0x: 0x1FE0000 becomes "01FE0000". The cast makes the
// argument match %X on platforms where uint32_t is another type.
std::string Hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

// The quotes are part of the result because a missing sum must appear as a bare null; the format
// string therefore puts no quotes around it.
std::string JsonSum(const std::optional<std::uint32_t>& v) {
    return v ? "\"" + Hex8(*v) + "\"" : std::string("null");
}

// The steady clock does not jump when the system time is set during a long write.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The words are joined with single spaces and not quoted, so an argument holding a space reads
// like two. The text is meant for a reader of the trace, not for a shell.
std::string CommandLine(const char* command, const std::vector<std::string>& args) {
    std::string text = std::string("qt418 ") + command;
    for (const std::string& a : args)
        text += " " + a;
    return text;
}

}  // namespace

// The mask keeps the low byte, so 0x111 gives "0x11" and the text has two digits whatever the
// caller passes.
std::string Hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
    return text;
}

// The text passes through QString so that what comes out is valid UTF-8. Bytes from 0x80 up are
// then copied unescaped, which JSON allows. The loop variable is unsigned, since as a negative
// char such a byte would fall into the test for control characters.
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
    // The steps run in a fixed order: key table, file, trace, port test, what will be written, the
    // answer, and then the radio. Keep checks that can refuse the run ahead of RunWriteProcedure,
    // because the messages before it promise that nothing was sent.
    CommandOptions options;
    Accepts accepts;
    // These three options belong to write alone; RunTarn passes an empty Accepts.
    accepts.yes = accepts.retries = accepts.key = true;
    // A value means that the run is over with that status, so it is returned as it is.
    if (const auto end = ParseCommand("write", args, accepts, kWriteUsage, options))
        return *end;
    std::string error;
    // Under --json the sentences move to standard error, which leaves standard output to the JSON
    // object.
    std::FILE* const text = options.json ? stderr : stdout;
    // Started before the prompt, so "seconds" includes the time spent waiting for the answer.
    const auto start = std::chrono::steady_clock::now();
    // For messages only. Opening the file and the JSON use options.file, which keeps its bytes as
    // typed.
    const std::string shownFile = firmware::EscapeControls(options.file);

    PortChoice port;
    if (!ChoosePort(options.port, port, error))
        return UsageError(kWriteUsage, error, options);
    platform::ProtocolTrace trace;

    // Declared before finish, which reads them at the moment it is called: an early end prints the
    // sums not yet known as null.
    TWriteOutcome outcome;
    std::optional<std::uint32_t> expectedSum;
    const char* failure = nullptr;  // the JSON's "failure" beside "result"
    const auto finish = [&](int code, const char* result) {
        if (options.json) {
            // Null when no attempt was made. The step, block and error code come from the last
            // attempt, and they are null in the JSON once the write succeeded, even if earlier
            // attempts failed.
            const TAttemptRecord* last = outcome.Last();
            const bool failedStep = last != nullptr && last->failedStep != TWriteStep::None &&
                                    outcome.result != TWriteResult::Written;
            std::string errorCode = "null";
            if (failedStep && last->errorCode >= 0)
                errorCode = "\"" + Hex2(static_cast<unsigned>(last->errorCode)) + "\"";
            const std::string traceError = trace.failed() ? JsonString(trace.errorText()) : "null";
            // The temporary strings behind the c_str() calls live until the end of this whole
            // statement, long enough for printf. The arguments must stay in the order of the keys
            // in the format; neither the names nor the language ties them together.
            std::printf(
                "{\"command\": \"write\", \"file\": %s, \"port\": %s, \"device\": %s, "
                "\"blocks\": %d, \"pc_checksum\": %s, \"radio_checksum\": %s, "
                "\"expected_radio_checksum\": %s, \"attempts\": %d, \"result\": \"%s\", "
                "\"failure\": %s, \"step\": %s, \"block\": %s, \"error_code\": %s, "
                "\"bytes_sent\": %llu, \"erase_sent\": %s, \"radio_erased\": %s, "
                "\"trace_error\": %s, \"exit\": %d, \"seconds\": %.3f}\n",
                JsonString(options.file).c_str(), JsonString(port.name).c_str(),
                JsonString(port.device).c_str(), outcome.blockCount, JsonSum(outcome.pcSum).c_str(),
                JsonSum(outcome.radioSum).c_str(), JsonSum(expectedSum).c_str(),
                static_cast<int>(outcome.attempts.size()), result,
                failure != nullptr ? ("\"" + std::string(failure) + "\"").c_str() : "null",
                failedStep ? ("\"" + std::string(StepName(last->failedStep)) + "\"").c_str()
                           : "null",
                failedStep && last->block > 0 ? std::to_string(last->block).c_str() : "null",
                errorCode.c_str(), static_cast<unsigned long long>(outcome.BytesSent()),
                outcome.EraseSent() ? "true" : "false", outcome.RadioErased() ? "true" : "false",
                traceError.c_str(), code, SecondsSince(start));
        }
        // Also needed without --json, because the sentences then go to standard output.
        std::fflush(stdout);
        return code;
    };

    // The files first: nothing goes to the radio for a file that cannot be written. The image
    // built here is the one shown and, once confirmed, the one written: the file is not read
    // again.
    firmware::Preamble preamble;
    firmware::FirmwareImage image;
    firmware::KeySource keySource;
    // The key table comes first because building the image needs it. It has its own try so that a
    // bad key file gets its own result word and is not blamed on the firmware file.
    try {
        keySource = LoadKeySource(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qt418: %s\nNothing was sent.\n", e.what());
        return finish(kExitUsage, "bad key file");
    }
    try {
        // The marker is checked before the image is built, so a file of another kind is refused
        // for that reason and not for a later decoding error. Throwing here sends it through the
        // same catch, and the same message, as the library's errors.
        preamble = firmware::ReadPreamble(options.file);
        if (!preamble.markerFound)
            throw firmware::EFirmwareError(
                "no marker line (a line beginning with S0 or VS): not a firmware file");
        int key = 0;
        image = firmware::BuildWritableImage(options.file, key, keySource);
        // highestBlock counts from 0, so the valid values run from 0 to kBlockCount - 1. A
        // negative one would give a block count of zero or less below, and the byte count must be
        // the whole image, whatever the file fills of it.
        if (image.highestBlock < 0 || image.highestBlock >= firmware::kBlockCount ||
            image.bytes.size() != firmware::kImageSize)
            throw firmware::EFirmwareError("The firmware data lies outside the image.");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qt418: %s: %s\nNothing was sent.\n", shownFile.c_str(),
                     firmware::EscapeControls(e.what()).c_str());
        outcome.result = TWriteResult::FileError;
        return finish(kExitUsage, "bad file");
    }
    // The trace only now, and never over one of the files this session reads.
    if (!OpenTrace(trace, options.trace, {options.file, keySource.file}, error)) {
        std::fprintf(stderr, "qt418: %s\nNothing was sent.\n", error.c_str());
        return finish(kExitUsage, "trace not opened");
    }
    if (trace.isOpen())
        trace.note(firmware::EscapeControls(CommandLine("write", args)));
    // A port that will not open is said with its reason now, not as a radio that never answered.
    if (!PortWillOpen(port, trace)) {
        ReportTraceError(trace);
        // Counted as a failure of the line, not as bad usage: the command line and the file have
        // passed their checks by now.
        return finish(kExitFailed, "port not opened");
    }

    // Unsigned 32-bit addition, which wraps on overflow. An image sum of 0x01234567 plus
    // 0x01FE0000 gives 0x03214567, the value the radio's sum is compared with after the write.
    expectedSum = image.imageSum + kErasedRestSum;
    outcome.pcSum = image.imageSum;
    // A count from an index: highest block 9 means ten blocks, 0 to 9. It is set before the prompt
    // so that the JSON of a declined run still tells what would have been written.
    outcome.blockCount = image.highestBlock + 1;

    std::fprintf(text, "File: %s\n", shownFile.c_str());
    for (const std::string& line : preamble.lines)
        std::fprintf(text, "%s%s\n", line.empty() ? "" : "  ",
                     firmware::EscapeControls(line).c_str());
    std::fprintf(text, "%s\n", firmware::FormatDisplayChecksum(image.imageSum).c_str());
    std::fprintf(text, "Image: %d blocks of %d bytes\n", outcome.blockCount, firmware::kBlockSize);
    std::fprintf(text, "Port: %s\n\n", firmware::EscapeControls(PortLine(port)).c_str());
    // The window's WRITE hint, less its lines about the button.
    const std::string hint = ForTerminal(ui::kHintWrite);
    // Finds where the numbered steps begin. If no "1. " is found the whole hint is printed,
    // because substr throws for a start beyond the end of the string.
    const std::size_t steps = hint.find("1. ");
    std::fprintf(text, "Before writing, follow the steps below.\n%s",
                 hint.substr(steps == std::string::npos ? 0 : steps).c_str());
    if (!options.yes) {
        std::fprintf(text, "Start writing? [Y/n] (Enter starts, Ctrl-C stops) ");
        // The prompt has no newline, so without the flush it could stay in the buffer while the
        // program already waits for the answer.
        std::fflush(text);
        // Only Yes goes on. Ctrl-C ends with 130, while a no and a missing answer share status 2
        // and "not confirmed" but are told apart in their sentences.
        switch (ReadAnswer()) {
            case Answer::Yes:
                break;
            case Answer::Interrupted:
                std::fprintf(text, "\nCancelled: nothing was sent.\n");
                outcome.result = TWriteResult::Cancelled;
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
    // Progress writes to standard error, so what is still buffered here must go out first or it
    // would appear after the progress.
    std::fflush(text);

    TMainState state;
    state.productName = "qt418";
    state.selectedFileName = options.file;
    state.key = keySource;
    // Just one of the two is filled in: the number when the port has one, else the device. A
    // comNumber of 0 means no COM number.
    if (port.comNumber != 0)
        state.comPortNumber = port.comNumber;
    else
        state.portDevice = port.device;
    Progress progress(stderr, IsTerminal(stderr));
    TerminalWindow window(state, text, progress, options.retries, options.yes);
    // With --yes nobody is asked before a retry, so this pause is the user's time to repeat the
    // preparation steps.
    window.SetRetryPause(options.retryPauseSeconds, trace.isOpen() ? &trace : nullptr);
    // Declared after state and window, which it works on, so it is destroyed before them.
    TRadio radio(state, window);
    if (trace.isOpen())
        radio.SetTrace(&trace);
    // The window gets a function because the failed attempt exists only once the radio has run. It
    // refers to radio, so it may be called only while radio lives. The block count is copied,
    // since outcome is replaced when the procedure returns.
    window.SetFailureText([&radio, blocks = outcome.blockCount]() -> std::string {
        const TAttemptRecord* a = radio.Outcome().Last();
        return a != nullptr ? DescribeFailure(*a, blocks) : std::string();
    });

    // The image is moved away and must not be used below this line; its sum was copied to
    // expectedSum before.
    radio.SetImage(std::move(image));  // the image shown above, nothing read since
    // Replaces the whole outcome, including the sum and block count set above. expectedSum is kept
    // apart and survives.
    outcome = radio.RunWriteProcedure();
    progress.Finish();
    // Flushed before the trace is asked for errors, so that a full disk noticed only on the flush
    // is still reported.
    trace.flush();
    ReportTraceError(trace);

    // Points into outcome, which must not be assigned again after this.
    const TAttemptRecord* last = outcome.Last();
    // After an erase with no write completed, the radio has no firmware: say so, and how to
    // get it back.
    const auto sayErased = [&] {
        // Prints nothing when no erase took place. The cancelled, bad-file and failed ends call
        // it; a completed write does not.
        if (outcome.RadioErased())
            std::fprintf(text,
                         "The radio's firmware was erased and no write has completed: the radio "
                         "holds no firmware until a write completes. Do the preparation steps "
                         "again and write the file again.\n");
    };

    switch (outcome.result) {
        case TWriteResult::Written: {
            std::fprintf(text, "\n%s\n", ForTerminal(window.Label()).c_str());
            // Tested before the comparison, which reads the optional. A missing sum gets status 3
            // like a wrong one, since the write completed but is not confirmed.
            if (!outcome.radioSum) {
                std::fprintf(text,
                             "The radio sent no checksum: the write cannot be confirmed. "
                             "Write the file again.\n");
                return finish(kExitSumDiffers, "no radio checksum");
            }
            // The comparison is with the sum that includes the erased rest. outcome.pcSum covers
            // the image alone, so comparing with it would call a good write bad.
            if (*outcome.radioSum != *expectedSum) {
                std::fprintf(text,
                             "The radio's checksum %s DIFFERS from the file's display checksum "
                             "%s: the radio does not hold this firmware. Write the file again.\n",
                             Hex8(*outcome.radioSum).c_str(), Hex8(*expectedSum).c_str());
                return finish(kExitSumDiffers, "checksum differs");
            }
            std::fprintf(text,
                         "The radio's checksum %s equals the file's display checksum: the "
                         "firmware is written.\n",
                         Hex8(*outcome.radioSum).c_str());
            return finish(kExitOk, "written");
        }
        case TWriteResult::Cancelled:
            std::fprintf(text, "%s\n",
                         outcome.AnyByteSent()
                             ? "Cancelled: the port is closed and nothing more was sent."
                             : "Cancelled: nothing was sent.");
            sayErased();
            return finish(kExitCancelled, "cancelled");
        case TWriteResult::FileError:
            // Not reached with the image given above; kept so that no outcome goes unsaid.
            std::fprintf(stderr, "qt418: %s: %s\n%s\n", shownFile.c_str(),
                         firmware::EscapeControls(outcome.fileError).c_str(),
                         outcome.AnyByteSent() ? "" : "Nothing was sent.");
            sayErased();
            return finish(kExitUsage, "bad file");
        // The one result that leaves the switch; its end follows below.
        case TWriteResult::Failed:
            break;
    }
    progress.Stopped();
    // Without an attempt there is no failure kind: the JSON then shows null and the sentence falls
    // back to a general reason.
    if (last != nullptr)
        failure = FailureKindName(last->failure);
    std::fprintf(text, "The write failed: %s.\n",
                 last != nullptr ? DescribeFailure(*last, outcome.blockCount).c_str()
                                 : "no acknowledgement from the radio");
    if (!outcome.AnyByteSent())
        std::fprintf(text, "Nothing was sent.\n");
    sayErased();
    return finish(kExitFailed, "failed");
}

// ---------------------------------------------------------------------------------------

namespace {

// None means that the transfer is still open: RunTarn enters its event loop, and the Ctrl-C check
// acts, only in that state.
enum class TarnOutcome { None, Sent, Failed, BadFile, Cancelled };

// Turns the callbacks of TarnTransfer into progress output and an end of the event loop. It keeps
// references to both, so they must outlive it.
class TerminalTransferView : public linkpush::TransferView {
public:
    TerminalTransferView(Progress& progress, QEventLoop& loop) : progress_(progress), loop_(loop) {}
    // The transfer needs the view in its constructor, so the view learns of the transfer
    // afterwards. Until then the pointer is null, and the methods that use it check for that.
    void SetTransfer(const linkpush::TarnTransfer* transfer) { transfer_ = transfer; }

    // The percentage is ignored. The position is taken from the transfer in bytes, the unit in
    // which RunTarn starts the progress.
    void SetProgress(int) override {
        if (transfer_ != nullptr)
            progress_.Update(transfer_->SendPos());
    }
    void SetPercentText(const QString&) override {}
    // Any message is taken as the end of the transfer. Its kind comes from LastEnd and not from
    // the wording, so the texts can change without changing the exit status.
    void ShowMessage(const QString& message) override {
        message_ = message.trimmed().toStdString();
        switch (transfer_ != nullptr ? transfer_->LastEnd() : linkpush::TransferEnd::None) {
            case linkpush::TransferEnd::Completed:
                outcome_ = TarnOutcome::Sent;
                break;
            case linkpush::TransferEnd::FileRefused:
                outcome_ = TarnOutcome::BadFile;
                break;
            // A message with no recorded end counts as a failure, so that the outcome is not left
            // at None once the loop is told to quit.
            case linkpush::TransferEnd::CommunicationError:
            case linkpush::TransferEnd::None:
                outcome_ = TarnOutcome::Failed;
                break;
        }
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

// Opens the port, starts the transfer and waits in a Qt event loop until the view or the Ctrl-C
// check sets an outcome, which then selects the message and the status. The view, link and
// transfer refer to one another, so the order in which they are built matters.
int RunTarn(const std::vector<std::string>& args) {
    CommandOptions options;
    if (const auto end = ParseCommand("tarn", args, Accepts{}, kTarnUsage, options))
        return *end;
    std::string error;
    std::FILE* const text = options.json ? stderr : stdout;
    const auto start = std::chrono::steady_clock::now();

    PortChoice port;
    if (!ChoosePort(options.port, port, error))
        return UsageError(kTarnUsage, error, options);
    platform::ProtocolTrace trace;
    // The file to send is the one file this command reads, so it alone is named as one the trace
    // must not overwrite.
    if (!OpenTrace(trace, options.trace, {options.file}, error))
        return UsageError(kTarnUsage, error, options);

    // Both stay 0 in the JSON of a run that ends before the transfer starts; sent is filled in
    // after the link has stopped.
    long bytes = 0;
    long sent = 0;
    std::string fileProblem;
    // Only remembered here. The problem is reported further down, where finish can put it in the
    // JSON too.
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
    // Attached before the port opens, so the trace is in place for the first byte.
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
    // An empty device means that the chosen name leads to no port. It is tested first so that no
    // open is tried, and the message then gives port.mapping as the reason instead of the link's
    // last error.
    if (port.device.empty() || !link.OpenDevice(port.device)) {
        std::fprintf(stderr, "qt418: the port cannot be opened: %s\n",
                     port.device.empty() ? (port.name + ": " + port.mapping).c_str()
                                         : link.LastErrorText().c_str());
        return finish(kExitFailed, "port not opened");
    }
    // Started before the transfer, so that the unit's answer to the opening ENQ finds a reader.
    link.StartReader(&transfer);

    // On a refusal the sentence comes from the view's message. The port is already open by then,
    // so the link is stopped before returning.
    if (!transfer.StartTransfer(QFile::decodeName(QByteArray::fromStdString(options.file)))) {
        link.Stop();
        std::fprintf(stderr, "qt418: %s: %s\nNothing was sent.\n",
                     firmware::EscapeControls(options.file).c_str(), view.message_.c_str());
        return finish(kExitUsage, "bad file");
    }
    bytes = static_cast<long>(transfer.FileSize());
    std::fprintf(text, "Sending %s (%ld bytes) to the DSP unit...\n",
                 firmware::EscapeControls(options.file).c_str(), bytes);
    std::fflush(text);
    progress.Start("Sending", bytes, "bytes");

    QTimer interruptCheck;
    // Ctrl-C alone does not make loop.exec() return, so the flag is polled from a timer inside the
    // loop. Testing for None keeps a late Ctrl-C from replacing an end that has already been
    // reported.
    QObject::connect(&interruptCheck, &QTimer::timeout, [&] {
        if (Interrupted() && view.outcome_ == TarnOutcome::None) {
            view.outcome_ = TarnOutcome::Cancelled;
            transfer.Abandon();
            loop.quit();
        }
    });
    interruptCheck.start(kInterruptCheckMs);
    // The transfer can end while it is being started. Qt ignores quit() on a loop that is not
    // running, so exec() would then wait for an end that has already passed.
    if (view.outcome_ == TarnOutcome::None)
        loop.exec();
    interruptCheck.stop();
    // Runs after every kind of end, so after Ctrl-C it is the second call. It precedes Stop so
    // that the transfer has let go before the link closes.
    transfer.Abandon();
    link.Stop();  // closes the port
    progress.Finish();
    // Read after the link has stopped, so the figure is the final one.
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
            std::fprintf(stderr, "qt418: %s: %s\n", firmware::EscapeControls(options.file).c_str(),
                         view.message_.c_str());
            return finish(kExitUsage, "bad file");
        // Failed, and None if the loop ended with no outcome set. The fixed words stand in when
        // the view received no message.
        default:
            std::fprintf(text, "%s The unit failed after %ld of %ld bytes.\n",
                         view.message_.empty() ? "Communication Error !!!" : view.message_.c_str(),
                         sent, bytes);
            return finish(kExitFailed, "failed");
    }
}

}  // namespace cli
