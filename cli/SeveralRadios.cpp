/*
 * Writes several radios at once, one thread each, and shows them all from the calling thread.
 * WriteSeveral starts the threads; each runs RunRadio, whose QueuedFace turns what the radio code
 * reports into events. The calling thread takes these from the EventQueue, hands them to Console
 * and ticks it between batches so that the times move on. Each RadioRun is filled in by its own
 * thread and is ready for the caller once that thread is joined. The loop ends only when every
 * radio has pushed its Ended event.
 */
#include "cli/SeveralRadios.h"

#include <sys/stat.h>

#include <QEventLoop>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstring>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004  // older headers lack it
#endif
#endif

#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/TerminalWindow.h"
#include "plv724/firmware/DisplayText.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/U_Radio.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawGap = std::chrono::milliseconds(100);  // a terminal needs no more
constexpr auto kTick = std::chrono::milliseconds(250);       // the time left moves on

// Say goes to the text stream and Note to the progress stream. Ended is a radio's last event, and
// WriteSeveral counts these.
enum class EventKind { Say, Note, Start, Update, TimeLeft, Finish, Stopped, Ended };

struct Event {
    std::size_t radio = 0;
    EventKind kind = EventKind::Say;
    std::string text;
    // The total for Start, the blocks done for Update.
    long number = 0;
    std::optional<platform::Micros> left;  // TimeLeft's
};

// From the radios' threads to the main thread. A radio never waits on the terminal: a slow or
// stopped terminal holds up only the main thread.
class EventQueue {
public:
    void Push(Event event) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
        }
        ready_.notify_one();
    }
    // Gives back the waiting events in the order pushed, or none when the wait runs out. The
    // condition is checked before sleeping, so an event pushed earlier is not missed. The swap
    // lets events be handled without the lock.
    std::vector<Event> Take(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, wait, [this] { return !events_.empty(); });
        std::vector<Event> taken;
        taken.swap(events_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Event> events_;
};

// Each call becomes an event marked with the radio's index. running_ is held here so that
// ProgressRunning can answer without asking the main thread, and so that a second ProgressFinish
// pushes nothing.
class QueuedFace : public RadioFace {
public:
    QueuedFace(EventQueue& queue, std::size_t radio) : queue_(queue), radio_(radio) {}
    void Say(const std::string& text) override { Push(EventKind::Say, text); }
    void ProgressStart(long total) override {
        running_ = true;
        Push(EventKind::Start, {}, total);
    }
    void ProgressUpdate(long done) override { Push(EventKind::Update, {}, done); }
    void ProgressTimeLeft(std::optional<platform::Micros> left) override {
        queue_.Push({radio_, EventKind::TimeLeft, {}, 0, left});
    }
    void ProgressFinish() override {
        if (running_)
            Push(EventKind::Finish);
        running_ = false;
    }
    bool ProgressRunning() const override { return running_; }
    void Note(const std::string& text) override { Push(EventKind::Note, text); }
    void Stopped() { Push(EventKind::Stopped); }
    void Ended(const std::string& result) { Push(EventKind::Ended, result); }

private:
    void Push(EventKind kind, std::string text = {}, long number = 0) {
        queue_.Push({radio_, kind, std::move(text), number, std::nullopt});
    }
    EventQueue& queue_;
    std::size_t radio_;
    bool running_ = false;
};

// Drops empty lines and accepts a last line without its newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The main thread's view of every radio: on a terminal one line per radio on standard error,
// redrawn in place; otherwise a line per event, each after its port's name.
class Console {
public:
    // Lines stand in the order of radios, because Handle finds them by index. Without cursor moves
    // the Progress objects print plain lines instead, and Draw does nothing.
    Console(const SeveralSetup& setup, const std::vector<RadioRun>& radios)
        : setup_(setup), terminal_(setup.terminal && EnableCursorMoves(setup.progress)) {
        for (const RadioRun& r : radios) {
            Line line;
            line.name = r.port.name;
            line.plain = std::make_unique<Progress>(setup.progress, false);
            line.plain->SetPrefix(firmware::EscapeControls(r.port.name) + ": ");
            lines_.push_back(std::move(line));
        }
        Draw(true);
    }

    // Cases that break end in a forced redraw. Update forces one only for the last block, so that
    // a fast stream of blocks stays within the redraw gap.
    void Handle(const Event& e) {
        Line& line = lines_[e.radio];
        switch (e.kind) {
            case EventKind::Say:
                Say(setup_.text, line, e.text);
                return;
            case EventKind::Note:
                Say(setup_.progress, line, e.text);
                return;
            case EventKind::Start:
                line.total = e.number > 0 ? e.number : 1;
                line.done = 0;
                line.started = true;
                line.start = Clock::now();
                line.left.StartTold(line.total);
                if (!terminal_)
                    line.plain->Start("Writing", line.total, "blocks");
                break;
            case EventKind::Update:
                line.done = std::clamp(e.number, 0L, line.total);
                if (!terminal_)
                    line.plain->Update(line.done);
                Draw(line.done == line.total);
                return;
            case EventKind::TimeLeft:
                line.left.Told(e.left);
                return;  // shown at the next update or tick
            case EventKind::Finish:
                if (!terminal_)
                    line.plain->Finish();
                break;
            case EventKind::Stopped:
                if (!terminal_)
                    line.plain->Stopped();
                break;
            case EventKind::Ended:
                line.result = e.text;
                break;
        }
        Draw(true);
    }

    void Tick() { Draw(false); }

private:
    struct Line {
        std::string name;
        bool started = false;
        long total = 1;
        long done = 0;
        Clock::time_point start{};
        TimeLeft left;
        std::string result;  // once the radio has ended
        std::unique_ptr<Progress> plain;
    };

    // Adds to the mode the console has already. It fails when the stream is no console, and plain
    // lines are used then.
    static bool EnableCursorMoves(std::FILE* out) {
#ifdef _WIN32
        const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
        DWORD mode = 0;
        return ::GetConsoleMode(handle, &mode) &&
               ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
        (void)out;
        return true;
#endif
    }

    // The bars are taken off only if the text lands on a terminal too; text sent to a file leaves
    // them standing. The flush comes before Draw because the two may use different streams, and
    // the sentence must stand above the bars.
    void Say(std::FILE* out, const Line& line, const std::string& text) {
        const bool overBars = terminal_ && IsTerminal(out);
        if (overBars)
            Clear();
        for (const std::string& l : Lines(text))
            std::fprintf(out, "%s: %s\n", firmware::EscapeControls(line.name).c_str(), l.c_str());
        std::fflush(out);
        if (overBars)
            Draw(true);
    }

    // A result comes before the other states, so an ended radio keeps its verdict line, even one
    // that failed before its first block. Each form stays within columns - 1, because a wrapped
    // line would take two rows and upset the count that Clear and Draw move up by.
    std::string Text(Line& line, Clock::time_point now, int columns) const {
        const std::string name = firmware::EscapeControls(line.name);
        if (!line.result.empty()) {
            return (name + ": " + line.result + " (" + std::to_string(line.done) + "/" +
                    std::to_string(line.total) + " blocks)")
                .substr(0, static_cast<std::size_t>(std::max(columns - 1, 1)));
        }
        if (!line.started)
            return (name + ": preparing")
                .substr(0, static_cast<std::size_t>(std::max(columns - 1, 1)));
        const double elapsed = std::chrono::duration<double>(now - line.start).count();
        return Progress::TerminalLine(name, line.done, line.total, "blocks", elapsed,
                                      line.left.Update(line.done, now, line.done == line.total),
                                      columns);
    }

    // Moves up over the rows shown, three for three radios, and erases to the end of the screen.
    // With shown_ back at 0 the next Draw starts where the cursor is and does not move up.
    void Clear() {
        if (shown_ == 0)
            return;
        std::fprintf(setup_.progress, "\x1b[%zuA\r\x1b[J", shown_);
        shown_ = 0;
    }

    // Leaves the cursor on the row below the last bar, which is where the next move up counts
    // from. Erasing to the end of each row removes what is left of a longer earlier line, so no
    // padding is needed.
    void Draw(bool now) {
        if (!terminal_)
            return;
        const Clock::time_point t = Clock::now();
        if (!now && shown_ > 0 && t - lastDraw_ < kRedrawGap)
            return;
        lastDraw_ = t;
        const int columns = Progress::ColumnsOf(setup_.progress);
        std::string block;
        if (shown_ > 0)
            block += "\x1b[" + std::to_string(shown_) + "A";
        for (Line& line : lines_)
            block += "\r" + Text(line, t, columns) + "\x1b[K\n";
        std::fputs(block.c_str(), setup_.progress);
        std::fflush(setup_.progress);
        shown_ = lines_.size();
    }

    const SeveralSetup& setup_;
    const bool terminal_;
    std::vector<Line> lines_;
    std::size_t shown_ = 0;
    Clock::time_point lastDraw_{};
};

// What a function writes to a stream, as text.
std::string Captured(const std::function<void(std::FILE*)>& write) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr)
        return "(the words about this radio could not be kept: no temporary file)\n";
    write(f);
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    std::fclose(f);
    return text;
}

// One radio's whole write, on its own thread.
void RunRadio(const SeveralSetup& setup, RadioRun& run, EventQueue& queue, std::size_t index) {
    const Clock::time_point start = Clock::now();
    QueuedFace face(queue, index);
    // An exception leaving a thread's function would end the whole program, and without the Ended
    // event below WriteSeveral would go on waiting. So a std::exception becomes a failed verdict
    // and the function runs on to its end.
    try {
        QEventLoop threadLoop;  // gives this thread the event dispatcher its reply timer needs
        TMainState state;
        state.productName = "qt418";
        state.selectedFileName = setup.file;
        state.key = setup.key;
        if (run.port.comNumber != 0)
            state.comPortNumber = run.port.comNumber;
        else
            state.portDevice = run.port.device;
        TerminalWindow window(state, face, setup.retries, setup.yes);
        TRadio radio(state, window);
        // Blocks count from 0: a highest block of 127 means 128 blocks.
        const int blockCount = setup.image.highestBlock + 1;
        window.SetFailureText([&radio, blockCount]() -> std::string {
            const TAttemptRecord* a = radio.Outcome().Last();
            return a != nullptr ? DescribeFailure(*a, blockCount) : std::string();
        });
        window.SetRetryPause(setup.retryPauseSeconds, run.trace.get());
        if (run.trace)
            radio.SetTrace(run.trace.get());
        radio.SetImage(setup.image);  // a copy of the image shown, checked before any radio
        run.outcome = radio.RunWriteProcedure();
        face.ProgressFinish();
        if (run.outcome.result == TWriteResult::Failed)
            face.Stopped();
        if (run.outcome.result == TWriteResult::Cancelled && run.trace)
            run.trace->note("ended by " + InterruptName());
        const std::string label = ForTerminal(window.Label());
        // SayWriteEnd writes to a stream, but the terminal belongs to the main thread, so its
        // words are captured and sent on. As a single event they are not mixed with another
        // radio's lines.
        face.Say(Captured([&](std::FILE* f) {
            run.verdict = SayWriteEnd(f, run.outcome, label, setup.shownFile);
        }));
        run.slow = window.Slow();
    } catch (const std::exception& e) {
        face.Say(std::string("qt418: ") + firmware::EscapeControls(e.what()) + "\n");
        run.verdict = {kExitFailed, "failed"};
    }
    if (run.trace)
        run.trace->flush();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Must stay last: the main thread stops taking events once every radio has sent this.
    face.Ended(run.verdict.result);
}

}  // namespace

// radios must not change size meanwhile, since each thread holds on to its own element; as no two
// threads share one, the elements need no lock. An empty list returns at once.
void WriteSeveral(const SeveralSetup& setup, std::vector<RadioRun>& radios) {
    EventQueue queue;
    Console console(setup, radios);
    std::vector<std::thread> threads;
    threads.reserve(radios.size());
    for (std::size_t i = 0; i < radios.size(); ++i)
        threads.emplace_back(
            [&setup, &radios, &queue, i] { RunRadio(setup, radios[i], queue, i); });
    std::size_t ended = 0;
    while (ended < radios.size()) {
        for (const Event& e : queue.Take(kTick)) {
            console.Handle(e);
            if (e.kind == EventKind::Ended)
                ++ended;
        }
        console.Tick();
    }
    for (std::thread& t : threads)
        t.join();
}

// "logs/run.trace" with "/dev/serial/by-id/x" gives "logs/run-serial-by-id-x.trace": slashes
// become dashes, as they would otherwise name directories. Only the last extension moves behind
// the port, so "a.b.trace" for COM3 gives "a.b-COM3.trace".
std::string TracePathFor(const std::string& path, const std::string& portName) {
    std::string label = portName;
    if (label.rfind("/dev/", 0) == 0)
        label.erase(0, 5);
    for (char& c : label) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '.' && c != '_' && c != '-')
            c = '-';
    }
    const std::filesystem::path p(path);
    std::filesystem::path named = p;
    named.replace_filename(p.stem().string() + "-" + label + p.extension().string());
    return named.string();
}

// Compares names and paths first, then what the paths lead to, so that two paths to one adapter
// count as the same.
bool SameDevice(const PortChoice& a, const PortChoice& b) {
    if (a.name == b.name || (!a.device.empty() && a.device == b.device))
        return true;
    if (a.device.empty() || b.device.empty())
        return false;
#ifndef _WIN32
    struct stat sa {};
    struct stat sb {};
    // stat follows links, so a link under /dev matches the node it points to. A path that cannot
    // be looked up counts as different.
    if (::stat(a.device.c_str(), &sa) != 0 || ::stat(b.device.c_str(), &sb) != 0)
        return false;
    // Two nodes can stand for one character device, so the device number decides, not the inode.
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode))
        return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#else
    return _stricmp(a.device.c_str(), b.device.c_str()) == 0;
#endif
}

}  // namespace cli
