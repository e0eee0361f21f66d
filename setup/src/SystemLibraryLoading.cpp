// Where setup.exe takes its libraries from. setup runs elevated, often from a downloads
// folder: a library found in the program's folder or the current directory could be
// anybody's. So the process's default library search is the system folder before any
// other static object is built, and the delay-loaded msi.dll, version.dll and
// wintrust.dll are loaded by their full path in the system folder.
#include <windows.h>
#include <delayimp.h>

namespace
{
// Only kernel32 calls: this runs before the framework exists and inside the delay-load
// helper, where no C++ exception may pass.
HMODULE LoadFromSystemFolder(const char* name)
{
    wchar_t path[MAX_PATH + 1] = {};
    UINT length = GetSystemDirectoryW(path, MAX_PATH + 1);
    int nameLength = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length == 0 || nameLength <= 0 || length + 1 + static_cast<UINT>(nameLength) > MAX_PATH)
        return nullptr;
    path[length] = L'\\';
    MultiByteToWideChar(CP_ACP, 0, name, -1, path + length + 1, nameLength);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC WINAPI DelayLoadNotify(unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary)
        return nullptr;
    return reinterpret_cast<FARPROC>(LoadFromSystemFolder(info->szDll));
}

// Libraries loaded by name search the system folder only. Windows before the update that
// brought SetDefaultDllDirectories at least leave the current directory out.
void RestrictLibrarySearchToSystemFolder()
{
    typedef BOOL(WINAPI * PFN_SET_DEFAULT_DLL_DIRECTORIES)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefault = kernel ? reinterpret_cast<PFN_SET_DEFAULT_DLL_DIRECTORIES>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                             : nullptr;
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        SetDllDirectoryW(L"");
}

// Built with the first static objects, before anything of the framework.
struct SLibrarySearchRestriction
{
    SLibrarySearchRestriction() { RestrictLibrarySearchToSystemFolder(); }
} g_librarySearchRestriction __attribute__((init_priority(101)));
}  // namespace

// The delay-load helper's hooks: every delay-loaded library comes from the system folder.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = DelayLoadNotify;
PfnDliHook __pfnDliFailureHook2 = nullptr;
}
