/*
 * Shows how far a job has come, as a bar redrawn in place on a terminal or as plain lines
 * elsewhere. Start, Update, Finish and Note reach Draw, which chooses between the two forms and
 * holds back output that comes too soon or says nothing new. TimeLeft supplies the remaining time
 * for the bar, from a clock of its own or as passed in through Told, depending on which of its two
 * start methods ran last.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#else
#include <io.h>
#include <windows.h>
#endif

namespace cli {

namespace {

constexpr int kMaxBarWidth = 30;                             // characters
constexpr int kMinBarWidth = 10;                             // narrower says nothing
constexpr int kDefaultColumns = 80;                          // when the terminal does not say
constexpr auto kRedrawGap = std::chrono::milliseconds(100);  // a terminal needs no more

// Needs total above 0 and done between 0 and total: with done above total the number of dashes
// would go negative and turn into a huge size. The division rounds down, so 64 of 128 at width 30
// gives 15 marks, and the bar is full only at the end.
std::string Bar(long done, long total, int width) {
    const int filled = static_cast<int>(done * width / total);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    return bar + "]";
}

}  // namespace

// Rounds to the nearest second and has no hours: 65.4 gives "1:05" and 3600 gives "60:00".
std::string MinutesSeconds(double seconds) {
    const long s = seconds < 0 ? 0 : std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// A negative total would become a huge unsigned count, hence the 0.
void TimeLeft::Start(long total, platform::JobClock::Rules rules, TimePoint start) {
    clock_.emplace(static_cast<std::size_t>(total > 0 ? total : 0), rules, start);
    total_ = total;
    told_ = false;
    text_ = "-:--";
}

// Dropping the clock is what makes Told and Update work from told times.
void TimeLeft::StartTold(long total) {
    clock_.reset();
    total_ = total;
    told_ = false;
    text_ = "-:--";
}

void TimeLeft::Told(std::optional<platform::Micros> left) {
    if (clock_ || !left)
        return;
    told_ = true;
    text_ = platform::DurationText(*left);
}

// Without a clock the text changes here only at the very end; with one, an empty answer keeps the
// former text.
const std::string& TimeLeft::Update(long done, TimePoint now, bool last) {
    if (!clock_) {
        // Every block sent: nothing is left, once the pace was known at all.
        if (last && told_ && done >= total_)
            text_ = platform::DurationText(platform::Micros{0});
        return text_;
    }
    if (done < 0)
        return text_;
    const auto units = static_cast<std::size_t>(done);
    const std::optional<platform::Micros> left =
        last ? clock_->TimeLeft(units, now) : clock_->Update(units, now);
    if (left)
        text_ = platform::DurationText(*left);
    return text_;
}

// total must not be 0. With "Writing", 64/128 blocks, 65 seconds elapsed, "1:05" left and 80
// columns, room is 79 and the fullest tail takes 44 characters; fixed is then 54, the bar 25 wide
// and the line exactly 79. At 60 columns that tail no longer leaves 10 for the bar, so the second
// one is used, with a bar of 19.
std::string Progress::TerminalLine(const std::string& what, long done, long total,
                                   const std::string& unit, double elapsed, const std::string& left,
                                   int columns) {
    const std::size_t room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
    const int percent = static_cast<int>(done * 100 / total);
    char count[64];
    std::snprintf(count, sizeof count, "%ld/%ld %s", done, total, unit.c_str());
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%%", percent);
    const std::string times = MinutesSeconds(elapsed) + " elapsed  " + left + " left";
    const std::string shortTimes = left + " left";

    // From the fullest line to the barest, the first that fits; the bar takes what is left.
    const std::string tails[] = {
        std::string(" ") + count + " " + pct + "  " + times,
        std::string(" ") + count + " " + pct + "  " + shortTimes,
        std::string(" ") + pct + "  " + shortTimes,
        std::string(" ") + pct,
    };
    for (const std::string& tail : tails) {
        const std::size_t fixed = what.size() + 1 + 2 + tail.size();  // "what [" ... "]" tail
        if (fixed + kMinBarWidth <= room) {
            const int width = static_cast<int>(std::min<std::size_t>(kMaxBarWidth, room - fixed));
            return what + " " + Bar(done, total, width) + tail;
        }
    }
    for (const std::string& tail : tails) {
        if (what.size() + tail.size() <= room)
            return what + tail;
    }
    return (what + " " + pct).substr(0, room);
}

// The live size comes first because COLUMNS does not follow a resized window within a running
// process. A size of 0, or a value that is not a number, falls through to the next choice.
int Progress::ColumnsOf(std::FILE* out) {
#ifndef _WIN32
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#else
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
    if (::GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#endif
    if (const char* env = std::getenv("COLUMNS"); env != nullptr) {
        const int n = std::atoi(env);
        if (n > 0)
            return n;
    }
    return kDefaultColumns;
}

void Progress::Start(const std::string& what, long total, const std::string& unit,
                     std::optional<platform::JobClock::Rules> rules) {
    if (running_)
        Finish();
    what_ = what;
    unit_ = unit;
    // At least 1, because Draw divides by it and Stopped reads 0 as never started.
    total_ = total > 0 ? total : 1;
    done_ = 0;
    lastShown_ = -1;
    lastTenth_ = -1;
    lastWidth_ = 0;
    start_ = std::chrono::steady_clock::now();
    if (rules)
        left_.Start(total_, *rules, start_);
    else
        left_.StartTold(total_);
    // Lets the first Draw past the redraw gap.
    lastDraw_ = {};
    running_ = true;
    Draw(0, false);
}

void Progress::Update(long done) {
    if (!running_)
        return;
    done_ = done < 0 ? 0 : (done > total_ ? total_ : done);
    Draw(done_, false);
}

void Progress::Finish() {
    if (!running_)
        return;
    Draw(done_, true);
    running_ = false;
}

void Progress::Stopped() {
    if (total_ == 0)
        return;  // never started
    if (running_)
        Finish();
    if (terminal_)
        return;  // the bar's last state is on the screen already
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(out_, "%s%s: stopped at %ld/%ld %s (%d%%, %s elapsed)\n", prefix_.c_str(),
                 what_.c_str(), done_, total_, unit_.c_str(),
                 static_cast<int>(done_ * 100 / total_), MinutesSeconds(elapsed).c_str());
    std::fflush(out_);
}

void Progress::Note(const std::string& text) {
    if (terminal_ && running_ && lastWidth_ > 0) {
        std::fprintf(out_, "\r%s\r", std::string(lastWidth_, ' ').c_str());
        // The blanked line leaves nothing to pad over, and the reset time lets the Draw below go
        // through at once.
        lastWidth_ = 0;
        lastDraw_ = {};  // drawn again at the next update
    }
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    if (terminal_ && running_)
        Draw(done_, false);
}

void Progress::Draw(long done, bool last) {
    const auto now = std::chrono::steady_clock::now();
    const int percent = static_cast<int>(done * 100 / total_);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (terminal_) {
        // The full count is drawn even inside the gap, so that the bar does not stay short of
        // 100%.
        const bool end = last || done == total_;
        if (!end && now - lastDraw_ < kRedrawGap)
            return;
        lastDraw_ = now;
        const std::string line = TerminalLine(what_, done, total_, unit_, elapsed,
                                              left_.Update(done, now, end), ColumnsOf(out_));
        // Blanks over what a longer line before left, instead of an escape sequence that a
        // plain console may print as it is.
        std::string pad;
        if (line.size() < lastWidth_)
            pad.assign(lastWidth_ - line.size(), ' ');
        lastWidth_ = line.size();
        std::fprintf(out_, "\r%s%s", line.c_str(), pad.c_str());
        // Written again so that the cursor rests after the text and not after the blanks.
        if (!pad.empty())
            std::fprintf(out_, "\r%s", line.c_str());
        if (last)
            std::fputc('\n', out_);
        std::fflush(out_);
        lastShown_ = done;
        return;
    }
    // One line per tenth reached: a jump from 12% to 57% goes from tenth 1 to tenth 5 and prints a
    // single line.
    const int tenth = percent / 10;
    if (tenth == lastTenth_ && !last)
        return;
    if (last && tenth == lastTenth_)
        return;  // this state was the last line already
    lastTenth_ = tenth;
    lastShown_ = done;
    std::fprintf(out_, "%s%s: %d%% (%ld/%ld %s, %s elapsed)\n", prefix_.c_str(), what_.c_str(),
                 percent, done, total_, unit_.c_str(), MinutesSeconds(elapsed).c_str());
    std::fflush(out_);
}

}  // namespace cli
