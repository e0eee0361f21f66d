// A file system for the in-memory paths whose files take only so many bytes each, as a
// full disk or a quota would: the part of a write that fits is written, then a disk-full
// error is raised. Everything else is the in-memory file system's. Registered for its
// object's life in place of the in-memory file system.
#pragma once
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "paths.h"
#include "virtualfilesystem.h"
#include <algorithm>
#include <string>
#include <vector>
#include <windows.h>

class CWriteCappedFile : public CBaseFile
{
public:
    CWriteCappedFile(CBaseFile* inner, INT64 capacity) : m_inner(inner), m_capacity(capacity) {}
    CBaseFile* GetInner() const { return m_inner; }

    CUnicodeString GetFileName() const override { return m_inner->GetFileName(); }
    int Read(void* buffer, int count) override { return m_inner->Read(buffer, count); }
    void Write(const void* buffer, int count) override
    {
        INT64 room = m_capacity - m_inner->GetPosition();
        if (room >= count)
        {
            m_inner->Write(buffer, count);
            return;
        }
        if (room > 0)
            m_inner->Write(buffer, static_cast<int>(room));
        ThrowFileError(ERROR_DISK_FULL, GetFileName());
    }
    INT64 GetPosition() override { return m_inner->GetPosition(); }
    INT64 Seek(INT64 offset, int origin) override { return m_inner->Seek(offset, origin); }
    void SetLength(INT64 length) override { m_inner->SetLength(length); }
    INT64 GetLength() override { return m_inner->GetLength(); }
    void Abort() override { m_inner->Abort(); }
    void Flush() override { m_inner->Flush(); }
    void Close() override { m_inner->Close(); }

private:
    CBaseFile* m_inner;
    INT64 m_capacity;
};

class CWriteCappedFileSystem : public CFileSystem
{
public:
    // Files opened for writing take at most capacity bytes.
    explicit CWriteCappedFileSystem(INT64 capacity) : m_capacity(capacity), m_inner(GetVirtualFileSystem())
    {
        UnregisterFileSystem(FILE_SYSTEM_VIRTUAL, m_inner);
        RegisterFileSystem(FILE_SYSTEM_VIRTUAL, this, nullptr);
    }
    ~CWriteCappedFileSystem() override
    {
        UnregisterFileSystem(FILE_SYSTEM_VIRTUAL, this);
        RegisterFileSystem(FILE_SYSTEM_VIRTUAL, m_inner, &ShutdownVirtualFileSystem);
    }
    CWriteCappedFileSystem(const CWriteCappedFileSystem&) = delete;
    CWriteCappedFileSystem& operator=(const CWriteCappedFileSystem&) = delete;

    CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD attributes, HANDLE templateFile, UINT64 initialSize) override
    {
        CBaseFile* file =
            m_inner->OpenFile(path, access, share, security, disposition, attributes, templateFile, initialSize);
        if (!(access & GENERIC_WRITE))
            return file;
        return new CWriteCappedFile(file, m_capacity);
    }
    void CloseFile(CBaseFile* file, bool abort) override
    {
        CWriteCappedFile* capped = dynamic_cast<CWriteCappedFile*>(file);
        if (!capped)
        {
            m_inner->CloseFile(file, abort);
            return;
        }
        CBaseFile* inner = capped->GetInner();
        delete capped;
        m_inner->CloseFile(inner, abort);
    }
    bool DirectoryExists(const CUnicodeString& path) override { return m_inner->DirectoryExists(path); }
    bool Exists(const CUnicodeString& path, DWORD flags) override { return m_inner->Exists(path, flags); }
    void SetAttributes(const CUnicodeString& path, DWORD attributes) override
    {
        m_inner->SetAttributes(path, attributes);
    }
    DWORD GetAttributes(const CUnicodeString& path) override { return m_inner->GetAttributes(path); }
    void Delete(const CUnicodeString& path) override { m_inner->Delete(path); }
    bool TryDelete(const CUnicodeString& path) override { return m_inner->TryDelete(path); }
    void Copy(const CUnicodeString& target, const CUnicodeString& source) override { m_inner->Copy(target, source); }
    void Move(const CUnicodeString& target, const CUnicodeString& source) override { m_inner->Move(target, source); }
    void MoveWithinVolume(const CUnicodeString& target, const CUnicodeString& source) override
    {
        m_inner->MoveWithinVolume(target, source);
    }
    void Rename(const CUnicodeString& source, const CUnicodeString& target) override
    {
        m_inner->Rename(source, target);
    }
    int FreeSpaceKB(const CUnicodeString& path) override { return m_inner->FreeSpaceKB(path); }
    void CreateDirectory(const CUnicodeString& path, bool failIfExists) override
    {
        m_inner->CreateDirectory(path, failIfExists);
    }
    void RemoveDirectory(const CUnicodeString& path) override { m_inner->RemoveDirectory(path); }
    bool IsDirectoryEmpty(const CUnicodeString& path) override { return m_inner->IsDirectoryEmpty(path); }
    void FindFiles(const CUnicodeString& directory, CFileInfoArray& found, const CUnicodeString& mask,
                   CFindFilesHandler* handler) override
    {
        m_inner->FindFiles(directory, found, mask, handler);
    }
    void GetFileStatus(const CUnicodeString& path, CFileInfo& info) override { m_inner->GetFileStatus(path, info); }
    void SetFileStatus(const CUnicodeString& path, const CFileInfo& info) override
    {
        m_inner->SetFileStatus(path, info);
    }

private:
    INT64 m_capacity;
    CFileSystem* m_inner;
};

// The bytes of a file of the in-memory file system.
inline std::string ReadInMemoryFile(const CUnicodeString& path)
{
    CFile file(path, OPEN_READ | OPEN_SHARE_READ);
    std::string bytes(static_cast<size_t>(file.GetLength()), '\0');
    if (!bytes.empty())
        file.Read(&bytes[0], static_cast<int>(bytes.size()));
    return bytes;
}

inline void WriteInMemoryFile(const CUnicodeString& path, const std::string& bytes)
{
    CFile file(path, OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS);
    file.Write(bytes.data(), static_cast<int>(bytes.size()));
    file.Close();
}

// The names of the folder's files, sorted.
inline std::vector<std::wstring> ListFolder(const CUnicodeString& folder)
{
    CFileInfoArray found;
    FindFilesWithMask(GetFileSystemForPath(folder), folder, found, L"*", FIND_FILES, nullptr);
    std::vector<std::wstring> names;
    for (int i = 0; i < found.GetCount(); ++i)
        names.push_back(found[i].name.GetString());
    std::sort(names.begin(), names.end());
    return names;
}

// A new folder of the in-memory file system, with its final backslash.
inline CUnicodeString MakeInMemoryFolder(const wchar_t* name)
{
    CUnicodeString folder = VirtualFilesPrefix;
    folder += name;
    folder += L"\\";
    GetFileSystemForPath(folder)->CreateDirectory(folder, false);
    return folder;
}
