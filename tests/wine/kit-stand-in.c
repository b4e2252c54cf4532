/* A stand-in for a program of the kit, for the installer's tests: named PLV724.exe it holds
 * PLV724's mutex as the real one does. It appends its arguments and working folder to the file
 * QT418_STAND_IN_REPORT names, then runs until it is ended, or ends at once when
 * QT418_STAND_IN_ONCE is set. KIT_VERSION makes each version's files differ. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#ifndef KIT_VERSION
#error "KIT_VERSION comes from the build"
#endif
const char kit_version[] = "stand-in " KIT_VERSION;

int wmain(int argc, wchar_t* argv[]) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 2;
    const wchar_t* name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    HANDLE mutex = NULL;
    if (_wcsicmp(name, L"PLV724.exe") == 0) {
        mutex = CreateMutexW(NULL, FALSE, L"PLV-724");
        if (mutex == NULL)
            return 3;
    }
    wchar_t report[MAX_PATH];
    if (GetEnvironmentVariableW(L"QT418_STAND_IN_REPORT", report, MAX_PATH) - 1u < MAX_PATH - 1u) {
        FILE* f = _wfopen(report, L"a");
        if (f == NULL)
            return 4;
        wchar_t cwd[MAX_PATH];
        if (GetCurrentDirectoryW(MAX_PATH, cwd) == 0)
            cwd[0] = 0;
        fwprintf(f, L"%ls cwd=%ls args=", name, cwd);
        for (int i = 1; i < argc; ++i)
            fwprintf(f, L"%ls%ls", i > 1 ? L" " : L"", argv[i]);
        fwprintf(f, L"\n");
        fclose(f);
    }
    if (GetEnvironmentVariableW(L"QT418_STAND_IN_ONCE", report, MAX_PATH) == 0)
        Sleep(INFINITE);
    if (mutex != NULL)
        CloseHandle(mutex);
    // Read here so that the version text stays in the file.
    return kit_version[0] == 's' ? 0 : 1;
}
