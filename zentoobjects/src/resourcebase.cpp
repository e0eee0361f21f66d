// The resource base: prefixes, available and current languages, the modules loaded per
// language, the static modules, the text lookup over all of them, the interface-language
// override, and the registration of the running program as a static module.
//
// Modules are loaded without the base's lock (a module's start-up code may call into the
// framework), and messages are shown only after the lock is left; during the framework's
// start they are shown after the start has left its lock too.
#include "resourcebase.h"
#include "errors.h"
#include "heldmessages.h"
#include "map.h"
#include "message.h"
#include "module.h"
#include "paths.h"
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
typedef CArray<CResourcePrefix, CProcessHeapPolicy> CPrefixArray;
typedef CMap<int, CCountedPtr<CLanguageModules>, CIntKeyKind, CProcessHeapPolicy> CLanguageModulesMap;

const int kLanguageMapSize = 31;
const UINT kStopStyle = MB_ICONHAND | MB_SYSTEMMODAL;  // 0x1010
const wchar_t kMissingModulesTemplate[] = L"For prefix '%0' resource modules for following languages: %1 are missing.";
const wchar_t kUnsupportedLanguageTemplate[] =
    L"The selected interface language ( %0 ) is not supported on the operating system.";
const wchar_t kLanguageNameKey[] = L"CURRENT_LANGUAGE_NAME";

struct SResourceBase
{
    SResourceBase() : initialized(false), current(-1), defaultLanguage(-1), languageModules(kLanguageMapSize) {}
    ~SResourceBase();

    CCriticalSection lock;
    bool initialized;
    int current;
    int defaultLanguage;
    CPrefixArray prefixes;
    CInterfaceLanguageArray available;
    CLanguageModulesMap languageModules;
    CResourceModuleArray staticModules;
};
SResourceBase g_base ZO_STATIC_ORDER(ZO_ORDER_RESOURCE_MODULES);

CThreadObject<int> g_interfaceLanguageOverride ZO_STATIC_ORDER(ZO_ORDER_THREAD_OBJECTS)(-1);

PFN_LANGUAGE_LOAD_WAIT volatile g_loadWaitHook = nullptr;

SResourceBase::~SResourceBase()
{
    // The base is destroyed after the framework; a program that never stopped it still
    // frees the modules it loaded.
    try
    {
        DeinitializeResourceBase();
    }
    catch (CException* e)
    {
        delete e;
    }
}

int FindStaticIndex(HMODULE module)
{
    for (int i = 0; i < g_base.staticModules.GetCount(); ++i)
    {
        if (g_base.staticModules[i]->GetModule() == module)
            return i;
    }
    return -1;
}

// The language a lookup on this thread uses; call with the lock held.
int LookupLanguage()
{
    int language = g_interfaceLanguageOverride.Value();
    return language != -1 ? language : g_base.current;
}

CLanguageModules* FindLanguageModules(int language)
{
    CCountedPtr<CLanguageModules>* found = g_base.languageModules.Lookup(language);
    return found ? found->Get() : nullptr;
}

// With the lock held: calls the visitor with the modules a lookup searches, in its order
// (the language's modules from the newest prefix, then the static modules from the last
// registered), until it answers true. True when it did.
template <class TVisitor>
bool VisitSearchOrder(TVisitor visit)
{
    CLanguageModules* set = FindLanguageModules(LookupLanguage());
    for (int i = set ? set->Modules().GetCount() - 1 : -1; i >= 0; --i)
    {
        if (visit(set->Modules()[i].Get()))
            return true;
    }
    for (int i = g_base.staticModules.GetCount() - 1; i >= 0; --i)
    {
        if (visit(g_base.staticModules[i].Get()))
            return true;
    }
    return false;
}

// The search order copied, so that module calls run on a stable list without the lock.
CResourceModuleArray SearchOrder()
{
    CLockGuard lock(g_base.lock);
    CResourceModuleArray order;
    VisitSearchOrder([&](CResourceModule* module) {
        order.Add(CCountedPtr<CResourceModule>(module));
        return false;
    });
    return order;
}

// --- loading the modules of a language ---

bool SamePrefixes(const CPrefixArray& left, const CPrefixArray& right)
{
    if (left.GetCount() != right.GetCount())
        return false;
    for (int i = 0; i < left.GetCount(); ++i)
    {
        if (_wcsicmp(left[i].GetPrefix(), right[i].GetPrefix()) != 0)
            return false;
    }
    return true;
}

// Without the lock: the prefixes' modules of the language, reusing the existing ones of
// the same file name. A module that cannot be loaded is left out and its path kept in
// failed, to be shown once the load has ended: a message handler may wait for any thread,
// also for one that waits for this load.
void LoadLanguageModules(const CPrefixArray& prefixes, int language, const CResourceModuleArray& existing,
                         CResourceModuleArray& loaded, CArray<CUnicodeString>& failed)
{
    if (!ZO_CHECK(language != -1) || !ZO_CHECK(loaded.GetCount() == 0))
        return;
    for (int i = 0; i < prefixes.GetCount(); ++i)
    {
        const CResourcePrefix& prefix = prefixes[i];
        if (!ZO_CHECK(prefix.IsScanned()) || !prefix.GetLanguages().Test(language))
            continue;
        CUnicodeString path = GetResourceModulePath(prefix, language);
        CUnicodeString fileName = GetNameExt(path);
        CCountedPtr<CResourceModule> module;
        for (int j = 0; j < existing.GetCount() && !module; ++j)
        {
            if (ComparePaths(existing[j]->GetFileName(), fileName) == 0)
                module = existing[j];
        }
        if (!module)
            module = LoadResourceModule(&prefix, language);
        if (module)
            loaded.Add(module);
        else
            failed.Add(path);
    }
}

// Fills a set with its modules; the lock is held on entry and on return, and left while
// modules load. Loads repeat while the prefixes changed meanwhile.
void FillLanguageModules(CLanguageModules* set, CLockGuard& lock, CArray<CUnicodeString>& failed)
{
    CResourceModuleArray existing = set->Modules();
    for (;;)
    {
        CPrefixArray prefixes = g_base.prefixes;
        lock.Leave();
        CResourceModuleArray loaded;
        failed.DeleteAll();
        try
        {
            LoadLanguageModules(prefixes, set->GetLanguage(), existing, loaded, failed);
        }
        catch (...)
        {
            // What did load stays with the set for a user that may remain.
            lock.Enter();
            set->Modules() = loaded;
            throw;
        }
        lock.Enter();
        // A stop meanwhile voids the load (its prefixes may be registered anew and not
        // scanned yet); the caller hands the set back and the next switch loads afresh.
        bool voided = !g_base.initialized || FindLanguageModules(set->GetLanguage()) != set;
        if (voided || SamePrefixes(prefixes, g_base.prefixes))
        {
            set->Modules() = loaded;
            return;
        }
        existing = loaded;
    }
}

// With the lock held: one user less; the set that loses its last user is handed back for
// release after the lock is left.
CCountedPtr<CLanguageModules> ReleaseLanguageModules(int language)
{
    CLanguageModules* found = FindLanguageModules(language);
    if (!ZO_CHECK(found != nullptr))
        return CCountedPtr<CLanguageModules>();
    if (found->GetUsers() >= 2)
    {
        found->RemoveUser();
        return CCountedPtr<CLanguageModules>();
    }
    CCountedPtr<CLanguageModules> removed(found);
    g_base.languageModules.RemoveAll(language);
    return removed;
}

// With the lock held: loads the modules of a set that the calling thread already counts
// as a user of and that is in the map, so that threads that want the language meanwhile
// wait for it instead of loading it twice. A load that throws takes the set out again,
// unless other threads joined it meanwhile: they keep what did load, and the set stays
// incomplete for the next switch to fill. False when the base was stopped meanwhile:
// the set is then handed back for release and the switch is void.
bool FillSharedLanguageModules(CCountedPtr<CLanguageModules> set, CLockGuard& lock,
                               CCountedPtr<CLanguageModules>& dropped, CArray<CUnicodeString>& failed)
{
    int language = set->GetLanguage();
    set->BeginLoad();
    try
    {
        FillLanguageModules(set.Get(), lock, failed);
    }
    catch (...)
    {
        set->EndLoad();
        dropped = FindLanguageModules(language) == set.Get() ? ReleaseLanguageModules(language) : set;
        throw;
    }
    set->EndLoad();
    if (g_base.initialized && FindLanguageModules(language) == set.Get())
    {
        set->MarkComplete();
        return true;
    }
    dropped = set;
    return false;
}

// With the lock held: one more user of the language's modules, loaded for the first one.
// A set that another thread is loading is waited for without the lock, then looked at
// afresh: loaded, it is joined; a failed load has taken it out, and this thread loads it;
// a failed load that others had joined left it incomplete, and this thread fills it.
// False when the base was stopped meanwhile (the switch is void). The paths of modules
// that could not be loaded are kept in failed, for the caller to show after the lock.
bool AcquireLanguageModules(int language, CLockGuard& lock, CCountedPtr<CLanguageModules>& dropped,
                            CArray<CUnicodeString>& failed)
{
    for (;;)
    {
        CLanguageModules* found = FindLanguageModules(language);
        if (!found)
        {
            CCountedPtr<CLanguageModules> set(new CLanguageModules(language));
            g_base.languageModules.SetAt(language, set);
            return FillSharedLanguageModules(set, lock, dropped, failed);
        }
        // The loading thread itself (from a module's start-up or a shown message) joins.
        // So does a thread that holds a framework lock (inside a message handler or a
        // module's start-up callback): the load may need that lock, and waiting for it
        // would never end. Its texts come from the set as soon as the load is over.
        bool lockHeld = HoldsAnyStaticLock();
        if (!found->IsLoading() && !found->IsComplete() && !lockHeld)
        {
            found->AddUser();
            return FillSharedLanguageModules(CCountedPtr<CLanguageModules>(found), lock, dropped, failed);
        }
        if (!found->IsLoading() || found->IsLoadedByCallingThread() || lockHeld)
        {
            found->AddUser();
            return true;
        }
        CCountedPtr<CLanguageModules> loading(found);
        lock.Leave();
        PFN_LANGUAGE_LOAD_WAIT hook = g_loadWaitHook;
        if (hook)
            hook(language);
        loading->WaitForLoad();
        loading.Reset();
        lock.Enter();
        if (!g_base.initialized)
            return false;
    }
}

// Shows the modules of a load that could not be loaded; called without the lock.
void ShowFailedLoads(const CArray<CUnicodeString>& failed)
{
    for (int i = 0; i < failed.GetCount(); ++i)
        ShowMessageOrHold(ERR_CANT_LOAD_DLL.Format(failed[i], CUnicodeString()), kStopStyle);  // no system text
}

// Makes the language the variable's (the current language or a thread's override). The
// modules that could not be loaded are shown after the load has ended and before the
// switch takes effect: a message that throws leaves the switch undone, and a stop during
// the message voids it.
void SwitchInterfaceLanguage(int language, int* variable)
{
    bool refused = language != -1 && !IsLanguageInstalled(language);
    if (refused)
    {
        CUnicodeString number = CUnicodeString::FromInt(language);
        ShowMessageOrHold(CUnicodeString::SubstituteParams(kUnsupportedLanguageTemplate, &number, 1), 0);
    }
    CCountedPtr<CLanguageModules> released;
    CCountedPtr<CLanguageModules> acquired;  // let go after the lock, as released
    {
        CLockGuard lock(g_base.lock);
        if (!ZO_CHECK(g_base.initialized))
            return;
        if (refused)
        {
            if (*variable != -1)
                return;
            language = g_base.defaultLanguage;
            if (!ZO_CHECK(language != -1))
                return;
        }
        if (language == *variable)
            return;
        if (language != -1)
        {
            CArray<CUnicodeString> failed;
            if (!AcquireLanguageModules(language, lock, released, failed))
                return;
            if (failed.GetCount() > 0)
            {
                acquired = FindLanguageModules(language);
                lock.Leave();
                try
                {
                    ShowFailedLoads(failed);
                }
                catch (...)
                {
                    lock.Enter();
                    if (g_base.initialized && FindLanguageModules(language) == acquired.Get())
                        released = ReleaseLanguageModules(language);
                    throw;
                }
                lock.Enter();
                if (!g_base.initialized || FindLanguageModules(language) != acquired.Get())
                    return;  // stopped meanwhile: the stop took the set with it
            }
        }
        int old = *variable;
        *variable = language;
        if (old != -1)
            released = ReleaseLanguageModules(old);
    }
    released.Reset();  // frees the modules nothing else holds, outside the lock
    acquired.Reset();
}

// --- start-up ---

// With the lock held: scans the prefixes and, once, finds the available languages.
void BuildAvailableLanguages()
{
    for (int i = 0; i < g_base.prefixes.GetCount(); ++i)
    {
        if (!g_base.prefixes[i].IsScanned())
            ScanResourcePrefix(g_base.prefixes[i]);
    }
    if (g_base.available.GetCount() > 0)
        return;
    CLanguageSet available;
    for (int language = 0; language < kLanguageCount && g_base.prefixes.GetCount() > 0; ++language)
    {
        bool everyPrefix = true;
        for (int i = 0; i < g_base.prefixes.GetCount() && everyPrefix; ++i)
            everyPrefix = g_base.prefixes[i].GetLanguages().Test(language);
        if (everyPrefix)
        {
            available.Set(language);
            g_base.available.Add(CCountedPtr<CInterfaceLanguage>(new CInterfaceLanguage(language)));
        }
    }
    g_base.defaultLanguage = ChooseDefaultLanguage(available);
}

// With the lock held: a start whose scan failed leaves the base as it was before it, so
// that a later start scans every prefix again and a stop has nothing to undo.
void AbandonStart()
{
    g_base.initialized = false;
    g_base.available.DeleteAll();
    g_base.defaultLanguage = -1;
    for (int i = 0; i < g_base.prefixes.GetCount(); ++i)
    {
        if (g_base.prefixes[i].IsScanned())
            g_base.prefixes[i].Forget();
    }
}

// With the lock held.
CUnicodeString BuildReportLocked()
{
    CLanguageSet all;
    for (int i = 0; i < g_base.prefixes.GetCount(); ++i)
    {
        for (int language = 0; language < kLanguageCount; ++language)
        {
            if (g_base.prefixes[i].GetLanguages().Test(language))
                all.Set(language);
        }
    }
    CUnicodeString report;
    for (int i = 0; i < g_base.prefixes.GetCount(); ++i)
    {
        CLanguageSet missing;
        for (int language = 0; language < kLanguageCount; ++language)
        {
            if (all.Test(language) && !g_base.prefixes[i].GetLanguages().Test(language))
                missing.Set(language);
        }
        if (missing.PopCount() == 0)
            continue;
        CUnicodeString params[2] = {g_base.prefixes[i].GetPrefix(), FormatLanguageList(missing)};
        report += CUnicodeString::SubstituteParams(kMissingModulesTemplate, params, 2);
        report += L"\n";
    }
    return report;
}

// The running program answers for its own keys from before its entry point on.
class CProgramModuleRegistration
{
public:
    CProgramModuleRegistration() : m_module(GetMainModuleHandle())
    {
        if (ZO_CHECK(m_module != nullptr))
            RegisterStaticResourceModule(m_module);
        m_previousFinder = SetMessageTextFinder(&FindMessageText);
    }
    ~CProgramModuleRegistration()
    {
        SetMessageTextFinder(m_previousFinder);
        if (m_module)
            UnregisterStaticResourceModule(m_module);
    }

private:
    HMODULE m_module;
    PFN_FIND_MESSAGE_TEXT m_previousFinder;
};
CProgramModuleRegistration g_programRegistration ZO_STATIC_ORDER(ZO_ORDER_PROGRAM_MODULE);
}  // namespace

// --- prefixes ---

namespace
{
// The folder a prefix's modules are listed in and loaded from, fixed at registration: a
// later change of the current folder moves neither.
CUnicodeString ResolvePrefixDirectory(const CUnicodeString& directory)
{
    int type = GetPathType(directory);
    if (type == PATH_UNC || type == PATH_DRIVE_ABSOLUTE)
        return directory;
    return CombineFullPath(GetMainModuleDirectory(), directory);
}
}  // namespace

void RegisterResourcePrefix(const CUnicodeString& directory, const CUnicodeString& prefix)
{
    CUnicodeString resolved = ResolvePrefixDirectory(directory);
    CLockGuard lock(g_base.lock);
    if (!ZO_CHECK(!g_base.initialized))
        return;
    g_base.prefixes.Add(CResourcePrefix(resolved, prefix));
}

void UnregisterResourcePrefixes()
{
    CLockGuard lock(g_base.lock);
    if (!ZO_CHECK(!g_base.initialized))
        return;
    g_base.prefixes.DeleteAll();
}

// --- start-up and shut-down ---

void InitializeResourceBase()
{
    int defaultLanguage;
    {
        CLockGuard lock(g_base.lock);
        if (!ZO_CHECK(!g_base.initialized))
            return;
        g_base.initialized = true;
        try
        {
            BuildAvailableLanguages();
        }
        catch (...)
        {
            AbandonStart();
            throw;
        }
        defaultLanguage = g_base.defaultLanguage;
    }
    CheckResourceModules();
    if (defaultLanguage != -1)
        SwitchInterfaceLanguage(defaultLanguage, &g_base.current);
}

void LoadLanguageNames()
{
    CInterfaceLanguageArray languages;
    CPrefixArray prefixes;
    {
        CLockGuard lock(g_base.lock);
        languages = g_base.available;
        prefixes = g_base.prefixes;
    }
    for (int i = 0; i < languages.GetCount(); ++i)
    {
        CInterfaceLanguage* language = languages[i].Get();
        if (!language->GetDisplayName().IsEmpty())
            continue;
        for (int p = prefixes.GetCount() - 1; p >= 0; --p)
        {
            CCountedPtr<CResourceModule> module = LoadResourceModule(&prefixes[p], language->GetLanguage());
            CUnicodeString name;
            if (module && module->FindText(kLanguageNameKey, name))
            {
                CLockGuard lock(g_base.lock);
                language->SetDisplayName(name);
                break;
            }
        }
    }
}

void StartResourceBase()
{
    InitializeResourceBase();
    LoadLanguageNames();
}

void DeinitializeResourceBase()
{
    CLanguageModulesMap sets(kLanguageMapSize);
    {
        CLockGuard lock(g_base.lock);
        if (!g_base.initialized)
            return;
        // Every thread's override goes, not only this thread's: an override kept into the
        // next start would release a set it never acquired there.
        g_interfaceLanguageOverride.ResetAllValues();
        g_base.initialized = false;
        g_base.available.DeleteAll();
        g_base.current = -1;
        g_base.defaultLanguage = -1;
        for (int i = 0; i < g_base.prefixes.GetCount(); ++i)
            g_base.prefixes[i].Forget();
        // Taken out whole: the sets are released after the lock is left.
        for (int i = g_base.languageModules.GetFirstIndex(); i != -1; i = g_base.languageModules.GetNextIndex(i))
            sets.Insert(g_base.languageModules.GetKeyAt(i), g_base.languageModules.GetValueAt(i));
        g_base.languageModules.DeleteAll();
    }
    sets.DeleteAll();
}

bool IsResourceBaseInitialized()
{
    CLockGuard lock(g_base.lock);
    return g_base.initialized;
}

// --- languages ---

void SetInterfaceLanguage(int language)
{
    if (!ZO_CHECK(FindAvailableLanguage(language) != -1))
        return;
    SwitchInterfaceLanguage(language, &g_base.current);
}

void SetThreadInterfaceLanguage(int language)
{
    SwitchInterfaceLanguage(language, &g_interfaceLanguageOverride.Value());
}

int FindAvailableLanguage(int language)
{
    CLockGuard lock(g_base.lock);
    int low = 0;
    int high = g_base.available.GetCount() - 1;
    while (low <= high)
    {
        int middle = (low + high) / 2;
        int found = g_base.available[middle]->GetLanguage();
        if (found == language)
            return middle;
        if (found < language)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

int GetCurrentInterfaceLanguage()
{
    CLockGuard lock(g_base.lock);
    return g_base.current;
}

int GetDefaultInterfaceLanguage()
{
    CLockGuard lock(g_base.lock);
    return g_base.defaultLanguage;
}

// Copies, names and all, taken under the lock: the start-up of another thread sets the
// base's display names meanwhile, and the caller reads its copies without the lock.
void GetAvailableLanguages(CInterfaceLanguageArray& languages)
{
    languages.DeleteAll();
    CLockGuard lock(g_base.lock);
    for (int i = 0; i < g_base.available.GetCount(); ++i)
    {
        const CInterfaceLanguage& language = *g_base.available[i];
        CCountedPtr<CInterfaceLanguage> copy(new CInterfaceLanguage(language.GetLanguage()));
        copy->SetDisplayName(language.GetDisplayName());
        languages.Add(copy);
    }
}

void GetLanguageModuleNames(int language, CArray<CUnicodeString>& names)
{
    names.DeleteAll();
    CLockGuard lock(g_base.lock);
    CLanguageModules* set = FindLanguageModules(language);
    if (!set)
        return;
    for (int i = 0; i < set->Modules().GetCount(); ++i)
        names.Add(set->Modules()[i]->GetFileName());
}

CUnicodeString BuildMissingModulesReport()
{
    CLockGuard lock(g_base.lock);
    return BuildReportLocked();
}

void CheckResourceModules()
{
    if (!IsDebugFlagSet(DEBUG_FLAG_CHECK_ALL_RESOURCE_MODULES))
        return;
    CUnicodeString report = BuildMissingModulesReport();
    if (!report.IsEmpty())
        ShowMessageOrHold(report, kStopStyle);
}

// --- static modules and lookups ---

void RegisterStaticResourceModule(HMODULE module)
{
    if (!ZO_CHECK(module != nullptr))
        return;
    CCountedPtr<CResourceModule> made(new CResourceModule(module, CResourceModule::KIND_STATIC));
    CLockGuard lock(g_base.lock);
    int index = FindStaticIndex(module);
    if (index != -1)
    {
        made = g_base.staticModules[index];  // the registered record moves to the end as it is
        g_base.staticModules.RemoveAt(index);
    }
    g_base.staticModules.Add(made);
}

void UnregisterStaticResourceModule(HMODULE module)
{
    CCountedPtr<CResourceModule> removed;
    CLockGuard lock(g_base.lock);
    int index = FindStaticIndex(module);
    if (!ZO_CHECK(index != -1))
        return;
    removed = g_base.staticModules[index];
    g_base.staticModules.RemoveAt(index);
}

int GetStaticResourceModuleCount()
{
    CLockGuard lock(g_base.lock);
    return g_base.staticModules.GetCount();
}

bool FindMessageText(const wchar_t* key, CUnicodeString& text)
{
    if (!key)
        return false;
    CLockGuard lock(g_base.lock);
    if (VisitSearchOrder([&](CResourceModule* module) { return module->FindText(key, text); }))
        return true;
    text.Empty();
    return false;
}

void GetAllMessageNames(CArray<CUnicodeString>& names)
{
    names.DeleteAll();
    CResourceModuleArray order = SearchOrder();
    for (int i = 0; i < order.GetCount(); ++i)
        order[i]->GetMessageNames(names);
    SortUniqueStrings(names);
}

HMODULE FindIconModule(UINT iconId)
{
    CResourceModuleArray order = SearchOrder();
    for (int i = 0; i < order.GetCount(); ++i)
    {
        HMODULE module = order[i]->GetModule();
        if (FindResourceW(module, MAKEINTRESOURCEW(iconId), MAKEINTRESOURCEW(14)))
            return module;
    }
    return nullptr;
}

CThreadObject<int>& GetInterfaceLanguageOverride()
{
    return g_interfaceLanguageOverride;
}

PFN_LANGUAGE_LOAD_WAIT SetLanguageLoadWaitHook(PFN_LANGUAGE_LOAD_WAIT hook)
{
    return reinterpret_cast<PFN_LANGUAGE_LOAD_WAIT>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_loadWaitHook), reinterpret_cast<void*>(hook)));
}

// --- the modules of one language ---

CLanguageModules::~CLanguageModules()
{
    if (m_loadEnded)
        CloseHandle(m_loadEnded);
}

// Called with the base's lock held, as EndLoad; the event is made once per set and reset
// for a set that is loaded again.
void CLanguageModules::BeginLoad()
{
    if (!m_loadEnded)
    {
        m_loadEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ZO_CHECK_LAST_ERROR(m_loadEnded != nullptr);
    }
    else
    {
        ResetEvent(m_loadEnded);
    }
    m_loader = GetCurrentThreadId();
}

void CLanguageModules::EndLoad()
{
    m_loader = 0;
    if (m_loadEnded)
        SetEvent(m_loadEnded);
}

void CLanguageModules::WaitForLoad() const
{
    if (m_loadEnded)
        WaitForSingleObject(m_loadEnded, INFINITE);
}
