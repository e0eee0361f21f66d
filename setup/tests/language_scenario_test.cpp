// setup.exe choosing the installation language from the transforms beside the package:
// the user's language, the L option, the silent run without a
// match, and the language dialog (under an X server, answered by the window clicker).
#include "branchscenariokit.h"
#include <gmock/gmock.h>
#include <memory>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
class LanguageScenarioTest : public ::testing::Test
{
protected:
    LanguageScenarioTest() : location(scenario.Folder())
    {
        CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE);
        scenario.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) + "\r\n");
    }
    void AddTransforms(std::initializer_list<const wchar_t*> names) const
    {
        for (const wchar_t* name : names)
            scenario.WriteFile(name, "");
    }
    bool MsiexecStarted() const { return scenario.Exists(L"msiexec-calls.txt"); }
    std::string Transform(const wchar_t* name) const
    {
        return "TRANSFORMS=\"" + ToUtf8(scenario.Path(name)) + "\"";
    }

    CScenario scenario;
    CInstallerLocationScope location;
};

TEST_F(LanguageScenarioTest, CommandLineLanguagesAndSilentRunsWithoutAMatch)
{
    struct
    {
        std::initializer_list<const wchar_t*> transforms;
        const wchar_t* arguments;
        DWORD exitCode;
        const wchar_t* transform;  // null: none expected
    } cases[] = {
        {{L"1033.mst", L"3098.mst"}, L"/qn /L3098", 15, nullptr},      // not installed here
        {{L"1033.mst", L"3098.mst"}, L"/qn /L1033", 0, L"1033.mst"},
        {{L"1033.mst", L"3098.mst"}, L"/qn /L1031", 0, nullptr},       // no such transform: none
        {{L"1036.mst", L"1040.mst"}, L"/qn", 10, nullptr},              // nothing fits the user or English
        // The only one that counts (the others: a letter after the digits, no digits, no display name);
        // msiexec gets that file, not a "1040.mst" that is not there.
        {{L" 1040 .mst", L"1040x.mst", L"abc.mst", L"1234.mst"}, L"/qn /L1031", 0, L" 1040 .mst"},
        {{L"01033.mst", L"1031.mst"}, L"/qn /L1033", 0, L"01033.mst"},
        // Beside the transform named exactly by the number, a look-alike (a leftover that reads
        // as the same number) is never taken, and is no second language either.
        {{L"01033.mst", L"1033.mst"}, L"/qn /L1033", 0, L"1033.mst"},
        {{L" 1033.mst", L"1033.mst", L"1031.mst"}, L"/qn /L1033", 0, L"1033.mst"},
        {{L"01033.mst", L"1033.mst"}, L"/qn", 0, L"1033.mst"},
        {{L"01031.mst", L"1031.mst", L"1033.mst"}, L"/qn /L1031", 0, L"1031.mst"},
        {{L"1031.mst", L"01031.mst", L"1033.mst", L"001033.mst"}, L"/qn", 0, L"1033.mst"},
    };
    for (const auto& c : cases)
    {
        CScenario run;
        CInstallerLocationScope runLocation(run.Folder());
        CopyFileW(Fixture(L"plain.msi").c_str(), run.Path(L"plain.msi").c_str(), FALSE);
        run.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(run.Path(L"msiexec-calls.txt")) + "\r\n");
        for (const wchar_t* name : c.transforms)
            run.WriteFile(name, "");
        run.WriteSetupIni("[Startup]\r\n");
        SSetupRun result = run.Run(c.arguments);
        EXPECT_EQ(c.exitCode, result.exitCode) << ToUtf8(c.arguments);
        bool started = run.Exists(L"msiexec-calls.txt");
        EXPECT_EQ(c.exitCode == 0, started) << ToUtf8(c.arguments);
        if (!started)
            continue;
        std::string calls = run.ReadFile(L"msiexec-calls.txt");
        if (c.transform)
            EXPECT_THAT(calls, HasSubstr("TRANSFORMS=\"" + ToUtf8(run.Path(c.transform)) + "\"")) << ToUtf8(c.arguments);
        else
            EXPECT_THAT(calls, Not(HasSubstr("TRANSFORMS="))) << ToUtf8(c.arguments);
    }
}

// Only files whose own extension is ".mst" are transforms: a kept-aside "1049.mst_old"
// (which the folder listing's mask also matches through its short 8.3 name) is neither
// offered nor given to msiexec. Only setup's display-name texts name a language: "7.mst"
// and "25.mst" would take setup's numbered texts 7 and 25 (an error text) as their names,
// and "4105.mst" (English, Canada) a text of setup's message catalogue.
TEST_F(LanguageScenarioTest, LookAlikeAndNumberedTransformsAreNoLanguages)
{
    struct
    {
        std::initializer_list<const wchar_t*> transforms;
        const wchar_t* arguments;
        const wchar_t* transform;  // null: none expected
    } cases[] = {
        {{L"1049.mst_old"}, L"/qn", nullptr},
        {{L"1033.mst", L"1049.mst_old"}, L"/qn /L1049", L"1033.mst"},  // the only transform
        {{L"1033.MST", L"1049.mst_old"}, L"/qn", L"1033.MST"},         // any letter case
        {{L"7.mst", L"25.mst"}, L"/qn", nullptr},
        {{L"1031.mst", L"7.mst"}, L"/qn", L"1031.mst"},
        {{L"1031.mst", L"4105.mst"}, L"/qn", L"1031.mst"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ToUtf8(*c.transforms.begin()) + " " + ToUtf8(*(c.transforms.end() - 1)) + " " +
                     ToUtf8(c.arguments));
        CScenario run;
        CInstallerLocationScope runLocation(run.Folder());
        CopyFileW(Fixture(L"plain.msi").c_str(), run.Path(L"plain.msi").c_str(), FALSE);
        run.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(run.Path(L"msiexec-calls.txt")) + "\r\n");
        for (const wchar_t* name : c.transforms)
            run.WriteFile(name, "");
        run.WriteSetupIni("[Startup]\r\n");
        SSetupRun result = run.Run(c.arguments);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        if (!run.Exists(L"msiexec-calls.txt"))
        {
            ADD_FAILURE() << "msiexec did not run";
            continue;
        }
        std::string calls = run.ReadFile(L"msiexec-calls.txt");
        if (c.transform)
            EXPECT_THAT(calls, HasSubstr(" TRANSFORMS=\"" + ToUtf8(run.Path(c.transform)) + "\"")) << calls;
        else
            EXPECT_THAT(calls, Not(HasSubstr("TRANSFORMS="))) << calls;
    }
}

// The dialog offers the languages of the real transforms by their names, never a numbered
// text or a look-alike file.
TEST_F(LanguageScenarioTest, TheDialogOffersOnlyLanguagesByTheirDisplayNames)
{
    if (!HasDisplay())
        GTEST_SKIP() << "the language dialog needs an X server (run under xvfb-run)";
    AddTransforms({L"1031.mst", L"1033.mst", L"7.mst", L"25.mst", L"1049.mst_old"});
    scenario.WriteSetupIni("[Startup]\r\nFixedLanguage=2055\r\n");
    std::string shown;
    CClicker ok(L"Setup Language", IDOK);
    SSetupRun run = scenario.Run(L"", 120000, true);
    EXPECT_EQ(0u, ok.Finish(shown));
    EXPECT_EQ(0u, run.exitCode);
    // Two items only: neither text 7 ("...Windows Installer...") nor text 25 is offered.
    EXPECT_THAT(shown, HasSubstr("item: Deutsch\r\n"));
    EXPECT_THAT(shown, HasSubstr("item: English\r\n"));
    size_t items = 0;
    for (size_t at = shown.find("item: "); at != std::string::npos; at = shown.find("item: ", at + 1))
        ++items;
    EXPECT_EQ(2u, items) << shown;
    ASSERT_TRUE(MsiexecStarted());
    EXPECT_THAT(scenario.ReadFile(L"msiexec-calls.txt"), HasSubstr(Transform(L"1031.mst")));
}

// The user's language comes from FixedLanguage here (this machine's Wine ignores LANG).
// Interactively the dialog offers the German transform first; without an X server the
// dialog cannot be shown, which counts as OK, and under one the clicker presses OK.
TEST_F(LanguageScenarioTest, SwissGermanUserGetsTheGermanTransform)
{
    AddTransforms({L"1031.mst", L"1033.mst"});
    scenario.WriteSetupIni("[Startup]\r\nFixedLanguage=2055\r\n");
    std::unique_ptr<CClicker> ok;
    if (HasDisplay())
        ok.reset(new CClicker(L"Setup Language", IDOK));
    SSetupRun run = scenario.Run(L"", 120000, true);
    std::string shown;
    if (ok)
        EXPECT_EQ(0u, ok->Finish(shown));
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_TRUE(MsiexecStarted());
    EXPECT_THAT(scenario.ReadFile(L"msiexec-calls.txt"), HasSubstr(Transform(L"1031.mst")));
}

TEST_F(LanguageScenarioTest, TheDialogOffersTheTransformsOkPicksAndCancelEndsTheRun)
{
    if (!HasDisplay())
        GTEST_SKIP() << "the language dialog needs an X server (run under xvfb-run)";
    AddTransforms({L"1031.mst", L"1033.mst"});
    scenario.WriteSetupIni("[Startup]\r\nFixedLanguage=2055\r\n");

    std::string shown;
    CClicker cancel(L"Setup Language", IDCANCEL);
    SSetupRun cancelled = scenario.Run(L"", 120000, true);
    EXPECT_EQ(0u, cancel.Finish(shown));
    EXPECT_EQ(0xFFFFFFFFu, cancelled.exitCode);
    EXPECT_FALSE(MsiexecStarted());

    CClicker ok(L"Setup Language", IDOK);
    SSetupRun picked = scenario.Run(L"", 120000, true);
    EXPECT_EQ(0u, ok.Finish(shown));
    EXPECT_EQ(0u, picked.exitCode);
    ASSERT_TRUE(MsiexecStarted());
    EXPECT_THAT(scenario.ReadFile(L"msiexec-calls.txt"), HasSubstr(Transform(L"1031.mst")));
}
}  // namespace
