// The resource base with real libraries: the scan of prefix folders, the available
// languages, the missing-module report, text lookup over resource and static modules,
// switching languages, the per-thread override, the product's catalogues as a prefix,
// and the framework's start-up and shut-down with a registered prefix.
//
// The test libraries lie beside this program: ZtA0..2 and ZtB0, ZtB2 (catalogues whose
// texts name their module), ZtS (loaded here as a static module), zo_rm_lowercase_description
// and zo_rm_without_version. Each case copies what it needs into a folder of its own.
#include "countingmanager.h"
#include "errorcapture.h"
#include "framework.h"
#include "frameworkseams.h"
#include "frameworksettings.h"
#include "message.h"
#include "messagehandler.h"
#include "messagelog.h"
#include "module.h"
#include "objects_testkit.h"
#include "registrytestkit.h"
#include "resourcebase.h"
#include "scratchfolder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cwctype>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/") + 1);
}

// Copies a library from beside this program into the folder under a new name.
void CopyLibrary(const CScratchFolder& folder, const wchar_t* from, const wchar_t* to)
{
    std::wstring source = ProgramDirectory() + from;
    ASSERT_TRUE(CopyFileW(source.c_str(), folder.Path(to), FALSE)) << ToStd(CUnicodeString(source.c_str()));
}

bool IsLoaded(const wchar_t* fileName)
{
    return GetModuleHandleW(fileName) != nullptr;
}

std::wstring TextOf(const wchar_t* key)
{
    CUnicodeString text;
    return FindMessageText(key, text) ? ToStd(text) : L"<none>";
}

std::vector<int> AvailableNumbers()
{
    CInterfaceLanguageArray languages;
    GetAvailableLanguages(languages);
    std::vector<int> numbers;
    for (int i = 0; i < languages.GetCount(); ++i)
        numbers.push_back(languages[i]->GetLanguage());
    return numbers;
}

// Lower case: the framework loads libraries by their lower-cased path.
std::vector<std::wstring> ModuleNames(int language)
{
    CArray<CUnicodeString> names;
    GetLanguageModuleNames(language, names);
    std::vector<std::wstring> result;
    for (int i = 0; i < names.GetCount(); ++i)
    {
        CUnicodeString name = names[i];
        name.MakeLower();
        result.push_back(ToStd(name));
    }
    return result;
}

// The base with the prefixes ZtA (0, 1, 2) and ZtB (0, 2) in a folder, ZtS as a static
// module, and the shown messages recorded. The base is stopped and the prefixes
// forgotten when the case ends.
class CResourceBaseTest : public ::testing::Test
{
protected:
    CResourceBaseTest() : m_switcher(&m_handler, false), m_savedFlags(GetDebugFlags())
    {
        for (const wchar_t* name : {L"ZtA0.dll", L"ZtA1.dll", L"ZtA2.dll", L"ZtB0.dll", L"ZtB2.dll"})
            CopyLibrary(m_folder, name, name);
        m_static = LoadLibraryW((ProgramDirectory() + L"ZtS.dll").c_str());
        if (m_static)
            RegisterStaticResourceModule(m_static);
    }
    ~CResourceBaseTest() override
    {
        DeinitializeResourceBase();
        UnregisterResourcePrefixes();
        if (m_static)
        {
            UnregisterStaticResourceModule(m_static);
            FreeLibrary(m_static);
        }
        SetDebugFlags(m_savedFlags);
    }
    void RegisterBothPrefixes()
    {
        RegisterResourcePrefix(m_folder.Path(), L"ZtA");
        RegisterResourcePrefix(m_folder.Path(), L"ZtB");
    }

    CScratchFolder m_folder;
    CRecordingHandler m_handler;
    CMessageHandlerSwitcher m_switcher;
    DWORD m_savedFlags;
    HMODULE m_static = nullptr;
};

// Switching to the language ends in the memory error its failing load raises.
void ExpectMemoryErrorSwitchingTo(int language)
{
    try
    {
        SetInterfaceLanguage(language);
        ADD_FAILURE() << "nothing thrown";
    }
    catch (CException* error)
    {
        EXPECT_NE(nullptr, dynamic_cast<CMemoryException*>(error));
        delete error;
    }
}
}  // namespace

// --- the scan ---

TEST(ResourcePrefixScan, FileNamesAndDescriptionsDecide)
{
    CScratchFolder folder;
    CopyLibrary(folder, L"ZtA0.dll", L"ZtC7.dll");                        // 7
    // Other spellings of 1 and 7: the load would open ZtC1.dll and ZtC7.dll, not these.
    for (const wchar_t* name : {L"ZtC01.dll", L"ZtC+1.dll", L"ZtC 1.dll", L"ZtC07.dll"})
        CopyLibrary(folder, L"ZtA1.dll", name);
    CopyLibrary(folder, L"ZtA0.dll", L"ZtC70.dll");                       // out of range
    CopyLibrary(folder, L"ZtA0.dll", L"ZtCx.dll");                        // no number
    CopyLibrary(folder, L"ZtA0.dll", L"ZtC1x.dll");                       // more than a number
    CopyLibrary(folder, L"zo_rm_lowercase_description.dll", L"ZtC3.dll");  // "resource dll"
    // After a file with version information, one without: read afresh, it is left out.
    CopyLibrary(folder, L"zo_rm_without_version.dll", L"ZtC4.dll");
    CopyLibrary(folder, L"ZtA1.dll", L"ZtD5.dll");  // another prefix
    CResourcePrefix prefix(folder.Path(), L"ZtC");
    ScanResourcePrefix(prefix);
    EXPECT_TRUE(prefix.IsScanned());
    EXPECT_EQ(CUnicodeString(L"3, 7"), FormatLanguageList(prefix.GetLanguages()));
    EXPECT_FALSE(IsResourceModuleFile(folder.Path(L"ZtC4.dll")));
    EXPECT_TRUE(IsResourceModuleFile(folder.Path(L"ZtC3.dll")));
    EXPECT_EQ(folder.Path(L"ZtC12.dll"), GetResourceModulePath(prefix, 12));

    CErrorCapture capture(true);
    EXPECT_INTERNAL_ERROR(ScanResourcePrefix(prefix), "resourceprefix");
}

TEST(ResourceModuleLoad, BindsTheCatalogueAndFreesTheLibraryWithItsLastHolder)
{
    CScratchFolder folder;
    CopyLibrary(folder, L"ZtA1.dll", L"ZtA1.dll");
    CResourcePrefix prefix(folder.Path(), L"ZtA");
    {
        CCountedPtr<CResourceModule> module = LoadResourceModule(&prefix, 1);
        ASSERT_TRUE(module);
        EXPECT_EQ(CResourceModule::KIND_LOADED, module->GetKind());
        EXPECT_TRUE(IsLoaded(L"ZtA1.dll"));
        CArray<CUnicodeString> names;
        GetModuleMessageNames(module.Get(), names);
        ASSERT_EQ(3, names.GetCount());
        EXPECT_EQ(L"CURRENT_LANGUAGE_NAME", ToStd(names[0]));
        EXPECT_EQ(L"ZT_A", ToStd(names[1]));
        EXPECT_EQ(L"ZT_SHARED", ToStd(names[2]));
        CUnicodeString text;
        EXPECT_TRUE(module->FindText(L"ZT_A", text));
        EXPECT_EQ(L"ZtA1 only", ToStd(text));
        EXPECT_FALSE(module->FindText(L"ZT_B", text));
        EXPECT_FALSE(LoadResourceModule(&prefix, 2)) << "no such file";
    }
    EXPECT_FALSE(IsLoaded(L"ZtA1.dll"));
}

// --- the base ---

TEST_F(CResourceBaseTest, WithoutPrefixesTextsComeFromStaticModulesOnly)
{
    ASSERT_NE(nullptr, m_static);
    InitializeResourceBase();
    LoadLanguageNames();
    EXPECT_TRUE(AvailableNumbers().empty());
    EXPECT_EQ(-1, GetDefaultInterfaceLanguage());
    EXPECT_EQ(-1, GetCurrentInterfaceLanguage());
    EXPECT_EQ(L"static shared", TextOf(L"ZT_SHARED"));
    EXPECT_EQ(L"<none>", TextOf(L"ZT_A"));
    EXPECT_TRUE(m_handler.shown.empty());
}

TEST_F(CResourceBaseTest, AvailableLanguagesAreWhatEveryPrefixHas)
{
    SetDebugFlags(m_savedFlags | DEBUG_FLAG_CHECK_ALL_RESOURCE_MODULES);
    RegisterBothPrefixes();
    InitializeResourceBase();
    EXPECT_EQ((std::vector<int>{0, 2}), AvailableNumbers());
    EXPECT_EQ(0, FindAvailableLanguage(0));
    EXPECT_EQ(1, FindAvailableLanguage(2));
    EXPECT_EQ(-1, FindAvailableLanguage(1));
    ASSERT_EQ(1u, m_handler.shown.size());
    EXPECT_EQ(L"For prefix 'ZtB' resource modules for following languages: 1 are missing.\n",
              m_handler.shown[0].text);
    EXPECT_EQ(0x1010u, m_handler.shown[0].style);
    CLanguageSet available;
    available.Set(0);
    available.Set(2);
    int expectedDefault = ChooseDefaultLanguage(available);
    EXPECT_NE(-1, expectedDefault);
    EXPECT_EQ(expectedDefault, GetDefaultInterfaceLanguage());
    EXPECT_EQ(expectedDefault, GetCurrentInterfaceLanguage());
}

TEST_F(CResourceBaseTest, WithoutTheCheckFlagNothingIsShown)
{
    SetDebugFlags(m_savedFlags & ~DEBUG_FLAG_CHECK_ALL_RESOURCE_MODULES);
    RegisterBothPrefixes();
    InitializeResourceBase();
    EXPECT_TRUE(m_handler.shown.empty());
    EXPECT_EQ(L"For prefix 'ZtB' resource modules for following languages: 1 are missing.\n",
              ToStd(BuildMissingModulesReport()));
}

TEST_F(CResourceBaseTest, ResourceModulesAnswerBeforeStaticModulesNewestPrefixFirst)
{
    ASSERT_NE(nullptr, m_static);
    RegisterBothPrefixes();
    InitializeResourceBase();
    LoadLanguageNames();
    SetInterfaceLanguage(0);
    EXPECT_EQ((std::vector<std::wstring>{L"zta0.dll", L"ztb0.dll"}), ModuleNames(0));
    EXPECT_EQ(L"ZtB0 shared", TextOf(L"ZT_SHARED"));  // ZtB, ZtA and ZtS define it
    EXPECT_EQ(L"ZtA0 only", TextOf(L"ZT_A"));
    EXPECT_EQ(L"static only", TextOf(L"ZT_STATIC"));
    EXPECT_EQ(L"<none>", TextOf(L"ZT_NOWHERE"));
    CMessage declared(L"ZT_A");
    EXPECT_EQ(L"ZtA0 only", ToStd(declared.GetText())) << "message keys look up through the base";

    CInterfaceLanguageArray languages;
    GetAvailableLanguages(languages);
    ASSERT_EQ(2, languages.GetCount());
    EXPECT_EQ(L"ZtB language 0", ToStd(languages[0]->GetDisplayName())) << "the newest prefix names it";
    EXPECT_EQ(L"ZtB language 2", ToStd(languages[1]->GetDisplayName()));
}

TEST_F(CResourceBaseTest, SwitchingUnloadsTheModulesOfTheOldLanguage)
{
    RegisterBothPrefixes();
    InitializeResourceBase();
    SetInterfaceLanguage(0);
    EXPECT_TRUE(IsLoaded(L"ZtA0.dll"));
    EXPECT_TRUE(IsLoaded(L"ZtB0.dll"));
    SetInterfaceLanguage(2);
    EXPECT_EQ(2, GetCurrentInterfaceLanguage());
    EXPECT_FALSE(IsLoaded(L"ZtA0.dll"));
    EXPECT_FALSE(IsLoaded(L"ZtB0.dll"));
    EXPECT_TRUE(IsLoaded(L"ZtA2.dll"));
    EXPECT_TRUE(ModuleNames(0).empty());
    EXPECT_EQ(L"ZtB2 shared", TextOf(L"ZT_SHARED"));
    EXPECT_FALSE(IsLoaded(L"ZtA1.dll")) << "a language no variable uses is never loaded";

    CErrorCapture capture(true);
    EXPECT_INTERNAL_ERROR(SetInterfaceLanguage(1), "resourcebase");
    EXPECT_EQ(2, GetCurrentInterfaceLanguage());
}

TEST_F(CResourceBaseTest, TheThreadOverrideWinsOnItsThreadOnly)
{
    RegisterBothPrefixes();
    InitializeResourceBase();
    SetInterfaceLanguage(2);
    struct SThreadResult
    {
        std::wstring withOverride;
        std::wstring afterReset;
    } result;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) WINAPI -> DWORD
        {
            SThreadResult* result = static_cast<SThreadResult*>(parameter);
            SetThreadInterfaceLanguage(0);
            result->withOverride = TextOf(L"ZT_SHARED");
            SetThreadInterfaceLanguage(-1);
            result->afterReset = TextOf(L"ZT_SHARED");
            return 0;
        },
        &result, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(L"ZtB0 shared", result.withOverride);
    EXPECT_EQ(L"ZtB2 shared", result.afterReset);
    EXPECT_EQ(L"ZtB2 shared", TextOf(L"ZT_SHARED"));
    EXPECT_FALSE(IsLoaded(L"ZtA0.dll")) << "the override's modules go with its last user";

    // The same language on this thread and as the current one: loaded once, kept until both leave.
    SetThreadInterfaceLanguage(0);
    EXPECT_EQ(L"ZtB0 shared", TextOf(L"ZT_SHARED"));
    SetInterfaceLanguage(0);
    SetThreadInterfaceLanguage(-1);
    EXPECT_TRUE(IsLoaded(L"ZtA0.dll"));
    EXPECT_EQ(L"ZtB0 shared", TextOf(L"ZT_SHARED"));
}

TEST_F(CResourceBaseTest, StoppingReleasesEveryModuleAndMayStartAgain)
{
    RegisterBothPrefixes();
    InitializeResourceBase();
    SetInterfaceLanguage(0);
    SetThreadInterfaceLanguage(2);
    ASSERT_TRUE(IsLoaded(L"ZtA0.dll") && IsLoaded(L"ZtA2.dll"));
    DeinitializeResourceBase();
    EXPECT_FALSE(IsResourceBaseInitialized());
    for (const wchar_t* name : {L"ZtA0.dll", L"ZtA1.dll", L"ZtA2.dll", L"ZtB0.dll", L"ZtB2.dll"})
        EXPECT_FALSE(IsLoaded(name)) << ToStd(CUnicodeString(name));
    EXPECT_EQ(-1, GetCurrentInterfaceLanguage());
    EXPECT_EQ(-1, GetInterfaceLanguageOverride().Value());
    EXPECT_TRUE(AvailableNumbers().empty());
    EXPECT_EQ(L"static shared", TextOf(L"ZT_SHARED"));

    InitializeResourceBase();  // the prefixes are scanned afresh
    EXPECT_EQ((std::vector<int>{0, 2}), AvailableNumbers());
    CErrorCapture capture(true);
    EXPECT_INTERNAL_ERROR(InitializeResourceBase(), "resourcebase");
}

TEST_F(CResourceBaseTest, AModuleThatCannotBeLoadedIsShownAndLeftOut)
{
    RegisterBothPrefixes();
    InitializeResourceBase();
    // The file goes after the scan: its load fails, the other prefix still serves.
    int current = GetCurrentInterfaceLanguage();
    int other = current == 0 ? 2 : 0;
    std::wstring gone = L"ZtA" + std::to_wstring(other) + L".dll";
    ASSERT_TRUE(DeleteFileW(m_folder.Path(gone.c_str())));
    m_handler.shown.clear();
    SetInterfaceLanguage(other);
    ASSERT_EQ(1u, m_handler.shown.size());
    EXPECT_NE(std::wstring::npos, m_handler.shown[0].text.find(gone)) << m_handler.shown[0].text;
    EXPECT_EQ(0x1010u, m_handler.shown[0].style);
    EXPECT_EQ((std::vector<std::wstring>{L"ztb" + std::to_wstring(other) + L".dll"}), ModuleNames(other));
}

// Registering a static module again keeps one record of it and makes it the newest.
TEST_F(CResourceBaseTest, AStaticModuleRegisteredTwiceIsOneRecordMovedToTheEnd)
{
    ASSERT_NE(nullptr, m_static);
    HMODULE other = LoadLibraryW((ProgramDirectory() + L"ZtA0.dll").c_str());
    ASSERT_NE(nullptr, other);
    int count = GetStaticResourceModuleCount();
    RegisterStaticResourceModule(other);
    EXPECT_EQ(count + 1, GetStaticResourceModuleCount());
    EXPECT_EQ(L"ZtA0 shared", TextOf(L"ZT_SHARED")) << "the last registered answers first";
    RegisterStaticResourceModule(m_static);
    EXPECT_EQ(count + 1, GetStaticResourceModuleCount());
    EXPECT_EQ(L"static shared", TextOf(L"ZT_SHARED"));
    UnregisterStaticResourceModule(m_static);
    EXPECT_EQ(L"ZtA0 shared", TextOf(L"ZT_SHARED")) << "no second record of it is left";
    RegisterStaticResourceModule(m_static);
    UnregisterStaticResourceModule(other);
    EXPECT_EQ(count, GetStaticResourceModuleCount());
    FreeLibrary(other);
}

// A message handler that runs an action when it shows a message (a failed module load).
class CActingHandler : public CMessageHandler
{
public:
    explicit CActingHandler(std::function<void()> action) : m_action(std::move(action)) {}
    int ShowMessage(HWND, const wchar_t*, const wchar_t*, UINT) override
    {
        ++shown;
        if (m_action)
            m_action();
        return IDOK;
    }
    int shown = 0;

private:
    std::function<void()> m_action;
};

// The base started with both prefixes, and the language that is not current with the
// library of its first prefix deleted after the scan, so that loading it shows a message.
struct SLanguageWithAFailingLoad
{
    explicit SLanguageWithAFailingLoad(const CScratchFolder& folder)
    {
        RegisterResourcePrefix(folder.Path(), L"ZtA");
        RegisterResourcePrefix(folder.Path(), L"ZtB");
        InitializeResourceBase();
        current = GetCurrentInterfaceLanguage();
        other = current == 0 ? 2 : 0;
        gone = L"ZtA" + std::to_wstring(other) + L".dll";
        second = L"ZtB" + std::to_wstring(other) + L".dll";
        EXPECT_TRUE(DeleteFileW(folder.Path(gone.c_str())));
    }
    int current;
    int other;
    std::wstring gone;
    std::wstring second;
};

// Loading a language's modules fails with an exception (here: no memory while a failed
// load is shown): the language is left as if never asked for, and loads fully next time.
TEST_F(CResourceBaseTest, ALoadThatThrowsLeavesNoTraceOfTheLanguage)
{
    SLanguageWithAFailingLoad switched(m_folder);
    const auto& [current, other, gone, second] = switched;
    {
        CActingHandler handler([] { GenerateMemoryError(); });
        CMessageHandlerSwitcher switcher(&handler, true);
        ExpectMemoryErrorSwitchingTo(other);
        EXPECT_EQ(1, handler.shown);
    }
    EXPECT_EQ(current, GetCurrentInterfaceLanguage());
    EXPECT_TRUE(ModuleNames(other).empty()) << "no module set is left for the language";

    CopyLibrary(m_folder, gone.c_str(), gone.c_str());
    SetInterfaceLanguage(other);
    std::wstring lower[2] = {gone, second};
    for (std::wstring& name : lower)
        for (wchar_t& c : name)
            c = towlower(c);
    EXPECT_EQ((std::vector<std::wstring>{lower[0], lower[1]}), ModuleNames(other));
    SetInterfaceLanguage(current);
    EXPECT_FALSE(IsLoaded(gone.c_str()) || IsLoaded(second.c_str())) << "freed with its only user";
}

// The base stops while a switch loads its modules with the lock left (here: from the
// message of a failed load). The switch then has no effect, its modules are freed, and
// the base starts and switches again without an internal error.
TEST_F(CResourceBaseTest, StoppingWhileASwitchLoadsVoidsTheSwitch)
{
    SLanguageWithAFailingLoad switched(m_folder);
    const auto& [current, other, gone, second] = switched;
    {
        CActingHandler handler([] { DeinitializeResourceBase(); });
        CMessageHandlerSwitcher switcher(&handler, true);
        SetInterfaceLanguage(other);
        EXPECT_EQ(1, handler.shown);
    }
    EXPECT_FALSE(IsResourceBaseInitialized());
    EXPECT_EQ(-1, GetCurrentInterfaceLanguage());
    EXPECT_FALSE(IsLoaded(second.c_str())) << "the void switch's modules are freed";

    CopyLibrary(m_folder, gone.c_str(), gone.c_str());
    CErrorCapture capture(true);
    InitializeResourceBase();
    EXPECT_EQ(current, GetCurrentInterfaceLanguage());
    SetInterfaceLanguage(other);
    EXPECT_EQ(other, GetCurrentInterfaceLanguage());
    EXPECT_EQ(L"ZtB" + std::to_wstring(other) + L" shared", TextOf(L"ZT_SHARED"));
}

TEST_F(CResourceBaseTest, ALanguageTheSystemLacksIsRefusedWithAMessage)
{
    // Wine reports no installed locale for Serbian (Cyrillic), language 35.
    if (IsLanguageInstalled(35))
        GTEST_SKIP() << "this system has the locale of language 35";
    CopyLibrary(m_folder, L"ZtA0.dll", L"ZtE0.dll");
    CopyLibrary(m_folder, L"ZtA2.dll", L"ZtE35.dll");
    RegisterResourcePrefix(m_folder.Path(), L"ZtE");
    InitializeResourceBase();
    ASSERT_EQ((std::vector<int>{0, 35}), AvailableNumbers());
    ASSERT_EQ(0, GetCurrentInterfaceLanguage());
    m_handler.shown.clear();
    SetInterfaceLanguage(35);
    ASSERT_EQ(1u, m_handler.shown.size());
    EXPECT_EQ(L"The selected interface language ( 35 ) is not supported on the operating system.",
              m_handler.shown[0].text);
    EXPECT_EQ(0u, m_handler.shown[0].style);
    EXPECT_EQ(0, GetCurrentInterfaceLanguage()) << "the previous language stays";
    // A variable without a language takes the default instead.
    SetThreadInterfaceLanguage(35);
    EXPECT_EQ(0, GetInterfaceLanguageOverride().Value());
    SetThreadInterfaceLanguage(-1);
}

// Runs the work; a framework exception out of it is kept as its message text.
void RunKeepingFailure(const std::function<void()>& work, std::vector<std::wstring>& failures)
{
    try
    {
        work();
    }
    catch (CException* error)
    {
        CUnicodeString text;
        error->GetMessageText(text);
        failures.push_back(ToStd(text));
        delete error;
    }
}

// A thread that runs the jobs it is given one at a time, each to its end before Run
// returns, so that a case can switch and read languages on a second thread between
// steps of its own. A framework exception of a job is kept as its message text.
class CJobThread
{
public:
    CJobThread() : m_thread([this] { Loop(); }) {}
    ~CJobThread()
    {
        Run(nullptr);
        m_thread.join();
    }
    // Runs the job on the thread and waits for its end; null ends the thread.
    void Run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_job = std::move(job);
        m_pending = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_pending; });
    }
    std::wstring TextOf(const wchar_t* key)
    {
        std::wstring text;
        Run([&] { text = ::TextOf(key); });
        return text;
    }
    std::vector<std::wstring> failures;

private:
    void Loop()
    {
        for (;;)
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return m_pending; });
            std::function<void()> job = std::move(m_job);
            if (!job)
            {
                m_pending = false;
                m_changed.notify_all();
                return;
            }
            lock.unlock();
            RunKeepingFailure(job, failures);
            lock.lock();
            m_pending = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_pending = false;
    std::thread m_thread;
};

// A stop ends the overrides of every thread, not only the stopping thread's: a thread
// that had one before the stop reads the current language after the next start, and its
// next switch leaves the sets the others use alone.
TEST_F(CResourceBaseTest, AStopEndsTheOverridesOfEveryThread)
{
    RegisterBothPrefixes();
    InitializeResourceBase();
    SetInterfaceLanguage(0);
    CJobThread worker;
    worker.Run([] { SetThreadInterfaceLanguage(2); });
    EXPECT_EQ(L"ZtB2 shared", worker.TextOf(L"ZT_SHARED"));
    EXPECT_EQ(L"ZtB0 shared", TextOf(L"ZT_SHARED"));

    DeinitializeResourceBase();
    int workerOverride = 0;
    worker.Run([&] { workerOverride = GetInterfaceLanguageOverride().Value(); });
    EXPECT_EQ(-1, workerOverride);
    EXPECT_FALSE(IsLoaded(L"ZtA2.dll"));

    InitializeResourceBase();
    SetInterfaceLanguage(2);
    EXPECT_EQ(L"ZtB2 shared", worker.TextOf(L"ZT_SHARED")) << "the current language, no old override";
    worker.Run([] { SetThreadInterfaceLanguage(0); });
    EXPECT_EQ(L"ZtB0 shared", worker.TextOf(L"ZT_SHARED"));
    EXPECT_EQ(L"ZtB2 shared", TextOf(L"ZT_SHARED")) << "the current language keeps its modules";
    EXPECT_TRUE(IsLoaded(L"ZtA2.dll") && IsLoaded(L"ZtB2.dll"));
    worker.Run([] { SetThreadInterfaceLanguage(-1); });
    EXPECT_FALSE(IsLoaded(L"ZtA0.dll")) << "freed with the override, its only user";
    SetInterfaceLanguage(0);  // releases language 2 once, as acquired
    EXPECT_EQ(L"ZtB0 shared", TextOf(L"ZT_SHARED"));
    EXPECT_EQ(L"ZtB0 shared", worker.TextOf(L"ZT_SHARED"));
    EXPECT_FALSE(IsLoaded(L"ZtA2.dll"));
    EXPECT_TRUE(worker.failures.empty()) << worker.failures.front();
}

// The base stops while a switch loads its modules, and the prefixes are registered anew
// (other ones, not scanned yet) before the load ends. The switch is void, and the next
// start and switch load the language afresh from the new prefixes.
TEST_F(CResourceBaseTest, AStopWithNewPrefixesWhileASwitchLoadsVoidsTheSwitch)
{
    SLanguageWithAFailingLoad switched(m_folder);
    const auto& [current, other, gone, second] = switched;
    CErrorCapture capture(false);
    {
        CActingHandler handler([&] {
            DeinitializeResourceBase();
            UnregisterResourcePrefixes();
            RegisterResourcePrefix(m_folder.Path(), L"ZtB");
        });
        CMessageHandlerSwitcher switcher(&handler, true);
        SetInterfaceLanguage(other);
        EXPECT_EQ(1, handler.shown);
    }
    EXPECT_TRUE(capture.Shown().empty()) << ToStd(capture.Shown().front().text);
    EXPECT_FALSE(IsResourceBaseInitialized());
    EXPECT_FALSE(IsLoaded(second.c_str())) << "the void switch's modules are freed";

    InitializeResourceBase();
    SetInterfaceLanguage(other);
    EXPECT_EQ(other, GetCurrentInterfaceLanguage());
    std::wstring lower = second;
    for (wchar_t& c : lower)
        c = towlower(c);
    EXPECT_EQ(std::vector<std::wstring>{lower}, ModuleNames(other)) << "loaded afresh from the new prefix";
    EXPECT_EQ(L"ZtB" + std::to_wstring(other) + L" shared", TextOf(L"ZT_SHARED"));
    EXPECT_TRUE(capture.Shown().empty()) << ToStd(capture.Shown().front().text);
}

// A language's module set is shared by every thread and outlives the thread that switched
// to it first: none of its memory comes from that thread's memory manager, and another
// thread releases it without touching that manager.
TEST_F(CResourceBaseTest, ALanguageSetOutlivesTheMemoryManagerOfItsSwitchingThread)
{
    RegisterBothPrefixes();
    InitializeResourceBase();
    int current = GetCurrentInterfaceLanguage();
    int other = current == 0 ? 2 : 0;
    CCountingManager manager;
    LONG outstandingAfterSwitch = -1;
    std::thread switching([&] {
        CMemoryManagerSwitcher own(&manager);
        SetInterfaceLanguage(other);
        outstandingAfterSwitch = manager.allocations - manager.frees;
    });
    switching.join();
    EXPECT_EQ(0, outstandingAfterSwitch) << "the set's memory came from the thread's own manager";
    EXPECT_EQ(L"ZtB" + std::to_wstring(other) + L" shared", TextOf(L"ZT_SHARED"));
    LONG freesBefore = manager.frees;
    SetInterfaceLanguage(current);
    EXPECT_FALSE(IsLoaded((L"ZtA" + std::to_wstring(other) + L".dll").c_str()));
    EXPECT_EQ(freesBefore, manager.frees) << "the released set went back to the ended thread's manager";
}

// --- waiting for another thread's load while holding a framework lock ---

const DWORD kDeadlockLimitMs = 30000;

// Runs a routine on a thread of its own. Its end is awaited with a time limit: a deadlock
// fails the case and ends the run (its threads hold framework locks for good) instead of
// hanging it. A framework exception of the routine is kept as its message text.
class CBoundedThread
{
public:
    explicit CBoundedThread(std::function<void()> routine) : m_routine(std::move(routine))
    {
        m_thread = CreateThread(
            nullptr, 0,
            [](void* parameter) WINAPI -> DWORD
            {
                static_cast<CBoundedThread*>(parameter)->Run();
                return 0;
            },
            this, 0, nullptr);
        EXPECT_NE(nullptr, m_thread);
    }
    ~CBoundedThread() { Join(); }
    void Join()
    {
        if (!m_thread)
            return;
        if (WaitForSingleObject(m_thread, kDeadlockLimitMs) != WAIT_OBJECT_0)
        {
            ADD_FAILURE() << "a thread did not end: deadlock";
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    std::vector<std::wstring> failures;

private:
    void Run() { RunKeepingFailure(m_routine, failures); }

    std::function<void()> m_routine;
    HANDLE m_thread = nullptr;
};

// Set by a thread that is about to wait for another thread's load: a load is under way.
HANDLE g_loadUnderWay = nullptr;
void SignalLoadUnderWay(int) { SetEvent(g_loadUnderWay); }
// Set by the loading thread's handler as it shows the failed load: the load has ended, and
// a thread that arrives now finds the language loaded without waiting for anybody.
HANDLE g_failedLoadShown = nullptr;

// A thread holds a framework lock (holdLock runs its body under it) while two other
// threads switch to a language whose first module is missing. Whichever of the two loads
// it shows the failed load and needs the lock there (takeLock runs in their message
// handlers); the other waits for the load, unless it arrives after the load has ended.
// Once a load is under way or its failed module is being shown, the thread with the lock
// switches its override to the language too. Every switch ends, each thread with the
// language, and the lock holder reads its texts once loaded.
void ExpectEverySwitchEnds(const CScratchFolder& folder, std::function<void(std::function<void()>)> holdLock,
                           std::function<void()> takeLock)
{
    SLanguageWithAFailingLoad switched(folder);
    const int other = switched.other;
    const std::wstring expectedText = L"ZtB" + std::to_wstring(other) + L" shared";
    g_loadUnderWay = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_failedLoadShown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE lockHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE loaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PFN_LANGUAGE_LOAD_WAIT previousHook = SetLanguageLoadWaitHook(&SignalLoadUnderWay);
    int currentSeen = -1;
    int overrideSeen = -1;
    int lockHolderSeen = -1;
    std::wstring lockHolderText;
    {
        // The switching threads install their handlers first (that takes the
        // message-handler lock), then wait until the lock holder has its lock.
        HANDLE ready[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        auto switchTo = [&](HANDLE installed, std::function<void()> change) {
            return [&, installed, change] {
                CActingHandler handler([takeLock] {
                    SetEvent(g_failedLoadShown);
                    if (takeLock)
                        takeLock();
                });
                CMessageHandlerSwitcher switcher(&handler, true);
                SetEvent(installed);
                WaitForSingleObject(lockHeld, kDeadlockLimitMs);
                change();
            };
        };
        CBoundedThread current(switchTo(ready[0], [&] {
            SetInterfaceLanguage(other);
            currentSeen = GetCurrentInterfaceLanguage();
        }));
        std::wstring overrideText;
        CBoundedThread overriding(switchTo(ready[1], [&] {
            SetThreadInterfaceLanguage(other);
            overrideSeen = GetInterfaceLanguageOverride().Value();
            overrideText = TextOf(L"ZT_SHARED");
            SetThreadInterfaceLanguage(-1);
        }));
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForMultipleObjects(2, ready, TRUE, kDeadlockLimitMs));
        CBoundedThread lockHolder([&] {
            holdLock([&] {
                SetEvent(lockHeld);
                // Either event comes without this thread: no wait runs out its time limit.
                HANDLE underWay[2] = {g_loadUnderWay, g_failedLoadShown};
                EXPECT_NE(static_cast<DWORD>(WAIT_TIMEOUT),
                          WaitForMultipleObjects(2, underWay, FALSE, kDeadlockLimitMs));
                SetThreadInterfaceLanguage(other);
                lockHolderSeen = GetInterfaceLanguageOverride().Value();
            });
            WaitForSingleObject(loaded, kDeadlockLimitMs);
            lockHolderText = TextOf(L"ZT_SHARED");
            SetThreadInterfaceLanguage(-1);
        });
        current.Join();
        overriding.Join();
        SetEvent(loaded);
        lockHolder.Join();
        EXPECT_EQ(expectedText, overrideText);
        for (CBoundedThread* thread : {&lockHolder, &current, &overriding})
            EXPECT_TRUE(thread->failures.empty()) << thread->failures.front();
        CloseHandle(ready[0]);
        CloseHandle(ready[1]);
    }
    SetLanguageLoadWaitHook(previousHook);
    for (HANDLE event : {g_loadUnderWay, g_failedLoadShown, lockHeld, loaded})
        CloseHandle(event);
    EXPECT_EQ(other, currentSeen);
    EXPECT_EQ(other, overrideSeen);
    EXPECT_EQ(other, lockHolderSeen);
    EXPECT_EQ(expectedText, lockHolderText);
    EXPECT_EQ(expectedText, TextOf(L"ZT_SHARED"));
}

// The lock holder switches inside a message handler: under the message-handler lock, which
// the loading thread needs to show its failed load.
TEST_F(CResourceBaseTest, ASwitchInsideAMessageHandlerEndsWhileAnotherThreadLoadsTheLanguage)
{
    ExpectEverySwitchEnds(
        m_folder,
        [](std::function<void()> body) {
            CActingHandler inHandler(body);
            CMessageHandlerSwitcher switcher(&inHandler, true);
            ShowMessage(CUnicodeString(L"switch now"), 0);
        },
        nullptr);
}

// The lock holder switches inside a module's start-up callback: under the framework-state
// lock, which the loading thread's message handler needs to look at the module list.
std::function<void()> g_moduleStart;
void RunModuleStart() { g_moduleStart(); }

TEST_F(CResourceBaseTest, ASwitchInsideAModuleStartEndsWhileAnotherThreadLoadsTheLanguage)
{
    ASSERT_NE(nullptr, m_static);
    HMODULE module = m_static;
    ExpectEverySwitchEnds(
        m_folder,
        [module](std::function<void()> body) {
            g_moduleStart = body;
            RegisterStaticModule(module, &RunModuleStart, nullptr);
            EXPECT_TRUE(InitializeAllModules());
            // Stopped again, as a framework stop does, so that a later start runs it anew.
            DeinitializeStaticModules();
            RegisterStaticModule(module, nullptr, nullptr);
        },
        [module] {
            SModuleRecord record;
            FindModuleRecord(module, record);
        });
}

// A module's start-up callback holds the framework-state lock and shows a message, which
// takes the message-handler lock; meanwhile another thread's message handler, under the
// message-handler lock, does work of its own. That work must not wait for the
// framework-state lock, or the two threads wait for each other for good.
struct SWorkInsideAHandler
{
    const char* what;
    std::function<void()> work;
};

TEST_F(CResourceBaseTest, AModuleStartShowingAMessageEndsWhileAnotherThreadsHandlerWorks)
{
    ASSERT_NE(nullptr, m_static);
    HMODULE module = m_static;
    const SWorkInsideAHandler cases[] = {
        {"loads a library by name",
         [] {
             HMODULE library = LoadLibraryNoThrow(L"version.dll");
             EXPECT_NE(nullptr, library);
             if (library)
                 FreeLibrary(library);
         }},
        {"shows an internal error",
         [] {
             CInternalError error(L"inside.cpp", 7, INTERNAL_ERROR_ASSERT, 0);
             ShowException(&error);
         }},
    };
    for (const SWorkInsideAHandler& inside : cases)
    {
        SCOPED_TRACE(inside.what);
        HANDLE installed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE stateHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE handlerHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        int startShown = 0;
        {
            // The starting thread installs its handler (under the message-handler lock)
            // before the other thread takes that lock.
            CBoundedThread starting([&] {
                CActingHandler quiet(nullptr);
                CMessageHandlerSwitcher switcher(&quiet, true);
                SetEvent(installed);
                g_moduleStart = [&] {
                    SetEvent(stateHeld);
                    WaitForSingleObject(handlerHeld, kDeadlockLimitMs);
                    ShowMessage(CUnicodeString(L"starting"), 0);
                };
                RegisterStaticModule(module, &RunModuleStart, nullptr);
                EXPECT_TRUE(InitializeAllModules());
                DeinitializeStaticModules();
                RegisterStaticModule(module, nullptr, nullptr);
                startShown = quiet.shown;
            });
            EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(installed, kDeadlockLimitMs));
            CBoundedThread working([&] {
                int calls = 0;
                CActingHandler handler([&] {
                    if (++calls > 1)
                        return;  // the work's own messages
                    SetEvent(handlerHeld);
                    WaitForSingleObject(stateHeld, kDeadlockLimitMs);
                    inside.work();
                });
                CMessageHandlerSwitcher switcher(&handler, true);
                ShowMessage(CUnicodeString(L"work now"), 0);
            });
            starting.Join();
            working.Join();
            for (CBoundedThread* thread : {&starting, &working})
                EXPECT_TRUE(thread->failures.empty()) << thread->failures.front();
        }
        EXPECT_EQ(1, startShown);
        CloseHandle(installed);
        CloseHandle(stateHeld);
        CloseHandle(handlerHeld);
    }
}

// A process-wide message handler that shows the failed load of a language's module starts
// a thread that switches to the same language, and waits for it. The thread does not wait
// for the load (its failures are shown once it has ended): its switch stands, with the
// module that could be loaded. The handler's own switch then takes effect, or, when the
// handler throws after the wait, is undone.
TEST_F(CResourceBaseTest, AHandlerShowingAFailedLoadMayWaitForAThreadSwitchingToTheLanguage)
{
    SLanguageWithAFailingLoad switched(m_folder);
    const int current = switched.current;
    const int other = switched.other;
    const std::wstring expectedText = L"ZtB" + std::to_wstring(other) + L" shared";
    std::wstring lower = switched.second;
    for (wchar_t& c : lower)
        c = towlower(c);
    for (bool handlerThrows : {false, true})
    {
        SCOPED_TRACE(handlerThrows ? "the handler throws after the wait" : "the handler returns");
        int joinerSeen = -1;
        std::wstring joinerText;
        std::vector<std::wstring> joinerModules;
        std::vector<std::wstring> joinerFailures;
        CActingHandler handler([&] {
            CBoundedThread joiner([&] {
                SetThreadInterfaceLanguage(other);
                joinerSeen = GetInterfaceLanguageOverride().Value();
                joinerText = TextOf(L"ZT_SHARED");
                joinerModules = ModuleNames(other);
                SetThreadInterfaceLanguage(-1);
            });
            joiner.Join();
            joinerFailures = joiner.failures;
            if (handlerThrows)
                GenerateMemoryError();
        });
        {
            CMessageHandlerSwitcher processWide(&handler, false);
            if (handlerThrows)
                ExpectMemoryErrorSwitchingTo(other);
            else
                SetInterfaceLanguage(other);
        }
        EXPECT_EQ(1, handler.shown);
        EXPECT_TRUE(joinerFailures.empty()) << joinerFailures.front();
        EXPECT_EQ(other, joinerSeen);
        EXPECT_EQ(expectedText, joinerText);
        EXPECT_EQ(std::vector<std::wstring>{lower}, joinerModules);
        EXPECT_EQ(handlerThrows ? current : other, GetCurrentInterfaceLanguage());
        EXPECT_EQ(handlerThrows ? L"ZtB" + std::to_wstring(current) + L" shared" : expectedText, TextOf(L"ZT_SHARED"));
        SetInterfaceLanguage(current);
        EXPECT_FALSE(IsLoaded(switched.second.c_str())) << "freed with its last user";
    }
}

// The main thread's switch to a language fails after its load (its message handler throws
// on the missing module), while a thread in a module's start-up callback (under the
// framework-state lock) and a third thread switch to the language too. The switch that
// failed is undone; the other two keep the language with what did load and read its texts.
TEST_F(CResourceBaseTest, ASwitchThatFailsAfterItsLoadLeavesTheLanguageToTheOthers)
{
    ASSERT_NE(nullptr, m_static);
    HMODULE module = m_static;
    SLanguageWithAFailingLoad switched(m_folder);
    const int other = switched.other;
    const std::wstring expectedText = L"ZtB" + std::to_wstring(other) + L" shared";
    g_loadUnderWay = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE loadStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE joinNow = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE joined = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiterRead = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PFN_LANGUAGE_LOAD_WAIT previousHook = SetLanguageLoadWaitHook(&SignalLoadUnderWay);
    std::wstring joinerText;
    std::wstring waiterText;
    {
        // Each thread installs its handler (under the message-handler lock) before the load.
        CBoundedThread joiner([&] {
            CActingHandler quiet(nullptr);
            CMessageHandlerSwitcher switcher(&quiet, true);
            SetEvent(ready[0]);
            g_moduleStart = [&] {
                WaitForSingleObject(joinNow, kDeadlockLimitMs);
                SetThreadInterfaceLanguage(other);
                SetEvent(joined);
            };
            RegisterStaticModule(module, &RunModuleStart, nullptr);
            EXPECT_TRUE(InitializeAllModules());
            DeinitializeStaticModules();
            RegisterStaticModule(module, nullptr, nullptr);
            WaitForSingleObject(waiterRead, kDeadlockLimitMs);
            joinerText = TextOf(L"ZT_SHARED");
            SetThreadInterfaceLanguage(-1);
        });
        CBoundedThread waiter([&] {
            CActingHandler quiet(nullptr);
            CMessageHandlerSwitcher switcher(&quiet, true);
            SetEvent(ready[1]);
            WaitForSingleObject(loadStarted, kDeadlockLimitMs);
            SetThreadInterfaceLanguage(other);
            waiterText = TextOf(L"ZT_SHARED");
            SetEvent(waiterRead);
            SetThreadInterfaceLanguage(-1);
        });
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForMultipleObjects(2, ready, TRUE, kDeadlockLimitMs));
        {
            CActingHandler failing([&] {
                SetEvent(loadStarted);
                SetEvent(joinNow);
                WaitForSingleObject(joined, kDeadlockLimitMs);
                GenerateMemoryError();
            });
            CMessageHandlerSwitcher switcher(&failing, true);
            ExpectMemoryErrorSwitchingTo(other);
        }
        joiner.Join();
        waiter.Join();
        for (CBoundedThread* thread : {&joiner, &waiter})
            EXPECT_TRUE(thread->failures.empty()) << thread->failures.front();
    }
    SetLanguageLoadWaitHook(previousHook);
    for (HANDLE event : {g_loadUnderWay, ready[0], ready[1], loadStarted, joinNow, joined, waiterRead})
        CloseHandle(event);
    EXPECT_EQ(expectedText, waiterText);
    EXPECT_EQ(expectedText, joinerText);
    EXPECT_FALSE(IsLoaded(switched.second.c_str())) << "freed with its last user";
}

// --- the product's catalogues ---

TEST_F(CResourceBaseTest, TheProductCataloguesServeAsAPrefix)
{
    if (sizeof(void*) != 8)
        GTEST_SKIP() << "the catalogues are 64-bit libraries";
    CopyLibrary(m_folder, L"Kelvane0.dll", L"Kelvane0.dll");
    CopyLibrary(m_folder, L"Kelvane1.dll", L"Kelvane1.dll");
    RegisterResourcePrefix(m_folder.Path(), L"Kelvane");
    InitializeResourceBase();
    LoadLanguageNames();
    CInterfaceLanguageArray languages;
    GetAvailableLanguages(languages);
    ASSERT_EQ(2, languages.GetCount());
    EXPECT_EQ(L"English (English)\u200E", ToStd(languages[0]->GetDisplayName()));
    EXPECT_EQ(L"Russian (\u0420\u0443\u0441\u0441\u043A\u0438\u0439)\u200E", ToStd(languages[1]->GetDisplayName()));
    SetInterfaceLanguage(0);
    EXPECT_EQ(L"The file %0 was not found.", TextOf(L"ERR_FILE_NOT_FOUND"));
    EXPECT_EQ(L"The file C:\\x was not found.", ToStd(ERR_FILE_NOT_FOUND.Format(CUnicodeString(L"C:\\x"))));
    SetInterfaceLanguage(1);
    EXPECT_EQ(L"\u0424\u0430\u0439\u043B %0 \u043D\u0435 \u043D\u0430\u0439\u0434\u0435\u043D.",
              TextOf(L"ERR_FILE_NOT_FOUND"));
    EXPECT_FALSE(IsLoaded(L"Kelvane0.dll"));
}

// --- start-up and shut-down ---

TEST_F(CResourceBaseTest, StartUpLoadsTheRegisteredPrefixAndShutDownReleasesIt)
{
    CScratchRoot machine(HKEY_LOCAL_MACHINE);
    CScratchRoot user(HKEY_CURRENT_USER);
    machine.SetString(ZO_SETTINGS_KEY, L"WriteMessageLog", L"true");
    size_t logStart = CScratchFolder::ReadFile(GetMessageLogPath()).size();
    RegisterBothPrefixes();
    ASSERT_TRUE(InitializeFramework());
    EXPECT_TRUE(IsResourceBaseInitialized());
    int current = GetCurrentInterfaceLanguage();
    EXPECT_TRUE(current == 0 || current == 2) << current;
    EXPECT_TRUE(IsLoaded((L"ZtA" + std::to_wstring(current) + L".dll").c_str()));
    CInterfaceLanguageArray languages;
    GetAvailableLanguages(languages);
    ASSERT_EQ(2, languages.GetCount());
    EXPECT_EQ(L"ZtB language 2", ToStd(languages[1]->GetDisplayName())) << "names are loaded at start-up";
    DeinitializeFramework();
    EXPECT_FALSE(IsResourceBaseInitialized());
    for (const wchar_t* name : {L"ZtA0.dll", L"ZtA1.dll", L"ZtA2.dll", L"ZtB0.dll", L"ZtB2.dll"})
        EXPECT_FALSE(IsLoaded(name)) << ToStd(CUnicodeString(name));
    std::string log = CScratchFolder::ReadFile(GetMessageLogPath()).substr(logStart);
    size_t started = log.find("ZentoObj: Resource base initialized.");
    size_t stopped = log.find("ZentoObj: Resource base deinitialized.");
    EXPECT_NE(std::string::npos, started) << log;
    EXPECT_NE(std::string::npos, stopped) << log;
    EXPECT_LT(started, stopped);
}

// --- damaged catalogues, empty texts, and texts while another thread switches or stops ---

namespace
{
void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

std::string HeadOfLibrary(const wchar_t* name, size_t size)
{
    std::string bytes = CScratchFolder::ReadFile(CUnicodeString((ProgramDirectory() + name).c_str()));
    return bytes.substr(0, size);
}
}  // namespace

// A catalogue of a registered prefix damaged after the scan: one that cannot load is shown
// with its path and left out, one that loads without the catalogue functions is kept but
// never answers; the other prefix serves either way and the base switches back unharmed.
TEST_F(CResourceBaseTest, ACatalogueDamagedAfterTheScanLeavesTheOtherPrefixServing)
{
    struct SCase
    {
        const char* what;
        std::function<void(const std::wstring& path)> damage;
        bool loads;
    };
    const SCase cases[] = {
        {"not a library", [](const std::wstring& path) { WriteBytes(path, "not a library at all"); }, false},
        {"cut after its headers",
         [](const std::wstring& path) { WriteBytes(path, HeadOfLibrary(L"ZtA0.dll", 1024)); }, false},
        {"empty", [](const std::wstring& path) { WriteBytes(path, std::string()); }, false},
        {"a library without catalogue or string table",
         [](const std::wstring& path) {
             ASSERT_TRUE(CopyFileW((ProgramDirectory() + L"zo_rm_lowercase_description.dll").c_str(), path.c_str(),
                                   FALSE));
         },
         true},
    };
    RegisterBothPrefixes();
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.what);
        for (const wchar_t* name : {L"ZtA0.dll", L"ZtA2.dll"})
            CopyLibrary(m_folder, name, name);
        InitializeResourceBase();
        int current = GetCurrentInterfaceLanguage();
        ASSERT_TRUE(current == 0 || current == 2) << current;
        int other = current == 0 ? 2 : 0;
        std::wstring damaged = L"ZtA" + std::to_wstring(other) + L".dll";
        row.damage(ToStd(m_folder.Path(damaged.c_str())));
        m_handler.shown.clear();

        SetInterfaceLanguage(other);
        EXPECT_EQ(other, GetCurrentInterfaceLanguage());
        std::wstring serving = L"ztb" + std::to_wstring(other) + L".dll";
        if (row.loads)
        {
            EXPECT_TRUE(m_handler.shown.empty());
            CUnicodeString lower(damaged.c_str());
            lower.MakeLower();
            EXPECT_EQ((std::vector<std::wstring>{ToStd(lower), serving}), ModuleNames(other));
        }
        else
        {
            ASSERT_EQ(1u, m_handler.shown.size());
            EXPECT_NE(std::wstring::npos, m_handler.shown[0].text.find(damaged)) << m_handler.shown[0].text;
            EXPECT_EQ(0x1010u, m_handler.shown[0].style);
            EXPECT_EQ((std::vector<std::wstring>{serving}), ModuleNames(other));
        }
        EXPECT_EQ(L"ZtB" + std::to_wstring(other) + L" shared", TextOf(L"ZT_SHARED"));
        EXPECT_EQ(L"<none>", TextOf(L"ZT_A")) << "only the damaged catalogue had it";
        EXPECT_EQ(L"static only", TextOf(L"ZT_STATIC"));

        SetInterfaceLanguage(current);
        EXPECT_EQ(L"ZtA" + std::to_wstring(current) + L" only", TextOf(L"ZT_A"));
        DeinitializeResourceBase();
    }
}

// A key that a catalogue lists with an empty text is defined, and its text is empty; a
// catalogue that does not list a key leaves it undefined.
TEST(MessageTexts, AKeyWithAnEmptyCatalogueTextIsDefinedAndEmpty)
{
    HMODULE module = LoadLibraryW((ProgramDirectory() + L"ZtE.dll").c_str());
    ASSERT_NE(nullptr, module);
    RegisterStaticResourceModule(module);
    {
        CMessage empty(L"ZT_EMPTY");
        CMessage filled(L"ZT_FILLED");
        CMessage unlisted(L"ZT_NOT_LISTED");
        EXPECT_TRUE(empty.IsDefined());
        EXPECT_EQ(L"", ToStd(empty.GetText()));
        EXPECT_EQ(L"", ToStd(empty.Format(L"a", L"b")));
        EXPECT_TRUE(filled.IsDefined());
        EXPECT_EQ(L"filled beside an empty text", ToStd(filled.GetText()));
        EXPECT_FALSE(unlisted.IsDefined());
        EXPECT_EQ(L"ZT_NOT_LISTED a", ToStd(unlisted.Format(L"a")));
        CArray<CUnicodeString> undefined;
        GetUndefinedMessages(undefined);
        bool emptyListed = false;
        bool unlistedListed = false;
        for (int i = 0; i < undefined.GetCount(); ++i)
        {
            emptyListed = emptyListed || undefined[i] == L"ZT_EMPTY";
            unlistedListed = unlistedListed || undefined[i] == L"ZT_NOT_LISTED";
        }
        EXPECT_FALSE(emptyListed);
        EXPECT_TRUE(unlistedListed);
    }
    UnregisterStaticResourceModule(module);
    FreeLibrary(module);
}

// Texts asked and shown on one thread while another switches the interface language back
// and forth, or starts and stops the framework: every text is one of the languages' (or,
// while stopped, the static module's), never lost or the bare key, and nothing hangs.
TEST_F(CResourceBaseTest, TextsShownWhileAnotherThreadSwitchesOrStopsAreNeverLost)
{
    CScratchRoot machine(HKEY_LOCAL_MACHINE);
    CScratchRoot user(HKEY_CURRENT_USER);
    struct SCase
    {
        const char* what;
        bool startsItself;  // the work starts and stops the base on its own
        std::function<void(int round)> work;
        std::vector<std::wstring> texts;
    };
    const SCase cases[] = {
        {"switching", false, [](int round) { SetInterfaceLanguage(round % 2 == 0 ? 2 : 0); },
         {L"ZtB0 shared", L"ZtB2 shared"}},
        {"starting and stopping", true,
         [](int) {
             if (!InitializeFramework())
                 throw std::runtime_error("the framework did not start");
             DeinitializeFramework();
         },
         {L"ZtB0 shared", L"ZtB2 shared", L"static shared"}},
    };
    ASSERT_NE(nullptr, m_static);
    RegisterBothPrefixes();
    CMessage shared(L"ZT_SHARED");
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.what);
        if (!row.startsItself)
        {
            InitializeResourceBase();
            SetInterfaceLanguage(0);
        }
        m_handler.shown.clear();
        std::atomic<bool> done(false);
        std::vector<std::wstring> failures;
        std::thread worker([&] {
            for (int round = 0; round < 20; ++round)
            {
                try
                {
                    RunKeepingFailure([&] { row.work(round); }, failures);
                }
                catch (const std::exception& error)
                {
                    failures.push_back(ToStd(CUnicodeString(error.what(), CP_ACP)));
                }
            }
            done = true;
        });
        std::vector<std::wstring> read;
        do
        {
            CUnicodeString text = shared.Format(L"unused");
            read.push_back(ToStd(text));
            ShowMessage(text, 0);
        } while (!done);
        worker.join();
        EXPECT_TRUE(failures.empty()) << failures.front();
        for (const std::wstring& text : read)
        {
            EXPECT_NE(row.texts.end(), std::find(row.texts.begin(), row.texts.end(), text)) << text;
        }
        DeinitializeResourceBase();
        // Stopped: the static module still answers, and a shown text still reaches the handler.
        m_handler.shown.clear();
        ShowMessage(shared.GetText(), 0);
        ASSERT_EQ(1u, m_handler.shown.size());
        EXPECT_EQ(L"static shared", m_handler.shown[0].text);
    }
}

// A registered prefix that has no catalogue at all (its folder missing, or empty of its
// modules) leaves no language that every prefix has: the base starts without one, texts
// come from the static modules, and it stops and starts again.
TEST_F(CResourceBaseTest, APrefixWithoutAnyCatalogueLeavesNoLanguageButTheBaseWorks)
{
    CScratchFolder empty;
    const struct
    {
        const char* what;
        CUnicodeString directory;
    } cases[] = {
        {"folder missing", m_folder.Path(L"no such folder")},
        {"folder without modules", empty.Path()},
    };
    ASSERT_NE(nullptr, m_static);
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        RegisterBothPrefixes();
        RegisterResourcePrefix(row.directory, L"ZtC");
        for (int round = 0; round < 2; ++round)
        {
            std::vector<std::wstring> failures;
            RunKeepingFailure(InitializeResourceBase, failures);
            EXPECT_TRUE(failures.empty()) << failures.front();
            EXPECT_TRUE(IsResourceBaseInitialized());
            EXPECT_TRUE(AvailableNumbers().empty());
            EXPECT_EQ(-1, GetCurrentInterfaceLanguage());
            EXPECT_EQ(L"static shared", TextOf(L"ZT_SHARED"));
            DeinitializeResourceBase();
        }
        UnregisterResourcePrefixes();
    }
}

// A prefix folder given as a relative name is the folder of that name below the program's,
// for the scan and the loads alike, whatever the current folder: its modules serve, and a
// folder of that name below the current folder is never read.
TEST_F(CResourceBaseTest, ARelativePrefixFolderIsTheOneBelowTheProgram)
{
    const std::wstring relative = L"zo-relative-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring belowProgram = ProgramDirectory() + relative + L"\\";
    ASSERT_TRUE(CreateDirectoryW(belowProgram.c_str(), nullptr));
    for (const wchar_t* name : {L"ZtA0.dll", L"ZtA1.dll"})
        ASSERT_TRUE(CopyFileW((ProgramDirectory() + name).c_str(), (belowProgram + name).c_str(), FALSE));
    CScratchFolder current;
    ASSERT_TRUE(CreateDirectoryW(current.Path(relative.c_str()), nullptr));
    CopyLibrary(current, L"ZtA2.dll", (relative + L"\\ZtA2.dll").c_str());
    wchar_t savedDirectory[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, savedDirectory);
    ASSERT_TRUE(SetCurrentDirectoryW(current.Path()));

    RegisterResourcePrefix(relative.c_str(), L"ZtA");
    std::vector<std::wstring> failures;
    RunKeepingFailure(InitializeResourceBase, failures);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ((std::vector<int>{0, 1}), AvailableNumbers());
    if (FindAvailableLanguage(1) != -1)
    {
        SetInterfaceLanguage(1);
        EXPECT_EQ(L"ZtA1 only", TextOf(L"ZT_A"));
        EXPECT_EQ(std::vector<std::wstring>{L"zta1.dll"}, ModuleNames(1));
        EXPECT_NE(nullptr, GetModuleHandleW((belowProgram + L"ZtA1.dll").c_str()));
    }
    for (const auto& shown : m_handler.shown)
        ADD_FAILURE() << "shown: " << shown.text;

    SetCurrentDirectoryW(savedDirectory);
    DeinitializeResourceBase();
    UnregisterResourcePrefixes();
    for (const wchar_t* name : {L"ZtA0.dll", L"ZtA1.dll"})
        DeleteFileW((belowProgram + name).c_str());
    RemoveDirectoryW(belowProgram.c_str());
}

// A catalogue that the scan takes for a module but whose load fails (its start refuses)
// is shown with its path when the start switches to the default language, and left out:
// the other prefix serves, and the base stops and starts again.
TEST_F(CResourceBaseTest, ACatalogueThatRefusesToLoadAtStartUpIsShownAndLeftOut)
{
    for (const wchar_t* name : {L"ZtF0.dll", L"ZtF2.dll"})
        CopyLibrary(m_folder, L"zo_rm_refusing_start.dll", name);
    RegisterResourcePrefix(m_folder.Path(), L"ZtA");
    RegisterResourcePrefix(m_folder.Path(), L"ZtF");
    for (int round = 0; round < 2; ++round)
    {
        m_handler.shown.clear();
        InitializeResourceBase();
        EXPECT_EQ((std::vector<int>{0, 2}), AvailableNumbers());
        int current = GetCurrentInterfaceLanguage();
        ASSERT_TRUE(current == 0 || current == 2) << current;
        std::wstring refused = L"ZtF" + std::to_wstring(current) + L".dll";
        ASSERT_EQ(1u, m_handler.shown.size());
        EXPECT_NE(std::wstring::npos, m_handler.shown[0].text.find(refused)) << m_handler.shown[0].text;
        EXPECT_EQ(0x1010u, m_handler.shown[0].style);
        EXPECT_EQ((std::vector<std::wstring>{L"zta" + std::to_wstring(current) + L".dll"}), ModuleNames(current));
        EXPECT_EQ(L"ZtA" + std::to_wstring(current) + L" shared", TextOf(L"ZT_SHARED"));
        DeinitializeResourceBase();
    }
}

// A process-wide handler of a message that the start shows about resource modules (a
// catalogue that refuses to load when the start switches to the default language, prefixes
// that miss languages, or a default language the system does not support: Wine knows no
// locale 0x0C1A, language 35) hands work to another thread and waits for it: the thread
// starts and stops the framework and ends, and the start goes on with what could be loaded.
TEST_F(CResourceBaseTest, AHandlerOfAStartsModuleMessageMayWaitForAThreadThatStartsTheFramework)
{
    for (const wchar_t* name : {L"ZtF0.dll", L"ZtF2.dll"})
        CopyLibrary(m_folder, L"zo_rm_refusing_start.dll", name);
    CopyLibrary(m_folder, L"ZtA0.dll", L"ZtU35.dll");
    CopyLibrary(m_folder, L"ZtB0.dll", L"ZtV35.dll");
    struct SCase
    {
        const wchar_t* prefixes[2];
        const wchar_t* checkModules;  // the user's CheckAllResourceModulesExistance
        const wchar_t* shownPart;
        const wchar_t* answering;  // the module that answers for a shared key, by its prefix
    };
    const SCase cases[] = {{{L"ZtA", L"ZtF"}, L"false", L"ZtF", L"ZtA"},
                           {{L"ZtA", L"ZtB"}, L"true", L"are missing.", L"ZtB"},
                           {{L"ZtU", L"ZtV"}, L"false", L"( 35 ) is not supported", L"ZtB"}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.shownPart);
        CScratchRoot machine(HKEY_LOCAL_MACHINE);
        CScratchRoot user(HKEY_CURRENT_USER);
        user.SetString(ZO_SETTINGS_KEY, L"CheckAllResourceModulesExistance", c.checkModules);
        for (const wchar_t* prefix : c.prefixes)
            RegisterResourcePrefix(m_folder.Path(), prefix);
        bool workerStarted = false;
        {
            CHandlerWaitingForAThread handler([&workerStarted] {
                workerStarted = InitializeFramework();
                DeinitializeFramework();
            });
            CMessageHandlerSwitcher switcher(&handler, false);
            bool started = InitializeFramework();
            EXPECT_TRUE(handler.threadEnded) << "the thread waits for the start, the start for the handler";
            EXPECT_TRUE(started);
            EXPECT_TRUE(workerStarted) << "the thread finds the framework started";
            ASSERT_FALSE(handler.messages.empty());
            EXPECT_NE(std::wstring::npos, handler.messages[0].find(c.shownPart)) << handler.messages[0];
            int current = GetCurrentInterfaceLanguage();
            std::wstring inModule = std::to_wstring(current == 35 ? 0 : current);  // ZtU35 and ZtV35 are copies
            EXPECT_EQ(c.answering + inModule + L" shared", TextOf(L"ZT_SHARED"));
            DeinitializeFramework();
            EXPECT_EQ(FRAMEWORK_DEINITIALIZED, GetFrameworkState());
        }
        SetDebugFlags(m_savedFlags);
        UnregisterResourcePrefixes();
    }
}
