// CFile, the open-flag word, the choice of file system by path, and the functions built
// on the file-system interface (target checks, tree deletion, finding and listing).
// A recording file system stands in for the in-memory one under VirtualFilesPrefix (the
// in-memory file system itself has its own suite).
#include "file.h"
#include "filesystem.h"
#include "filetestutils.h"
#include "nativefile.h"
#include "paths.h"
#include "scratchfolder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
// Converts to std::wstring so the fake's map compares keys by character value. Paths that differ
// only in case are therefore separate entries in the recording file system.
std::wstring Wide(const CUnicodeString& text) { return std::wstring(text.GetString()); }

// A file whose bytes live in a string.
class CMemoryFile : public CBaseFile
{
public:
    // m_data points at the data string of an entry in the recording file system's map. References
    // into a std::map stay valid while other keys are added, so the pointer holds until that entry
    // is erased.
    CMemoryFile(const CUnicodeString& name, std::string* data) : m_name(name), m_data(data), m_position(0) {}
    CUnicodeString GetFileName() const override { return m_name; }
    // The position may lie past the end, because Seek never clamps it. In that case available is
    // negative, and the max clamps n to 0. A negative count also gives 0. Example: size 5,
    // position 3, count 8 gives available 2, so 2 bytes are copied and the position becomes 5.
    int Read(void* buffer, int count) override
    {
        int available = static_cast<int>(m_data->size()) - static_cast<int>(m_position);
        int n = std::max(0, std::min(count, available));
        memcpy(buffer, m_data->data() + m_position, n);
        m_position += n;
        return n;
    }
    // replace overwrites count bytes at the position and lengthens the string when the write runs
    // past its end. Example: writing "hello" at 0 into an empty string gives size 5.
    void Write(const void* buffer, int count) override
    {
        m_data->replace(static_cast<size_t>(m_position), static_cast<size_t>(count),
                        static_cast<const char*>(buffer), static_cast<size_t>(count));
        m_position += count;
    }
    INT64 GetPosition() override { return m_position; }
    // The new position is the base plus the offset, with no check. A negative or past-the-end
    // position is kept and only shows in Read, which then returns 0.
    INT64 Seek(INT64 offset, int origin) override
    {
        INT64 base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? m_position : GetLength();
        m_position = base + offset;
        return m_position;
    }
    // resize cuts the bytes or pads them with zero bytes. The position is left where it was.
    void SetLength(INT64 length) override { m_data->resize(static_cast<size_t>(length)); }
    INT64 GetLength() override { return static_cast<INT64>(m_data->size()); }
    // Abort, Flush and Close do nothing here. Closing is done by the recording file system's
    // CloseFile, which logs and deletes the object.
    void Abort() override {}
    void Flush() override {}
    void Close() override {}

private:
    CUnicodeString m_name;
    std::string* m_data;
    INT64 m_position;
};

// Entries by full path (as given); every call that changes something is logged.
class CRecordingFileSystem : public CFileSystem
{
public:
    // Directories carry an empty data string. Their kind is only the FILE_ATTRIBUTE_DIRECTORY bit.
    struct SEntry
    {
        DWORD attributes;
        std::string data;
    };
    // Keys are full paths exactly as passed, with no folding of case or separators. Because
    // std::map is ordered, ChildrenOf and FindFiles report children in ascending key order, which
    // the expected name lists in KindFlagsSelectEntries follow.
    std::map<std::wstring, SEntry> entries;
    // One line per open, close, abort, attributes, delete, rmdir, find and copy, in call order.
    // TryDelete and CreateDirectory write nothing here, so the tests that compare whole logs do
    // not see them.
    std::vector<std::string> log;
    // Every mask FindFiles received, empty ones included, in call order.
    std::vector<std::string> searchedMasks;
    SOpenMode lastOpen = {};
    DWORD lastAttributes = 0;
    // One-shot: the next CloseFile deletes the file, clears this flag, then throws a disk-full
    // error.
    bool failNextClose = false;

    // Assigning through operator[] replaces an existing entry, so any data it held is dropped.
    void AddFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_ARCHIVE)
    {
        entries[path] = SEntry{attributes, std::string()};
    }
    // The directory bit is ORed in, so a caller can pass extra bits such as read-only or reparse
    // point and still get a directory.
    void AddDirectory(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_DIRECTORY)
    {
        entries[path] = SEntry{attributes | FILE_ATTRIBUTE_DIRECTORY, std::string()};
    }

    // The mode is recorded before the existence check, so a failed open still leaves lastOpen set.
    // A missing path with OPEN_EXISTING raises file-not-found carrying the path. Any other
    // disposition creates the entry with the attributes passed in. An existing entry is opened as
    // it is: there is no truncation, no sharing check and no read-only check.
    CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                        DWORD disposition, DWORD attributes, HANDLE, UINT64) override
    {
        lastOpen = SOpenMode{access, share, disposition};
        lastAttributes = attributes;
        if (!entries.count(Wide(path)))
        {
            if (disposition == OPEN_EXISTING)
                ThrowFileError(ERROR_FILE_NOT_FOUND, path);
            AddFile(Wide(path), attributes);
        }
        // Logged only after the open succeeded, so a refused open leaves no "open" line.
        log.push_back("open " + Narrow(path));
        return new CMemoryFile(path, &entries[Wide(path)].data);
    }
    // The log line is built before delete because it needs the file's name. The object is deleted
    // before the optional throw, so even a failing close leaves nothing open;
    // CloseAbortAndFailedCloseLeaveTheFileClosed relies on that.
    void CloseFile(CBaseFile* file, bool abort) override
    {
        log.push_back((abort ? "abort " : "close ") + Narrow(file->GetFileName()));
        delete file;
        if (failNextClose)
        {
            failNextClose = false;
            ThrowFileError(ERROR_DISK_FULL, L"closing");
        }
    }
    // One trailing backslash is stripped, so both "X\\d" and "X\\d\\" find the key "X\\d". The
    // entry must carry the directory bit.
    bool DirectoryExists(const CUnicodeString& path) override
    {
        std::wstring key = Wide(path);
        if (!key.empty() && key.back() == L'\\')
            key.pop_back();
        auto found = entries.find(key);
        return found != entries.end() && (found->second.attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    // Read-only files do not open for writing.
    bool Exists(const CUnicodeString& path, DWORD flags) override
    {
        auto found = entries.find(Wide(path));
        if (found == entries.end())
            return false;
        // kExistsAnyEntry matches files and directories alike. With other flags, a read-only entry
        // counts as existing only when the OPEN_WRITE bit is clear.
        return flags == kExistsAnyEntry || !(flags & OPEN_WRITE) ||
               !(found->second.attributes & FILE_ATTRIBUTE_READONLY);
    }
    // Find raises file-not-found for a missing path. The whole attribute word is replaced, so a
    // directory keeps its directory bit only if the caller passes it.
    void SetAttributes(const CUnicodeString& path, DWORD attributes) override
    {
        Find(path).attributes = attributes;
        log.push_back("attributes " + Narrow(path));
    }
    DWORD GetAttributes(const CUnicodeString& path) override { return Find(path).attributes; }
    // Only the read-only bit is checked. Any entry, a directory included, is erased on its own,
    // and entries below it stay.
    void Delete(const CUnicodeString& path) override
    {
        if (Find(path).attributes & FILE_ATTRIBUTE_READONLY)
            ThrowFileError(ERROR_ACCESS_DENIED, path);
        entries.erase(Wide(path));
        log.push_back("delete " + Narrow(path));
    }
    // No read-only check and no log line. The result tells whether a key was erased.
    bool TryDelete(const CUnicodeString& path) override { return entries.erase(Wide(path)) != 0; }
    // Only logs; no entry is created or changed. Note that the target comes before the source.
    void Copy(const CUnicodeString& target, const CUnicodeString& source) override
    {
        log.push_back("copy " + Narrow(target) + " " + Narrow(source));
    }
    void Move(const CUnicodeString&, const CUnicodeString&) override {}
    void MoveWithinVolume(const CUnicodeString&, const CUnicodeString&) override {}
    void Rename(const CUnicodeString&, const CUnicodeString&) override {}
    int FreeSpaceKB(const CUnicodeString&) override { return 0; }
    // The flag is ignored, and neither the parent nor an existing entry is checked. The entry
    // becomes a directory even if a file was there.
    void CreateDirectory(const CUnicodeString& path, bool) override { AddDirectory(Wide(path)); }
    // The read-only check comes before the emptiness check, so a read-only non-empty directory
    // reports access denied. Only this key is erased, so entries below a link survive, as
    // DeleteDirectoryTreeAndReadOnlyFiles and DeleteDirectoryTreeRemovesLinksWithoutEnteringThem
    // expect.
    void RemoveDirectory(const CUnicodeString& path) override
    {
        if (Find(path).attributes & FILE_ATTRIBUTE_READONLY)
            ThrowFileError(ERROR_ACCESS_DENIED, path);
        // A link goes without its target's entries; a real directory must be empty.
        if (!(Find(path).attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !ChildrenOf(Wide(path)).empty())
            ThrowFileError(ERROR_DIR_NOT_EMPTY, path);
        entries.erase(Wide(path));
        log.push_back("rmdir " + Narrow(path));
    }
    // A missing path has no children, so it counts as empty rather than raising an error.
    bool IsDirectoryEmpty(const CUnicodeString& path) override { return ChildrenOf(Wide(path)).empty(); }
    // The mask and the handler are ignored: every direct child is appended to found, which is not
    // cleared first. MaskListsRunOneSearchPerMask counts on this.
    void FindFiles(const CUnicodeString& directory, CFileInfoArray& found, const CUnicodeString& mask,
                   CFindFilesHandler*) override
    {
        searchedMasks.push_back(Narrow(mask));
        log.push_back("find " + Narrow(directory));
        for (const std::wstring& child : ChildrenOf(Wide(directory)))
        {
            CFileInfo info;
            info.fullPath = child.c_str();
            info.name = GetNameExt(info.fullPath);
            // child came from entries, so operator[] here finds the existing entry and never adds
            // one.
            info.attributes = entries[child].attributes;
            found.Add(info);
        }
    }
    void GetFileStatus(const CUnicodeString&, CFileInfo&) override {}
    void SetFileStatus(const CUnicodeString&, const CFileInfo&) override {}

    // A direct child has a key that starts with the directory plus a backslash and has no further
    // backslash. Example: for "R\\tree", the key "R\\tree\\a.txt" is a child but
    // "R\\tree\\sub\\b.txt" is not.
    std::vector<std::wstring> ChildrenOf(const std::wstring& directory) const
    {
        std::vector<std::wstring> children;
        std::wstring prefix = directory + L"\\";
        for (const auto& entry : entries)
        {
            if (entry.first.compare(0, prefix.size(), prefix) == 0 &&
                entry.first.find(L'\\', prefix.size()) == std::wstring::npos)
                children.push_back(entry.first);
        }
        return children;
    }

private:
    // The one lookup that raises file-not-found, carrying the path, for GetAttributes,
    // SetAttributes, Delete and RemoveDirectory.
    SEntry& Find(const CUnicodeString& path)
    {
        auto found = entries.find(Wide(path));
        if (found == entries.end())
            ThrowFileError(ERROR_FILE_NOT_FOUND, path);
        return found->second;
    }
};

// Registers a recording file system as the in-memory one for the test's duration.
class FileSystemFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // setAside is a member, so it is constructed before SetUp runs. The assertion checks the
        // in-memory slot is empty before the fake takes it.
        ASSERT_EQ(nullptr, GetRegisteredFileSystem(FILE_SYSTEM_VIRTUAL));
        RegisterFileSystem(FILE_SYSTEM_VIRTUAL, &fake, &CountTermination);
        // The counter is static, so it is reset for every test after registration.
        s_terminations = 0;
    }
    // TearDown runs before the members are destroyed, so the fake leaves the registry while it
    // still exists.
    void TearDown() override { UnregisterFileSystem(FILE_SYSTEM_VIRTUAL, &fake); }

    // Declared before fake, so it is destroyed after fake.
    CInMemoryFileSystemSetAside setAside;
    // No separator is inserted between the prefix and the relative part.
    static std::wstring Virtual(const wchar_t* relative) { return std::wstring(VirtualFilesPrefix) + relative; }
    // Passed as the registration callback. TerminateFileSystemsEmptiesBoth expects exactly one
    // call.
    static void CountTermination() { ++s_terminations; }

    CRecordingFileSystem fake;
    // Static because the callback is a plain function with no object to reach.
    static int s_terminations;
};
int FileSystemFixture::s_terminations = 0;

// Logs the directories it is offered and refuses one of them.
class CSkippingHandler : public CFindFilesHandler
{
public:
    // Keeps the pointer, not a copy, so the refused name must outlive the handler. Here it is a
    // literal.
    explicit CSkippingHandler(const wchar_t* refused) : m_refused(refused) {}
    bool AcceptDirectory(const CUnicodeString& path) override
    {
        // Records only the last path component, in the order offered.
        offered.push_back(Narrow(GetNameExt(path)));
        // Refuses exactly the directory whose name compares equal by ComparePaths; every other
        // directory is accepted.
        return ComparePaths(GetNameExt(path), m_refused) != 0;
    }
    bool HandleError(CFileException*) override { return false; }
    std::vector<std::string> offered;

private:
    const wchar_t* m_refused;
};

// Keeps the order in which the search appended the entries.
std::vector<std::string> Names(const CFileInfoArray& found)
{
    std::vector<std::string> names;
    for (int i = 0; i < found.GetCount(); ++i)
        names.push_back(Narrow(found[i].name));
    return names;
}
}  // namespace

// Rows pair a flag word with the access, share and disposition it must decode to. 0x1021 and
// 0x5021 both give CREATE_ALWAYS, and 0x2021 and 0x0021 both give OPEN_EXISTING.
TEST(OpenFlags, Table)
{
    struct SCase
    {
        DWORD flags;
        DWORD access;
        DWORD share;
        DWORD disposition;
    } cases[] = {
        {0x1021, GENERIC_READ, FILE_SHARE_READ, CREATE_ALWAYS},
        {0x3021, GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS},
        {0x2021, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING},
        {0x4021, GENERIC_READ, FILE_SHARE_READ, CREATE_NEW},
        {0x5021, GENERIC_READ, FILE_SHARE_READ, CREATE_ALWAYS},
        {0x0021, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING},
        {0x1022, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS},
        {0x1032, GENERIC_WRITE, 0, CREATE_ALWAYS},
        {0x3042, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS},
        {0x3043, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS},
        {0x4033, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW},
        {0x0014, GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_WRITE, OPEN_EXISTING},
    };
    for (const SCase& c : cases)
    {
        // The hex trace names the failing row in any failure message.
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.flags);
        SOpenMode mode = DecodeOpenFlags(c.flags);
        EXPECT_EQ(c.access, mode.access);
        EXPECT_EQ(c.share, mode.share);
        EXPECT_EQ(c.disposition, mode.disposition);
    }
}

// Share values and access values that the decoder has no entry for must each raise an internal
// error from file.cpp, not fall back to a default.
TEST(OpenFlags, ValuesOutsideTheTableAreConsistencyFailures)
{
    for (DWORD flags : {0x01u, 0x51u, 0x61u, 0x71u})
        ExpectInternalError([&] { GetOpenShare(flags); }, L"file.cpp");
    for (DWORD flags : {0x20u, 0x25u, 0x27u})
        ExpectInternalError([&] { GetOpenAccess(flags); }, L"file.cpp");
}

// The prefix is matched without regard to case (otherCase). The bare prefix with no trailing name
// goes to the native system. A pair of paths goes to the fake if either one is virtual.
TEST_F(FileSystemFixture, PathsChooseTheirFileSystem)
{
    CFileSystem* native = GetRegisteredFileSystem(FILE_SYSTEM_NATIVE);
    ASSERT_NE(nullptr, native);
    EXPECT_NE(nullptr, dynamic_cast<CNativeFileSystem*>(native));
    CUnicodeString virtualPath = Virtual(L"a.txt").c_str();
    CUnicodeString otherCase = L"\\\\VELMORA\\zentoobjects\\virtualfiles$\\b";
    EXPECT_EQ(&fake, GetFileSystemForPath(virtualPath));
    EXPECT_EQ(&fake, GetFileSystemForPath(otherCase));
    EXPECT_EQ(native, GetFileSystemForPath(L"C:\\a.txt"));
    EXPECT_EQ(native, GetFileSystemForPath(L"\\\\Velmora\\ZentoObjects\\VirtualFiles$"));
    EXPECT_EQ(native, GetFileSystemForPaths(L"C:\\a", L"D:\\b"));
    EXPECT_EQ(&fake, GetFileSystemForPaths(L"C:\\a", virtualPath));
    EXPECT_EQ(&fake, GetFileSystemForPaths(virtualPath, L"C:\\a"));

    CRecordingFileSystem second;
    // A second registration on an occupied slot is refused, and the first registration is kept.
    ExpectInternalError([&] { RegisterFileSystem(FILE_SYSTEM_VIRTUAL, &second, nullptr); },
                        L"filesystemregistry.cpp");
    EXPECT_EQ(&fake, GetRegisteredFileSystem(FILE_SYSTEM_VIRTUAL));
}

TEST_F(FileSystemFixture, FileOpensOnItsFileSystemAndForwards)
{
    std::wstring path = Virtual(L"dir\\f.txt");
    {
        // Per the open-flag table, 0x1022 means GENERIC_WRITE, FILE_SHARE_READ and CREATE_ALWAYS.
        // With no attributes given, FILE_ATTRIBUTE_NORMAL is passed on.
        CFile file(path.c_str(), 0x1022);
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(static_cast<DWORD>(GENERIC_WRITE), fake.lastOpen.access);
        EXPECT_EQ(static_cast<DWORD>(FILE_SHARE_READ), fake.lastOpen.share);
        EXPECT_EQ(static_cast<DWORD>(CREATE_ALWAYS), fake.lastOpen.disposition);
        EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), fake.lastAttributes);
        file.Write("hello", 5);
        EXPECT_EQ(5, file.GetPosition());
        EXPECT_EQ(5, file.GetLength());
        EXPECT_TRUE(file.IsEOF());
        EXPECT_EQ(0, file.Seek(0, SEEK_FROM_START));
        // Zero-filled with room for 8, so the 5 bytes read still end with a terminator for the
        // string comparison.
        char buffer[8] = {};
        EXPECT_EQ(5, file.Read(buffer, 8));
        EXPECT_EQ("hello", std::string(buffer));
        EXPECT_EQ(Narrow(path.c_str()), Narrow(file.GetFileName()));
    }
    // The close line comes from the CFile destructor at the end of the block.
    EXPECT_EQ((std::vector<std::string>{"open " + Narrow(path.c_str()), "close " + Narrow(path.c_str())}), fake.log);
}

TEST_F(FileSystemFixture, ReplacingAHiddenOrSystemFileKeepsThoseBits)
{
    std::wstring path = Virtual(L"hidden.dat");
    fake.AddFile(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    CFile file;
    // 0x1032 means CREATE_ALWAYS with no sharing. The hidden and system bits of the existing file
    // are added to NORMAL, while its read-only bit is not carried over.
    file.Open(path.c_str(), 0x1032);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              fake.lastAttributes);
    file.Close();
    // Without the normal bit the attributes are taken as given.
    file.Open(path.c_str(), 0x1032, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), fake.lastAttributes);
}

TEST_F(FileSystemFixture, CloseAbortAndFailedCloseLeaveTheFileClosed)
{
    std::wstring path = Virtual(L"c.txt");
    // 0x3043 means read and write, shared read and write, OPEN_ALWAYS, so the missing file is
    // created.
    CFile file(path.c_str(), 0x3043);
    file.Abort();
    EXPECT_FALSE(file.IsOpen());
    file.Close();  // nothing after Abort
    file.Abort();
    // Only two lines: the Close and Abort after the first Abort reached no file system.
    EXPECT_EQ((std::vector<std::string>{"open " + Narrow(path.c_str()), "abort " + Narrow(path.c_str())}), fake.log);

    file.Open(path.c_str(), 0x3043);
    fake.failNextClose = true;
    // The fake deletes the file before throwing, and CFile must report itself closed afterwards. A
    // later Close must do nothing.
    ExpectFileError([&] { file.Close(); }, ERROR_DISK_FULL, L"closing");
    EXPECT_FALSE(file.IsOpen());
    file.Close();
}

TEST_F(FileSystemFixture, OpenFailuresLeaveTheFileClosedAndCarryTheFullName)
{
    std::wstring path = Virtual(L"missing.txt");
    CFile file;
    // 0x21 means OPEN_EXISTING, so a missing file fails, and the error carries the path.
    ExpectFileError([&] { file.Open(path.c_str(), 0x21); }, ERROR_FILE_NOT_FOUND, path.c_str());
    EXPECT_FALSE(file.IsOpen());

    CUnicodeString relative = L"no-such-folder-zo\\x.txt";
    CUnicodeString full = relative;
    GetFullName(full);
    // The relative path is not under the prefix, so the native system opens it and reports the
    // missing folder. The error carries the path made full by GetFullName, not the relative text.
    ExpectFileError([&] { file.Open(relative, 0x21); }, ERROR_PATH_NOT_FOUND, full);
}

TEST_F(FileSystemFixture, UsingAClosedOrOpenFileWrongly)
{
    CFile file;
    // Zero-byte Read and Write on a closed file are accepted and do nothing. Any non-zero count,
    // and any query, is an internal error.
    EXPECT_EQ(0, file.Read(nullptr, 0));
    file.Write(nullptr, 0);
    ExpectInternalError([&] { file.Read(nullptr, 1); }, L"file.cpp");
    char byte = 0;
    ExpectInternalError([&] { file.Read(&byte, 1); }, L"file.cpp");
    ExpectInternalError([&] { file.GetLength(); }, L"file.cpp");
    ExpectInternalError([&] { file.GetFileName(); }, L"file.cpp");

    file.Open(Virtual(L"o.txt").c_str(), 0x3043);
    // Opening an open object, a negative write count and a negative length are each refused, and
    // the file stays open.
    ExpectInternalError([&] { file.Open(Virtual(L"p.txt").c_str(), 0x3043); }, L"file.cpp");
    ExpectInternalError([&] { file.Write(&byte, -1); }, L"file.cpp");
    ExpectInternalError([&] { file.SetLength(-1); }, L"file.cpp");
    EXPECT_TRUE(file.IsOpen());
}

TEST_F(FileSystemFixture, DeleteDirectoryTreeRemovesLinksWithoutEnteringThem)
{
    std::wstring root = Virtual(L"tree");
    fake.AddDirectory(root);
    fake.AddFile(root + L"\\a.txt");
    fake.AddDirectory(root + L"\\sub", FILE_ATTRIBUTE_READONLY);
    fake.AddFile(root + L"\\sub\\b.txt");
    fake.AddDirectory(root + L"\\link", FILE_ATTRIBUTE_REPARSE_POINT);
    fake.AddFile(root + L"\\link\\outside.txt");  // what the link points to

    // Expected order: the root is searched, its file and its link are removed without searching
    // inside the link, and then sub is searched. Sub's file is deleted, and its attributes are set
    // before its rmdir because the fake refuses a read-only directory. The root goes last.
    DeleteDirectoryTree(&fake, root.c_str(), false);

    std::string r = Narrow(root.c_str());
    EXPECT_EQ((std::vector<std::string>{"find " + r, "delete " + r + "\\a.txt", "rmdir " + r + "\\link",
                                        "find " + r + "\\sub", "delete " + r + "\\sub\\b.txt",
                                        "attributes " + r + "\\sub", "rmdir " + r + "\\sub", "rmdir " + r}),
              fake.log);
    // outside.txt is not a direct child of the root, so the fake lets the root go and only that
    // entry remains.
    EXPECT_EQ(1u, fake.entries.size());
    EXPECT_EQ(1u, fake.entries.count(root + L"\\link\\outside.txt"));
}

TEST_F(FileSystemFixture, DeleteDirectoryTreeAndReadOnlyFiles)
{
    std::wstring root = Virtual(L"ro");
    fake.AddDirectory(root);
    fake.AddFile(root + L"\\locked.txt", FILE_ATTRIBUTE_READONLY);
    // With false, the fake's Delete refuses the read-only file with access denied carrying its
    // path, and both entries stay. With true, both go.
    ExpectFileError([&] { DeleteDirectoryTree(&fake, root.c_str(), false); }, ERROR_ACCESS_DENIED,
                    (root + L"\\locked.txt").c_str());
    EXPECT_EQ(2u, fake.entries.size());

    DeleteDirectoryTree(&fake, root.c_str(), true);
    EXPECT_TRUE(fake.entries.empty());
}

TEST_F(FileSystemFixture, MaskListsRunOneSearchPerMask)
{
    std::wstring root = Virtual(L"m");
    fake.AddDirectory(root);
    fake.AddFile(root + L"\\f.txt");
    CFileInfoArray found;
    // The list is split at every semicolon, empty pieces included. "*.txt;;a*;" gives "*.txt", "",
    // "a*" and "".
    FindFilesByMaskList(&fake, root.c_str(), found, L"*.txt;;a*;", FIND_FILES, nullptr);
    EXPECT_EQ((std::vector<std::string>{"*.txt", "", "a*", ""}), fake.searchedMasks);
    EXPECT_EQ(4, found.GetCount());  // the fake ignores masks: each search finds the file again
}

TEST_F(FileSystemFixture, KindFlagsSelectEntries)
{
    std::wstring root = Virtual(L"k");
    fake.AddDirectory(root);
    fake.AddFile(root + L"\\plain.txt");
    fake.AddFile(root + L"\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    fake.AddFile(root + L"\\system.txt", FILE_ATTRIBUTE_SYSTEM);
    fake.AddDirectory(root + L"\\dir");
    struct SCase
    {
        DWORD flags;
        std::vector<std::string> names;
    } cases[] = {
        {FIND_FILES, {"plain.txt"}},
        {FIND_FILES | FIND_HIDDEN_AND_SYSTEM, {"hidden.txt", "plain.txt", "system.txt"}},
        {FIND_DIRECTORIES, {"dir"}},
        {FIND_FILES | FIND_DIRECTORIES, {"dir", "plain.txt"}},
        {0, {}},
    };
    for (const SCase& c : cases)
    {
        CFileInfoArray found;
        // A placeholder entry shows that the search appends; it is removed before the names are
        // compared.
        found.Add(CFileInfo());  // appended to, not cleared
        // FIND_FILES alone skips hidden and system files, FIND_DIRECTORIES alone gives only
        // folders, and 0 gives nothing. Names follow the fake's map order.
        FindFilesWithMask(&fake, root.c_str(), found, L"*", c.flags, nullptr);
        found.RemoveAt(0);
        EXPECT_EQ(c.names, Names(found)) << c.flags;
    }
}

TEST_F(FileSystemFixture, TerminateFileSystemsEmptiesBoth)
{
    TerminateFileSystems();
    EXPECT_EQ(1, s_terminations);
}

TEST(FileSystems, TheInMemoryFileSystemIsRegisteredBeforeTheProgramStarts)
{
    EXPECT_EQ(GetVirtualFileSystem(), GetRegisteredFileSystem(FILE_SYSTEM_VIRTUAL));
    EXPECT_EQ(GetVirtualFileSystem(), GetFileSystemForPath(VirtualFilesPrefix + L"x.txt"));
}

TEST(FileSystems, TerminateWithoutTheInMemoryFileSystemIsAConsistencyFailure)
{
    CInMemoryFileSystemSetAside setAside;
    ASSERT_EQ(nullptr, GetRegisteredFileSystem(FILE_SYSTEM_VIRTUAL));
    // Termination with the in-memory slot empty is an internal error from the registry.
    ExpectInternalError([] { TerminateFileSystems(); }, L"filesystemregistry.cpp");
}

TEST(FileSystems, AMissingNativeFileSystemIsAConsistencyFailure)
{
    CFileSystem* native = GetRegisteredFileSystem(FILE_SYSTEM_NATIVE);
    ASSERT_NE(nullptr, native);
    // ExpectInternalError does not stop the test, so the native system is registered again below
    // even if an expectation fails.
    UnregisterFileSystem(FILE_SYSTEM_NATIVE, native);
    ExpectInternalError([] { GetFileSystemForPath(L"C:\\x"); }, L"filesystemregistry.cpp");
    ExpectInternalError([] { GetFileSystemForPaths(L"C:\\x", L"C:\\y"); }, L"filesystemregistry.cpp");
    ExpectInternalError([] { SetFolderOverride(1, APPDATA_LOCAL, L"C:\\x"); }, L"nativefilesystem.cpp");
    RegisterFileSystem(FILE_SYSTEM_NATIVE, native, nullptr);
    EXPECT_EQ(native, GetFileSystemForPath(L"C:\\x"));
}

TEST(FindFiles, RecursionListsADirectoryBeforeItsSubdirectories)
{
    CScratchFolder scratch;
    CScratchFolder::WriteFile(scratch.Path(L"top.txt"), "x");
    CreateDirectoryW(scratch.Path(L"one"), nullptr);
    CScratchFolder::WriteFile(scratch.Path(L"one\\inner.txt"), "x");
    CreateDirectoryW(scratch.Path(L"one\\deeper"), nullptr);
    CScratchFolder::WriteFile(scratch.Path(L"one\\deeper\\deep.txt"), "x");
    CreateDirectoryW(scratch.Path(L"skipped"), nullptr);
    CScratchFolder::WriteFile(scratch.Path(L"skipped\\no.txt"), "x");

    CFileInfoArray found;
    CSkippingHandler handler(L"skipped");
    CFileSystem* native = GetFileSystemForPath(scratch.Path());
    // Files of a folder come before those of its subfolders, and the refused folder's no.txt never
    // appears. Only the number of folders offered is checked; the sort from the second element on
    // leaves the first in place.
    FindFilesByMasks(native, scratch.Path(), found, L"*.txt", FIND_FILES | FIND_RECURSIVE, &handler);
    EXPECT_EQ((std::vector<std::string>{"top.txt", "inner.txt", "deep.txt"}), Names(found));
    std::vector<std::string> offered = handler.offered;
    std::sort(offered.begin() + 1, offered.end());
    EXPECT_EQ(4u, offered.size());
}

TEST(ListFiles, NamesOfPlainFilesSortedAndEachOnce)
{
    CScratchFolder scratch;
    CScratchFolder::WriteFile(scratch.Path(L"b.txt"), "x");
    CScratchFolder::WriteFile(scratch.Path(L"a.txt"), "x");
    CScratchFolder::WriteFile(scratch.Path(L"c.log"), "x");
    CScratchFolder::WriteFile(scratch.Path(L"hidden.txt"), "x");
    SetFileAttributesW(scratch.Path(L"hidden.txt"), FILE_ATTRIBUTE_HIDDEN);
    CreateDirectoryW(scratch.Path(L"a-folder.txt"), nullptr);

    CFileNameArray names;
    names.Add(CUnicodeString(L"stale"));
    // names is cleared first, so "stale" goes. The hidden file and the folder a-folder.txt are not
    // listed though they match, and a.txt, matched by both masks, appears once, in sorted order.
    ListFiles(names, scratch.Path(), L"*.txt;a*");
    std::vector<std::string> listed;
    for (int i = 0; i < names.GetCount(); ++i)
        listed.push_back(Narrow(names[i]));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), listed);
}

// Wine run by root opens read-only files for writing, so the recording file system
// stands in for a disk that refuses it.
TEST_F(FileSystemFixture, TargetsThatCannotBeWrittenExclusively)
{
    std::wstring locked = Virtual(L"locked.txt");
    fake.AddFile(locked, FILE_ATTRIBUTE_READONLY);
    // A read-only existing file raises access denied carrying its path. An existing writable file,
    // and a missing file in an existing folder, pass.
    ExpectFileErrorKind([&] { CheckTargetWritable(locked.c_str()); }, FILE_ERROR_ACCESS_DENIED, locked.c_str());
    std::wstring open = Virtual(L"open.txt");
    fake.AddFile(open);
    CheckTargetWritable(open.c_str());
    fake.AddDirectory(Virtual(L"folder"));
    CheckTargetWritable(Virtual(L"folder\\new.txt").c_str());
    // A missing folder raises a bad-path error that carries the folder with its trailing
    // backslash, not the file.
    ExpectFileErrorKind([&] { CheckTargetWritable(Virtual(L"none\\new.txt").c_str()); }, FILE_ERROR_BAD_PATH,
                        Virtual(L"none\\").c_str());
}

TEST(TargetChecks, MissingFolders)
{
    CScratchFolder scratch;
    CUnicodeString missing = scratch.Path(L"missing\\t.txt");
    // The same rules on disk, with the error carrying the missing folder and its trailing
    // separator.
    ExpectFileErrorKind([&] { CheckTargetWritable(missing); }, FILE_ERROR_BAD_PATH, scratch.Path(L"missing\\"));

    CheckTargetWritable(scratch.Path(L"new.txt"));  // a missing file in an existing folder is fine
    CUnicodeString writable = scratch.Path(L"writable.txt");
    CScratchFolder::WriteFile(writable, "x");
    CheckTargetWritable(writable);
}
