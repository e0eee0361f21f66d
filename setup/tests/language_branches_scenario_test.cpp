// setup.exe's language choice past the plain cases: DefaultLanguageNoTransform (the
// package's own language: no transform, no dialog, no error for a language that fits
// nothing) and a language picked in the dialog that is not installed (message 16 and the
// dialog again). msiexec is a recording stand-in.
#include "branchscenariokit.h"
#include <gmock/gmock.h>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
class LanguageBranchTest : public ::testing::Test
{
protected:
    void AddTransforms(std::initializer_list<const wchar_t*> names) const
    {
        for (const wchar_t* name : names)
            scenario.WriteFile(name, "");
    }

    CStandInInstallScenario install;
    CScenario& scenario = install.scenario;
};

TEST_F(LanguageBranchTest, DefaultLanguageNoTransformInstallsThePackageAsItIs)
{
    struct
    {
        std::initializer_list<const wchar_t*> transforms;
        const wchar_t* arguments;
        const char* ui;
    } cases[] = {
        {{L"1036.mst", L"1040.mst"}, L"/qn", "/QN"},         // nothing fits: no error 10
        {{L"1031.mst", L"1033.mst"}, L"/qn /L1031", "/QN"},  // the L option's language has a transform
        {{L"1031.mst", L"1033.mst"}, L"", ""},              // interactive: no dialog either
        {{L"1031.mst"}, L"/qn", "/QN"},                      // the only transform
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.arguments));
        CStandInInstallScenario run;
        for (const wchar_t* name : c.transforms)
            run.scenario.WriteFile(name, "");
        run.scenario.WriteSetupIni("[Startup]\r\nDefaultLanguageNoTransform=1033\r\n");
        SSetupRun result = run.scenario.Run(c.arguments, 120000, c.ui[0] == 0);
        EXPECT_EQ(0u, result.exitCode);
        EXPECT_EQ(run.Head("I", c.ui) + "\r\n", run.MsiexecCalls());
    }
}

// A leftover whose name reads as the same number as a transform ("01049.mst" beside
// "1049.mst") is no second language: a package with one language keeps installing in it
// silently, where two entries of one language would ask the user's defaults, which fit
// neither (English here), and end with error 10.
TEST_F(LanguageBranchTest, ALookAlikeTransformIsNoSecondLanguage)
{
    for (const wchar_t* leftover : {L"01049.mst", L" 1049.mst", L"1049 .mst"})
    {
        SCOPED_TRACE(ToUtf8(leftover));
        CStandInInstallScenario run;
        run.scenario.WriteFile(L"1049.mst", "");
        run.scenario.WriteFile(leftover, "");
        run.scenario.WriteSetupIni("[Startup]\r\n");
        SSetupRun result = run.scenario.Run(L"/qn");
        EXPECT_EQ(0u, result.exitCode) << run.scenario.ReadLog();
        EXPECT_THAT(run.MsiexecCalls(), HasSubstr(run.Head("I", "/QN") + " TRANSFORMS=\""));
    }
}

// The user's language (FixedLanguage 3098, Serbian in Cyrillic) has a transform and a
// display name but is not installed here. Picked in the dialog it gets message 16, with its
// display name, and the dialog again, where Cancel ends the run with -1. Without an X
// server the dialog cannot be shown, so the language cannot be asked for again: error 10.
TEST_F(LanguageBranchTest, ALanguageThatIsNotInstalledGetsMessage16AndTheDialogAgain)
{
    AddTransforms({L"1033.mst", L"3098.mst"});
    scenario.WriteSetupIni("[Startup]\r\nFixedLanguage=3098\r\n");
    if (!HasDisplay())
    {
        SSetupRun run = scenario.Run(L"", 120000, true);
        EXPECT_EQ(10u, run.exitCode);
        EXPECT_FALSE(install.MsiexecStarted());
        return;
    }
    SSetupRun run;
    std::thread setup([&] { run = scenario.Run(L"", 120000, true); });
    std::string dialog, message, again;
    {
        CClicker ok(L"Setup Language", IDOK);
        EXPECT_EQ(0u, ok.Finish(dialog));
    }
    {
        CClicker ok(L"plain", IDOK);
        EXPECT_EQ(0u, ok.Finish(message));
    }
    {
        CClicker cancel(L"Setup Language", IDCANCEL);
        EXPECT_EQ(0u, cancel.Finish(again));
    }
    setup.join();
    EXPECT_THAT(message, HasSubstr("text: The language \xd0\xa1\xd1\x80\xd0\xbf\xd1\x81\xd0\xba\xd0\xb8 ("
                                   "\xd1\x9b\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0) is not "
                                   "installed on this computer. Please choose another language.\r\n"));
    EXPECT_EQ(0xFFFFFFFFu, run.exitCode);
    EXPECT_FALSE(install.MsiexecStarted());
}
}  // namespace
