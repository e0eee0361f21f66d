// The in-memory file system: the tree under VirtualFilesPrefix, dispositions, sharing,
// the operations on entries, masks, and the shut-down of the tree. Each case works in
// a folder of its own under the process's in-memory root and removes it afterwards;
// the shut-down cases use a file system of their own.
#include "debugoutput.h"
#include "file.h"
#include "filemapping.h"
#include "filesystem.h"
#include "filetestutils.h"
#include "frameworkseams.h"
#include "paths.h"
#include "virtualfile.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
class VirtualFileSystemTest : public testing::Test
{
protected:
    VirtualFileSystemTest() : fs(*GetVirtualFileSystem())
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        m_folder = VirtualFilesPrefix + CUnicodeString(info->name(), CP_UTF8);
    }
    ~VirtualFileSystemTest() override
    {
        if (fs.DirectoryExists(m_folder))
            DeleteDirectoryTree(&fs, m_folder, true);
    }

    CUnicodeString Path(const wchar_t* relative) const { return m_folder + L"\\" + relative; }

    void WriteFile(const CUnicodeString& path, const std::string& bytes, DWORD flags = 0x1022)
    {
        CFile file(path, flags);
        file.Write(bytes.data(), static_cast<int>(bytes.size()));
    }
    std::string ReadFile(const CUnicodeString& path)
    {
        CFile file(path, 0x21);
        std::string bytes(static_cast<size_t>(file.GetLength()), '\0');
        if (!bytes.empty())
            EXPECT_EQ(static_cast<int>(bytes.size()), file.Read(&bytes[0], static_cast<int>(bytes.size())));
        return bytes;
    }
    std::vector<std::string> Find(const CUnicodeString& mask)
    {
        CFileInfoArray found;
        fs.FindFiles(m_folder, found, mask, nullptr);
        std::vector<std::string> names;
        for (int i = 0; i < found.GetCount(); ++i)
            names.push_back(Narrow(found[i].name));
        return names;
    }

    CVirtualFileSystem& fs;
    CUnicodeString m_folder;
};

// Runs the work; the file error with this code is expected (another thread got there
// first), any other error passes on.
template <class TWork>
void AllowingFileError(DWORD code, TWork work)
{
    try
    {
        work();
    }
    catch (CException* error)
    {
        CFileException* fileError = dynamic_cast<CFileException*>(error);
        if (!fileError || fileError->GetCode() != code)
            throw;
        delete error;
    }
}

std::string Describe(const CException* error)
{
    CUnicodeString text;
    error->GetMessageText(text);
    return Narrow(text);
}

// The threads of the case below, each a member: writers with files of their own, one
// resizer and a reader of its status, readers of one shared file, and a lister that
// reads the status of every file and deletes it. Failures are counted, the first kept.
class CFolderUnderLoad
{
public:
    explicit CFolderUnderLoad(const CUnicodeString& folder)
        : m_fs(*GetVirtualFileSystem()), m_folder(folder), m_failures(0), m_workersLeft(0)
    {
    }

    static constexpr UINT64 kBelow = 0xFFFFFFFFull;
    static constexpr UINT64 kAbove = 0x100000000ull;
    static bool IsASizeWritten(UINT64 size) { return size == 0 || size == 16 || size == kBelow || size == kAbove; }

    void Run()
    {
        const int kWriters = 3;
        const int kReaders = 4;
        m_workersLeft = kWriters + kReaders + 1;
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w)
            threads.emplace_back([this, w] { Worker([&] { Write(w); }); });
        threads.emplace_back([this] { Worker([&] { Resize(); }); });
        for (int r = 0; r < kReaders; ++r)
            threads.emplace_back([this] { Worker([&] { ReadShared(); }); });
        threads.emplace_back([this] { WhileWorkersRun([&] { ReadResizedStatus(); }); });
        threads.emplace_back([this] { WhileWorkersRun([&] { ListAndDelete(); }); });
        for (std::thread& thread : threads)
            thread.join();
    }

    const CUnicodeString& Folder() const { return m_folder; }
    int Failures() const { return m_failures; }
    const std::string& FirstFailure() const { return m_firstFailure; }

private:
    static constexpr int kRounds = 150;

    void Fail(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_firstFailureLock);
        if (m_failures++ == 0)
            m_firstFailure = what;
    }
    // Runs the work; a framework exception out of it is a failure.
    template <class TWork>
    void Guarded(TWork work, const char* who)
    {
        try
        {
            work();
        }
        catch (CException* error)
        {
            Fail(std::string(who) + ": " + Describe(error));
            delete error;
        }
    }
    template <class TWork>
    void Worker(TWork work)
    {
        work();
        --m_workersLeft;
    }
    template <class TWork>
    void WhileWorkersRun(TWork work)
    {
        while (m_workersLeft > 0)
            work();
    }
    CUnicodeString In(const CUnicodeString& name) const { return m_folder + L"\\" + name; }

    void Write(int writer)
    {
        for (int round = 0; round < kRounds; ++round)
        {
            CUnicodeString name = L"f" + CUnicodeString::FromInt(writer) + L"-" + CUnicodeString::FromInt(round % 3);
            Guarded([&] {
                CFile file(In(name), 0x3043);
                file.Write("0123456789abcdef", 16);
                file.SetLength(static_cast<INT64>(round % 2 ? kAbove : kBelow));
                file.Close();
            }, "writer");
        }
    }
    void Resize()
    {
        Guarded([&] {
            CFile file(In(L"resized.bin"), 0x3043);
            for (int round = 0; round < 100 * kRounds; ++round)
                file.SetLength(static_cast<INT64>(round % 2 ? kAbove : kBelow));
        }, "resizer");
    }
    void ReadShared()
    {
        char bytes[16];
        for (int round = 0; round < 5 * kRounds; ++round)
        {
            Guarded([&] {
                CFile file(In(L"shared.bin"), 0x3041);  // read, full sharing, open or create
                file.Read(bytes, sizeof(bytes));
            }, "reader");
        }
    }
    void ReadResizedStatus()
    {
        Guarded([&] {
            AllowingFileError(ERROR_FILE_NOT_FOUND, [&] {  // not made yet
                CFileInfo status;
                m_fs.GetFileStatus(In(L"resized.bin"), status);
                CheckSize(status.size, "status size");
            });
        }, "status");
    }
    void ListAndDelete()
    {
        Guarded([&] {
            CFileInfoArray found;
            m_fs.FindFiles(m_folder, found, L"*", nullptr);
            for (int i = 0; i < found.GetCount(); ++i)
            {
                CheckSize(found[i].size, "listed size");
                CFileInfo status;
                m_fs.GetFileStatus(found[i].fullPath, status);
                CheckSize(status.size, "status size");
                if (i % 2)
                    m_fs.TryDelete(found[i].fullPath);
                else
                    AllowingFileError(ERROR_SHARING_VIOLATION, [&] { m_fs.Delete(found[i].fullPath); });
            }
        }, "lister");
    }
    void CheckSize(UINT64 size, const char* what)
    {
        if (!IsASizeWritten(size))
            Fail(std::string(what) + " " + std::to_string(size));
    }

    CVirtualFileSystem& m_fs;
    CUnicodeString m_folder;
    std::atomic<int> m_failures;
    std::atomic<int> m_workersLeft;
    std::mutex m_firstFailureLock;
    std::string m_firstFailure;
};

// Opens straight on the file system; the file object is closed with the object.
class COpened
{
public:
    COpened(CFileSystem& fs, const CUnicodeString& path, DWORD access, DWORD share, DWORD disposition,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL)
        : m_fs(fs), file(fs.OpenFile(path, access, share, nullptr, disposition, attributes, nullptr, 0))
    {
    }
    ~COpened() { m_fs.CloseFile(file, false); }

private:
    CFileSystem& m_fs;

public:
    CBaseFile* file;
};
}  // namespace

TEST_F(VirtualFileSystemTest, CreatingADeepFileMakesItsFolders)
{
    WriteFile(Path(L"a\\b\\c.txt"), "abc");
    EXPECT_TRUE(fs.DirectoryExists(Path(L"a")));
    EXPECT_TRUE(fs.DirectoryExists(Path(L"a\\b")));
    EXPECT_TRUE(fs.Exists(Path(L"a"), kExistsAnyEntry)) << "a folder is a name that exists, as on disk";
    EXPECT_TRUE(fs.Exists(Path(L"a\\b\\c.txt"), kExistsAnyEntry));
    EXPECT_FALSE(fs.DirectoryExists(Path(L"a\\b\\c.txt")));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), fs.GetAttributes(Path(L"a")));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), fs.GetAttributes(Path(L"a\\b\\c.txt")))
        << "as on disk, \"normal\" goes with the archive bit of a new file";
    EXPECT_EQ("abc", ReadFile(Path(L"a//b\\\\c.txt"))) << "repeated separators and '/' count as one '\\'";

    CFileInfo info;
    fs.GetFileStatus(Path(L"a\\b\\c.txt"), info);
    EXPECT_EQ(3u, info.size);
    EXPECT_EQ("c.txt", Narrow(info.name));
    EXPECT_EQ(Narrow(Path(L"a\\b\\c.txt")), Narrow(info.fullPath));
    EXPECT_TRUE(fs.DirectoryExists(VirtualFilesPrefix));
    ExpectInternalError([&] { fs.DirectoryExists(L"C:\\a"); }, L"virtualfilesystem.cpp");
}

TEST_F(VirtualFileSystemTest, NamesAndMasksIgnoreCase)
{
    WriteFile(Path(L"x.TXT"), "upper");
    WriteFile(Path(L"y.txt"), "lower");
    EXPECT_EQ("upper", ReadFile(Path(L"x.txt")));
    EXPECT_EQ("upper", ReadFile(Path(L"X.Txt")));
    EXPECT_EQ(2u, Find(L"*.txt").size()) << "as on disk, a mask ignores case";
    EXPECT_EQ(std::vector<std::string>{"x.TXT"}, Find(L"X.*")) << "the stored name keeps its case";
    EXPECT_EQ(2u, Find(L"*").size());
    EXPECT_EQ(2u, Find(L"*.*").size());
    CFileNameArray names;
    ListFiles(names, m_folder, L"*.txt;*.TXT;*.txt");
    ASSERT_EQ(2, names.GetCount());
    EXPECT_EQ("x.TXT", Narrow(names[0]));
    EXPECT_EQ("y.txt", Narrow(names[1]));
}

TEST(MatchFileMask, Table)
{
    struct SCase
    {
        const wchar_t* name;
        const wchar_t* mask;
        bool match;
    } cases[] = {
        {L"a.txt", L"*.txt", true},    {L"a.TXT", L"*.txt", true},   {L"a", L"a*", true},
        {L"ab.c", L"a*", true},         {L"ab", L"a*", true},         {L"abc.txt", L"a?c.*", true},
        {L"ac.txt", L"a?c.*", false},   {L"abc", L"abc", true},       {L"abcd", L"abc", false},
        {L".hidden", L"*", true},       {L"x", L"*.*", true},         {L"x", L"", false},
        {L"a.b", L"a.?", true},         {L"a.bc", L"a.?", false},     {L"a.txt", L"A.TXT", true},
        {L"b.msix", L"*.msi", false},   {L"c.msi_old", L"*.msi", false}, {L"a", L"a.*", true},
        {L"ab", L"a.*", false},         {L"noext", L"*.*.*", true},   {L"a.b.c", L"*b*", true},
        {L"a", L"a?", false},           {L"a.txt", L"???.txt", false}, {L"a.txt", L"a.txt.", true},
        {L"a.txt", L"a.txt ", true},    {L"x.y.z", L"*.?", true},     {L"t", L"t.", true},
        {L"abc", L"*.", true},          {L".h", L".*", true},         {L"h", L".*", false},
        {L"\u00C9t\u00E9.txt", L"\u00E9T\u00C9.*", true},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.match, MatchFileMask(c.name, c.mask)) << Narrow(c.name) << " " << Narrow(c.mask);
}

TEST_F(VirtualFileSystemTest, Dispositions)
{
    CUnicodeString path = Path(L"d.txt");
    WriteFile(path, "first");
    ExpectFileError([&] { WriteFile(path, "x", 0x4033); }, ERROR_ACCESS_DENIED, path);  // CREATE_NEW: 5, not 183
    ExpectFileError([&] { ReadFile(Path(L"missing.txt")); }, ERROR_FILE_NOT_FOUND, Path(L"missing.txt"));
    ExpectFileError([&] { ReadFile(m_folder); }, ERROR_ACCESS_DENIED, m_folder);
    {
        CFile open(path, 0x3043);  // OPEN_ALWAYS keeps the content
        EXPECT_EQ(5, open.GetLength());
        ExpectFileError([&] { WriteFile(path, "y", 0x1022); }, ERROR_SHARING_VIOLATION, path);
    }
    WriteFile(path, "new");  // CREATE_ALWAYS replaces
    EXPECT_EQ("new", ReadFile(path));
    ExpectInternalError([&] { COpened bad(fs, path, GENERIC_READ, FILE_SHARE_READ, 7); }, L"virtualfilesystem.cpp");
}

TEST_F(VirtualFileSystemTest, SharingIsHeldAgainstAccessBothWays)
{
    const DWORD rw = FILE_SHARE_READ | FILE_SHARE_WRITE;
    struct SCase
    {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool opens;
    } cases[] = {
        {GENERIC_READ, 0, GENERIC_READ, rw, false},
        {GENERIC_WRITE, rw, GENERIC_READ, 0, false},  // the new share mode is held against the others
        {GENERIC_READ, rw, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_WRITE, rw, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, rw, false},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_WRITE, GENERIC_WRITE, rw, true},
        {GENERIC_READ, FILE_SHARE_WRITE, GENERIC_READ, rw, false},
    };
    CUnicodeString path = Path(L"s.txt");
    WriteFile(path, "s");
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                        << c.secondAccess << "/" << c.secondShare);
        COpened first(fs, path, c.firstAccess, c.firstShare, OPEN_EXISTING);
        if (c.opens)
            COpened second(fs, path, c.secondAccess, c.secondShare, OPEN_EXISTING);
        else
            ExpectFileError([&] { COpened second(fs, path, c.secondAccess, c.secondShare, OPEN_EXISTING); },
                            ERROR_SHARING_VIOLATION, path);
    }
}

// A file made read-only refuses writers even while others have it open, as on disk; the
// open that makes it may write (its storage is writable all the same, so clearing the
// attribute later makes it writable again). It is neither replaced nor deleted.
TEST_F(VirtualFileSystemTest, ReadOnlyFilesRefuseWritersAndCanBeMadeWritable)
{
    CUnicodeString path = Path(L"ro.txt");
    {
        COpened created(fs, path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_TRUE(fs.Exists(path, kExistsAnyEntry));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), fs.GetAttributes(path));
    {
        COpened reader(fs, path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        ExpectFileError([&] { COpened writer(fs, path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             OPEN_EXISTING); },
                        ERROR_ACCESS_DENIED, path);
    }
    ExpectFileError([&] { WriteFile(path, "replaced", 0x1022); }, ERROR_ACCESS_DENIED, path);
    CUnicodeString other = Path(L"other.txt");
    WriteFile(other, "other");
    ExpectFileError([&] { fs.Copy(path, other); }, ERROR_ACCESS_DENIED, path);
    ExpectFileError([&] { fs.Move(path, other); }, ERROR_ACCESS_DENIED, path);
    EXPECT_EQ("", ReadFile(path));
    ExpectFileError([&] { fs.Delete(path); }, ERROR_ACCESS_DENIED, path);
    EXPECT_FALSE(fs.TryDelete(path));
    fs.SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), fs.GetAttributes(path));
    WriteFile(path, "now writable", 0x3043);
    EXPECT_EQ("now writable", ReadFile(path));
}

TEST_F(VirtualFileSystemTest, AttributesKeepNormalOnlyAloneAndAFolderStaysAFolder)
{
    CUnicodeString path = Path(L"attr.txt");
    WriteFile(path, "a");
    fs.SetAttributes(path, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN), fs.GetAttributes(path));
    fs.SetAttributes(path, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), fs.GetAttributes(path)) << "a file stays a file";
    fs.SetAttributes(m_folder, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), fs.GetAttributes(m_folder));
    EXPECT_TRUE(fs.DirectoryExists(m_folder));
    ExpectFileError([&] { fs.SetAttributes(Path(L"none"), 0); }, ERROR_FILE_NOT_FOUND, Path(L"none"));
    ExpectFileError([&] { fs.GetAttributes(Path(L"none")); }, ERROR_FILE_NOT_FOUND, Path(L"none"));

    CFileInfo status;
    fs.GetFileStatus(path, status);
    status.creationTime = CTime(100);
    status.lastAccessTime = CTime(200);
    status.lastWriteTime = CTime(300);
    status.attributes = FILE_ATTRIBUTE_ARCHIVE;
    status.size = 999;  // not used
    fs.SetFileStatus(path, status);
    CFileInfo read;
    fs.GetFileStatus(path, read);
    EXPECT_EQ(100, read.creationTime.GetValue());
    EXPECT_EQ(200, read.lastAccessTime.GetValue());
    EXPECT_EQ(300, read.lastWriteTime.GetValue());
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), read.attributes);
    EXPECT_EQ(1u, read.size);
}

TEST_F(VirtualFileSystemTest, DeletingAndRemovingFolders)
{
    CUnicodeString file = Path(L"sub\\f.txt");
    WriteFile(file, "f");
    CUnicodeString sub = Path(L"sub");
    ExpectFileError([&] { fs.RemoveDirectory(sub); }, ERROR_DIR_NOT_EMPTY, sub);
    ExpectFileError([&] { fs.Delete(sub); }, ERROR_ACCESS_DENIED, sub);
    ExpectFileError([&] { fs.RemoveDirectory(file); }, ERROR_PATH_NOT_FOUND, file);
    ExpectFileError([&] { fs.IsDirectoryEmpty(file); }, ERROR_PATH_NOT_FOUND, file);
    ExpectFileError([&] { fs.CreateDirectory(file + L"\\deeper", true); }, ERROR_PATH_NOT_FOUND,
                    file + L"\\deeper");
    ExpectFileError([&] { fs.CreateDirectory(file, false); }, ERROR_ALREADY_EXISTS, file);
    ExpectFileError([&] { fs.RemoveDirectory(Path(L"missing")); }, ERROR_FILE_NOT_FOUND, Path(L"missing"));
    {
        CFile open(file, 0x21);
        ExpectFileError([&] { fs.Delete(file); }, ERROR_SHARING_VIOLATION, file);
        EXPECT_FALSE(fs.TryDelete(file));
    }
    EXPECT_FALSE(fs.IsDirectoryEmpty(sub));
    EXPECT_TRUE(fs.TryDelete(file));
    EXPECT_FALSE(fs.TryDelete(file));
    ExpectFileError([&] { fs.Delete(file); }, ERROR_FILE_NOT_FOUND, file);
    EXPECT_TRUE(fs.IsDirectoryEmpty(sub));
    fs.RemoveDirectory(sub);
    EXPECT_FALSE(fs.DirectoryExists(sub));
    fs.CreateDirectory(sub, true);
    fs.CreateDirectory(sub, false);  // an existing folder is no error without fail-if-exists
    ExpectFileError([&] { fs.CreateDirectory(sub, true); }, ERROR_ALREADY_EXISTS, sub);
    EXPECT_TRUE(fs.DirectoryExists(sub));
    ExpectInternalError([&] { fs.RemoveDirectory(VirtualFilesPrefix); }, L"virtualfilesystem.cpp");
}

// As on disk, a file that does not open is an answer, not an error.
TEST_F(VirtualFileSystemTest, ExistsOpensTheFileAndAnswersWhetherItOpened)
{
    CUnicodeString path = Path(L"e.txt");
    EXPECT_FALSE(fs.Exists(path, 0x21));
    EXPECT_FALSE(fs.Exists(path, kExistsAnyEntry));
    EXPECT_FALSE(fs.Exists(L"", kExistsAnyEntry));
    WriteFile(path, "e");
    EXPECT_TRUE(fs.Exists(path, 0x21));
    EXPECT_TRUE(fs.Exists(path, 0x32));
    {
        CFile open(path, 0x21);
        EXPECT_FALSE(fs.Exists(path, 0x32));
        EXPECT_TRUE(fs.Exists(path, 0x21));
    }
    ExpectInternalError([&] { fs.Exists(path, 0x01); }, L"virtualfilesystem.cpp");
    EXPECT_GT(fs.FreeSpaceKB(path), 0);
}

TEST_F(VirtualFileSystemTest, MoveAndCopyWithinMemoryReplaceTheTargetRenameDoesNot)
{
    CUnicodeString a = Path(L"a.txt");
    CUnicodeString b = Path(L"b.txt");
    WriteFile(a, "alpha");
    WriteFile(b, "beta");
    ExpectFileError([&] { fs.Rename(a, b); }, ERROR_ALREADY_EXISTS, b);
    EXPECT_EQ("beta", ReadFile(b));
    fs.Delete(b);
    fs.Rename(a, b);
    EXPECT_FALSE(fs.Exists(a, kExistsAnyEntry));
    EXPECT_EQ("alpha", ReadFile(b));
    fs.Copy(Path(L"copy\\c.txt"), b);
    EXPECT_EQ("alpha", ReadFile(Path(L"copy\\c.txt")));
    fs.Move(a, Path(L"copy\\c.txt"));
    EXPECT_EQ("alpha", ReadFile(a));
    EXPECT_FALSE(fs.Exists(Path(L"copy\\c.txt"), kExistsAnyEntry));
    {
        CFile open(a, 0x21);
        // Copying a file onto itself never harms it.
        ExpectFileError([&] { fs.Copy(a, a); }, ERROR_SHARING_VIOLATION, a);
    }
    fs.Move(a, a);  // as on disk, a move onto itself leaves the file as it is
    EXPECT_EQ("alpha", ReadFile(a));
    fs.Rename(a, Path(L"A.TXT"));  // another case of the same name: the file takes the new spelling
    CFileInfo info;
    fs.GetFileStatus(a, info);
    EXPECT_TRUE(info.name == L"A.TXT");
    EXPECT_EQ("alpha", ReadFile(a));
    ExpectInternalError([&] { fs.Copy(L"C:\\x", L"C:\\y"); }, L"virtualfilesystem.cpp");
}

// A spelling with dots ("x.", "..", ".") names the file its full name reaches, as on disk:
// a move and a rename take that one file, and nothing is left under either spelling.
TEST_F(VirtualFileSystemTest, AMoveTakesTheFileItsSpellingResolvesTo)
{
    struct SCase
    {
        const wchar_t* spelled;
        const wchar_t* resolved;
    };
    const SCase cases[] = {{L"x.\\f.txt", L"x\\f.txt"}, {L"q\\..\\f.txt", L"f.txt"}, {L"p\\.\\f.txt", L"p\\f.txt"}};
    for (const SCase& c : cases)
    {
        for (bool rename : {false, true})
        {
            SCOPED_TRACE(Narrow(CUnicodeString(c.spelled)) + (rename ? " renamed" : " moved"));
            {
                COpened own(fs, Path(c.spelled), GENERIC_WRITE, 0, CREATE_ALWAYS);
                own.file->Write("spelled", 7);
            }
            EXPECT_EQ("spelled", ReadFile(Path(c.resolved)));
            fs.TryDelete(Path(L"moved.txt"));  // a rename does not replace
            if (rename)
                fs.Rename(Path(c.spelled), Path(L"moved.txt"));
            else
                fs.Move(Path(L"moved.txt"), Path(c.spelled));
            EXPECT_EQ("spelled", ReadFile(Path(L"moved.txt")));
            EXPECT_FALSE(fs.Exists(Path(c.resolved), kExistsAnyEntry)) << "the file copied is the file deleted";
            EXPECT_FALSE(fs.Exists(Path(c.spelled), kExistsAnyEntry));
        }
    }
}

TEST_F(VirtualFileSystemTest, FindFilesAppendsStatusRecords)
{
    WriteFile(Path(L"one.txt"), "1");
    fs.CreateDirectory(Path(L"dir"), false);
    CFileInfoArray found;
    found.Add(CFileInfo());
    fs.FindFiles(m_folder, found, L"*", nullptr);
    ASSERT_EQ(3, found.GetCount()) << "appended, not cleared";
    ExpectFileError([&] { fs.FindFiles(Path(L"missing"), found, L"*", nullptr); }, ERROR_PATH_NOT_FOUND,
                    Path(L"missing"));
    EXPECT_EQ(3, found.GetCount());
    CFileInfoArray files;
    FindFilesByMasks(&fs, m_folder, files, L"*.txt", FIND_FILES | FIND_RECURSIVE, nullptr);
    ASSERT_EQ(1, files.GetCount());
    EXPECT_EQ(1u, files[0].size);
}

// A name that ends in a separator names a folder: no file is opened or made through it,
// whatever the disposition, and nothing is left behind that a tree deletion trips over.
TEST_F(VirtualFileSystemTest, ANameEndingInASeparatorOpensNoFile)
{
    CUnicodeString path = Path(L"docs\\t.txt\\");
    for (DWORD flags : {0x1022u, 0x3043u, 0x4033u, 0x21u})
    {
        SCOPED_TRACE(testing::Message() << std::hex << flags);
        ExpectFileError([&] { WriteFile(path, "x", flags); }, ERROR_INVALID_NAME, path);
    }
    EXPECT_FALSE(fs.DirectoryExists(Path(L"docs\\t.txt"))) << "the file's name never becomes a folder";

    WriteFile(Path(L"docs\\t.txt"), "text");
    ExpectFileError([&] { ReadFile(path); }, ERROR_INVALID_NAME, path);
    ExpectFileError([&] { WriteFile(Path(L"docs\\t.txt/"), "x", 0x1022); }, ERROR_INVALID_NAME, path);
    ExpectFileError([&] { fs.Copy(path, Path(L"docs\\t.txt")); }, ERROR_INVALID_NAME, path);
    EXPECT_FALSE(fs.Exists(path, kExistsAnyEntry));
    ExpectFileError([&] { fs.GetAttributes(path); }, ERROR_FILE_NOT_FOUND, path);
    ExpectFileError([&] { fs.Delete(path); }, ERROR_FILE_NOT_FOUND, path);
    EXPECT_FALSE(fs.TryDelete(path));
    EXPECT_EQ("text", ReadFile(Path(L"docs\\t.txt")));
    EXPECT_EQ(std::vector<std::string>{"docs"}, Find(L"*"));
    ExpectFileError([&] { ReadFile(Path(L"docs\\")); }, ERROR_ACCESS_DENIED, Path(L"docs\\"));

    DeleteDirectoryTree(&fs, m_folder, true);
    EXPECT_FALSE(fs.DirectoryExists(m_folder));
}

// Folder and file names are single components whatever they hold: a name read as a
// drive elsewhere ("d:x", "d:"), dots, blanks. Each folder holds a file named after it;
// the folders are worked through in order, each one's file renamed and deleted and the
// folder removed, while the folders after it (a "d:x" before its look-alike "x") must
// stay whole.
TEST_F(VirtualFileSystemTest, EachNameReachesItsOwnEntryAndRemovalTakesExactlyThatFolder)
{
    const wchar_t* const names[] = {L"d:x",   L"x",      L"d:",          L"a.b",   L"a",      L"a.b.c",
                                    L"e:a.b", L"e",      L"two words",   L" lead", L".x",     L"dots..x"};
    auto folder = [&](const wchar_t* name) { return Path(name); };
    auto file = [&](const wchar_t* name) { return Path(name) + L"\\" + name + L".txt"; };
    for (const wchar_t* name : names)
        WriteFile(file(name), Narrow(CUnicodeString(name)));

    CFileInfoArray listed;
    fs.FindFiles(m_folder, listed, L"*", nullptr);
    ASSERT_EQ(static_cast<int>(std::size(names)), listed.GetCount());
    for (int i = 0; i < listed.GetCount(); ++i)
    {
        SCOPED_TRACE(Narrow(listed[i].name));
        EXPECT_TRUE(listed[i].IsDirectory());
        EXPECT_EQ(Narrow(Path(listed[i].name)), Narrow(listed[i].fullPath)) << "the path it is reached by";
    }

    for (size_t i = 0; i < std::size(names); ++i)
    {
        const wchar_t* name = names[i];
        SCOPED_TRACE(Narrow(CUnicodeString(name)));
        CFileInfo status;
        fs.GetFileStatus(file(name), status);
        EXPECT_EQ(Narrow(file(name)), Narrow(status.fullPath));
        EXPECT_EQ(Narrow(CUnicodeString(name) + L".txt"), Narrow(status.name));
        ExpectFileError([&] { fs.RemoveDirectory(folder(name)); }, ERROR_DIR_NOT_EMPTY, folder(name));

        CUnicodeString renamed = file(name) + L".old";
        fs.Rename(file(name), renamed);
        EXPECT_FALSE(fs.Exists(file(name), kExistsAnyEntry));
        EXPECT_EQ(Narrow(CUnicodeString(name)), ReadFile(renamed));
        fs.Delete(renamed);
        EXPECT_TRUE(fs.IsDirectoryEmpty(folder(name)));
        fs.RemoveDirectory(folder(name));
        EXPECT_FALSE(fs.DirectoryExists(folder(name)));
        for (size_t j = i + 1; j < std::size(names); ++j)
            EXPECT_EQ(Narrow(CUnicodeString(names[j])), ReadFile(file(names[j])))
                << "left whole: " << Narrow(CUnicodeString(names[j]));
    }
    EXPECT_TRUE(Find(L"*").empty());
}

// A tree deletion follows the paths the listing reports: it takes "d:x" and leaves "x".
TEST_F(VirtualFileSystemTest, DeletingATreeNamedLikeADriveLeavesItsLookAlike)
{
    WriteFile(Path(L"d:x\\inner\\f.txt"), "drive-like");
    WriteFile(Path(L"x\\f.txt"), "plain");
    DeleteDirectoryTree(&fs, Path(L"d:x"), false);
    EXPECT_FALSE(fs.DirectoryExists(Path(L"d:x")));
    EXPECT_EQ("plain", ReadFile(Path(L"x\\f.txt")));
    EXPECT_EQ(std::vector<std::string>{"x"}, Find(L"*"));
}

// Paths are trimmed before they are taken apart: a folder name ending in a blank could
// never be reached, so it is refused; a file name's trailing blank goes with the path's.
TEST_F(VirtualFileSystemTest, AFolderNameEndingInABlankIsRefused)
{
    CUnicodeString inside = Path(L"trail \\f.txt");
    ExpectFileError([&] { WriteFile(inside, "x"); }, ERROR_INVALID_NAME, inside);
    ExpectFileError([&] { fs.CreateDirectory(inside, false); }, ERROR_INVALID_NAME, inside);
    EXPECT_TRUE(Find(L"*").empty());
    {
        COpened made(fs, Path(L"f.txt "), GENERIC_WRITE, 0, CREATE_NEW);
    }
    EXPECT_TRUE(fs.Exists(Path(L"f.txt"), kExistsAnyEntry)) << "the file is made under the name a lookup finds";
    CFileInfo status;
    fs.GetFileStatus(Path(L"f.txt "), status);
    EXPECT_EQ(Narrow(Path(L"f.txt")), Narrow(status.fullPath));
    fs.Delete(Path(L"f.txt "));
    EXPECT_TRUE(Find(L"*").empty());
}

// --- deep trees ---

namespace
{
const int kChainLevels = 15000;

// The names of a chain of folders one below the other, each named "a": "\a\a...\a".
CUnicodeString FolderChain(int levels)
{
    std::wstring chain;
    for (int i = 0; i < levels; ++i)
        chain += L"\\a";
    return CUnicodeString(chain.c_str());
}
}  // namespace

// A path may be 32,767 characters long: a chain of 15,000 folders with a file at its
// bottom is written, read and deleted as a whole without a step per level on the stack.
TEST_F(VirtualFileSystemTest, AChainOf15000FoldersIsDeletedWhole)
{
    CUnicodeString bottom = m_folder + FolderChain(kChainLevels) + L"\\bottom.txt";
    ASSERT_LT(bottom.GetLength(), 32767);
    ASSERT_GT(bottom.GetLength(), 30000);
    WriteFile(bottom, "bottom");
    EXPECT_EQ("bottom", ReadFile(bottom));
    EXPECT_EQ(std::vector<std::string>{"a"}, Find(L"*"));
    DeleteDirectoryTree(&fs, Path(L"a"), false);
    EXPECT_FALSE(fs.DirectoryExists(Path(L"a")));
    EXPECT_TRUE(Find(L"*").empty());
}

// Threads open, write, resize and close the files of one folder while another lists them,
// reads their status and deletes those that nobody holds. Each writer has files of its
// own (two threads reading one file are the case TwoThreadsReadOneFileEachThroughItsOwnObject);
// readers open and close one file together; one file is resized back and forth while its
// status is read. The sizes written straddle 4 GiB (a length needs no storage), so a size
// read in halves would show.
TEST(VirtualFileSystemThreads, OpeningClosingListingAndDeletingAtOnce)
{
    CFolderUnderLoad load(VirtualFilesPrefix + L"threads");
    load.Run();
    EXPECT_EQ(0, load.Failures()) << load.FirstFailure();

    CVirtualFileSystem& fs = *GetVirtualFileSystem();
    CFileInfoArray left;
    fs.FindFiles(load.Folder(), left, L"*", nullptr);
    for (int i = 0; i < left.GetCount(); ++i)
    {
        CFile file(left[i].fullPath, 0x21);
        EXPECT_TRUE(CFolderUnderLoad::IsASizeWritten(static_cast<UINT64>(file.GetLength())));
    }
    DeleteDirectoryTree(&fs, load.Folder(), true);
    EXPECT_FALSE(fs.DirectoryExists(load.Folder())) << "no file is left open";
}

// More bytes than three caches of windows hold, each block told apart from the others.
std::string BytesBeyondTheWindowCache(size_t extra)
{
    std::string bytes(3 * CVirtualFile::kMaxViews * GetAllocationGranularity() + extra, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 65536);
    return bytes;
}

// Two threads read one file at once, each through a file object of its own: the objects
// of one file share its storage's mappings, whose view records both change as their
// caches of windows turn over (the file spans more windows than a cache holds). Each
// reader sees the file's bytes, as two readers of one file on disk do.
TEST_F(VirtualFileSystemTest, TwoThreadsReadOneFileEachThroughItsOwnObject)
{
    const std::string bytes = BytesBeyondTheWindowCache(1000);
    CUnicodeString path = Path(L"shared.bin");
    WriteFile(path, bytes);

    std::atomic<int> failures(0);
    std::string firstFailure;
    std::mutex firstFailureLock;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(firstFailureLock);
        if (failures++ == 0)
            firstFailure = what;
    };
    auto read = [&](int reader) {
        try
        {
            CFile file(path, 0x21);  // read, others may read
            std::string block(4096 + 17 * reader, '\0');
            for (int round = 0; round < 6; ++round)
            {
                file.Seek(0, SEEK_FROM_START);
                for (size_t at = 0; at < bytes.size();)
                {
                    int got = file.Read(&block[0], static_cast<int>(block.size()));
                    if (got <= 0 || bytes.compare(at, got, block, 0, got) != 0)
                        return fail("reader " + std::to_string(reader) + " at " + std::to_string(at));
                    at += got;
                }
            }
        }
        catch (CException* error)
        {
            fail("reader " + std::to_string(reader) + ": " + Describe(error));
            delete error;
        }
    };
    std::thread first(read, 0);
    std::thread second(read, 1);
    first.join();
    second.join();
    EXPECT_EQ(0, failures.load()) << firstFailure;
    EXPECT_EQ(bytes, ReadFile(path)) << "the file is unchanged";
}

// One thread writes a file block by block through its object while another reads it
// through its own: the writer's file grows across windows and chunks while the reader's
// cache turns over. As on disk, the reader sees every byte once it is written. The
// reader gives up after a bounded time, so a reader that never sees data fails, not hangs.
TEST_F(VirtualFileSystemTest, OneThreadReadsWhatAnotherWritesThroughItsOwnObject)
{
    const std::string bytes = BytesBeyondTheWindowCache(777);
    CUnicodeString path = Path(L"growing.bin");
    CFile writer(path, 0x3043);  // read and write, others may both, created
    std::string seen;
    std::string failure;
    std::thread reader([&] {
        try
        {
            CFile file(path, 0x3041);
            std::string block(5000, '\0');
            DWORD deadline = GetTickCount() + 30000;
            while (seen.size() < bytes.size() && static_cast<LONG>(deadline - GetTickCount()) > 0)
            {
                int got = file.Read(&block[0], static_cast<int>(block.size()));
                if (got > 0)
                    seen.append(block, 0, static_cast<size_t>(got));
                else
                    Sleep(1);
            }
        }
        catch (CException* error)
        {
            failure = Describe(error);
            delete error;
        }
    });
    for (size_t at = 0; at < bytes.size(); at += 3001)
        writer.Write(&bytes[at], static_cast<int>(std::min<size_t>(3001, bytes.size() - at)));
    reader.join();
    EXPECT_EQ("", failure);
    EXPECT_EQ(bytes.size(), seen.size());
    EXPECT_TRUE(bytes == seen) << "the reader sees the bytes written";
}

// --- shut-down, on a file system of the test's own ---

TEST(VirtualFileSystemShutdown, TracesEachLeftoverOnceAndFreesTheWholeTree)
{
    LONG mappingsBefore = GetOpenFileMappingCount();
    {
        CVirtualFileSystem fs;
        CUnicodeString deep = VirtualFilesPrefix + L"top\\middle\\deep.txt";
        CBaseFile* file = fs.OpenFile(deep, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr, 0);
        file->Write("deep", 4);
        fs.CloseFile(file, false);
        EXPECT_EQ(mappingsBefore + 1, GetOpenFileMappingCount());
        std::string trace;
        {
            CDebugOutputCapture capture;
            fs.Shutdown();
            trace = capture.Text();
        }
        std::string prefix = Narrow(VirtualFilesPrefix);
        EXPECT_EQ("Undeleted object in virtual file system: " + prefix + "top\n"
                  "Undeleted object in virtual file system: " + prefix + "top\\middle\n"
                  "Undeleted object in virtual file system: " + prefix + "top\\middle\\deep.txt\n",
                  trace);
        EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount()) << "the folders let go of the file and its data";
        EXPECT_FALSE(fs.DirectoryExists(VirtualFilesPrefix + L"top"));
        {
            CDebugOutputCapture capture;
            fs.Shutdown();
            EXPECT_EQ("", capture.Text());
        }
        // The emptied tree is used again.
        fs.CreateDirectory(VirtualFilesPrefix + L"again", false);
        EXPECT_TRUE(fs.DirectoryExists(VirtualFilesPrefix + L"again"));
    }
    EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount());
}

// The shut-down walks a chain of 15,000 folders without recursion and frees all of it.
// (The trace is switched off here: its lines hold every folder's whole path.)
TEST(VirtualFileSystemShutdown, AChainOf15000FoldersIsFreedWhole)
{
    LONG mappingsBefore = GetOpenFileMappingCount();
    CVirtualFileSystem fs;
    CUnicodeString deepest = VirtualFilesPrefix + L"chain" + FolderChain(kChainLevels);
    fs.CreateDirectory(deepest, false);
    CBaseFile* file = fs.OpenFile(deepest + L"\\bottom.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0);
    file->Write("bottom", 6);
    fs.CloseFile(file, false);
    ASSERT_TRUE(fs.DirectoryExists(deepest));
    DWORD flags = GetDebugFlags();
    SetDebugFlags(flags | DEBUG_FLAG_NO_DEBUG_TRACE);
    fs.Shutdown();
    SetDebugFlags(flags);
    EXPECT_FALSE(fs.DirectoryExists(VirtualFilesPrefix + L"chain"));
    EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount()) << "the bottom file's data is freed";
}

TEST(VirtualFileSystemShutdown, AFileStillOpenKeepsItsDataUntilItCloses)
{
    LONG mappingsBefore = GetOpenFileMappingCount();
    CVirtualFileSystem fs;
    CBaseFile* file = fs.OpenFile(VirtualFilesPrefix + L"dir\\open.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr, 0);
    file->Write("kept", 4);
    {
        CDebugOutputCapture capture;
        fs.Shutdown();
    }
    file->Seek(0, SEEK_FROM_START);
    char bytes[4] = {};
    EXPECT_EQ(4, file->Read(bytes, 4));
    EXPECT_EQ("kept", std::string(bytes, 4));
    fs.CloseFile(file, false);
    EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount());
}
