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

int ParseResourceModuleLanguage(const CUnicodeString& fileName, int prefixLength)
{
    CUnicodeString name = GetName(fileName);
    if (prefixLength < 0 || prefixLength > name.GetLength())
        return -1;
    const wchar_t* at = name.GetString() + prefixLength;
    while (iswspace(*at))
        ++at;
    bool negative = *at == L'-';
    if (*at == L'-' || *at == L'+')
        ++at;
    long long value = 0;
    int digits = 0;
    for (; *at >= L'0' && *at <= L'9'; ++at, ++digits)
    {
        value = value * 10 + (*at - L'0');
        if (value > 0x80000000LL)
            return -1;  // beyond a 32-bit number: the conversion overflows
    }
    while (iswspace(*at))
        ++at;
    if (negative)
        value = -value;
    if (digits == 0 || *at != 0 || value < 0 || value >= kLanguageCount)
        return -1;
    return static_cast<int>(value);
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
        int language = ParseResourceModuleLanguage(names[i], prefix.GetPrefix().GetLength());
        if (language != -1 && IsResourceModuleFile(MergePath(prefix.GetDirectory(), names[i])))
            languages.Set(language);
    }
    prefix.SetScanned(languages);
}

CUnicodeString GetResourceModulePath(const CResourcePrefix& prefix, int language)
{
    return MergePath(prefix.GetDirectory(), prefix.GetPrefix() + CUnicodeString::FromInt(language) + L".dll");
}
