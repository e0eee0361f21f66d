// CResourcePrefix and the scan of its directory.
#include "resourceprefix.h"
#include "errors.h"
#include "filesystem.h"
#include "filesystemregistry.h"
#include "paths.h"
#include "versioninfo.h"
#include <cwctype>

void CResourcePrefix::SetScanned(const CLanguageSet& languages)
{
    if (!ZO_CHECK(!m_scanned))
        return;
    m_languages = languages;
    m_scanned = true;
}

void CResourcePrefix::Forget()
{
    ZO_CHECK(m_scanned);
    m_scanned = false;
    m_languages = CLanguageSet();
}

// Only the spelling the load asks for: decimal digits without a sign, blanks or leading
// zeros. Any other spelling of the number names a file the load would not open.
int ParseResourceModuleLanguage(const CUnicodeString& fileName, int prefixLength)
{
    CUnicodeString name = GetName(fileName);
    if (prefixLength < 0 || prefixLength > name.GetLength())
        return -1;
    const wchar_t* digits = name.GetString() + prefixLength;
    int count = name.GetLength() - prefixLength;
    if (count < 1 || count > 2 || (count == 2 && digits[0] == L'0'))
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i)
    {
        if (digits[i] < L'0' || digits[i] > L'9')
            return -1;
        value = value * 10 + (digits[i] - L'0');
    }
    return value < kLanguageCount ? value : -1;
}

bool IsResourceModuleFile(const CUnicodeString& path)
{
    // A fresh reader for every file: one without version information reads as empty.
    CVersionInfo info;
    info.Read(path);
    return _wcsicmp(info.GetString(L"FileDescription"), L"Resource DLL") == 0;
}

void ScanResourcePrefix(CResourcePrefix& prefix)
{
    if (!ZO_CHECK(!prefix.IsScanned()))
        return;
    CFileNameArray names;
    // A folder that is not there holds no modules, as a folder without them does: the
    // prefix then lacks every language, which the missing-module report tells.
    if (GetFileSystemForPath(prefix.GetDirectory())->DirectoryExists(prefix.GetDirectory()))
        ListFiles(names, prefix.GetDirectory(), prefix.GetPrefix() + L"*.dll");
    CLanguageSet languages;
    for (int i = 0; i < names.GetCount(); ++i)
    {
        // The listing's mask also takes look-alikes (another prefix of the same length, a
        // short name): the file must be the very one the load opens.
        int language = ParseResourceModuleLanguage(names[i], prefix.GetPrefix().GetLength());
        if (language == -1)
            continue;
        CUnicodeString path = GetResourceModulePath(prefix, language);
        if (ComparePaths(GetNameExt(path), names[i]) == 0 && IsResourceModuleFile(path))
            languages.Set(language);
    }
    prefix.SetScanned(languages);
}

CUnicodeString GetResourceModulePath(const CResourcePrefix& prefix, int language)
{
    return MergePath(prefix.GetDirectory(), prefix.GetPrefix() + CUnicodeString::FromInt(language) + L".dll");
}
