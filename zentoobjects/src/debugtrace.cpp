// The debug trace: formatted lines to the debugger output.
#include "debugtrace.h"
#include "frameworkseams.h"
#include <cstdio>
#include <cstdlib>

namespace
{
// Formats into a runtime-heap buffer of 512 characters, doubled while the text does not
// fit; null when memory runs out.
wchar_t* FormatTrace(const wchar_t* format, va_list args)
{
    for (size_t size = 512; size <= (1u << 24); size *= 2)
    {
        wchar_t* buffer = static_cast<wchar_t*>(malloc(size * sizeof(wchar_t)));
        if (!buffer)
            return nullptr;
        va_list copy;
        va_copy(copy, args);
        int written = _vsnwprintf(buffer, size, format, copy);
        va_end(copy);
        // Some runtimes leave no NUL on an exact fit: that counts as not fitting.
        if (written >= 0 && static_cast<size_t>(written) < size)
            return buffer;
        free(buffer);
    }
    return nullptr;
}
}  // namespace

void TraceFormat(const wchar_t* format, ...)
{
    if (IsDebugFlagSet(DEBUG_FLAG_NO_DEBUG_TRACE) || !format)
        return;
    va_list args;
    va_start(args, format);
    wchar_t* text = FormatTrace(format, args);
    va_end(args);
    OutputDebugStringW(text ? text : format);
    free(text);
}
