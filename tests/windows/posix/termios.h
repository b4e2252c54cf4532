// Windows has no terminals: the type the window tests name, and calls that always fail.
#pragma once

struct termios {
    unsigned c_iflag, c_oflag, c_cflag, c_lflag;
};
inline void cfmakeraw(termios*) {}
