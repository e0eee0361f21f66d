// The functions built on the file-system interface alone: target checks, tree deletion,
// finding and listing.
#include "filesystem.h"
#include "errors.h"
#include "file.h"
#include "paths.h"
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

void DeleteDirectoryTree(CFileSystem* fileSystem, const CUnicodeString& directory, bool force)
{
    if (!ZO_CHECK(fileSystem != nullptr))
        return;
    // A link is removed itself: what it points to lies outside the tree.
    if (IsLink(fileSystem->GetAttributes(directory)))
    {
        RemoveEmptiedDirectory(fileSystem, directory);
        return;
    }
    CFileInfoArray entries;
    fileSystem->FindFiles(directory, entries, CUnicodeString(L"*"), nullptr);
    for (int i = 0; i < entries.GetCount(); ++i)
    {
        const CFileInfo& entry = entries[i];
        if (entry.IsDirectory())
        {
            DeleteDirectoryTree(fileSystem, entry.fullPath, force);
            continue;
        }
        if (force)
            MakeWritable(fileSystem, entry.fullPath, entry.attributes);
        fileSystem->Delete(entry.fullPath);
    }
    RemoveEmptiedDirectory(fileSystem, directory);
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

void FindFilesByMasks(CFileSystem* fileSystem, const CUnicodeString& directory, CFileInfoArray& found,
                      const CUnicodeString& masks, DWORD flags, CFindFilesHandler* handler)
{
    if (handler && !handler->AcceptDirectory(directory))
        return;
    FindFilesByMaskList(fileSystem, directory, found, masks, flags, handler);
    if (!(flags & FIND_RECURSIVE))
        return;
    CFileInfoArray subdirectories;
    FindFilesWithMask(fileSystem, directory, subdirectories, CUnicodeString(L"*"),
                      (flags & FIND_HIDDEN_AND_SYSTEM) | FIND_DIRECTORIES, handler);
    for (int i = 0; i < subdirectories.GetCount(); ++i)
    {
        CUnicodeString subdirectory = subdirectories[i].fullPath;
        RemoveTrailingSeparator(subdirectory);
        FindFilesByMasks(fileSystem, subdirectory, found, masks, flags, handler);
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
