// The resource base: where message texts come from. It knows the registered prefixes
// (families of resource modules), the languages every prefix has a module for (the
// available languages), the current and default interface language, and the modules
// loaded for each language in use. A language's modules are loaded when the first
// variable (the current language or a thread's override) switches to it and freed when
// the last one switches away. The framework's start-up initialises the base and its
// shut-down releases every module it loaded; static modules stay registered.
#pragma once
#include "array.h"
#include "languagetable.h"
#include "object.h"
#include "resourcemodule.h"
#include "resourceprefix.h"
#include "threadobject.h"

// Shared by every thread and kept past the thread that made it: from the process heap.
class CInterfaceLanguage : public CObject, public CProcessHeapObject
{
public:
    explicit CInterfaceLanguage(int language) : m_language(language) {}
    int GetLanguage() const { return m_language; }
    // Empty until the language names are loaded.
    const CUnicodeString& GetDisplayName() const { return m_displayName; }
    void SetDisplayName(const CUnicodeString& name) { m_displayName = name; }

private:
    int m_language;
    CUnicodeString m_displayName;
};

typedef CArray<CCountedPtr<CResourceModule>, CProcessHeapPolicy> CResourceModuleArray;

// The loaded modules of one language, in prefix order, with the count of its users.
// While one thread loads them, others that want the language wait for the end of the
// load, so that every user of a set has its modules; a thread that holds a framework
// lock, which the load may need, joins at once and has the modules when the load ends.
// A set outlives the thread that switched to it first, so it comes from the process
// heap, as its modules do.
class CLanguageModules : public CObject, public CProcessHeapObject
{
public:
    explicit CLanguageModules(int language) : m_language(language), m_users(1) {}
    ~CLanguageModules() override;
    int GetLanguage() const { return m_language; }
    int GetUsers() const { return m_users; }
    void AddUser() { ++m_users; }
    void RemoveUser() { --m_users; }
    CResourceModuleArray& Modules() { return m_modules; }

    // The calling thread loads the modules from now on.
    void BeginLoad();
    // The load is over (done, failed or void): the waiting threads go on.
    void EndLoad();
    bool IsLoading() const { return m_loader != 0; }
    // Whether a load filled every module; a load that failed leaves the set to the threads
    // that joined it, and the next switch to the language loads what it lacks.
    bool IsComplete() const { return m_complete; }
    void MarkComplete() { m_complete = true; }
    bool IsLoadedByCallingThread() const { return m_loader == GetCurrentThreadId(); }
    // Blocks until EndLoad; call without the resource base's lock.
    void WaitForLoad() const;

private:
    int m_language;
    int m_users;
    CResourceModuleArray m_modules;
    DWORD m_loader = 0;
    HANDLE m_loadEnded = nullptr;
    bool m_complete = false;
};

typedef CArray<CCountedPtr<CInterfaceLanguage>, CProcessHeapPolicy> CInterfaceLanguageArray;

// Appends a prefix: the modules <directory>\<prefix><n>.dll. A directory that is not a
// drive-absolute or UNC path is taken relative to the program's directory (where modules
// are loaded from), once, so that the scan and the loads see the same files. Register
// before the framework starts; the base must not be initialised.
void RegisterResourcePrefix(const CUnicodeString& directory, const CUnicodeString& prefix);
// Forgets every prefix (the base must not be initialised).
void UnregisterResourcePrefixes();

// Start-up: the available languages, the module check and the default language.
void InitializeResourceBase();
// Start-up, after InitializeResourceBase: each language's display name from the text of
// CURRENT_LANGUAGE_NAME in the newest prefix that gives one.
void LoadLanguageNames();
// Both start-up steps, as the framework runs them.
void StartResourceBase();
// Shut-down: resets every thread's override, forgets the languages and prefix scans and
// releases every language's modules. Only when initialised.
void DeinitializeResourceBase();
bool IsResourceBaseInitialized();

// Makes an available language current (anything else is an internal error).
void SetInterfaceLanguage(int language);
// Switches the calling thread's override (-1: none); the thread's lookups use it before
// the current language.
void SetThreadInterfaceLanguage(int language);
// The index of the language among the available languages, -1 when it is not one.
int FindAvailableLanguage(int language);

int GetCurrentInterfaceLanguage();
int GetDefaultInterfaceLanguage();
// A copy of the available languages, ascending by number.
void GetAvailableLanguages(CInterfaceLanguageArray& languages);
// The file names of the modules loaded for the language, in prefix order; empty when no
// variable uses the language.
void GetLanguageModuleNames(int language, CArray<CUnicodeString>& names);

// With the debug flag DEBUG_FLAG_CHECK_ALL_RESOURCE_MODULES: the prefixes that lack
// modules of languages another prefix has, one line each; empty when all are complete.
CUnicodeString BuildMissingModulesReport();
// Shows that report (stop icon, system-modal) when the flag is set and it is not empty.
void CheckResourceModules();

// --- static modules and lookups: the language's resource modules, the newest prefix
// first, then the static modules from the last registered to the first ---

// Adds a loaded module to the static modules, or moves a registered one to the end.
void RegisterStaticResourceModule(HMODULE module);
// Removes it; a module that is not registered is an internal error.
void UnregisterStaticResourceModule(HMODULE module);
int GetStaticResourceModuleCount();

// The text of a key: the resource modules of the thread's override language or else the
// current language, then the static modules.
bool FindMessageText(const wchar_t* key, CUnicodeString& text);
// The keys of every module, sorted ordinally, without duplicates.
void GetAllMessageNames(CArray<CUnicodeString>& names);
// The module that holds an icon group with this id, searched like texts; null when none.
HMODULE FindIconModule(UINT iconId);

// The thread's interface-language override; -1 (none) on a new thread.
CThreadObject<int>& GetInterfaceLanguageOverride();

// Called on a thread that is about to wait for another thread's load of the language's
// modules, without the base's lock (a seam for tests; null: none). Returns the previous one.
typedef void (*PFN_LANGUAGE_LOAD_WAIT)(int language);
PFN_LANGUAGE_LOAD_WAIT SetLanguageLoadWaitHook(PFN_LANGUAGE_LOAD_WAIT hook);
