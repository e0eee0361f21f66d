// The file-system interface, the status record of one entry, the choice of the file
// system that owns a path, and the functions built on the interface alone: deleting a
// directory tree, finding files by masks, listing a directory, closing down.
#pragma once
#include "Array.h"
#include "UnicodeString.h"
#include "basefile.h"
#include "timezo.h"
#include <windows.h>

class CFileException;

// The status of one file or directory.
class CFileInfo
{
public:
    CFileInfo() : size(0), attributes(0) {}

    CTime creationTime;
    CTime lastWriteTime;
    CTime lastAccessTime;
    UINT64 size;
    DWORD attributes;  // FILE_ATTRIBUTE_* bits
    CUnicodeString fullPath;
    CUnicodeString name;  // name and extension, without directory

    bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

typedef CArray<CFileInfo> CFileInfoArray;
typedef CArray<CUnicodeString> CFileNameArray;

// Optional callbacks of the find functions.
class CFindFilesHandler
{
public:
    virtual ~CFindFilesHandler() {}
    // False: the directory is skipped with everything below it.
    virtual bool AcceptDirectory(const CUnicodeString& path) = 0;
    // True: the error is ignored (the exception is deleted by the caller); false: it is thrown.
    virtual bool HandleError(CFileException* error) = 0;
};

// The file-system interface. Copy and Move take the target first, Rename the source first.
class CFileSystem
{
public:
    virtual ~CFileSystem() {}
    // access: GENERIC_* bits; share: FILE_SHARE_* bits; disposition: CREATE_NEW ... OPEN_ALWAYS.
    virtual CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD attributes,
                                HANDLE templateFile, UINT64 initialSize) = 0;
    // Closes (Abort when abort is set) and deletes the file object.
    virtual void CloseFile(CBaseFile* file, bool abort) = 0;
    virtual bool DirectoryExists(const CUnicodeString& path) = 0;
    // With kExistsAnyEntry: whether the name exists; otherwise whether the file opens with
    // the access and share bits of the open-flag word.
    virtual bool Exists(const CUnicodeString& path, DWORD flags) = 0;
    virtual void SetAttributes(const CUnicodeString& path, DWORD attributes) = 0;
    virtual DWORD GetAttributes(const CUnicodeString& path) = 0;
    virtual void Delete(const CUnicodeString& path) = 0;
    virtual bool TryDelete(const CUnicodeString& path) = 0;
    virtual void Copy(const CUnicodeString& target, const CUnicodeString& source) = 0;
    // Replaces an existing target; may copy across volumes.
    virtual void Move(const CUnicodeString& target, const CUnicodeString& source) = 0;
    virtual void MoveWithinVolume(const CUnicodeString& target, const CUnicodeString& source) = 0;
    virtual void Rename(const CUnicodeString& source, const CUnicodeString& target) = 0;
    // Free space in KiB, at most 2147483647.
    virtual int FreeSpaceKB(const CUnicodeString& path) = 0;
    virtual void CreateDirectory(const CUnicodeString& path, bool failIfExists) = 0;
    virtual void RemoveDirectory(const CUnicodeString& path) = 0;
    virtual bool IsDirectoryEmpty(const CUnicodeString& path) = 0;
    virtual void FindFiles(const CUnicodeString& directory, CFileInfoArray& found, const CUnicodeString& mask,
                           CFindFilesHandler* handler) = 0;
    virtual void GetFileStatus(const CUnicodeString& path, CFileInfo& info) = 0;
    virtual void SetFileStatus(const CUnicodeString& path, const CFileInfo& info) = 0;
};

// --- the two process-wide file systems ---

enum
{
    FILE_SYSTEM_NATIVE = 0,
    FILE_SYSTEM_VIRTUAL = 1
};

// Empties a file system's tables at the framework's shut-down.
typedef void (*PFN_TERMINATE_FILE_SYSTEM)();

// Registers the singleton of a kind with the function that empties it at shut-down (the
// native one's tables are cleared directly); a second registration is a consistency failure.
void RegisterFileSystem(int kind, CFileSystem* fileSystem, PFN_TERMINATE_FILE_SYSTEM terminate);
// Drops the registration when it is this file system's.
void UnregisterFileSystem(int kind, CFileSystem* fileSystem);
CFileSystem* GetRegisteredFileSystem(int kind);

// The in-memory file system for paths under VirtualFilesPrefix, else the native one.
CFileSystem* GetFileSystemForPath(const CUnicodeString& path);
// The native file system only when neither path is a virtual-files path.
CFileSystem* GetFileSystemForPaths(const CUnicodeString& first, const CUnicodeString& second);

// An existing entry must be writable exclusively (else access denied, kind 5); for a
// missing one its folder must exist (else bad path, kind 3, naming the folder).
void CheckTargetWritable(const CUnicodeString& path);

// Copies between the two file systems, behind the in-memory one's Copy (target first).
void CopyVirtualToVirtual(const CUnicodeString& target, const CUnicodeString& source);
void CopyNativeToVirtual(const CUnicodeString& target, const CUnicodeString& source);
// A target that cannot be written at the first attempt is checked, deleted when it
// exists, and written once more.
void CopyVirtualToNative(const CUnicodeString& target, const CUnicodeString& source);

// Deletes the directory with everything below it. Links (junctions, symbolic links) are
// removed themselves; what they point to is left alone. With force, read-only files go too.
void DeleteDirectoryTree(CFileSystem* fileSystem, const CUnicodeString& directory, bool force);

// Kind flags of the find functions.
enum
{
    FIND_RECURSIVE = 0x1,
    FIND_HIDDEN_AND_SYSTEM = 0x2,
    FIND_FILES = 0x4,
    FIND_DIRECTORIES = 0x8
};

// Appends what passes the kind flags; the array is not cleared.
void FindFilesWithMask(CFileSystem* fileSystem, const CUnicodeString& directory, CFileInfoArray& found,
                       const CUnicodeString& mask, DWORD flags, CFindFilesHandler* handler);
// Masks separated by ';' (empty ones included), searched in turn.
void FindFilesByMaskList(CFileSystem* fileSystem, const CUnicodeString& directory, CFileInfoArray& found,
                         const CUnicodeString& masks, DWORD flags, CFindFilesHandler* handler);
// The same with FIND_RECURSIVE honoured: a directory's entries before its subdirectories'.
void FindFilesByMasks(CFileSystem* fileSystem, const CUnicodeString& directory, CFileInfoArray& found,
                      const CUnicodeString& masks, DWORD flags, CFindFilesHandler* handler);
// The names of the plain files of the directory that match the masks, sorted, each once.
void ListFiles(CFileNameArray& names, const CUnicodeString& directory, const CUnicodeString& masks);

// The framework's shut-down: empties the native, then the in-memory file system (through
// the function it registered with, else ShutdownVirtualFileSystem).
void TerminateFileSystems();
// The native file system's part of it: clears the special-folder table.
void ClearNativeFileSystemTables();
