// CResourceModule: one module that answers for message keys through its catalogue
// functions (GetResourceID, NumberOfMessages, GetMessageName) and holds the texts in its
// string table. The resource base (resourcebase.h) loads such modules for the interface
// language and keeps the static ones that the running program registers.
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "object.h"
#include "resourceprefix.h"
#include <windows.h>

typedef UINT (*PFN_GET_RESOURCE_ID)(const wchar_t* key);
typedef int (*PFN_NUMBER_OF_MESSAGES)();
typedef const wchar_t* (*PFN_GET_MESSAGE_NAME)(int index);

class CResourceModule : public CObject
{
public:
    enum
    {
        KIND_STATIC = 1,  // never freed by the framework
        KIND_LOADED = 2   // freed when the object is destroyed
    };

    CResourceModule(HMODULE module, int kind);
    ~CResourceModule() override;

    HMODULE GetModule() const { return m_module; }
    int GetKind() const { return m_kind; }
    const CUnicodeString& GetFileName() const { return m_fileName; }
    bool HasCatalogue() const { return m_getResourceId != nullptr; }

    // The key's text from this module's string table; false when the module lacks it.
    bool FindText(const wchar_t* key, CUnicodeString& text) const;
    // Every key of the catalogue (empty unless both listing functions are bound).
    void GetMessageNames(CArray<CUnicodeString>& names) const;

    // Shared modules live on the process heap.
    static void* operator new(size_t size);
    static void operator delete(void* block);

private:
    HMODULE m_module;
    int m_kind;
    CUnicodeString m_fileName;
    PFN_GET_RESOURCE_ID m_getResourceId;
    PFN_NUMBER_OF_MESSAGES m_numberOfMessages;
    PFN_GET_MESSAGE_NAME m_getMessageName;
};

// The prefix's module of the language, loaded and bound; null when it cannot be loaded.
CCountedPtr<CResourceModule> LoadResourceModule(const CResourcePrefix* prefix, int language);

// The keys of the module's catalogue, in its order; empty without both listing functions.
void GetModuleMessageNames(const CResourceModule* module, CArray<CUnicodeString>& names);
