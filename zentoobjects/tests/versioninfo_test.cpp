// Version information (first translation only) and the DLL object, over two
// resource-only test libraries built beside this suite.
#include "dlltools.h"
#include "errorcapture.h"
#include "message.h"
#include "module.h"
#include "scratchfolder.h"
#include "versioninfo.h"
#include <gtest/gtest.h>
#include <string>

namespace
{
// A file beside the running test program.
CUnicodeString BesideProgram(const wchar_t* name)
{
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program);
    path.erase(path.find_last_of(L'\\') + 1);
    return CUnicodeString((path + name).c_str());
}

std::wstring Wide(const CUnicodeString& text) { return std::wstring(text.GetString(), text.GetLength()); }
}  // namespace

struct SVersionCase
{
    const wchar_t* file;
    const wchar_t* key;
    const wchar_t* value;
};

TEST(VersionInfo, StringsComeFromTheFirstTranslation)
{
    const SVersionCase cases[] = {
        {L"versioninfo_test.dll", L"FileDescription", L"Resource DLL"},
        {L"versioninfo_test.dll", L"CompanyName", L"Velmora"},
        {L"versioninfo_test.dll", L"ProductName", L""},
        // The first translation has no string table: the second one's is not consulted.
        {L"versioninfo_test_first_missing.dll", L"FileDescription", L""},
        // Damaged version information: a header that claims more than there is, and one
        // of zeros. Empty, nothing raised.
        {L"versioninfo_test_damaged.dll", L"FileDescription", L""},
        {L"versioninfo_test_empty.dll", L"CompanyName", L""},
        // No version information at all, and no file at all: empty, nothing raised.
        {L"zentoobjects_versioninfo_tests.exe", L"FileDescription", L""},
        {L"absent.dll", L"FileDescription", L""},
    };
    CErrorCapture capture(true);
    for (const SVersionCase& c : cases)
    {
        CVersionInfo info;
        info.Read(BesideProgram(c.file));
        EXPECT_EQ(c.value, Wide(info.GetString(c.key))) << c.file << " " << c.key;
    }
    EXPECT_TRUE(capture.Shown().empty());
}

TEST(VersionInfo, LoadedOnlyWhenTheFileHasVersionInformation)
{
    CVersionInfo info;
    info.Read(BesideProgram(L"versioninfo_test.dll"));
    EXPECT_TRUE(info.IsLoaded());
    info.Read(BesideProgram(L"zentoobjects_versioninfo_tests.exe"));
    EXPECT_FALSE(info.IsLoaded());
    EXPECT_TRUE(info.GetString(L"FileDescription").IsEmpty());
}

TEST(Dll, MissingFunctionNamesTheLibraryAndTheFunction)
{
    CErrorCapture capture(true);
    CDll dll;
    dll.Load(BesideProgram(L"versioninfo_test.dll"));
    CUnicodeString fileName = dll.GetFileName();
    EXPECT_EQ(0, _wcsicmp(BesideProgram(L"versioninfo_test.dll"), fileName));
    std::wstring key, first, second;
    try
    {
        dll.GetFunction("NoSuchFunction");
        ADD_FAILURE() << "no exception";
    }
    catch (CException* error)
    {
        CMessageException* message = dynamic_cast<CMessageException*>(error);
        ASSERT_NE(nullptr, message);
        key = message->GetMessageKey();
        first = Wide(message->GetParam(0));
        second = Wide(message->GetParam(1));
        delete error;
    }
    EXPECT_EQ(L"ERR_CANT_LOAD_DLL", key);
    EXPECT_EQ(Wide(fileName) + L" (NoSuchFunction)", first);
    EXPECT_EQ(L"", second);
}

TEST(Dll, ReportedMissingFunctionGivesNull)
{
    CErrorCapture capture(false);
    CDll dll;
    dll.Load(L"kernel32.dll");
    EXPECT_NE(nullptr, dll.GetFunction("GetTickCount"));
    EXPECT_EQ(nullptr, dll.GetFunction("NoSuchFunction"));
    ASSERT_EQ(1u, capture.Shown().size());
    EXPECT_NE(-1, capture.Shown()[0].text.Find(L"(NoSuchFunction)"));
}

TEST(Dll, FreeReleasesOwnedLibrariesOnce)
{
    CUnicodeString path = BesideProgram(L"versioninfo_test.dll");
    {
        CDll dll;
        dll.Load(path);
        EXPECT_NE(nullptr, GetModuleHandleW(path));
        dll.Free();
        EXPECT_EQ(nullptr, GetModuleHandleW(path));
        dll.Free();
        EXPECT_EQ(nullptr, dll.GetModule());
    }
    // An attached library was loaded elsewhere and stays loaded.
    HMODULE loaded = LoadLibraryW(path);
    ASSERT_NE(nullptr, loaded);
    {
        CDll dll;
        dll.Attach(loaded);
    }
    EXPECT_EQ(loaded, GetModuleHandleW(path));
    FreeLibrary(loaded);
}

TEST(Dll, LoadFailuresAreThrown)
{
    CErrorCapture capture(true);
    CDll dll;
    DWORD code = 0;
    try
    {
        dll.Load(BesideProgram(L"absent.dll"));
    }
    catch (CException* error)
    {
        CLastErrorException* lastError = dynamic_cast<CLastErrorException*>(error);
        code = lastError ? lastError->GetCode() : 1;
        delete error;
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), code);
    EXPECT_EQ(nullptr, dll.GetModule());

    dll.Load(L"kernel32.dll");
    EXPECT_INTERNAL_ERROR(dll.Load(L"kernel32.dll"), "dlltools");
    CDll empty;
    EXPECT_INTERNAL_ERROR(empty.GetFunction("GetTickCount"), "dlltools");
    EXPECT_INTERNAL_ERROR(empty.GetFileName(), "dlltools");
}

// A library named without a full path is the one in the system folder: a copy that lies
// only in the current folder (where anybody could have put it) is never loaded.
TEST(Dll, ANameWithoutAFullPathIsNeverTakenFromTheCurrentFolder)
{
    CScratchFolder folder;
    CUnicodeString planted = folder.Path(L"planted_library.dll");
    ASSERT_TRUE(CopyFileW(BesideProgram(L"versioninfo_test.dll"), planted, FALSE));
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path()));
    for (const wchar_t* name : {L"planted_library.dll", L".\\planted_library.dll"})
    {
        CErrorCapture capture(true);
        CDll dll;
        DWORD code = 0;
        try
        {
            dll.Load(name);
        }
        catch (CException* error)
        {
            CLastErrorException* lastError = dynamic_cast<CLastErrorException*>(error);
            code = lastError ? lastError->GetCode() : 1;
            delete error;
        }
        EXPECT_EQ(nullptr, dll.GetModule()) << Wide(CUnicodeString(name));
        EXPECT_NE(0u, code) << Wide(CUnicodeString(name));
        EXPECT_EQ(nullptr, GetModuleHandleW(planted)) << Wide(CUnicodeString(name));
    }
    // A system library by its bare name still loads.
    {
        CDll dll;
        dll.Load(L"version.dll");
        EXPECT_NE(nullptr, dll.GetFunction("GetFileVersionInfoSizeW"));
    }
    SetCurrentDirectoryW(previous);
}

// A plain name that the system folder does not hold is the library beside the program,
// as the program's own imports are.
// A name without an extension means a ".dll" file, as for the system's load.
TEST(Dll, APlainNameLoadsTheLibraryBesideTheProgram)
{
    for (const wchar_t* name : {L"versioninfo_test.dll", L"versioninfo_test"})
    {
        SCOPED_TRACE(CUnicodeString(name).ToNarrow(CP_UTF8).GetString());
        CDll dll;
        try
        {
            dll.Load(name);
        }
        catch (CException* error)
        {
            CUnicodeString text;
            error->GetMessageText(text);
            ADD_FAILURE() << "the load failed: " << text.ToNarrow(CP_UTF8).GetString();
            delete error;
        }
        ASSERT_NE(nullptr, dll.GetModule());
        EXPECT_EQ(0, _wcsicmp(BesideProgram(L"versioninfo_test.dll"), dll.GetFileName()))
            << dll.GetFileName().ToNarrow(CP_UTF8).GetString();
    }
    CDll system;
    system.Load(L"version");
    EXPECT_NE(nullptr, system.GetFunction("GetFileVersionInfoSizeW"));
}

// A system library named plainly is the system folder's copy, as the system's own load
// takes it: one of the same name in the extra module folder (or beside the program, where
// a downloaded program lies) is never loaded in its place. (The system's own libraries,
// and one put in the system folder for the case.)
TEST(Dll, APlainSystemLibraryNameIsNeverTakenFromAnotherFolder)
{
    CScratchFolder folder;
    wchar_t system[MAX_PATH + 1] = {};
    UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
    ASSERT_NE(0u, length);
    std::wstring systemFolder = std::wstring(system, length) + L"\\";
    std::wstring ownName = L"zo_system_library_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    ASSERT_TRUE(CopyFileW(BesideProgram(L"versioninfo_test_empty.dll"), (systemFolder + ownName).c_str(), FALSE))
        << GetLastError();
    for (const std::wstring& name : {std::wstring(L"version.dll"), std::wstring(L"advapi32.dll"), ownName})
    {
        CUnicodeString planted = folder.Path(name.c_str());
        ASSERT_TRUE(CopyFileW(BesideProgram(L"versioninfo_test.dll"), planted, FALSE));
        SetExtraModuleDirectory(folder.Path());
        {
            CDll dll;
            dll.Load(name.c_str());
            ASSERT_NE(nullptr, dll.GetModule()) << name;
            EXPECT_EQ(0, _wcsicmp((systemFolder + name).c_str(), dll.GetFileName())) << Wide(dll.GetFileName());
            EXPECT_EQ(nullptr, GetModuleHandleW(planted)) << Wide(planted);
        }
        SetExtraModuleDirectory(L"");
        DeleteFileW(planted);
    }
    DeleteFileW((systemFolder + ownName).c_str());
}
