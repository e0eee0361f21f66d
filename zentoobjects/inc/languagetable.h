// The interface languages the framework can speak: a fixed table of 70 language numbers.
// The numbers are part of resource-module file names and of stored settings, so they
// never change meaning. Rows without a locale name are no language.
#pragma once
#include "UnicodeString.h"
#include "dynamicbitset.h"
#include <windows.h>

struct SLanguageRow
{
    UINT codePage;  // ANSI code page, 0 = none
    WORD primary;
    WORD sublanguage;
    const wchar_t* localeName;
};

constexpr int kLanguageCount = 70;
extern const SLanguageRow LanguageTable[kLanguageCount];

// Language sets: bit sets indexed by language number.
typedef CDynamicBitSet CLanguageSet;

// LANGID of a row: sublanguage << 10 | primary.
LANGID GetLanguageLangId(int language);
// Whether the system reports the language's locale as installed. 0..69 only.
bool IsLanguageInstalled(int language);
// The language of a LANGID: an exact row first, then a row of the same primary language
// with sublanguage 0 or 1; -1 when none.
int LanguageFromLangId(LANGID langId);
// The system's locale name of the language, or the table's own where the system gives
// none. 0..69 only.
CUnicodeString GetLanguageLocaleName(int language);
// The members of the set whose locale is installed.
CLanguageSet GetInstalledLanguages(const CLanguageSet& languages);
// The default among the set for this system: -1 for an empty set.
int ChooseDefaultLanguage(const CLanguageSet& languages);
// The same choice for a given system language, ANSI code page and installed subset.
int ChooseDefaultLanguageFor(const CLanguageSet& languages, const CLanguageSet& installed, LANGID systemLangId,
                             UINT systemCodePage);
// The numbers of the set in ascending order, joined by ", ".
CUnicodeString FormatLanguageList(const CLanguageSet& languages);
