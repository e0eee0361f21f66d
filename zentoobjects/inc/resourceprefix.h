// CResourcePrefix: one registered family of resource modules, the files
// <directory>\<prefix><language number>.dll whose FileDescription is "Resource DLL".
#pragma once
#include "UnicodeString.h"
#include "languagetable.h"

class CResourcePrefix
{
public:
    CResourcePrefix() : m_scanned(false) {}
    CResourcePrefix(const CUnicodeString& directory, const CUnicodeString& prefix)
        : m_directory(directory), m_prefix(prefix), m_scanned(false)
    {
    }

    const CUnicodeString& GetDirectory() const { return m_directory; }
    const CUnicodeString& GetPrefix() const { return m_prefix; }
    bool IsScanned() const { return m_scanned; }
    const CLanguageSet& GetLanguages() const { return m_languages; }

    // Records the languages found by a scan; a prefix is scanned once until Forget.
    void SetScanned(const CLanguageSet& languages);
    // Not scanned again, with no languages (the prefix must be scanned).
    void Forget();

private:
    CUnicodeString m_directory;
    CUnicodeString m_prefix;
    bool m_scanned;
    CLanguageSet m_languages;
};

// The language number in a module's file name after the prefix ("ZtA07.dll" with a
// prefix of 3 characters gives 7), parsed as the runtime's signed conversion does;
// -1 unless the number is 0..69 and only white space surrounds it.
int ParseResourceModuleLanguage(const CUnicodeString& fileName, int prefixLength);
// Whether the file's version information describes it as a resource module.
bool IsResourceModuleFile(const CUnicodeString& path);
// Finds the language numbers the prefix's directory holds modules for.
void ScanResourcePrefix(CResourcePrefix& prefix);
// <directory>\<prefix><language>.dll
CUnicodeString GetResourceModulePath(const CResourcePrefix& prefix, int language);
