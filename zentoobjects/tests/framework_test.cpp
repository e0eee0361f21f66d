// The framework's counted start-up and shut-down, its settings and registry paths, and
// the message log lines of both. Each case starts and stops the framework itself; the
// machine and user roots are scratch keys, and the shown failures go to a recording
// handler.
#include "childprocess.h"
#include "errorcapture.h"
#include "file.h"
#include "filemapping.h"
#include "filesystem.h"
#include "framework.h"
#include "frameworkseams.h"
#include "frameworksettings.h"
#include "map.h"
#include "message.h"
#include "messagelog.h"
#include "module.h"
#include "nativefile.h"
#include "objects_testkit.h"
#include "paths.h"
#include "registrysetting.h"
#include "registrytestkit.h"
#include "resourcebase.h"
#include "scratchfolder.h"
#include "tempfile.h"
#include "texttestutils.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::vector<std::wstring> kStartLines = {
    L"ZentoObj: Debug flags initialized.",          L"ZentoObj: CRT locale changed.",
    L"ZentoObj: Application data path initialized.", L"ZentoObj: Registry paths initialized.",
    L"ZentoObj: Resource base initialized.",         L"ZentoObj: All modules initialized.",
};
const std::vector<std::wstring> kStopLines = {
    L"ZentoObj: Deinitializing...",         L"ZentoObj: All modules terminated.",
    L"ZentoObj: Temporary files system terminated.", L"ZentoObj: Resource base deinitialized.",
    L"ZentoObj: Deinitialization complete.",
};

// The lines this process appends to the message log from now on.
class CMessageLogReader
{
public:
    CMessageLogReader() : m_start(ReadLog().size()) {}

    // Texts after "HH:MM:SS ProcessID:<pid> ", each line checked for that form and CR LF.
    std::vector<std::wstring> NewTexts() const
    {
        std::string bytes = ReadLog().substr(m_start);
        std::string prefix = " ProcessID:" + std::to_string(GetCurrentProcessId()) + " ";
        std::vector<std::wstring> texts;
        for (size_t at = 0; at < bytes.size();)
        {
            size_t end = bytes.find("\r\n", at);
            EXPECT_NE(std::string::npos, end) << "every line ends with CR LF";
            if (end == std::string::npos)
                break;
            std::string line = bytes.substr(at, end - at);
            at = end + 2;
            if (line.compare(8, prefix.size(), prefix) != 0)
                continue;  // another process's line
            EXPECT_TRUE(IsClockTime(line.substr(0, 8))) << line;
            std::string text = line.substr(8 + prefix.size());
            texts.push_back(std::wstring(text.begin(), text.end()));
        }
        return texts;
    }

    // The framework's own step lines among the new ones.
    std::vector<std::wstring> StepLines() const
    {
        std::vector<std::wstring> steps;
        for (const std::wstring& text : NewTexts())
        {
            if (text.rfind(L"ZentoObj: ", 0) == 0 && text.rfind(L"ZentoObj: Initializing", 0) != 0)
                steps.push_back(text);
        }
        return steps;
    }

private:
    static std::string ReadLog() { return CScratchFolder::ReadFile(GetMessageLogPath()); }
    static bool IsClockTime(const std::string& text)
    {
        return text.size() == 8 && isdigit(text[0]) && isdigit(text[1]) && text[2] == ':' && isdigit(text[3]) &&
               isdigit(text[4]) && text[5] == ':' && isdigit(text[6]) && isdigit(text[7]);
    }
    size_t m_start;
};

std::vector<std::wstring> Joined(std::vector<std::wstring> first, const std::vector<std::wstring>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Scratch roots with the message log switched on, and a recording handler for the process.
class CFrameworkFixture : public ::testing::Test
{
protected:
    CFrameworkFixture()
        : m_machine(HKEY_LOCAL_MACHINE), m_user(HKEY_CURRENT_USER), m_switcher(&m_handler, false),
          m_savedFlags(GetDebugFlags())
    {
        m_machine.SetString(ZO_SETTINGS_KEY, L"WriteMessageLog", L"true");
    }
    ~CFrameworkFixture() override
    {
        while (GetFrameworkState() == FRAMEWORK_READY)
            DeinitializeFramework();
        SetDebugFlags(m_savedFlags);
    }

    CScratchRoot m_machine;
    CScratchRoot m_user;
    CRecordingHandler m_handler;
    CMessageHandlerSwitcher m_switcher;
    DWORD m_savedFlags;
};

int g_moduleStops = 0;
void NoModuleStart() {}
void FailingModuleStop()
{
    ++g_moduleStops;
    ThrowMessage(ERR_CANT_LOAD_MODULE.GetName(), L"stop of a test module");
}

void FailingResourceBaseStart()
{
    ThrowMessage(ERR_CANT_LOAD_RESOURCE.GetName(), L"resource base of the test");
}
}  // namespace

// First in this program: the framework has never been started.
TEST_F(CFrameworkFixture, StopWithoutStartDoesNothingAndWritesNothing)
{
    ASSERT_EQ(FRAMEWORK_NEVER_INITIALIZED, GetFrameworkState());
    CMessageLogReader log;
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_NEVER_INITIALIZED, GetFrameworkState());
    EXPECT_TRUE(log.NewTexts().empty());
    CErrorCapture capture(true);
    EXPECT_INTERNAL_ERROR(GetRegistryPath(0), "frameworksettings.cpp");
}

TEST_F(CFrameworkFixture, StartAndStopLogEveryStepInOrderEachTime)
{
    struct SCase
    {
        const wchar_t* setLocale;
        bool localeLine;
    };
    const SCase cases[] = {{nullptr, true}, {L"no", false}, {L"Yes", true}, {L"neither", true}};
    for (const SCase& c : cases)
    {
        if (c.setLocale)
            m_user.SetString(ZO_SETTINGS_KEY, L"SetLocale", c.setLocale);
        CMessageLogReader log;
        ASSERT_TRUE(InitializeFramework());
        EXPECT_EQ(FRAMEWORK_READY, GetFrameworkState());
        DeinitializeFramework();
        EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
        std::vector<std::wstring> start = kStartLines;
        if (!c.localeLine)
            start.erase(start.begin() + 1);
        EXPECT_EQ(Joined(start, kStopLines), log.StepLines()) << "SetLocale " << (c.setLocale ? c.setLocale : L"-");
    }
}

TEST_F(CFrameworkFixture, OnlyTheLastBalancedStopShutsDown)
{
    CMessageLogReader log;
    ASSERT_TRUE(InitializeFramework());
    ASSERT_TRUE(InitializeFramework());
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_READY, GetFrameworkState()) << "start, start, stop leaves it running";
    EXPECT_EQ(kStartLines, log.StepLines());
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
    DeinitializeFramework();
    EXPECT_EQ(Joined(kStartLines, kStopLines), log.StepLines()) << "one shut-down, logged once";
}

// Another thread shows messages while the framework starts and stops: the two write the
// message log at once. Every start succeeds, and the log keeps every shown text once and
// every step line, in order.
TEST_F(CFrameworkFixture, StartAndStopWhileAnotherThreadShowsMessagesKeepEveryLine)
{
    const int kCycles = 5;
    CMessageLogReader log;
    std::atomic<bool> done(false);
    std::atomic<bool> started(false);
    int shown = 0;
    std::thread shower([&] {
        CRecordingHandler handler;
        CMessageHandlerSwitcher switcher(&handler, true);
        while (!done || shown < 20)
        {
            ShowMessage(CUnicodeString(L"from the other thread ") + CUnicodeString::FromInt(shown), MB_OK);
            ++shown;
            started = true;
        }
    });
    while (!started)
        Sleep(1);
    int failedStarts = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        if (!InitializeFramework())
        {
            ++failedStarts;
            break;
        }
        DeinitializeFramework();
    }
    done = true;
    shower.join();
    EXPECT_EQ(0, failedStarts);
    EXPECT_TRUE(m_handler.shown.empty()) << m_handler.shown.front().text;

    std::vector<std::wstring> texts = log.NewTexts();
    std::vector<int> seen(shown, 0);
    std::vector<std::wstring> steps;
    for (const std::wstring& text : texts)
    {
        const std::wstring mark = L"from the other thread ";
        if (text.rfind(mark, 0) == 0)
        {
            int number = std::stoi(text.substr(mark.size()));
            if (number >= 0 && number < shown)
                ++seen[number];
        }
        else if (text.rfind(L"ZentoObj: ", 0) == 0 && text.rfind(L"ZentoObj: Initializing", 0) != 0)
        {
            steps.push_back(text);
        }
    }
    for (int i = 0; i < shown; ++i)
        EXPECT_EQ(1, seen[i]) << "text " << i << " of " << shown;
    std::vector<std::wstring> expectedSteps;
    for (int cycle = 0; cycle < kCycles; ++cycle)
        expectedSteps = Joined(Joined(expectedSteps, kStartLines), kStopLines);
    EXPECT_EQ(expectedSteps, steps);
}

// Another process of the program appends to the log at the same moment (here a handle
// held open for a while, as its write holds one): the line waits for the file, and the
// start-up step that writes it does not fail.
TEST_F(CFrameworkFixture, ALogLineWaitsWhileAnotherWriterHoldsTheLog)
{
    CMessageLogReader log;
    LogMessage(L"before");
    HANDLE held = CreateFileW(GetMessageLogPath(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::thread otherWriter([held] {
        Sleep(200);
        CloseHandle(held);
    });
    bool started = InitializeFramework();
    otherWriter.join();
    EXPECT_TRUE(started);
    EXPECT_TRUE(m_handler.shown.empty()) << m_handler.shown.front().text;
    DeinitializeFramework();
    EXPECT_EQ(L"before", log.NewTexts().front());
    EXPECT_EQ(Joined(kStartLines, kStopLines), log.StepLines());
}

TEST_F(CFrameworkFixture, RegistryPathsAndTheInterfaceLanguageSetting)
{
    CErrorCapture capture(true);
    ASSERT_TRUE(InitializeFramework());
    for (int i = 0; i < REGISTRY_PATH_COUNT; ++i)
        EXPECT_EQ(L"Software\\Velmora\\Setup", ToStd(GetRegistryPath(i)));
    EXPECT_INTERNAL_ERROR(GetRegistryPath(4), "frameworksettings.cpp");
    EXPECT_INTERNAL_ERROR(SetRegistryPath(0, nullptr), "frameworksettings.cpp");

    EXPECT_EQ(L"Software\\Velmora\\Setup\\Options", ToStd(InterfaceLanguage.GetSettingKeyPath()));
    EXPECT_EQ(0, InterfaceLanguage.Get()) << "no value";
    m_user.SetString(L"Software\\Velmora\\Setup\\Options", L"InterfaceLanguage", L" 25 ");
    EXPECT_EQ(25, InterfaceLanguage.Get());
    EXPECT_TRUE(InterfaceLanguage.Set(3));
    EXPECT_EQ(L"3", m_user.GetString(L"Software\\Velmora\\Setup\\Options", L"InterfaceLanguage"));

    SetRegistryPath(1, L"Software\\Velmora\\Other");
    EXPECT_EQ(L"Software\\Velmora\\Other\\Options", ToStd(InterfaceLanguage.GetSettingKeyPath()));
    DeinitializeFramework();
    ASSERT_TRUE(InitializeFramework());
    EXPECT_EQ(L"Software\\Velmora\\Setup", ToStd(GetRegistryPath(1))) << "each start sets the paths again";
    DeinitializeFramework();
}

TEST_F(CFrameworkFixture, ApplicationDataFoldersAreNamedAfterTheProgram)
{
    ASSERT_TRUE(InitializeFramework());
    EXPECT_EQ(L"zentoobjects_startup_tests", ToStd(GetModuleBaseName()));
    for (int set = 1; set <= 2; ++set)
    {
        for (int kind : {APPDATA_ROAMING, APPDATA_LOCAL, APPDATA_COMMON})
        {
            std::wstring folder = ToStd(GetFolderOverride(set, kind));
            for (wchar_t& c : folder)
                c = c == L'/' ? L'\\' : c;
            const std::wstring ending = L"\\Velmora\\zentoobjects_startup_tests";
            ASSERT_GT(folder.size(), ending.size());
            EXPECT_EQ(ending, folder.substr(folder.size() - ending.size())) << "set " << set << " kind " << kind;
        }
    }
    DeinitializeFramework();
}

TEST_F(CFrameworkFixture, DebugFlagsComeFromTheUsersFrameworkKey)
{
    struct SCase
    {
        const wchar_t* value;  // null: no value
        DWORD before;
        DWORD after;
    };
    const SCase cases[] = {
        {L"yes", 0, DEBUG_FLAG_SAVE_ALL_MESSAGES},  {L" ON", 0, DEBUG_FLAG_SAVE_ALL_MESSAGES},
        {L"no", DEBUG_FLAG_SAVE_ALL_MESSAGES, 0},   {L"maybe", DEBUG_FLAG_SAVE_ALL_MESSAGES, 0},
        {L"", DEBUG_FLAG_SAVE_ALL_MESSAGES, DEBUG_FLAG_SAVE_ALL_MESSAGES},
        {nullptr, DEBUG_FLAG_SAVE_ALL_MESSAGES, DEBUG_FLAG_SAVE_ALL_MESSAGES},
    };
    for (const SCase& c : cases)
    {
        m_user.DeleteValue(ZO_SETTINGS_KEY, L"SaveAllMessages");
        if (c.value)
            m_user.SetString(ZO_SETTINGS_KEY, L"SaveAllMessages", c.value);
        SetDebugFlags(c.before | DEBUG_FLAG_LIST_UNDELETED_BLOCKS);
        ReadDebugFlag(L"SaveAllMessages", DEBUG_FLAG_SAVE_ALL_MESSAGES);
        EXPECT_EQ(c.after | DEBUG_FLAG_LIST_UNDELETED_BLOCKS, GetDebugFlags())
            << "value " << (c.value ? c.value : L"<none>");
    }

    m_user.DeleteValue(ZO_SETTINGS_KEY, L"SaveAllMessages");
    const wchar_t* names[] = {L"BreakOnMemoryException", L"EnableHeapSwitching", L"SaveUndefinedMessages",
                              L"KeepTempFiles", L"UnloadLibraries", L"ShowHeapMemoryLeaks",
                              L"CheckAllResourceModulesExistance", L"ReportMemoryErrorInMessageBox",
                              L"CheckMessagesParamsCount"};
    for (const wchar_t* name : names)
        m_user.SetString(ZO_SETTINGS_KEY, name, L"true");
    m_user.SetString(ZO_SETTINGS_KEY, L"SaveUndefinedMessages", L"false");
    SetDebugFlags(DEBUG_FLAG_NO_DEBUG_TRACE);
    ReadDebugFlags();
    EXPECT_EQ(static_cast<DWORD>(0x20 | 0x8 | 0x1 | 0x80 | 0x10 | 0x100 | 0x200 | 0x800 | DEBUG_FLAG_NO_DEBUG_TRACE),
              GetDebugFlags());
}

TEST_F(CFrameworkFixture, TemporaryFilesGoToTheMachinesTempFolderAndAreDeletedAtTheStop)
{
    CScratchFolder folder;
    m_machine.SetString(ZO_SETTINGS_KEY, L"Temp", folder.Path(L""));
    for (bool keep : {false, true})
    {
        m_user.SetString(ZO_SETTINGS_KEY, L"KeepTempFiles", keep ? L"yes" : L"no");
        ASSERT_TRUE(InitializeFramework());
        EXPECT_EQ(Wide(folder.Path(L"")), ToStd(GetTempDirectory()));
        CUnicodeString path = CreateTempFile();
        EXPECT_EQ(Wide(folder.Path(L"")), ToStd(GetPath(path)));
        DeinitializeFramework();
        EXPECT_EQ(keep, GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) << "KeepTempFiles " << keep;
        EXPECT_FALSE(IsTempFileRegistered(path));
        DeleteFileW(path);
    }
}

TEST_F(CFrameworkFixture, AFailingShutDownStepIsShownAndTheNextOneRuns)
{
    HMODULE module = GetModuleHandleW(L"kernel32.dll");
    RegisterStaticModule(module, &NoModuleStart, &FailingModuleStop);
    CMessageLogReader log;
    ASSERT_TRUE(InitializeFramework());
    g_moduleStops = 0;
    DeinitializeFramework();
    RegisterStaticModule(module, nullptr, nullptr);
    EXPECT_EQ(1, g_moduleStops);
    ASSERT_FALSE(m_handler.exceptions.empty());
    EXPECT_NE(std::wstring::npos, m_handler.exceptions[0].find(L"stop of a test module"));
    EXPECT_EQ(Joined(kStartLines, kStopLines), log.StepLines());
    EXPECT_EQ(1u, m_handler.exceptions.size()) << "only the failing step is shown";
}

namespace
{
// A module whose stop uses the framework as a library guarding its calls would: with the
// counted pair, or with one more stop than it started.
void StopWithABalancedPair()
{
    if (InitializeFramework())
        DeinitializeFramework();
}
void StopWithAnExtraStop() { DeinitializeFramework(); }
}  // namespace

// Starts and stops that a module makes while the framework shuts down neither start a
// second shut-down nor unbalance the count: the framework still starts and stops afresh.
TEST_F(CFrameworkFixture, StartsAndStopsMadeDuringTheShutDownKeepTheCountBalanced)
{
    HMODULE module = GetModuleHandleW(L"kernel32.dll");
    for (PFN_MODULE_CALLBACK stop : {&StopWithABalancedPair, &StopWithAnExtraStop})
    {
        RegisterStaticModule(module, &NoModuleStart, stop);
        CMessageLogReader log;
        ASSERT_TRUE(InitializeFramework());
        DeinitializeFramework();
        RegisterStaticModule(module, nullptr, nullptr);
        EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
        EXPECT_TRUE(m_handler.exceptions.empty());
        EXPECT_EQ(Joined(kStartLines, kStopLines), log.StepLines()) << "one shut-down";

        CMessageLogReader again;
        EXPECT_TRUE(InitializeFramework());
        DeinitializeFramework();
        EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState()) << "one stop ends the next start";
        EXPECT_EQ(Joined(kStartLines, kStopLines), again.StepLines());
        m_handler.exceptions.clear();
    }
}

namespace
{
// The start and stop callbacks of three modules, recorded in the order they run.
std::vector<std::wstring> g_moduleCalls;
bool g_thirdStartFails = true;
void FirstStart() { g_moduleCalls.push_back(L"start 1"); }
void FirstStop() { g_moduleCalls.push_back(L"stop 1"); }
void SecondStart() { g_moduleCalls.push_back(L"start 2"); }
void SecondStop() { g_moduleCalls.push_back(L"stop 2"); }
void ThirdStart()
{
    g_moduleCalls.push_back(L"start 3");
    if (g_thirdStartFails)
        ThrowMessage(ERR_CANT_LOAD_MODULE.GetName(), L"start of a test module");
}
void ThirdStop() { g_moduleCalls.push_back(L"stop 3"); }

// Three modules with the callbacks above, in this order in the module list.
struct SThreeModules
{
    SThreeModules()
    {
        // Libraries of the process that no other case gives callbacks to, newly listed.
        for (HMODULE module : modules)
            RegisterStaticModule(module, nullptr, nullptr);
        RegisterStaticModule(modules[0], &FirstStart, &FirstStop);
        RegisterStaticModule(modules[1], &SecondStart, &SecondStop);
        RegisterStaticModule(modules[2], &ThirdStart, &ThirdStop);
        g_moduleCalls.clear();
    }
    ~SThreeModules()
    {
        for (HMODULE module : modules)
            RegisterStaticModule(module, nullptr, nullptr);
    }
    HMODULE modules[3] = {GetModuleHandleW(L"kernel32.dll"), GetModuleHandleW(L"ntdll.dll"),
                          GetModuleHandleW(nullptr)};
};
}  // namespace

// A start that fails in a module's start-up stops the modules started before it, last
// first, and leaves the framework not started: a later start runs every step and succeeds.
TEST_F(CFrameworkFixture, AStartThatFailsInAModuleStopsTheModulesStartedAndMayBeMadeAgain)
{
    SThreeModules three;
    for (HMODULE module : three.modules)
        ASSERT_NE(nullptr, module);
    g_thirdStartFails = true;
    EXPECT_FALSE(InitializeFramework());
    ASSERT_EQ(1u, m_handler.exceptions.size());
    EXPECT_NE(std::wstring::npos, m_handler.exceptions[0].find(L"start of a test module"));
    EXPECT_EQ((std::vector<std::wstring>{L"start 1", L"start 2", L"start 3", L"stop 3", L"stop 2", L"stop 1"}),
              g_moduleCalls);
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
    DeinitializeFramework();
    EXPECT_EQ(6u, g_moduleCalls.size()) << "a stop after the failed start does nothing";

    g_thirdStartFails = false;
    g_moduleCalls.clear();
    CMessageLogReader log;
    EXPECT_TRUE(InitializeFramework());
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState()) << "one stop ends the new start";
    EXPECT_EQ((std::vector<std::wstring>{L"start 1", L"start 2", L"start 3", L"stop 3", L"stop 2", L"stop 1"}),
              g_moduleCalls);
    EXPECT_EQ(Joined(kStartLines, kStopLines), log.StepLines());
}

namespace
{
// A stop callback that loads a library by name, as a module's clean-up may.
void StopLoadingALibrary()
{
    g_moduleCalls.push_back(L"stop 1");
    HMODULE library = LoadModuleLibrary(L"version.dll");
    EXPECT_NE(nullptr, library);
}
}  // namespace

// A library loaded during the stop starts none of the modules the stop has stopped.
TEST_F(CFrameworkFixture, ALibraryLoadedDuringTheStopStartsNoModuleAgain)
{
    SThreeModules three;
    RegisterStaticModule(three.modules[0], &FirstStart, &StopLoadingALibrary);
    g_thirdStartFails = false;
    ASSERT_TRUE(InitializeFramework());
    g_moduleCalls.clear();
    DeinitializeFramework();
    EXPECT_EQ((std::vector<std::wstring>{L"stop 3", L"stop 2", L"stop 1"}), g_moduleCalls);
    for (HMODULE module : three.modules)
    {
        SModuleRecord record;
        ASSERT_TRUE(FindModuleRecord(module, record));
        EXPECT_FALSE(record.initialised) << "stopped for good";
    }
}

namespace
{
// Runs an action on every shown message.
class CActingHandler : public CMessageHandler
{
public:
    explicit CActingHandler(void (*action)()) : m_action(action) {}
    int ShowMessage(HWND, const wchar_t*, const wchar_t*, UINT) override
    {
        m_action();
        return IDOK;
    }

private:
    void (*m_action)();
};

// During the start the framework is not ready yet: the nested start gives false, and
// counts all the same.
void StartAndStopTheFramework()
{
    InitializeFramework();
    DeinitializeFramework();
}

void StartResourceBaseShowingAMessage()
{
    StartResourceBase();
    ShowMessage(CUnicodeString(L"during the start"), 0);
}
}  // namespace

// A message handler that starts and stops the framework while a message of the start is
// shown leaves the count as it found it: the program's one stop ends its one start.
TEST_F(CFrameworkFixture, AStartAndStopPairMadeByAHandlerDuringTheStartKeepsTheCount)
{
    CActingHandler handler(&StartAndStopTheFramework);
    CMessageHandlerSwitcher switcher(&handler, true);
    SetResourceBaseSteps(&StartResourceBaseShowingAMessage, nullptr);
    bool started = InitializeFramework();
    SetResourceBaseSteps(nullptr, nullptr);
    EXPECT_TRUE(started);
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
}

// A message log that another program holds open is reported, and the start goes on
// without it: the framework starts, and stops again.
TEST_F(CFrameworkFixture, AMessageLogThatCannotBeOpenedIsReportedAndTheStartGoesOn)
{
    HANDLE held = CreateFileW(GetMessageLogPath(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    bool started = InitializeFramework();
    CloseHandle(held);
    EXPECT_TRUE(started);
    EXPECT_EQ(FRAMEWORK_READY, GetFrameworkState());
    ASSERT_EQ(1u, m_handler.exceptions.size()) << "reported once";
    EXPECT_NE(std::wstring::npos, m_handler.exceptions[0].find(L"ZentoObjLog.txt")) << m_handler.exceptions[0];
    CMessageLogReader log;
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
    EXPECT_EQ(kStopLines, log.StepLines()) << "the log serves again once free";
}

// Keys stored before the start, while the runtime still has its "C" locale, are found
// after the start has set the user's locale (where accented letters change case): a map
// entry under any spelling of its case, and a temporary file in a folder with such a name.
TEST_F(CFrameworkFixture, KeysStoredBeforeTheStartAreFoundAfterIt)
{
    setlocale(LC_ALL, "C");
    CMap<CUnicodeString, int, CNoCaseStringKeyKind> map;
    map.SetAt(CUnicodeString(L"Caf\u00E9"), 1);
    CScratchFolder folder;
    ASSERT_TRUE(CreateDirectoryW(folder.Path(L"Caf\u00E9"), nullptr));
    CUnicodeString temp = CreateTempFileIn(folder.Path(L"Caf\u00E9"));
    ASSERT_TRUE(InitializeFramework());
    for (const wchar_t* key : {L"Caf\u00E9", L"CAF\u00C9", L"caf\u00E9"})
        EXPECT_NE(nullptr, map.Lookup(CUnicodeString(key))) << ToStd(CUnicodeString(key));
    std::wstring upper = ToStd(temp);
    upper.replace(upper.find(L"Caf\u00E9"), 4, L"CAF\u00C9");
    EXPECT_TRUE(IsTempFileRegistered(temp));
    EXPECT_TRUE(IsTempFileRegistered(upper.c_str()));
    EXPECT_NO_THROW(DeleteTempFile(upper.c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(temp));
    DeinitializeFramework();
    EXPECT_TRUE(m_handler.exceptions.empty()) << m_handler.exceptions.front();
}

namespace
{
class CWorkerMadeObject : public CObject
{
};

// What a worker thread does with the class registry: registers a class, makes an object
// of it by name, names the object's class and forgets the class again; and it reads the
// framework's registry path.
std::atomic<int> g_workerResults{0};
DWORD WINAPI UseClassRegistry(void*)
{
    RegisterObjectClass<CWorkerMadeObject>(L"WorkerMadeObject");
    CCountedPtr<CObject> made = CreateObject(L"WorkerMadeObject");
    if (made && GetObjectClassName(made.Get()) == L"WorkerMadeObject" && !GetRegistryPath(0).IsEmpty())
        ++g_workerResults;
    UnregisterObjectClass(L"WorkerMadeObject");
    return 0;
}

// A module callback that hands work to another thread and waits for it. The wait is
// bounded only so that a deadlock fails the test instead of hanging it.
void WaitForARegistryWorker()
{
    HANDLE worker = CreateThread(nullptr, 0, &UseClassRegistry, nullptr, 0, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 30000)) << "the worker waits for the callback";
    CloseHandle(worker);
}
}  // namespace

// The start-up and the shut-down hold the framework-state lock while module callbacks run;
// another thread that only uses the class registry or reads a registry path does not wait
// for them.
TEST_F(CFrameworkFixture, ModuleCallbacksMayWaitForThreadsThatUseTheClassRegistryOrRegistryPaths)
{
    HMODULE module = GetModuleHandleW(L"kernel32.dll");
    g_workerResults = 0;
    RegisterStaticModule(module, &WaitForARegistryWorker, &WaitForARegistryWorker);
    ASSERT_TRUE(InitializeFramework());
    DeinitializeFramework();
    RegisterStaticModule(module, nullptr, nullptr);
    EXPECT_EQ(2, g_workerResults.load());
    EXPECT_TRUE(m_handler.exceptions.empty());
}

// Every file system is there to be closed: a start and a stop show nothing at all, and
// the in-memory files made meanwhile are released with their mappings.
TEST_F(CFrameworkFixture, StartAndStopShowNothingAndLeaveNoMapping)
{
    LONG mappingsBefore = GetOpenFileMappingCount();
    ASSERT_TRUE(InitializeFramework());
    {
        CFile file(VirtualFilesPrefix + L"framework\\left behind.txt", 0x1022);
        file.Write("data", 4);
    }
    EXPECT_LT(mappingsBefore, GetOpenFileMappingCount());
    DeinitializeFramework();
    EXPECT_TRUE(m_handler.shown.empty());
    EXPECT_TRUE(m_handler.exceptions.empty());
    EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount());
    EXPECT_FALSE(GetVirtualFileSystem()->DirectoryExists(VirtualFilesPrefix + L"framework"));
}

// The dumps lie beside the program: "<name> all messages.txt" and "<name>.txt". A dump
// that cannot be written is dropped without a word and the shut-down goes on.
TEST_F(CFrameworkFixture, MessageDumpsAreWrittenBesideTheProgramAtTheStop)
{
    CUnicodeString program = GetProgramPath();
    CUnicodeString allMessages = MergePath(GetPath(program), GetName(program) + L" all messages.txt");
    CUnicodeString undefinedMessages = program;
    ReplaceExtension(undefinedMessages, L".txt");
    DeleteFileW(allMessages);
    DeleteFileW(undefinedMessages);
    m_user.SetString(ZO_SETTINGS_KEY, L"SaveAllMessages", L"yes");
    m_user.SetString(ZO_SETTINGS_KEY, L"SaveUndefinedMessages", L"yes");
    const std::vector<std::wstring> dumpLines = {L"ZentoObj: All messages saved.",
                                                 L"ZentoObj: Undefined messages saved."};
    std::vector<std::wstring> stopLines = kStopLines;
    stopLines.insert(stopLines.begin() + 1, dumpLines.begin(), dumpLines.end());
    {
        CMessageLogReader log;
        ASSERT_TRUE(InitializeFramework());
        DeinitializeFramework();
        EXPECT_EQ(Joined(kStartLines, stopLines), log.StepLines());
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(allMessages)) << Wide(allMessages);
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(undefinedMessages)) << Wide(undefinedMessages);
    }
    EXPECT_TRUE(DeleteFileW(allMessages));
    EXPECT_TRUE(DeleteFileW(undefinedMessages));

    // A folder in the way of the first dump: neither dump line, nothing shown about it.
    ASSERT_TRUE(CreateDirectoryW(allMessages, nullptr));
    m_handler.exceptions.clear();
    {
        CMessageLogReader log;
        ASSERT_TRUE(InitializeFramework());
        DeinitializeFramework();
        EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
        EXPECT_EQ(Joined(kStartLines, kStopLines), log.StepLines());
        for (const std::wstring& shown : m_handler.exceptions)
            EXPECT_EQ(std::wstring::npos, shown.find(L"all messages")) << shown;
    }
    EXPECT_TRUE(RemoveDirectoryW(allMessages));
    DeleteFileW(undefinedMessages);
}

// --- the terminate handler, seen from a parent ---

namespace
{
SChildResult RunAbortChild(const wchar_t* mode)
{
    return RunChildProgram(L"zentoobjects_startup_abort_child.exe", mode, true);
}
}  // namespace

TEST(UnhandledError, TerminateShowsTheSystemModalBoxUnlessQuietAndAborts)
{
    struct SCase
    {
        const wchar_t* mode;
        bool box;
    };
    const SCase cases[] = {{L"terminate", true}, {L"quiet-terminate", false}, {L"stopped-terminate", false}};
    for (const SCase& c : cases)
    {
        SChildResult child = RunAbortChild(c.mode);
        EXPECT_EQ(3u, child.exitCode) << child.output;  // abort
        EXPECT_NE(std::string::npos, child.output.find("terminating")) << child.output;
        bool shown = child.output.find("box 4112: Unhandled Internal Error | Zento Objects") != std::string::npos;
        EXPECT_EQ(c.box, shown) << std::wstring(c.mode) << ": " << child.output;
    }
}

// A failed start is shown and gives false; it leaves the framework not started, so that
// a later start succeeds.
TEST_F(CFrameworkFixture, AFailingStartIsShownAndGivesFalse)
{
    SetResourceBaseSteps(&FailingResourceBaseStart, nullptr);
    CMessageLogReader log;
    EXPECT_FALSE(InitializeFramework());
    SetResourceBaseSteps(nullptr, nullptr);
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
    ASSERT_EQ(1u, m_handler.exceptions.size());
    EXPECT_NE(std::wstring::npos, m_handler.exceptions[0].find(L"resource base of the test"));
    std::vector<std::wstring> expected(kStartLines.begin(), kStartLines.begin() + 4);
    EXPECT_EQ(expected, log.StepLines()) << "the steps after the failure do not run";
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
    EXPECT_TRUE(InitializeFramework()) << "a later start runs every step again";
    DeinitializeFramework();
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
}

namespace
{
void LoadALibrary()
{
    EXPECT_NE(nullptr, LoadModuleLibrary(L"version.dll"));
}

// What makes the start show a message: a module whose start-up fails (the start then
// fails), or a message log that another program holds open (the start goes on).
struct SStartMessageCause
{
    const wchar_t* name;
    bool started;
};
const SStartMessageCause kStartMessageCauses[] = {{L"a module's failed start", false},
                                                  {L"a message log held open", true}};
}  // namespace

// A process-wide handler of a message that the start shows hands work to another thread and
// waits for it: the thread starts and stops the framework, or loads a library, and ends
// without waiting for the start. The start ends as it does without the wait, and the
// thread saw it either started in full or not started.
TEST_F(CFrameworkFixture, AHandlerOfAStartMessageMayWaitForAThreadThatNeedsTheFramework)
{
    const std::pair<const wchar_t*, void (*)()> works[] = {{L"start and stop", &StartAndStopTheFramework},
                                                           {L"library load", &LoadALibrary}};
    for (const SStartMessageCause& cause : kStartMessageCauses)
    {
        for (const auto& [workName, work] : works)
        {
            SCOPED_TRACE(std::wstring(cause.name) + L", " + workName);
            int stateSeen = -1;
            CHandlerWaitingForAThread handler([&stateSeen, work = work] {
                stateSeen = GetFrameworkState();
                work();
            });
            CMessageHandlerSwitcher switcher(&handler, false);
            SThreeModules three;
            g_thirdStartFails = cause.started == false;
            HANDLE held = INVALID_HANDLE_VALUE;
            if (cause.started)
                held = CreateFileW(GetMessageLogPath(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
            bool started = InitializeFramework();
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
            EXPECT_TRUE(handler.threadEnded) << "the thread waits for the start, the start for the handler";
            EXPECT_EQ(cause.started, started);
            EXPECT_TRUE(stateSeen == FRAMEWORK_READY || stateSeen == FRAMEWORK_DEINITIALIZED) << stateSeen;
            EXPECT_EQ(cause.started ? FRAMEWORK_READY : FRAMEWORK_DEINITIALIZED, GetFrameworkState());
            if (started)
                DeinitializeFramework();
            EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState()) << "the program's one stop ends its one start";
            g_thirdStartFails = true;
        }
    }
}

// A handler that refuses a message of the start by raising a framework exception aborts
// the start: it gives false, every module it started is stopped again, and the framework
// is not started; the refusal itself is shown.
TEST_F(CFrameworkFixture, AHandlerThatRefusesAStartMessageAbortsTheStart)
{
    struct SRefusingHandler : public CRecordingHandler
    {
        int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override
        {
            CRecordingHandler::ShowMessage(owner, text, caption, style);
            return Refuse();
        }
        void HandleException(CException* exception) override
        {
            CRecordingHandler::HandleException(exception);
            Refuse();
        }
        int Refuse()
        {
            if (refusals++ == 0)
                GenerateMemoryError();
            return IDOK;
        }
        int refusals = 0;
    } handler;
    CMessageHandlerSwitcher switcher(&handler, false);
    SThreeModules three;
    g_thirdStartFails = false;
    HANDLE held = CreateFileW(GetMessageLogPath(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    bool started = InitializeFramework();
    CloseHandle(held);
    EXPECT_FALSE(started);
    EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
    for (const wchar_t* module : {L"1", L"2", L"3"})
    {
        auto calls = [](const std::wstring& call) { return std::count(g_moduleCalls.begin(), g_moduleCalls.end(), call); };
        EXPECT_EQ(calls(L"start " + std::wstring(module)), calls(L"stop " + std::wstring(module)))
            << "module " << module << " is stopped as often as it was started";
    }
    // The log, still held while the start is undone, fails again in the stop's steps.
    ASSERT_LE(2u, handler.exceptions.size());
    for (size_t i = 0; i + 1 < handler.exceptions.size(); ++i)
        EXPECT_NE(std::wstring::npos, handler.exceptions[i].find(L"ZentoObjLog.txt")) << handler.exceptions[i];
    EXPECT_EQ(L"Not enough memory!", handler.exceptions.back()) << "the refusal is shown last";
    EXPECT_TRUE(InitializeFramework()) << "a later start runs every step again";
    DeinitializeFramework();
    g_thirdStartFails = true;
}

// The same for a message of the stop (a module whose stop fails): the handler's thread
// starts and stops the framework, or loads a library, and ends; the stop ends all the same.
TEST_F(CFrameworkFixture, AHandlerOfAStopMessageMayWaitForAThreadThatNeedsTheFramework)
{
    HMODULE module = GetModuleHandleW(L"kernel32.dll");
    const std::pair<const wchar_t*, void (*)()> works[] = {{L"start and stop", &StartAndStopTheFramework},
                                                           {L"library load", &LoadALibrary}};
    for (const auto& [workName, work] : works)
    {
        SCOPED_TRACE(workName);
        RegisterStaticModule(module, &NoModuleStart, &FailingModuleStop);
        ASSERT_TRUE(InitializeFramework());
        {
            CHandlerWaitingForAThread handler(work);
            CMessageHandlerSwitcher switcher(&handler, false);
            DeinitializeFramework();
            EXPECT_TRUE(handler.threadEnded) << "the thread waits for the stop, the stop for the handler";
            ASSERT_FALSE(handler.messages.empty());
            EXPECT_NE(std::wstring::npos, handler.messages[0].find(L"stop of a test module")) << handler.messages[0];
        }
        RegisterStaticModule(module, nullptr, nullptr);
        EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
    }
}
