// CFile and the open-flag word: the file is opened on the file system that owns its
// path, and every operation goes to the file object that file system returned.
#include "file.h"
#include "errors.h"
#include "filesystem.h"
#include "messagehandler.h"
#include "paths.h"

DWORD GetOpenAccess(DWORD flags)
{
    switch (flags & OPEN_ACCESS_MASK)
    {
    case OPEN_READ:
        return GENERIC_READ;
    case OPEN_WRITE:
        return GENERIC_WRITE;
    case OPEN_READ_WRITE:
        return GENERIC_READ | GENERIC_WRITE;
    case OPEN_READ_EXECUTE:
        return GENERIC_READ | GENERIC_EXECUTE;
    default:
        ZO_FAIL();
        return 0;
    }
}

DWORD GetOpenShare(DWORD flags)
{
    switch (flags & OPEN_SHARE_MASK)
    {
    case OPEN_SHARE_WRITE:
        return FILE_SHARE_WRITE;
    case OPEN_SHARE_READ:
        return FILE_SHARE_READ;
    case OPEN_SHARE_NONE:
        return 0;
    case OPEN_SHARE_READ_WRITE:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default:
        ZO_FAIL();
        return 0;
    }
}

DWORD GetOpenDisposition(DWORD flags)
{
    if (flags & OPEN_CREATE_ALWAYS)
        return (flags & OPEN_OR_CREATE) ? OPEN_ALWAYS : CREATE_ALWAYS;
    if (flags & OPEN_CREATE_NEW)
        return CREATE_NEW;
    return OPEN_EXISTING;
}

SOpenMode DecodeOpenFlags(DWORD flags)
{
    SOpenMode mode;
    mode.access = GetOpenAccess(flags);
    mode.share = GetOpenShare(flags);
    mode.disposition = GetOpenDisposition(flags);
    return mode;
}

CFile::CFile(const CUnicodeString& name, DWORD flags) : m_file(nullptr), m_fileSystem(nullptr)
{
    Open(name, flags, FILE_ATTRIBUTE_NORMAL, 0);
}

// A destructor may not throw: a failure to close is reported instead, and nothing the
// report raises leaves it.
CFile::~CFile()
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

namespace
{
// Replacing a hidden or system file must name those bits, or the system refuses. A file
// that another program deletes meanwhile has none to keep: the open creates it anew, and
// any other failure to read them is the open's own to report.
DWORD GetReplacedFileBits(CFileSystem* fileSystem, const CUnicodeString& fullName)
{
    if (!fileSystem->Exists(fullName, kExistsAnyEntry))
        return 0;
    try
    {
        return fileSystem->GetAttributes(fullName) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
    catch (CFileException* error)
    {
        delete error;
        return 0;
    }
}
}  // namespace

void CFile::Open(const CUnicodeString& name, DWORD flags, DWORD attributes, UINT64 initialSize)
{
    if (!ZO_CHECK(m_file == nullptr))
        return;
    CUnicodeString fullName(name);
    GetFullName(fullName);
    SOpenMode mode = DecodeOpenFlags(flags);
    CFileSystem* fileSystem = GetFileSystemForPath(fullName);
    if (!fileSystem)
        return;
    if (mode.disposition == CREATE_ALWAYS && (attributes & FILE_ATTRIBUTE_NORMAL))
        attributes |= GetReplacedFileBits(fileSystem, fullName);
    CBaseFile* file = fileSystem->OpenFile(fullName, mode.access, mode.share, nullptr, mode.disposition, attributes,
                                           nullptr, initialSize);
    m_file = file;
    m_fileSystem = fileSystem;
}

bool CFile::CheckOpen() const { return ZO_CHECK(m_file != nullptr); }

CUnicodeString CFile::GetFileName() const
{
    if (!CheckOpen())
        return CUnicodeString();
    return m_file->GetFileName();
}

int CFile::Read(void* buffer, int count)
{
    if (count == 0)
        return 0;
    if (!ZO_CHECK(buffer != nullptr && count > 0) || !CheckOpen())
        return 0;
    return m_file->Read(buffer, count);
}

void CFile::Write(const void* buffer, int count)
{
    if (count == 0)
        return;
    if (!ZO_CHECK(buffer != nullptr && count > 0) || !CheckOpen())
        return;
    m_file->Write(buffer, count);
}

INT64 CFile::GetPosition()
{
    if (!CheckOpen())
        return 0;
    return m_file->GetPosition();
}

INT64 CFile::Seek(INT64 offset, int origin)
{
    if (!CheckOpen())
        return 0;
    return m_file->Seek(offset, origin);
}

void CFile::SetLength(INT64 length)
{
    if (!CheckOpen() || !ZO_CHECK(length >= 0))
        return;
    m_file->SetLength(length);
}

INT64 CFile::GetLength()
{
    if (!CheckOpen())
        return 0;
    return m_file->GetLength();
}

void CFile::Flush()
{
    if (!CheckOpen())
        return;
    m_file->Flush();
}

bool CFile::IsEOF()
{
    if (!CheckOpen())
        return true;
    return m_file->IsEOF();
}

void CFile::Abort() { Release(true); }

void CFile::Close() { Release(false); }

// The fields are cleared first, so the CFile is closed even when closing throws.
void CFile::Release(bool abort)
{
    if (!m_file)
        return;
    CBaseFile* file = m_file;
    CFileSystem* fileSystem = m_fileSystem;
    m_file = nullptr;
    m_fileSystem = nullptr;
    fileSystem->CloseFile(file, abort);
}
