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

// captureErrors: standard error joins the collected output instead of the parent's.
inline SChildResult RunChildProgram(const wchar_t* program, const wchar_t* arguments, bool captureErrors)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wcscpy(wcsrchr(path, L'\\') + 1, program);
    std::wstring commandLine = L"\"" + std::wstring(path) + L"\" " + arguments;

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = captureErrors ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    SChildResult result = {0xFFFFFFFF, ""};
    BOOL started =
        CreateTestProcess(nullptr, &commandLine[0], TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);  // the child holds the only write end: reading ends when it does
    if (started)
    {
        char buffer[4096];
        DWORD read;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            result.output.append(buffer, read);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}
