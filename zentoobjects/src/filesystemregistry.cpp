// The process's two file systems: their registration, the choice of the one that owns a
// path, and their shut-down.
#include "filesystemregistry.h"
#include "errors.h"
#include "nativefile.h"
#include "paths.h"
#include "virtualfilesystem.h"

namespace
{
const int kFileSystemKinds = 2;

// Written by the file systems' static initialisers before the program's entry point.
CFileSystem* g_fileSystems[kFileSystemKinds];
PFN_TERMINATE_FILE_SYSTEM g_terminators[kFileSystemKinds];

bool IsValidKind(int kind) { return kind >= 0 && kind < kFileSystemKinds; }
}  // namespace

void RegisterFileSystem(int kind, CFileSystem* fileSystem, PFN_TERMINATE_FILE_SYSTEM terminate)
{
    if (!ZO_CHECK(IsValidKind(kind) && fileSystem != nullptr) || !ZO_CHECK(g_fileSystems[kind] == nullptr))
        return;
    g_fileSystems[kind] = fileSystem;
    g_terminators[kind] = terminate;
}

void UnregisterFileSystem(int kind, CFileSystem* fileSystem)
{
    if (!ZO_CHECK(IsValidKind(kind)) || g_fileSystems[kind] != fileSystem)
        return;
    g_fileSystems[kind] = nullptr;
    g_terminators[kind] = nullptr;
}

CFileSystem* GetRegisteredFileSystem(int kind)
{
    if (!ZO_CHECK(IsValidKind(kind)))
        return nullptr;
    return g_fileSystems[kind];
}

CUnicodeString WithoutLongPathSpelling(const CUnicodeString& path)
{
    CUnicodeString plain = TrimPath(path);
    RemoveLongPathPrefix(plain);
    return plain;
}

bool IsInVirtualFileSystem(const CUnicodeString& path)
{
    CUnicodeString plain = WithoutLongPathSpelling(path);
    if (IsVirtualFilesPath(plain))
        return true;
    // Only a UNC spelling can resolve into the prefix; other paths cost no system call.
    if (GetPathType(plain) != PATH_UNC)
        return false;
    CUnicodeString resolved(plain);
    try
    {
        GetFullName(resolved);
    }
    catch (CFileException* error)  // the native file system reports it when it is used
    {
        delete error;
        return false;
    }
    return IsVirtualFilesPath(resolved);
}

CFileSystem* GetFileSystemForPath(const CUnicodeString& path)
{
    CFileSystem* fileSystem = g_fileSystems[IsInVirtualFileSystem(path) ? FILE_SYSTEM_VIRTUAL : FILE_SYSTEM_NATIVE];
    ZO_CHECK(fileSystem != nullptr);
    return fileSystem;
}

CFileSystem* GetFileSystemForPaths(const CUnicodeString& first, const CUnicodeString& second)
{
    bool native = !IsInVirtualFileSystem(first) && !IsInVirtualFileSystem(second);
    CFileSystem* fileSystem = g_fileSystems[native ? FILE_SYSTEM_NATIVE : FILE_SYSTEM_VIRTUAL];
    ZO_CHECK(fileSystem != nullptr);
    return fileSystem;
}

void TerminateFileSystems()
{
    if (!ZO_CHECK(g_fileSystems[FILE_SYSTEM_NATIVE] != nullptr) ||
        !ZO_CHECK(g_fileSystems[FILE_SYSTEM_VIRTUAL] != nullptr))
        return;
    ClearNativeFileSystemTables();
    PFN_TERMINATE_FILE_SYSTEM terminate = g_terminators[FILE_SYSTEM_VIRTUAL];
    (terminate ? terminate : &ShutdownVirtualFileSystem)();
}
