// Progress on standard error: a bar redrawn in place on a terminal, plain lines otherwise (a log
// or a pipe gets one line per tenth, not a stream of carriage returns).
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

private:
    void Draw(long done, bool last);

    std::FILE* out_;
    bool terminal_;
    bool running_ = false;
    std::string what_;
    std::string unit_;
    long total_ = 0;
    long done_ = 0;
    int lastTenth_ = -1;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

// "1:05" for 65 seconds.
std::string MinutesSeconds(double seconds);

}  // namespace cli
