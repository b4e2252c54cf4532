// Ctrl-C, SIGTERM and SIGHUP for the command line: the signal only raises a flag, which the
// waits look at, so that a running write ends the way the busy dialog's Cancel ends it, whoever
// asked for the end (a user, `timeout`, a service manager, a closed terminal).
#pragma once

#include <string>

namespace cli {

void InstallInterruptHandler();
bool Interrupted();
// The exit status of a run that a signal ended: 130 for Ctrl-C, 128 + the signal otherwise.
int InterruptedExitStatus();
// What ended it, for the texts and the trace: "Ctrl-C", "SIGTERM", "SIGHUP".
std::string InterruptName();

// A standard stream that the caller closed (`<&-`) is opened on the null device, so that no
// file this program opens later (the port, the trace) takes its number and gets its texts.
void OpenClosedStandardStreams();

enum class EnterResult { Enter, EndOfInput, Interrupted, TimedOut };
// Waits for a line on standard input; timeoutMs < 0 waits without limit.
EnterResult WaitForEnter(int timeoutMs);
// The answer to a yes-or-no question on standard input. An empty line (Enter), "y" or "yes"
// (any case, blanks around ignored) is Yes; any other line is No.
enum class Answer { Yes, No, EndOfInput, Interrupted };
Answer ReadAnswer();
// What one line of input means; the same rule as ReadAnswer.
Answer AnswerFromLine(const std::string& line);

// Sleeps up to ms; false when a signal ended it.
bool SleepUnlessInterrupted(int ms);

}  // namespace cli
