// The file-system interface, the status record of one entry, and the functions built on
// the interface alone: target checks, deleting a directory tree, finding files by masks,
// listing a directory. The two file systems of the process and the choice of the one
// that owns a path come with it (filesystemregistry.h).
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "basefile.h"
#include "filesystemregistry.h"
#include "timezo.h"
#include <windows.h>

class CFileException;

// CFileSystem::Exists with this word asks whether the name exists at all.
const DWORD kExistsAnyEntry = 0xFF00FF00;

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

// An existing entry must be writable exclusively (else access denied, kind 5); for a
// missing one its folder must exist (else bad path, kind 3, naming the folder).
void CheckTargetWritable(const CUnicodeString& path);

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
