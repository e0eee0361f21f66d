// CDll: a loaded library with exports bound by name.
#include "dlltools.h"
#include "errors.h"
#include "message.h"
#include "messagehandler.h"
#include "module.h"
#include "paths.h"

// A destructor may not throw: a failed check is reported instead.
CDll::~CDll()
{
    try
    {
        Free();
    }
    catch (CException* error)
    {
        ReportExceptionNoThrow(error);
    }
}

// Both members are cleared before the module is released, so the object reads as empty even when
// the check fails. Only a module that Load opened (owned 1) is freed; an attached one stays
// loaded.
void CDll::Free()
{
    if (!m_module)
        return;
    HMODULE module = m_module;
    int owned = m_owned;
    m_module = nullptr;
    m_owned = 0;
    if (!ZO_CHECK(owned == 0 || owned == 1))
        return;
    if (owned == 1)
        FreeLibrary(module);
}

void CDll::Load(const CUnicodeString& path)
{
    if (!ZO_CHECK(m_module == nullptr))
        return;
    // The module is marked as owned before loading. On failure the error is raised, and when the
    // raise reports instead of throwing, the object stays empty.
    m_owned = 1;
    DWORD error = ERROR_SUCCESS;
    HMODULE module = LoadLibraryInProgramContext(path, error);
    if (module)
    {
        m_module = module;
        return;
    }
    if (error == ERROR_NOT_ENOUGH_MEMORY)
        GenerateMemoryError();
    ThrowLastError(error);
}

void CDll::Attach(HMODULE module)
{
    if (!ZO_CHECK(m_module == nullptr) || !ZO_CHECK(module != nullptr))
        return;
    m_module = module;
    m_owned = 0;
}

FARPROC CDll::GetFunction(const char* name) const
{
    if (!ZO_CHECK(m_module != nullptr) || !ZO_CHECK(name != nullptr))
        return nullptr;
    FARPROC function = GetProcAddress(m_module, name);
    if (function)
        return function;
    // A missing export is raised as a load failure naming "file (export)". nullptr comes back only
    // when that raise reports instead of throwing.
    CUnicodeString what;
    what.Format(L"%s (%s)", GetFileName().GetString(), CUnicodeString(name, 0).GetString());
    ThrowMessage(ERR_CANT_LOAD_DLL.GetName(), what, L"");
    return nullptr;
}

CUnicodeString CDll::GetFileName() const
{
    if (!ZO_CHECK(m_module != nullptr))
        return CUnicodeString();
    return GetModulePath(m_module);
}
