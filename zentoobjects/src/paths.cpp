// Path functions over CUnicodeString: classification, splitting, joining and the system
// queries for full names, on-disk spelling and fixed locations.
#include "paths.h"
#include "casefold.h"
#include "charset.h"
#include "errors.h"
#include "staticorder.h"
#include <cwctype>
#include <cwchar>

ZO_STATIC_ORDER(ZO_ORDER_PATHS) const CUnicodeString LongPathPrefix(L"\\\\?\\");
ZO_STATIC_ORDER(ZO_ORDER_PATHS) const CUnicodeString UncLongPathPrefix(L"\\\\?\\UNC\\");
ZO_STATIC_ORDER(ZO_ORDER_PATHS) const CUnicodeString VirtualFilesPrefix(L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\");

namespace
{
// Each length must equal the character count of its prefix text above, because the prefix tests
// compare only that many characters.
const int kLongPathPrefixLength = 4;     // "\\?\"
const int kUncLongPathPrefixLength = 8;  // "\\?\UNC\"
// Starting buffer sizes, counted in characters. The buffer helpers hand GetBuffer one character
// fewer than the size they report to the system.
const DWORD kFullNameBuffer = 261;
const DWORD kSearchBuffer = 64;
const DWORD kModuleNameBuffer = 261;

bool BeginsWithNoCase(const wchar_t* text, const wchar_t* prefix, int prefixLength)
{
    // _wcsnicmp stops at a terminating null in either string. A text shorter than the prefix
    // therefore compares unequal instead of being read past its end.
    return _wcsnicmp(text, prefix, prefixLength) == 0;
}

bool HasUncLongPathPrefix(const wchar_t* path)
{
    return BeginsWithNoCase(path, UncLongPathPrefix, kUncLongPathPrefixLength);
}

bool HasPlainLongPathPrefix(const wchar_t* path) { return wcsncmp(path, LongPathPrefix, kLongPathPrefixLength) == 0; }

// Length of the long-path prefix the path begins with: 8, 4 or 0.
int LongPathPrefixLength(const wchar_t* path)
{
    // The UNC form is tested first because "\\?\UNC\" also begins with "\\?\". Testing the plain
    // form first would give 4 and leave "UNC\" in the remaining name.
    if (HasUncLongPathPrefix(path))
        return kUncLongPathPrefixLength;
    return HasPlainLongPathPrefix(path) ? kLongPathPrefixLength : 0;
}

// Only A–Z and a–z count as drive letters in RemoveTrailingSeparator and GetRealCasePath.
bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

int FindLastSeparator(const CUnicodeString& path)
{
    for (int i = path.GetLength() - 1; i >= 0; --i)
    {
        if (IsPathSeparator(path[i]))
            return i;
    }
    return -1;
}

int FindNextSeparator(const CUnicodeString& path, int start)
{
    for (int i = start; i < path.GetLength(); ++i)
    {
        if (IsPathSeparator(path[i]))
            return i;
    }
    return -1;
}

bool EndsInSeparator(const CUnicodeString& path)
{
    return !path.IsEmpty() && IsPathSeparator(path[path.GetLength() - 1]);
}

// Separators sort as '\'; other characters by their invariant lower case (casefold.h).
unsigned FoldPathChar(wchar_t c) { return IsPathSeparator(c) ? L'\\' : FoldCaseLower(c); }

CUnicodeString WithoutLongPathPrefix(const CUnicodeString& path)
{
    // The copy is needed because RemoveLongPathPrefix edits in place. A UNC long path comes back
    // as "//server\share", which GetPathType still classifies as UNC.
    CUnicodeString copy(path);
    RemoveLongPathPrefix(copy);
    return copy;
}

// Puts a long-path prefix back where the form allows one.
void RestoreLongPathPrefix(CUnicodeString& path)
{
    // Only UNC and drive-absolute forms can carry the prefix, and AddLongPathPrefix hits ZO_FAIL
    // for any other type. For example, GetPath("\\?\C:\a\b.txt") builds "C:\a\" and then gets
    // "\\?\C:\a\".
    int type = GetPathType(path);
    if (type == PATH_UNC || type == PATH_DRIVE_ABSOLUTE)
        AddLongPathPrefix(path);
}

// A buffer-filling system query: the answer for a buffer of the given size, grown while
// the answer is the size the system asks for.
template <class TQuery>
CUnicodeString QueryIntoBuffer(DWORD size, TQuery query, DWORD& answer)
{
    CUnicodeString text;
    // An answer between 1 and size-1 is the length the system wrote. Zero means failure. An answer
    // of size or more means the buffer was too small, and answer is the size needed. In both of
    // those cases the text is emptied, and the caller retries with the returned answer.
    answer = query(text.GetBuffer(static_cast<int>(size) - 1), size);
    if (answer > 0 && answer < size)
        text.ReleaseBuffer();
    else
        text.Empty();
    return text;
}
}  // namespace

// Compared as paths are: without case, and either separator for either, so that every
// spelling of an in-memory path reaches the in-memory file system.
bool IsVirtualFilesPath(const wchar_t* path)
{
    if (!path)
        return false;
    const wchar_t* prefix = VirtualFilesPrefix;
    // The path is walked character by character for the prefix's whole length. The path[i] == 0
    // test ends the walk at the end of a shorter path, so no character past its null is read.
    for (int i = 0; i < VirtualFilesPrefix.GetLength(); ++i)
    {
        bool sameSeparator = IsPathSeparator(path[i]) && IsPathSeparator(prefix[i]);
        // A '/' in the path matches a '\' in the prefix through sameSeparator. Other characters
        // are compared one at a time without case.
        if (!sameSeparator && (path[i] == 0 || !BeginsWithNoCase(path + i, prefix + i, 1)))
            return false;
    }
    return true;
}

// --- comparison and classification ---

int ComparePaths(const wchar_t* left, const wchar_t* right)
{
    // A long-path prefix is no part of the name: '\\?\C:\a' is 'C:\a'.
    if (LongPathPrefixLength(left) != 0 || LongPathPrefixLength(right) != 0)
        return ComparePaths(WithoutLongPathPrefix(left), WithoutLongPathPrefix(right));
    int i = 0;
    // Both strings advance together. Any separator matches any separator, and letters match when
    // their invariant upper case agrees.
    for (; left[i] != 0 && right[i] != 0; ++i)
    {
        if (IsPathSeparator(left[i]) && IsPathSeparator(right[i]))
            continue;
        // Equal by the invariant upper case (as HashPath hashes); ordered as lower case.
        if (!IsPathSeparator(left[i]) && !IsPathSeparator(right[i]) &&
            FoldCaseUpper(left[i]) == FoldCaseUpper(right[i]))
            continue;
        // At the first real difference, separators sort as '\' and other characters by lower case.
        // When the lower cases agree but the upper cases do not, the upper cases decide, so the
        // result is never 0 here.
        unsigned l = FoldPathChar(left[i]);
        unsigned r = FoldPathChar(right[i]);
        if (l == r)
        {
            l = FoldCaseUpper(left[i]);
            r = FoldCaseUpper(right[i]);
        }
        return l < r ? -1 : 1;
    }
    // After one string ends, trailing separators on both sides are skipped. So "C:\a\" equals
    // "C:\a", while "C:\a" sorts before "C:\ab" by the raw value of the next character.
    const wchar_t* restLeft = left + i;
    const wchar_t* restRight = right + i;
    while (IsPathSeparator(*restLeft))
        ++restLeft;
    while (IsPathSeparator(*restRight))
        ++restRight;
    return static_cast<int>(*restLeft) - static_cast<int>(*restRight);
}

CUnicodeString TrimPath(const CUnicodeString& path)
{
    int start = 0;
    int end = path.GetLength();
    // An all-whitespace path trims to empty. When nothing was trimmed, the original is returned
    // without a Mid copy.
    while (start < end && IsPathWhitespace(path[start]))
        ++start;
    while (end > start && IsPathWhitespace(path[end - 1]))
        --end;
    if (start == 0 && end == path.GetLength())
        return path;
    return path.Mid(start, end - start);
}

int GetPathType(const CUnicodeString& path)
{
    CUnicodeString plain = WithoutLongPathPrefix(path);
    int length = plain.GetLength();
    // Two identical leading separators mean UNC. "\/x" is therefore rooted, not UNC.
    if (length >= 2 && IsPathSeparator(plain[0]) && plain[1] == plain[0])
        return PATH_UNC;
    if (length >= 1 && IsPathSeparator(plain[0]))
        return PATH_ROOTED;
    // The character before ':' is not checked. "C:" and "C:a" are drive-relative, and "C:\a" falls
    // through to drive-absolute on the next test.
    if (length >= 2 && plain[1] == L':' && (length == 2 || !IsPathSeparator(plain[2])))
        return PATH_DRIVE_RELATIVE;
    if (length >= 3 && plain[1] == L':')
        return PATH_DRIVE_ABSOLUTE;
    return PATH_RELATIVE;
}

bool HasLongPathPrefix(const CUnicodeString& path) { return LongPathPrefixLength(path) != 0; }

bool AddLongPathPrefix(CUnicodeString& path)
{
    if (HasLongPathPrefix(path))
        return false;
    switch (GetPathType(path))
    {
    case PATH_UNC:
        // The two leading separators become the UNC prefix: "\\srv\x" turns into "\\?\UNC\srv\x".
        // NormalizeSeparators then turns every remaining '/' into '\'.
        path.Replace(0, 2, UncLongPathPrefix);
        break;
    case PATH_DRIVE_ABSOLUTE:
        path.Insert(0, LongPathPrefix);
        break;
    default:
        ZO_FAIL();
        return false;
    }
    NormalizeSeparators(path);
    return true;
}

bool RemoveLongPathPrefix(CUnicodeString& path)
{
    if (HasUncLongPathPrefix(path))
    {
        // The UNC prefix is replaced by two forward slashes, not backslashes. "\\?\UNC\srv\x"
        // becomes "//srv\x".
        path.Replace(0, kUncLongPathPrefixLength, L"//", 2);
        return true;
    }
    if (HasPlainLongPathPrefix(path))
    {
        path.DeleteFirst(kLongPathPrefixLength);
        return true;
    }
    return false;
}

void NormalizeSeparators(CUnicodeString& path)
{
    // Returns early when there is no '/', which avoids taking the buffer.
    if (path.Find(L'/') < 0)
        return;
    wchar_t* chars = path.GetBuffer();
    for (int i = 0; i < path.GetLength(); ++i)
    {
        if (chars[i] == L'/')
            chars[i] = L'\\';
    }
}

// --- splitting ---

void SplitPath(const CUnicodeString& path, CUnicodeString& drive, CUnicodeString& directory, CUnicodeString& name,
               CUnicodeString& extension)
{
    CUnicodeString plain = WithoutLongPathPrefix(path);
    int length = plain.GetLength();
    // The long-path prefix is removed first, so the drive is never part of it. Any character
    // before ':' counts as a drive, just as in GetPathType.
    int driveLength = length >= 2 && plain[1] == L':' ? 2 : 0;
    drive = plain.Left(driveLength);
    int lastSeparator = FindLastSeparator(plain);
    // With no separator after the drive, as in "C:file", the name starts right after the drive and
    // the directory is empty.
    int restStart = lastSeparator >= driveLength ? lastSeparator + 1 : driveLength;
    directory = plain.Mid(driveLength, restStart - driveLength);
    int dot = -1;
    // Only the last component is searched for a dot. For "C:\dir\file.tar.gz" this gives drive
    // "C:", directory "\dir\", name "file.tar" and extension ".gz". The extension keeps its dot,
    // and ".txt" alone has an empty name.
    for (int i = length - 1; i >= restStart; --i)
    {
        if (plain[i] == L'.')
        {
            dot = i;
            break;
        }
    }
    int nameEnd = dot >= 0 ? dot : length;
    name = plain.Mid(restStart, nameEnd - restStart);
    extension = plain.Mid(nameEnd);
}

CUnicodeString GetDrive(const CUnicodeString& path)
{
    CUnicodeString drive, directory, name, extension;
    SplitPath(path, drive, directory, name, extension);
    return drive;
}

CUnicodeString GetDirectory(const CUnicodeString& path)
{
    CUnicodeString drive, directory, name, extension;
    SplitPath(path, drive, directory, name, extension);
    return directory;
}

CUnicodeString GetName(const CUnicodeString& path)
{
    CUnicodeString drive, directory, name, extension;
    SplitPath(path, drive, directory, name, extension);
    return name;
}

CUnicodeString GetExtension(const CUnicodeString& path)
{
    CUnicodeString drive, directory, name, extension;
    SplitPath(path, drive, directory, name, extension);
    return extension;
}

CUnicodeString GetNameExt(const CUnicodeString& path)
{
    CUnicodeString drive, directory, name, extension;
    SplitPath(path, drive, directory, name, extension);
    return name + extension;
}

CUnicodeString GetPath(const CUnicodeString& path)
{
    CUnicodeString drive, directory, name, extension;
    SplitPath(path, drive, directory, name, extension);
    CUnicodeString result = drive + directory;
    // SplitPath drops a long-path prefix, so it is put back when the input had one.
    if (HasLongPathPrefix(path))
        RestoreLongPathPrefix(result);
    return result;
}

CUnicodeString GetRoot(const CUnicodeString& path)
{
    CUnicodeString trimmed = TrimPath(path);
    if (GetPathType(trimmed) == PATH_UNC)
    {
        // The server name starts after "\\" or after the UNC long prefix.
        int serverStart = HasUncLongPathPrefix(trimmed) ? kUncLongPathPrefixLength : 2;
        int serverEnd = FindNextSeparator(trimmed, serverStart);
        int shareEnd = serverEnd < 0 ? -1 : FindNextSeparator(trimmed, serverEnd + 1);
        if (shareEnd < 0)
            return AddTrailingSeparator(trimmed);
        // The root runs through the separator after the share name: "\\s\x\a\b" gives "\\s\x\". A
        // path with no separator after the share gets one appended instead.
        return trimmed.Left(shareEnd + 1);
    }
    // With no drive, GetDrive is empty and the root is "\". A plain long prefix is restored, so
    // "\\?\C:\a" gives "\\?\C:\".
    CUnicodeString root = AddTrailingSeparator(GetDrive(trimmed));
    if (HasPlainLongPathPrefix(trimmed))
        root.Insert(0, LongPathPrefix);
    return root;
}

int SplitPathComponents(const CUnicodeString& path, CPathComponents& components)
{
    components.DeleteAll();
    CUnicodeString plain = TrimPath(path);
    RemoveLongPathPrefix(plain);
    int type = GetPathType(plain);
    // Taken apart from the end; empty components are dropped.
    int end = plain.GetLength();
    CPathComponents reversed;
    // Index -1 acts as a separator before the first character, so the first component is
    // collected. Runs of separators give no empty components: "\\s\x" yields "s" and "x", and only
    // the returned type keeps the path's form.
    for (int i = end - 1; i >= -1; --i)
    {
        if (i >= 0 && !IsPathSeparator(plain[i]))
            continue;
        if (end - i - 1 > 0)
            reversed.Add(plain.Mid(i + 1, end - i - 1));
        end = i;
    }
    for (int i = reversed.GetCount() - 1; i >= 0; --i)
        components.Add(reversed[i]);
    if (type == PATH_DRIVE_RELATIVE && !components.IsEmpty())
    {
        CUnicodeString first = components[0];
        if (!ZO_CHECK(first.GetLength() >= 2 && first[1] == L':'))
            return type;
        // A drive-relative first component such as "C:a" is split into "C:" and "a". A bare "C:"
        // stays as one component.
        if (first.GetLength() > 2)
        {
            CPathComponents split;
            split.Add(first.Left(2));
            split.Add(first.Mid(2));
            for (int i = 1; i < components.GetCount(); ++i)
                split.Add(components[i]);
            components.Swap(split);
        }
    }
    return type;
}

// position is an index into path, and each call moves it past the separator it found. A leading
// '\' gives an empty component first. In "a\", the trailing separator ends the walk, because
// position then equals the length.
bool NextPathComponent(const CUnicodeString& path, int& position, CUnicodeString& component, wchar_t& separator)
{
    if (!ZO_CHECK(position >= 0 && position <= path.GetLength()))
        return false;
    if (position == path.GetLength())
        return false;
    int next = FindNextSeparator(path, position);
    if (next < 0)
    {
        component = path.Mid(position);
        position = path.GetLength();
        separator = 0;
    }
    else
    {
        component = path.Mid(position, next - position);
        position = next + 1;
        separator = path[next];
    }
    return true;
}

int GetLastSeparatorIndex(const CUnicodeString& path)
{
    int index = FindLastSeparator(path);
    if (index < 0)
        return -1;
    int prefixLength = LongPathPrefixLength(path);
    // Separators in the root do not count and give -1. These are a separator inside the long
    // prefix, the one after "C:" ("C:\a" gives -1, "C:\a\b" gives 4) and the second leading
    // separator of a UNC path.
    if (index <= prefixLength)
        return -1;
    if (index == prefixLength + 2 && path[index - 1] == L':')
        return -1;
    if (index == 1 && GetPathType(path) == PATH_UNC)
        return -1;
    return index;
}

// --- joining ---

CUnicodeString MakePath(const CUnicodeString& drive, const CUnicodeString& directory, const CUnicodeString& name,
                        const CUnicodeString& extension)
{
    CUnicodeString path;
    if (!drive.IsEmpty())
    {
        // Only the drive's first character is used, so "C" and "C:" both give "C:".
        path.AppendChar(drive[0]);
        path.AppendChar(L':');
    }
    path += directory;
    if (!directory.IsEmpty() && !EndsInSeparator(directory))
        path.AppendChar(L'\\');
    path += name;
    if (!extension.IsEmpty())
    {
        // A separator is added only after a non-empty directory, and a missing dot is supplied:
        // extension "txt" gives ".txt".
        if (extension[0] != L'.')
            path.AppendChar(L'.');
        path += extension;
    }
    return path;
}

CUnicodeString MergePath(const CUnicodeString& directory, const CUnicodeString& path)
{
    CUnicodeString folder = TrimPath(directory);
    // The trailing separator makes the directory's last part count as a directory and not as a
    // name: "C:\a" becomes "C:\a\". Only the name and extension are taken from path, and its own
    // folder is discarded.
    if (!folder.IsEmpty())
        folder = AddTrailingSeparator(folder);
    CUnicodeString drive, folderDirectory, name, extension, unused;
    SplitPath(folder, drive, folderDirectory, unused, unused);
    SplitPath(path, unused, unused, name, extension);
    CUnicodeString result = MakePath(drive, folderDirectory, name, extension);
    if (HasLongPathPrefix(folder))
        RestoreLongPathPrefix(result);
    return result;
}

CUnicodeString MergePath(const CUnicodeString& directory, const CUnicodeString& name, const CUnicodeString& extension)
{
    return MergePath(directory, MakePath(CUnicodeString(), CUnicodeString(), name, extension));
}

CUnicodeString AppendRelativePath(const CUnicodeString& base, const CUnicodeString& relative)
{
    // Exactly one separator is placed at the join. "a" with "b" and "a\" with "\b" both give
    // "a\b". An empty base returns relative unchanged.
    if (base.IsEmpty())
        return relative;
    bool baseEnds = EndsInSeparator(base);
    bool relativeBegins = !relative.IsEmpty() && IsPathSeparator(relative[0]);
    if (!baseEnds && !relativeBegins)
        return AddTrailingSeparator(base) + relative;
    if (baseEnds && relativeBegins)
        return base.Left(base.GetLength() - 1) + relative;
    return base + relative;
}

CUnicodeString CombinePath(const CUnicodeString& base, const CUnicodeString& path)
{
    switch (GetPathType(path))
    {
    case PATH_RELATIVE:
        return AppendRelativePath(base, path);
    case PATH_ROOTED:
        // A rooted path keeps only the base's root: base "C:\x\y" with "\z" gives "C:\z".
        return AppendRelativePath(GetRoot(base), path);
    case PATH_DRIVE_RELATIVE:
    {
        // A drive-relative path is resolved by the system and base is ignored. GetFullName throws
        // when the system query fails.
        CUnicodeString full(path);
        GetFullName(full);
        return full;
    }
    case PATH_UNC:
    case PATH_DRIVE_ABSOLUTE:
        return path;
    default:
        ZO_FAIL();
        return path;
    }
}

CUnicodeString CombineFullPath(const CUnicodeString& base, const CUnicodeString& path)
{
    CUnicodeString combined = CombinePath(base, path);
    GetFullName(combined);
    return combined;
}

void ReplaceExtension(CUnicodeString& path, const CUnicodeString& extension)
{
    CUnicodeString drive, directory, name, oldExtension;
    SplitPath(path, drive, directory, name, oldExtension);
    // An empty extension removes the old one. The result has no long-path prefix, because
    // SplitPath drops it and nothing restores it here.
    path = MakePath(drive, directory, name, extension);
}

CUnicodeString AddTrailingSeparator(const CUnicodeString& path)
{
    if (path.IsEmpty())
        return CUnicodeString(L"\\");
    if (EndsInSeparator(path))
        return path;
    int last = FindLastSeparator(path);
    // The separator used is the path's last one, so "a/b" gives "a/b/". With no separator, or one
    // only inside the long prefix, '\' is used.
    wchar_t separator = last >= LongPathPrefixLength(path) ? path[last] : L'\\';
    return path + separator;
}

void RemoveTrailingSeparator(CUnicodeString& path)
{
    CUnicodeString plain = WithoutLongPathPrefix(path);
    int length = plain.GetLength();
    if (length < 2)
        return;
    bool startsWithDrive = IsAsciiLetter(plain[0]) && plain[1] == L':';
    // Drive roots keep their separator. "C:" gains one, becoming "C:\", and "C:\" is left
    // unchanged. Paths shorter than 2 characters, such as "\", are untouched. Otherwise exactly
    // one trailing separator is removed.
    if (startsWithDrive && length == 2)
    {
        path.AppendChar(L'\\');
        return;
    }
    if (startsWithDrive && length == 3 && IsPathSeparator(plain[2]))
        return;
    if (EndsInSeparator(path))
        path.Truncate(path.GetLength() - 1);
}

CUnicodeString JoinRegistryPath(const CUnicodeString& first, const CUnicodeString& second)
{
    // An empty side returns the other unchanged, so no stray '\' is produced.
    if (first.IsEmpty())
        return second;
    if (second.IsEmpty())
        return first;
    return first + L"\\" + second;
}

// --- system queries ---

void GetFullName(CUnicodeString& path)
{
    CUnicodeString trimmed = TrimPath(path);
    // A blank path becomes empty without asking the system.
    if (trimmed.IsEmpty())
    {
        path.Empty();
        return;
    }
    DWORD answer = 0;
    CUnicodeString full = QueryIntoBuffer(
        kFullNameBuffer, [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(trimmed, size, buffer, nullptr); },
        answer);
    if (answer == 0)
        ThrowFileError(GetLastError(), trimmed);
    // The first answer was the size needed, so the query is repeated with a buffer of at least
    // that size. If it still does not fit, ZO_CHECK fails and path is left unchanged.
    if (answer >= kFullNameBuffer)
    {
        DWORD size = trimmed.GetLength() == 1 ? answer + 260 : answer;
        full = QueryIntoBuffer(
            size, [&](wchar_t* buffer, DWORD room) { return GetFullPathNameW(trimmed, room, buffer, nullptr); },
            answer);
        if (answer == 0)
            ThrowFileError(GetLastError(), trimmed);
        if (!ZO_CHECK(answer < size))
            return;
    }
    // '..' must not lead out of the in-memory file system onto a network path, whichever
    // separators the path was spelled with ('/' becomes '\' here). The system drops the
    // separator behind the virtual root itself; it belongs to the prefix.
    CUnicodeString spelled(trimmed);
    NormalizeSeparators(spelled);
    if (IsVirtualFilesPath(spelled) && !IsVirtualFilesPath(full))
    {
        // A full name outside the in-memory tree is accepted only when it equals the virtual root
        // itself. ComparePaths ignores the missing trailing separator, which is then added back.
        if (ComparePaths(full, VirtualFilesPrefix) != 0)
            ThrowFileError(ERROR_BAD_PATHNAME, trimmed);
        full = AddTrailingSeparator(full);
    }
    path = full;
}

CUnicodeString GetRealCasePath(const CUnicodeString& path)
{
    // In-memory paths are returned unchanged, because there is nothing on disk to look up.
    if (IsVirtualFilesPath(path))
        return path;
    CUnicodeString result;
    int position = 0;
    CUnicodeString component;
    wchar_t separator = 0;
    if (GetPathType(path) == PATH_UNC)
    {
        // The server and share names are copied as spelled. Only the components after them are
        // looked up.
        result = path.Left(2);
        position = 2;
        for (int i = 0; i < 2; ++i)
        {
            if (!NextPathComponent(path, position, component, separator))
                return result;
            result += component;
            if (separator)
                result += separator;
        }
    }
    else if (path.GetLength() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':')
    {
        // The drive is kept as typed, so "c:" stays lower case. The following '\' comes through as
        // an empty first component.
        result = path.Left(2);
        position = 2;
    }
    while (NextPathComponent(path, position, component, separator))
    {
        // Each lookup uses the prefix already corrected so far, and separators are kept as
        // spelled.
        result += GetRealCaseComponent(component, result);
        if (separator)
            result += separator;
    }
    return result;
}

CUnicodeString GetRealCaseComponent(const CUnicodeString& component, const CUnicodeString& prefix)
{
    // An empty component, from a doubled or leading separator, adds nothing and triggers no search
    // of the prefix alone.
    if (component.IsEmpty())
        return CUnicodeString();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(prefix + component, &found);
    // A name that cannot be found keeps the spelling it was given.
    if (search == INVALID_HANDLE_VALUE)
        return component;
    FindClose(search);
    return CUnicodeString(found.cFileName);
}

CUnicodeString SearchFile(const CUnicodeString& directory, const CUnicodeString& name)
{
    if (!ZO_CHECK(!name.IsEmpty()))
        return CUnicodeString();
    // An empty directory is passed as null, so SearchPathW uses its own default search order.
    const wchar_t* folder = directory.IsEmpty() ? nullptr : directory.GetString();
    DWORD size = kSearchBuffer;
    for (;;)
    {
        DWORD answer = 0;
        CUnicodeString found = QueryIntoBuffer(
            size, [&](wchar_t* buffer, DWORD room) { return SearchPathW(folder, name, nullptr, room, buffer, nullptr); },
            answer);
        // This also covers answer 0, when the file was not found. In that case found is empty.
        if (answer < size)
            return found;  // empty when nothing was found
        // The buffer grows to the reported size, or doubles when the answer equals the current
        // size.
        size = answer > size ? answer : size * 2;
    }
}

CUnicodeString GetModulePath(HMODULE module)
{
    for (DWORD size = kModuleNameBuffer;; size *= 2)
    {
        CUnicodeString name;
        DWORD answer = GetModuleFileNameW(module, name.GetBuffer(static_cast<int>(size) - 1), size);
        if (answer == 0)
            ThrowFileError(GetLastError(), CUnicodeString());
        // GetModuleFileNameW returns the full size when it truncates, so the buffer doubles until
        // the answer is shorter.
        if (answer < size)
        {
            name.ReleaseBuffer();
            return name;
        }
    }
}

// A null handle names the program's own executable module.
CUnicodeString GetProgramPath() { return GetModulePath(GetModuleHandleW(nullptr)); }

CUnicodeString GetProgramDirectory() { return GetPath(GetProgramPath()); }

namespace
{
// A location query of the GetWindowsDirectoryW kind: size first, then the text.
template <class TQuery>
CUnicodeString QueryLocation(TQuery query)
{
    // The first call, with no buffer, returns the size including the terminating null. The second
    // call returns the length without it, which must be smaller.
    DWORD size = query(nullptr, 0);
    if (size == 0)
        ThrowFileError(GetLastError(), CUnicodeString());
    CUnicodeString text;
    DWORD answer = query(text.GetBuffer(static_cast<int>(size)), size);
    if (answer == 0)
        ThrowFileError(GetLastError(), CUnicodeString());
    if (!ZO_CHECK(answer < size))
        return CUnicodeString();
    text.ReleaseBuffer();
    return text;
}
}  // namespace

CUnicodeString GetWindowsFolderPath()
{
    return QueryLocation([](wchar_t* buffer, DWORD size) { return GetWindowsDirectoryW(buffer, size); });
}

CUnicodeString GetSystemTempPath()
{
    CUnicodeString path = QueryLocation([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
    // The trailing separator is dropped, except for a drive root such as "C:\".
    RemoveTrailingSeparator(path);
    return path;
}
