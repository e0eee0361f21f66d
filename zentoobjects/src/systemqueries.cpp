// IsWow64, the operating-system version and the page file.
#include "systemqueries.h"
#include "frameworkseams.h"

namespace
{
typedef BOOL(WINAPI* PFN_IS_WOW64_PROCESS)(HANDLE, PBOOL);

OSVERSIONINFOEXW g_osVersion;
volatile LONG g_osVersionRead = 0;
volatile LONG g_wow64State = -1;  // -1 not asked, else 0 or 1
}  // namespace

bool IsWow64()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    PFN_IS_WOW64_PROCESS isWow64Process =
        kernel ? reinterpret_cast<PFN_IS_WOW64_PROCESS>(
                     reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")))
               : nullptr;
    if (!isWow64Process)
        return false;
    BOOL wow64 = FALSE;
    if (!ZO_CHECK_LAST_ERROR(isWow64Process(GetCurrentProcess(), &wow64)))
        return false;
    return wow64 != FALSE;
}

bool IsWow64Cached()
{
    if (g_wow64State == -1)
        InterlockedExchange(&g_wow64State, IsWow64() ? 1 : 0);
    return g_wow64State == 1;
}

bool IsVersionAtLeast(DWORD systemMajor, DWORD systemMinor, DWORD major, DWORD minor)
{
    return systemMajor > major || (systemMajor == major && systemMinor >= minor);
}

bool IsOsVersionAtLeast(DWORD major, DWORD minor)
{
    if (!g_osVersionRead)
    {
        OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (!ZO_CHECK(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))))
            return false;
#pragma GCC diagnostic pop
        g_osVersion = version;
        InterlockedExchange(&g_osVersionRead, 1);
    }
    return IsVersionAtLeast(g_osVersion.dwMajorVersion, g_osVersion.dwMinorVersion, major, minor);
}

unsigned long long GetAvailablePageFile()
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (!ZO_CHECK_LAST_ERROR(GlobalMemoryStatusEx(&status)))
        return 0;
    return status.ullAvailPageFile;
}
