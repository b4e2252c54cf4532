#include "cli/Write.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "cli/Progress.h"
#include "cli/TerminalWindow.h"
#include "cli/WriteReport.h"
#include "plv724/app/Strings.h"
#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/U_Radio.h"

namespace cli {

namespace {

const char kWriteUsage[] =
    "usage: qt418 write FILE.SFL [--port COMn|DEVICE] [--yes] [--retries N]\n"
    "                            [--retry-pause SECONDS] [--key KEYFILE] [--trace FILE] [--json]\n"
    "                            [--unchecked-records]\n"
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
    "  --unchecked-records read the records without their checks (each record's checksum,\n"
    "                      its shape, the end record, the count record), for a file from a\n"
    "                      tool that does not keep these rules; said before the prompt,\n"
    "                      in the JSON and in the trace\n"
    "\n"
    "exit status: 0 written and the radio's sum equals the file's display checksum;\n"
    "1 the radio did not acknowledge or the line failed; 2 bad usage or a file that cannot be\n"
    "written (nothing sent); 3 written but the radio's sum differs or never came;\n"
    "130 cancelled (Ctrl-C: the port is closed and nothing more is sent; 128 + the signal\n"
    "for SIGTERM and SIGHUP)\n";

constexpr Accepts kWriteAccepts{
    .yes = true, .retries = true, .key = true, .uncheckedRecords = true};

const char kUncheckedWords[] =
    "The records are read unchecked (--unchecked-records): their checksums, their shape, the "
    "end record and the count record were not verified, so damage in the file is written as "
    "it reads.\n";

class WriteCommand : public Command {
public:
    WriteCommand()
        : Command("write", kWriteUsage, kWriteAccepts), progress_(stderr, IsTerminal(stderr)) {}

protected:
    std::optional<int> Prepare(std::vector<std::string>& reads) override;
    int Execute() override;
    void AddJsonFields(QJsonObject& o) const override;

private:
    int FileRefused(const std::string& reason, const char* result);
    void MakeRadio();
    void ShowSummary() const;
    std::optional<int> Confirm();
    int Written();

    std::string shownFile_;
    firmware::Preamble preamble_;
    TWriteOutcome outcome_;
    TMainState state_;
    Progress progress_;
    std::unique_ptr<TerminalWindow> window_;
    std::unique_ptr<TRadio> radio_;
};

void WriteCommand::AddJsonFields(QJsonObject& o) const {
    o["file"] = JsonText(session_.options.file);
    o["unchecked_records"] = session_.options.uncheckedRecords;
    AddOutcome(o, outcome_);
}

int WriteCommand::FileRefused(const std::string& reason, const char* result) {
    SayNothingSent(reason);
    return Finish(kExitUsage, result);
}

// The files first: nothing goes to the radio for a file that cannot be written. The image built
// here is the one shown and, once confirmed, the one written: the file is not read again.
std::optional<int> WriteCommand::Prepare(std::vector<std::string>& reads) {
    const std::string& file = session_.options.file;
    shownFile_ = firmware::EscapeControls(file);
    try {
        state_.key = LoadKeySource(session_.options);
    } catch (const std::exception& e) {
        return FileRefused(e.what(), "bad key file");
    }
    reads = {file, state_.key.file};
    MakeRadio();
    try {
        preamble_ = firmware::ReadPreamble(file);
        if (!preamble_.markerFound)
            throw firmware::EFirmwareError(
                "no marker line (a line beginning with S0 or VS): not a firmware file");
        int key = 0;
        firmware::FirmwareImage image = firmware::BuildWritableImage(
            file, key, state_.key,
            session_.options.uncheckedRecords ? firmware::RecordCheck::Unchecked
                                              : firmware::RecordCheck::Verify);
        outcome_.pcSum = image.imageSum;
        outcome_.blockCount = image.highestBlock + 1;
        radio_->SetImage(std::move(image));  // refuses data outside the image
    } catch (const std::exception& e) {
        outcome_.result = TWriteResult::FileError;
        outcome_.blockCount = 0;
        outcome_.pcSum.reset();
        return FileRefused(shownFile_ + ": " + e.what(), "bad file");
    }
    return std::nullopt;
}

void WriteCommand::MakeRadio() {
    const CommandOptions& options = session_.options;
    state_.productName = "qt418";
    state_.selectedFileName = options.file;
    if (session_.port.comNumber != 0)
        state_.comPortNumber = session_.port.comNumber;
    else
        state_.portDevice = session_.port.device;
    window_ = std::make_unique<TerminalWindow>(state_, session_.text, progress_, options.retries,
                                               options.yes);
    radio_ = std::make_unique<TRadio>(state_, *window_);
    window_->SetFailureText([this]() -> std::string {
        const TAttemptRecord* a = radio_->Outcome().Last();
        return a != nullptr ? DescribeFailure(*a, outcome_.blockCount) : std::string();
    });
}

void WriteCommand::ShowSummary() const {
    std::FILE* const text = session_.text;
    std::fprintf(text, "File: %s\n", shownFile_.c_str());
    for (const std::string& line : preamble_.lines)
        std::fprintf(text, "%s%s\n", line.empty() ? "" : "  ",
                     firmware::EscapeControls(line).c_str());
    std::fprintf(text, "%s\n", firmware::FormatDisplayChecksum(*outcome_.pcSum).c_str());
    std::fprintf(text, "Image: %d blocks of %d bytes\n", outcome_.blockCount, firmware::kBlockSize);
    std::fprintf(text, "Port: %s\n\n", PortLine(session_.port).c_str());
    if (session_.options.uncheckedRecords)
        std::fprintf(text, "%s\n", kUncheckedWords);
    // The window's WRITE hint, less its lines about the button.
    const std::string hint = ForTerminal(app::kHintWrite);
    const std::size_t steps = hint.find("1. ");
    std::fprintf(text, "Before writing, follow the steps below.\n%s",
                 hint.substr(steps == std::string::npos ? 0 : steps).c_str());
}

// The prompt; an exit status when the write does not start.
std::optional<int> WriteCommand::Confirm() {
    std::FILE* const text = session_.text;
    if (session_.options.yes)
        return std::nullopt;
    std::fprintf(text, "Start writing? [Y/n] (Enter starts, Ctrl-C stops) ");
    std::fflush(text);
    switch (ReadAnswer()) {
        case Answer::Yes:
            return std::nullopt;
        case Answer::Interrupted:
            outcome_.result = TWriteResult::Cancelled;
            return FinishInterrupted("\nCancelled: nothing was sent.");
        case Answer::No:
            std::fprintf(text, "Not started: nothing was sent.\n");
            return Finish(kExitUsage, "not confirmed");
        case Answer::EndOfInput:
            break;
    }
    std::fprintf(stderr,
                 "\nqt418: no answer on standard input (--yes writes without one); nothing was "
                 "sent.\n");
    return Finish(kExitUsage, "not confirmed");
}

int WriteCommand::Execute() {
    if (session_.options.uncheckedRecords)
        session_.trace.note("records read unchecked (--unchecked-records)");
    ShowSummary();
    if (const auto end = Confirm())
        return *end;
    if (Interrupted())
        return FinishInterrupted("Cancelled: nothing was sent.");
    std::fflush(session_.text);
    window_->SetRetryPause(session_.options.retryPauseSeconds,
                           session_.trace.isOpen() ? &session_.trace : nullptr);
    if (session_.trace.isOpen())
        radio_->SetTrace(&session_.trace);
    outcome_ = radio_->RunWriteProcedure();  // the image shown above, nothing read since
    progress_.Finish();
    if (outcome_.result == TWriteResult::Failed)
        progress_.Stopped();
    if (outcome_.result == TWriteResult::Cancelled)
        session_.trace.note("ended by " + InterruptName());
    const WriteVerdict verdict =
        SayWriteEnd(session_.text, outcome_, ForTerminal(window_->Label()), shownFile_);
    return Finish(verdict.exit, verdict.result);
}

}  // namespace

int RunWrite(const std::vector<std::string>& args) {
    return WriteCommand().Run(args);
}

}  // namespace cli
