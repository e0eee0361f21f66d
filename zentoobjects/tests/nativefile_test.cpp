// CNativeFile and CNativeFileSystem on real files in a scratch folder, the special
// folders (the shell's own answers are the oracle) and the application-data overrides.
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "filetestutils.h"
#include "nativefile.h"
#include "paths.h"
#include "scratchfolder.h"
#include <gtest/gtest.h>
#include <shlobj.h>
#include <cwctype>
#include <string>
#include <vector>

namespace
{
// Runs the native file system, CFile and CNativeFile against real files in a scratch folder, then
// checks the special-folder and application-data override lookups. Each test gets the
// NativeFileSystemTest fixture, which holds a CScratchFolder for building paths and reaches the
// registered native file system through Native(). Results are checked against direct Win32 or
// shell calls, or against the scratch folder's own ReadFile. Failures are checked with
// ExpectFileError, ExpectFileErrorKind and ExpectInternalError, which match the error code or kind
// and the name the exception carries. CIgnoringHandler records the error codes a search hands it
// while letting the search go on.
class NativeFileSystemTest : public testing::Test
{
protected:
    // The registry returns the base type, and the static_cast takes the FILE_SYSTEM_NATIVE entry
    // to be a CNativeFileSystem so tests can call its native-only members.
    CNativeFileSystem& Native() { return *static_cast<CNativeFileSystem*>(GetRegisteredFileSystem(FILE_SYSTEM_NATIVE)); }
    // Paths for every test are built with scratch.Path(...), so all files land inside this one
    // folder.
    CScratchFolder scratch;
};

// Ignores every search error it is given.
class CIgnoringHandler : public CFindFilesHandler
{
public:
    bool AcceptDirectory(const CUnicodeString&) override { return true; }
    bool HandleError(CFileException* error) override
    {
        // Returning true lets FindFiles return normally instead of throwing, and the code is kept
        // for the test to compare.
        codes.push_back(error->GetCode());
        return true;
    }
    // Codes are kept in the order the search reported them.
    std::vector<DWORD> codes;
};
}  // namespace

namespace
{
// A folder on a small volume of its own that a write can fill (the test run mounts one
// where the machine allows it and names it in ZO_SMALL_VOLUME); empty when there is none.
CUnicodeString SmallVolumeFolder()
{
    wchar_t path[MAX_PATH];
    // The call returns 0 when the variable is unset and returns the needed size (at least
    // MAX_PATH) when the buffer is too small, so both cases give no folder.
    DWORD length = GetEnvironmentVariableW(L"ZO_SMALL_VOLUME", path, MAX_PATH);
    ULARGE_INTEGER total;
    // The whole volume may hold at most 4 * 1024 * 1024 = 4,194,304 bytes, so the 8 MiB write
    // below can never fit.
    if (length == 0 || length >= MAX_PATH || !GetDiskFreeSpaceExW(path, nullptr, &total, nullptr) ||
        total.QuadPart > 4 * 1024 * 1024)
        return CUnicodeString();
    return CUnicodeString(path);
}
}  // namespace

// A disk that fills up in the middle of a write takes only part of it: the write fails
// with the disk's error instead of reporting success with the rest lost.
TEST_F(NativeFileSystemTest, AWriteThatFillsTheDiskFailsInsteadOfLosingItsRest)
{
    CUnicodeString folder = SmallVolumeFolder();
    if (folder.IsEmpty())
        GTEST_SKIP() << "no small volume to fill (ZO_SMALL_VOLUME)";
    wchar_t name[64];
    // The process ID in the name keeps two concurrent runs from writing the same file.
    swprintf(name, 64, L"\\filled-%lu.bin", GetCurrentProcessId());
    CUnicodeString path = folder + name;
    // 8 * 1024 * 1024 = 8,388,608 bytes is twice the largest volume accepted, and it still fits in
    // the int that Write takes.
    std::vector<char> bytes(8 * 1024 * 1024, 'x');  // more than the volume holds
    DWORD code = 0;
    {
        // The inner scope closes the file before DeleteFileW runs, so the partly written file can
        // be removed.
        CFile file(path, 0x1032);
        try
        {
            file.Write(bytes.data(), static_cast<int>(bytes.size()));
        }
        catch (CFileException* error)
        {
            code = error->GetCode();
            // Exceptions are thrown as pointers, and the catcher deletes them.
            delete error;
        }
    }
    DeleteFileW(path);
    // code stays 0 only when Write returned without throwing.
    EXPECT_NE(0u, code) << "the write reported success while the disk took only part of it";
}

// Names as applications give them: dots, blanks, "=", a 255-character name, a folder chain
// longer than 260 characters in the long-path form, other case. Each one is written,
// found, copied, listed, read back under another spelling and deleted on the disk.
TEST_F(NativeFileSystemTest, EveryAllowedNameIsWrittenFoundCopiedListedAndDeleted)
{
    // 251 letters plus ".txt" make a 255-character name.
    std::wstring longName(251, L'L');
    longName += L".txt";
    CUnicodeString deep = CUnicodeString(L"\\\\?\\") + scratch.Path();
    for (int level = 0; level < 3; ++level)
    {
        deep += L"\\";
        deep += CUnicodeString(std::wstring(100, static_cast<wchar_t>(L'a' + level)).c_str());
    }
    // false lets an existing chain pass, so only a failure to create it stops the test.
    Native().CreateDirectory(deep, false);
    ASSERT_TRUE(Native().DirectoryExists(deep));
    struct SNameCase
    {
        CUnicodeString folder;
        const wchar_t* name;
    } cases[] = {{scratch.Path(), L"a.b.c"},   {scratch.Path(), L"with blank.txt"}, {scratch.Path(), L"k=v.ini"},
                 {scratch.Path(), longName.c_str()}, {deep, L"Deep File.txt"},       {deep, longName.c_str()}};
    for (const SNameCase& c : cases)
    {
        SCOPED_TRACE(Narrow(c.folder + L"\\" + c.name));
        // Each case writes 7 bytes under its exact spelling before any lookup.
        CUnicodeString path = c.folder + L"\\" + c.name;
        {
            CFile file(path, 0x1022);
            file.Write("content", 7);
        }
        // The upper-case copy checks that lookups and deletes ignore case. The prefix has no
        // letters, so it stays the same.
        std::wstring upperText(path.GetString());
        for (wchar_t& ch : upperText)
            ch = towupper(ch);
        CUnicodeString upper(upperText.c_str());
        // The file must be found under the spelling it was written with and under the upper-case
        // one.
        EXPECT_TRUE(Native().Exists(path, 0xFF00FF00));
        EXPECT_TRUE(Native().Exists(upper, 0x21));
        CFileInfo status;
        Native().GetFileStatus(path, status);
        EXPECT_EQ(7u, status.size);
        // GetFileStatus returns the bare name, not the full path.
        EXPECT_EQ(Narrow(c.name), Narrow(status.name));
        CUnicodeString copy = c.folder + L"\\copied.bin";
        // The destination comes first and the source second.
        Native().Copy(copy, path);
        {
            CFile file(copy, 0x21);
            char read[8] = {};
            EXPECT_EQ(7, file.Read(read, 8));
            EXPECT_EQ("content", std::string(read));
        }
        CFileNameArray listed;
        ListFiles(listed, c.folder, CUnicodeString(L"*"));
        // The first long folder level also sits in the scratch folder, so a count of 2 shows that
        // ListFiles returns only the original file and the copy, not folders.
        ASSERT_EQ(2, listed.GetCount());
        // The listing order is not checked here, so the name may be in either slot.
        EXPECT_TRUE(ComparePaths(c.name, listed[0]) == 0 || ComparePaths(c.name, listed[1]) == 0);
        Native().Delete(copy);
        // Deleting by the upper-case spelling must remove the file written under the original one.
        EXPECT_TRUE(Native().TryDelete(upper));
        EXPECT_FALSE(Native().Exists(path, 0xFF00FF00));
    }
    // Removing the first 100-letter level takes the whole chain with it. scratch.Path gives no
    // prefix, so the prefix is added to reach past 260 characters.
    DeleteDirectoryTree(&Native(), CUnicodeString(L"\\\\?\\") + scratch.Path(std::wstring(100, L'a').c_str()), false);
    EXPECT_FALSE(Native().DirectoryExists(deep));
}

// A quote is no part of a name: opening it fails through the error path, and it exists not.
TEST_F(NativeFileSystemTest, ANameWithAQuoteIsRefusedThroughTheErrorPath)
{
    // The quote characters make the name invalid for the file system.
    CUnicodeString path = scratch.Path(L"say \"hi\".txt");
    EXPECT_FALSE(Native().Exists(path, 0xFF00FF00));
    CFileException* caught = nullptr;
    try
    {
        CFile file(path, 0x1022);
    }
    catch (CFileException* error)
    {
        caught = error;
    }
    // ASSERT stops the test before the dereference when nothing was thrown.
    ASSERT_NE(nullptr, caught);
    EXPECT_NE(0u, caught->GetCode());
    delete caught;
}

// Two file objects of one file that share it: each sees what the other wrote, at once; a
// third that wants it alone is refused at once (32), without waiting for the others.
TEST_F(NativeFileSystemTest, TwoFileObjectsOfOneFileSeeEachOthersWritesAndAnExclusiveOpenFailsAtOnce)
{
    CUnicodeString path = scratch.Path(L"shared.bin");
    CFile first(path, 0x3043);
    CFile second(path, 0x3043);
    first.Write("abc", 3);
    // Each object keeps its own position, so the second one must move past the 3 bytes the first
    // one wrote.
    second.Seek(3, SEEK_FROM_START);
    second.Write("XYZ", 3);
    char read[8] = {};
    first.Seek(0, SEEK_FROM_START);
    // Read returns 6 of the 8 bytes asked for, and "XYZ" shows the second object's write is
    // visible through the first at once.
    EXPECT_EQ(6, first.Read(read, 8));
    EXPECT_EQ("abcXYZ", std::string(read));
    EXPECT_EQ(6, second.GetLength());
    DWORD code = 0;
    try
    {
        // An open that asks for the file alone must fail at once with ERROR_SHARING_VIOLATION
        // while the other two still hold it.
        CFile alone(path, 0x1032);
    }
    catch (CFileException* error)
    {
        code = error->GetCode();
        delete error;
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), code);
    // Both handles are closed before ReadFile opens the file on its own.
    first.Close();
    second.Close();
    EXPECT_EQ("abcXYZ", CScratchFolder::ReadFile(path));
}

// Another program deletes the file while it is being created anew: the create makes it
// again, and never fails because the file it meant to replace is gone (the deleter holding
// the file for a moment may refuse it, 32, as any other program may).
TEST_F(NativeFileSystemTest, CreatingAFileThatAnotherProgramDeletesMeanwhileStillCreatesIt)
{
    struct SDeleter
    {
        CUnicodeString path;
        // stop is volatile and set with InterlockedExchange so the deleter thread sees the change
        // and leaves its loop.
        volatile LONG stop;
    } deleter = {scratch.Path(L"contested.txt"), 0};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) WINAPI -> DWORD
        {
            SDeleter* d = static_cast<SDeleter*>(parameter);
            // The thread deletes the file again and again with no pause, to hit the moment between
            // the old file going away and the new one being made.
            while (!d->stop)
                DeleteFileW(d->path);
            return 0;
        },
        &deleter, 0, nullptr);
    int missing = 0;
    // 2000 creates give the race many chances to happen.
    for (int i = 0; i < 2000; ++i)
    {
        try
        {
            CFile file(deleter.path, 0x1022);
        }
        catch (CFileException* error)
        {
            // Only ERROR_FILE_NOT_FOUND counts. A sharing violation while the deleter holds the
            // file is allowed, as the test's comment says.
            missing += error->GetCode() == ERROR_FILE_NOT_FOUND ? 1 : 0;
            delete error;
        }
    }
    InterlockedExchange(&deleter.stop, 1);
    // The thread reads deleter, a local, so the wait must finish before the function returns.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(0, missing) << "creates that failed because the old file was gone";
}

TEST_F(NativeFileSystemTest, FileReadWriteSeekAndLength)
{
    CUnicodeString path = scratch.Path(L"data.bin");
    // The open mode makes a new file for reading and writing, as the Write and Read calls below
    // need.
    CFile file(path, 0x4033);
    EXPECT_EQ(Narrow(path), Narrow(file.GetFileName()));
    file.Write("0123456789", 10);
    EXPECT_EQ(10, file.GetLength());
    // After writing 10 bytes the position is at the end.
    EXPECT_TRUE(file.IsEOF());
    // Seek returns the new position counted from the start of the file.
    EXPECT_EQ(4, file.Seek(4, SEEK_FROM_START));
    char buffer[16] = {};
    EXPECT_EQ(3, file.Read(buffer, 3));
    EXPECT_EQ("456", std::string(buffer));
    // Reading 3 bytes from 4 leaves the position at 7, and 7 + 2 = 9.
    EXPECT_EQ(9, file.Seek(2, SEEK_FROM_CURRENT));
    // From the end, 10 - 2 = 8.
    EXPECT_EQ(8, file.Seek(-2, SEEK_FROM_END));
    EXPECT_EQ(10, file.SeekToEnd());
    // Cutting the file from 10 bytes to 6 while the position is at 10 leaves the position at the
    // new end, 6.
    file.SetLength(6);
    EXPECT_EQ(6, file.GetLength());
    EXPECT_EQ(6, file.GetPosition());
    file.Flush();
    file.Seek(0, SEEK_FROM_START);
    EXPECT_EQ(6, file.Read(buffer, 16));
    // A read at the end returns 0 and does not throw.
    EXPECT_EQ(0, file.Read(buffer, 16));
    file.Close();
    EXPECT_EQ("012345", CScratchFolder::ReadFile(path));

    // Beyond 4 GiB positions travel in both halves; the file stays sparse on most systems.
    CFile big(scratch.Path(L"big.bin"), 0x3043);
    // 0x100000005 is 4 GiB + 5: the high half is 1 and the low half is 5. A position kept only in
    // 32 bits would come back as 5.
    EXPECT_EQ(0x100000005LL, big.Seek(0x100000005LL, SEEK_FROM_START));
    EXPECT_EQ(0x100000005LL, big.GetPosition());
}

TEST_F(NativeFileSystemTest, FileErrorsCarryTheCodeAndTheFullName)
{
    CUnicodeString existing = scratch.Path(L"exists.txt");
    CScratchFolder::WriteFile(existing, "keep");
    CFile file;
    // The open mode refuses an existing file. The failed open must leave the object closed and the
    // contents untouched.
    ExpectFileError([&] { file.Open(existing, 0x4033); }, ERROR_FILE_EXISTS, existing);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ("keep", CScratchFolder::ReadFile(existing));

    CUnicodeString missing = scratch.Path(L"missing.txt");
    ExpectFileError([&] { file.Open(missing, 0x21); }, ERROR_FILE_NOT_FOUND, missing);
    CUnicodeString spelled = scratch.Path() + L"/sub/../missing.txt";
    // The error names the full, normalized path: "/sub/.." collapses and the slash becomes a
    // backslash, so the name matches missing.
    ExpectFileError([&] { file.Open(spelled, 0x21); }, ERROR_FILE_NOT_FOUND, missing);

    CNativeFile native;
    // The Win32-style Open on CNativeFile reports the same code and name as CFile.
    ExpectFileError([&] { native.Open(missing, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
                    ERROR_FILE_NOT_FOUND, missing);
    EXPECT_FALSE(native.IsOpen());
}

TEST_F(NativeFileSystemTest, ClosedNativeFilesRefuseWork)
{
    CNativeFile file;
    char byte = 0;
    // A zero-byte read on a closed file returns 0, while a one-byte read is an internal error.
    EXPECT_EQ(0, file.Read(&byte, 0));
    ExpectInternalError([&] { file.Read(&byte, 1); }, L"nativefile.cpp");
    ExpectInternalError([&] { file.GetLength(); }, L"nativefile.cpp");
    ExpectInternalError([&] { file.GetFileName(); }, L"nativefile.cpp");
    // Close and Abort on a file that is not open do not throw.
    file.Close();
    file.Abort();

    CUnicodeString path = scratch.Path(L"once.txt");
    file.Open(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Opening an object that is already open is an internal error and does not reopen it.
    ExpectInternalError([&] { file.Open(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr); },
                        L"nativefile.cpp");
    // A null buffer with a nonzero count is refused.
    ExpectInternalError([&] { file.Write(nullptr, 1); }, L"nativefile.cpp");
    // Abort closes the handle and resets it to INVALID_HANDLE_VALUE.
    file.Abort();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.GetHandle() == INVALID_HANDLE_VALUE);

    // This is a separate, unregistered instance, built here to test the CloseFile argument checks.
    CNativeFileSystem fileSystem;
    ExpectInternalError([&] { fileSystem.CloseFile(nullptr, false); }, L"nativefilesystem.cpp");
    // The file made by the earlier Open still exists, so OPEN_EXISTING succeeds.
    CBaseFile* opened = fileSystem.OpenFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr, 0);
    EXPECT_EQ(Narrow(path), Narrow(opened->GetFileName()));
    fileSystem.CloseFile(opened, false);
}

TEST_F(NativeFileSystemTest, ExistsAndDirectoryExists)
{
    CUnicodeString file = scratch.Path(L"f.txt");
    CScratchFolder::WriteFile(file, "x");
    CUnicodeString folder = scratch.Path(L"folder");
    CreateDirectoryW(folder, nullptr);

    // kExistsAnyEntry matches folders as well as files, while the open-based check further down
    // matches only files.
    EXPECT_TRUE(Native().Exists(file, kExistsAnyEntry));
    EXPECT_TRUE(Native().Exists(file, 0x21));
    EXPECT_TRUE(Native().Exists(folder, kExistsAnyEntry));
    EXPECT_FALSE(Native().Exists(folder, 0x21));  // a directory does not open as a file
    EXPECT_FALSE(Native().Exists(scratch.Path(L"none"), kExistsAnyEntry));
    EXPECT_FALSE(Native().Exists(scratch.Path(L"none"), 0x21));
    EXPECT_FALSE(Native().Exists(CUnicodeString(), kExistsAnyEntry));
    // This flag value is refused as an internal error, not answered with false.
    ExpectInternalError([&] { Native().Exists(file, 0x01); }, L"nativefilesystem.cpp");

    EXPECT_TRUE(Native().DirectoryExists(folder));
    EXPECT_TRUE(Native().DirectoryExists(folder + L"\\"));
    // A drive root counts as a directory in all three spellings, with or without a separator.
    EXPECT_TRUE(Native().DirectoryExists(L"C:\\"));
    EXPECT_TRUE(Native().DirectoryExists(L"C:/"));
    EXPECT_TRUE(Native().DirectoryExists(L"C:"));
    EXPECT_FALSE(Native().DirectoryExists(file));
    EXPECT_FALSE(Native().DirectoryExists(scratch.Path(L"none")));
    EXPECT_FALSE(Native().DirectoryExists(CUnicodeString()));
    // 40000 characters is more than the 32767 a Windows path may have. DirectoryExists answers
    // false and does not throw.
    std::wstring tooLong(40000, L'a');
    EXPECT_FALSE(Native().DirectoryExists(tooLong.c_str()));  // the full name is refused
}

TEST_F(NativeFileSystemTest, CreateDirectoryMakesEveryMissingLevel)
{
    // The trailing backslash must not produce an empty last level.
    CUnicodeString deep = scratch.Path(L"a\\b\\c\\");
    Native().CreateDirectory(deep, true);
    EXPECT_TRUE(Native().DirectoryExists(scratch.Path(L"a")));
    EXPECT_TRUE(Native().DirectoryExists(scratch.Path(L"a\\b")));
    EXPECT_TRUE(Native().DirectoryExists(scratch.Path(L"a\\b\\c")));
    Native().CreateDirectory(deep, false);  // an existing directory is fine
    // With true, an existing directory fails with ERROR_ALREADY_EXISTS, and the error names the
    // path as it was given.
    ExpectFileError([&] { Native().CreateDirectory(deep, true); }, ERROR_ALREADY_EXISTS, deep);
    // Forward slashes are taken as separators.
    CUnicodeString slashes = scratch.Path() + L"/x/y";
    Native().CreateDirectory(slashes, true);
    EXPECT_TRUE(Native().DirectoryExists(scratch.Path(L"x\\y")));
    CUnicodeString overFile = scratch.Path(L"plain.txt");
    CScratchFolder::WriteFile(overFile, "x");
    // A file in the middle of the chain makes the rest unreachable, so the error is
    // ERROR_PATH_NOT_FOUND and it names the full requested path.
    ExpectFileError([&] { Native().CreateDirectory(overFile + L"\\sub", true); }, ERROR_PATH_NOT_FOUND,
                    overFile + L"\\sub");
}

// A file of the name is no directory, with or without fail-if-exists.
TEST_F(NativeFileSystemTest, CreateDirectoryWhereAFileIsFailsWithAlreadyExists)
{
    CUnicodeString file = scratch.Path(L"taken");
    CScratchFolder::WriteFile(file, "x");
    // Both flag values must fail the same way when a file holds the name.
    for (bool failIfExists : {false, true})
    {
        ExpectFileError([&] { Native().CreateDirectory(file, failIfExists); }, ERROR_ALREADY_EXISTS, file);
        EXPECT_FALSE(Native().DirectoryExists(file));
    }
}

// The system also matches a search's mask against the short (8.3) names it makes for long
// ones: a listing holds only the names that match themselves.
TEST_F(NativeFileSystemTest, MasksMatchNamesNotTheirShortNames)
{
    // b.msix, c.msi_old and readme.txt.bak get 8.3 short names with three-letter extensions that
    // can match *.msi or *.txt, so leaving them out shows the mask is matched against the long
    // names only.
    const wchar_t* names[] = {L"a.msi", L"b.msix", L"c.msi_old", L"long name.msi", L"d.txt", L"readme.txt.bak"};
    for (const wchar_t* name : names)
        CScratchFolder::WriteFile(scratch.Path(name), "x");
    struct SCase
    {
        const wchar_t* masks;
        std::vector<std::string> listed;
    } cases[] = {
        {L"*.msi", {"a.msi", "long name.msi"}},
        {L"*.MSI;*.txt", {"a.msi", "d.txt", "long name.msi"}},
        {L"*.msi*", {"a.msi", "b.msix", "c.msi_old", "long name.msi"}},
        {L"*.txt", {"d.txt"}},
        {L"b*.msi", {}},
    };
    for (const SCase& c : cases)
    {
        CFileNameArray listed;
        // Several masks are split by ';' and matched without regard to case, so *.MSI finds a.msi.
        ListFiles(listed, scratch.Path(), c.masks);
        std::vector<std::string> got;
        for (int i = 0; i < listed.GetCount(); ++i)
            got.push_back(Narrow(listed[i]));
        // The expected lists are in name order, so ListFiles must return sorted names.
        EXPECT_EQ(c.listed, got) << Narrow(c.masks);
    }
}

TEST_F(NativeFileSystemTest, RenameMoveAndDelete)
{
    CUnicodeString a = scratch.Path(L"a.txt");
    CUnicodeString b = scratch.Path(L"b.txt");
    CUnicodeString c = scratch.Path(L"c.txt");
    CScratchFolder::WriteFile(a, "A");
    CScratchFolder::WriteFile(b, "B");
    // Rename never overwrites. The error names the existing target b, and a keeps its contents.
    ExpectFileError([&] { Native().Rename(a, b); }, ERROR_ALREADY_EXISTS, b);
    EXPECT_EQ("A", CScratchFolder::ReadFile(a));
    Native().Rename(a, c);
    EXPECT_EQ("A", CScratchFolder::ReadFile(c));

    // Move takes the destination first: c's contents replace b, and c is gone.
    Native().Move(b, c);  // replaces b
    EXPECT_EQ("A", CScratchFolder::ReadFile(b));
    EXPECT_FALSE(Native().Exists(c, kExistsAnyEntry));
    // MoveWithinVolume uses the same order, moving b back to c.
    Native().MoveWithinVolume(c, b);
    EXPECT_EQ("A", CScratchFolder::ReadFile(c));
    // The source is missing, and the error names a, the first argument.
    ExpectFileError([&] { Native().Move(a, scratch.Path(L"none.txt")); }, ERROR_FILE_NOT_FOUND, a);

    EXPECT_TRUE(Native().TryDelete(c));
    // TryDelete answers false for a missing file, while Delete throws ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(Native().TryDelete(c));
    ExpectFileError([&] { Native().Delete(c); }, ERROR_FILE_NOT_FOUND, c);
}

TEST_F(NativeFileSystemTest, CopyReplacesTargetsAndNamesMissingFolders)
{
    CUnicodeString source = scratch.Path(L"source.txt");
    CUnicodeString target = scratch.Path(L"target.txt");
    CScratchFolder::WriteFile(source, "new content");
    CScratchFolder::WriteFile(target, "old");
    // Copy also takes the destination first and overwrites an existing target.
    Native().Copy(target, source);
    EXPECT_EQ("new content", CScratchFolder::ReadFile(target));

    CUnicodeString intoMissing = scratch.Path(L"missing\\copy.txt");
    // A missing destination folder gives the FILE_ERROR_BAD_PATH kind, and the error names that
    // folder with its trailing backslash.
    ExpectFileErrorKind([&] { Native().Copy(intoMissing, source); }, FILE_ERROR_BAD_PATH, scratch.Path(L"missing\\"));
    ExpectFileError([&] { Native().Copy(target, scratch.Path(L"none.txt")); }, ERROR_FILE_NOT_FOUND,
                    scratch.Path(L"none.txt"));
    // The failed copies leave the earlier target contents in place.
    EXPECT_EQ("new content", CScratchFolder::ReadFile(target));
}

TEST_F(NativeFileSystemTest, CopyOntoItselfKeepsTheFile)
{
    CUnicodeString file = scratch.Path(L"Self.txt");
    CScratchFolder::WriteFile(file, "precious");
    // The three spellings are the exact path, a change of case with a forward slash, and one with
    // "..", "." and a folder that does not exist.
    const CUnicodeString spellings[] = {file, scratch.Path() + L"/self.TXT",
                                        scratch.Path() + L"\\sub\\..\\.\\Self.txt"};
    for (const CUnicodeString& other : spellings)
    {
        SCOPED_TRACE(Narrow(other));
        // Copying a file onto itself, in either direction, fails with ERROR_SHARING_VIOLATION
        // naming the destination, so the file is never truncated.
        ExpectFileError([&] { Native().Copy(other, file); }, ERROR_SHARING_VIOLATION, other);
        ExpectFileError([&] { Native().Copy(file, other); }, ERROR_SHARING_VIOLATION, file);
        EXPECT_EQ("precious", CScratchFolder::ReadFile(file));
    }
}

TEST_F(NativeFileSystemTest, CopyOntoADirectoryLeavesItAlone)
{
    CUnicodeString source = scratch.Path(L"s.txt");
    CScratchFolder::WriteFile(source, "x");
    CUnicodeString folder = scratch.Path(L"folder");
    CreateDirectoryW(folder, nullptr);
    CScratchFolder::WriteFile(folder + L"\\inside.txt", "inside");
    // A folder as destination gives the access-denied kind, and the files in it stay as they were.
    ExpectFileErrorKind([&] { Native().Copy(folder, source); }, FILE_ERROR_ACCESS_DENIED, folder);
    EXPECT_EQ("inside", CScratchFolder::ReadFile(folder + L"\\inside.txt"));
}

TEST_F(NativeFileSystemTest, FreeSpace)
{
    ULARGE_INTEGER available;
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, nullptr, nullptr));
    // Free space is turned into kilobytes and capped at the largest int, because FreeSpaceKB
    // returns int. For example, 3 TiB free is 3,221,225,472 KB, which caps at 2,147,483,647.
    UINT64 expected = available.QuadPart / 1024;
    if (expected > 2147483647u)
        expected = 2147483647u;
    // Any path on the drive works, and the answer is for the drive's root.
    int kilobytes = Native().FreeSpaceKB(L"C:/some/folder");
    EXPECT_GT(kilobytes, 0);
    // 65536 KB (64 MiB) of tolerance absorbs changes that other programs make to free space
    // between the two calls.
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(kilobytes), 65536.0);
    // A failure names the root that was asked, with the code the system gave for it.
    const wchar_t* root = L"\\\\no-such-server-zo\\share\\";
    // The code for an unreachable server can vary, so it is read from the system first and the
    // test then expects that same code.
    ASSERT_FALSE(GetDiskFreeSpaceExW(root, &available, nullptr, nullptr));
    DWORD code = GetLastError();
    // The request uses forward slashes, and the error names the root in backslash form with a
    // trailing separator.
    ExpectFileError([&] { Native().FreeSpaceKB(L"//no-such-server-zo/share/x"); }, code, root);
}

TEST_F(NativeFileSystemTest, DirectoryEmptinessAndListing)
{
    CUnicodeString folder = scratch.Path(L"list");
    CreateDirectoryW(folder, nullptr);
    EXPECT_TRUE(Native().IsDirectoryEmpty(folder));
    CScratchFolder::WriteFile(folder + L"\\one.txt", "12345");
    CreateDirectoryW(folder + L"\\sub", nullptr);
    EXPECT_FALSE(Native().IsDirectoryEmpty(folder));
    // A missing parent gives ERROR_PATH_NOT_FOUND and names the full requested path.
    ExpectFileError([&] { Native().IsDirectoryEmpty(scratch.Path(L"none\\deeper")); }, ERROR_PATH_NOT_FOUND,
                    scratch.Path(L"none\\deeper"));

    CFileInfoArray found;
    // The placeholder entry shows that FindFiles replaces the array's contents: the count after
    // the call is 2, not 3.
    found.Add(CFileInfo());
    Native().FindFiles(folder, found, L"*", nullptr);
    // Exactly one file and one subfolder are reported, so "." and ".." are left out.
    ASSERT_EQ(2, found.GetCount());
    const CFileInfo& file = found[0].IsDirectory() ? found[1] : found[0];
    EXPECT_EQ("one.txt", Narrow(file.name));
    // fullPath joins the searched folder and the name.
    EXPECT_EQ(Narrow(folder + L"\\one.txt"), Narrow(file.fullPath));
    EXPECT_EQ(5u, file.size);
    EXPECT_FALSE(file.lastWriteTime.IsNoTime());

    // A mask that matches nothing leaves the array empty.
    Native().FindFiles(folder, found, L"*.none", nullptr);
    EXPECT_EQ(0, found.GetCount());
    ExpectFileError([&] { Native().FindFiles(scratch.Path(L"none\\deeper"), found, L"*", nullptr); },
                    ERROR_PATH_NOT_FOUND, scratch.Path(L"none\\deeper"));
    CIgnoringHandler handler;
    // With a handler that returns true, the same missing folder is reported to it once and nothing
    // is thrown.
    Native().FindFiles(scratch.Path(L"none\\deeper"), found, L"*", &handler);
    EXPECT_EQ((std::vector<DWORD>{ERROR_PATH_NOT_FOUND}), handler.codes);
}

TEST_F(NativeFileSystemTest, FileStatusRoundTrip)
{
    CUnicodeString path = scratch.Path(L"status.txt");
    CScratchFolder::WriteFile(path, "abc");
    CFileInfo info;
    Native().GetFileStatus(path, info);
    EXPECT_EQ("status.txt", Narrow(info.name));
    EXPECT_EQ(Narrow(path), Narrow(info.fullPath));
    EXPECT_EQ(3u, info.size);

    CFileInfo wanted = info;
    wanted.lastWriteTime = CTime(130000000000000000LL);  // 2012
    wanted.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    // The new time and attributes are written back in one call.
    Native().SetFileStatus(path, wanted);
    CFileInfo after;
    Native().GetFileStatus(path, after);
    EXPECT_EQ(130000000000000000LL, after.lastWriteTime.GetValue());
    // Only the two bits that were set are compared, since the system may add other attribute bits.
    EXPECT_EQ(wanted.attributes, after.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

    // Only attributes, no times: the read-only file becomes writable again.
    CFileInfo attributesOnly;
    // A fresh CFileInfo sets no times. Clearing the read-only bit lets the file be written again,
    // and the time set earlier stays.
    attributesOnly.attributes = FILE_ATTRIBUTE_ARCHIVE;
    Native().SetFileStatus(path, attributesOnly);
    EXPECT_EQ(0u, Native().GetAttributes(path) & FILE_ATTRIBUTE_READONLY);
    Native().GetFileStatus(path, after);
    EXPECT_EQ(130000000000000000LL, after.lastWriteTime.GetValue());

    // Both reading and writing the status of a missing file fail with ERROR_FILE_NOT_FOUND naming
    // it.
    ExpectFileError([&] { Native().GetFileStatus(scratch.Path(L"none"), after); }, ERROR_FILE_NOT_FOUND,
                    scratch.Path(L"none"));
    ExpectFileError([&] { Native().SetFileStatus(scratch.Path(L"none"), wanted); }, ERROR_FILE_NOT_FOUND,
                    scratch.Path(L"none"));
}

TEST_F(NativeFileSystemTest, DeleteDirectoryTreeOnDisk)
{
    CUnicodeString root = scratch.Path(L"tree");
    Native().CreateDirectory(root + L"\\a\\b", true);
    CScratchFolder::WriteFile(root + L"\\a\\b\\f.txt", "x");
    CScratchFolder::WriteFile(root + L"\\locked.txt", "x");
    // A read-only file, and a read-only folder on the way to f.txt, test whether the delete forces
    // past those attributes.
    SetFileAttributesW(root + L"\\locked.txt", FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(root + L"\\a", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);

    // Without forcing, the delete stops at locked.txt with ERROR_ACCESS_DENIED, and the file
    // survives.
    ExpectFileError([&] { DeleteDirectoryTree(&Native(), root, false); }, ERROR_ACCESS_DENIED,
                    root + L"\\locked.txt");
    EXPECT_TRUE(Native().Exists(root + L"\\locked.txt", kExistsAnyEntry));

    // With forcing, the read-only entries are removed as well.
    DeleteDirectoryTree(&Native(), root, true);
    EXPECT_FALSE(Native().Exists(root, kExistsAnyEntry));
    // A tree that is already gone gives ERROR_FILE_NOT_FOUND even when forcing.
    ExpectFileError([&] { DeleteDirectoryTree(&Native(), root, true); }, ERROR_FILE_NOT_FOUND, root);
}

TEST(SpecialFolders, ApplicationDataIsTheShellsAnswer)
{
    wchar_t shell[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell)));
    EXPECT_EQ(CSIDL_APPDATA, GetSpecialFolderCsidl(SPECIAL_FOLDER_APPDATA));
    // GetSpecialFolderPath adds a backslash to the shell's path.
    EXPECT_EQ(Narrow(shell) + "\\", Narrow(GetSpecialFolderPath(SPECIAL_FOLDER_APPDATA)));
}

TEST(SpecialFolders, FolderIdsStandForTheirCsidlValues)
{
    // The shell's numbers, written out rather than taken from its header.
    const int csidls[SPECIAL_FOLDER_COUNT] = {48, 29, 26, 10, 47, 30, 35, 25, 46, 31, 23, 22, 24, 45, 3,
                                              33, 0,  16, 17, 6,  20, 34, 1,  32, 28, 13, 39, 19, 18, 5,
                                              4,  27, 40, 38, 43, 2,  8,  9,  11, 7,  37, 21, 36};
    // The table's index is the folder ID, so every ID from 0 to SPECIAL_FOLDER_COUNT - 1 is
    // compared.
    for (int id = 0; id < SPECIAL_FOLDER_COUNT; ++id)
        EXPECT_EQ(csidls[id], GetSpecialFolderCsidl(id)) << id;
}

TEST(SpecialFolders, EveryIdAnswersWithATrailingSeparator)
{
    for (int id = 0; id < SPECIAL_FOLDER_COUNT; ++id)
    {
        SCOPED_TRACE(id);
        try
        {
            // A folder that does not exist on this machine may throw. Any answer that comes back
            // must be non-empty and end in a backslash.
            CUnicodeString path = GetSpecialFolderPath(id);
            ASSERT_FALSE(path.IsEmpty());
            EXPECT_EQ(L'\\', path[path.GetLength() - 1]);
        }
        catch (CException* error)
        {
            // A folder the shell does not know at all is a COM failure, nothing else.
            EXPECT_NE(nullptr, dynamic_cast<CComException*>(error));
            delete error;
        }
    }
    // The network folder has no path of its own: the answer comes from its ID list.
    LPITEMIDLIST list = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_NETWORK, &list)));
    wchar_t fromList[MAX_PATH] = L"";
    // When the ID list gives no file-system path, the expected answer is a lone backslash.
    std::string expected = SHGetPathFromIDListW(list, fromList) ? Narrow(fromList) + "\\" : "\\";
    ILFree(list);
    // ID 28 is compared with the answer built from CSIDL_NETWORK.
    EXPECT_EQ(expected, Narrow(GetSpecialFolderPath(28)));
    EXPECT_EQ(Narrow(GetWindowsFolderPath()) + "\\", Narrow(GetSpecialFolderPath(SPECIAL_FOLDER_WINDOWS)));
}

TEST(SpecialFolders, UnknownIdsAreConsistencyFailures)
{
    // IDs just past the table and below zero are internal errors, not shell calls.
    ExpectInternalError([] { GetSpecialFolderPath(SPECIAL_FOLDER_COUNT); }, L"nativefilesystem.cpp");
    ExpectInternalError([] { GetSpecialFolderPath(-1); }, L"nativefilesystem.cpp");
    // After clearing, the next lookup must give the same value as before.
    ClearNativeFileSystemTables();  // the table is built again on the next use
    EXPECT_EQ(CSIDL_COMMON_APPDATA, GetSpecialFolderCsidl(SPECIAL_FOLDER_COMMON_APPDATA));
}

TEST(FolderOverrides, InitializedFromTheApplicationDataFolders)
{
    // The second argument is added as written to each application-data folder, including its
    // forward slash.
    InitializeFolderOverrides(2, L"Velmora/zo-test");
    // The special-folder path already ends in a backslash, so the two parts join with no extra
    // separator.
    EXPECT_EQ(Narrow(GetSpecialFolderPath(SPECIAL_FOLDER_LOCAL_APPDATA)) + "Velmora/zo-test",
              Narrow(GetFolderOverride(2, APPDATA_LOCAL)));
    EXPECT_EQ(Narrow(GetSpecialFolderPath(SPECIAL_FOLDER_APPDATA)) + "Velmora/zo-test",
              Narrow(GetFolderOverride(2, APPDATA_ROAMING)));
    EXPECT_EQ(Narrow(GetSpecialFolderPath(SPECIAL_FOLDER_COMMON_APPDATA)) + "Velmora/zo-test",
              Narrow(GetFolderOverride(2, APPDATA_COMMON)));

    // Setting one slot and kind replaces just that entry.
    SetFolderOverride(1, APPDATA_COMMON, L"D:\\elsewhere");
    EXPECT_EQ("D:\\elsewhere", Narrow(GetFolderOverride(1, APPDATA_COMMON)));
    // A kind of 3 and a slot of 0 are refused as internal errors.
    ExpectInternalError([] { SetFolderOverride(1, 3, L"x"); }, L"nativefilesystem.cpp");
    ExpectInternalError([] { SetFolderOverride(0, APPDATA_LOCAL, L"x"); }, L"nativefilesystem.cpp");
    // The refused calls leave the earlier override in place.
    EXPECT_EQ("D:\\elsewhere", Narrow(GetFolderOverride(1, APPDATA_COMMON)));
}
