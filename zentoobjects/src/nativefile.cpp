// CNativeFile: an open Win32 file handle with the file's full name.
#include "nativefile.h"
#include "errors.h"
#include "messagehandler.h"
#include "paths.h"

CNativeFile::~CNativeFile()
{
    try
    {
        Close();
    }
    catch (CException* error)
    {
        ReportExceptionNoThrow(error);
    }
}

bool CNativeFile::CheckOpen() const { return ZO_CHECK(m_handle != INVALID_HANDLE_VALUE); }

bool CNativeFile::CheckBuffer(const void* buffer, int count) const
{
    return ZO_CHECK(buffer != nullptr && count > 0) && CheckOpen();
}

void CNativeFile::ThrowLastError() const { ThrowFileError(GetLastError(), m_name); }

void CNativeFile::Open(const CUnicodeString& name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD attributes, HANDLE templateFile)
{
    if (!ZO_CHECK(m_handle == INVALID_HANDLE_VALUE))
        return;
    CUnicodeString fullName(name);
    GetFullName(fullName);
    m_name = fullName;
    HANDLE handle = CreateFileW(fullName, access, share, security, disposition, attributes, templateFile);
    if (handle == INVALID_HANDLE_VALUE)
    {
        DWORD code = GetLastError();
        m_name.Empty();
        ThrowFileError(code, fullName);
    }
    m_handle = handle;
}

CUnicodeString CNativeFile::GetFileName() const
{
    if (!CheckOpen())
        return CUnicodeString();
    return m_name;
}

int CNativeFile::Read(void* buffer, int count)
{
    if (count == 0 || !CheckBuffer(buffer, count))
        return 0;
    DWORD read = 0;
    if (!ReadFile(m_handle, buffer, static_cast<DWORD>(count), &read, nullptr))
        ThrowLastError();
    return static_cast<int>(read);
}

// A disk that fills up during a write may take part of it and still report success; the
// rest is written again, so that the full disk's failure is reported instead of the rest
// being lost without a word. A write that takes nothing and fails nothing cannot go on.
void CNativeFile::Write(const void* buffer, int count)
{
    if (count == 0 || !CheckBuffer(buffer, count))
        return;
    const BYTE* next = static_cast<const BYTE*>(buffer);
    DWORD left = static_cast<DWORD>(count);
    while (left > 0)
    {
        DWORD written = 0;
        if (!WriteFile(m_handle, next, left, &written, nullptr))
            ThrowLastError();
        if (written == 0)
            ThrowFileError(ERROR_WRITE_FAULT, m_name);
        next += written;
        left -= written < left ? written : left;
    }
}

INT64 CNativeFile::GetPosition() { return Seek(0, SEEK_FROM_CURRENT); }

INT64 CNativeFile::Seek(INT64 offset, int origin)
{
    if (!CheckOpen())
        return 0;
    LONG high = static_cast<LONG>(offset >> 32);
    // A stale last error must not turn the position 0xFFFFFFFF into a failure.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, static_cast<DWORD>(origin));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        ThrowLastError();
    return (static_cast<INT64>(high) << 32) | low;
}

void CNativeFile::SetLength(INT64 length)
{
    if (!CheckOpen())
        return;
    Seek(length, SEEK_FROM_START);
    if (!SetEndOfFile(m_handle))
        ThrowLastError();
}

INT64 CNativeFile::GetLength()
{
    if (!CheckOpen())
        return 0;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(m_handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        ThrowLastError();
    return static_cast<INT64>((static_cast<UINT64>(high) << 32) | low);
}

void CNativeFile::Abort()
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_name.Empty();
}

void CNativeFile::Flush()
{
    if (!CheckOpen())
        return;
    if (!FlushFileBuffers(m_handle))
        ThrowLastError();
}

void CNativeFile::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return;
    HANDLE handle = m_handle;
    m_handle = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle))
        ThrowLastError();
    m_name.Empty();
}
