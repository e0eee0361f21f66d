// CObject and the class registry. The registry's maps have a lock of their own, which
// CreateObject leaves while it loads a provider and while a creator runs.
#include "object.h"
#include "errors.h"
#include "map.h"
#include "message.h"
#include "module.h"
#include "staticlocks.h"
#include "staticorder.h"
#include <typeindex>

namespace
{
struct SClassRecord
{
    CUnicodeString name;
    PFN_CREATE_OBJECT creator;
    const std::type_info* type;  // the class the creator makes
};

// Types are keyed by their run-time identity, not by the text of their name: two classes
// of the same spelling in two unnamed namespaces share that text but are two types. With
// GCC on Windows the identity of a type with external linkage is its name (the same class
// seen from the program and from a module compares equal), and that of a type with internal
// linkage is its one type_info object.
struct CTypeKeyKind
{
    typedef std::type_index KeyType;
    static unsigned Hash(const std::type_index& key)
    {
        unsigned long long word = key.hash_code();
        return static_cast<unsigned>(word ^ (word >> 32));
    }
    static bool Equal(const std::type_index& left, const std::type_index& right) { return left == right; }
};

typedef CMap<CUnicodeString, SClassRecord, CStringKeyKind, CProcessHeapPolicy> CClassMap;
typedef CMap<CUnicodeString, CUnicodeString, CStringKeyKind, CProcessHeapPolicy> CNameMap;
typedef CMap<std::type_index, CUnicodeString, CTypeKeyKind, CProcessHeapPolicy> CTypeNameMap;

// Built with the framework's statics, before any program's own static objects register classes.
struct SClassRegistry
{
    CClassMap creators;
    CTypeNameMap namesByType;  // the type's run-time identity -> the class name
    CNameMap providers;    // class name -> module file name
};
SClassRegistry g_registry ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);

SClassRegistry& Registry()
{
    return g_registry;
}

// The creator of a class, or null; call with the class-registry lock held.
PFN_CREATE_OBJECT FindCreator(const wchar_t* className)
{
    const SClassRecord* record = Registry().creators.Lookup(className);
    return record ? record->creator : nullptr;
}

// The name by which objects of the type are written must be one under which the type is
// still registered: a name that left the type (unregistered, or given to another class)
// is replaced by another name of the type, or the type is no longer named. Call with the
// class-registry lock held, after the creators have changed.
void RenameTypeLeavingName(const std::type_info& type, const CUnicodeString& name)
{
    SClassRegistry& registry = Registry();
    std::type_index key(type);
    const CUnicodeString* current = registry.namesByType.Lookup(key);
    if (!current || *current != name)
        return;
    for (int i = registry.creators.GetFirstIndex(); i != -1; i = registry.creators.GetNextIndex(i))
    {
        const SClassRecord& record = registry.creators.GetValueAt(i);
        if (std::type_index(*record.type) == key)
        {
            registry.namesByType.SetAt(key, record.name);
            return;
        }
    }
    registry.namesByType.RemoveAll(key);
}

// Loads the module that provides the class; the creator when the class is then known.
PFN_CREATE_OBJECT LoadProvider(const wchar_t* className)
{
    CUnicodeString moduleName;
    bool known = false;
    {
        CLockGuard guard(LOCK_CLASS_REGISTRY);
        const CUnicodeString* provider = Registry().providers.Lookup(className);
        known = provider != nullptr;
        if (known)
            moduleName = *provider;
    }
    if (!known)
        ThrowMessage(ERR_NO_MODULE_LOADED_FOR_CLASS.GetName(), className);
    if (!LoadModuleLibrary(moduleName))
    {
        DWORD error = GetLastError();
        ThrowMessage(ERR_CANT_LOAD_DLL.GetName(), moduleName, GetLastErrorText(error));
        return nullptr;
    }
    CLockGuard guard(LOCK_CLASS_REGISTRY);
    PFN_CREATE_OBJECT creator = FindCreator(className);
    ZO_CHECK(creator != nullptr);
    return creator;
}
}  // namespace

void CObject::Release()
{
    if (InterlockedDecrement(&m_refCount) == 0)
        delete this;
}

void CObject::Serialize(CArchive&)
{
    ZO_FAIL();
}

CCountedPtr<CObject> CreateObject(const wchar_t* className)
{
    CUnicodeString name(className ? className : L"");
    PFN_CREATE_OBJECT creator;
    {
        CLockGuard guard(LOCK_CLASS_REGISTRY);
        creator = FindCreator(name);
    }
    if (!creator)
        creator = LoadProvider(name);
    if (!creator)
        return CCountedPtr<CObject>();
    CCountedPtr<CObject> object = creator();
    ZO_CHECK(object);
    return object;
}

bool IsObjectClassKnown(const wchar_t* className)
{
    CUnicodeString name(className ? className : L"");
    CLockGuard guard(LOCK_CLASS_REGISTRY);
    return FindCreator(name) != nullptr || Registry().providers.Lookup(name) != nullptr;
}

CUnicodeString GetObjectClassName(const CObject* object)
{
    if (!ZO_CHECK(object != nullptr))
        return CUnicodeString();
    std::type_index key(typeid(*object));
    CUnicodeString name;
    {
        CLockGuard guard(LOCK_CLASS_REGISTRY);
        const CUnicodeString* found = Registry().namesByType.Lookup(key);
        if (found)
            name = *found;
    }
    ZO_CHECK(!name.IsEmpty());
    return name;
}

void RegisterObjectClass(const wchar_t* className, const std::type_info& type, PFN_CREATE_OBJECT creator)
{
    if (!ZO_CHECK(className && *className && creator))
        return;
    SClassRecord record = {className, creator, &type};
    std::type_index key(type);
    CLockGuard guard(LOCK_CLASS_REGISTRY);
    SClassRegistry& registry = Registry();
    const SClassRecord* previous = registry.creators.Lookup(record.name);
    const std::type_info* previousType = previous ? previous->type : nullptr;
    registry.creators.SetAt(record.name, record);
    registry.namesByType.SetAt(key, record.name);
    // A name given to another class no longer names the class it made before.
    if (previousType && std::type_index(*previousType) != key)
        RenameTypeLeavingName(*previousType, record.name);
}

void RegisterClassProvider(const wchar_t* className, const wchar_t* moduleFileName)
{
    if (!ZO_CHECK(className && *className && moduleFileName))
        return;
    CUnicodeString name(className);
    CUnicodeString module(moduleFileName);
    CLockGuard guard(LOCK_CLASS_REGISTRY);
    Registry().providers.SetAt(name, module);
}

void UnregisterObjectClass(const wchar_t* className)
{
    CUnicodeString name(className ? className : L"");
    CLockGuard guard(LOCK_CLASS_REGISTRY);
    SClassRegistry& registry = Registry();
    const SClassRecord* record = registry.creators.Lookup(name);
    if (!record)
        return;
    const std::type_info& type = *record->type;
    registry.creators.RemoveAll(name);
    RenameTypeLeavingName(type, name);
}
