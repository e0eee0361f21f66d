// Counted objects, the class registry, the module list and the system queries.
#include "errorcapture.h"
#include "frameworksettings.h"
#include "message.h"
#include "module.h"
#include "object.h"
#include "objects_testkit.h"
#include "scratchfolder.h"
#include "systemqueries.h"
#include <gtest/gtest.h>
#include <clocale>
#include <string>
#include <vector>

namespace
{
// Test object that adds one to a caller-owned counter when destroyed, so a test can see exactly
// when the last counted reference let it go. A null counter turns the counting off.
class CCountedShape : public CObject
{
public:
    // The null default lets a test build one on the stack with no counter, as the Serialize test
    // does.
    explicit CCountedShape(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~CCountedShape() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }

private:
    // Not owned: the counter must outlive the object, which the tests ensure by declaring it first
    // in the same scope.
    int* m_destroyed;
};

// The next three classes differ only by type, which is all the registry keys on;
// CUnregisteredSquare has no name of its own when its instance is looked up.
class CRegisteredCircle : public CObject
{
};
class CUnregisteredSquare : public CObject
{
};
class CRegisteredTriangle : public CObject
{
};

// Factory that yields an empty pointer, so CreateObject can be shown to treat a factory producing
// nothing as an internal error.
CCountedPtr<CObject> CreateNothing()
{
    return CCountedPtr<CObject>();
}
}  // namespace

// --- CObject and CCountedPtr ---

TEST(CountedPtr, LastReleaseDestroysTheObject)
{
    int destroyed = 0;
    CCountedShape* shape = new CCountedShape(&destroyed);
    {
        // Wrapping a fresh object takes the first reference, so the count is 1.
        CCountedPtr<CCountedShape> first(shape);
        EXPECT_EQ(1, shape->GetRefCount());
        {
            CCountedPtr<CCountedShape> second = first;
            CCountedPtr<CObject> asBase(second);
            // A copy of the derived pointer plus a copy converted to the base pointer both count
            // against the same object: 1 + 2 = 3.
            EXPECT_EQ(3, shape->GetRefCount());
        }
        // Both inner pointers released on leaving the block: 3 - 2 = 1, still above zero so
        // nothing is destroyed.
        EXPECT_EQ(1, shape->GetRefCount());
        // If the old reference were released before the new one was taken, the count would reach 0
        // here and destroy the shape while first still held it.
        first = first;  // self-assignment keeps the object
        EXPECT_EQ(0, destroyed);
        EXPECT_EQ(1, shape->GetRefCount());
    }
    // Leaving the scope drops the count from 1 to 0, the one and only destruction.
    EXPECT_EQ(1, destroyed);
}

TEST(CountedPtr, ReassignmentReleasesTheOldObjectAndResetEmpties)
{
    int destroyedA = 0;
    int destroyedB = 0;
    CCountedPtr<CCountedShape> pointer(new CCountedShape(&destroyedA));
    // Assigning a raw pointer takes a reference on B and releases A, whose count goes from 1 to 0,
    // so A is destroyed and B is not.
    pointer = new CCountedShape(&destroyedB);
    EXPECT_EQ(1, destroyedA);
    EXPECT_EQ(0, destroyedB);
    // Reset releases B's last reference; the pointer then tests false.
    pointer.Reset();
    EXPECT_EQ(1, destroyedB);
    EXPECT_FALSE(pointer);
}

TEST(CountedPtr, CountChangesAreInterlockedAcrossThreads)
{
    int destroyed = 0;
    CCountedPtr<CCountedShape> shared(new CCountedShape(&destroyed));
    // Thread body: each pass copies the shared pointer and releases it, so the count goes up and
    // down 20000 times per thread, 80000 pairs over four threads; any lost update would leave the
    // count off 1 or destroy the object early.
    auto body = [](void* parameter) WINAPI -> DWORD
    {
        CCountedPtr<CCountedShape>& source = *static_cast<CCountedPtr<CCountedShape>*>(parameter);
        for (int i = 0; i < 20000; ++i)
            CCountedPtr<CCountedShape> copy(source);
        return 0;
    };
    // Every thread gets the address of the same counted pointer and only reads it to make copies.
    HANDLE threads[4];
    for (HANDLE& thread : threads)
        thread = CreateThread(nullptr, 0, body, &shared, 0, nullptr);
    // TRUE waits for all four threads, so the count is checked only after every copy is gone.
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    // All 80000 copies released, the count is back to the one reference held by shared.
    EXPECT_EQ(1, shared->GetRefCount());
    EXPECT_EQ(0, destroyed);
}

TEST(Object, BaseSerializeIsAnInternalError)
{
    // With true, reported errors are thrown rather than shown, which the try/catch blocks in later
    // tests depend on.
    CErrorCapture capture(true);
    CCountedShape shape;
    // The test expects the base Serialize to report an internal error attributed to object.cpp.
    EXPECT_INTERNAL_ERROR(shape.Serialize(*static_cast<CArchive*>(nullptr)), "object.cpp");
}

// --- class registry ---

TEST(ClassRegistry, CreatesRegisteredClassesAndNamesThem)
{
    CErrorCapture capture(true);
    // The registry is shared process-wide, so each test unregisters what it registered before it
    // ends.
    RegisterObjectClass<CRegisteredCircle>(L"CRegisteredCircle");
    CCountedPtr<CObject> circle = CreateObject(L"CRegisteredCircle");
    ASSERT_TRUE(circle);
    EXPECT_NE(nullptr, dynamic_cast<CRegisteredCircle*>(circle.Get()));
    // A count of 1 shows CreateObject hands over exactly one reference, the one the returned
    // pointer holds.
    EXPECT_EQ(1, circle->GetRefCount());
    // Reverse lookup from the object's dynamic type back to the name it was registered under.
    EXPECT_EQ(L"CRegisteredCircle", ToStd(GetObjectClassName(circle.Get())));
    UnregisterObjectClass(L"CRegisteredCircle");
}

TEST(ClassRegistry, ClassNamesAreCaseSensitive)
{
    CErrorCapture capture(true);
    RegisterObjectClass<CRegisteredCircle>(L"CRegisteredCircle");
    const wchar_t* raisedKey = nullptr;
    try
    {
        // Only the case differs from the registered name; the lookup is exact, so this fails like
        // any unknown class.
        CreateObject(L"cregisteredcircle");
    }
    catch (CException* e)
    {
        // Exceptions are thrown by pointer and must be deleted by the catcher; a non-message
        // exception yields a placeholder so the comparison fails readably.
        CMessageException* message = dynamic_cast<CMessageException*>(e);
        raisedKey = message ? message->GetMessageKey() : L"another exception";
        delete e;
    }
    // Unregistered before the check so the registry is left clean whatever the outcome.
    UnregisterObjectClass(L"CRegisteredCircle");
    EXPECT_STREQ(L"ERR_NO_MODULE_LOADED_FOR_CLASS", raisedKey);
}

TEST(ClassRegistry, InternalErrorsForUnregisteredTypesNullObjectsAndNullCreations)
{
    CErrorCapture capture(true);
    CUnregisteredSquare square;
    // An object whose type was never registered has no name to give.
    EXPECT_INTERNAL_ERROR(GetObjectClassName(&square), "object.cpp");
    EXPECT_INTERNAL_ERROR(GetObjectClassName(nullptr), "object.cpp");
    // Registers a name with a factory that returns an empty pointer; CreateObject then reports an
    // internal error instead of handing back nothing.
    RegisterObjectClass(L"CNothing", typeid(CUnregisteredSquare), &CreateNothing);
    EXPECT_INTERNAL_ERROR(CreateObject(L"CNothing"), "object.cpp");
    UnregisterObjectClass(L"CNothing");
}

// A class known under two names keeps the one that stays when the other goes, whichever
// of the two was registered last; the name that went makes nothing any more.
TEST(ClassRegistry, AClassUnderTwoNamesKeepsTheNameThatStays)
{
    CErrorCapture capture(true);
    const wchar_t* const names[] = {L"CCircleFirstName", L"CCircleSecondName"};
    for (int gone = 0; gone < 2; ++gone)
    {
        // gone = 0 removes CCircleFirstName and keeps CCircleSecondName; gone = 1 removes the
        // second, last-registered name and keeps the first.
        const wchar_t* stays = names[1 - gone];
        SCOPED_TRACE(ToStd(CUnicodeString(names[gone])));
        // Both names are registered again each pass in the same order, so only the removed name
        // changes between passes.
        RegisterObjectClass<CRegisteredCircle>(names[0]);
        RegisterObjectClass<CRegisteredCircle>(names[1]);
        UnregisterObjectClass(names[gone]);

        CRegisteredCircle circle;
        EXPECT_EQ(ToStd(CUnicodeString(stays)), ToStd(GetObjectClassName(&circle)));
        CCountedPtr<CObject> made = CreateObject(stays);
        EXPECT_NE(nullptr, dynamic_cast<CRegisteredCircle*>(made.Get()));
        EXPECT_FALSE(IsObjectClassKnown(names[gone]));

        // Removing the remaining name leaves the type unnamed, making the reverse lookup an
        // internal error, and empties the registry for the next pass.
        UnregisterObjectClass(stays);
        EXPECT_INTERNAL_ERROR(GetObjectClassName(&circle), "object.cpp");
    }
}

// A name given to another class names that class only: objects of the class it named
// before are no longer written under it, so nothing can come back as the wrong class.
TEST(ClassRegistry, ANameGivenToAnotherClassNoLongerNamesTheFirst)
{
    CErrorCapture capture(true);
    RegisterObjectClass<CRegisteredCircle>(L"CShape");
    // Giving CShape to the triangle takes it away from the circle, which then has no name at all.
    RegisterObjectClass<CRegisteredTriangle>(L"CShape");
    CRegisteredCircle circle;
    CRegisteredTriangle triangle;
    EXPECT_INTERNAL_ERROR(GetObjectClassName(&circle), "object.cpp");
    EXPECT_EQ(L"CShape", ToStd(GetObjectClassName(&triangle)));
    // The made object lives in a temporary counted pointer and is released at the end of this
    // statement.
    EXPECT_NE(nullptr, dynamic_cast<CRegisteredTriangle*>(CreateObject(L"CShape").Get()));

    // A second name of the first class takes over.
    RegisterObjectClass<CRegisteredCircle>(L"CRound");
    // CShape goes to the circle and straight back to the triangle; the circle falls back to
    // CRound, its other name, rather than losing its name.
    RegisterObjectClass<CRegisteredCircle>(L"CShape");
    RegisterObjectClass<CRegisteredTriangle>(L"CShape");
    EXPECT_EQ(L"CRound", ToStd(GetObjectClassName(&circle)));
    UnregisterObjectClass(L"CRound");
    UnregisterObjectClass(L"CShape");
    // With both names gone the triangle has no name either, and the registry is empty again.
    EXPECT_INTERNAL_ERROR(GetObjectClassName(&triangle), "object.cpp");
}

TEST(ClassRegistry, UnknownClassRaisesNoModuleLoadedForClass)
{
    CErrorCapture capture(true);
    CMessageException* raised = nullptr;
    try
    {
        CreateObject(L"CNoSuchClass");
    }
    catch (CException* e)
    {
        // Only a message exception is kept; any other kind is deleted here and the ASSERT below
        // then fails.
        raised = dynamic_cast<CMessageException*>(e);
        if (!raised)
            delete e;
    }
    ASSERT_NE(nullptr, raised);
    EXPECT_STREQ(L"ERR_NO_MODULE_LOADED_FOR_CLASS", raised->GetMessageKey());
    // Parameter 0 carries the requested class name; parameter 1 stays empty, unlike the failed
    // library load where it carries the system's text.
    EXPECT_EQ(L"CNoSuchClass", ToStd(raised->GetParam(0)));
    EXPECT_TRUE(raised->GetParam(1).IsEmpty());
    delete raised;
}

TEST(ClassRegistry, WithoutThrowingAnUnknownClassReportsBothFailuresAndGivesNull)
{
    // With false, errors are shown and recorded rather than thrown, so CreateObject returns
    // instead of raising.
    CErrorCapture capture(false);
    CCountedPtr<CObject> object = CreateObject(L"CNoSuchClass");
    EXPECT_FALSE(object);
    // Two messages are expected: the missing class first, then a failed library load.
    ASSERT_EQ(2u, capture.Shown().size());
    // 43 is the length of the expected prefix (30 for the key, 1 space, 12 for the class name), so
    // only that prefix is compared and anything after it is ignored.
    EXPECT_EQ(0, wcsncmp(capture.Shown()[0].text, L"ERR_NO_MODULE_LOADED_FOR_CLASS CNoSuchClass", 43))
        << ToStd(capture.Shown()[0].text);
    // 17 is the length of the key alone, so its parameters are not compared.
    EXPECT_EQ(0, wcsncmp(capture.Shown()[1].text, L"ERR_CANT_LOAD_DLL", 17)) << ToStd(capture.Shown()[1].text);
}

TEST(ClassRegistry, ProviderThatCannotBeLoadedRaisesCantLoadDll)
{
    CErrorCapture capture(true);
    // Maps the class name to a library that does not exist, so creating the class has to fail at
    // the load.
    RegisterClassProvider(L"CProvidedElsewhere", L"zo_no_such_provider.dll");
    CMessageException* raised = nullptr;
    try
    {
        CreateObject(L"CProvidedElsewhere");
    }
    catch (CException* e)
    {
        raised = dynamic_cast<CMessageException*>(e);
        if (!raised)
            delete e;
    }
    ASSERT_NE(nullptr, raised);
    EXPECT_STREQ(L"ERR_CANT_LOAD_DLL", raised->GetMessageKey());
    EXPECT_EQ(L"zo_no_such_provider.dll", ToStd(raised->GetParam(0)));
    EXPECT_FALSE(raised->GetParam(1).IsEmpty()) << "the system's text of the last error";
    delete raised;
}

// --- module files and the module list ---

TEST(ModuleFiles, AbsoluteAndUncNamesAreReturnedUnchecked)
{
    // Drive-letter and UNC paths, with either slash, come back as given even though none of them
    // exists.
    const wchar_t* unchanged[] = {L"C:\\no\\such\\library.dll", L"c:/no/such/library.dll",
                                  L"\\\\server\\share\\library.dll", L"//server/share/library.dll"};
    for (const wchar_t* name : unchanged)
        EXPECT_EQ(name, ToStd(FindModuleFile(name)));
}

TEST(ModuleFiles, RelativeNamesAreSearchedBesideTheProgramFirst)
{
    // A relative name is looked up in the program's folder first and returned as a full path
    // there.
    CUnicodeString found = FindModuleFile(L"zo_test_module.dll");
    EXPECT_EQ(ToStd(GetMainModuleDirectory()) + L"zo_test_module.dll", ToStd(found));
    // A name found nowhere gives an empty string rather than an error.
    EXPECT_TRUE(FindModuleFile(L"zo_no_such_module.dll").IsEmpty());
    EXPECT_FALSE(FindModuleFile(L"kernel32.dll").IsEmpty()) << "the system's search path comes last";
}

// A library that lies only in the current folder or in a folder of PATH is not found and
// not loaded: names are looked up in known folders only, by full path.
TEST(ModuleFiles, TheCurrentFolderAndPathAreNeverSearched)
{
    CScratchFolder folder;
    // Two copies of the test library are placed where only the current folder and PATH could reach
    // them.
    std::wstring module = ToStd(GetMainModuleDirectory()) + L"zo_test_module.dll";
    for (const wchar_t* name : {L"zo_cwd_only.dll", L"zo_path_only.dll"})
        ASSERT_TRUE(CopyFileW(module.c_str(), folder.Path(name), FALSE));
    wchar_t savedDirectory[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, savedDirectory);
    // 32768 wide characters covers the largest value an environment variable can hold.
    std::vector<wchar_t> savedPath(32768);
    DWORD pathLength = GetEnvironmentVariableW(L"PATH", savedPath.data(), 32768);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path()));
    // The scratch folder goes first in PATH, so any search of PATH would reach it before anything
    // else.
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (ToStd(folder.Path()) + L";" + savedPath.data()).c_str()));
    for (const wchar_t* name : {L"zo_cwd_only.dll", L"zo_path_only.dll"})
    {
        EXPECT_EQ(L"", ToStd(FindModuleFile(name))) << name;
        EXPECT_EQ(nullptr, LoadLibraryNoThrow(name)) << name;
        EXPECT_EQ(nullptr, LoadModuleLibrary(name)) << name;
        // GetModuleHandleW confirms neither loader pulled the library in by another route.
        EXPECT_EQ(nullptr, GetModuleHandleW(name)) << name;
    }
    SetCurrentDirectoryW(savedDirectory);
    // A zero length means PATH was not set before, so passing null removes it instead of leaving
    // it empty.
    SetEnvironmentVariableW(L"PATH", pathLength ? savedPath.data() : nullptr);

    wchar_t system[MAX_PATH + 1];
    UINT systemLength = GetSystemDirectoryW(system, MAX_PATH + 1);
    // GetSystemDirectoryW returns the length without the terminator, used to build the full path;
    // the comparison ignores case.
    EXPECT_EQ(0, _wcsicmp((std::wstring(system, systemLength) + L"\\version.dll").c_str(), FindModuleFile(L"version.dll")))
        << "the system folder, by full path";
}

// Library names are found and loaded whatever locale the program runs under: the
// runtime's (as the framework's start sets it) and the thread's, where upper-case I has
// another lower case (Turkish) or letters fold alike (German, Greek).
// The Windows folder and its 16-bit system folder are known folders as well, searched
// after the system folder, each by full path; a library there is found, loaded and
// counted.
TEST(ModuleFiles, TheWindowsFolderAndItsSixteenBitSystemFolderAreSearched)
{
    wchar_t windows[MAX_PATH + 1];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH + 1);
    ASSERT_NE(0u, length);
    std::wstring windowsFolder = std::wstring(windows, length) + L"\\";
    // The process id makes the file names unique, so parallel test runs do not collide in the
    // shared Windows folder.
    std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L".dll";
    const struct
    {
        std::wstring folder;
        std::wstring name;
    } rows[] = {{windowsFolder, L"zo_in_windows_" + unique}, {windowsFolder + L"system\\", L"zo_in_system16_" + unique}};
    std::wstring module = ToStd(GetMainModuleDirectory()) + L"zo_test_module.dll";
    for (const auto& row : rows)
    {
        std::wstring path = row.folder + row.name;
        SCOPED_TRACE(ToStd(CUnicodeString(path.c_str())));
        // Writing into the Windows folder needs rights; the ASSERT stops the test if the copy is
        // refused.
        ASSERT_TRUE(CopyFileW(module.c_str(), path.c_str(), FALSE)) << GetLastError();
        EXPECT_EQ(0, _wcsicmp(path.c_str(), FindModuleFile(row.name.c_str())));
        HMODULE loaded = LoadLibraryNoThrow(row.name.c_str());
        EXPECT_NE(nullptr, loaded) << GetLastError();
        HMODULE counted = LoadModuleLibrary(row.name.c_str());
        EXPECT_NE(nullptr, counted) << GetLastError();
        // Both loaders must return the same handle for the one library.
        EXPECT_EQ(loaded, counted);
        if (loaded)
            FreeLibrary(loaded);
    }
    // Shut-down frees the counted loads, which unloads both libraries and releases the files so
    // they can be deleted.
    DeinitializeStaticModules();
    for (const auto& row : rows)
    {
        EXPECT_EQ(nullptr, GetModuleHandleW(row.name.c_str()));
        DeleteFileW((row.folder + row.name).c_str());
    }
}

TEST(ModuleFiles, LibrariesLoadUnderEveryLocale)
{
    struct SLocale
    {
        const char* runtime;
        LCID thread;
    };
    // Each row pairs a runtime locale name with a thread locale id to set together.
    const SLocale locales[] = {{"Turkish", 0x041F}, {"German", 0x0407}, {"Greek", 0x0408}};
    LCID savedThread = GetThreadLocale();
    for (const SLocale& locale : locales)
    {
        ASSERT_NE(nullptr, setlocale(LC_ALL, locale.runtime));
        SetThreadLocale(locale.thread);
        // Upper-case names force case folding; VERSION.DLL and IMM32.DLL contain I, whose lower
        // case differs under Turkish.
        for (const wchar_t* name : {L"VERSION.DLL", L"IMM32.DLL", L"ZO_TEST_MODULE.DLL"})
        {
            HMODULE module = LoadLibraryNoThrow(name);
            EXPECT_NE(nullptr, module) << locale.runtime << ": " << ToStd(CUnicodeString(name)) << " error "
                                       << GetLastError();
            if (module)
                FreeLibrary(module);
        }
    }
    SetThreadLocale(savedThread);
    // Restores the runtime locale to C for the tests that follow.
    setlocale(LC_ALL, "C");
}

TEST(ModuleFiles, ExtraModuleDirectoryIsSearchedBeforeTheProgramsOwn)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // The system folder as extra directory must win over the program's folder and the later system
    // search.
    SetExtraModuleDirectory(system);
    CUnicodeString found = FindModuleFile(L"kernel32.dll");
    // Cleared before the check so later tests see the empty setting.
    SetExtraModuleDirectory(L"");
    // Prefix comparison, ignoring case: the found path must lie in the system folder.
    EXPECT_EQ(0, _wcsnicmp(found, system, wcslen(system))) << ToStd(found);
}

// A name with a folder part names the file in that folder of a known folder, never the file
// of the same name in the known folder itself.
TEST(ModuleFiles, ANameWithAFolderPartKeepsItsFolder)
{
    CScratchFolder folder;
    std::wstring module = ToStd(GetMainModuleDirectory()) + L"zo_test_module.dll";
    ASSERT_TRUE(CopyFileW(module.c_str(), folder.Path(L"zo_in_folder.dll"), FALSE));
    // The copy sits at the root of the known folder, not in a plugins subfolder.
    SetExtraModuleDirectory(folder.Path());
    // A lookup that dropped the folder part would have found the root copy.
    EXPECT_EQ(L"", ToStd(FindModuleFile(L"plugins\\zo_in_folder.dll"))) << "the folder part was dropped";
    EXPECT_EQ(nullptr, LoadLibraryNoThrow(L"plugins\\zo_in_folder.dll"));
    ASSERT_TRUE(CreateDirectoryW(folder.Path(L"plugins"), nullptr));
    ASSERT_TRUE(CopyFileW(module.c_str(), folder.Path(L"plugins\\zo_in_folder.dll"), FALSE));
    // Once plugins holds the file, the name resolves to that full path; 395 shows a forward slash
    // works the same way.
    EXPECT_EQ(0, _wcsicmp(folder.Path(L"plugins\\zo_in_folder.dll"), FindModuleFile(L"plugins\\zo_in_folder.dll")));
    EXPECT_EQ(0, _wcsicmp(folder.Path(L"plugins\\zo_in_folder.dll"), FindModuleFile(L"plugins/zo_in_folder.dll")));
    SetExtraModuleDirectory(L"");
}

TEST(ModuleFiles, MainModuleIsTheProgram)
{
    EXPECT_EQ(GetModuleHandleW(nullptr), GetMainModuleHandle());
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    EXPECT_EQ(program, ToStd(GetMainModuleFileName()));
    std::wstring directory = ToStd(GetMainModuleDirectory());
    ASSERT_FALSE(directory.empty());
    // The directory ends with a backslash so a file name can be appended directly, as other tests
    // do.
    EXPECT_EQ(L'\\', directory.back());
    EXPECT_EQ(0, std::wstring(program).compare(0, directory.size(), directory));
}

TEST(ModuleList, FailedLoadGivesNullAndKeepsTheLastError)
{
    CErrorCapture capture(true);
    // Cleared first so a non-zero value afterwards can only come from the failed load.
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryNoThrow(L"zo_no_such_module.dll"));
    EXPECT_NE(0u, GetLastError());
    EXPECT_EQ(nullptr, LoadLibraryNoThrow(L"C:\\no\\such\\folder\\zo_no_such_module.dll"));
    DWORD error = GetLastError();
    // Any of three not-found codes is accepted for a missing folder.
    EXPECT_TRUE(error == ERROR_MOD_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
        << error;
    EXPECT_EQ(nullptr, LoadModuleLibrary(L"zo_no_such_module.dll"));
    // Nothing is shown: both loaders report failure only through null and the last error.
    EXPECT_TRUE(capture.Shown().empty());
}

TEST(ModuleList, TwoLoadsGiveOneRecordCountedTwiceAndShutDownFreesBoth)
{
    HMODULE first = LoadModuleLibrary(L"zo_test_module.dll");
    ASSERT_NE(nullptr, first);
    // Names differing only in case resolve to the same library and share one record.
    HMODULE second = LoadModuleLibrary(L"ZO_TEST_MODULE.DLL");
    EXPECT_EQ(first, second);
    SModuleRecord record = {};
    ASSERT_TRUE(FindModuleRecord(first, record));
    // Two loads by name give a load count of 2 on a record that is not static.
    EXPECT_EQ(2, record.loadCount);
    EXPECT_FALSE(record.isStatic);

    DeinitializeStaticModules();
    // Shut-down calls FreeLibrary once per counted load, so two loads need two frees before the
    // library unloads.
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zo_test_module.dll")) << "freed as often as it was loaded";
    EXPECT_FALSE(FindModuleRecord(first, record)) << "the record of an unloaded module is dropped";
}

namespace
{
// Counters shared by the callback tests; each test resets them before use.
int g_initCalls = 0;
int g_deinitCalls = 0;
void CountInit() { ++g_initCalls; }
void CountDeinit() { ++g_deinitCalls; }
// The failing callbacks throw message exceptions carrying one parameter, to show how a throwing
// callback is reported.
void FailingInit() { ThrowMessage(L"ZO_TEST_INIT_FAILED", L"init"); }
void FailingDeinit() { ThrowMessage(L"ZO_TEST_DEINIT_FAILED", L"deinit"); }
}  // namespace

TEST(ModuleList, StaticModulesAreInitialisedOnceAndTerminatedAtShutDown)
{
    CErrorCapture capture(true);
    HMODULE program = GetModuleHandleW(nullptr);
    g_initCalls = g_deinitCalls = 0;
    // Registers the program itself as a static module with counting callbacks.
    RegisterStaticModule(program, &CountInit, &CountDeinit);
    EXPECT_TRUE(InitializeAllModules());
    // A module already initialised is skipped, so the second call adds no init.
    EXPECT_TRUE(InitializeAllModules());
    EXPECT_EQ(1, g_initCalls);
    DeinitializeStaticModules();
    EXPECT_EQ(1, g_deinitCalls);
    SModuleRecord record = {};
    ASSERT_TRUE(FindModuleRecord(program, record)) << "static records stay";
    EXPECT_TRUE(record.isStatic);
    EXPECT_FALSE(record.initialised);
    EXPECT_EQ(program, GetModuleHandleW(nullptr)) << "a static module is never freed";
    // Null callbacks take these off the program's record so later starts and shut-downs do not run
    // them.
    RegisterStaticModule(program, nullptr, nullptr);
}

TEST(ModuleList, FailingCallbacksAreShownAndTheOthersStillRun)
{
    CErrorCapture capture(true);
    CRecordingHandler handler;
    // Installs the recording handler for this scope, so shown exceptions are collected in
    // handler.exceptions.
    CMessageHandlerSwitcher switcher(&handler, true);
    HMODULE program = GetModuleHandleW(nullptr);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    g_initCalls = g_deinitCalls = 0;
    RegisterStaticModule(program, &FailingInit, &CountDeinit);
    // kernel32 is already loaded, so its handle can carry a record without any load.
    RegisterStaticModule(kernel, &CountInit, &FailingDeinit);

    // Program's init throws and kernel32's runs; the throw is shown and the call returns false.
    EXPECT_FALSE(InitializeAllModules());
    ASSERT_EQ(1u, handler.exceptions.size());
    EXPECT_EQ(L"ZO_TEST_INIT_FAILED init  ", handler.exceptions[0]);
    // The failed module is not retried, and kernel32's init is not repeated, so the count stays 1.
    EXPECT_TRUE(InitializeAllModules()) << "the failed module counts as initialised";
    EXPECT_EQ(1, g_initCalls);

    // kernel32's deinit throws; the program's deinit still runs and counts 1.
    DeinitializeStaticModules();
    ASSERT_EQ(2u, handler.exceptions.size());
    EXPECT_EQ(L"ZO_TEST_DEINIT_FAILED deinit  ", handler.exceptions[1]);
    EXPECT_EQ(1, g_deinitCalls) << "the earlier module is terminated after the failing one";
    RegisterStaticModule(program, nullptr, nullptr);
    RegisterStaticModule(kernel, nullptr, nullptr);
}

TEST(ModuleList, LoadWhileReadyInitialisesTheModulesRegisteredSince)
{
    CErrorCapture capture(true);
    HMODULE program = GetModuleHandleW(nullptr);
    g_initCalls = 0;
    RegisterStaticModule(program, &CountInit, nullptr);
    // Shut-down clears the record's initialised flag, as the existing note says.
    DeinitializeStaticModules();  // the program's record is due for initialisation again
    // While ready, a load initialises every record still due, including the program's.
    SetFrameworkState(FRAMEWORK_READY);
    HMODULE loaded = LoadModuleLibrary(L"zo_test_module.dll");
    // Set back at once so no later step runs while the framework counts as ready.
    SetFrameworkState(FRAMEWORK_NEVER_INITIALIZED);
    EXPECT_NE(nullptr, loaded);
    EXPECT_EQ(1, g_initCalls);
    DeinitializeStaticModules();
    RegisterStaticModule(program, nullptr, nullptr);
}

// Callbacks given to a module that is already initialised (here by a load while the
// framework is ready, or by a start of the modules) make it due again: its init callback
// runs before its deinit callback ever does, at once while the framework is ready, else
// at the next start; a shut-down before that runs neither.
TEST(ModuleList, CallbacksGivenToAnInitialisedModuleStartItBeforeTheyStopIt)
{
    CErrorCapture capture(true);
    HMODULE program = GetModuleHandleW(nullptr);
    RegisterStaticModule(program, nullptr, nullptr);
    for (int state : {FRAMEWORK_READY, FRAMEWORK_NEVER_INITIALIZED})
    {
        SCOPED_TRACE(state);
        g_initCalls = g_deinitCalls = 0;
        SetFrameworkState(state);
        // Starts the program's record with no callbacks, so it is initialised before callbacks are
        // given.
        EXPECT_TRUE(InitializeAllModules());
        SModuleRecord record = {};
        ASSERT_TRUE(FindModuleRecord(program, record));
        ASSERT_TRUE(record.initialised);

        RegisterStaticModule(program, &CountInit, &CountDeinit);
        RegisterStaticModule(program, &CountInit, &CountDeinit);  // the same callbacks again
        // Ready: registering runs init at once, and the identical second registration adds
        // nothing; not ready: no init yet.
        EXPECT_EQ(state == FRAMEWORK_READY ? 1 : 0, g_initCalls);
        if (state != FRAMEWORK_READY)
        {
            // Not yet started, so shut-down runs no deinit.
            DeinitializeStaticModules();
            EXPECT_EQ(0, g_deinitCalls) << "no stop without a start";
            EXPECT_TRUE(InitializeAllModules());
            EXPECT_EQ(1, g_initCalls);
        }
        // Shut-down after exactly one start runs exactly one deinit in both states.
        DeinitializeStaticModules();
        EXPECT_EQ(1, g_initCalls);
        EXPECT_EQ(1, g_deinitCalls);
        SetFrameworkState(FRAMEWORK_NEVER_INITIALIZED);
        RegisterStaticModule(program, nullptr, nullptr);
    }
}

namespace
{
std::vector<std::string> g_calls;
void InitFirst() { g_calls.push_back("init first"); }
void DeinitFirst() { g_calls.push_back("deinit first"); }
void InitSecond() { g_calls.push_back("init second"); }
void DeinitSecond() { g_calls.push_back("deinit second"); }
}  // namespace

// Callbacks that replace those of a started module end its first start with the first
// deinit callback before the second start; none of the two starts is left without its stop.
TEST(ModuleList, ReplacedCallbacksOfAStartedModuleStopItWithItsOldDeinit)
{
    CErrorCapture capture(true);
    HMODULE program = GetModuleHandleW(nullptr);
    // Each start paired with its own stop, the first pair finishing before the second begins.
    const std::vector<std::string> expected = {"init first", "deinit first", "init second", "deinit second"};
    // Ready: the second start comes at once; not ready: at the next start of the modules.
    for (int state : {FRAMEWORK_READY, FRAMEWORK_NEVER_INITIALIZED})
    {
        SCOPED_TRACE(state);
        g_calls.clear();
        RegisterStaticModule(program, &InitFirst, &DeinitFirst);
        SetFrameworkState(state);
        EXPECT_TRUE(InitializeAllModules());
        // Replacing the callbacks first runs DeinitFirst, then InitSecond at once when ready or at
        // the next InitializeAllModules otherwise.
        RegisterStaticModule(program, &InitSecond, &DeinitSecond);
        EXPECT_TRUE(InitializeAllModules());
        DeinitializeStaticModules();
        EXPECT_EQ(expected, g_calls);
        SetFrameworkState(FRAMEWORK_NEVER_INITIALIZED);
        RegisterStaticModule(program, nullptr, nullptr);
        // Clearing the callbacks of a stopped module adds no further calls.
        EXPECT_EQ(expected.size(), g_calls.size()) << "a stopped module is not stopped again";
    }
}

// A library that registered itself by address (as its start-up code may) and is then
// loaded by name is counted like any load, and freed at shut-down.
TEST(ModuleList, ALibraryRegisteredByAddressAndThenLoadedByNameIsFreedAtShutDown)
{
    CErrorCapture capture(true);
    // Loaded directly, outside the module list, then registered by handle like start-up code
    // would.
    HMODULE early = LoadLibraryW(L"zo_test_module.dll");
    ASSERT_NE(nullptr, early);
    RegisterStaticModule(early, nullptr, nullptr);
    HMODULE loaded = LoadModuleLibrary(L"zo_test_module.dll");
    EXPECT_EQ(early, loaded);
    // Drops the direct reference, so only the counted load by name keeps the library loaded.
    FreeLibrary(early);  // only the load by name holds the library now
    SModuleRecord record = {};
    ASSERT_TRUE(FindModuleRecord(loaded, record));
    // The load by name turns the static record into a counted one with one load.
    EXPECT_FALSE(record.isStatic);
    EXPECT_EQ(1, record.loadCount);

    DeinitializeStaticModules();
    // Shut-down frees that one counted load, unloading the library and dropping its record.
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zo_test_module.dll")) << "freed at shut-down";
    EXPECT_FALSE(FindModuleRecord(loaded, record));
}

// --- system queries ---

TEST(SystemQueries, VersionComparison)
{
    struct SCase
    {
        DWORD systemMajor, systemMinor, major, minor;
        bool atLeast;
    } cases[] = {
        {10, 0, 6, 1, true}, {6, 3, 6, 1, true}, {6, 0, 6, 1, false}, {6, 1, 6, 1, true}, {5, 2, 6, 0, false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.atLeast, IsVersionAtLeast(c.systemMajor, c.systemMinor, c.major, c.minor))
            << c.systemMajor << "." << c.systemMinor << " against " << c.major << "." << c.minor;
}

TEST(SystemQueries, AnswersOfThisSystem)
{
    // The structure's size must be set before the call, and it is the first member.
    OSVERSIONINFOW version = {sizeof(version)};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&version);
#pragma GCC diagnostic pop
    EXPECT_TRUE(IsOsVersionAtLeast(version.dwMajorVersion, version.dwMinorVersion));
    // The next major version above the reported one must not count as reached.
    EXPECT_FALSE(IsOsVersionAtLeast(version.dwMajorVersion + 1, 0));
    EXPECT_EQ(IsWow64(), IsWow64Cached());
    // On a 64-bit build, IsWow64 must be false.
    EXPECT_FALSE(sizeof(void*) == 8 && IsWow64()) << "a 64-bit process is never under WOW64";
    EXPECT_GT(GetAvailablePageFile(), 0ull);
}
