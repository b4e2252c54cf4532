// Ctrl-C for the command line: the signal only raises a flag, which the waits look at, so that
// a running write ends the way the busy dialog's Cancel ends it.
#pragma once

#include <string>

namespace cli {

void InstallInterruptHandler();
bool Interrupted();

enum class EnterResult { Enter, EndOfInput, Interrupted, TimedOut };
// Waits for a line on standard input; timeoutMs < 0 waits without limit.
EnterResult WaitForEnter(int timeoutMs);
// The answer to a yes-or-no question on standard input. An empty line (Enter), "y" or "yes"
// (any case, blanks around ignored) is Yes; any other line is No.
enum class Answer { Yes, No, EndOfInput, Interrupted };
Answer ReadAnswer();
// What one line of input means; the same rule as ReadAnswer.
Answer AnswerFromLine(const std::string& line);

// Sleeps up to ms; false when Ctrl-C ended it.
bool SleepUnlessInterrupted(int ms);

}  // namespace cli
