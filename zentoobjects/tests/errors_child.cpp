// Child process of the error tests: drives the paths that end the process and writes
// every shown text to its standard output as "shown <style>: <text>".
//
// usage: zentoobjects_errors_child double-error | cancel-third | ok-third | debug-stop-mode
#include "errors.h"
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <cstring>

namespace
{
int g_answer = IDOK;

int PrintAndRaise(const CUnicodeString& text, UINT style)
{
    printf("shown %u: %s\n", style, text.ToNarrow(CP_UTF8).GetString());
    fflush(stdout);
    // A message handler that fails while it shows the first error.
    if (text.Find(L"first.cpp") != -1)
        GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"second.cpp", 2, 0);
    return IDOK;
}

int PrintAndAnswer(const CUnicodeString& text, UINT style)
{
    printf("shown %u: %s\n", style, text.ToNarrow(CP_UTF8).GetString());
    fflush(stdout);
    return g_answer;
}

// With AssertStopMode "dEbUg" and no debugger, an internal error reports and returns.
void RaiseUnderDebugStopMode()
{
    const wchar_t* keyPath = L"Software\\Velmora\\Zento Objects";
    const wchar_t value[] = L"dEbUg";
    RegSetKeyValueW(HKEY_CURRENT_USER, keyPath, L"AssertStopMode", REG_SZ, value, sizeof(value));
    printf("assert stop mode %d\n", GetAssertStopMode());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, keyPath, L"AssertStopMode");
    SetThrowingSwitch(false);
    SetErrorTextDisplay(&PrintAndAnswer);
    GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"stop.cpp", 5, 0);
}

void ReportThreeInternalErrors()
{
    SetErrorTextDisplay(&PrintAndAnswer);
    for (int i = 0; i < 3; ++i)
    {
        CInternalError error(L"third.cpp", i, INTERNAL_ERROR_ASSERT, 0);
        error.Report();
    }
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    _setmode(_fileno(stdout), _O_BINARY);  // line feeds as they are in the texts
    if (strcmp(argv[1], "double-error") == 0)
    {
        SetThrowingSwitch(false);
        SetErrorTextDisplay(&PrintAndRaise);
        GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"first.cpp", 1, 0);
    }
    else if (strcmp(argv[1], "cancel-third") == 0)
    {
        g_answer = IDCANCEL;
        ReportThreeInternalErrors();
    }
    else if (strcmp(argv[1], "ok-third") == 0)
    {
        g_answer = IDOK;
        ReportThreeInternalErrors();
    }
    else if (strcmp(argv[1], "debug-stop-mode") == 0)
    {
        RaiseUnderDebugStopMode();
    }
    else
    {
        return 2;
    }
    printf("returned\n");
    return 0;
}
