// A library planted beside a program under the name of a system library. Loading it leaves
// a mark, the file "<its own path>.loaded"; each call of one of version.dll's functions
// through it adds the path of the calling module as a line (UTF-16) to
// "<its own path>.called", and fails.
#include <windows.h>

namespace
{
HINSTANCE g_instance = nullptr;

void AppendMark(const wchar_t* suffix, const wchar_t* line)
{
    wchar_t path[MAX_PATH + 8] = {};
    DWORD length = GetModuleFileNameW(g_instance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcatW(path, suffix);
    HANDLE mark = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (mark == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(mark, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
    WriteFile(mark, L"\r\n", 2 * sizeof(wchar_t), &written, nullptr);
    CloseHandle(mark);
}

DWORD Called(void* returnAddress)
{
    HMODULE caller = nullptr;
    wchar_t name[MAX_PATH] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(returnAddress), &caller))
        GetModuleFileNameW(caller, name, MAX_PATH);
    AppendMark(L".called", name);
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}
}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD)
{
    return Called(__builtin_return_address(0));
}

extern "C" __declspec(dllexport) BOOL WINAPI GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID)
{
    return Called(__builtin_return_address(0));
}

extern "C" __declspec(dllexport) BOOL WINAPI VerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, PUINT)
{
    return Called(__builtin_return_address(0));
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        g_instance = instance;
        AppendMark(L".loaded", L"");
    }
    return TRUE;
}
