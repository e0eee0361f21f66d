// Temporary files: random names in the temporary-files folder, the registry of the files
// handed out, and their deletion at shut-down.
#include "tempfile.h"
#include "alloc.h"
#include "array.h"
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "hashtable.h"
#include "message.h"
#include "paths.h"
#include "staticlocks.h"
#include "staticorder.h"

const wchar_t kTempNameAlphabet[] = L"0123456789qwertyuiopasdfghjklzxcvbnm+-=_";

namespace
{
typedef CHashSet<CUnicodeString, CPathKeyKind, CRuntimeHeapPolicy> CTempFileRegistry;

// Both under the temporary-files lock.
CUnicodeString g_tempDirectory ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);
CTempFileRegistry g_tempFiles ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);

PFN_TEMP_NAME_SEED volatile g_seedSource = nullptr;

const wchar_t kTempNamePrefix[] = L"Velmora-out";
const wchar_t kTempNameExtension[] = L"log";
const int kAlphabetSize = 40;
const int kSuffixLength = 5;
// Access-denied failures on names that do not exist before an unwritable folder is given up.
const int kMaxAccessDeniedFailures = 7;

bool IsExistingDirectory(const CUnicodeString& path)
{
    if (path.IsEmpty())
        return false;
    CFileSystem* fileSystem = GetFileSystemForPath(path);
    return fileSystem && fileSystem->DirectoryExists(path);
}

bool EntryExists(const CUnicodeString& path)
{
    CFileSystem* fileSystem = GetFileSystemForPath(path);
    return fileSystem && fileSystem->Exists(path, kExistsAnyEntry);
}

// Deletes the file; a file error is dropped.
void DeleteFileQuietly(const CUnicodeString& path)
{
    CFileSystem* fileSystem = GetFileSystemForPath(path);
    if (!fileSystem)
        return;
    try
    {
        fileSystem->Delete(path);
    }
    catch (CFileException* e)
    {
        delete e;
    }
}

// Creates the candidate; 0 when created (and left open in file), else the file error kind.
int TryCreateTempFile(CFile& file, const CUnicodeString& candidate)
{
    try
    {
        file.Open(candidate, OPEN_READ_WRITE | OPEN_SHARE_NONE | OPEN_CREATE_NEW);
    }
    catch (CFileException* e)
    {
        int kind = e->GetKind();
        delete e;
        return kind;
    }
    return file.IsOpen() ? 0 : FILE_ERROR_GENERIC;
}

bool IsRetriedKind(int kind)
{
    return kind == FILE_ERROR_SHARING_VIOLATION || kind == FILE_ERROR_LOCK_VIOLATION ||
           kind == FILE_ERROR_ALREADY_EXISTS;
}

// The registry holds full names in their on-disk spelling: another spelling of a
// registered file ("." or ".." inside, a trailing dot, relative to the current folder, a
// short 8.3 name, the long-path prefix) is resolved as the system resolves it. A path the
// system rejects is looked up as given; one with wildcards is not matched against the
// folder's entries.
CUnicodeString ResolveTempFilePath(const wchar_t* path)
{
    CUnicodeString full(path);
    try
    {
        GetFullName(full);
    }
    catch (CFileException* e)
    {
        delete e;
        return CUnicodeString(path);
    }
    // The long-path prefix names no other file (and its '?' is no wildcard): the entry is
    // the one of the path without it.
    RemoveLongPathPrefix(full);
    if (full.Find(L'*') != -1 || full.Find(L'?') != -1)
        return full;
    return GetRealCasePath(full);
}

// Registers a created file; false when another caller holds the name already.
bool RegisterTempFile(const CUnicodeString& path)
{
    CLockGuard guard(LOCK_TEMP_FILES);
    if (g_tempFiles.Contains(path))
        return false;
    g_tempFiles.Set(path);
    return true;
}
}  // namespace

// --- names ---

CUnicodeString EncodeTempNameSuffix(DWORD value)
{
    wchar_t suffix[kSuffixLength + 1];
    for (int i = 0; i < kSuffixLength; ++i)
    {
        suffix[i] = kTempNameAlphabet[value % kAlphabetSize];
        value /= kAlphabetSize;
    }
    suffix[kSuffixLength] = 0;
    return CUnicodeString(suffix);
}

DWORD NextTempNameValue(DWORD value)
{
    value ^= value << 13;
    value ^= value >> 17;
    value ^= value << 15;
    return value;
}

DWORD GetTempNameSeed()
{
    LARGE_INTEGER counter = {};
    if (!ZO_CHECK_LAST_ERROR(QueryPerformanceCounter(&counter)))
        counter.QuadPart = 0;
    return GetCurrentThreadId() + static_cast<DWORD>(counter.LowPart) * 1089u + GetCurrentProcessId() * 33u;
}

PFN_TEMP_NAME_SEED SetTempNameSeedSource(PFN_TEMP_NAME_SEED source)
{
    return reinterpret_cast<PFN_TEMP_NAME_SEED>(InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&g_seedSource), reinterpret_cast<void*>(source)));
}

// --- the folder ---

void SetTempDirectory(const wchar_t* directory)
{
    CLockGuard guard(LOCK_TEMP_FILES);
    CMemoryManagerSwitcher manager(GetDefaultMemoryManager());
    g_tempDirectory = directory ? directory : L"";
}

CUnicodeString GetTempDirectory()
{
    CLockGuard guard(LOCK_TEMP_FILES);
    CMemoryManagerSwitcher manager(GetDefaultMemoryManager());
    if (IsExistingDirectory(g_tempDirectory))
        return g_tempDirectory;
    CUnicodeString systemFolder = GetSystemTempPath();
    if (IsExistingDirectory(systemFolder))
        return systemFolder;
    return GetWindowsFolderPath();
}

// --- files ---

CUnicodeString CreateTempFile()
{
    return CreateTempFileIn(GetTempDirectory());
}

CUnicodeString CreateTempFileIn(const wchar_t* directory)
{
    if (!ZO_CHECK(directory != nullptr))
        return CUnicodeString();
    CUnicodeString folder(directory);
    GetFullName(folder);
    if (!IsExistingDirectory(folder))
    {
        ThrowMessage(ERR_CREATE_TEMP_FILE.GetName(), folder);
        return CUnicodeString();
    }
    PFN_TEMP_NAME_SEED source = g_seedSource;
    DWORD value = source ? source() : GetTempNameSeed();
    value = NextTempNameValue(value == 0 ? 1 : value);
    int accessDenied = 0;
    // Clashes with existing files are retried too, but not for ever.
    for (int attempt = 1;; ++attempt, value = NextTempNameValue(value))
    {
        CUnicodeString candidate =
            MergePath(folder, CUnicodeString(kTempNamePrefix) + EncodeTempNameSuffix(value), kTempNameExtension);
        CFile file;
        int kind = TryCreateTempFile(file, candidate);
        if (kind == 0)
        {
            bool registered = RegisterTempFile(ResolveTempFilePath(candidate));
            file.Close();
            if (registered)
                return candidate;
            kind = FILE_ERROR_ALREADY_EXISTS;
        }
        else if (kind == FILE_ERROR_ACCESS_DENIED && accessDenied < kMaxAccessDeniedFailures)
        {
            // An existing candidate is a name clash, not a sign of an unwritable folder.
            if (!EntryExists(candidate))
                ++accessDenied;
        }
        else
        {
            accessDenied = 0;
            if (!IsRetriedKind(kind))
                ThrowFileErrorKind(kind, GetPath(candidate));
        }
        if (attempt >= kMaxTempFileAttempts)
            ThrowFileErrorKind(kind, GetPath(candidate));
    }
}

bool IsTempFileRegistered(const wchar_t* path)
{
    if (!path)
        return false;
    CUnicodeString file = ResolveTempFilePath(path);
    CLockGuard guard(LOCK_TEMP_FILES);
    return g_tempFiles.Contains(file);
}

void DeleteTempFile(const wchar_t* path)
{
    if (!ZO_CHECK(path != nullptr))
        return;
    CUnicodeString file = ResolveTempFilePath(path);
    {
        CLockGuard guard(LOCK_TEMP_FILES);
        if (!ZO_CHECK(g_tempFiles.Contains(file)))
            return;
        g_tempFiles.RemoveAll(file);
    }
    if (!IsDebugFlagSet(DEBUG_FLAG_KEEP_TEMP_FILES))
        DeleteFileQuietly(file);
}

void DeleteAllTempFiles()
{
    CLockGuard guard(LOCK_TEMP_FILES);
    CMemoryManagerSwitcher manager(GetDefaultMemoryManager());
    g_tempDirectory.Empty();
    if (IsDebugFlagSet(DEBUG_FLAG_KEEP_TEMP_FILES))
    {
        g_tempFiles.DeleteAll();
        return;
    }
    CArray<CUnicodeString> files;
    for (int i = g_tempFiles.GetFirstIndex(); i != -1; i = g_tempFiles.GetNextIndex(i))
        files.Add(g_tempFiles.GetKeyAt(i));
    for (int i = 0; i < files.GetCount(); ++i)
    {
        g_tempFiles.RemoveAll(files[i]);
        DeleteFileQuietly(files[i]);
    }
}

void TerminateTempFiles()
{
    CLockGuard guard(LOCK_TEMP_FILES);
    DeleteAllTempFiles();
    g_tempFiles.FreeAll();
}
