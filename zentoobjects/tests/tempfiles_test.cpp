// Temporary files: names, the folder in use, creation with retries, the registry of made
// files and their deletion. Files are checked with plain Win32 calls.
#include "errorcapture.h"
#include "filesystem.h"
#include "framework.h"
#include "frameworkseams.h"
#include "objects_testkit.h"
#include "registrytestkit.h"
#include "scratchfolder.h"
#include "tempfile.h"
#include "texttestutils.h"
#include <gtest/gtest.h>
#include <cwctype>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
DWORD ZeroSeed() { return 0; }

bool FileExists(const CUnicodeString& path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Fixes the seed at 0 and the debug flags for the life of the object.
class CTempFilesFixture : public ::testing::Test
{
protected:
    CTempFilesFixture()
        : m_savedSeed(SetTempNameSeedSource(&ZeroSeed)), m_savedFlags(GetDebugFlags()), m_capture(true)
    {
        SetDebugFlags(m_savedFlags & ~DEBUG_FLAG_KEEP_TEMP_FILES);
    }
    ~CTempFilesFixture() override
    {
        SetTempNameSeedSource(m_savedSeed);
        SetDebugFlags(m_savedFlags);
        SetTempDirectory(L"");
    }

    // The candidate names of seed 0, in the order they are tried.
    static std::wstring Candidate(const CScratchFolder& folder, int index)
    {
        DWORD value = NextTempNameValue(1);
        for (int i = 0; i < index; ++i)
            value = NextTempNameValue(value);
        return Wide(folder.Path((L"Velmora-out" + Wide(EncodeTempNameSuffix(value)) + L".log").c_str()));
    }

    PFN_TEMP_NAME_SEED m_savedSeed;
    DWORD m_savedFlags;
    CErrorCapture m_capture;
    CScratchFolder m_folder;
};
}  // namespace

TEST(TempFileNames, SuffixesAreBase40LeastSignificantFirst)
{
    struct SCase
    {
        DWORD value;
        const wchar_t* suffix;
    };
    const SCase cases[] = {{0, L"00000"}, {41, L"11000"}, {102399999, L"_____"}, {39, L"_0000"}, {40, L"01000"}};
    for (const SCase& c : cases)
        EXPECT_EQ(c.suffix, ToStd(EncodeTempNameSuffix(c.value))) << c.value;
    EXPECT_EQ(40u, wcslen(kTempNameAlphabet));
    EXPECT_EQ(0x1000A001u, NextTempNameValue(1));
}

TEST_F(CTempFilesFixture, SeedZeroStartsFromOneAndRegistersAnEmptyFile)
{
    CUnicodeString path = CreateTempFileIn(m_folder.Path(L""));
    EXPECT_EQ(Wide(m_folder.Path(L"Velmora-outix-ng.log")), ToStd(path));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ("", CScratchFolder::ReadFile(path));
    EXPECT_TRUE(IsTempFileRegistered(path));

    CUnicodeString second = CreateTempFileIn(m_folder.Path(L""));
    EXPECT_EQ(Candidate(m_folder, 1), ToStd(second)) << "the registered name is passed over";
    DeleteTempFile(path);
    DeleteTempFile(second);
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(IsTempFileRegistered(path));
}

TEST_F(CTempFilesFixture, ExistingFilesAreRetriedButNotForEver)
{
    for (int i = 0; i < 3; ++i)
        m_folder.Write(Candidate(m_folder, i).substr(Wide(m_folder.Path(L"")).size()).c_str(), "taken");
    CUnicodeString path = CreateTempFileIn(m_folder.Path(L""));
    EXPECT_EQ(Candidate(m_folder, 3), ToStd(path));
    EXPECT_EQ("taken", CScratchFolder::ReadFile(Candidate(m_folder, 0).c_str())) << "an existing file is left alone";
    DeleteTempFile(path);

    for (int i = 0; i < kMaxTempFileAttempts; ++i)
        m_folder.Write(Candidate(m_folder, i).substr(Wide(m_folder.Path(L"")).size()).c_str(), "taken");
    int kind = 0;
    try
    {
        CreateTempFileIn(m_folder.Path(L""));
    }
    catch (CException* e)
    {
        CFileException* fileError = dynamic_cast<CFileException*>(e);
        kind = fileError ? fileError->GetKind() : -1;
        if (fileError)
            EXPECT_EQ(Wide(m_folder.Path(L"")), ToStd(fileError->GetFileName()));
        delete e;
    }
    EXPECT_EQ(FILE_ERROR_ACCESS_DENIED, kind) << "the clashes end with the last failure";
}

TEST_F(CTempFilesFixture, MissingFolderRaisesCreateTempFileWithItsFullPath)
{
    CUnicodeString missing = m_folder.Path(L"missing\\..\\gone");
    EXPECT_MESSAGE_EXCEPTION(CreateTempFileIn(missing), L"ERR_CREATE_TEMP_FILE", Wide(m_folder.Path(L"gone")));
}

TEST_F(CTempFilesFixture, FolderFallsBackToTheSystemTemporaryFolder)
{
    wchar_t system[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, system);
    std::wstring systemFolder(system, length - 1);  // without the trailing backslash

    EXPECT_EQ(systemFolder, ToStd(GetTempDirectory())) << "nothing configured";
    SetTempDirectory(m_folder.Path(L"not-there"));
    EXPECT_EQ(systemFolder, ToStd(GetTempDirectory())) << "a configured folder that does not exist";
    SetTempDirectory(m_folder.Path(L""));
    EXPECT_EQ(Wide(m_folder.Path(L"")), ToStd(GetTempDirectory()));
    CUnicodeString path = CreateTempFile();
    EXPECT_EQ(Wide(m_folder.Path(L"Velmora-outix-ng.log")), ToStd(path));
    DeleteTempFile(path);
}

TEST_F(CTempFilesFixture, KeepTempFilesOnlyUnregisters)
{
    CUnicodeString kept = CreateTempFileIn(m_folder.Path(L""));
    SetDebugFlags(GetDebugFlags() | DEBUG_FLAG_KEEP_TEMP_FILES);
    DeleteTempFile(kept);
    EXPECT_TRUE(FileExists(kept));
    EXPECT_FALSE(IsTempFileRegistered(kept));
    EXPECT_INTERNAL_ERROR(DeleteTempFile(kept), "tempfile.cpp");
    EXPECT_TRUE(FileExists(kept));

    CUnicodeString second = CreateTempFileIn(m_folder.Path(L""));
    DeleteAllTempFiles();
    EXPECT_TRUE(FileExists(second));
    EXPECT_FALSE(IsTempFileRegistered(second));
}

TEST_F(CTempFilesFixture, ShutDownDeletesEveryRegisteredFileUnderAnySpelling)
{
    CUnicodeString first = CreateTempFileIn(m_folder.Path(L""));
    CUnicodeString second = CreateTempFileIn(m_folder.Path(L""));
    std::wstring otherSpelling = ToStd(second);
    for (wchar_t& c : otherSpelling)
        c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
    EXPECT_TRUE(IsTempFileRegistered(otherSpelling.c_str()));
    SetTempDirectory(m_folder.Path(L""));

    // A file that is open elsewhere cannot be deleted; that is ignored.
    HANDLE holder = CreateFileW(first, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    TerminateTempFiles();
    CloseHandle(holder);
    EXPECT_FALSE(FileExists(second));
    EXPECT_FALSE(IsTempFileRegistered(first));
    EXPECT_FALSE(IsTempFileRegistered(second));
    wchar_t system[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, system);
    EXPECT_EQ(std::wstring(system, length - 1), ToStd(GetTempDirectory())) << "the configured folder is emptied";
    DeleteFileW(first);
}

// One file is one entry whichever way its path is spelled: each spelling finds it, deletes
// it once, and then no longer finds it.
TEST_F(CTempFilesFixture, EverySpellingOfAFileNamesItsOneEntry)
{
    struct SSpelling
    {
        const wchar_t* before;  // put in front of the file name
        const wchar_t* after;   // put behind it
        bool relative;          // relative to the folder, made the current one
    };
    const SSpelling spellings[] = {
        {L".\\", L"", false},      {L"sub\\..\\", L"", false}, {L"", L".", false},
        {L"sub\\.\\..\\", L"", false}, {L"", L"", true},       {L"..\\", L"", true},
    };
    wchar_t savedCurrent[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, savedCurrent);
    std::wstring folder = Wide(m_folder.Path());
    std::wstring folderName = folder.substr(folder.find_last_of(L'\\') + 1);
    for (const SSpelling& s : spellings)
    {
        SCOPED_TRACE(std::wstring(s.before) + L"|" + s.after);
        CUnicodeString path = CreateTempFileIn(m_folder.Path(L""));
        std::wstring name = ToStd(path).substr(folder.size() + 1);
        std::wstring spelled;
        if (s.relative)
        {
            ASSERT_TRUE(SetCurrentDirectoryW(m_folder.Path()));
            spelled = s.before + (*s.before ? folderName + L"\\" : L"") + name + s.after;
        }
        else
        {
            spelled = folder + L"\\" + s.before + name + s.after;
        }
        EXPECT_TRUE(IsTempFileRegistered(spelled.c_str())) << spelled;
        DeleteTempFile(spelled.c_str());
        EXPECT_FALSE(FileExists(path)) << spelled;
        EXPECT_FALSE(IsTempFileRegistered(path)) << spelled;
        EXPECT_INTERNAL_ERROR(DeleteTempFile(path), "tempfile.cpp");
        SetCurrentDirectoryW(savedCurrent);
    }

    // With the long-path prefix, in either case of its "UNC"-less form and of the name.
    for (bool upper : {false, true})
    {
        SCOPED_TRACE(upper ? "upper case" : "as made");
        CUnicodeString path = CreateTempFileIn(m_folder.Path(L""));
        std::wstring spelled = L"\\\\?\\" + ToStd(path);
        if (upper)
            for (wchar_t& c : spelled)
                c = static_cast<wchar_t>(towupper(c));
        EXPECT_TRUE(IsTempFileRegistered(spelled.c_str())) << spelled;
        DeleteTempFile(spelled.c_str());
        EXPECT_FALSE(FileExists(path)) << spelled;
        EXPECT_FALSE(IsTempFileRegistered(path)) << spelled;
        EXPECT_INTERNAL_ERROR(DeleteTempFile(path), "tempfile.cpp");
    }

    // The short (8.3) spelling of the file, where the system makes one.
    CUnicodeString path = CreateTempFileIn(m_folder.Path(L""));
    wchar_t shortPath[MAX_PATH + 1];
    DWORD length = GetShortPathNameW(path, shortPath, MAX_PATH + 1);
    ASSERT_TRUE(length > 0 && length <= MAX_PATH);
    EXPECT_NE(ToStd(path), std::wstring(shortPath)) << "no short name to test with";
    EXPECT_TRUE(IsTempFileRegistered(shortPath)) << shortPath;
    DeleteTempFile(shortPath);
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(IsTempFileRegistered(path));
}

// Several threads make temporary files in one folder at once, each named by the real seed:
// every name is new, every file is registered, and other threads delete them again under
// another spelling of their path.
TEST(TempFilesAcrossThreads, MadeByManyThreadsAndDeletedByOthers)
{
    CErrorCapture capture(true);
    CScratchFolder folder;
    const int kThreads = 4;
    const int kFilesPerThread = 25;
    std::vector<std::vector<std::wstring>> made(kThreads);
    auto run = [](int count, const std::function<void(int)>& work) {
        std::vector<std::thread> threads;
        for (int t = 0; t < count; ++t)
            threads.emplace_back(work, t);
        for (std::thread& thread : threads)
            thread.join();
    };
    run(kThreads, [&](int t) {
        for (int i = 0; i < kFilesPerThread; ++i)
            made[t].push_back(Wide(CreateTempFileIn(folder.Path())));
    });
    std::set<std::wstring> names;
    for (const std::vector<std::wstring>& files : made)
    {
        for (const std::wstring& file : files)
        {
            names.insert(file);
            EXPECT_TRUE(IsTempFileRegistered(file.c_str())) << file;
            EXPECT_TRUE(FileExists(file.c_str())) << file;
        }
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kFilesPerThread), names.size()) << "every name is new";
    // Each thread deletes the files another one made, spelled in upper case.
    run(kThreads, [&](int t) {
        for (const std::wstring& file : made[(t + 1) % kThreads])
        {
            std::wstring upper = file;
            for (wchar_t& c : upper)
                c = static_cast<wchar_t>(towupper(c));
            DeleteTempFile(upper.c_str());
        }
    });
    for (const std::wstring& file : names)
    {
        EXPECT_FALSE(IsTempFileRegistered(file.c_str())) << file;
        EXPECT_FALSE(FileExists(file.c_str())) << file;
    }
    EXPECT_TRUE(capture.Shown().empty()) << Wide(capture.Shown().front().text);
}

// Folders as applications name them: blanks inside and at the end of a name, names that
// take the file's path past 260 characters, and a folder of the in-memory file system.
// The file is made, registered, and deleted by DeleteTempFile and by the shut-down step.
TEST_F(CTempFilesFixture, FoldersWithBlanksLongNamesOrInMemoryHoldTemporaryFiles)
{
    const std::wstring scratch = Wide(m_folder.Path());
    const std::wstring folders[] = {
        scratch + L"\\a  folder with blanks",
        scratch + L"\\" + std::wstring(240 - scratch.size(), L'l'),
        scratch + L"\\" + std::wstring(250 - scratch.size(), L'm'),
        L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\temporary files here",
    };
    for (const std::wstring& name : folders)
    {
        CUnicodeString folder(name.c_str());
        GetFileSystemForPath(folder)->CreateDirectory(folder, false);
        for (int round = 0; round < 2; ++round)
        {
            CUnicodeString path = CreateTempFileIn(folder);
            CFileSystem* fileSystem = GetFileSystemForPath(path);
            EXPECT_EQ(0, wcsncmp(path, folder, folder.GetLength())) << Wide(path);
            EXPECT_TRUE(fileSystem->Exists(path, kExistsAnyEntry)) << Wide(path);
            EXPECT_TRUE(IsTempFileRegistered(path)) << Wide(path);
            if (round == 0)
                DeleteTempFile(path);
            else
                DeleteAllTempFiles();
            EXPECT_FALSE(fileSystem->Exists(path, kExistsAnyEntry)) << Wide(path);
            EXPECT_FALSE(IsTempFileRegistered(path)) << Wide(path);
        }
    }
    DeleteDirectoryTree(GetFileSystemForPath(folders[3].c_str()), folders[3].c_str(), true);
    EXPECT_TRUE(m_capture.Shown().empty()) << Wide(m_capture.Shown().front().text);
}

// A thread that makes and deletes temporary files while the framework is stopped and
// started again: what the shut-down deletes under it is an error of its own
// DeleteTempFile at most, and no file is left behind.
TEST(TempFilesAcrossThreads, MadeWhileTheFrameworkStopsAndStartsAgain)
{
    CErrorCapture capture(true);
    ASSERT_TRUE(InitializeFramework());
    LONG volatile stop = 0;
    std::vector<std::wstring> made;
    int otherErrors = 0;
    std::thread worker([&] {
        while (!InterlockedCompareExchange(&stop, 0, 0))
        {
            try
            {
                CUnicodeString path = CreateTempFile();
                made.push_back(Wide(path));
                DeleteTempFile(path);
            }
            catch (CException* error)
            {
                if (!dynamic_cast<CInternalError*>(error))
                    ++otherErrors;
                delete error;
            }
        }
    });
    for (int i = 0; i < 30; ++i)
    {
        DeinitializeFramework();
        Sleep(1);
        EXPECT_TRUE(InitializeFramework());
        Sleep(1);
    }
    InterlockedExchange(&stop, 1);
    worker.join();
    DeinitializeFramework();
    EXPECT_EQ(0, otherErrors);
    EXPECT_FALSE(made.empty());
    for (const std::wstring& file : made)
        EXPECT_FALSE(FileExists(file.c_str())) << file;
}
