// CNativeFileSystem: the file-system interface on the Win32 file functions, its
// process-wide instance, the special-folder table and the application-data folders.
#include "errors.h"
#include "file.h"
#include "map.h"
#include "nativefile.h"
#include "paths.h"
#include "staticlocks.h"
#include "staticorder.h"
#include "virtualfilesystem.h"
#include <climits>
#include <shlobj.h>

namespace
{
// Added to the process's error mode only while a probe runs, so that a drive without media makes
// the search fail instead of showing a system message box.
const DWORD kProbeErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
// g_folderOverrides is indexed [set - 1][kind]: callers pass sets 1 to kFolderSets (one-based) and
// kinds 0 to kFolderKinds - 1 (zero-based).
const int kFolderSets = 2;
const int kFolderKinds = 3;

// The CSIDL value of each folder id, in id order.
const int kSpecialFolderCsidls[SPECIAL_FOLDER_COUNT] = {
    CSIDL_ADMINTOOLS,        CSIDL_ALTSTARTUP,         CSIDL_APPDATA,          CSIDL_BITBUCKET,
    CSIDL_COMMON_ADMINTOOLS, CSIDL_COMMON_ALTSTARTUP,  CSIDL_COMMON_APPDATA,   CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_COMMON_DOCUMENTS,  CSIDL_COMMON_FAVORITES,   CSIDL_COMMON_PROGRAMS,  CSIDL_COMMON_STARTMENU,
    CSIDL_COMMON_STARTUP,    CSIDL_COMMON_TEMPLATES,   CSIDL_CONTROLS,         CSIDL_COOKIES,
    CSIDL_DESKTOP,           CSIDL_DESKTOPDIRECTORY,   CSIDL_DRIVES,           CSIDL_FAVORITES,
    CSIDL_FONTS,             CSIDL_HISTORY,            CSIDL_INTERNET,         CSIDL_INTERNET_CACHE,
    CSIDL_LOCAL_APPDATA,     CSIDL_MYMUSIC,            CSIDL_MYPICTURES,       CSIDL_NETHOOD,
    CSIDL_NETWORK,           CSIDL_PERSONAL,           CSIDL_PRINTERS,         CSIDL_PRINTHOOD,
    CSIDL_PROFILE,           CSIDL_PROGRAM_FILES,      CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAMS,
    CSIDL_RECENT,            CSIDL_SENDTO,             CSIDL_STARTMENU,        CSIDL_STARTUP,
    CSIDL_SYSTEM,            CSIDL_TEMPLATES,          CSIDL_WINDOWS};

// Maps each special-folder id to its CSIDL value; read and rebuilt only under LOCK_FILE_SYSTEM.
typedef CMap<int, int, CIntKeyKind, CProcessHeapPolicy> CSpecialFolderMap;

// Built at first use, emptied at the framework's shut-down.
ZO_STATIC_ORDER(ZO_ORDER_FILE_SYSTEMS) CSpecialFolderMap g_specialFolders;
// Application-data folders by set and kind, written by SetFolderOverride and read by
// GetFolderOverride, both under LOCK_FILE_SYSTEM; ClearNativeFileSystemTables leaves them as they
// are.
ZO_STATIC_ORDER(ZO_ORDER_FILE_SYSTEMS) CUnicodeString g_folderOverrides[kFolderSets][kFolderKinds];

// Called by GetSpecialFolderCsidl with the lock held whenever the map is empty, at first use or
// after ClearNativeFileSystemTables; id i gets kSpecialFolderCsidls[i].
void BuildSpecialFolderTable()
{
    // Emptied first, so that a call on a filled map still ends with exactly one entry per id.
    g_specialFolders.DeleteAll();
    for (int id = 0; id < SPECIAL_FOLDER_COUNT; ++id)
        g_specialFolders.Insert(id, kSpecialFolderCsidls[id]);
}

// --- the process-wide instance ---

class CNativeFileSystemSingleton
{
public:
    // Static construction registers the embedded file system under FILE_SYSTEM_NATIVE;
    // GetRegisteredFileSystem(FILE_SYSTEM_NATIVE) then finds it, which SetFolderOverride checks
    // for.
    CNativeFileSystemSingleton() { RegisterFileSystem(FILE_SYSTEM_NATIVE, &m_fileSystem, nullptr); }
    // Unregisters the same pointer at static destruction, so the registry keeps no pointer to the
    // destroyed member.
    ~CNativeFileSystemSingleton() { UnregisterFileSystem(FILE_SYSTEM_NATIVE, &m_fileSystem); }

private:
    CNativeFileSystem m_fileSystem;
};
ZO_STATIC_ORDER(ZO_ORDER_FILE_SYSTEMS) CNativeFileSystemSingleton g_nativeFileSystem;

// --- probes and searches ---

// FindFirstFileW with the system's critical-error boxes (an empty card drive) suppressed.
bool ProbeFirstEntry(const CUnicodeString& pattern)
{
    UINT previous = SetErrorMode(0);
    SetErrorMode(previous | kProbeErrorMode);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    SetErrorMode(previous);
    // Any failure (no match, no drive, no access) counts as absent; the error code is not looked
    // at.
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// A name with a character that a search takes for a wildcard names no entry: a search
// for it would find other names (and their short names) instead.
bool HoldsWildcard(const CUnicodeString& name)
{
    // Besides '*' and '?', the system's search also treats '<', '>' and '"' as wildcards, so all
    // five are refused.
    for (int i = 0; i < name.GetLength(); ++i)
    {
        wchar_t c = name[i];
        if (c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'"')
            return true;
    }
    return false;
}

// A search handle that closes itself; Close reports whether closing worked.
class CFindHandle
{
public:
    // INVALID_HANDLE_VALUE marks "no search open"; the destructor closes only a handle that First
    // actually opened.
    CFindHandle() : m_handle(INVALID_HANDLE_VALUE) {}
    ~CFindHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            FindClose(m_handle);
    }
    CFindHandle(const CFindHandle&) = delete;
    CFindHandle& operator=(const CFindHandle&) = delete;

    // False with the error code when nothing could be searched.
    bool First(const CUnicodeString& pattern, WIN32_FIND_DATAW& found, DWORD& error)
    {
        // The error is read straight after the call, before anything else can change the last
        // error.
        m_handle = FindFirstFileW(pattern, &found);
        error = m_handle == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
        return m_handle != INVALID_HANDLE_VALUE;
    }
    bool Next(WIN32_FIND_DATAW& found, DWORD& error)
    {
        // When this returns false, the error tells the end of the list (ERROR_NO_MORE_FILES) apart
        // from a failure; callers test it with IsEndOfSearch.
        bool more = FindNextFileW(m_handle, &found) != FALSE;
        error = more ? NO_ERROR : GetLastError();
        return more;
    }
    bool Close(DWORD& error)
    {
        // The member is cleared before closing, so the destructor does not close the handle a
        // second time even when FindClose fails.
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        bool closed = FindClose(handle) != FALSE;
        error = closed ? NO_ERROR : GetLastError();
        return closed;
    }

private:
    HANDLE m_handle;
};

// Only the exact names "." and ".." match; a name such as "..a" is a real entry.
bool IsDotEntry(const wchar_t* name)
{
    return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

// FindFirstFileW gives ERROR_FILE_NOT_FOUND when nothing matches; FindNextFileW gives
// ERROR_NO_MORE_FILES at the end. Both mean that the search finished without error.
bool IsEndOfSearch(DWORD code) { return code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND; }

// A search error goes to the handler, which may ignore it; otherwise it is thrown.
void ReportSearchError(DWORD code, const CUnicodeString& directory, CFindFilesHandler* handler)
{
    // Made on the heap; when the handler returns true the error is ignored and deleted here,
    // otherwise the pointer is thrown and whoever catches it owns it.
    CFileException* error = new CFileException(code, GetFileErrorKind(code), directory);
    if (handler && handler->HandleError(error))
    {
        delete error;
        return;
    }
    throw error;
}

// The system also matches a mask against short (8.3) names: "*.msi" finds "b.msix" by a
// short name such as "B~1.MSI". Such an entry has a short name of its own, and its long
// name does not match the mask even by the loosest rules a system applies.
bool IsShortNameMatch(const WIN32_FIND_DATAW& entry, const CUnicodeString& nameMask)
{
    // Traced: mask "*.msi" and entry "b.msix" with short name "B~1.MSI": the short name is set and
    // "b.msix" fails the loose match, so this returns true and FindFiles skips the entry. An entry
    // without a short name is never dropped here.
    return entry.cAlternateFileName[0] != 0 && !MatchFileMaskLoosely(CUnicodeString(entry.cFileName), nameMask);
}

CFileInfo MakeFileInfo(const CUnicodeString& directory, const WIN32_FIND_DATAW& found)
{
    CFileInfo info;
    info.creationTime = CTime(found.ftCreationTime);
    info.lastWriteTime = CTime(found.ftLastWriteTime);
    info.lastAccessTime = CTime(found.ftLastAccessTime);
    // The two 32-bit halves are joined: high 1 and low 0 give 4294967296 bytes.
    info.size = (static_cast<UINT64>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    info.attributes = found.dwFileAttributes;
    info.name = CUnicodeString(found.cFileName);
    // The full path is the searched directory joined with the entry's long name, not the path of
    // the mask.
    info.fullPath = CombinePath(directory, info.name);
    return info;
}

// --- copies ---

// Whether the two paths name one existing file, however they are spelled.
bool IsSameFile(const CUnicodeString& first, const CUnicodeString& second)
{
    // Opened with no access rights and full sharing, so that a file another process holds open can
    // still be compared; FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened as well.
    HANDLE handles[2];
    const CUnicodeString* paths[2] = {&first, &second};
    for (int i = 0; i < 2; ++i)
    {
        handles[i] = CreateFileW(*paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    bool same = false;
    BY_HANDLE_FILE_INFORMATION info[2];
    // A path that cannot be opened, such as a missing file, makes the answer false.
    if (handles[0] != INVALID_HANDLE_VALUE && handles[1] != INVALID_HANDLE_VALUE &&
        GetFileInformationByHandle(handles[0], &info[0]) && GetFileInformationByHandle(handles[1], &info[1]))
    {
        // Volume serial number plus file index identify the file itself, so different spellings,
        // short names or hard links to one file compare equal.
        same = info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
               info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
    }
    // Each handle that opened is closed, whatever the outcome of the comparison.
    for (HANDLE handle : handles)
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    return same;
}

// Copies the source beside the existing target and then puts the copy in the target's
// place, so that the target stays whole until a complete copy is there.
void ReplaceByCopy(const CUnicodeString& target, const CUnicodeString& source)
{
    // The temporary file is placed in the target's own folder, so the final move stays on the
    // target's volume.
    CUnicodeString fullTarget(target);
    GetFullName(fullTarget);
    CUnicodeString folder = GetPath(fullTarget);
    CUnicodeString temporary;
    // With 0 as the unique number, GetTempFileNameW makes an empty file under a fresh name;
    // CopyFileW then overwrites that file, since it is called with FALSE.
    if (!GetTempFileNameW(folder, L"zoc", 0, temporary.GetBuffer(MAX_PATH)))
        ThrowFileError(GetLastError(), target);
    temporary.ReleaseBuffer();
    if (CopyFileW(source, temporary, FALSE) &&
        MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        return;
    }
    // The error is saved before DeleteFileW can change it; the temporary file is removed whether
    // the copy or the move failed.
    DWORD code = GetLastError();
    DeleteFileW(temporary);
    ThrowFileError(code, target);
}
}  // namespace

// The map is emptied under the lock; the next GetSpecialFolderCsidl finds it empty and builds it
// again.
void ClearNativeFileSystemTables()
{
    CLockGuard lock(LOCK_FILE_SYSTEM);
    g_specialFolders.FreeAll();
}

// --- CNativeFileSystem ---

CBaseFile* CNativeFileSystem::OpenFile(const CUnicodeString& path, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD attributes,
                                       HANDLE templateFile, UINT64)
{
    // On success the caller owns the file and hands it back through CloseFile; if Open throws
    // anything, the object is deleted and the exception passes on.
    CNativeFile* file = new CNativeFile;
    try
    {
        file->Open(path, access, share, security, disposition, attributes, templateFile);
    }
    catch (...)
    {
        delete file;
        throw;
    }
    return file;
}

// The file is deleted on every path, including when Close or Abort throws, so the caller must not
// use the pointer after this call; a null pointer fails the check and does nothing.
void CNativeFileSystem::CloseFile(CBaseFile* file, bool abort)
{
    if (!ZO_CHECK(file != nullptr))
        return;
    try
    {
        if (abort)
            file->Abort();
        else
            file->Close();
    }
    catch (...)
    {
        delete file;
        throw;
    }
    delete file;
}

bool CNativeFileSystem::DirectoryExists(const CUnicodeString& path)
{
    if (path.IsEmpty())
        return false;
    try
    {
        CUnicodeString fullName(path);
        GetFullName(fullName);
        CUnicodeString plain(fullName);
        // The long-path prefix is removed only for the shape checks below; the probe itself still
        // uses fullName.
        RemoveLongPathPrefix(plain);
        // Fewer than three characters can be neither a drive path such as "C:\" nor a UNC path.
        if (plain.GetLength() <= 2)
            return false;
        bool unc = IsPathSeparator(plain[0]) && GetPathType(plain) == PATH_UNC;
        bool drive = plain[1] == L':';
        if (!unc && !drive)
            return false;
        // A bare drive root such as "D:\" is judged by the drive's type (DRIVE_NO_ROOT_DIR means
        // no such root), not by a search of its entries.
        if (drive && plain.GetLength() == 3 && IsPathSeparator(plain[2]))
            return GetDriveTypeW(plain) != DRIVE_NO_ROOT_DIR;
        // Any entry found by "path\*" counts; for a plain file the search "file\*" fails, so a
        // file is never reported as a directory.
        return ProbeFirstEntry(CombinePath(fullName, CUnicodeString(L"*")));
    }
    catch (CException* error)
    {
        // Any framework exception from building the path is deleted, and the path counts as no
        // directory.
        delete error;
        return false;
    }
}

bool CNativeFileSystem::Exists(const CUnicodeString& path, DWORD flags)
{
    if (path.IsEmpty())
        return false;
    // kExistsAnyEntry accepts a file or a directory; without the wildcard check, "*.txt" would be
    // reported as existing whenever any name matched it.
    if (flags == kExistsAnyEntry)
        return !HoldsWildcard(GetNameExt(path)) && ProbeFirstEntry(path);
    // Any other flags must carry share bits; access and share are taken from the flags, and true
    // means that the file exists and can be opened that way, since the handle is closed at once.
    if (!ZO_CHECK((flags & OPEN_SHARE_MASK) != 0))
        return false;
    HANDLE handle = CreateFileW(path, GetOpenAccess(flags), GetOpenShare(flags), nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

void CNativeFileSystem::SetAttributes(const CUnicodeString& path, DWORD attributes)
{
    if (!SetFileAttributesW(path, attributes))
        ThrowFileError(GetLastError(), path);
}

DWORD CNativeFileSystem::GetAttributes(const CUnicodeString& path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        ThrowFileError(GetLastError(), path);
    return attributes;
}

void CNativeFileSystem::Delete(const CUnicodeString& path)
{
    if (!DeleteFileW(path))
        ThrowFileError(GetLastError(), path);
}

// Failure comes back as false, with the last error left as DeleteFileW set it.
bool CNativeFileSystem::TryDelete(const CUnicodeString& path) { return DeleteFileW(path) != FALSE; }

void CNativeFileSystem::Copy(const CUnicodeString& target, const CUnicodeString& source)
{
    // A copy onto the same file is refused up front with ERROR_SHARING_VIOLATION, whatever
    // spellings name the two sides.
    if (IsSameFile(target, source))
        ThrowFileError(ERROR_SHARING_VIOLATION, target);
    // The plain copy is tried first; only when it fails are the causes sorted out below, with an
    // unreadable source reported against the source.
    if (CopyFileW(source, target, FALSE))
        return;
    HANDLE readable = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (readable == INVALID_HANDLE_VALUE)
        ThrowFileError(GetLastError(), source);
    CloseHandle(readable);
    CheckTargetWritable(target);
    // An existing target is replaced through a temporary copy, so a failed copy leaves the old
    // target whole; a missing target gets one more plain copy, whose error is reported against the
    // target.
    if (Exists(target, kExistsAnyEntry))
    {
        ReplaceByCopy(target, source);
        return;
    }
    if (!CopyFileW(source, target, FALSE))
        ThrowFileError(GetLastError(), target);
}

void CNativeFileSystem::Move(const CUnicodeString& target, const CUnicodeString& source)
{
    // MOVEFILE_COPY_ALLOWED lets the move cross volumes as a copy and delete;
    // MOVEFILE_WRITE_THROUGH makes the call return only after the data is written.
    if (!MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        ThrowFileError(GetLastError(), target);
}

void CNativeFileSystem::MoveWithinVolume(const CUnicodeString& target, const CUnicodeString& source)
{
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of being copied.
    if (!MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING))
        ThrowFileError(GetLastError(), target);
}

// The parameters come in the order source, target, unlike Move; MoveFileW also fails when the
// target already exists.
void CNativeFileSystem::Rename(const CUnicodeString& source, const CUnicodeString& target)
{
    if (!MoveFileW(source, target))
        ThrowFileError(GetLastError(), target);
}

int CNativeFileSystem::FreeSpaceKB(const CUnicodeString& path)
{
    CUnicodeString root = GetRoot(path);
    NormalizeSeparators(root);
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(root, &available, nullptr, nullptr))
        ThrowFileError(GetLastError(), root);
    // Bytes free to the caller, in whole KB rounded down and capped: 3 TB free gives INT_MAX.
    UINT64 kilobytes = available.QuadPart / 1024;
    return kilobytes > static_cast<UINT64>(INT_MAX) ? INT_MAX : static_cast<int>(kilobytes);
}

namespace
{
// True only for an existing directory; a file of that name gives false.
bool IsExistingDirectory(const CUnicodeString& path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// CreateDirectoryW; NO_ERROR also where an existing directory counts as made. For the
// directory asked for, a file of its name is no directory: that stays ERROR_ALREADY_EXISTS.
// (A file in the place of a parent shows in the retry of the child, as path not found.)
DWORD MakeOneDirectory(const CUnicodeString& path, bool failIfExists, bool asked)
{
    if (::CreateDirectoryW(path, nullptr))
        return NO_ERROR;
    DWORD code = GetLastError();
    // Traced: CreateDirectory("C:\a\f", false) where "C:\a\f" is a file: the code is
    // ERROR_ALREADY_EXISTS, asked is true and the path is no directory, so the code is returned
    // and then thrown.
    if (code == ERROR_ALREADY_EXISTS && !failIfExists && (!asked || IsExistingDirectory(path)))
        return NO_ERROR;
    return code;
}

// The parent to make first: the path less one trailing separator, cut at its last
// separator outside the root; false when there is none.
bool GetParentToMake(const CUnicodeString& path, CUnicodeString& parent)
{
    // Dropping the trailing separator makes "C:\x\y\" yield the parent "C:\x" rather than
    // "C:\x\y".
    CUnicodeString trimmed(path);
    if (!trimmed.IsEmpty() && IsPathSeparator(trimmed[trimmed.GetLength() - 1]))
        trimmed.Truncate(trimmed.GetLength() - 1);
    int parentEnd = GetLastSeparatorIndex(trimmed);
    if (parentEnd == -1)
        return false;
    parent = trimmed.Left(parentEnd);
    return true;
}
}  // namespace

// Missing parents are made from the top down: the path and its missing parents are
// collected going up, deepest first, without recursion (a path may hold thousands of
// levels), and made again going down.
void CNativeFileSystem::CreateDirectory(const CUnicodeString& path, bool failIfExists)
{
    // Filled deepest first: index 0 is the path asked for, and the last element is the shallowest
    // missing parent.
    CArray<CUnicodeString> missing;
    CUnicodeString current = path;
    for (;;)
    {
        // Only the first attempt, which is the path asked for, applies failIfExists and the
        // file-of-that-name check; a parent that already exists is always fine.
        DWORD code = MakeOneDirectory(current, missing.IsEmpty() && failIfExists, missing.IsEmpty());
        if (code == NO_ERROR)
            break;
        CUnicodeString parent;
        // Only "not found" errors climb to the parent; any other error, such as access denied, or
        // running out of parents, is thrown for the level where it happened.
        if ((code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) || !GetParentToMake(current, parent))
            ThrowFileError(code, current);
        missing.Add(current);
        current = parent;
    }
    // Traced with "C:\a\b\c" where only "C:\a" exists: the first loop collects c and then b, and
    // stops at a, which counts as made; this loop makes b (i = 1) and then c (i = 0, the asked-for
    // path).
    for (int i = missing.GetCount() - 1; i >= 0; --i)
    {
        DWORD code = MakeOneDirectory(missing[i], i == 0 && failIfExists, i == 0);
        if (code != NO_ERROR)
            ThrowFileError(code, missing[i]);
    }
}

void CNativeFileSystem::RemoveDirectory(const CUnicodeString& path)
{
    // RemoveDirectoryW fails for a directory that still holds entries; its error is thrown.
    if (!::RemoveDirectoryW(path))
        ThrowFileError(GetLastError(), path);
}

bool CNativeFileSystem::IsDirectoryEmpty(const CUnicodeString& path)
{
    CFindHandle search;
    WIN32_FIND_DATAW found;
    DWORD code = NO_ERROR;
    // "*.*" matches every name, including names without a dot.
    if (!search.First(CombinePath(path, CUnicodeString(L"*.*")), found, code))
    {
        // A search that finds nothing at all means the directory is empty; any other error is
        // thrown.
        if (IsEndOfSearch(code))
            return true;
        ThrowFileError(code, path);
    }
    bool empty = true;
    do
    {
        // The first real entry settles the answer; a directory holding only "." and ".." counts as
        // empty.
        if (!IsDotEntry(found.cFileName))
        {
            empty = false;
            break;
        }
    } while (search.Next(found, code));
    // Only a loop that ran to its end left a code from Next to check; after the break the code is
    // still NO_ERROR.
    if (empty && !IsEndOfSearch(code))
        ThrowFileError(code, path);
    // A failed close is thrown even when the answer is already known.
    if (!search.Close(code))
        ThrowFileError(code, path);
    return empty;
}

void CNativeFileSystem::FindFiles(const CUnicodeString& directory, CFileInfoArray& found, const CUnicodeString& mask,
                                  CFindFilesHandler* handler)
{
    // Emptied first; entries gathered before a later search or close error stay in found.
    found.DeleteAll();
    CFindHandle search;
    WIN32_FIND_DATAW entry;
    DWORD code = NO_ERROR;
    if (!search.First(CombinePath(directory, mask), entry, code))
    {
        // A mask that matches nothing returns an empty array without an error; any other error
        // goes to the handler.
        if (!IsEndOfSearch(code))
            ReportSearchError(code, directory, handler);
        return;
    }
    // Only the last part of the mask is compared with long names; the mask may also carry a folder
    // part.
    CUnicodeString nameMask = GetNameExt(mask);
    do
    {
        if (!IsDotEntry(entry.cFileName) && !IsShortNameMatch(entry, nameMask))
            found.Add(MakeFileInfo(directory, entry));
    } while (search.Next(entry, code));
    if (!IsEndOfSearch(code))
        ReportSearchError(code, directory, handler);
    // Closing is still attempted after the handler has ignored an earlier error, and its failure
    // goes to the handler too.
    if (!search.Close(code))
        ReportSearchError(code, directory, handler);
}

void CNativeFileSystem::GetFileStatus(const CUnicodeString& path, CFileInfo& info) { GetNativeFileStatus(path, info); }

void CNativeFileSystem::SetFileStatus(const CUnicodeString& path, const CFileInfo& info)
{
    SetNativeFileStatus(path, info);
}

void GetNativeFileStatus(const CUnicodeString& path, CFileInfo& info)
{
    // The name the entry has: the one of the full name, not of a spelling such as "a.txt."
    // or "d\." that the system resolves to another.
    CUnicodeString fullName(path);
    // Errors below are reported against the path as given, although the lookups use the full name.
    GetFullName(fullName);
    info.name = GetNameExt(fullName);
    info.fullPath = fullName;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(fullName, GetFileExInfoStandard, &data))
        ThrowFileError(GetLastError(), path);
    info.attributes = data.dwFileAttributes;
    info.creationTime = CTime(data.ftCreationTime);
    info.lastWriteTime = CTime(data.ftLastWriteTime);
    info.lastAccessTime = CTime(data.ftLastAccessTime);
    info.size = (static_cast<UINT64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void SetNativeFileStatus(const CUnicodeString& path, const CFileInfo& info)
{
    DWORD current = GetFileAttributesW(path);
    if (current == INVALID_FILE_ATTRIBUTES)
        ThrowFileError(GetLastError(), path);
    // The attribute sets are compared whole, so any difference at all leaves them pending.
    bool attributesPending = current != info.attributes;
    // A read-only file becomes writable before its times change.
    if (attributesPending && (current & FILE_ATTRIBUTE_READONLY))
    {
        // The new attributes are applied at once while the file is still read-only, before it is
        // opened for writing to set its times.
        if (!SetFileAttributesW(path, info.attributes))
            ThrowFileError(GetLastError(), path);
        attributesPending = false;
    }
    FILETIME times[3] = {info.creationTime.ToFileTime(), info.lastAccessTime.ToFileTime(),
                         info.lastWriteTime.ToFileTime()};
    // A time that IsNoTime marks is passed as null, which SetFileTime leaves unchanged.
    const FILETIME* creation = info.creationTime.IsNoTime() ? nullptr : &times[0];
    const FILETIME* lastAccess = info.lastAccessTime.IsNoTime() ? nullptr : &times[1];
    const FILETIME* lastWrite = info.lastWriteTime.IsNoTime() ? nullptr : &times[2];
    // The file is opened only when at least one time is to be set; the FILE_SHARE_READ sharing
    // makes the open fail while another handle has the file open for writing.
    if (creation || lastAccess || lastWrite)
    {
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            ThrowFileError(GetLastError(), path);
        if (!SetFileTime(file, creation, lastAccess, lastWrite))
        {
            // The error is saved before CloseHandle can change it.
            DWORD code = GetLastError();
            CloseHandle(file);
            ThrowFileError(code, path);
        }
        if (!CloseHandle(file))
            ThrowFileError(GetLastError(), path);
    }
    // A file that becomes read-only gets the attribute after its times were written.
    if (attributesPending && !SetFileAttributesW(path, info.attributes))
        ThrowFileError(GetLastError(), path);
}

// --- special folders and application-data folders ---

int GetSpecialFolderCsidl(int folderId)
{
    // The table is built lazily under the lock, at first use and again after
    // ClearNativeFileSystemTables.
    CLockGuard lock(LOCK_FILE_SYSTEM);
    if (g_specialFolders.IsEmpty())
        BuildSpecialFolderTable();
    const int* csidl = g_specialFolders.Lookup(folderId);
    // An unknown id fails the check and gets the desktop's CSIDL.
    if (!ZO_CHECK(csidl != nullptr))
        return CSIDL_DESKTOP;
    return *csidl;
}

CUnicodeString GetSpecialFolderPath(int folderId)
{
    int csidl = GetSpecialFolderCsidl(folderId);
    CUnicodeString path;
    // The path is read into a MAX_PATH buffer; on success it gets a trailing separator.
    HRESULT result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path.GetBuffer(MAX_PATH));
    if (SUCCEEDED(result))
    {
        path.ReleaseBuffer();
        return AddTrailingSeparator(path);
    }
    path.Empty();
    // Folders without a file-system path of their own answer only through an ID list.
    LPITEMIDLIST list = nullptr;
    result = SHGetSpecialFolderLocation(nullptr, csidl, &list);
    if (FAILED(result))
        ThrowComError(result);
    // When the ID list gives no path, the path stays empty before the separator is added.
    if (SHGetPathFromIDListW(list, path.GetBuffer(MAX_PATH)))
        path.ReleaseBuffer();
    else
        path.Empty();
    // The ID list is freed on both branches.
    ILFree(list);
    return AddTrailingSeparator(path);
}

void SetFolderOverride(int set, int kind, const CUnicodeString& path)
{
    // Overrides can be set only while the native file system is registered; otherwise the call
    // does nothing.
    if (!ZO_CHECK(GetRegisteredFileSystem(FILE_SYSTEM_NATIVE) != nullptr))
        return;
    if (!ZO_CHECK(set >= 1 && set <= kFolderSets) || !ZO_CHECK(kind >= 0 && kind < kFolderKinds))
        return;
    CLockGuard lock(LOCK_FILE_SYSTEM);
    g_folderOverrides[set - 1][kind] = path;
}

CUnicodeString GetFolderOverride(int set, int kind)
{
    if (!ZO_CHECK(set >= 1 && set <= kFolderSets) || !ZO_CHECK(kind >= 0 && kind < kFolderKinds))
        return CUnicodeString();
    CLockGuard lock(LOCK_FILE_SYSTEM);
    return g_folderOverrides[set - 1][kind];
}

// Each of the three kinds is set to its special folder joined with subPath. GetSpecialFolderPath
// can throw a COM error, and kinds set before the throw keep their new values.
void InitializeFolderOverrides(int set, const CUnicodeString& subPath)
{
    struct SKindFolder
    {
        int kind;
        int folderId;
    };
    static const SKindFolder kFolders[] = {{APPDATA_LOCAL, SPECIAL_FOLDER_LOCAL_APPDATA},
                                           {APPDATA_ROAMING, SPECIAL_FOLDER_APPDATA},
                                           {APPDATA_COMMON, SPECIAL_FOLDER_COMMON_APPDATA}};
    for (const SKindFolder& folder : kFolders)
        SetFolderOverride(set, folder.kind, CombinePath(GetSpecialFolderPath(folder.folderId), subPath));
}
