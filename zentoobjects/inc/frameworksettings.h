// The framework's settings in the registry (the user and machine values of its key and
// the debug flags read from them), the framework's registry paths, and the framework
// state.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

// The framework's registry key under HKCU and HKLM.
#define ZO_SETTINGS_KEY L"Software\\Velmora\\Zento Objects"

// The string value name under HKCU (user) or HKLM (machine) ZO_SETTINGS_KEY; empty when
// the key or the value is missing or the value is not a string.
CUnicodeString GetUserSetting(const wchar_t* name);
CUnicodeString GetMachineSetting(const wchar_t* name);

// Sets the debug flag bit when the user setting parses as true, clears it when it is
// false or unparsable, and leaves it alone when the setting is empty or missing.
void ReadDebugFlag(const wchar_t* name, DWORD bit);
// The ten named debug flags, in their fixed order.
void ReadDebugFlags();

// The four framework registry paths (0 to 3) under which registry settings of root kinds
// 0 to 3 live. Reading one before the framework is ready is an internal error.
enum
{
    REGISTRY_PATH_COUNT = 4
};
CUnicodeString GetRegistryPath(int index);
void SetRegistryPath(int index, const wchar_t* path);

// The framework state (changed under the framework-state lock, read without it).
enum
{
    FRAMEWORK_NEVER_INITIALIZED = 0,
    FRAMEWORK_INITIALIZING = 1,
    FRAMEWORK_READY = 2,
    FRAMEWORK_MODULES_FAILED = 3,
    FRAMEWORK_DEINITIALIZED = 4
};
int GetFrameworkState();
void SetFrameworkState(int state);
