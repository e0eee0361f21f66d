// The process runners: start a command line and wait for its exit code, and run a console
// command hidden with its output captured. Programs of the system (cmd.exe, msiexec.exe,
// msi.dll) are always named by their full path in the system folder, never searched in
// the program's folder or the current directory.
#pragma once
#include "UnicodeString.h"
#include "textstream.h"
#include <windows.h>

// The longest a hidden console command may run: 20 minutes.
const DWORD kConsoleProcessTimeLimit = 1200000;

// The full path of a file in the system folder (as this process sees it).
CUnicodeString GetSystemFilePath(const wchar_t* fileName);
// Loads a library of the system folder by its full path; null on failure with the error.
HMODULE LoadSystemLibrary(const wchar_t* fileName, DWORD& error);

// Starts the command line (the application name is not used). With wait, waits without a
// time limit and reads the exit code (123 when it cannot be read); true only when read.
// Without wait: true when started, exit code 0. Not started: false, exit code 0, and the
// system's last error is the start's.
bool RunProcess(const wchar_t* applicationName, const CUnicodeString& commandLine, DWORD& exitCode, bool wait);

// Runs "cmd.exe /k <command> & exit" hidden, standard output into a temporary file, and
// returns its lines. A command that runs past the limit is terminated and ends in an
// internal error.
bool CreateConsoleProcess1(const CUnicodeString& command, CNarrowTextLines& lines);
bool RunHiddenConsoleCommand(const CUnicodeString& command, CNarrowTextLines& lines, DWORD timeLimit);

// The process start that the runners use, replaceable so that tests can watch and steer
// it (null: CreateProcessW). Returns the previous one. The runners try a start again, up to
// three times in all, when it fails with ERROR_INTERNAL_ERROR.
typedef BOOL(WINAPI* PFN_CREATE_PROCESS)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                         DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
PFN_CREATE_PROCESS SetProcessStarter(PFN_CREATE_PROCESS starter);
