// The framework's start-up and shut-down. A program calls InitializeFramework first
// thing at its entry point and DeinitializeFramework last. The calls are counted: only
// the first start and the last balanced stop do the work. Every step is logged to the
// message log ("ZentoObj: ..."); a failing shut-down step is shown and the next one runs.
// Starts and stops made by module callbacks during the shut-down only count (a start
// gives true: the framework serves until the shut-down ends); the shut-down leaves the
// count at 0. The messages of a start or a stop (failed steps, modules, resource modules)
// are shown once it has left the framework-state lock, so that a message handler may wait
// for any thread; meanwhile other threads find the framework started in full or not at all.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

// True when the framework is ready; a failed start is shown through the current message
// handler and gives false.
bool InitializeFramework();
void DeinitializeFramework();
// True while the last stop (or the undoing of a failed start) runs its steps: libraries
// loaded meanwhile start no module.
bool IsFrameworkShuttingDown();

// The key under which the program keeps its registry settings; all four framework
// registry paths are set to it at start-up.
#define ZO_PROGRAM_REGISTRY_KEY L"Software\\Velmora\\Setup"

// Start-up steps.
void InitializeApplicationDataPaths();
void InitializeRegistryPaths();
// The running program's file name without directory and extension, spelled as on disk.
CUnicodeString GetModuleBaseName();

// The terminate and unexpected handler: unless the quiet switch is set, a system-modal
// box "Unhandled Internal Error" captioned "Zento Objects"; then the process aborts.
[[noreturn]] void AbortOnUnhandledError();

// The resource base's start (with the language names) and stop; null restores the
// resource base's own (StartResourceBase, DeinitializeResourceBase). Tests steer them.
typedef void (*PFN_RESOURCE_BASE_STEP)();
void SetResourceBaseSteps(PFN_RESOURCE_BASE_STEP initialize, PFN_RESOURCE_BASE_STEP deinitialize);
