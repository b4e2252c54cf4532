// The pause before a retry under --yes: long enough to do the four steps just printed, shown
// counting down, and a Ctrl-C during it recorded in the trace.
#pragma once

#include <functional>
#include <string>

namespace platform {
class ProtocolTrace;
}

namespace cli {

// True when the pause ran out, false when Ctrl-C ended it.
// say: where the sentence goes, whole lines.
bool PauseBeforeRetry(const std::function<void(const std::string&)>& say, int seconds,
                      platform::ProtocolTrace* trace);

}  // namespace cli
