// The window tests' sys/stat.h on Windows: the system's, plus mkfifo, which Windows lacks
// (the tests that make FIFOs are left out of the Windows run).
#pragma once
#include_next <sys/stat.h>
#include <errno.h>

inline int mkfifo(const char*, int) {
    errno = ENOSYS;
    return -1;
}
