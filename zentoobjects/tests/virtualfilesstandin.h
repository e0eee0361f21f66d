// Test helper: a stand-in for the in-memory file system. It is registered for the paths
// under VirtualFilesPrefix while it lives, keeps the paths it is asked to open, and keeps
// the one file it serves on disk under a scratch name.
#pragma once
#include "FileSystem.h"
#include "nativefile.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

class CVirtualFilesStandIn : public CNativeFileSystem
{
public:
    explicit CVirtualFilesStandIn(const std::wstring& diskPath) : m_diskPath(diskPath.c_str())
    {
        DeleteFileW(diskPath.c_str());
        EXPECT_EQ(nullptr, GetRegisteredFileSystem(FILE_SYSTEM_VIRTUAL));
        RegisterFileSystem(FILE_SYSTEM_VIRTUAL, this, nullptr);
    }
    ~CVirtualFilesStandIn() override
    {
        UnregisterFileSystem(FILE_SYSTEM_VIRTUAL, this);
        DeleteFileW(m_diskPath);
    }

    CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD attributes, HANDLE templateFile, UINT64 initialSize) override
    {
        opened.push_back(std::wstring(path.GetString()));
        return CNativeFileSystem::OpenFile(m_diskPath, access, share, security, disposition, attributes, templateFile,
                                           initialSize);
    }
    bool Exists(const CUnicodeString&, DWORD flags) override { return CNativeFileSystem::Exists(m_diskPath, flags); }
    DWORD GetAttributes(const CUnicodeString&) override { return CNativeFileSystem::GetAttributes(m_diskPath); }

    std::vector<std::wstring> opened;

private:
    CUnicodeString m_diskPath;
};
