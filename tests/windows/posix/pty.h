// Windows has no pseudo-terminals: every open fails, and the tests that need one are left out
// of the Windows run (tests/windows/WindowsQtTests.cmake says which, and why).
#pragma once
#include <termios.h>

struct winsize;
inline int openpty(int* master, int* slave, char*, const termios*, const winsize*) {
    *master = -1;
    *slave = -1;
    return -1;
}
