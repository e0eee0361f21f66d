// The framework's message log, "ZentoObjLog.txt" beside the program.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

// Appends "HH:MM:SS ProcessID:<id> <text>" and CR LF in the ANSI code page to
// "ZentoObjLog.txt" beside the program, when the machine setting WriteMessageLog is
// true. Failures to open or write raise file exceptions.
void LogMessage(const wchar_t* text);
// The same for the display paths: a failure is traced and dropped, so that the shown
// message is neither lost nor turned into an error of its own.
void LogMessageNoThrow(const wchar_t* text);
CUnicodeString GetMessageLogPath();
