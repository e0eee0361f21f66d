// The framework's counted start-up and shut-down.
#include "framework.h"
#include "errors.h"
#include "filesystem.h"
#include "frameworksettings.h"
#include "heldmessages.h"
#include "message.h"
#include "messagehandler.h"
#include "messagelog.h"
#include "module.h"
#include "nativefile.h"
#include "paths.h"
#include "resourcebase.h"
#include "staticlocks.h"
#include "tempfile.h"
#include <clocale>
#include <cstdlib>
#include <exception>

namespace
{
// All under the framework-state lock.
int g_callCount = 0;
// The last stop is running its steps (on the thread that holds the lock): starts and stops
// that its module callbacks make only count, and a stop never counts below 0.
bool g_shuttingDown = false;
// Counts the first starts, so that a start abandoned after it left the lock takes back
// only its own count.
int g_startNumber = 0;
std::terminate_handler g_savedTerminate = nullptr;
std::unexpected_handler g_savedUnexpected = nullptr;
_invalid_parameter_handler g_savedInvalidParameter = nullptr;
PFN_RESOURCE_BASE_STEP g_initializeResourceBase = &StartResourceBase;
PFN_RESOURCE_BASE_STEP g_deinitializeResourceBase = &DeinitializeResourceBase;

void TerminateHandler()
{
    AbortOnUnhandledError();
}

// Runtime parameter errors are ignored: the runtime function returns its error result.
void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void InstallHandlers()
{
    std::terminate_handler terminate = std::set_terminate(&TerminateHandler);
    g_savedTerminate = terminate == &TerminateHandler ? nullptr : terminate;
    std::unexpected_handler unexpected = std::set_unexpected(&TerminateHandler);
    g_savedUnexpected = unexpected == &TerminateHandler ? nullptr : unexpected;
    _invalid_parameter_handler invalidParameter = _set_invalid_parameter_handler(&IgnoreInvalidParameter);
    g_savedInvalidParameter = invalidParameter == &IgnoreInvalidParameter ? nullptr : invalidParameter;
}

// A handler that was none (or ours) leaves ours installed: the runtime knows no "none"
// for terminate and unexpected events.
void RestoreHandlers()
{
    if (g_savedTerminate)
        std::set_terminate(g_savedTerminate);
    if (g_savedUnexpected)
        std::set_unexpected(g_savedUnexpected);
    _set_invalid_parameter_handler(g_savedInvalidParameter);
    g_savedTerminate = nullptr;
    g_savedUnexpected = nullptr;
    g_savedInvalidParameter = nullptr;
}
#pragma GCC diagnostic pop

// An empty or unparsable SetLocale counts as true.
bool ShouldSetLocale()
{
    bool on = true;
    return !GetUserSetting(L"SetLocale").ParseBool(on) || on;
}

// The start-up's log lines: a log that cannot be written (held open by another program,
// say) is shown once and the start goes on without it.
class CStartUpLog
{
public:
    void Write(const wchar_t* line)
    {
        if (m_broken)
            return;
        try
        {
            LogMessage(line);
        }
        catch (CFileException* e)
        {
            m_broken = true;
            ShowExceptionOrHold(e);
        }
    }

private:
    bool m_broken = false;
};

// True when every step ran and every module started.
bool RunStartupSteps()
{
    CStartUpLog log;
    ReadDebugFlags();
    log.Write(L"ZentoObj: Debug flags initialized.");
    if (ShouldSetLocale())
    {
        setlocale(LC_ALL, "");
        log.Write(L"ZentoObj: CRT locale changed.");
    }
    InitializeApplicationDataPaths();
    log.Write(L"ZentoObj: Application data path initialized.");
    InitializeRegistryPaths();
    log.Write(L"ZentoObj: Registry paths initialized.");
    g_initializeResourceBase();
    log.Write(L"ZentoObj: Resource base initialized.");
    CUnicodeString tempDirectory = GetMachineSetting(L"Temp");
    if (!tempDirectory.IsEmpty())
        SetTempDirectory(tempDirectory);
    SetFrameworkState(FRAMEWORK_READY);
    bool modulesStarted = InitializeAllModules();
    log.Write(L"ZentoObj: All modules initialized.");
    return modulesStarted;
}

// A dump that cannot be written is a debugging aid gone missing, not the user's concern:
// file errors are dropped; any other failure is shown.
void SaveMessageDumps()
{
    try
    {
        if (IsDebugFlagSet(DEBUG_FLAG_SAVE_ALL_MESSAGES))
        {
            CUnicodeString program = GetProgramPath();
            DumpAllMessages(MergePath(GetPath(program), GetName(program) + L" all messages.txt"));
            LogMessage(L"ZentoObj: All messages saved.");
        }
        if (IsDebugFlagSet(DEBUG_FLAG_SAVE_UNDEFINED_MESSAGES))
        {
            CUnicodeString path = GetProgramPath();
            ReplaceExtension(path, L".txt");
            DumpUndefinedMessages(path);
            LogMessage(L"ZentoObj: Undefined messages saved.");
        }
    }
    catch (CFileException* e)
    {
        delete e;
    }
    catch (CException* e)
    {
        ShowExceptionOrHold(e);
    }
}

// One shut-down step: a failure skips its log line, is shown, and shut-down goes on.
void RunGuardedStep(void (*step)(), const wchar_t* logLine)
{
    try
    {
        step();
        if (logLine)
            LogMessage(logLine);
    }
    catch (CException* e)
    {
        ShowExceptionOrHold(e);
    }
}

// Steps 3 to 9 of the last stop; starts and stops that module callbacks make meanwhile
// only count, and libraries they load start nothing.
void RunShutDownSteps()
{
    // Cleared however the steps end: an exception that is not the framework's passes them.
    struct SShutDownMark
    {
        SShutDownMark() { g_shuttingDown = true; }
        ~SShutDownMark() { g_shuttingDown = false; }
    } mark;
    // A log line that cannot be written must not stop the shut-down half way.
    LogMessageNoThrow(L"ZentoObj: Deinitializing...");
    bool savedThrowing = SetThrowingSwitch(true);
    SaveMessageDumps();
    RunGuardedStep(&DeinitializeStaticModules, L"ZentoObj: All modules terminated.");
    RunGuardedStep(&TerminateTempFiles, L"ZentoObj: Temporary files system terminated.");
    RunGuardedStep(&TerminateFileSystems, nullptr);
    SetThrowingSwitch(savedThrowing);
    RestoreHandlers();
    SetFrameworkState(FRAMEWORK_DEINITIALIZED);
}

void DeinitializeResourceBaseStep() { g_deinitializeResourceBase(); }

// A start that failed stops what it started: the modules that were started (in reverse
// order, the failed one first, as a stop would), the resource base and the handlers. The
// framework is then not started, so that a later start runs every step again.
void UndoFailedStart()
{
    struct SShutDownMark
    {
        SShutDownMark() { g_shuttingDown = true; }
        ~SShutDownMark() { g_shuttingDown = false; }
    } mark;
    RunGuardedStep(&DeinitializeStaticModules, nullptr);
    RunGuardedStep(&DeinitializeResourceBaseStep, nullptr);
    RestoreHandlers();
    SetFrameworkState(FRAMEWORK_DEINITIALIZED);
    g_callCount = 0;
}
// The last stop's steps 3 to 12; with the lock held.
void RunLastStop()
{
    RunShutDownSteps();
    g_callCount = 0;  // what a module's stop left counted belonged to this start
    g_deinitializeResourceBase();
    LogMessage(L"ZentoObj: Resource base deinitialized.");
    LogMessage(L"ZentoObj: Deinitialization complete.");
}

// With the lock held: a start, or the count of a nested one. startNumber tells the first
// start that the call belongs to.
bool StartLocked(int& startNumber)
{
    startNumber = g_startNumber;
    if (g_shuttingDown)
    {
        // The framework serves until its shut-down ends; the modules are not started again.
        ++g_callCount;
        return true;
    }
    if (++g_callCount > 1)
    {
        if (GetFrameworkState() != FRAMEWORK_READY)
            return false;
        InitializeAllModules();
        return true;
    }
    int state = GetFrameworkState();
    if (!ZO_CHECK(state == FRAMEWORK_NEVER_INITIALIZED || state == FRAMEWORK_DEINITIALIZED))
        return false;
    startNumber = ++g_startNumber;
    SetFrameworkState(FRAMEWORK_INITIALIZING);
    InstallHandlers();
    bool savedThrowing = SetThrowingSwitch(true);
    bool started = false;
    try
    {
        started = RunStartupSteps();
    }
    catch (CException* e)
    {
        ShowExceptionOrHold(e);
    }
    if (!started)
        UndoFailedStart();
    SetThrowingSwitch(savedThrowing);
    return started;
}

// With the lock held.
void StopLocked()
{
    if (GetFrameworkState() == FRAMEWORK_INITIALIZING && g_callCount > 1)
    {
        // The stop of a start made during the start (by a module's start-up or a message
        // handler, say) on the starting thread: it takes back its count, and only that.
        --g_callCount;
        return;
    }
    if (GetFrameworkState() != FRAMEWORK_READY)
        return;
    if (g_shuttingDown)
    {
        if (g_callCount > 0)
            --g_callCount;
        return;
    }
    if (--g_callCount != 0)
        return;
    RunLastStop();
}

// A start whose message a handler refused after the start had left its lock: the call
// takes back its count, and the last count stops the framework. Other threads may have
// started it meanwhile (they saw it started in full) and keep it; a later start, or a
// stop made meanwhile, is not this start's to undo. A refusal of this stop's own
// messages is dropped: the start's refusal is shown next.
void AbandonStart(int startNumber)
{
    CHeldMessages held;
    {
        CLockGuard guard(LOCK_FRAMEWORK_STATE);
        CMessageHolding holding(held);
        if (startNumber != g_startNumber || GetFrameworkState() != FRAMEWORK_READY || g_shuttingDown ||
            g_callCount <= 0 || --g_callCount != 0)
            return;
        try
        {
            RunLastStop();
        }
        catch (CException* e)
        {
            ShowExceptionOrHold(e);
        }
    }
    delete held.ShowAll();
}
}  // namespace

void SetResourceBaseSteps(PFN_RESOURCE_BASE_STEP initialize, PFN_RESOURCE_BASE_STEP deinitialize)
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    g_initializeResourceBase = initialize ? initialize : &StartResourceBase;
    g_deinitializeResourceBase = deinitialize ? deinitialize : &DeinitializeResourceBase;
}

bool IsFrameworkShuttingDown()
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    return g_shuttingDown;
}

bool InitializeFramework()
{
    CHeldMessages held;
    int startNumber = 0;
    bool started;
    {
        CLockGuard guard(LOCK_FRAMEWORK_STATE);
        CMessageHolding holding(held);
        started = StartLocked(startNumber);
    }
    // The start's messages, shown now that other threads may take the lock: the framework
    // is started in full or not at all meanwhile. A handler that refuses one (by raising
    // a framework exception) aborts the start as a failed step would.
    CException* refusal;
    try
    {
        refusal = held.ShowAll();
    }
    catch (...)
    {
        if (started)
            AbandonStart(startNumber);
        throw;
    }
    if (!refusal)
        return started;
    if (started)
        AbandonStart(startNumber);
    ShowExceptionOrHold(refusal);
    return false;
}

void DeinitializeFramework()
{
    RunHoldingMessages([] { StopLocked(); });
}

void InitializeApplicationDataPaths()
{
    CUnicodeString subPath = CUnicodeString(L"Velmora/") + GetModuleBaseName();
    try
    {
        InitializeFolderOverrides(1, subPath);
        InitializeFolderOverrides(2, subPath);
    }
    catch (CException* e)
    {
        delete e;
        static const int kKinds[] = {APPDATA_LOCAL, APPDATA_ROAMING, APPDATA_COMMON};
        CUnicodeString directory = GetMainModuleDirectory();
        for (int set = 1; set <= 2; ++set)
        {
            for (int kind : kKinds)
                SetFolderOverride(set, kind, directory);
        }
    }
}

void InitializeRegistryPaths()
{
    for (int i = 0; i < REGISTRY_PATH_COUNT; ++i)
        SetRegistryPath(i, ZO_PROGRAM_REGISTRY_KEY);
}

CUnicodeString GetModuleBaseName()
{
    return GetName(GetRealCasePath(GetProgramPath()));
}

void AbortOnUnhandledError()
{
    if (!IsQuietSwitchOn())
    {
        MSGBOXPARAMSW params = {};
        params.cbSize = sizeof(params);
        params.lpszText = L"Unhandled Internal Error";
        params.lpszCaption = L"Zento Objects";
        params.dwStyle = MB_ICONHAND | MB_SYSTEMMODAL;
        DisplayMessageBox(params);
    }
    abort();
}
