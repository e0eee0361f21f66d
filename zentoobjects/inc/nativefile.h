// The Win32 file object and file system for every path outside the in-memory file
// system, the table of special folders, and the application-data folder overrides.
#pragma once
#include "basefile.h"
#include "filesystem.h"
#include <windows.h>

class CNativeFile : public CBaseFile
{
public:
    CNativeFile() : m_handle(INVALID_HANDLE_VALUE) {}
    // Closes; a failure to close is reported, not thrown.
    ~CNativeFile() override;
    CNativeFile(const CNativeFile&) = delete;
    CNativeFile& operator=(const CNativeFile&) = delete;

    // CreateFileW on the full name of the path; failures throw with that name.
    void Open(const CUnicodeString& name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
              DWORD disposition, DWORD attributes, HANDLE templateFile);
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE GetHandle() const { return m_handle; }

    CUnicodeString GetFileName() const override;
    int Read(void* buffer, int count) override;
    void Write(const void* buffer, int count) override;
    INT64 GetPosition() override;
    INT64 Seek(INT64 offset, int origin) override;
    // The position is left at the new end.
    void SetLength(INT64 length) override;
    INT64 GetLength() override;
    void Abort() override;
    void Flush() override;
    void Close() override;

private:
    bool CheckOpen() const;
    bool CheckBuffer(const void* buffer, int count) const;
    [[noreturn]] void ThrowLastError() const;

    HANDLE m_handle;
    CUnicodeString m_name;
};

class CNativeFileSystem : public CFileSystem
{
public:
    CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD attributes, HANDLE templateFile, UINT64 initialSize) override;
    void CloseFile(CBaseFile* file, bool abort) override;
    bool DirectoryExists(const CUnicodeString& path) override;
    bool Exists(const CUnicodeString& path, DWORD flags) override;
    void SetAttributes(const CUnicodeString& path, DWORD attributes) override;
    DWORD GetAttributes(const CUnicodeString& path) override;
    void Delete(const CUnicodeString& path) override;
    bool TryDelete(const CUnicodeString& path) override;
    // Never harms the source: copying a file onto itself (under any spelling) fails, and an
    // existing target is replaced only by a complete copy.
    void Copy(const CUnicodeString& target, const CUnicodeString& source) override;
    void Move(const CUnicodeString& target, const CUnicodeString& source) override;
    void MoveWithinVolume(const CUnicodeString& target, const CUnicodeString& source) override;
    // Fails with ERROR_ALREADY_EXISTS when the target exists.
    void Rename(const CUnicodeString& source, const CUnicodeString& target) override;
    int FreeSpaceKB(const CUnicodeString& path) override;
    // Makes missing parent directories too.
    void CreateDirectory(const CUnicodeString& path, bool failIfExists) override;
    void RemoveDirectory(const CUnicodeString& path) override;
    bool IsDirectoryEmpty(const CUnicodeString& path) override;
    void FindFiles(const CUnicodeString& directory, CFileInfoArray& found, const CUnicodeString& mask,
                   CFindFilesHandler* handler) override;
    void GetFileStatus(const CUnicodeString& path, CFileInfo& info) override;
    void SetFileStatus(const CUnicodeString& path, const CFileInfo& info) override;
};

void GetNativeFileStatus(const CUnicodeString& path, CFileInfo& info);
void SetNativeFileStatus(const CUnicodeString& path, const CFileInfo& info);

// Folder ids of GetSpecialFolderPath (0 to 42), each standing for a shell CSIDL value.
enum
{
    SPECIAL_FOLDER_ADMINTOOLS = 0,
    SPECIAL_FOLDER_APPDATA = 2,
    SPECIAL_FOLDER_COMMON_APPDATA = 6,
    SPECIAL_FOLDER_DESKTOP = 16,
    SPECIAL_FOLDER_LOCAL_APPDATA = 24,
    SPECIAL_FOLDER_PERSONAL = 29,
    SPECIAL_FOLDER_PROGRAM_FILES = 33,
    SPECIAL_FOLDER_SYSTEM = 40,
    SPECIAL_FOLDER_WINDOWS = 42,
    SPECIAL_FOLDER_COUNT = 43
};

// The CSIDL value of a folder id; an unknown id is a consistency failure and gives the desktop (0).
int GetSpecialFolderCsidl(int folderId);
// The folder's path ending in a separator ("\" when the shell knows no path).
CUnicodeString GetSpecialFolderPath(int folderId);

// Application-data folder kinds and the two sets of overrides (1 and 2).
enum
{
    APPDATA_ROAMING = 0,
    APPDATA_LOCAL = 1,
    APPDATA_COMMON = 2
};
void SetFolderOverride(int set, int kind, const CUnicodeString& path);
CUnicodeString GetFolderOverride(int set, int kind);
// The local, roaming and common application-data folders joined with the sub-path.
void InitializeFolderOverrides(int set, const CUnicodeString& subPath);

// The native file system's part of the framework's shut-down: clears the special-folder
// table under the file-system lock.
void ClearNativeFileSystemTables();
