// The interface-language table and the choices made over it.
#include "languagetable.h"
#include "errors.h"

const SLanguageRow LanguageTable[kLanguageCount] = {
    {0, 0x09, 1, L"en-US"},  // 0
    {1251, 0x19, 1, L"ru-RU"},  // 1
    {1252, 0x07, 1, L"de-DE"},  // 2
    {1252, 0x0C, 1, L"fr-FR"},  // 3
    {1251, 0x22, 1, L"uk-UA"},  // 4
    {1252, 0x0A, 1, L"es-ES"},  // 5
    {1252, 0x10, 1, L"it-IT"},  // 6
    {1252, 0x13, 1, L"nl-NL"},  // 7
    {1252, 0x06, 1, L"da-DK"},  // 8
    {1252, 0x1D, 1, L"sv-SE"},  // 9
    {1252, 0x0B, 1, L"fi-FI"},  // 10
    {1252, 0x14, 1, L"nb-NO"},  // 11
    {0, 0, 0, nullptr},  // 12: no language
    {1252, 0x16, 2, L"pt-PT"},  // 13
    {1250, 0x1B, 1, L"sk-SK"},  // 14
    {1250, 0x15, 1, L"pl-PL"},  // 15
    {1250, 0x05, 1, L"cs-CZ"},  // 16
    {1250, 0x0E, 1, L"hu-HU"},  // 17
    {1257, 0x27, 1, L"lt-LT"},  // 18
    {1257, 0x26, 1, L"lv-LV"},  // 19
    {1257, 0x25, 1, L"et-EE"},  // 20
    {1252, 0x0F, 1, L"is-IS"},  // 21
    {1253, 0x08, 1, L"el-GR"},  // 22
    {1251, 0x02, 1, L"bg-BG"},  // 23
    {1254, 0x1F, 1, L"tr-TR"},  // 24
    {0, 0x44, 1, L"tt-RU"},  // 25
    {0, 0x11, 1, L"ja-JP"},  // 26
    {1252, 0x16, 1, L"pt-BR"},  // 27
    {1252, 0x13, 2, L"nl-BE"},  // 28
    {1255, 0x0D, 1, L"he-IL"},  // 29
    {0, 0, 0, nullptr},  // 30: no language
    {0, 0, 0, nullptr},  // 31: no language
    {0, 0, 0, nullptr},  // 32: no language
    {0, 0, 0, nullptr},  // 33: no language
    {0, 0x39, 1, L"hi-IN"},  // 34
    {1251, 0x1A, 3, L"sr-SP-Cyrl"},  // 35
    {1250, 0x1A, 1, L"hr-HR"},  // 36
    {1250, 0x18, 1, L"ro-RO"},  // 37
    {1250, 0x24, 1, L"sl-SI"},  // 38
    {1252, 0x03, 1, L"ca-ES"},  // 39
    {1251, 0x2F, 1, L"mk-MK"},  // 40
    {0, 0, 0, nullptr},  // 41: no language
    {1251, 0x3F, 1, L"kk-KZ"},  // 42
    {1250, 0x1A, 2, L"sr-SP-Latn"},  // 43
    {0, 0, 0, nullptr},  // 44: no language
    {0, 0, 0, nullptr},  // 45: no language
    {0, 0, 0, nullptr},  // 46: no language
    {0, 0, 0, nullptr},  // 47: no language
    {0, 0, 0, nullptr},  // 48: no language
    {0, 0, 0, nullptr},  // 49: no language
    {0, 0, 0, nullptr},  // 50: no language
    {0, 0, 0, nullptr},  // 51: no language
    {0, 0, 0, nullptr},  // 52: no language
    {0, 0, 0, nullptr},  // 53: no language
    {0, 0, 0, nullptr},  // 54: no language
    {0, 0, 0, nullptr},  // 55: no language
    {0, 0, 0, nullptr},  // 56: no language
    {0, 0, 0, nullptr},  // 57: no language
    {0, 0, 0, nullptr},  // 58: no language
    {0, 0, 0, nullptr},  // 59: no language
    {0, 0, 0, nullptr},  // 60: no language
    {1256, 0x01, 1, L"ar-SA"},  // 61
    {1258, 0x2A, 1, L"vi-VN"},  // 62
    {0, 0x12, 1, L"ko-KR"},  // 63
    {0, 0x04, 2, L"zh-CN"},  // 64
    {0, 0x04, 1, L"zh-TW"},  // 65
    {0, 0, 0, nullptr},  // 66: no language
    {0, 0, 0, nullptr},  // 67: no language
    {0, 0, 0, nullptr},  // 68: no language
    {0, 0x1E, 1, L"th-TH"},  // 69
};

namespace
{
typedef int(WINAPI* PFN_LCID_TO_LOCALE_NAME)(LCID, LPWSTR, int, DWORD);
const int kLocaleNameLength = 85;

bool IsLanguageRow(int language)
{
    return LanguageTable[language].localeName != nullptr;
}

bool CheckLanguage(int language)
{
    return ZO_CHECK(language >= 0 && language < kLanguageCount);
}

// The lowest member of the set that the test accepts; -1 when none.
template <class TTest>
int FirstMember(const CLanguageSet& languages, TTest test)
{
    for (int language = 0; language < kLanguageCount; ++language)
    {
        if (languages.Test(language) && test(language))
            return language;
    }
    return -1;
}
}  // namespace

LANGID GetLanguageLangId(int language)
{
    if (!CheckLanguage(language))
        return 0;
    const SLanguageRow& row = LanguageTable[language];
    return static_cast<LANGID>(row.sublanguage << 10 | row.primary);
}

bool IsLanguageInstalled(int language)
{
    if (!CheckLanguage(language))
        return false;
    return IsValidLocale(MAKELCID(GetLanguageLangId(language), SORT_DEFAULT), LCID_INSTALLED) != FALSE;
}

int LanguageFromLangId(LANGID langId)
{
    WORD primary = PRIMARYLANGID(langId);
    WORD sublanguage = SUBLANGID(langId);
    if (primary == 0)
        return -1;
    for (int language = 0; language < kLanguageCount; ++language)
    {
        const SLanguageRow& row = LanguageTable[language];
        if (IsLanguageRow(language) && row.primary == primary && row.sublanguage == sublanguage)
            return language;
    }
    for (int language = 0; language < kLanguageCount; ++language)
    {
        const SLanguageRow& row = LanguageTable[language];
        if (IsLanguageRow(language) && row.primary == primary && row.sublanguage <= 1)
            return language;
    }
    return -1;
}

// The system may know no name for a row (Wine has none for some): the table's own
// name stands in, so a formatting caller never meets an internal error for it.
CUnicodeString GetLanguageLocaleName(int language)
{
    if (!CheckLanguage(language))
        return CUnicodeString();
    const wchar_t* tableName = LanguageTable[language].localeName ? LanguageTable[language].localeName : L"";
    PFN_LCID_TO_LOCALE_NAME lcidToLocaleName = reinterpret_cast<PFN_LCID_TO_LOCALE_NAME>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LCIDToLocaleName")));
    if (!lcidToLocaleName || !IsLanguageRow(language))
        return CUnicodeString(tableName);
    wchar_t name[kLocaleNameLength];
    int length = lcidToLocaleName(MAKELCID(GetLanguageLangId(language), SORT_DEFAULT), name, kLocaleNameLength, 0);
    if (length <= 0)
        return CUnicodeString(tableName);
    return CUnicodeString::FromBuffer(name, kLocaleNameLength);
}

CLanguageSet GetInstalledLanguages(const CLanguageSet& languages)
{
    CLanguageSet installed;
    for (int language = 0; language < kLanguageCount; ++language)
    {
        if (languages.Test(language) && IsLanguageInstalled(language))
            installed.Set(language);
    }
    return installed;
}

int ChooseDefaultLanguage(const CLanguageSet& languages)
{
    if (languages.PopCount() == 0)
        return -1;
    return ChooseDefaultLanguageFor(languages, GetInstalledLanguages(languages), GetSystemDefaultLangID(), GetACP());
}

int ChooseDefaultLanguageFor(const CLanguageSet& languages, const CLanguageSet& installed, LANGID systemLangId,
                             UINT systemCodePage)
{
    if (languages.PopCount() == 0)
        return -1;
    // The system's primary language first, whatever its sublanguage.
    int chosen = FirstMember(installed, [&](int language)
                             { return LanguageTable[language].primary == PRIMARYLANGID(systemLangId); });
    if (chosen == -1)
        chosen = FirstMember(installed,
                             [&](int language)
                             {
                                 UINT codePage = LanguageTable[language].codePage;
                                 return codePage != 0 && codePage == systemCodePage;
                             });
    if (chosen == -1)
        chosen = FirstMember(installed, [](int) { return true; });
    if (chosen == -1)
        chosen = FirstMember(languages, [](int) { return true; });
    return chosen;
}

CUnicodeString FormatLanguageList(const CLanguageSet& languages)
{
    CUnicodeString list;
    for (int language = 0; language < kLanguageCount; ++language)
    {
        if (!languages.Test(language))
            continue;
        if (!list.IsEmpty())
            list += L", ";
        list += CUnicodeString::FromInt(language);
    }
    return list;
}
