// The framework's settings in the registry and the framework state.
#include "frameworksettings.h"
#include "errors.h"
#include "registrykey.h"
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
// Written under the framework-state lock; the error texts' ready query reads it without.
LONG volatile g_frameworkState = FRAMEWORK_NEVER_INITIALIZED;

// Error texts are formatted under the message-handler lock (and the error lock), while
// start-up holds the framework-state lock and shows messages: waiting for that lock here
// would take the two in the opposite order. Start-up counts as not ready, so the
// built-in texts serve until it ends.
bool IsFrameworkStateReady()
{
    return g_frameworkState == FRAMEWORK_READY;
}

// Error texts use the catalogue's keys once the framework is ready.
class CReadyQueryInstallation
{
public:
    CReadyQueryInstallation() : m_previous(SetFrameworkReadyQuery(&IsFrameworkStateReady)) {}
    ~CReadyQueryInstallation() { SetFrameworkReadyQuery(m_previous); }

private:
    PFN_IS_FRAMEWORK_READY m_previous;
};
CReadyQueryInstallation g_readyQuery ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);

CUnicodeString ReadStringValue(HKEY root, const wchar_t* name)
{
    CRegistryKey key;
    key.Open(root, ZO_SETTINGS_KEY, CRegistryKey::MODE_READ, REGISTRY_VIEW_DEFAULT);
    return key.GetStringValue(name, L"");
}

struct SDebugFlagSetting
{
    const wchar_t* name;
    DWORD bit;
};

// In the order they are read.
const SDebugFlagSetting kDebugFlagSettings[] = {
    {L"BreakOnMemoryException", DEBUG_FLAG_BREAK_ON_MEMORY_EXCEPTION},
    {L"EnableHeapSwitching", DEBUG_FLAG_ENABLE_HEAP_SWITCHING},
    {L"SaveUndefinedMessages", DEBUG_FLAG_SAVE_UNDEFINED_MESSAGES},
    {L"KeepTempFiles", DEBUG_FLAG_KEEP_TEMP_FILES},
    {L"UnloadLibraries", DEBUG_FLAG_UNLOAD_LIBRARIES},
    {L"ShowHeapMemoryLeaks", DEBUG_FLAG_SHOW_HEAP_MEMORY_LEAKS},
    {L"CheckAllResourceModulesExistance", DEBUG_FLAG_CHECK_ALL_RESOURCE_MODULES},
    {L"ReportMemoryErrorInMessageBox", DEBUG_FLAG_REPORT_MEMORY_ERROR_IN_BOX},
    {L"SaveAllMessages", DEBUG_FLAG_SAVE_ALL_MESSAGES},
    {L"CheckMessagesParamsCount", DEBUG_FLAG_CHECK_MESSAGE_PARAMS_COUNT},
};

CUnicodeString g_registryPaths[REGISTRY_PATH_COUNT] ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);
}  // namespace

CUnicodeString GetUserSetting(const wchar_t* name)
{
    return ReadStringValue(HKEY_CURRENT_USER, name);
}

CUnicodeString GetMachineSetting(const wchar_t* name)
{
    return ReadStringValue(HKEY_LOCAL_MACHINE, name);
}

// Read without the lock, which start-up and shut-down hold while module callbacks run: a
// thread such a callback waits for may ask (for a registry path, say) without waiting.
int GetFrameworkState()
{
    return InterlockedCompareExchange(&g_frameworkState, 0, 0);
}

void SetFrameworkState(int state)
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    InterlockedExchange(&g_frameworkState, state);
}

void ReadDebugFlag(const wchar_t* name, DWORD bit)
{
    CUnicodeString text = GetUserSetting(name);
    if (text.IsEmpty())
        return;
    bool on = false;
    bool parsed = text.ParseBool(on);
    DWORD flags = GetDebugFlags();
    SetDebugFlags(parsed && on ? flags | bit : flags & ~bit);
}

void ReadDebugFlags()
{
    for (const SDebugFlagSetting& setting : kDebugFlagSettings)
        ReadDebugFlag(setting.name, setting.bit);
}

// The state is read without a lock, before the path lock is taken.
CUnicodeString GetRegistryPath(int index)
{
    if (!ZO_CHECK(GetFrameworkState() == FRAMEWORK_READY) || !ZO_CHECK(index >= 0 && index < REGISTRY_PATH_COUNT))
        return CUnicodeString();
    CLockGuard guard(LOCK_REGISTRY_PATH);
    return g_registryPaths[index];
}

void SetRegistryPath(int index, const wchar_t* path)
{
    if (!ZO_CHECK(path != nullptr) || !ZO_CHECK(index >= 0 && index < REGISTRY_PATH_COUNT))
        return;
    CUnicodeString copy(path);
    CLockGuard guard(LOCK_REGISTRY_PATH);
    g_registryPaths[index] = copy;
}
