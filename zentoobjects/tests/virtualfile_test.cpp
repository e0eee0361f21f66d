// CVirtualFile and the storage of in-memory files: chunk growth, the window cache,
// reading, writing and seeking, lengths shared by several objects, and the copies
// between the disk and memory (the scratch folder's plain Win32 reads are the witness).
#include "alloc.h"
#include "file.h"
#include "filemapping.h"
#include "filesystem.h"
#include "filetestutils.h"
#include "nativefile.h"
#include "paths.h"
#include "scratchfolder.h"
#include "virtualfile.h"
#include "virtualfilecopies.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
class VirtualFileTest : public testing::Test
{
protected:
    VirtualFileTest() : g(GetAllocationGranularity())
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        m_folder = VirtualFilesPrefix + L"files\\" + CUnicodeString(info->name(), CP_UTF8);
    }
    ~VirtualFileTest() override
    {
        CFileSystem* fs = GetVirtualFileSystem();
        if (fs->DirectoryExists(m_folder))
            DeleteDirectoryTree(fs, m_folder, true);
    }

    CUnicodeString Path(const wchar_t* name) const { return m_folder + L"\\" + name; }
    static CVirtualFile* Object(CFile& file) { return dynamic_cast<CVirtualFile*>(file.GetFileObject()); }

    std::vector<INT64> ChunkSizes(CFile& file) const
    {
        std::vector<INT64> sizes;
        const CVirtualFileNode* node = Object(file)->GetNode();
        for (int i = 0; i < node->GetChunkCount(); ++i)
            sizes.push_back(node->GetChunk(i)->GetSize() / g);
        return sizes;
    }

    const INT64 g;
    CUnicodeString m_folder;
};

// A pattern that shows a shifted or repeated block.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string ReadAll(CBaseFile& file)
{
    file.Seek(0, SEEK_FROM_START);
    std::string bytes(static_cast<size_t>(file.GetLength()), '\0');
    size_t done = 0;
    while (done < bytes.size())
    {
        int received = file.Read(&bytes[done], static_cast<int>(bytes.size() - done));
        if (received <= 0)
            break;
        done += received;
    }
    bytes.resize(done);
    return bytes;
}

// Claims more bytes than it gives: its reads end early with 0.
class CShortSource : public CBaseFile
{
public:
    CUnicodeString GetFileName() const override { return L"short"; }
    int Read(void* buffer, int count) override
    {
        int n = m_given < 5 ? std::min(count, 5 - m_given) : 0;
        memset(buffer, 'S', n);
        m_given += n;
        return n;
    }
    void Write(const void*, int) override {}
    INT64 GetPosition() override { return m_given; }
    INT64 Seek(INT64 offset, int) override { return m_given = static_cast<int>(offset); }
    void SetLength(INT64) override {}
    INT64 GetLength() override { return 1000000; }
    void Abort() override {}
    void Flush() override {}
    void Close() override {}

private:
    int m_given = 0;
};
// Stands in for the disk's file system: refuses the first open for writing of one path
// as a file in use would, and counts the opens and deletes of that path.
class CFirstWriteRefusingFileSystem : public CNativeFileSystem
{
public:
    explicit CFirstWriteRefusingFileSystem(const CUnicodeString& path)
        : m_path(path), m_native(GetRegisteredFileSystem(FILE_SYSTEM_NATIVE))
    {
        UnregisterFileSystem(FILE_SYSTEM_NATIVE, m_native);
        RegisterFileSystem(FILE_SYSTEM_NATIVE, this, nullptr);
    }
    ~CFirstWriteRefusingFileSystem() override
    {
        UnregisterFileSystem(FILE_SYSTEM_NATIVE, this);
        RegisterFileSystem(FILE_SYSTEM_NATIVE, m_native, nullptr);
    }

    CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD attributes, HANDLE templateFile, UINT64 initialSize) override
    {
        if (ComparePaths(path, m_path) == 0 && (access & GENERIC_WRITE) && writeOpens++ == 0)
            ThrowFileError(ERROR_SHARING_VIOLATION, path);
        return CNativeFileSystem::OpenFile(path, access, share, security, disposition, attributes, templateFile,
                                           initialSize);
    }
    void Delete(const CUnicodeString& path) override
    {
        if (ComparePaths(path, m_path) == 0)
            ++deletes;
        CNativeFileSystem::Delete(path);
    }

    int writeOpens = 0;
    int deletes = 0;

private:
    CUnicodeString m_path;
    CFileSystem* m_native;
};
}  // namespace

TEST_F(VirtualFileTest, SequentialWritingGrowsChunksByHalfTheCapacity)
{
    CFile file(Path(L"grow.bin"), 0x1022);
    std::string block(4096, 'g');
    for (INT64 written = 0; written < 20 * g; written += static_cast<INT64>(block.size()))
        file.Write(block.data(), static_cast<int>(block.size()));
    EXPECT_EQ((std::vector<INT64>{1, 1, 1, 2, 3, 4, 6, 9}), ChunkSizes(file));
    EXPECT_EQ(20 * g, file.GetLength());
    EXPECT_EQ(27 * g, Object(file)->GetNode()->GetCapacity());
}

TEST_F(VirtualFileTest, AFarWriteMakesOneChunkThatHoldsItAndTheGapReadsAsZeros)
{
    CFile file(Path(L"far.bin"), 0x3043);
    file.Write("a", 1);
    EXPECT_EQ((std::vector<INT64>{1}), ChunkSizes(file));
    file.Seek(16 * g, SEEK_FROM_START);
    file.Write("z", 1);
    std::vector<INT64> sizes = ChunkSizes(file);
    ASSERT_EQ(2u, sizes.size());
    EXPECT_GE(1 + sizes[1], 17) << "the second chunk holds offset 16 G";
    EXPECT_EQ(16 * g + 1, file.GetLength());

    std::string bytes = ReadAll(file);
    ASSERT_EQ(static_cast<size_t>(16 * g + 1), bytes.size());
    EXPECT_EQ('a', bytes.front());
    EXPECT_EQ('z', bytes.back());
    EXPECT_EQ(std::string(bytes.size() - 2, '\0'), bytes.substr(1, bytes.size() - 2));
    EXPECT_EQ(0, file.Read(&bytes[0], 1)) << "at the end";
    file.Seek(10, SEEK_FROM_END);
    EXPECT_EQ(0, file.Read(&bytes[0], 1)) << "beyond the end";
}

TEST_F(VirtualFileTest, TheEleventhWindowUnmapsTheLeastRecentlyUsed)
{
    CFile file(Path(L"windows.bin"), 0x3043);
    file.SetLength(12 * g);
    CVirtualFile* object = Object(file);
    LONG viewsBefore = GetMappedViewCount();
    CFileMappingView* windows[11];
    for (int i = 0; i < 11; ++i)
        windows[i] = object->GetView(i * g + 5);
    EXPECT_EQ(10, object->GetViewCount());
    EXPECT_EQ(viewsBefore + 10, GetMappedViewCount());
    for (int i = 1; i < 11; ++i)
        EXPECT_EQ(windows[i], object->GetView(i * g)) << "window " << i << " is still cached";
    // Window 1 is now the least recently used: bringing back window 0 drops it.
    object->GetView(0);
    EXPECT_EQ(10, object->GetViewCount());
    EXPECT_EQ(windows[2], object->GetView(2 * g + g - 1));
    file.Close();
    EXPECT_EQ(viewsBefore, GetMappedViewCount());
}

TEST_F(VirtualFileTest, WriteAccessSeekAndLength)
{
    CUnicodeString path = Path(L"rw.bin");
    {
        CFile writer(path, 0x1022);
        writer.Write("0123456789", 10);
        writer.Seek(5, SEEK_FROM_START);
        ExpectFileErrorKind([&] { writer.Seek(-6, SEEK_FROM_CURRENT); }, FILE_ERROR_BAD_SEEK, path);
        EXPECT_EQ(5, writer.GetPosition()) << "a failed seek leaves the position";
        ExpectFileErrorKind([&] { writer.Seek(-1, SEEK_FROM_START); }, FILE_ERROR_BAD_SEEK, path);
        EXPECT_EQ(5, writer.GetPosition());
        ExpectInternalError([&] { writer.Seek(0, 3); }, L"virtualfile.cpp");
        writer.SetLength(4);
        EXPECT_EQ(4, writer.GetPosition()) << "SetLength moves the position";
        writer.SetLength(8);
    }
    CFile reader(path, 0x21);
    char bytes[16] = {};
    ExpectFileError([&] { reader.Write("x", 1); }, ERROR_ACCESS_DENIED, path);
    EXPECT_EQ(8, reader.Read(bytes, 16));
    EXPECT_EQ(std::string("0123\0\0\0\0", 8), std::string(bytes, 8)) << "what a file gains back reads zeros";
    ExpectInternalError([&] { Object(reader)->GetView(-1); }, L"virtualfile.cpp");
}

// Two objects of one file, as on disk: what one writes, the other sees at once (its
// length and its bytes); no close cuts another's write; an explicit length is taken.
std::vector<std::string> TwoObjectsOfOneFile(const CUnicodeString& path)
{
    std::vector<std::string> seen;
    CFile writer(path, 0x3043);
    writer.Write("abc", 3);
    CFile reader(path, 0x3043);
    seen.push_back("reader at the open: " + std::to_string(reader.GetLength()));
    writer.Write("defgh", 5);
    seen.push_back("reader after the write: " + std::to_string(reader.GetLength()) + " " + ReadAll(reader));
    reader.Close();
    seen.push_back("writer after the reader's close: " + std::to_string(writer.GetLength()));
    writer.SetLength(2);
    seen.push_back("writer after SetLength: " + std::to_string(writer.GetLength()));
    writer.Close();
    CFile again(path, 0x21);
    seen.push_back("opened again: " + std::to_string(again.GetLength()));
    return seen;
}

TEST_F(VirtualFileTest, ObjectsOfOneFileShareItsLengthAsOnDisk)
{
    CScratchFolder scratch;
    std::vector<std::string> onDisk = TwoObjectsOfOneFile(scratch.Path(L"shared.bin"));
    std::vector<std::string> expected = {"reader at the open: 3", "reader after the write: 8 abcdefgh",
                                         "writer after the reader's close: 8", "writer after SetLength: 2",
                                         "opened again: 2"};
    EXPECT_EQ(expected, onDisk);
    EXPECT_EQ(onDisk, TwoObjectsOfOneFile(Path(L"shared.bin")));
}

TEST_F(VirtualFileTest, ReadFromStopsWhenTheSourceRunsDry)
{
    CFile file(Path(L"short.bin"), 0x3043);
    CShortSource source;
    source.Seek(3, SEEK_FROM_START);
    Object(file)->ReadFrom(&source);
    EXPECT_EQ(5, file.GetLength());
    EXPECT_EQ("SSSSS", ReadAll(file));
    EXPECT_EQ(3, source.GetPosition()) << "the source is put back";
}

// 200 KiB through every direction, by CFile paths and the file systems' Copy.
TEST_F(VirtualFileTest, APatternSurvivesEveryCopyDirection)
{
    const std::string pattern = Pattern(200 * 1024);
    CScratchFolder scratch;
    CUnicodeString diskSource = scratch.Write(L"source.bin", pattern);
    CUnicodeString memoryFirst = Path(L"copies\\first.bin");
    CUnicodeString memorySecond = Path(L"copies\\deeper\\second.bin");
    CUnicodeString diskTarget = scratch.Path(L"target.bin");

    GetFileSystemForPaths(memoryFirst, diskSource)->Copy(memoryFirst, diskSource);
    GetFileSystemForPaths(memorySecond, memoryFirst)->Copy(memorySecond, memoryFirst);
    GetFileSystemForPaths(diskTarget, memorySecond)->Copy(diskTarget, memorySecond);

    for (const CUnicodeString& memory : {memoryFirst, memorySecond})
    {
        CFile file(memory, 0x21);
        EXPECT_TRUE(pattern == ReadAll(file)) << Narrow(memory);
    }
    EXPECT_TRUE(pattern == CScratchFolder::ReadFile(diskTarget)) << "memory to disk";

    // Over an existing, longer disk file the copy leaves exactly the pattern.
    scratch.Write(L"target.bin", std::string(300 * 1024, 'x'));
    CopyVirtualToNative(diskTarget, memorySecond);
    EXPECT_TRUE(pattern == CScratchFolder::ReadFile(diskTarget));
    // A target that stays locked is reported as access denied, after a second try.
    HANDLE locked = CreateFileW(diskTarget, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, locked);
    ExpectFileErrorKind([&] { CopyVirtualToNative(diskTarget, memorySecond); }, FILE_ERROR_ACCESS_DENIED,
                        diskTarget);
    CloseHandle(locked);
    // A missing disk folder is a bad path naming the folder.
    CUnicodeString missingFolder = scratch.Path(L"no folder\\");
    ExpectFileErrorKind([&] { CopyVirtualToNative(missingFolder + L"t.bin", memorySecond); },
                        FILE_ERROR_BAD_PATH, missingFolder);
}

// The first attempt to write the disk target fails; the target is checked, deleted and
// written again, and the second attempt's result is the copy.
TEST_F(VirtualFileTest, CopyToDiskSucceedsOnItsSecondAttempt)
{
    const std::string pattern = Pattern(70 * 1024);
    CUnicodeString source = Path(L"second try.bin");
    {
        CFile file(source, 0x1022);
        file.Write(pattern.data(), static_cast<int>(pattern.size()));
    }
    CScratchFolder scratch;
    for (bool targetExists : {true, false})
    {
        SCOPED_TRACE(targetExists ? "over an existing file" : "into an empty folder");
        CUnicodeString target = scratch.Path(L"target.bin");
        if (targetExists)
            scratch.Write(L"target.bin", std::string(100 * 1024, 'x'));
        else
            DeleteFileW(target);
        CFirstWriteRefusingFileSystem disk(target);
        GetFileSystemForPaths(target, source)->Copy(target, source);
        EXPECT_EQ(2, disk.writeOpens);
        EXPECT_EQ(targetExists ? 1 : 0, disk.deletes);
        EXPECT_TRUE(pattern == CScratchFolder::ReadFile(target));
    }
}

// A write past the end that cannot get its storage fails as a whole: the length of the
// object and of the file stay, and the file reads and copies as before.
TEST_F(VirtualFileTest, AWriteThatGetsNoStorageLeavesTheLength)
{
    CUnicodeString path = Path(L"huge.bin");
    CFile file(path, 0x3043);
    file.Write("abc", 3);
    file.Seek(INT64(1) << 46, SEEK_FROM_START);
    try
    {
        file.Write("z", 1);
        ADD_FAILURE() << "64 TiB of page file were granted";
    }
    catch (CException* error)
    {
        EXPECT_NE(nullptr, dynamic_cast<CMemoryException*>(error)) << "not the memory error";
        delete error;
    }
    EXPECT_EQ(3, file.GetLength());
    CFileInfo status;
    GetVirtualFileSystem()->GetFileStatus(path, status);
    EXPECT_EQ(3u, status.size);
    file.Close();

    CUnicodeString copy = Path(L"copy.bin");
    GetVirtualFileSystem()->Copy(copy, path);
    CFile reader(copy, 0x21);
    EXPECT_EQ("abc", ReadAll(reader));
}

// A file opened for more storage than any mapping can hold: its first write is refused
// with the memory error, as any storage the page file cannot give, not as an internal
// error of the framework's own arithmetic.
TEST_F(VirtualFileTest, StorageBeyondAnySizeIsTheMemoryError)
{
    const UINT64 kSizes[] = {0x7FFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFF0001ULL};
    for (UINT64 size : kSizes)
    {
        CFile file;
        file.Open(Path(L"unreachable.bin"), 0x1043 | 0x2000, FILE_ATTRIBUTE_NORMAL, size);
        try
        {
            file.Write("z", 1);
            ADD_FAILURE() << "storage of " << size << " bytes was granted";
        }
        catch (CException* error)
        {
            EXPECT_NE(nullptr, dynamic_cast<CMemoryException*>(error)) << "not the memory error for " << size;
            delete error;
        }
        EXPECT_EQ(0, file.GetLength());
    }
}
