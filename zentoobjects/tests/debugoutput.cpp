// OutputDebugString raises a debug-print exception that a vectored handler can read
// and dismiss: narrow texts with DBG_PRINTEXCEPTION_C, wide ones (newer systems) with
// DBG_PRINTEXCEPTION_WIDE_C before the narrow fallback.
#include "debugoutput.h"
#include <windows.h>

namespace
{
const DWORD kPrintException = 0x40010006;
const DWORD kWidePrintException = 0x4001000A;
std::string* g_captured = nullptr;
CRITICAL_SECTION g_lock;
bool g_lockReady = false;

LONG CALLBACK CaptureDebugPrint(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == kWidePrintException)
        return EXCEPTION_CONTINUE_SEARCH;  // the narrow form follows and is captured
    if (record->ExceptionCode != kPrintException || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    EnterCriticalSection(&g_lock);
    if (g_captured)
        g_captured->append(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
    LeaveCriticalSection(&g_lock);
    return EXCEPTION_CONTINUE_EXECUTION;
}

PVOID g_handler = nullptr;
}  // namespace

CDebugOutputCapture::CDebugOutputCapture()
{
    if (!g_lockReady)
    {
        InitializeCriticalSection(&g_lock);
        g_lockReady = true;
    }
    g_captured = new std::string;
    g_handler = AddVectoredExceptionHandler(1, CaptureDebugPrint);
}

CDebugOutputCapture::~CDebugOutputCapture()
{
    RemoveVectoredExceptionHandler(g_handler);
    EnterCriticalSection(&g_lock);
    delete g_captured;
    g_captured = nullptr;
    LeaveCriticalSection(&g_lock);
}

std::string CDebugOutputCapture::Text() const
{
    EnterCriticalSection(&g_lock);
    std::string text = *g_captured;
    LeaveCriticalSection(&g_lock);
    return text;
}
