/*
 * Writes a firmware file to the main unit of one radio or of several at once, and reports the end
 * in words, JSON and an exit status. Prepare loads the key and builds the image, the summary and
 * the prompt follow, and only then does writing begin. For one radio Execute runs the write
 * procedure on the objects MakeRadio built. For several, RunSeveral picks the ports, calls Prepare
 * itself, opens the traces, tries the ports and hands copies of the image to WriteSeveral.
 * outcome_ first carries Prepare's checksum and block count, then the single radio's result.
 */
#include "cli/Write.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "cli/Ports.h"
#include "cli/Progress.h"
#include "cli/SeveralRadios.h"
#include "cli/SlowAdapter.h"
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
    "usage: qt418 write FILE.SFL [--port COMn|DEVICE]... [--yes] [--retries N]\n"
    "                            [--retry-pause SECONDS] [--key KEYFILE]\n"
    "                            [--trace FILE] [--json] [--unchecked-records]\n"
    "\n"
    "Writes the radio's main-unit firmware through its boot mode, as PLV724's WRITE\n"
    "does. The file is checked first; its preamble and display checksum are shown,\n"
    "then the preparation steps, and the write starts after Enter, \"y\" or \"yes\";\n"
    "any other answer or the end of the input sends nothing. Every option also\n"
    "takes the form --option=value.\n"
    "\n"
    "  --port COMn|DEVICE  the radio's port (default: the one in PLV724.ini in the\n"
    "                      current folder, else COM1); given more than once, every\n"
    "                      radio named is written at the same time, after one\n"
    "                      prompt (see docs/qt418.md)\n"
    "  --yes, -y           start without waiting for Enter (and retry after a\n"
    "                      pause)\n"
    "  --retries N         after a failed attempt, try again up to N times\n"
    "                      (default 0; with several ports only with --yes)\n"
    "  --retry-pause SECONDS\n"
    "                      with --yes, the pause before the next attempt: time to\n"
    "                      do the four steps it prints (default 30)\n"
    "  --key KEYFILE       read a scrambled file with the key table of KEYFILE\n"
    "                      (default: PLV724.key in the current folder, then in the\n"
    "                      user's configuration folder, else the built-in table)\n"
    "  --trace FILE        record every byte on the line with its time (see\n"
    "                      docs/qt418.md); with several ports one file each,\n"
    "                      FILE's name with \"-\" and the port before its extension\n"
    "  --json              print one JSON object at the end on standard output\n"
    "                      (with several ports one per radio, then a summary); the\n"
    "                      other texts go to standard error\n"
    "  --unchecked-records read the records without their checks (each record's\n"
    "                      checksum, its shape, the end record, the count record),\n"
    "                      for a file from a tool that does not keep these rules;\n"
    "                      said before the prompt, in the JSON and in the trace\n"
    "\n"
    "exit status: 0 written and the radio's sum equals the file's display checksum\n"
    "(with several ports: every radio); 1 the radio did not acknowledge or the line\n"
    "failed; 2 bad usage or a file that cannot be written (nothing sent); 3 written\n"
    "but the radio's sum differs or never came; 130 cancelled (Ctrl-C: the port is\n"
    "closed and nothing more is sent; 128 + the signal for SIGTERM and SIGHUP)\n";

constexpr Accepts kWriteAccepts{
    .yes = true, .retries = true, .key = true, .uncheckedRecords = true, .severalPorts = true};

const char kUncheckedWords[] =
    "The records are read unchecked (--unchecked-records): their checksums, their shape, the "
    "end record and the count record were not verified, so damage in the file is written as "
    "it reads.\n";

// One object serves one run. The single radio uses radio_, window_ and outcome_; with several
// radios these serve only the checks and the summary, and each radio's result lives in its own
// RadioRun.
class WriteCommand : public Command {
public:
    WriteCommand()
        : Command("write", kWriteUsage, kWriteAccepts), progress_(stderr, IsTerminal(stderr)) {}

protected:
    std::optional<int> Prepare(std::vector<std::string>& reads) override;
    int Execute() override;
    void AddJsonFields(QJsonObject& o) const override;
    int RunSeveral() override;

private:
    int FileRefused(const std::string& reason, const char* result);
    void MakeRadio();
    void ShowSummary(const std::vector<PortChoice>& ports) const;
    std::optional<int> Confirm(std::size_t radios);
    int Written();
    // Several radios: each check before any radio is touched; an exit status ends the run.
    std::optional<int> ChooseEveryPort(std::vector<RadioRun>& radios);
    std::optional<int> OpenEveryTrace(std::vector<RadioRun>& radios,
                                      const std::vector<std::string>& reads);
    int FinishSeveral(const std::vector<RadioRun>& radios);

    std::string shownFile_;
    firmware::Preamble preamble_;
    // Holds the file's sum and block count from Prepare on; Execute replaces the whole of it with
    // the write's outcome.
    TWriteOutcome outcome_;
    // The order from here to radio_ matters: face_ refers to progress_, window_ to state_ and
    // face_, and radio_ to state_ and window_. Members are destroyed in reverse, so each goes
    // before what it refers to.
    TMainState state_;
    Progress progress_;
    std::unique_ptr<TerminalFace> face_;
    std::unique_ptr<TerminalWindow> window_;
    std::unique_ptr<TRadio> radio_;
    // A second copy for a run with several radios, because radio_ takes the first one by move.
    firmware::FirmwareImage image_;
};

void WriteCommand::AddJsonFields(QJsonObject& o) const {
    o["file"] = JsonText(session_.options.file);
    o["unchecked_records"] = session_.options.uncheckedRecords;
    AddOutcome(o, outcome_);
    // A refused key file ends the run before MakeRadio, so window_ can still be null here; the
    // field is then null.
    o["slow_adapter"] = SlowAdapterJson(window_ ? window_->Slow() : std::nullopt);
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
        // The key comes before the image, which cannot be built without it, and has its own result
        // so that a bad key file is not reported as bad firmware.
        state_.key = LoadKeySource(session_.options);
    } catch (const std::exception& e) {
        return FileRefused(e.what(), "bad key file");
    }
    reads = {file, state_.key.file};
    // The radio must exist before SetImage below, whose refusals count as refusals of the file.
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
        // highestBlock counts from 0: if the highest is 127, there are 128 blocks.
        outcome_.blockCount = image.highestBlock + 1;
        // Must stay ahead of the next line, which moves the image away.
        image_ = image;                      // for several radios: each gets its copy
        radio_->SetImage(std::move(image));  // refuses data outside the image
    } catch (const std::exception& e) {
        // SetImage can throw after the sum and the count were stored. They are cleared so that the
        // JSON shows no figures for a refused file.
        outcome_.result = TWriteResult::FileError;
        outcome_.blockCount = 0;
        outcome_.pcSum.reset();
        return FileRefused(shownFile_ + ": " + e.what(), "bad file");
    }
    return std::nullopt;
}

// Builds the chain from face to window to radio and fills state_ from the options. It needs
// session_.port to be chosen already, which is why RunSeveral settles the ports before it calls
// Prepare.
void WriteCommand::MakeRadio() {
    const CommandOptions& options = session_.options;
    state_.productName = "qt418";
    state_.selectedFileName = options.file;
    // A port with a COM number goes by that number, any other by its device name; 0 means there is
    // no number.
    if (session_.port.comNumber != 0)
        state_.comPortNumber = session_.port.comNumber;
    else
        state_.portDevice = session_.port.device;
    face_ = std::make_unique<TerminalFace>(session_.text, progress_);
    window_ = std::make_unique<TerminalWindow>(state_, *face_, options.retries, options.yes);
    radio_ = std::make_unique<TRadio>(state_, *window_);
    // Called during the write, when outcome_ still holds Prepare's block count, since Execute
    // assigns the new outcome only after the procedure returns. Before any attempt is recorded it
    // gives no words.
    window_->SetFailureText([this]() -> std::string {
        const TAttemptRecord* a = radio_->Outcome().Last();
        return a != nullptr ? DescribeFailure(*a, outcome_.blockCount) : std::string();
    });
}

// Needs a successful Prepare: the checksum is dereferenced without a test.
void WriteCommand::ShowSummary(const std::vector<PortChoice>& ports) const {
    std::FILE* const text = session_.text;
    std::fprintf(text, "File: %s\n", shownFile_.c_str());
    // Empty preamble lines get no indent, so they carry no trailing spaces.
    for (const std::string& line : preamble_.lines)
        std::fprintf(text, "%s%s\n", line.empty() ? "" : "  ",
                     firmware::EscapeControls(line).c_str());
    std::fprintf(text, "%s\n", firmware::FormatDisplayChecksum(*outcome_.pcSum).c_str());
    std::fprintf(text, "Image: %d blocks of %d bytes\n", outcome_.blockCount, firmware::kBlockSize);
    if (ports.size() == 1) {
        std::fprintf(text, "Port: %s\n\n", PortLine(ports.front()).c_str());
    } else {
        std::fprintf(text, "Ports (%zu radios, written at the same time):\n", ports.size());
        for (const PortChoice& port : ports)
            std::fprintf(text, "  %s\n", PortLine(port).c_str());
        std::fputs("\n", text);
    }
    if (session_.options.uncheckedRecords)
        std::fprintf(text, "%s\n", kUncheckedWords);
    // The window's WRITE hint, less its lines about the button.
    const std::string hint = ForTerminal(app::kHintWrite);
    // The hint is shown from its first numbered step, because the line printed here replaces its
    // introduction. If no "1. " is found, the whole hint is printed.
    const std::size_t steps = hint.find("1. ");
    std::fprintf(text, "Before writing, follow the steps below.\n%s",
                 hint.substr(steps == std::string::npos ? 0 : steps).c_str());
}

// The prompt; an exit status when the write does not start.
std::optional<int> WriteCommand::Confirm(std::size_t radios) {
    std::FILE* const text = session_.text;
    // An empty result means go ahead. With --yes nothing is read and no signal is looked for, so
    // the callers check Interrupted() themselves afterwards.
    if (session_.options.yes)
        return std::nullopt;
    if (radios > 1)
        std::fprintf(text, "Start writing all %zu radios? [Y/n] (Enter starts, Ctrl-C stops) ",
                     radios);
    else
        std::fprintf(text, "Start writing? [Y/n] (Enter starts, Ctrl-C stops) ");
    // The prompt ends without a newline and could otherwise stay in the buffer while the program
    // waits.
    std::fflush(text);
    switch (ReadAnswer()) {
        case Answer::Yes:
            return std::nullopt;
        case Answer::Interrupted:
            // Recorded so that the JSON calls this a cancel; a plain "no" below leaves the result
            // as it was.
            outcome_.result = TWriteResult::Cancelled;
            return FinishInterrupted("\nCancelled: nothing was sent.");
        case Answer::No:
            std::fprintf(text, "Not started: nothing was sent.\n");
            return Finish(kExitUsage, "not confirmed");
        case Answer::EndOfInput:
            break;
    }
    // Starts with a newline to leave the prompt's line, and goes to standard error because a
    // script without input is the likely reader.
    std::fprintf(stderr,
                 "\nqt418: no answer on standard input (--yes writes without one); nothing was "
                 "sent.\n");
    return Finish(kExitUsage, "not confirmed");
}

int WriteCommand::Execute() {
    if (session_.options.uncheckedRecords)
        session_.trace.note("records read unchecked (--unchecked-records)");
    ShowSummary({session_.port});
    if (const auto end = Confirm(1))
        return *end;
    // Catches a signal that came after the answer, or at any earlier time with --yes.
    if (Interrupted())
        return FinishInterrupted("Cancelled: nothing was sent.");
    std::fflush(session_.text);
    // The window gets the trace as well as the radio, since a Ctrl-C during the retry pause is
    // noticed by the window.
    window_->SetRetryPause(session_.options.retryPauseSeconds,
                           session_.trace.isOpen() ? &session_.trace : nullptr);
    if (session_.trace.isOpen())
        radio_->SetTrace(&session_.trace);
    outcome_ = radio_->RunWriteProcedure();  // the image shown above, nothing read since
    // The bar is closed before the closing words are printed, so that they do not land on its
    // line.
    progress_.Finish();
    if (outcome_.result == TWriteResult::Failed)
        progress_.Stopped();
    if (outcome_.result == TWriteResult::Cancelled)
        session_.trace.note("ended by " + InterruptName());
    // The window's label at this moment is the last text the radio code set, and it becomes part
    // of the closing words.
    const WriteVerdict verdict =
        SayWriteEnd(session_.text, outcome_, ForTerminal(window_->Label()), shownFile_);
    return Finish(verdict.exit, verdict.result);
}

// One port per radio, in the order of the radios.
std::vector<PortChoice> PortsOf(const std::vector<RadioRun>& radios) {
    std::vector<PortChoice> ports;
    for (const RadioRun& r : radios)
        ports.push_back(r.port);
    return ports;
}

std::optional<int> WriteCommand::ChooseEveryPort(std::vector<RadioRun>& radios) {
    const CommandOptions& options = session_.options;
    // Refused before any port is looked at. Without --retries, several ports need no --yes: the
    // single prompt is enough.
    if (options.retries > 0 && !options.yes)
        return UsageError(Usage(),
                          "--retries with several ports needs --yes: no radio waits for Enter "
                          "while the others write",
                          options);
    for (const std::string& arg : options.ports) {
        RadioRun run;
        std::string error;
        if (!ChoosePort(arg, run.port, error))
            return UsageError(Usage(), error, options);
        // Each new port is compared with those already accepted, so every pair is compared once.
        // The message gives both names because they can differ while the device is the same.
        for (const RadioRun& other : radios) {
            if (SameDevice(other.port, run.port))
                return UsageError(Usage(),
                                  "--port " + other.port.name + " and --port " + run.port.name +
                                      " are the same device: each radio needs a port of its own",
                                  options);
        }
        radios.push_back(std::move(run));
    }
    // front() needs at least one radio, so the options must name a port.
    session_.port = radios.front().port;  // what an early end's JSON names
    return std::nullopt;
}

std::optional<int> WriteCommand::OpenEveryTrace(std::vector<RadioRun>& radios,
                                                const std::vector<std::string>& reads) {
    bool fromVariable = false;
    const std::string path = ChosenTracePath(session_.options, fromVariable);
    // Without a trace path each radio's trace pointer stays null, and later code tests it before
    // use.
    if (path.empty())
        return std::nullopt;
    const std::vector<PortChoice> ports = PortsOf(radios);
    // Every file judged before any is created.
    std::string reason;
    // The first pass only works out and judges the paths, the second creates the files. reason
    // carries the first refusal through both: once it is set, nothing further is created.
    for (RadioRun& r : radios) {
        // With --trace run.txt and port COM3 the path is run-COM3.txt.
        r.tracePath = TracePathFor(path, r.port.name);
        for (const RadioRun& other : radios) {
            // Radios further on still have an empty path, so a clash shows up at the later radio
            // of a pair. It can arise when two port names lead to the same file name.
            if (&other != &r && other.tracePath == r.tracePath)
                reason =
                    r.tracePath + ": the trace of both " + other.port.name + " and " + r.port.name;
        }
        // The refusal is stored and tested in one step, then given its path in front; a clash
        // found above is left as it is.
        if (reason.empty() && !(reason = TraceRefusal(r.tracePath, ports)).empty())
            reason = r.tracePath + ": " + reason;
        if (!reason.empty())
            break;
    }
    for (RadioRun& r : radios) {
        if (!reason.empty())
            break;
        r.trace = std::make_unique<platform::ProtocolTrace>();
        if (!r.trace->open(r.tracePath, reads))
            reason = r.trace->errorText();
    }
    if (reason.empty()) {
        // Done once all traces are open, so the command line is not noted in some files of a run
        // that is then refused.
        for (RadioRun& r : radios)
            r.trace->note(firmware::EscapeControls(CommandLine(Name(), args_)));
        return std::nullopt;
    }
    session_.traceRefused = reason;
    SayNothingSent(TraceOpenError(reason, fromVariable));
    return Finish(kExitUsage, "trace not opened");
}

int WriteCommand::RunSeveral() {
    std::vector<RadioRun> radios;
    // The order of these three steps is fixed: Prepare reads the port chosen here, and the traces
    // need the list of files that Prepare fills in.
    if (const auto end = ChooseEveryPort(radios))
        return *end;
    std::vector<std::string> reads;
    if (const auto end = Prepare(reads))
        return *end;
    if (const auto end = OpenEveryTrace(radios, reads))
        return *end;
    // Every port opens before any radio is touched.
    bool allOpen = true;
    // Stands in for the trace of a radio that has none, as PortWillOpen takes one by reference.
    platform::ProtocolTrace none;
    for (RadioRun& r : radios)
        allOpen = PortWillOpen(r.port, r.trace ? *r.trace : none) && allOpen;
    if (!allOpen)
        return Finish(kExitFailed, "port not opened");
    for (const RadioRun& r : radios)
        SayHighLatency(r.port);
    // The checks above can take a while, and a Ctrl-C during them should end the run before the
    // prompt.
    if (Interrupted())
        return FinishInterrupted("Cancelled: nothing was sent.");
    if (session_.options.uncheckedRecords) {
        for (RadioRun& r : radios) {
            if (r.trace)
                r.trace->note("records read unchecked (--unchecked-records)");
        }
    }
    ShowSummary(PortsOf(radios));
    if (const auto end = Confirm(radios.size()))
        return *end;
    if (Interrupted())
        return FinishInterrupted("Cancelled: nothing was sent.");
    std::fflush(session_.text);

    SeveralSetup setup;
    // The image built by Prepare, the same one the summary describes; the file is not read again
    // for any radio.
    setup.image = image_;
    setup.key = state_.key;
    setup.file = session_.options.file;
    setup.shownFile = shownFile_;
    setup.retries = session_.options.retries;
    setup.retryPauseSeconds = session_.options.retryPauseSeconds;
    setup.yes = session_.options.yes;
    setup.text = session_.text;
    setup.terminal = IsTerminal(stderr);
    // Fills in each radio's outcome and verdict, from which FinishSeveral works.
    WriteSeveral(setup, radios);
    return FinishSeveral(radios);
}

// The run's status: a signal's when one cancelled the radios, else the worst radio's: a failed
// line before a differing sum, before a written radio.
int SeveralExit(const std::vector<RadioRun>& radios) {
    int worst = kExitOk;
    for (const RadioRun& r : radios) {
        // Returns at once, so a cancel wins wherever the radio stands in the list.
        if (r.outcome.result == TWriteResult::Cancelled)
            return InterruptedExitStatus();
        // A failure must stick, although its status 1 is lower than the 3 of a differing sum and a
        // plain maximum would lose it. Statuses 0, 3, 1, 3 give 0, 3, 1, 1, so the run ends with
        // 1.
        if (r.verdict.exit == kExitFailed || worst == kExitFailed)
            worst = kExitFailed;
        else if (r.verdict.exit != kExitOk)
            worst = std::max(worst, r.verdict.exit);
    }
    return worst;
}

int WriteCommand::FinishSeveral(const std::vector<RadioRun>& radios) {
    const int code = SeveralExit(radios);
    std::size_t written = 0;
    QJsonArray notWritten;
    std::string notWrittenText;
    for (const RadioRun& r : radios) {
        // Only a radio whose sum matched counts as written. One that took every block but gave
        // another sum, or none, is listed as not written.
        if (r.verdict.exit == kExitOk) {
            ++written;
            continue;
        }
        notWritten.append(JsonText(r.port.name));
        notWrittenText +=
            (notWrittenText.empty() ? "" : ", ") + firmware::EscapeControls(r.port.name);
    }
    // Reads "3 of 3 radios written." or, with one missing, "2 of 3 radios written; not written:
    // COM5."
    std::fprintf(session_.text, "\n%zu of %zu radios written%s%s%s\n", written, radios.size(),
                 notWrittenText.empty() ? "." : "; not written: ", notWrittenText.c_str(),
                 notWrittenText.empty() ? "" : ".");
    for (const RadioRun& r : radios) {
        // An incomplete trace is reported here and in the JSON but does not change the exit
        // status.
        if (r.trace && r.trace->failed()) {
            std::fprintf(stderr, "qt418: the trace %s is incomplete: %s\n",
                         firmware::EscapeControls(r.tracePath).c_str(),
                         firmware::EscapeControls(r.trace->errorText()).c_str());
        }
    }
    // Sends the texts out ahead of the JSON, which can go to a different stream on the same
    // terminal.
    std::fflush(session_.text);
    if (session_.options.json) {
        for (const RadioRun& r : radios) {
            // Built here and not by AddJsonFields, which knows only the members of the single
            // radio. The fields the two share have to keep the same names and meanings.
            QJsonObject o{{"command", Name()},
                          {"result", r.verdict.result},
                          {"exit", r.verdict.exit},
                          {"port", JsonText(r.port.name)},
                          {"device", JsonText(r.port.device)},
                          {"file", JsonText(session_.options.file)},
                          {"unchecked_records", session_.options.uncheckedRecords}};
            // Null both when there is no trace and when the trace had no error.
            o["trace_error"] = r.trace && r.trace->failed()
                                   ? QJsonValue(JsonText(r.trace->errorText()))
                                   : QJsonValue(QJsonValue::Null);
            AddOutcome(o, r.outcome);
            o["slow_adapter"] = SlowAdapterJson(r.slow);
            // To the millisecond: 12.34567 becomes 12.346.
            o["seconds"] = std::round(r.seconds * 1000.0) / 1000.0;
            PrintJson(o);
        }
        // Comes after the radios' own objects. Its exit is the status of the whole run, and its
        // seconds are those of the session, not a sum over the radios.
        PrintJson({{"command", Name()},
                   {"summary", true},
                   {"radios", static_cast<int>(radios.size())},
                   {"written", static_cast<int>(written)},
                   {"not_written", notWritten},
                   {"all_written", written == radios.size()},
                   {"exit", code},
                   {"seconds", std::round(session_.Seconds() * 1000.0) / 1000.0}});
    }
    std::fflush(stdout);
    return code;
}

}  // namespace

int RunWrite(const std::vector<std::string>& args) {
    return WriteCommand().Run(args);
}

}  // namespace cli
