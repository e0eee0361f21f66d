// The module list, module files and library loads, the main module and the program's
// activation context. The list shares the framework-state lock with the class registry.
#include "module.h"
#include "alloc.h"
#include "array.h"
#include "errors.h"
#include "framework.h"
#include "frameworksettings.h"
#include "heldmessages.h"
#include "messagehandler.h"
#include "messagelog.h"
#include "paths.h"
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
typedef CArray<SModuleRecord, CProcessHeapPolicy> CModuleList;

CModuleList g_modules ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);
CUnicodeString g_extraModuleDirectory ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);
HMODULE g_mainModule = nullptr;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool IsDriveAbsoluteOrUnc(const wchar_t* name)
{
    bool driveAbsolute = ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z')) &&
                         name[1] == L':' && IsSeparator(name[2]);
    bool unc = IsSeparator(name[0]) && IsSeparator(name[1]);
    return driveAbsolute || unc;
}

// The file in one directory, by its full path; empty when the directory does not hold it.
// Only the named directory is looked at (never the current folder, as a search would). A
// name with a folder part names the file in that folder below the directory.
CUnicodeString FindFileIn(const CUnicodeString& directory, const wchar_t* name)
{
    if (directory.IsEmpty())
        return CUnicodeString();
    CUnicodeString candidate = AppendRelativePath(directory, name);
    if (GetPathType(candidate) != PATH_DRIVE_ABSOLUTE && GetPathType(candidate) != PATH_UNC)
        return CUnicodeString();
    DWORD attributes = GetFileAttributesW(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return CUnicodeString();
    GetFullName(candidate);
    return candidate;
}

// A folder the system names (GetSystemDirectoryW, GetWindowsDirectoryW); empty when it
// gives none.
CUnicodeString GetSystemFolder(UINT (WINAPI *query)(LPWSTR, UINT))
{
    CUnicodeString path;
    UINT room = MAX_PATH + 1;
    for (;;)
    {
        UINT length = query(path.GetBuffer(static_cast<int>(room)), room);
        if (length == 0)
            return CUnicodeString();
        if (length < room)
            return CUnicodeString::FromBuffer(path.GetBuffer(static_cast<int>(room)), static_cast<int>(length));
        room = length + 1;
    }
}

CUnicodeString GetSystemDirectoryPath()
{
    return GetSystemFolder(&GetSystemDirectoryW);
}

// The system's own module folders, in the order the system searches them: the system
// folder, the 16-bit system folder ("System" in the Windows folder; no call names it)
// and the Windows folder.
CUnicodeString FindFileInSystemFolders(const wchar_t* name)
{
    CUnicodeString found = FindFileIn(GetSystemDirectoryPath(), name);
    if (!found.IsEmpty())
        return found;
    CUnicodeString windows = GetSystemFolder(&GetWindowsDirectoryW);
    if (windows.IsEmpty())
        return found;
    found = FindFileIn(AppendRelativePath(windows, L"System"), name);
    if (found.IsEmpty())
        found = FindFileIn(windows, name);
    return found;
}

// Index of the module's record; call with the framework-state lock held.
int FindRecordIndex(HMODULE module)
{
    for (int i = 0; i < g_modules.GetCount(); ++i)
    {
        if (g_modules[i].module == module)
            return i;
    }
    return -1;
}

CUnicodeString DescribeModule(const SModuleRecord& record)
{
    if (record.isStatic)
        return CUnicodeString(L"ZentoObj: Initializing static module with address ") +
               FormatAddressWithModule(record.module);
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(record.module, path, MAX_PATH + 1);
    return CUnicodeString(L"ZentoObj: Initializing ") + CUnicodeString::FromBuffer(path, static_cast<int>(length));
}

bool IsStillLoaded(HMODULE module)
{
    wchar_t path[MAX_PATH + 1];
    return GetModuleFileNameW(module, path, MAX_PATH + 1) != 0;
}

// The activation context of the main module's manifest resource 2, made at first use.
HANDLE GetProgramActivationContext()
{
    static HANDLE context = []
    {
        ACTCTXW request = {};
        request.cbSize = sizeof(request);
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID;
        request.hModule = GetMainModuleHandle();
        request.lpResourceName = MAKEINTRESOURCEW(2);
        DWORD savedError = GetLastError();
        HANDLE made = CreateActCtxW(&request);
        SetLastError(savedError);
        return made;
    }();
    return context;
}
}  // namespace

CProgramActivationScope::CProgramActivationScope() : m_cookie(0), m_active(false)
{
    HANDLE context = GetProgramActivationContext();
    if (context != INVALID_HANDLE_VALUE && context != nullptr)
        m_active = ActivateActCtx(context, &m_cookie) != FALSE;
}

CProgramActivationScope::~CProgramActivationScope()
{
    if (m_active)
    {
        DWORD savedError = GetLastError();
        DeactivateActCtx(0, m_cookie);
        SetLastError(savedError);
    }
}

HMODULE GetMainModuleHandle()
{
    if (!g_mainModule)
    {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&GetMainModuleHandle), &module);
        g_mainModule = module;
    }
    return g_mainModule;
}

CUnicodeString GetMainModuleFileName()
{
    HMODULE module = GetMainModuleHandle();
    if (!ZO_CHECK(module != nullptr))
        return CUnicodeString();
    CUnicodeString name;
    for (DWORD room = MAX_PATH + 1;; room *= 2)
    {
        wchar_t* buffer = name.GetBuffer(static_cast<int>(room));
        DWORD length = GetModuleFileNameW(module, buffer, room);
        if (!ZO_CHECK_LAST_ERROR(length != 0))
            return CUnicodeString();
        if (length < room)
            return CUnicodeString::FromBuffer(buffer, static_cast<int>(length));
    }
}

CUnicodeString GetMainModuleDirectory()
{
    CUnicodeString path = GetMainModuleFileName();
    int end = path.GetLength();
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    path.Truncate(end);
    return path;
}

void SetExtraModuleDirectory(const wchar_t* directory)
{
    CUnicodeString copy(directory ? directory : L"");
    CLockGuard guard(LOCK_MODULE_DIRECTORY);
    g_extraModuleDirectory = copy;
}

CUnicodeString FindModuleFile(const wchar_t* name)
{
    if (!name || !*name)
        return CUnicodeString();
    if (IsDriveAbsoluteOrUnc(name))
        return CUnicodeString(name);
    CUnicodeString extra;
    {
        CLockGuard guard(LOCK_MODULE_DIRECTORY);
        extra = g_extraModuleDirectory;
    }
    // Known folders only, each by full path: never the current folder or PATH, where a
    // library of the same name could be planted.
    CUnicodeString found = FindFileIn(extra, name);
    if (found.IsEmpty())
        found = FindFileIn(GetMainModuleDirectory(), name);
    if (found.IsEmpty())
        found = FindFileInSystemFolders(name);
    return found;
}

HMODULE LoadLibraryInProgramContext(const wchar_t* path, DWORD& error)
{
    // A library's start-up code must not change the loading thread's error flags.
    // A name without a full path (a system library such as advapi32.dll, a library beside
    // the program) is found in the known folders by full path: a search by name would
    // also look in the current folder and along PATH, where a library of that name could
    // be planted. The system folder comes first: the system takes its own libraries from
    // there whatever lies beside the program, and a copy planted beside a downloaded
    // program or in the extra module folder must not stand in for one.
    CUnicodeString fullPath(path);
    if (GetPathType(fullPath) == PATH_RELATIVE)
    {
        // As the system's load does, a name without an extension means a ".dll" file.
        CUnicodeString name(path);
        if (!name.IsEmpty() && GetExtension(name).IsEmpty() && name[name.GetLength() - 1] != L'.')
            name += L".dll";
        fullPath = FindFileIn(GetSystemDirectoryPath(), name);
        if (fullPath.IsEmpty())
            fullPath = FindModuleFile(name);
        if (fullPath.IsEmpty())
        {
            error = ERROR_MOD_NOT_FOUND;
            return nullptr;
        }
    }
    bool savedNoThrow = IsNoThrowFlagSet();
    HMODULE module;
    {
        CProgramActivationScope scope;
        module = LoadLibraryExW(fullPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        error = GetLastError();
    }
    SetNoThrowFlag(savedNoThrow);
    return module;
}

HMODULE LoadLibraryNoThrow(const wchar_t* name)
{
    CUnicodeString path = FindModuleFile(name);
    if (path.IsEmpty())
    {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    path.MakeLower();
    CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
    DWORD error = ERROR_SUCCESS;
    HMODULE module = LoadLibraryInProgramContext(path, error);
    defaultManager.Restore();
    if (!module)
        SetLastError(error);
    return module;
}

namespace
{
// Calls a module's deinit callback, if any; a framework exception it raises is shown and
// dropped, so that the other modules are still terminated.
void RunDeinitCallback(PFN_MODULE_CALLBACK deinit)
{
    if (!deinit)
        return;
    try
    {
        deinit();
    }
    catch (CException* e)
    {
        ShowExceptionOrHold(e);
    }
}
}  // namespace

// Runs the init callbacks that became due while the framework is ready, with the
// default memory manager current; call with the framework-state lock held.
void InitializeDueModulesWhenReady()
{
    // A stop under way has stopped modules that must stay stopped.
    if (GetFrameworkState() != FRAMEWORK_READY || IsFrameworkShuttingDown())
        return;
    CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
    InitializeStaticModules();
}

HMODULE LoadModuleLibrary(const wchar_t* name)
{
    HMODULE module = LoadLibraryNoThrow(name);
    if (!module)
        return nullptr;
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    int index = FindRecordIndex(module);
    if (index == -1)
    {
        SModuleRecord record = {module, 0, nullptr, nullptr, false, false};
        g_modules.Add(record);
        index = g_modules.GetCount() - 1;
    }
    // A module that registered itself by address (from its start-up code, say) is now
    // loaded by name as well: its loads are counted and freed at shut-down.
    g_modules[index].isStatic = false;
    ++g_modules[index].loadCount;
    InitializeDueModulesWhenReady();
    return module;
}

// Callbacks given to a module that is already initialised stop it with its old deinit
// callback and start it again with the new ones: every init callback that ran is matched
// by its own deinit, and a deinit callback never runs for an init callback that did not.
// The new init runs at once while the framework is ready, else at the next start.
void RegisterStaticModule(HMODULE module, PFN_MODULE_CALLBACK init, PFN_MODULE_CALLBACK deinit)
{
    if (!ZO_CHECK(module != nullptr))
        return;
    // A failed stop is shown once the lock is left: its handler may wait for any thread.
    RunHoldingMessages([&] {
        int index = FindRecordIndex(module);
        if (index == -1)
        {
            SModuleRecord record = {module, 0, init, deinit, false, true};
            g_modules.Add(record);
            return;
        }
        SModuleRecord& record = g_modules[index];
        if (record.init == init && record.deinit == deinit)
            return;
        PFN_MODULE_CALLBACK oldDeinit = record.deinit;
        bool wasInitialised = record.initialised;
        record.init = init;
        record.deinit = deinit;
        record.initialised = false;
        if (!wasInitialised)
            return;
        RunDeinitCallback(oldDeinit);
        InitializeDueModulesWhenReady();
    });
}

bool FindModuleRecord(HMODULE module, SModuleRecord& record)
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    int index = FindRecordIndex(module);
    if (index != -1)
        record = g_modules[index];
    return index != -1;
}

void InitializeStaticModules()
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    // A callback may load further modules and so grow the list: index it afresh each time.
    for (int i = 0; i < g_modules.GetCount(); ++i)
    {
        if (g_modules[i].initialised)
            continue;
        g_modules[i].initialised = true;
        SModuleRecord record = g_modules[i];
        if (!record.init)
            continue;
        LogMessageNoThrow(DescribeModule(record));
        record.init();
    }
}

bool InitializeAllModules()
{
    try
    {
        InitializeStaticModules();
    }
    catch (CException* e)
    {
        ShowExceptionOrHold(e);
        return false;
    }
    return true;
}

void DeinitializeStaticModules()
{
    CLockGuard guard(LOCK_FRAMEWORK_STATE);
    for (int i = g_modules.GetCount() - 1; i >= 0; --i)
    {
        if (i >= g_modules.GetCount() || !g_modules[i].initialised)
            continue;
        g_modules[i].initialised = false;
        RunDeinitCallback(g_modules[i].deinit);
    }
    CModuleList copy(g_modules);
    for (int i = copy.GetCount() - 1; i >= 0; --i)
    {
        if (copy[i].isStatic)
            continue;
        for (LONG n = 0; n < copy[i].loadCount; ++n)
            FreeLibrary(copy[i].module);
    }
    for (int i = g_modules.GetCount() - 1; i >= 0; --i)
    {
        g_modules[i].loadCount = 0;
        if (!g_modules[i].isStatic && !IsStillLoaded(g_modules[i].module))
            g_modules.RemoveAt(i);
    }
}
