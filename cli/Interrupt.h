// Ctrl-C for the command line: the signal only raises a flag, which the waits look at, so that
// a running write ends the way the busy dialog's Cancel ends it.
#pragma once

namespace cli {

void InstallInterruptHandler();
bool Interrupted();

enum class EnterResult { Enter, EndOfInput, Interrupted, TimedOut };
// Waits for a line on standard input; timeoutMs < 0 waits without limit.
EnterResult WaitForEnter(int timeoutMs);
// Sleeps up to ms; false when Ctrl-C ended it.
bool SleepUnlessInterrupted(int ms);

}  // namespace cli
