// CVersionInfo: the version-information resource of a file and the string values of
// its first translation. A file without version information reads as empty strings.
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include <windows.h>

class CVersionInfo
{
public:
    CVersionInfo() : m_loaded(false) {}

    // Reads the file's version information; a file without any (or a missing file)
    // leaves the object not loaded and raises nothing.
    void Read(const CUnicodeString& path);
    bool IsLoaded() const { return m_loaded; }

    // The value of a string key ("FileDescription", ...) under the first translation
    // that "\VarFileInfo\Translation" lists; empty when there is none.
    CUnicodeString GetString(const wchar_t* key) const;

private:
    CArray<BYTE> m_data;
    bool m_loaded;
};
