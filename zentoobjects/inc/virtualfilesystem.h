// CVirtualFileSystem: an in-memory tree of directories and files for every path under
// VirtualFilesPrefix. Entries are counted objects: a directory holds its children, a
// child its parent, an open file object its node. The file data and the file objects
// live in virtualfile.h.
#pragma once
#include "alloc.h"
#include "filesystem.h"
#include "map.h"
#include "object.h"
#include "paths.h"
#include "staticlocks.h"
#include "timezo.h"

class CVirtualDirectory;

class CVirtualEntry : public CObject, public CProcessHeapObject
{
public:
    // The three times are the current time.
    CVirtualEntry(const CUnicodeString& path, DWORD attributes, CVirtualDirectory* parent);

    // The full path the entry is reached by: its directory's path and its name. A file and
    // the root keep theirs; a folder's is built from its parents on demand, or a chain of
    // folders would hold paths of every length up to its depth (memory square in it).
    CUnicodeString GetPath() const;
    // The name its directory holds it under (empty for the root).
    const CUnicodeString& GetName() const { return m_name; }
    DWORD GetAttributes() const { return m_attributes; }
    void SetAttributes(DWORD attributes) { m_attributes = attributes; }
    // A file's size is written by its file objects outside the file system's lock, so it
    // is read and written whole (one 64-bit interlocked access, also in 32-bit builds).
    UINT64 GetSize() const;
    void SetSize(UINT64 size);
    // Raises the size to the value unless it is larger already.
    void RaiseSize(UINT64 size);
    bool IsDirectory() const { return (m_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    CVirtualDirectory* GetParent() const { return m_parent.Get(); }
    // Lets go of the parent, which breaks the child-to-parent link of the tree.
    void DetachFromParent() { m_parent.Reset(); }

    void GetStatus(CFileInfo& info) const;
    // Attributes and the three times of the record.
    void SetStatus(const CFileInfo& info);

protected:
    friend class CVirtualDirectory;

    CUnicodeString m_path;  // empty for a folder other than the root
    CUnicodeString m_name;
    DWORD m_attributes;
    CTime m_creationTime;
    CTime m_lastAccessTime;
    CTime m_lastWriteTime;
    volatile LONG64 m_size;
    CCountedPtr<CVirtualDirectory> m_parent;
};

// Children by name and extension, compared as paths (without case).
typedef CMap<CUnicodeString, CCountedPtr<CVirtualEntry>, CPathKeyKind, CProcessHeapPolicy> CVirtualChildMap;

class CVirtualDirectory : public CVirtualEntry
{
public:
    // The root is given its path; any other folder's path is empty (it is built).
    CVirtualDirectory(const CUnicodeString& path, CVirtualDirectory* parent);

    CVirtualEntry* FindChild(const CUnicodeString& name) const;
    // The child is held under the name, which it keeps as its own.
    void AddChild(const CUnicodeString& name, CVirtualEntry* child);
    // Removes the child by the name it is held under.
    void RemoveChild(CVirtualEntry* child);
    // Takes in an entry that no folder holds any more under the name, as its parent; the
    // paths of the files below it follow.
    void AdoptChild(const CUnicodeString& name, CVirtualEntry* child);
    bool HasChildren() const { return !m_children.IsEmpty(); }
    const CVirtualChildMap& GetChildren() const { return m_children; }
    // Depth first, a directory before its children: every entry below this one.
    void TraceEntries();
    // Empties the subtree: every child lets go of its parent and every map is emptied.
    void ReleaseChildren();

private:
    CVirtualChildMap m_children;
};

class CVirtualFileNode;

class CVirtualFileSystem : public CFileSystem
{
public:
    // Makes the root; registration is InitializeVirtualFileSystem's.
    CVirtualFileSystem();
    ~CVirtualFileSystem() override;

    CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD attributes, HANDLE templateFile, UINT64 initialSize) override;
    void CloseFile(CBaseFile* file, bool abort) override;
    bool DirectoryExists(const CUnicodeString& path) override;
    // With kExistsAnyEntry: whether a file or folder is there; otherwise the file is opened and
    // closed again, and a failure to open propagates.
    bool Exists(const CUnicodeString& path, DWORD flags) override;
    void SetAttributes(const CUnicodeString& path, DWORD attributes) override;
    DWORD GetAttributes(const CUnicodeString& path) override;
    void Delete(const CUnicodeString& path) override;
    bool TryDelete(const CUnicodeString& path) override;
    // Between any two kinds of paths but two native ones.
    void Copy(const CUnicodeString& target, const CUnicodeString& source) override;
    void Move(const CUnicodeString& target, const CUnicodeString& source) override;
    void MoveWithinVolume(const CUnicodeString& target, const CUnicodeString& source) override;
    // An existing target is an error (ERROR_ALREADY_EXISTS), as on disk.
    void Rename(const CUnicodeString& source, const CUnicodeString& target) override;
    int FreeSpaceKB(const CUnicodeString& path) override;
    // Makes missing parents; an existing directory is an error only with failIfExists,
    // a file in the way always (ERROR_ALREADY_EXISTS).
    void CreateDirectory(const CUnicodeString& path, bool failIfExists) override;
    void RemoveDirectory(const CUnicodeString& path) override;
    bool IsDirectoryEmpty(const CUnicodeString& path) override;
    // Appends the matching children; a missing folder is ERROR_PATH_NOT_FOUND, which the
    // handler may ignore.
    void FindFiles(const CUnicodeString& directory, CFileInfoArray& found, const CUnicodeString& mask,
                   CFindFilesHandler* handler) override;
    void GetFileStatus(const CUnicodeString& path, CFileInfo& info) override;
    void SetFileStatus(const CUnicodeString& path, const CFileInfo& info) override;

    // DeleteDirectoryTree on this file system: the folder and everything below it.
    void DeleteTree(const CUnicodeString& directory, bool force);

    // Traces every entry left in the tree and empties it; the root stays.
    void Shutdown();
    CVirtualDirectory* GetRoot() const { return m_root.Get(); }

private:
    // The entry at the path, or null; the path is resolved as GetFullName does.
    CVirtualEntry* Lookup(const CUnicodeString& path);
    // The entry at a path already resolved, or null.
    CVirtualEntry* FindResolved(const CUnicodeString& resolved);
    CVirtualEntry* LookupExisting(const CUnicodeString& path);
    // The disk's code for a name that reaches nothing: a folder on the way that is missing
    // (or is a file) is ERROR_PATH_NOT_FOUND, a missing last name ERROR_FILE_NOT_FOUND.
    DWORD GetNotFoundError(const CUnicodeString& path);
    CVirtualDirectory* MakeDirectories(const CUnicodeString& path);
    // Walks or makes the directories of the components from the first after the prefix
    // up to (not including) the end index; lastIsAsked: the last of them is the folder
    // asked for, not one on the way to a file.
    CVirtualDirectory* MakeDirectories(const CPathComponents& components, int end, const CUnicodeString& path,
                                       bool lastIsAsked);
    // Makes the file at the resolved path; errors name the path as given.
    CVirtualFileNode* MakeFile(const CUnicodeString& resolved, const CUnicodeString& path, DWORD attributes,
                               HANDLE mapping, UINT64 initialSize);
    CVirtualFileNode* FindOrMakeFile(const CUnicodeString& path, DWORD disposition, DWORD attributes,
                                     HANDLE mapping, UINT64 initialSize, bool& made);
    void RemoveEntry(CVirtualEntry* entry);
    void DeleteTreeFile(CVirtualFileNode* file, bool force);
    void MoveEntry(const CUnicodeString& target, const CUnicodeString& source, bool replace);
    void RemoveTreeFolder(CVirtualDirectory* folder, const CUnicodeString* path);
    bool CheckPath(const CUnicodeString& path);

    CCriticalSection m_lock;
    CCountedPtr<CVirtualDirectory> m_root;
};

// The process's in-memory file system, made and registered by a static initialiser
// before the program's entry point (registered or not).
CVirtualFileSystem* GetVirtualFileSystem();
// The framework's shut-down: traces and releases every entry of the process's tree.
void ShutdownVirtualFileSystem();

// Whether a name matches a mask by the rules of a search on disk, applied to the name
// itself: letters without regard to case, '*' any run of characters (dots included), '?'
// exactly one, a '.' before a wildcard also the end of the name ("a.*" matches "a"), and
// trailing dots and blanks of the mask ignored. Both file systems list by it.
bool MatchFileMask(const CUnicodeString& name, const CUnicodeString& mask);
// The same, but a '?' may also match nothing at a '.' or at the end of the name, as some
// systems' searches let it: what a search on disk may have matched by the name itself.
bool MatchFileMaskLoosely(const CUnicodeString& name, const CUnicodeString& mask);
