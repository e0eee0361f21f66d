// One path, many spellings: '.', '..' and trailing dots name the entry the system resolves
// them to. The same calls with the same spellings run against a folder on disk and one in
// memory, and both must see the same; the disk, where Windows resolves every spelling
// itself, is the reference. Each base folder is also spelled with forward slashes.
#include "file.h"
#include "filesystem.h"
#include "filetestutils.h"
#include "paths.h"
#include "scratchfolder.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace
{
typedef std::vector<std::string> CObservations;

std::string YesNo(bool answer) { return answer ? "yes" : "no"; }

// The names in a folder, sorted and joined by blanks.
std::string Listing(CFileSystem* fs, const CUnicodeString& folder)
{
    CFileInfoArray found;
    fs->FindFiles(folder, found, L"*", nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < found.GetCount(); ++i)
        names.push_back(Narrow(found[i].name));
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

CUnicodeString WithForwardSlashes(const CUnicodeString& path)
{
    std::wstring text(path.GetString());
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return CUnicodeString(text.c_str());
}

// A base folder on each file system, spelled with backslashes or forward slashes; the
// in-memory one is deleted when the object goes (the disk's with its scratch folder).
class CBaseFolders
{
public:
    explicit CBaseFolders(bool forwardSlashes)
        : m_disk(m_scratch.Path()), m_memory(VirtualFilesPrefix + L"spellings")
    {
        if (forwardSlashes)
        {
            m_disk = WithForwardSlashes(m_disk);
            m_memory = WithForwardSlashes(m_memory);
        }
    }
    ~CBaseFolders()
    {
        CFileSystem* fs = GetVirtualFileSystem();
        if (fs->DirectoryExists(m_memory))
            DeleteDirectoryTree(fs, m_memory, true);
    }
    const CUnicodeString& Disk() const { return m_disk; }
    const CUnicodeString& Memory() const { return m_memory; }

private:
    CScratchFolder m_scratch;
    CUnicodeString m_disk;
    CUnicodeString m_memory;
};

// A folder made, filled, listed and deleted through one spelling of its path.
CObservations FolderCalls(const CUnicodeString& base, const wchar_t* spelling)
{
    CFileSystem* fs = GetFileSystemForPath(base);
    CUnicodeString folder = base + L"\\" + spelling;
    CObservations seen;
    fs->CreateDirectory(folder, false);
    seen.push_back("made: " + Listing(fs, base));
    {
        CFile file(folder + L"\\x.txt", 0x1022);
        file.Write("x", 1);
    }
    seen.push_back("exists: " + YesNo(fs->DirectoryExists(folder)));
    seen.push_back("holds: " + Listing(fs, folder));
    seen.push_back("empty: " + YesNo(fs->IsDirectoryEmpty(folder)));
    DeleteDirectoryTree(fs, folder, false);
    seen.push_back("left after the tree deletion: " + Listing(fs, base));
    seen.push_back("exists: " + YesNo(fs->DirectoryExists(folder)));
    return seen;
}

// A file written, found, read, described and deleted through one spelling of its path.
CObservations FileCalls(const CUnicodeString& base, const wchar_t* spelling)
{
    CFileSystem* fs = GetFileSystemForPath(base);
    fs->CreateDirectory(base, false);
    CUnicodeString resolvedBase(base);
    GetFullName(resolvedBase);
    CUnicodeString path = base + L"\\" + spelling;
    CObservations seen;
    {
        CFile file(path, 0x1022);
        file.Write("data", 4);
    }
    seen.push_back("written: " + Listing(fs, base));
    seen.push_back("exists: " + YesNo(fs->Exists(path, kExistsAnyEntry)));
    seen.push_back("opens: " + YesNo(fs->Exists(path, 0x21)));
    CFileInfo status;
    fs->GetFileStatus(path, status);
    std::string fullPath = Narrow(status.fullPath);
    std::string within = Narrow(resolvedBase + L"\\");
    if (fullPath.compare(0, within.size(), within) == 0)
        fullPath = "base\\" + fullPath.substr(within.size());
    seen.push_back("status: " + Narrow(status.name) + ", " + std::to_string(status.size) + " bytes, " + fullPath);
    fs->Delete(path);
    seen.push_back("left after the deletion: " + Listing(fs, base));
    seen.push_back("exists: " + YesNo(fs->Exists(path, kExistsAnyEntry)));
    return seen;
}
}  // namespace

TEST(PathSpellings, AFolderIsReachedAsOnDiskThroughEverySpelling)
{
    struct SCase
    {
        const wchar_t* spelling;
        const char* name;  // of the folder the spelling resolves to
    } const cases[] = {
        {L"out.", "out"}, {L"a\\..\\b", "b"}, {L".\\c", "c"}, {L"d\\.", "d"}, {L"e\\f\\..", "e"},
    };
    for (bool forwardSlashes : {false, true})
    {
        CBaseFolders bases(forwardSlashes);
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(Narrow(bases.Memory() + L"\\" + c.spelling));
            CObservations expected = {std::string("made: ") + c.name, "exists: yes", "holds: x.txt",
                                      "empty: no", "left after the tree deletion: ", "exists: no"};
            CObservations onDisk = FolderCalls(bases.Disk(), c.spelling);
            EXPECT_EQ(expected, onDisk);
            EXPECT_EQ(onDisk, FolderCalls(bases.Memory(), c.spelling));
        }
    }
}

TEST(PathSpellings, AFileIsReachedAsOnDiskThroughEverySpelling)
{
    struct SCase
    {
        const wchar_t* spelling;
        const char* name;  // of the file the spelling resolves to
    } const cases[] = {
        {L"g.txt.", "g.txt"}, {L"sub\\..\\h.txt", "h.txt"}, {L".\\i.txt", "i.txt"}, {L"j.txt. .", "j.txt"},
    };
    for (bool forwardSlashes : {false, true})
    {
        CBaseFolders bases(forwardSlashes);
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(Narrow(bases.Memory() + L"\\" + c.spelling));
            std::string name = c.name;
            CObservations expected = {"written: " + name, "exists: yes", "opens: yes",
                                      "status: " + name + ", 4 bytes, base\\" + name, "left after the deletion: ",
                                      "exists: no"};
            CObservations onDisk = FileCalls(bases.Disk(), c.spelling);
            EXPECT_EQ(expected, onDisk);
            EXPECT_EQ(onDisk, FileCalls(bases.Memory(), c.spelling));
        }
    }
}

// A folder name that resolving would change ("out." left by "out..", "..." that Wine
// resolves to "..", a trailing blank) could be made through a longer path but never be
// reached again: it is refused, by a file's opening and by a folder's making alike.
TEST(PathSpellings, FolderNamesThatResolveToAnotherAreRefusedInMemory)
{
    CVirtualFileSystem& fs = *GetVirtualFileSystem();
    CUnicodeString base = VirtualFilesPrefix + L"unreachable";
    const wchar_t* const spellings[] = {L"out..\\f.txt", L"...\\f.txt", L"a. \\f.txt"};
    for (const wchar_t* spelling : spellings)
    {
        CUnicodeString path = base + L"\\" + spelling;
        ExpectFileError([&] { fs.OpenFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr, 0); },
                        ERROR_INVALID_NAME, path);
        ExpectFileError([&] { fs.CreateDirectory(path, false); }, ERROR_INVALID_NAME, path);
    }
    EXPECT_EQ("", Listing(&fs, base));
    if (fs.DirectoryExists(base))
        DeleteDirectoryTree(&fs, base, false);
}

// A path spelled outside the in-memory prefix that the system reads as a path under it
// (a ".." that leads into it, blanks around it, a long-path prefix) is the in-memory path
// it resolves to, as CFile resolves it: every operation on the spelling reaches the entry
// the file object wrote, never the network.
TEST(PathSpellings, ASpellingThatResolvesIntoMemoryIsRoutedThere)
{
    std::wstring prefix(VirtualFilesPrefix.GetString());
    size_t rootAt = prefix.find(L"VirtualFiles$");
    ASSERT_NE(std::wstring::npos, rootAt);
    std::wstring roundabout = prefix.substr(0, rootAt) + L"elsewhere\\..\\" + prefix.substr(rootAt) + L"routed";
    const std::wstring spellings[] = {
        roundabout,
        std::wstring(WithForwardSlashes(roundabout.c_str()).GetString()),
        L"  " + prefix + L"routed",
        L"\\\\?\\UNC\\" + prefix.substr(2) + L"routed",
    };
    CVirtualFileSystem* memory = GetVirtualFileSystem();
    CUnicodeString folder = VirtualFilesPrefix + L"routed";
    for (const std::wstring& spelling : spellings)
    {
        CUnicodeString spelled(spelling.c_str());
        SCOPED_TRACE(Narrow(spelled));
        CUnicodeString file = spelled + L"\\a.txt";
        EXPECT_EQ(memory, GetFileSystemForPath(spelled));
        EXPECT_EQ(memory, GetFileSystemForPaths(spelled, spelled));
        CFileSystem* fs = GetFileSystemForPath(spelled);
        fs->CreateDirectory(spelled, false);
        EXPECT_TRUE(memory->DirectoryExists(folder));
        {
            CFile written(file, 0x1022);
            written.Write("data", 4);
        }
        EXPECT_TRUE(fs->Exists(file, kExistsAnyEntry));
        CFileInfo status;
        fs->GetFileStatus(file, status);
        EXPECT_EQ(4u, status.size);
        EXPECT_EQ("a.txt", Listing(fs, spelled));
        CUnicodeString copy = spelled + L"\\b.txt";
        GetFileSystemForPaths(copy, file)->Copy(copy, file);
        EXPECT_EQ("a.txt b.txt", Listing(memory, folder));
        GetFileSystemForPaths(file, copy)->Rename(copy, spelled + L"\\c.txt");
        fs->Delete(file);
        EXPECT_EQ("c.txt", Listing(memory, folder));
        DeleteDirectoryTree(fs, spelled, false);
        EXPECT_FALSE(memory->DirectoryExists(folder));
    }
}
