// The framework's debug trace.
#pragma once
#include <windows.h>

// printf-style text to the debugger output, unless DEBUG_FLAG_NO_DEBUG_TRACE is set.
void TraceFormat(const wchar_t* format, ...);
