// The setup log.
#include "MsiLog.h"
#include "appendlock.h"
#include "filesystem.h"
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

CMsiLog::CMsiLog(bool unicode) : m_path(GetSetupLogPath()), m_unicode(unicode)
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
    Open();
    {
        // Two setups may append at the same moment (one that runs, one that stops at the
        // installer mutex), and a silent run's shown texts go to this file too.
        CAppendLock lock(GetFileObject());
        SeekToEnd();
        if (m_unicode)
        {
            CUnicodeString wide(text.GetString(), CP_ACP);
            CFile::Write(wide.GetString(), wide.GetLength() * static_cast<int>(sizeof(wchar_t)));
        }
        else
        {
            CFile::Write(text.GetString(), text.GetLength());
        }
    }
    Close();
}

CMsiLog& CMsiLog::operator<<(const char* text)
{
    Write(CString(text ? text : ""));
    return *this;
}

CMsiLog& CMsiLog::operator<<(const wchar_t* text)
{
    Write(CString(text, CP_ACP));
    return *this;
}

CMsiLog& CMsiLog::operator<<(const CUnicodeString& text)
{
    Write(text.ToNarrow(CP_ACP));
    return *this;
}

CMsiLog& CMsiLog::operator<<(unsigned value)
{
    Write(CString::FromUInt(value));
    return *this;
}

CMsiLog& CMsiLog::operator<<(int value)
{
    Write(CString::FromInt(value));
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
