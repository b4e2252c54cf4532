/*
 * Announces a pause, waits through it and tells whether it ran out, noting both the pause and a
 * Ctrl-C in the trace if there is one.
 */
#include "cli/RetryPause.h"

#include <string>

#include "cli/Interrupt.h"
#include "platform/ProtocolTrace.h"

namespace cli {

bool PauseBeforeRetry(const std::function<void(const std::string&)>& say, int seconds,
                      platform::ProtocolTrace* trace) {
    say("Do the steps above now. Trying again in " + std::to_string(seconds) +
        " seconds (Ctrl-C stops; --retry-pause sets the time).\n");
    if (trace != nullptr)
        trace->note("retry pause " + std::to_string(seconds) + " s");
    // The sleep takes milliseconds: a pause of 30 seconds passes 30000.
    if (SleepUnlessInterrupted(seconds * 1000))
        return true;
    if (trace != nullptr) {
        trace->cancelled("Ctrl-C during the retry pause");
        trace->flush();
    }
    return false;
}

}  // namespace cli
