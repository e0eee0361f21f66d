// The functions built on the file-system interface alone: target checks, tree deletion,
// finding and listing.
#include "filesystem.h"
#include "errors.h"
#include "file.h"
#include "paths.h"
#include "virtualfilesystem.h"
#include <algorithm>

namespace
{
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Clears the read-only bit of an entry whose attributes are known.
void MakeWritable(CFileSystem* fileSystem, const CUnicodeString& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        fileSystem->SetAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

void RemoveEmptiedDirectory(CFileSystem* fileSystem, const CUnicodeString& directory)
{
    MakeWritable(fileSystem, directory, fileSystem->GetAttributes(directory));
    fileSystem->RemoveDirectory(directory);
}

bool PassesKindFlags(const CFileInfo& entry, DWORD flags)
{
    if (entry.IsDirectory() ? !(flags & FIND_DIRECTORIES) : !(flags & FIND_FILES))
        return false;
    if ((entry.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) && !(flags & FIND_HIDDEN_AND_SYSTEM))
        return false;
    return true;
}
}  // namespace

void CheckTargetWritable(const CUnicodeString& path)
{
    CFileSystem* fileSystem = GetFileSystemForPath(path);
    if (!fileSystem)
        return;
    if (fileSystem->Exists(path, kExistsAnyEntry))
    {
        if (!fileSystem->Exists(path, OPEN_WRITE | OPEN_SHARE_NONE))
            ThrowFileErrorKind(FILE_ERROR_ACCESS_DENIED, path);
        return;
    }
    CUnicodeString fullName(path);
    GetFullName(fullName);
    CUnicodeString folder = GetPath(fullName);
    CFileSystem* folderSystem = GetFileSystemForPath(folder);
    if (folderSystem && !folderSystem->DirectoryExists(folder))
        ThrowFileErrorKind(FILE_ERROR_BAD_PATH, folder);
}

namespace
{
// One step still to take in a tree deletion: a folder to list, a file to delete, or a
// listed folder to remove once everything in it is gone.
struct STreeStep
{
    enum EKind
    {
        LIST_FOLDER,
        DELETE_FILE,
        REMOVE_FOLDER
    };
    EKind kind;
    CUnicodeString path;
    DWORD attributes;
};

// Puts the entries of a listed folder on the stack, so that they come off it in the
// order found, with the removal of the folder itself after them.
void PushListedFolder(CArray<STreeStep>& steps, const CUnicodeString& folder, const CFileInfoArray& entries)
{
    steps.Add(STreeStep{STreeStep::REMOVE_FOLDER, folder, 0});
    for (int i = entries.GetCount() - 1; i >= 0; --i)
    {
        STreeStep::EKind kind = entries[i].IsDirectory() ? STreeStep::LIST_FOLDER : STreeStep::DELETE_FILE;
        steps.Add(STreeStep{kind, entries[i].fullPath, entries[i].attributes});
    }
}
}  // namespace

// Depth first, each folder's entries in the order found, with a stack of steps instead
// of recursion: a chain of folders may be as deep as a path is long.
void DeleteDirectoryTree(CFileSystem* fileSystem, const CUnicodeString& directory, bool force)
{
    if (!ZO_CHECK(fileSystem != nullptr))
        return;
    if (CVirtualFileSystem* inMemory = dynamic_cast<CVirtualFileSystem*>(fileSystem))
    {
        inMemory->DeleteTree(directory, force);
        return;
    }
    CArray<STreeStep> steps;
    steps.Add(STreeStep{STreeStep::LIST_FOLDER, directory, 0});
    while (!steps.IsEmpty())
    {
        STreeStep step = steps[steps.GetCount() - 1];
        steps.SetSize(steps.GetCount() - 1);
        switch (step.kind)
        {
        case STreeStep::LIST_FOLDER:
        {
            // A link is removed itself: what it points to lies outside the tree.
            if (IsLink(fileSystem->GetAttributes(step.path)))
            {
                RemoveEmptiedDirectory(fileSystem, step.path);
                break;
            }
            CFileInfoArray entries;
            fileSystem->FindFiles(step.path, entries, CUnicodeString(L"*"), nullptr);
            PushListedFolder(steps, step.path, entries);
            break;
        }
        case STreeStep::DELETE_FILE:
            if (force)
                MakeWritable(fileSystem, step.path, step.attributes);
            fileSystem->Delete(step.path);
            break;
        case STreeStep::REMOVE_FOLDER:
            RemoveEmptiedDirectory(fileSystem, step.path);
            break;
        }
    }
}

void FindFilesWithMask(CFileSystem* fileSystem, const CUnicodeString& directory, CFileInfoArray& found,
                       const CUnicodeString& mask, DWORD flags, CFindFilesHandler* handler)
{
    if (!ZO_CHECK(fileSystem != nullptr))
        return;
    CFileInfoArray entries;
    fileSystem->FindFiles(directory, entries, mask, handler);
    for (int i = 0; i < entries.GetCount(); ++i)
    {
        if (PassesKindFlags(entries[i], flags))
            found.Add(entries[i]);
    }
}

void FindFilesByMaskList(CFileSystem* fileSystem, const CUnicodeString& directory, CFileInfoArray& found,
                         const CUnicodeString& masks, DWORD flags, CFindFilesHandler* handler)
{
    int start = 0;
    for (;;)
    {
        int end = masks.Find(L';', start);
        int stop = end < 0 ? masks.GetLength() : end;
        FindFilesWithMask(fileSystem, directory, found, masks.Mid(start, stop - start), flags, handler);
        if (end < 0)
            return;
        start = end + 1;
    }
}

// Each folder's entries before those of its subfolders, the subfolders in the order found
// and each one's whole subtree before the next: a stack of folders instead of recursion.
void FindFilesByMasks(CFileSystem* fileSystem, const CUnicodeString& directory, CFileInfoArray& found,
                      const CUnicodeString& masks, DWORD flags, CFindFilesHandler* handler)
{
    CArray<CUnicodeString> folders;
    folders.Add(directory);
    while (!folders.IsEmpty())
    {
        CUnicodeString folder = folders[folders.GetCount() - 1];
        folders.SetSize(folders.GetCount() - 1);
        if (handler && !handler->AcceptDirectory(folder))
            continue;
        FindFilesByMaskList(fileSystem, folder, found, masks, flags, handler);
        if (!(flags & FIND_RECURSIVE))
            continue;
        CFileInfoArray subdirectories;
        FindFilesWithMask(fileSystem, folder, subdirectories, CUnicodeString(L"*"),
                          (flags & FIND_HIDDEN_AND_SYSTEM) | FIND_DIRECTORIES, handler);
        for (int i = subdirectories.GetCount() - 1; i >= 0; --i)
        {
            CUnicodeString subdirectory = subdirectories[i].fullPath;
            RemoveTrailingSeparator(subdirectory);
            folders.Add(subdirectory);
        }
    }
}

void ListFiles(CFileNameArray& names, const CUnicodeString& directory, const CUnicodeString& masks)
{
    names.DeleteAll();
    CFileInfoArray entries;
    FindFilesByMasks(GetFileSystemForPath(directory), directory, entries, masks, FIND_FILES, nullptr);
    std::sort(entries.GetData(), entries.GetData() + entries.GetCount(),
              [](const CFileInfo& left, const CFileInfo& right) { return ComparePaths(left.fullPath, right.fullPath) < 0; });
    for (int i = entries.GetCount() - 1; i > 0; --i)
    {
        if (ComparePaths(entries[i].fullPath, entries[i - 1].fullPath) == 0)
            entries.RemoveAt(i);
    }
    for (int i = 0; i < entries.GetCount(); ++i)
        names.Add(entries[i].name);
}
