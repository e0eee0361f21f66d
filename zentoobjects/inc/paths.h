// Path functions: classify, split, join and normalise Windows paths, translate between
// the plain and the long-path forms, and ask the system for full names, on-disk
// spelling and a few fixed locations. Both '\' and '/' count as separators wherever a
// path is examined; where a function adds a separator it adds '\' unless it says so.
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include <windows.h>

// Kinds of paths, the result of GetPathType (judged without a long-path prefix).
enum
{
    PATH_RELATIVE = 0,        // 'a\b', the empty path
    PATH_ROOTED = 1,          // '\a'
    PATH_UNC = 2,             // '\\server\share', '//server/share'
    PATH_DRIVE_RELATIVE = 3,  // 'C:', 'C:a'
    PATH_DRIVE_ABSOLUTE = 4   // 'C:\a'
};

typedef CArray<CUnicodeString> CPathComponents;

// "\\?\", "\\?\UNC\" and "\\Velmora\ZentoObjects\VirtualFiles$\": a path that begins with
// the last one (in any case) belongs to the in-memory file system.
extern const CUnicodeString LongPathPrefix;
extern const CUnicodeString UncLongPathPrefix;
extern const CUnicodeString VirtualFilesPrefix;

inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsVirtualFilesPath(const wchar_t* path);

// --- comparison and classification ---

// Case-insensitive; '/' equals '\'; trailing separators are ignored, repeated inner ones are not.
int ComparePaths(const wchar_t* left, const wchar_t* right);
CUnicodeString TrimPath(const CUnicodeString& path);
int GetPathType(const CUnicodeString& path);
bool HasLongPathPrefix(const CUnicodeString& path);
// In place: UNC and drive-absolute paths only; '/' becomes '\'. False when nothing was added.
bool AddLongPathPrefix(CUnicodeString& path);
// In place: "\\?\UNC\" becomes "//", "\\?\" is dropped. False when there was no prefix.
bool RemoveLongPathPrefix(CUnicodeString& path);
void NormalizeSeparators(CUnicodeString& path);

// --- splitting (the parts never carry a long-path prefix) ---

void SplitPath(const CUnicodeString& path, CUnicodeString& drive, CUnicodeString& directory, CUnicodeString& name,
               CUnicodeString& extension);
CUnicodeString GetDrive(const CUnicodeString& path);
CUnicodeString GetDirectory(const CUnicodeString& path);
CUnicodeString GetName(const CUnicodeString& path);
CUnicodeString GetExtension(const CUnicodeString& path);  // with its dot
CUnicodeString GetNameExt(const CUnicodeString& path);
// Drive and directory; a long-path prefix of the argument is put back.
CUnicodeString GetPath(const CUnicodeString& path);
// 'C:\', '\\server\share\', '\' for rooted and relative paths.
CUnicodeString GetRoot(const CUnicodeString& path);
// The non-empty components in order ('C:\a\b': 'C:', 'a', 'b'); returns the path's kind.
int SplitPathComponents(const CUnicodeString& path, CPathComponents& components);
// The component from position up to the next separator; the position moves past it and the
// separator (NUL at the end of the path) is returned. False at the end of the path.
bool NextPathComponent(const CUnicodeString& path, int& position, CUnicodeString& component, wchar_t& separator);
// The last separator that is not part of the root, or -1.
int GetLastSeparatorIndex(const CUnicodeString& path);

// --- joining ---

CUnicodeString MakePath(const CUnicodeString& drive, const CUnicodeString& directory, const CUnicodeString& name,
                        const CUnicodeString& extension);
// The directory with the name and extension of the path (its own directory part is dropped).
CUnicodeString MergePath(const CUnicodeString& directory, const CUnicodeString& path);
CUnicodeString MergePath(const CUnicodeString& directory, const CUnicodeString& name,
                         const CUnicodeString& extension);
// Joined with exactly one separator.
CUnicodeString AppendRelativePath(const CUnicodeString& base, const CUnicodeString& relative);
// The path resolved against the base by its kind ('.' and '..' stay).
CUnicodeString CombinePath(const CUnicodeString& base, const CUnicodeString& path);
CUnicodeString CombineFullPath(const CUnicodeString& base, const CUnicodeString& path);
// In place; an empty extension removes it. The result carries no long-path prefix.
void ReplaceExtension(CUnicodeString& path, const CUnicodeString& extension);
CUnicodeString AddTrailingSeparator(const CUnicodeString& path);
// In place: one trailing separator goes; a bare drive 'C:' becomes its root 'C:\'.
void RemoveTrailingSeparator(CUnicodeString& path);
CUnicodeString JoinRegistryPath(const CUnicodeString& first, const CUnicodeString& second);

// --- system queries ---

// In place: the system's full name of the trimmed path; throws a file error when the system
// rejects it, and when '..' would lead a virtual-files path out of the virtual root.
void GetFullName(CUnicodeString& path);
// The path in its on-disk spelling, component by component; virtual-files paths stay as given.
CUnicodeString GetRealCasePath(const CUnicodeString& path);
CUnicodeString GetRealCaseComponent(const CUnicodeString& component, const CUnicodeString& prefix);
// The full path SearchPathW finds (an empty directory: the system's search order), or empty.
CUnicodeString SearchFile(const CUnicodeString& directory, const CUnicodeString& name);
CUnicodeString GetModulePath(HMODULE module);
CUnicodeString GetProgramPath();
CUnicodeString GetProgramDirectory();  // ends in a separator
CUnicodeString GetWindowsFolderPath();
CUnicodeString GetSystemTempPath();  // no trailing separator unless it is a drive root
