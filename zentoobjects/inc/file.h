// CFile, the file object applications use: it opens the path on the file system that
// owns it and forwards every operation to the file object that file system returned;
// and the open-flag word that CFile::Open and CFileSystem::Exists take.
#pragma once
#include "basefile.h"

class CFileSystem;

// The open-flag word of CFile::Open and CFileSystem::Exists.
enum
{
    OPEN_ACCESS_MASK = 0x7,
    OPEN_READ = 0x1,
    OPEN_WRITE = 0x2,
    OPEN_READ_WRITE = 0x3,
    OPEN_READ_EXECUTE = 0x4,

    OPEN_SHARE_MASK = 0x70,
    OPEN_SHARE_WRITE = 0x10,       // others may write
    OPEN_SHARE_READ = 0x20,        // others may read
    OPEN_SHARE_NONE = 0x30,
    OPEN_SHARE_READ_WRITE = 0x40,  // others may read and write

    OPEN_CREATE_ALWAYS = 0x1000,   // truncates an existing file
    OPEN_OR_CREATE = 0x2000,       // with OPEN_CREATE_ALWAYS: open an existing file or create it
    OPEN_CREATE_NEW = 0x4000       // without OPEN_CREATE_ALWAYS: fails when the file exists
};

// The Win32 values an open-flag word stands for. Access or share bits outside the table
// are a consistency failure and request nothing.
struct SOpenMode
{
    DWORD access;       // GENERIC_* bits
    DWORD share;        // FILE_SHARE_* bits
    DWORD disposition;  // CREATE_NEW ... OPEN_ALWAYS
};
DWORD GetOpenAccess(DWORD flags);
DWORD GetOpenShare(DWORD flags);
DWORD GetOpenDisposition(DWORD flags);
SOpenMode DecodeOpenFlags(DWORD flags);

class CFile : public CBaseFile
{
public:
    CFile() : m_file(nullptr), m_fileSystem(nullptr) {}
    // Opens with attributes FILE_ATTRIBUTE_NORMAL and initial size 0.
    CFile(const CUnicodeString& name, DWORD flags);
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // The name is made a full name; replacing a hidden or system file keeps those bits.
    void Open(const CUnicodeString& name, DWORD flags, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
              UINT64 initialSize = 0);
    bool IsOpen() const { return m_file != nullptr; }
    // The file system's own file object; null while closed.
    CBaseFile* GetFileObject() const { return m_file; }

    CUnicodeString GetFileName() const override;
    int Read(void* buffer, int count) override;
    void Write(const void* buffer, int count) override;
    INT64 GetPosition() override;
    INT64 Seek(INT64 offset, int origin) override;
    void SetLength(INT64 length) override;
    INT64 GetLength() override;
    void Abort() override;
    void Flush() override;
    void Close() override;
    bool IsEOF() override;

private:
    bool CheckOpen() const;
    void Release(bool abort);

    CBaseFile* m_file;
    CFileSystem* m_fileSystem;
};
