// Path functions: classification, long-path prefixes, splitting, joining and the system
// queries. Expected values are the path rules worked out by hand.
#include "paths.h"
#include "filetestutils.h"
#include "scratchfolder.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// An input and the single path the function under test must return for it.
struct SPathCase
{
    const wchar_t* input;
    const wchar_t* expected;
};

// Narrows each component into a std::vector, so gtest compares the whole list at once and prints
// it on a mismatch.
std::vector<std::string> ToVector(const CPathComponents& components)
{
    std::vector<std::string> result;
    for (int i = 0; i < components.GetCount(); ++i)
        result.push_back(Narrow(components[i]));
    return result;
}

// Reduces a comparison result to -1, 0 or 1, so the table checks only the order ComparePaths
// reports, not the size of its return value.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }
}  // namespace

TEST(PathType, Table)
{
    // Two leading separators make a UNC path only when both are the same kind: "\\/srv" is merely
    // rooted. "1:\\" shows that the character before the colon is not checked to be a letter. The
    // long-path prefix is looked through, and its UNC word is matched in any case.
    struct SCase
    {
        const wchar_t* path;
        int type;
    } cases[] = {
        {L"\\\\srv", PATH_UNC},          {L"//srv", PATH_UNC},
        {L"\\/srv", PATH_ROOTED},        {L"/", PATH_ROOTED},
        {L"C:", PATH_DRIVE_RELATIVE},    {L"C:x", PATH_DRIVE_RELATIVE},
        {L"C:\\", PATH_DRIVE_ABSOLUTE},  {L"1:\\", PATH_DRIVE_ABSOLUTE},
        {L"\\\\?\\C:\\x", PATH_DRIVE_ABSOLUTE},
        {L"\\\\?\\UNC\\srv\\sh", PATH_UNC}, {L"\\\\?\\unc\\srv", PATH_UNC},
        {L"", PATH_RELATIVE},            {L"a\\b", PATH_RELATIVE},
    };
    // Each failure prints the path, so the failing row can be found.
    for (const SCase& c : cases)
        EXPECT_EQ(c.type, GetPathType(c.path)) << Narrow(c.path);
}

TEST(ComparePaths, IgnoresCaseSeparatorKindsAndTrailingSeparators)
{
    // A trailing separator is dropped even when it is the whole path ("\\" equals ""), but a
    // doubled one is not collapsed: after the shared "a\\", '\\' meets 'b' and sorts lower.
    struct SCase
    {
        const wchar_t* left;
        const wchar_t* right;
        int sign;
    } cases[] = {
        {L"C:/Dir/", L"c:\\dir", 0},  {L"C:\\a\\", L"C:\\a", 0}, {L"C:\\", L"C:", 0},
        {L"\\", L"", 0},              {L"a\\\\b", L"a\\b", -1},  {L"ab", L"a", 1},
        {L"a", L"ab", -1},            {L"abc", L"ABD", -1},
        // a separator sorts as '\' (0x5C), above '0' although '/' itself is below it
        {L"a/b", L"a0b", 1},          {L"a\\b", L"a_b", -1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.sign, Sign(ComparePaths(c.left, c.right))) << Narrow(c.left) << " vs " << Narrow(c.right);
}

TEST(LongPathPrefix, RemoveAndAddRoundTrip)
{
    // Removing the prefix turns "\\?\UNC\" into "//", which still classifies as UNC, and adding it
    // back restores the original text exactly.
    CUnicodeString path(L"\\\\?\\UNC\\srv\\sh\\f");
    EXPECT_TRUE(RemoveLongPathPrefix(path));
    EXPECT_EQ("//srv\\sh\\f", Narrow(path));
    EXPECT_EQ(PATH_UNC, GetPathType(path));
    EXPECT_TRUE(AddLongPathPrefix(path));
    EXPECT_EQ("\\\\?\\UNC\\srv\\sh\\f", Narrow(path));

    CUnicodeString drive(L"C:/a/b");
    // Adding the prefix also turns forward slashes into backslashes.
    EXPECT_TRUE(AddLongPathPrefix(drive));
    EXPECT_EQ("\\\\?\\C:\\a\\b", Narrow(drive));
    // Both functions return false when there is nothing to do, and then leave the path unchanged.
    EXPECT_FALSE(AddLongPathPrefix(drive));  // already there
    EXPECT_TRUE(RemoveLongPathPrefix(drive));
    EXPECT_EQ("C:\\a\\b", Narrow(drive));
    EXPECT_FALSE(RemoveLongPathPrefix(drive));

    EXPECT_TRUE(HasLongPathPrefix(L"\\\\?\\unc\\x"));
    // Only the exact backslash spelling counts as the prefix; "//?/" does not.
    EXPECT_FALSE(HasLongPathPrefix(L"//?/C:/x"));
}

TEST(LongPathPrefix, OnlyUncAndDriveAbsolutePathsTakeOne)
{
    CUnicodeString relative(L"a\\b");
    // A relative path is refused with an internal error raised in paths.cpp, and the path is left
    // as it was.
    ExpectInternalError([&] { AddLongPathPrefix(relative); }, L"paths.cpp");
    EXPECT_EQ("a\\b", Narrow(relative));
}

TEST(SplitPath, PartsOfDriveUncAndPrefixedPaths)
{
    // UNC server and share go into the directory, and the long-path prefix is dropped from the
    // drive. Only the last dot starts the extension ("y.tar.gz" gives "y.tar" and ".gz"), a dot in
    // a folder name is ignored, and a name that starts with a dot is all extension.
    struct SCase
    {
        const wchar_t* path;
        const char* drive;
        const char* directory;
        const char* name;
        const char* extension;
    } cases[] = {
        {L"C:\\a\\b.txt", "C:", "\\a\\", "b", ".txt"},
        {L"\\\\server\\share\\dir\\a.txt", "", "\\\\server\\share\\dir\\", "a", ".txt"},
        {L"\\\\?\\C:\\x\\y.tar.gz", "C:", "\\x\\", "y.tar", ".gz"},
        {L"C:name", "C:", "", "name", ""},
        {L"dir.d/file", "", "dir.d/", "file", ""},
        {L".profile", "", "", "", ".profile"},
        {L"", "", "", "", ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(Narrow(c.path));
        CUnicodeString drive, directory, name, extension;
        SplitPath(c.path, drive, directory, name, extension);
        EXPECT_EQ(c.drive, Narrow(drive));
        EXPECT_EQ(c.directory, Narrow(directory));
        EXPECT_EQ(c.name, Narrow(name));
        EXPECT_EQ(c.extension, Narrow(extension));
        // For every case, GetNameExt must equal the name and extension that SplitPath gave.
        EXPECT_EQ(Narrow(name + extension), Narrow(GetNameExt(c.path)));
    }
    // Unlike SplitPath, GetPath keeps the long-path prefix.
    EXPECT_EQ("\\\\?\\C:\\x\\", Narrow(GetPath(L"\\\\?\\C:\\x\\y.txt")));
    EXPECT_EQ("C:\\x\\", Narrow(GetPath(L"C:\\x\\y.txt")));
}

TEST(TrailingSeparator, AddTable)
{
    // The separator already at the end is kept, whatever its kind. An empty path becomes "\\", and
    // "C:" becomes the drive root "C:\\".
    SPathCase cases[] = {{L"", L"\\"},         {L"C:", L"C:\\"},   {L"x/y", L"x/y/"}, {L"x\\", L"x\\"},
                         {L"/", L"/"},          {L"a", L"a\\"},     {L"\\\\?\\C:", L"\\\\?\\C:\\"}};
    for (const SPathCase& c : cases)
        EXPECT_EQ(Narrow(c.expected), Narrow(AddTrailingSeparator(c.input))) << Narrow(c.input);
}

TEST(TrailingSeparator, RemoveTable)
{
    // Only one separator is removed: "C:\\a\\\\" gives "C:\\a\\". A root keeps its separator, and
    // "C:" even gains one, while "1:" is returned unchanged.
    SPathCase cases[] = {{L"C:", L"C:\\"},        {L"C:\\", L"C:\\"},   {L"C:/", L"C:/"},
                         {L"C:\\a\\\\", L"C:\\a\\"}, {L"a", L"a"},       {L"a/", L"a"},
                         {L"\\", L"\\"},          {L"1:", L"1:"},         {L"\\\\?\\C:\\", L"\\\\?\\C:\\"}};
    for (const SPathCase& c : cases)
    {
        CUnicodeString path(c.input);
        RemoveTrailingSeparator(path);
        EXPECT_EQ(Narrow(c.expected), Narrow(path)) << Narrow(c.input);
    }
}

TEST(Root, Table)
{
    // A UNC root ends after the share, with a separator, and after the server when the share is
    // missing. A relative path's root is "\\", "C:a" gives "C:\\", and surrounding blanks are
    // trimmed first.
    SPathCase cases[] = {
        {L"\\\\srv\\sh\\a\\b", L"\\\\srv\\sh\\"}, {L"\\\\srv", L"\\\\srv\\"},     {L"\\\\srv\\sh", L"\\\\srv\\sh\\"},
        {L"\\\\?\\C:\\a", L"\\\\?\\C:\\"},      {L"rel\\x", L"\\"},               {L"C:\\a\\b", L"C:\\"},
        {L"C:a", L"C:\\"},                      {L"\\\\?\\UNC\\srv\\sh\\f", L"\\\\?\\UNC\\srv\\sh\\"},
        {L"  D:\\x ", L"D:\\"},
    };
    for (const SPathCase& c : cases)
        EXPECT_EQ(Narrow(c.expected), Narrow(GetRoot(c.input))) << Narrow(c.input);
}

TEST(LastSeparatorIndex, SeparatorsOfTheRootDoNotCount)
{
    struct SCase
    {
        const wchar_t* path;
        int index;
    } cases[] = {{L"C:\\a", -1}, {L"C:\\a\\b", 4}, {L"\\a", -1},          {L"\\\\?\\C:\\a", -1},
                 {L"\\\\server\\share", 8}, {L"\\\\server", -1}, {L"a", -1}, {L"\\\\?\\C:\\a\\b", 8}};
    for (const SCase& c : cases)
        EXPECT_EQ(c.index, GetLastSeparatorIndex(c.path)) << Narrow(c.path);
}

TEST(SplitPathComponents, KindsAndComponents)
{
    // A drive stays the first component, and a UNC path yields its server and share without
    // separators. Empty parts from doubled or trailing separators are dropped, and surrounding
    // blanks are trimmed.
    struct SCase
    {
        const wchar_t* path;
        int type;
        std::vector<std::string> components;
    } cases[] = {
        {L"C:\\a\\b", PATH_DRIVE_ABSOLUTE, {"C:", "a", "b"}},
        {L"C:a\\b", PATH_DRIVE_RELATIVE, {"C:", "a", "b"}},
        {L"C:x\\\\y\\", PATH_DRIVE_RELATIVE, {"C:", "x", "y"}},
        {L"C:", PATH_DRIVE_RELATIVE, {"C:"}},
        {L"\\\\server\\share\\x", PATH_UNC, {"server", "share", "x"}},
        {L"\\\\?\\UNC\\server\\share", PATH_UNC, {"server", "share"}},
        {L" /a//b/ ", PATH_ROOTED, {"a", "b"}},
        {L"", PATH_RELATIVE, {}},
    };
    for (const SCase& c : cases)
    {
        CPathComponents components;
        // The stale entry checks that the array is cleared before it is filled, since no case
        // expects it.
        components.Add(CUnicodeString(L"stale"));
        EXPECT_EQ(c.type, SplitPathComponents(c.path, components)) << Narrow(c.path);
        EXPECT_EQ(c.components, ToVector(components)) << Narrow(c.path);
    }
}

TEST(NextPathComponent, WalksComponentsWithTheirSeparators)
{
    // Each call returns the text up to the next separator, together with that separator.
    // "a\\\\b/c" yields "a" with '\\', then an empty component with '\\', then "b" with '/', then
    // "c" with 0, and the position ends at the length, 6.
    CUnicodeString path(L"a\\\\b/c");
    int position = 0;
    CUnicodeString component;
    wchar_t separator = L'?';
    std::vector<std::string> seen;
    while (NextPathComponent(path, position, component, separator))
        seen.push_back(Narrow(component) + (separator ? std::string(1, static_cast<char>(separator)) : "<end>"));
    EXPECT_EQ((std::vector<std::string>{"a\\", "\\", "b/", "c<end>"}), seen);
    EXPECT_EQ(path.GetLength(), position);

    // A start position of 7, past the length 6, is an internal error.
    int outside = 7;
    ExpectInternalError([&] { NextPathComponent(path, outside, component, separator); }, L"paths.cpp");
}

TEST(Joining, MakeAndMergePath)
{
    // MakePath adds a colon after a bare drive letter, a separator only where the directory lacks
    // one, and a dot only when the extension lacks one; an existing forward slash is kept.
    EXPECT_EQ("C:\\dir\\name.ext", Narrow(MakePath(L"C", L"\\dir", L"name", L"ext")));
    EXPECT_EQ("C:\\dir/name.ext", Narrow(MakePath(L"C:", L"\\dir/", L"name", L".ext")));
    EXPECT_EQ("name", Narrow(MakePath(L"", L"", L"name", L"")));

    // MergePath keeps only the file name of its second argument, dropping "in\\". It trims blanks
    // around the folder, keeps the long-path prefix, and takes an optional extension, with or
    // without its dot.
    EXPECT_EQ("C:\\out\\name.txt", Narrow(MergePath(L"C:\\out", L"in\\name.txt")));
    EXPECT_EQ("C:\\x\\f.txt", Narrow(MergePath(L"C:\\x", L"sub\\f.txt")));
    EXPECT_EQ("name.txt", Narrow(MergePath(L"", L"name.txt")));
    EXPECT_EQ("C:\\t\\x.tmp", Narrow(MergePath(L"C:\\t\\", L"x", L"tmp")));
    EXPECT_EQ("\\\\srv\\sh\\x.tmp", Narrow(MergePath(L" \\\\srv\\sh ", L"x", L".tmp")));
    EXPECT_EQ("\\\\?\\C:\\long\\f.txt", Narrow(MergePath(L"\\\\?\\C:\\long", L"f.txt")));
}

TEST(Joining, AppendAndCombine)
{
    // Exactly one separator joins the parts: the relative part's leading separator is dropped when
    // the base already ends with one, and otherwise the relative part's own separator, '/'
    // included, is used.
    EXPECT_EQ("C:\\a\\b", Narrow(AppendRelativePath(L"C:\\a\\", L"\\b")));
    EXPECT_EQ("C:\\a\\b", Narrow(AppendRelativePath(L"C:\\a", L"b")));
    EXPECT_EQ("C:\\a/b", Narrow(AppendRelativePath(L"C:\\a", L"/b")));
    EXPECT_EQ("rel", Narrow(AppendRelativePath(L"", L"rel")));

    // A rooted second path keeps only the root of the first: "\\b" on "C:\\a" gives "C:\\b", and
    // on a UNC base it keeps server and share. A UNC or drive-absolute second path replaces the
    // first, and ".." stays literal until CombineFullPath resolves it.
    EXPECT_EQ("C:\\b", Narrow(CombinePath(L"C:\\a", L"\\b")));
    EXPECT_EQ("\\\\s\\h", Narrow(CombinePath(L"C:\\a", L"\\\\s\\h")));
    EXPECT_EQ("D:\\x", Narrow(CombinePath(L"C:\\a", L"D:\\x")));
    EXPECT_EQ("C:\\a\\..\\b", Narrow(CombinePath(L"C:\\a", L"..\\b")));
    EXPECT_EQ("\\\\srv\\sh\\x", Narrow(CombinePath(L"\\\\srv\\sh\\dir", L"\\x")));
    EXPECT_EQ("C:\\b", Narrow(CombineFullPath(L"C:\\a", L"..\\b")));

    // A backslash goes between the parts only when both are non-empty and the first lacks one.
    EXPECT_EQ("HKCU\\Software", Narrow(JoinRegistryPath(L"HKCU", L"Software")));
    EXPECT_EQ("a\\", Narrow(JoinRegistryPath(L"a\\", L"")));
    EXPECT_EQ("b", Narrow(JoinRegistryPath(L"", L"b")));
}

TEST(Joining, ReplaceExtension)
{
    // The dot of the new extension is optional, an empty extension removes the old one, and the
    // long-path prefix is dropped from the result.
    struct SCase
    {
        const wchar_t* path;
        const wchar_t* extension;
        const char* expected;
    } cases[] = {
        {L"C:\\a\\f.txt", L"bak", "C:\\a\\f.bak"},
        {L"C:\\a\\f.txt", L".bak", "C:\\a\\f.bak"},
        {L"C:\\a\\f.txt", L"", "C:\\a\\f"},
        {L"\\\\?\\C:\\a\\f.txt", L"bak", "C:\\a\\f.bak"},
        {L"noext", L"ini", "noext.ini"},
    };
    for (const SCase& c : cases)
    {
        CUnicodeString path(c.path);
        ReplaceExtension(path, c.extension);
        EXPECT_EQ(c.expected, Narrow(path)) << Narrow(c.path);
    }
}

TEST(TrimPath, KeepsNoBreakSpace)
{
    // Blanks, tabs, CR, LF and U+3000 are trimmed, but U+00A0 is kept; it appears here in its
    // UTF-8 form C2 A0. A path of blanks only becomes empty.
    EXPECT_EQ("a b", Narrow(TrimPath(L" \t a b\r\n\x3000")));
    EXPECT_EQ("\xC2\xA0" "a", Narrow(TrimPath(L"\x00A0" L"a ")));
    EXPECT_EQ("", Narrow(TrimPath(L"  ")));
}

TEST(FullName, LongRelativePathIsResolvedCompletely)
{
    // 29 copies of the 10-character "component\\" plus 10 more make 300 characters, past MAX_PATH,
    // so the result must not be cut to a MAX_PATH buffer.
    std::wstring relative;
    for (int i = 0; i < 29; ++i)
        relative += L"component\\";
    relative += L"file123456";
    ASSERT_EQ(300u, relative.size());
    wchar_t current[MAX_PATH];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_GT(length, 0u);
    std::wstring expected = current;
    // The expected text is the current directory, a separator only if it lacks one, then the
    // relative path.
    if (expected.back() != L'\\')
        expected += L'\\';
    expected += relative;

    CUnicodeString path(relative.c_str());
    GetFullName(path);
    EXPECT_EQ(Narrow(expected.c_str()), Narrow(path));
    EXPECT_GT(path.GetLength(), 300);
}

TEST(FullName, TrimsAndResolvesDots)
{
    // Blanks are trimmed before the dots are resolved: "C:\\a\\.\\b\\..\\c" gives "C:\\a\\c". A
    // path of blanks only becomes empty, with no error.
    CUnicodeString path(L"  C:\\a\\.\\b\\..\\c  ");
    GetFullName(path);
    EXPECT_EQ("C:\\a\\c", Narrow(path));
    CUnicodeString empty(L"   ");
    GetFullName(empty);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(FullName, DotDotNeverLeavesTheVirtualRoot)
{
    // Each path climbs above the virtual-files root, whatever its case or separators. GetFullName
    // must raise ERROR_BAD_PATHNAME naming the input and leave the path unchanged.
    const wchar_t* escaping[] = {
        L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\..\\x",
        L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\a\\..\\..\\x",
        L"\\\\velmora\\zentoobjects\\virtualfiles$\\..",
        L"//Velmora/ZentoObjects/VirtualFiles$/..",
        L"\\\\Velmora\\ZentoObjects\\VirtualFiles$/../x",
    };
    for (const wchar_t* input : escaping)
    {
        SCOPED_TRACE(Narrow(input));
        CUnicodeString path(input);
        ExpectFileError([&] { GetFullName(path); }, ERROR_BAD_PATHNAME, CUnicodeString(input));
        EXPECT_EQ(Narrow(input), Narrow(path));
    }
    // Dots that stay inside the root resolve as usual, forward slashes become backslashes, and a
    // path resolved back to the root keeps a trailing separator.
    SPathCase staying[] = {
        {L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\a\\..\\b", L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\b"},
        {L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\a\\..", L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\"},
        {L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\.", L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\"},
        {L"//Velmora/ZentoObjects/VirtualFiles$/a/../b", L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\b"},
    };
    for (const SPathCase& c : staying)
    {
        CUnicodeString path(c.input);
        GetFullName(path);
        EXPECT_EQ(Narrow(c.expected), Narrow(path)) << Narrow(c.input);
        EXPECT_TRUE(IsVirtualFilesPath(path));
    }
}

TEST(RealCasePath, UsesTheOnDiskSpellingOfEachComponent)
{
    CScratchFolder scratch;
    CreateDirectoryW(scratch.Path(L"MixedCase"), nullptr);
    CScratchFolder::WriteFile(scratch.Path(L"MixedCase\\File.TXT"), "x");

    // The scratch path's spelling may differ in case from the disk's, so the base is compared with
    // ComparePaths and the disk spelling is used as the expected prefix.
    CUnicodeString base = GetRealCasePath(scratch.Path());
    EXPECT_EQ(0, ComparePaths(base, scratch.Path()));
    CUnicodeString lower = scratch.Path() + L"\\mixedcase\\file.txt";
    EXPECT_EQ(Narrow(base + L"\\MixedCase\\File.TXT"), Narrow(GetRealCasePath(lower)));
    // A missing component keeps its spelling; the ones after it are still looked up.
    CUnicodeString missing = scratch.Path() + L"\\mixedcase\\NoSuch\\x";
    EXPECT_EQ(Narrow(base + L"\\MixedCase\\NoSuch\\x"), Narrow(GetRealCasePath(missing)));

    // The virtual-files path comes back as given, with no lookup, and an empty component yields an
    // empty string.
    const wchar_t* virtualPath = L"\\\\velmora\\zentoobjects\\VIRTUALFILES$\\windows";
    EXPECT_EQ(Narrow(virtualPath), Narrow(GetRealCasePath(virtualPath)));
    EXPECT_EQ("", Narrow(GetRealCaseComponent(L"", L"C:\\")));
}

// The long-path form and names that only that form can hold (a 255-character name, a
// path longer than 260 characters) are spelled as on disk as well; the prefix is no
// component to look up.
TEST(RealCasePath, LongPathFormsKeepTheirPrefixAndGetTheOnDiskSpelling)
{
    CScratchFolder scratch;
    CUnicodeString base = GetRealCasePath(scratch.Path());
    // 251 characters plus ".Txt" make a 255-character name, which is created here only through the
    // long-path form.
    std::wstring longName(251, L'N');
    longName += L".Txt";
    CreateDirectoryW(scratch.Path(L"Deep Folder"), nullptr);
    CScratchFolder::WriteFile(CUnicodeString(L"\\\\?\\") + scratch.Path(L"Deep Folder\\") + longName.c_str(), "x");

    CUnicodeString lowerName(longName.c_str());
    lowerName.MakeLower();
    // Everything after the prefix is lowercased; the result keeps the prefix and spells each
    // component as on disk.
    CUnicodeString spelled = CUnicodeString(L"\\\\?\\") + scratch.Path() + L"\\deep folder\\" + lowerName;
    EXPECT_EQ(Narrow(CUnicodeString(L"\\\\?\\") + base + L"\\Deep Folder\\" + longName.c_str()),
              Narrow(GetRealCasePath(spelled)));
    // Without the prefix the same entry is found, and the result has no prefix either.
    EXPECT_EQ(Narrow(base + L"\\Deep Folder\\" + longName.c_str()),
              Narrow(GetRealCasePath(scratch.Path() + L"\\DEEP FOLDER\\" + lowerName)));
}

TEST(SystemQueries, Locations)
{
    // The program path is drive-absolute and ends in ".exe". Its directory is GetPath of it with a
    // trailing backslash, and GetModulePath of null returns the same path.
    CUnicodeString program = GetProgramPath();
    EXPECT_EQ(PATH_DRIVE_ABSOLUTE, GetPathType(program));
    EXPECT_EQ(".exe", Narrow(GetExtension(program)));
    CUnicodeString directory = GetProgramDirectory();
    EXPECT_EQ(Narrow(GetPath(program)), Narrow(directory));
    EXPECT_EQ('\\', directory[directory.GetLength() - 1]);
    EXPECT_EQ(Narrow(program), Narrow(GetModulePath(nullptr)));

    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_EQ(Narrow(windows), Narrow(GetWindowsFolderPath()));

    CUnicodeString temp = GetSystemTempPath();
    ASSERT_FALSE(temp.IsEmpty());
    // The temporary path keeps a trailing separator only when it is three characters long, such as
    // a drive root.
    EXPECT_TRUE(temp.GetLength() == 3 || !IsPathSeparator(temp[temp.GetLength() - 1])) << Narrow(temp);
}

TEST(SystemQueries, SearchFile)
{
    CUnicodeString windows = GetWindowsFolderPath();
    // A file present in the folder is found; a missing one yields an empty string rather than an
    // error.
    CUnicodeString found = SearchFile(windows, L"win.ini");
    EXPECT_EQ(0, ComparePaths(windows + L"\\win.ini", found)) << Narrow(found);
    EXPECT_EQ("", Narrow(SearchFile(windows, L"no-such-file.zzz")));

    // A long folder name makes the answer larger than the first buffer.
    CScratchFolder scratch;
    CUnicodeString deep = scratch.Path(L"a-folder-name-that-is-long-enough-to-pass-sixty-four-characters");
    CreateDirectoryW(deep, nullptr);
    CScratchFolder::WriteFile(deep + L"\\target.dat", "x");
    EXPECT_EQ(Narrow(deep + L"\\target.dat"), Narrow(SearchFile(deep, L"target.dat")));

    // An empty folder and name are refused with an internal error raised in paths.cpp.
    ExpectInternalError([] { SearchFile(CUnicodeString(), CUnicodeString()); }, L"paths.cpp");
}
