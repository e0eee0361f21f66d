// The setup log.
#include "MsiLog.h"
#include "appendlock.h"
#include "errors.h"
#include "filesystem.h"
#include "messagehandler.h"
#include "messagelog.h"
#include "paths.h"
#include "registrysetting.h"
#include "tempfile.h"
#include "textstream.h"
#include "timezo.h"

const wchar_t kSetupLogName[] = L"VelmoraMsiLog.txt";

namespace
{
// Write access, others may read and write, open or create.
const DWORD kLogOpenFlags = OPEN_WRITE | OPEN_SHARE_READ_WRITE | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE;
const BYTE kUtf16ByteOrderMark[2] = {0xFF, 0xFE};
}  // namespace

CUnicodeString GetSetupLogPath()
{
    return MergePath(GetTempDirectory(), CUnicodeString(kSetupLogName));
}

CString BuildSetupLogBanner()
{
    CString banner;
    for (int i = 0; i < 49; ++i)
        banner += '=';
    banner += "\r\nLOGGING started at ";
    banner += CTime::Now().Format(L"%d-%m-%Y, %H:%M:%S").ToNarrow(CP_ACP);
    banner += "\r\n\r\n";
    return banner;
}

CMsiLog::CMsiLog(bool unicode)
    : m_path(GetSetupLogPath()), m_unicode(unicode), m_failureShown(false), m_lockWaitMs(kAppendLockWaitMs)
{
    if (!EnableMsiLog.Get())
        return;
    if (!Open())
        Write(BuildSetupLogBanner());
    Close();
}

CMsiLog::~CMsiLog()
{
    m_path.Empty();
}

bool CMsiLog::Open()
{
    bool existed = GetFileSystemForPath(m_path)->Exists(m_path, kExistsAnyEntry);
    if (IsOpen())
        return existed;
    if (existed)
        m_unicode = IsUnicodeTextFile(m_path);
    CFile::Open(m_path, kLogOpenFlags, FILE_ATTRIBUTE_NORMAL);
    if (!existed && m_unicode)
    {
        SeekToEnd();
        CFile::Write(kUtf16ByteOrderMark, sizeof(kUtf16ByteOrderMark));
    }
    SeekToEnd();
    return existed;
}

void CMsiLog::Write(const CString& text)
{
    AppendPiece(&text, nullptr);
}

void CMsiLog::Write(const CUnicodeString& text)
{
    AppendPiece(nullptr, &text);
}

void CMsiLog::AppendPiece(const CString* narrow, const CUnicodeString* wide)
{
    try
    {
        Open();
        // Two setups may append at the same moment (one that runs, one that stops at the
        // installer mutex), and a silent run's shown texts go to this file too. A program
        // that locks the whole file holds the lock as long as it likes: the piece is lost
        // after a bounded wait, and the pieces after it do not wait again until one is
        // written.
        DWORD waitMs = m_lockWaitMs;
        m_lockWaitMs = 0;
        CAppendLock lock(GetFileObject(), waitMs);
        INT64 end = SeekToEnd();
        if (m_unicode)
        {
            // A writer that stopped inside a UTF-16 unit left half of it: a zero byte
            // completes it, or every character after it would be read shifted by one byte.
            if (end % 2 != 0)
                CFile::Write("", 1);
            CUnicodeString units = wide ? *wide : CUnicodeString(narrow->GetString(), CP_ACP);
            CFile::Write(units.GetString(), units.GetLength() * static_cast<int>(sizeof(wchar_t)));
        }
        else
        {
            CString bytes = narrow ? *narrow : wide->ToNarrow(CP_ACP);
            CFile::Write(bytes.GetString(), bytes.GetLength());
        }
    }
    catch (CException*)
    {
        Abort();  // closed, so that the next piece opens the file anew
        throw;
    }
    m_lockWaitMs = kAppendLockWaitMs;
    Close();
}

void CMsiLog::WriteOrReport(const CString* narrow, const CUnicodeString* wide)
{
    try
    {
        AppendPiece(narrow, wide);
    }
    catch (CException* failure)
    {
        // Shown once, and never from inside the report of another failure.
        bool show = !m_failureShown && !IsErrorReportingFlagSet();
        m_failureShown = true;
        try
        {
            if (show)
            {
                ShowException(failure);  // logged in the framework's message log as well
            }
            else
            {
                CUnicodeString text;
                failure->GetMessageText(text);
                LogMessageNoThrow(text);
            }
        }
        catch (CException* showFailure)
        {
            delete showFailure;
        }
        delete failure;
    }
}

CMsiLog& CMsiLog::operator<<(const char* text)
{
    CString narrow(text ? text : "");
    WriteOrReport(&narrow, nullptr);
    return *this;
}

CMsiLog& CMsiLog::operator<<(const wchar_t* text)
{
    CUnicodeString wide(text ? text : L"");
    WriteOrReport(nullptr, &wide);
    return *this;
}

CMsiLog& CMsiLog::operator<<(const CUnicodeString& text)
{
    WriteOrReport(nullptr, &text);
    return *this;
}

CMsiLog& CMsiLog::operator<<(unsigned value)
{
    CString number = CString::FromUInt(value);
    WriteOrReport(&number, nullptr);
    return *this;
}

CMsiLog& CMsiLog::operator<<(int value)
{
    CString number = CString::FromInt(value);
    WriteOrReport(&number, nullptr);
    return *this;
}

CMsiLog& GetSetupLog()
{
    static CMsiLog log(false);
    return log;
}

CUnicodeString ResetSetupLog(bool unicode)
{
    CUnicodeString path;
    {
        CMsiLog old(unicode);
        path = old.GetPath();
        GetFileSystemForPath(path)->TryDelete(path);
    }
    CMsiLog fresh(unicode);
    return path;
}
