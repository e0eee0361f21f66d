// The interface-language table, the language of a LANGID, the default choice, locale
// names, and the parse of resource-module file names.
#include "errorcapture.h"
#include "languagetable.h"
#include "resourceprefix.h"
#include <gtest/gtest.h>
#include <initializer_list>
#include <set>

namespace
{
CLanguageSet SetOf(std::initializer_list<int> languages)
{
    CLanguageSet set;
    for (int language : languages)
        set.Set(language);
    return set;
}

const std::set<int> kEmptyRows = {12, 30, 31, 32, 33, 41, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                                  53, 54, 55, 56, 57, 58, 59, 60, 66, 67, 68};
}  // namespace

TEST(LanguageTable, EmptyRowsAreNoLanguageAndEveryOtherRowFindsItself)
{
    for (int language = 0; language < kLanguageCount; ++language)
    {
        const SLanguageRow& row = LanguageTable[language];
        if (kEmptyRows.count(language))
        {
            EXPECT_EQ(nullptr, row.localeName) << language;
            EXPECT_EQ(0u, row.codePage + row.primary + row.sublanguage) << language;
            continue;
        }
        ASSERT_NE(nullptr, row.localeName) << language;
        EXPECT_EQ(language, LanguageFromLangId(GetLanguageLangId(language))) << language;
    }
    EXPECT_EQ(0x0409, GetLanguageLangId(0));
    EXPECT_EQ(0x0C1A, GetLanguageLangId(35));
    EXPECT_STREQ(L"sr-SP-Latn", LanguageTable[43].localeName);
    EXPECT_EQ(1258u, LanguageTable[62].codePage);
}

TEST(LanguageTable, LanguageFromLangId)
{
    struct SCase
    {
        LANGID langId;
        int language;
    } cases[] = {
        {0x0400, -1},  // no primary language
        {0x0000, -1},
        {0x0816, 13},  // pt-PT exactly
        {0x0416, 27},  // pt-BR exactly
        {0x101A, 36},  // Croatian of Bosnia: the primary with sublanguage 1, hr-HR
        {0x0C09, 0},   // English of Australia: en-US
        {0x0419, 1},
        {0x0C1A, 35},
        {0x0013, 7},   // a neutral sublanguage finds sublanguage 1
        {0x007F, -1},  // a primary language no row has
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.language, LanguageFromLangId(c.langId)) << std::hex << c.langId;
}

TEST(LanguageTable, DefaultLanguageChoice)
{
    struct SCase
    {
        const char* name;
        CLanguageSet set;
        CLanguageSet installed;
        LANGID system;
        UINT codePage;
        int chosen;
    } cases[] = {
        {"empty set", SetOf({}), SetOf({}), 0x0409, 1252, -1},
        {"primary language, sublanguage not compared", SetOf({0, 13, 27}), SetOf({0, 13, 27}), 0x0416, 1252, 13},
        {"primary language only among the installed", SetOf({0, 13, 27}), SetOf({0, 27}), 0x0816, 1252, 27},
        {"else the code page", SetOf({0, 2, 3}), SetOf({0, 2, 3}), 0x0419, 1252, 2},
        {"code page 0 never matches", SetOf({0, 26}), SetOf({0, 26}), 0x0419, 0, 0},
        {"else the lowest installed", SetOf({2, 4, 5}), SetOf({4, 5}), 0x0411, 932, 4},
        {"none installed: the lowest of the set", SetOf({5, 9}), SetOf({}), 0x0409, 1252, 5},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.chosen, ChooseDefaultLanguageFor(c.set, c.installed, c.system, c.codePage)) << c.name;
    EXPECT_EQ(-1, ChooseDefaultLanguage(SetOf({})));
    int chosen = ChooseDefaultLanguage(SetOf({0, 1}));
    EXPECT_TRUE(chosen == 0 || chosen == 1) << chosen;
}

TEST(LanguageTable, LocaleNamesFallBackToTheTable)
{
    CErrorCapture capture(true);
    EXPECT_EQ(CUnicodeString(L"en-US"), GetLanguageLocaleName(0));
    EXPECT_EQ(CUnicodeString(L"ru-RU"), GetLanguageLocaleName(1));
    // Every row answers without an internal error, also where the system has no name.
    for (int language = 0; language < kLanguageCount; ++language)
    {
        CUnicodeString name = GetLanguageLocaleName(language);
        EXPECT_EQ(kEmptyRows.count(language) != 0, name.IsEmpty()) << language;
    }
    EXPECT_TRUE(capture.Shown().empty());
    EXPECT_INTERNAL_ERROR(GetLanguageLocaleName(70), "languagetable");
    EXPECT_INTERNAL_ERROR(IsLanguageInstalled(-1), "languagetable");
    EXPECT_TRUE(IsLanguageInstalled(0));
}

TEST(LanguageTable, ListsAreAscendingDecimal)
{
    EXPECT_EQ(CUnicodeString(L"1"), FormatLanguageList(SetOf({1})));
    EXPECT_EQ(CUnicodeString(L"0, 2, 64, 69"), FormatLanguageList(SetOf({69, 2, 64, 0})));
    EXPECT_TRUE(FormatLanguageList(SetOf({})).IsEmpty());
}

// Only the name the load opens (the prefix, the number in decimal without leading zeros,
// ".dll") stands for a language: other spellings of the number name other files.
TEST(ResourceModuleNames, LanguageNumberAfterThePrefix)
{
    struct SCase
    {
        const wchar_t* fileName;
        int language;
    } cases[] = {
        {L"ZtA0.dll", 0},    {L"ZtA7.dll", 7},    {L"ZtA69.dll", 69}, {L"ZtA70.dll", -1},
        {L"ZtA07.dll", -1},  {L"ZtA01.dll", -1},  {L"ZtA00.dll", -1}, {L"ZtA 3 .dll", -1},
        {L"ZtA 1.dll", -1},  {L"ZtA+1.dll", -1},  {L"ZtA-0.dll", -1}, {L"ZtA-1.dll", -1},
        {L"ZtAx.dll", -1},   {L"ZtA1x.dll", -1},  {L"ZtA.dll", -1},   {L"ZtA99999999999.dll", -1},
        {L"ZtA4294967298.dll", -1},  // would wrap to 2 in 32 bits
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.language, ParseResourceModuleLanguage(c.fileName, 3)) << CString(c.fileName, CP_UTF8).GetString();
}
