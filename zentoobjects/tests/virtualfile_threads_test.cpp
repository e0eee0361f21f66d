// In-memory files used by several threads at once: names read while a folder above the
// file is renamed (in a child process, as a damaged name store crashes it), and writers
// of disjoint ranges of one file that grows under them.
#include "childprocess.h"
#include "file.h"
#include "filesystem.h"
#include "paths.h"
#include "virtualfile.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
const wchar_t* const kChild = L"zentoobjects_virtualfile_child.exe";
}  // namespace

// A failure inside the in-memory file system, reported on a thread that does not throw,
// to a handler that logs into it: into the file that failed through a logger thread the
// handler waits for, or the framework's file handler while another thread shows messages
// through it. The report comes after the locks are let go; shown with them held, it waits
// for ever.
TEST(VirtualFileThreads, AFailureReportedToAHandlerThatLogsIntoTheFileEnds)
{
    // reported: the failure reaches the handler (a storage request beyond any size is the
    // memory error, which is thrown whatever the thread's flag, so it may not).
    const struct
    {
        const wchar_t* arguments;
        bool reported;
    } kCases[] = {
        {L"report-logged-to-the-same-file huge-first-chunk", false},
        {L"report-logged-to-the-same-file failing-source", true},
        {L"report-logged-by-the-file-handler refused-path", true},
        // A copy whose target's close fails after a failed write: the close is reported
        // as well, once the copy has let the lock go.
        {L"copy-to-a-full-disk", true},
    };
    for (const auto& test : kCases)
    {
        std::string arguments = CUnicodeString(test.arguments).ToNarrow(CP_UTF8).GetString();
        SBoundedChild child = RunChildProgramWithin(kChild, test.arguments, 60000);
        EXPECT_TRUE(child.ended) << "still running after a minute: " << arguments << "\n" << child.output;
        EXPECT_EQ(0u, child.exitCode) << arguments << "\n" << child.output;
        EXPECT_EQ(std::string::npos, child.output.find("stuck")) << child.output;
        if (test.reported)
            EXPECT_NE(std::string::npos, child.output.find("logged")) << child.output;
        EXPECT_NE(std::string::npos, child.output.find("done")) << child.output;
    }
}

// Objects of one file closed directly, not through the file system, while other threads
// open and close objects of the same file: the file's list of open objects stays whole,
// and with every object closed the file has none left. A race shows now and then only,
// so the child runs several times.
TEST(VirtualFileThreads, ObjectsClosedDirectlyWhileOthersOpenLeaveTheFileWhole)
{
    for (int run = 0; run < 6; ++run)
    {
        SBoundedChild child = RunChildProgramWithin(kChild, L"close-directly-while-others-open", 120000);
        ASSERT_TRUE(child.ended) << "still running after two minutes\n" << child.output;
        ASSERT_EQ(0u, child.exitCode) << child.output;
        ASSERT_NE(std::string::npos, child.output.find("0 failures, open objects left: no")) << child.output;
        ASSERT_NE(std::string::npos, child.output.find("done")) << child.output;
    }
}

TEST(VirtualFileThreads, ANameReadWhileAFolderAboveIsRenamedIsTheOldOrTheNewOne)
{
    SChildResult child = RunChildProgram(L"zentoobjects_virtualfile_child.exe", L"rename-while-reading-names", true);
    EXPECT_EQ(0u, child.exitCode) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("renames done, 0 bad names")) << child.output;
}

namespace
{
const int kBlockSize = 4099;  // not a divisor of any window or page size
const int kBlocks = 200;
const INT64 kSecondStart = 3 * 1024 * 1024 + 17;

BYTE PatternByte(int writer, int block, int index)
{
    return static_cast<BYTE>(1 + (writer * 101 + block * 7 + index) % 251);
}

struct SWriter
{
    CUnicodeString path;
    int writer;
    INT64 start;
    HANDLE go;
};

// Writes its blocks one after another through an object of its own, from its start on.
DWORD WINAPI WriteBlocks(void* parameter)
{
    SWriter* w = static_cast<SWriter*>(parameter);
    CFile file(w->path, OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE);
    std::vector<BYTE> block(kBlockSize);
    WaitForSingleObject(w->go, INFINITE);
    file.Seek(w->start, SEEK_FROM_START);
    for (int b = 0; b < kBlocks; ++b)
    {
        for (int i = 0; i < kBlockSize; ++i)
            block[i] = PatternByte(w->writer, b, i);
        file.Write(block.data(), kBlockSize);
    }
    file.Close();
    return 0;
}

// The first byte of the writer's range that does not read back as written, or -1.
INT64 FirstWrongByte(CFile& file, int writer, INT64 start)
{
    std::vector<BYTE> block(kBlockSize);
    file.Seek(start, SEEK_FROM_START);
    for (int b = 0; b < kBlocks; ++b)
    {
        if (file.Read(block.data(), kBlockSize) != kBlockSize)
            return start + static_cast<INT64>(b) * kBlockSize;
        for (int i = 0; i < kBlockSize; ++i)
        {
            if (block[i] != PatternByte(writer, b, i))
                return start + static_cast<INT64>(b) * kBlockSize + i;
        }
    }
    return -1;
}
}  // namespace

// Two objects of one file, opened for reading and writing with sharing, written at once
// by two threads: one from the start, one far beyond, so that each write of the second
// grows the file past what the first has written. Four such files at a time keep every
// writer contending, round after round.
TEST(VirtualFileThreads, WritersOfDisjointRangesLoseNoByteWhileTheFileGrows)
{
    const int kFiles = 4;
    const int kRounds = 12;
    CUnicodeString folder = VirtualFilesPrefix + L"twowriters\\";
    GetFileSystemForPath(folder)->CreateDirectory(folder, false);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int round = 0; round < kRounds; ++round)
    {
        ResetEvent(go);
        std::vector<SWriter> writers;
        for (int f = 0; f < kFiles; ++f)
        {
            CUnicodeString path = folder + CUnicodeString::FromInt(f) + L".bin";
            GetFileSystemForPath(path)->TryDelete(path);
            writers.push_back(SWriter{path, 0, 0, go});
            writers.push_back(SWriter{path, 1, kSecondStart, go});
        }
        std::vector<HANDLE> threads;
        for (SWriter& w : writers)
            threads.push_back(CreateThread(nullptr, 0, &WriteBlocks, &w, 0, nullptr));
        Sleep(5);  // every writer has its object open and waits
        SetEvent(go);
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE thread : threads)
            CloseHandle(thread);
        for (int f = 0; f < kFiles; ++f)
        {
            CFile file(writers[2 * f].path, OPEN_READ | OPEN_SHARE_READ);
            ASSERT_EQ(kSecondStart + static_cast<INT64>(kBlocks) * kBlockSize, file.GetLength());
            ASSERT_EQ(-1, FirstWrongByte(file, 0, 0)) << "round " << round << ", file " << f;
            ASSERT_EQ(-1, FirstWrongByte(file, 1, kSecondStart)) << "round " << round << ", file " << f;
        }
    }
    CloseHandle(go);
}

namespace
{
const int kFilled = 256 * 1024;
const INT64 kInnerWrite = 128 * 1024;  // within what is filled
const int kInnerCount = 64 * 1024;

struct SCutRace
{
    CFile* writer;
    CFile* cutter;
    volatile LONG ready;
};

void StartTogether(SCutRace* race)
{
    InterlockedIncrement(&race->ready);
    while (race->ready < 2)
        YieldProcessor();
}

DWORD WINAPI WriteWithinTheLength(void* parameter)
{
    SCutRace* race = static_cast<SCutRace*>(parameter);
    std::vector<BYTE> bytes(kInnerCount, 0x55);
    StartTogether(race);
    race->writer->Seek(kInnerWrite, SEEK_FROM_START);
    race->writer->Write(bytes.data(), kInnerCount);
    return 0;
}

DWORD WINAPI CutToNothing(void* parameter)
{
    SCutRace* race = static_cast<SCutRace*>(parameter);
    StartTogether(race);
    race->cutter->SetLength(0);
    return 0;
}
}  // namespace

// A write inside the file while another object cuts the file to nothing: either the cut
// comes last (nothing is left) or the write extends the cut file, and then the gap before
// it reads zeros, as on disk; the cut bytes never come back.
TEST(VirtualFileThreads, AWriteRacingACutNeverBringsBackTheCutBytes)
{
    const int kRounds = 300;
    CUnicodeString path = VirtualFilesPrefix + L"cutrace.bin";
    CFile writer(path, OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE);
    CFile cutter(path, OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE | OPEN_OR_CREATE);
    std::vector<BYTE> filled(kFilled, 0xAA);
    std::vector<BYTE> back(kFilled);
    for (int round = 0; round < kRounds; ++round)
    {
        cutter.SetLength(0);
        cutter.Seek(0, SEEK_FROM_START);
        cutter.Write(filled.data(), kFilled);
        SCutRace race = {&writer, &cutter, 0};
        HANDLE threads[2] = {CreateThread(nullptr, 0, &WriteWithinTheLength, &race, 0, nullptr),
                             CreateThread(nullptr, 0, &CutToNothing, &race, 0, nullptr)};
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
        INT64 length = writer.GetLength();
        if (length == 0)
            continue;
        ASSERT_EQ(kInnerWrite + kInnerCount, length) << "round " << round;
        writer.Seek(0, SEEK_FROM_START);
        ASSERT_EQ(static_cast<int>(length), writer.Read(back.data(), static_cast<int>(length)));
        for (INT64 i = 0; i < length; ++i)
            ASSERT_EQ(i < kInnerWrite ? 0x00 : 0x55, back[i]) << "round " << round << ", byte " << i;
    }
}

namespace
{
const BYTE kCopied = 0x11;
const BYTE kWritten = 0x22;

struct SCopyRace
{
    CVirtualFile* copier;
    CBaseFile* source;
    CFile* writer;
    INT64 start;
    int count;
    volatile LONG ready;
};

void StartTogether(volatile LONG* ready)
{
    InterlockedIncrement(ready);
    while (*ready < 2)
        YieldProcessor();
}

DWORD WINAPI CopyIn(void* parameter)
{
    SCopyRace* race = static_cast<SCopyRace*>(parameter);
    StartTogether(&race->ready);
    race->copier->ReadFrom(race->source);
    return 0;
}

DWORD WINAPI WriteAcross(void* parameter)
{
    SCopyRace* race = static_cast<SCopyRace*>(parameter);
    std::vector<BYTE> bytes(race->count, kWritten);
    StartTogether(&race->ready);
    race->writer->Seek(race->start, SEEK_FROM_START);
    race->writer->Write(bytes.data(), race->count);
    return 0;
}
}  // namespace

// A file read into an in-memory file (as a copy does) while another object of the file
// writes across several windows of it: as on disk, each of the two comes whole before or
// after the other, so the written range reads all written bytes or all copied ones, never
// some of each.
TEST(VirtualFileThreads, AFileReadInWhileAnotherObjectWritesIsNeverTorn)
{
    const int kRounds = 150;
    const INT64 g = GetAllocationGranularity();
    const INT64 length = 8 * g;
    CUnicodeString sourcePath = VirtualFilesPrefix + L"copyrace\\source.bin";
    CUnicodeString path = VirtualFilesPrefix + L"copyrace\\target.bin";
    const DWORD shared = OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE;
    CFile source(sourcePath, shared);
    std::vector<BYTE> copied(static_cast<size_t>(length), kCopied);
    source.Write(copied.data(), static_cast<int>(length));
    CFile copier(path, shared);
    CFile writer(path, shared);
    CFile reader(path, OPEN_READ | OPEN_SHARE_READ_WRITE);
    SCopyRace race = {static_cast<CVirtualFile*>(copier.GetFileObject()), source.GetFileObject(), &writer, g - 10,
                      static_cast<int>(6 * g + 20), 0};
    ASSERT_NE(nullptr, race.copier);
    std::vector<BYTE> back(race.count);
    int torn = 0;
    for (int round = 0; round < kRounds && torn == 0; ++round)
    {
        race.ready = 0;
        HANDLE threads[2] = {CreateThread(nullptr, 0, &CopyIn, &race, 0, nullptr),
                             CreateThread(nullptr, 0, &WriteAcross, &race, 0, nullptr)};
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
        ASSERT_EQ(length, reader.GetLength());
        reader.Seek(race.start, SEEK_FROM_START);
        ASSERT_EQ(race.count, reader.Read(back.data(), race.count));
        int written = 0;
        int fromCopy = 0;
        for (BYTE b : back)
        {
            written += b == kWritten;
            fromCopy += b == kCopied;
        }
        ASSERT_EQ(race.count, written + fromCopy) << "round " << round;
        if (written != 0 && fromCopy != 0)
        {
            ++torn;
            ADD_FAILURE() << "round " << round << ": " << written << " written and " << fromCopy << " copied bytes";
        }
    }
}
