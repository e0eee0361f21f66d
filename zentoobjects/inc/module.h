// The modules the framework has loaded or initialised, module files and library loads,
// and the module the framework is linked into.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

typedef void (*PFN_MODULE_CALLBACK)();

// One entry of the module list.
struct SModuleRecord
{
    HMODULE module;
    LONG loadCount;             // loads through LoadModuleLibrary since the last shut-down
    PFN_MODULE_CALLBACK init;   // called once when the module is initialised
    PFN_MODULE_CALLBACK deinit; // called when the module is terminated
    bool initialised;
    bool isStatic;              // registered by address, never freed
};

// The full path of a module file: a drive-absolute or UNC name as it is, else the first
// of the extra module directory, the main module's directory, the system folder, the
// 16-bit system folder and the Windows folder that holds it; empty when none does. The
// current folder and PATH are never searched.
CUnicodeString FindModuleFile(const wchar_t* name);
void SetExtraModuleDirectory(const wchar_t* directory);

// Loads a library found by FindModuleFile inside the program's activation context; null
// on failure with the system's last error preserved. Never throws for a failed load.
HMODULE LoadLibraryNoThrow(const wchar_t* name);
// LoadLibraryExW of the path (with the altered search path) inside the program's activation
// context, keeping the thread's no-throw flag from the library's start-up code; null on
// failure, with the error the load left. A relative path is the system folder's file, else
// found as FindModuleFile finds it: never in the current folder or along PATH, as a search
// by name would.
HMODULE LoadLibraryInProgramContext(const wchar_t* path, DWORD& error);
// LoadLibraryNoThrow, then counts the load in the module list and, when the framework is
// ready, initialises the modules registered since.
HMODULE LoadModuleLibrary(const wchar_t* name);

// Adds an already loaded module with its callbacks (or gives a known one its callbacks:
// an initialised one is stopped by its old deinit callback and is due to start again).
void RegisterStaticModule(HMODULE module, PFN_MODULE_CALLBACK init, PFN_MODULE_CALLBACK deinit);
// Shows and drops a framework exception of an init callback; false then.
bool InitializeAllModules();
void InitializeStaticModules();
// Terminates the initialised modules, frees the loaded ones and forgets the unloaded ones.
void DeinitializeStaticModules();
// A copy of the module's record; false when the list does not hold it.
bool FindModuleRecord(HMODULE module, SModuleRecord& record);

// The module the framework's static part is linked into (the executable in a program).
HMODULE GetMainModuleHandle();
CUnicodeString GetMainModuleFileName();
// Drive and directory of the main module's file name, with the trailing backslash.
CUnicodeString GetMainModuleDirectory();

// Runs a system call inside the program's activation context (the manifest resource 2 of
// the main module), so that libraries and dialogs bind to the program's side-by-side
// assemblies. Without such a manifest the calls run in the process's default context.
class CProgramActivationScope
{
public:
    CProgramActivationScope();
    ~CProgramActivationScope();
    CProgramActivationScope(const CProgramActivationScope&) = delete;
    CProgramActivationScope& operator=(const CProgramActivationScope&) = delete;

private:
    ULONG_PTR m_cookie;
    bool m_active;
};
