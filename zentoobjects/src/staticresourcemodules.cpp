// The static resource modules, the text lookup over them, the interface-language
// override, and the registration of the running program as a static module.
#include "resourcemodule.h"
#include "StaticOrder.h"
#include "errors.h"
#include "message.h"
#include "module.h"
#include "staticlocks.h"

namespace
{
typedef CArray<CCountedPtr<CResourceModule>, CProcessHeapPolicy> CModuleArray;

// The resource-base lock and the static modules, in registration order.
struct SStaticModules
{
    CCriticalSection lock;
    CModuleArray modules;
};
SStaticModules g_static ZO_STATIC_ORDER(ZO_ORDER_RESOURCE_MODULES);

CThreadObject<int> g_interfaceLanguageOverride ZO_STATIC_ORDER(ZO_ORDER_THREAD_OBJECTS)(-1);

int FindStaticIndex(HMODULE module)
{
    for (int i = 0; i < g_static.modules.GetCount(); ++i)
    {
        if (g_static.modules[i]->GetModule() == module)
            return i;
    }
    return -1;
}

// A copy of the static modules, newest first, so that lookups run their module calls
// on a stable list.
CModuleArray SearchOrder()
{
    CLockGuard guard(g_static.lock);
    CModuleArray order;
    for (int i = g_static.modules.GetCount() - 1; i >= 0; --i)
        order.Add(g_static.modules[i]);
    return order;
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

void RegisterStaticResourceModule(HMODULE module)
{
    if (!ZO_CHECK(module != nullptr))
        return;
    CCountedPtr<CResourceModule> made(new CResourceModule(module, CResourceModule::KIND_STATIC));
    CLockGuard guard(g_static.lock);
    int index = FindStaticIndex(module);
    if (index != -1)
    {
        made = g_static.modules[index];  // the registered record moves to the end as it is
        g_static.modules.RemoveAt(index);
    }
    g_static.modules.Add(made);
}

void UnregisterStaticResourceModule(HMODULE module)
{
    CCountedPtr<CResourceModule> removed;
    CLockGuard guard(g_static.lock);
    int index = FindStaticIndex(module);
    if (!ZO_CHECK(index != -1))
        return;
    removed = g_static.modules[index];
    g_static.modules.RemoveAt(index);
}

int GetStaticResourceModuleCount()
{
    CLockGuard guard(g_static.lock);
    return g_static.modules.GetCount();
}

bool FindMessageText(const wchar_t* key, CUnicodeString& text)
{
    if (!key)
        return false;
    CLockGuard guard(g_static.lock);
    for (int i = g_static.modules.GetCount() - 1; i >= 0; --i)
    {
        if (g_static.modules[i]->FindText(key, text))
            return true;
    }
    text.Empty();
    return false;
}

void GetAllMessageNames(CArray<CUnicodeString>& names)
{
    names.DeleteAll();
    CModuleArray order = SearchOrder();
    for (int i = 0; i < order.GetCount(); ++i)
        order[i]->GetMessageNames(names);
    SortUniqueStrings(names);
}

HMODULE FindIconModule(UINT iconId)
{
    CModuleArray order = SearchOrder();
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
