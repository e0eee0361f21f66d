// The framework's settings in the registry and the framework state.
#include "frameworksettings.h"
#include "StaticOrder.h"
#include "errors.h"
#include "staticlocks.h"

namespace
{
int g_frameworkState = FRAMEWORK_NEVER_INITIALIZED;

bool IsFrameworkStateReady()
{
    return GetFrameworkState() == FRAMEWORK_READY;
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
    CUnicodeString value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, ZO_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD type = 0;
    DWORD bytes = 0;
    LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
    if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(wchar_t))
    {
        int room = static_cast<int>(bytes / sizeof(wchar_t));
        wchar_t* buffer = value.GetBuffer(room);
        result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
        // The stored data need not end with a NUL: FromBuffer stops at the first one or at room.
        value = result == ERROR_SUCCESS ? CUnicodeString::FromBuffer(buffer, room) : CUnicodeString();
    }
    RegCloseKey(key);
    return value;
}
}  // namespace

CUnicodeString GetUserSetting(const wchar_t* name)
{
    return ReadStringValue(HKEY_CURRENT_USER, name);
}

CUnicodeString GetMachineSetting(const wchar_t* name)
{
    return ReadStringValue(HKEY_LOCAL_MACHINE, name);
}

int GetFrameworkState()
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    return g_frameworkState;
}

void SetFrameworkState(int state)
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    g_frameworkState = state;
}
