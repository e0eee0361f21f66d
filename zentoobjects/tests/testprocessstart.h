// Starts the test suites' child processes.
#pragma once
#include <windows.h>
#include <cstdio>

// Under load, Wine now and then fails to bring up a new process: CreateProcessW fails with
// ERROR_INTERNAL_ERROR (its status for a child that died before it finished starting) and
// no line of the program has run. Such a start is tried again; every other failure, and a
// start that keeps failing, is left for the test to see. Arguments as CreateProcessW's.
inline BOOL CreateTestProcess(const wchar_t* application, wchar_t* commandLine, BOOL inheritHandles, DWORD flags,
                              void* environment, const wchar_t* directory, STARTUPINFOW* startup,
                              PROCESS_INFORMATION* process)
{
    const int kAttempts = 5;
    for (int attempt = 1;; ++attempt)
    {
        if (CreateProcessW(application, commandLine, nullptr, nullptr, inheritHandles, flags, environment, directory,
                           startup, process))
            return TRUE;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kAttempts)
        {
            SetLastError(error);
            return FALSE;
        }
        fprintf(stderr, "[ note ] starting %ls failed with Wine's internal error; trying again\n",
                application ? application : commandLine);
        Sleep(100 * attempt);
    }
}
