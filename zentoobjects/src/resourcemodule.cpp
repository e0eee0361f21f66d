// CResourceModule: one module's catalogue functions and string table.
#include "resourcemodule.h"
#include "errors.h"
#include "frameworkseams.h"
#include "module.h"

namespace
{
template <class TFunction>
TFunction Bind(HMODULE module, const char* name)
{
    return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

CUnicodeString FileNameOf(HMODULE module)
{
    wchar_t path[MAX_PATH + 1];
    // The buffer holds one more character than MAX_PATH, and the returned length counts the
    // characters written; if the call fails, the length is 0 and the name comes back empty.
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
    const wchar_t* name = path;
    // Moves the name start past the last backslash or slash, so for "C:\x\a.dll" (length 10) the
    // name starts at offset 5 and takes 5 characters.
    for (DWORD i = 0; i < length; ++i)
    {
        if (path[i] == L'\\' || path[i] == L'/')
            name = path + i + 1;
    }
    return CUnicodeString::FromBuffer(name, static_cast<int>(length - (name - path)));
}
}  // namespace

CResourceModule::CResourceModule(HMODULE module, int kind)
    : m_module(module), m_kind(kind), m_fileName(FileNameOf(module)), m_getResourceId(nullptr),
      m_numberOfMessages(nullptr), m_getMessageName(nullptr)
{
    // Each function counts only with the one before it.
    m_getResourceId = Bind<PFN_GET_RESOURCE_ID>(module, "GetResourceID");
    if (m_getResourceId)
        m_numberOfMessages = Bind<PFN_NUMBER_OF_MESSAGES>(module, "NumberOfMessages");
    // GetMessageName is bound only when both earlier lookups succeeded, so a non-null
    // m_getMessageName implies the other two are set.
    if (m_numberOfMessages)
        m_getMessageName = Bind<PFN_GET_MESSAGE_NAME>(module, "GetMessageName");
}

CResourceModule::~CResourceModule()
{
    // Only modules this class loaded are released; static modules stay loaded.
    if (m_kind == KIND_LOADED)
        FreeLibrary(m_module);
}

void* CResourceModule::operator new(size_t size)
{
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    // On allocation failure this reports a memory error instead of returning null.
    if (!block)
        GenerateMemoryError();
    return block;
}

void CResourceModule::operator delete(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

bool CResourceModule::FindText(const wchar_t* key, CUnicodeString& text) const
{
    if (!m_getResourceId)
        return false;
    UINT id = m_getResourceId(key);
    // A resource id of 0 means the key is unknown, and LoadString is skipped for it.
    return id != 0 && text.LoadString(m_module, id);
}

void CResourceModule::GetMessageNames(CArray<CUnicodeString>& names) const
{
    if (!m_numberOfMessages || !m_getMessageName)
        return;
    // A count of zero or less adds nothing, and null names are skipped.
    int count = m_numberOfMessages();
    for (int i = 0; i < count; ++i)
    {
        const wchar_t* name = m_getMessageName(i);
        if (name)
            names.Add(name);
    }
}

CCountedPtr<CResourceModule> LoadResourceModule(const CResourcePrefix* prefix, int language)
{
    if (!ZO_CHECK(prefix != nullptr))
        return CCountedPtr<CResourceModule>();
    HMODULE module = LoadLibraryNoThrow(GetResourceModulePath(*prefix, language));
    if (!module)
        return CCountedPtr<CResourceModule>();
    return CCountedPtr<CResourceModule>(new CResourceModule(module, CResourceModule::KIND_LOADED));
}

void GetModuleMessageNames(const CResourceModule* module, CArray<CUnicodeString>& names)
{
    // The list is cleared even when the module is null, so the caller always gets only this
    // module's names.
    names.DeleteAll();
    if (ZO_CHECK(module != nullptr))
        module->GetMessageNames(names);
}
