// CDll: one loaded library. It loads a file inside the program's activation context,
// binds exports by name (a missing one raises ERR_CANT_LOAD_DLL naming the library and
// the function) and frees the library when it is destroyed.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

class CDll
{
public:
    CDll() : m_module(nullptr), m_owned(0) {}
    virtual ~CDll();
    CDll(const CDll&) = delete;
    CDll& operator=(const CDll&) = delete;

    // Frees the library when this object loaded it and forgets the handle; nothing
    // happens when no library is held.
    virtual void Free();

    // Loads the library; the object must not hold one yet. Failures are thrown: the
    // memory error for ERROR_NOT_ENOUGH_MEMORY, else the last error.
    void Load(const CUnicodeString& path);
    // Refers to a library loaded elsewhere, which Free leaves loaded.
    void Attach(HMODULE module);

    // The export's address; a missing one raises ERR_CANT_LOAD_DLL and, where that only
    // reports, gives null.
    FARPROC GetFunction(const char* name) const;
    CUnicodeString GetFileName() const;
    HMODULE GetModule() const { return m_module; }

private:
    HMODULE m_module;
    int m_owned;  // 1: loaded here and freed here; 0: loaded elsewhere
};
