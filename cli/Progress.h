// Progress on standard error: one line redrawn in place on a terminal, never wider than the
// terminal (a wrapped line would fill the scrollback), plain lines otherwise (a log or a pipe
// gets one line per tenth, not a stream of carriage returns).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace cli {

class Progress {
public:
    Progress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    void Start(const std::string& what, long total, const std::string& unit);
    void Update(long done);
    // Ends the bar's line; harmless when nothing was started.
    void Finish();
    bool Running() const { return running_; }
    // After a failure: a last line that shows how far it came ("Writing: stopped at 6/128
    // blocks"), also when the last tenth was printed long before. Nothing when nothing started.
    void Stopped();

    // The line a terminal of `columns` columns shows; never longer than columns - 1 (the last
    // column would make some terminals wrap).
    static std::string TerminalLine(const std::string& what, long done, long total,
                                    const std::string& unit, double elapsed, int columns);

private:
    void Draw(long done, bool last);
    int Columns() const;

    std::FILE* out_;
    bool terminal_;
    bool running_ = false;
    std::string what_;
    std::string unit_;
    long total_ = 0;
    long done_ = 0;
    long lastShown_ = -1;
    int lastTenth_ = -1;
    std::size_t lastWidth_ = 0;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

// "1:05" for 65 seconds.
std::string MinutesSeconds(double seconds);

}  // namespace cli
