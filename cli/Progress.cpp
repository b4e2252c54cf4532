#include "cli/Progress.h"

#include <cmath>

namespace cli {

namespace {

constexpr int kBarWidth = 30;                                // characters
constexpr auto kRedrawGap = std::chrono::milliseconds(100);  // a terminal needs no more

}  // namespace

std::string MinutesSeconds(double seconds) {
    const long s = seconds < 0 ? 0 : std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void Progress::Start(const std::string& what, long total, const std::string& unit) {
    if (running_)
        Finish();
    what_ = what;
    unit_ = unit;
    total_ = total > 0 ? total : 1;
    done_ = 0;
    lastTenth_ = -1;
    start_ = std::chrono::steady_clock::now();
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

void Progress::Draw(long done, bool last) {
    const auto now = std::chrono::steady_clock::now();
    const int percent = static_cast<int>(done * 100 / total_);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (terminal_) {
        if (!last && done != total_ && now - lastDraw_ < kRedrawGap)
            return;
        lastDraw_ = now;
        const int filled = static_cast<int>(done * kBarWidth / total_);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
        std::string left = "-:--";
        if (done > 0)
            left = MinutesSeconds(elapsed * static_cast<double>(total_ - done) /
                                  static_cast<double>(done));
        std::fprintf(out_, "\r%s [%s] %ld/%ld %s %3d%%  %s elapsed  %s left ", what_.c_str(),
                     bar.c_str(), done, total_, unit_.c_str(), percent,
                     MinutesSeconds(elapsed).c_str(), left.c_str());
        if (last)
            std::fputc('\n', out_);
        std::fflush(out_);
        return;
    }
    const int tenth = percent / 10;
    if (tenth == lastTenth_ && !last)
        return;
    if (last && tenth == lastTenth_)
        return;  // this state was the last line already
    lastTenth_ = tenth;
    std::fprintf(out_, "%s: %d%% (%ld/%ld %s, %s elapsed)\n", what_.c_str(), percent, done, total_,
                 unit_.c_str(), MinutesSeconds(elapsed).c_str());
    std::fflush(out_);
}

}  // namespace cli
