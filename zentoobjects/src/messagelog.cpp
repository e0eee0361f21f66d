// The framework message log "ZentoObjLog.txt" beside the program.
#include "messagelog.h"
#include "debugtrace.h"
#include "errors.h"
#include "frameworksettings.h"
#include "paths.h"
#include "staticlocks.h"
#include <cstdio>

namespace
{
bool IsLogEnabled()
{
    bool enabled = false;
    return GetMachineSetting(L"WriteMessageLog").ParseBool(enabled) && enabled;
}

// "HH:MM:SS ProcessID:<id> <text>\r\n" in the ANSI code page.
CString BuildLogLine(const wchar_t* text)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    CString line;
    line.Format("%02u:%02u:%02u ProcessID:%lu ", now.wHour, now.wMinute, now.wSecond,
                static_cast<unsigned long>(GetCurrentProcessId()));
    if (text && *text)
        line += CString(text, 0);
    line += "\r\n";
    return line;
}

// Another process of the program (a second instance, a child it started) appends to the
// same log under its own lock: a sharing violation lasts one line's write, so the open is
// tried again for a while before the line counts as lost.
const int kOpenAttempts = 100;
const DWORD kOpenRetryMs = 10;

HANDLE OpenLogFile(const CUnicodeString& path)
{
    for (int attempt = 1;; ++attempt)
    {
        HANDLE handle =
            CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kOpenAttempts)
            return handle;
        Sleep(kOpenRetryMs);
    }
}

class CLogFile
{
public:
    explicit CLogFile(const CUnicodeString& path) : m_handle(OpenLogFile(path)) {}
    ~CLogFile()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool Append(const CString& bytes)
    {
        LARGE_INTEGER zero = {};
        DWORD written = 0;
        return SetFilePointerEx(m_handle, zero, nullptr, FILE_END) &&
               WriteFile(m_handle, bytes.GetString(), static_cast<DWORD>(bytes.GetLength()), &written, nullptr) &&
               written == static_cast<DWORD>(bytes.GetLength());
    }

private:
    HANDLE m_handle;
};
}  // namespace

CUnicodeString GetMessageLogPath()
{
    return MergePath(GetProgramDirectory(), L"ZentoObjLog.txt");
}

void LogMessage(const wchar_t* text)
{
    if (!IsLogEnabled())
        return;
    CUnicodeString path = GetMessageLogPath();
    CString line = BuildLogLine(text);
    bool failed = false;
    DWORD error = ERROR_SUCCESS;
    {
        // Callers hold different locks (the message-handler lock, the framework-state
        // lock, none): the log's own lock keeps two writers from opening it at once, which
        // its share mode refuses. Nothing else is done under it.
        CLockGuard guard(LOCK_MESSAGE_LOG);
        CLogFile file(path);
        failed = !file.IsOpen() || !file.Append(line);
        error = GetLastError();
    }
    if (failed)
        ThrowFileError(error, path);
}

void LogMessageNoThrow(const wchar_t* text)
{
    try
    {
        LogMessage(text);
    }
    catch (CException* e)
    {
        CUnicodeString reason;
        e->GetMessageText(reason);
        delete e;
        TraceFormat(L"ZentoObj: message log not written: %s\n", reason.GetString());
    }
}
