#include "cli/RetryPause.h"

#include <string>

#include "cli/Interrupt.h"
#include "platform/ProtocolTrace.h"

namespace cli {

bool PauseBeforeRetry(std::FILE* text, int seconds, platform::ProtocolTrace* trace) {
    std::fprintf(text,
                 "Do the steps above now. Trying again in %d seconds (Ctrl-C stops; "
                 "--retry-pause sets the time).\n",
                 seconds);
    std::fflush(text);
    if (trace != nullptr)
        trace->note("retry pause " + std::to_string(seconds) + " s");
    if (SleepUnlessInterrupted(seconds * 1000))
        return true;
    if (trace != nullptr) {
        trace->cancelled("Ctrl-C during the retry pause");
        trace->flush();
    }
    return false;
}

}  // namespace cli
