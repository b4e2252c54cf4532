// The window tests' few POSIX calls, on Windows: the system's unistd.h plus setenv/unsetenv.
#pragma once
#include_next <unistd.h>
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
