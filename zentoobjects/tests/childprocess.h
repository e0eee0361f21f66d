// Runs a test's companion program from the test program's folder and collects what it
// writes and how it ends: for paths that end the process, seen from a parent.
#pragma once
#include "testprocessstart.h"
#include <windows.h>
#include <cwchar>
#include <string>

struct SChildResult
{
    DWORD exitCode;
    std::string output;
};

// Starts the companion program with its standard output (and, with captureErrors, its
// standard error) going into a pipe whose read end is returned; false if it did not start.
inline bool StartChildProgram(const wchar_t* program, const wchar_t* arguments, bool captureErrors,
                              HANDLE& readEnd, PROCESS_INFORMATION& process)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wcscpy(wcsrchr(path, L'\\') + 1, program);
    std::wstring commandLine = L"\"" + std::wstring(path) + L"\" " + arguments;

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE writeEnd;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = captureErrors ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    process = {};
    BOOL started =
        CreateTestProcess(nullptr, &commandLine[0], TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);  // the child holds the only write end: reading ends when it does
    if (!started)
        CloseHandle(readEnd);
    return started != FALSE;
}

// captureErrors: standard error joins the collected output instead of the parent's.
inline SChildResult RunChildProgram(const wchar_t* program, const wchar_t* arguments, bool captureErrors)
{
    SChildResult result = {0xFFFFFFFF, ""};
    HANDLE readEnd;
    PROCESS_INFORMATION process;
    if (!StartChildProgram(program, arguments, captureErrors, readEnd, process))
        return result;
    char buffer[4096];
    DWORD read;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        result.output.append(buffer, read);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    return result;
}

struct SBoundedChild
{
    bool ended;  // false: still running at the bound, and ended by the test
    DWORD exitCode;
    std::string output;
};

// What the pipe holds now, without waiting for more.
inline void ReadAvailable(HANDLE readEnd, std::string& output)
{
    char buffer[4096];
    DWORD available = 0;
    DWORD read = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(readEnd, buffer, sizeof(buffer) < available ? sizeof(buffer) : available, &read, nullptr) &&
           read > 0)
        output.append(buffer, read);
}

// Runs the companion program with its output and errors collected, for at most the given
// time: a child that hangs is ended, and the test sees that it did not end by itself.
inline SBoundedChild RunChildProgramWithin(const wchar_t* program, const wchar_t* arguments, DWORD milliseconds)
{
    SBoundedChild result = {false, 0xFFFFFFFF, ""};
    HANDLE readEnd;
    PROCESS_INFORMATION process;
    if (!StartChildProgram(program, arguments, true, readEnd, process))
    {
        result.output = "the child did not start";
        return result;
    }
    DWORD deadline = GetTickCount() + milliseconds;
    for (;;)
    {
        ReadAvailable(readEnd, result.output);
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
        {
            result.ended = true;
            break;
        }
        if (static_cast<LONG>(GetTickCount() - deadline) > 0)
        {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
    }
    ReadAvailable(readEnd, result.output);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    return result;
}
