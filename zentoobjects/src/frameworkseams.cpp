// Minimal working bodies of the services declared in FrameworkSeams.h. The exception,
// start-up and message parts of the framework replace this file with the complete ones.
#include "FrameworkSeams.h"
#include "UnicodeString.h"
#include <cstdio>
#include <cstdlib>

namespace
{
DWORD g_debugFlags = 0;
bool g_quietSwitch = false;

// Sends a text to the debugger and to the standard error stream. Allocates nothing:
// it may run when memory is exhausted.
void ReportFatal(const wchar_t* text)
{
    OutputDebugStringW(text);
    char narrow[1024];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof(narrow), nullptr, nullptr);
    if (bytes > 0)
    {
        fputs(narrow, stderr);
        fflush(stderr);
    }
}
}  // namespace

void GenerateInternalError(int type, const wchar_t* firstText, const wchar_t* secondText, const wchar_t* sourceFile,
                           int line, DWORD code)
{
    wchar_t text[1024];
    const wchar_t* kind = type == INTERNAL_ERROR_PRESUME || type == INTERNAL_ERROR_PRESUME_LAST_ERROR
                              ? L"Presumption"
                              : L"Assertion";
    _snwprintf(text, 1023, L"Internal Program Error:\n%s failed: ( %s )\n%s, %d.\n( %s ).\nError code: 0x%lx\n", kind,
               secondText ? secondText : L"", sourceFile ? sourceFile : L"", line, firstText ? firstText : L"",
               static_cast<unsigned long>(code));
    text[1023] = 0;
    ReportFatal(text);
    abort();
}

void GenerateMemoryError()
{
    if (g_debugFlags & DEBUG_FLAG_BREAK_ON_MEMORY_EXCEPTION)
        DebugBreak();
    ReportFatal(L"Not enough memory!\n");
    abort();
}

int ShowMessage(const CUnicodeString& text, UINT style)
{
    return MessageBoxW(nullptr, text, L"Zento Objects", style);
}

DWORD GetDebugFlags() { return g_debugFlags; }
void SetDebugFlags(DWORD flags) { g_debugFlags = flags; }
bool IsQuietSwitchOn() { return g_quietSwitch; }
void SetQuietSwitch(bool on) { g_quietSwitch = on; }
