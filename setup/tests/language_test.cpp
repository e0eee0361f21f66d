// The default installation language among the transforms' languages, and the languages
// setup may use.
#include "ResourceTools.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>
#include <vector>

namespace
{
CArray<LANGID> Languages(const std::vector<LANGID>& list)
{
    CArray<LANGID> languages;
    for (LANGID language : list)
        languages.Add(language);
    return languages;
}

TEST(GetDefaultSetupLanguage, UserThenEnglishForChineseOutsidePrcThenPrimaryThenUiThenEnglish)
{
    CScratchTempFolder temp;
    CFileMessageHandler handler{L""};
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    struct
    {
        LANGID user;
        LANGID ui;
        std::vector<LANGID> offered;
        LANGID expected;
    } cases[] = {
        {2055, 1033, {1031, 1033}, 1031},  // same primary language
        {1031, 1033, {1033, 1031}, 1031},
        {1028, 1033, {1033, 2052}, 1033},  // Chinese (Taiwan) is not given Chinese (PRC)
        {4100, 1033, {1033, 2052}, 2052},  // Chinese (Singapore) counts as PRC
        {1028, 1033, {2052, 1031}, 0},     // never a language that is not offered
        {1049, 1036, {1040, 1036}, 1036},  // the UI language
        {1049, 1049, {1040, 1033}, 1033},
        {1049, 1049, {1040, 1036}, 0},
        {1049, 1049, {}, 0},
    };
    for (const auto& c : cases)
    {
        app.fixedLanguage = c.user;
        app.language = c.ui;
        EXPECT_EQ(c.expected, GetDefaultSetupLanguage(app, Languages(c.offered))) << c.user;
    }
}

TEST(ChooseResourceLanguage, MacaoIsNeverMatchedAndEnglishVariantsGetEnglish)
{
    HMODULE module = GetModuleHandleW(nullptr);
    EXPECT_EQ(0, ChooseResourceLanguage(module, 5124));
    EXPECT_EQ(1033, ChooseResourceLanguage(module, 2057));
    EXPECT_EQ(1033, ChooseResourceLanguage(module, 1033));
}

TEST(GetHelpLanguageNumber, TwoLanguagesHaveFixedNumbers)
{
    EXPECT_EQ(42, GetHelpLanguageNumber(1087));
    EXPECT_EQ(61, GetHelpLanguageNumber(1025));
    EXPECT_EQ(0, GetHelpLanguageNumber(1033));
    EXPECT_TRUE(IsSetupLanguageUsable(1087));
    EXPECT_FALSE(IsSetupLanguageUsable(3098));
    EXPECT_FALSE(IsSetupLanguageUsable(0x7F7F));
}
}  // namespace
