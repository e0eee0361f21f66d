// setup.exe with prerequisites beside it: what runs before msiexec, how exit codes and
// PrereqExit end the run, the restart request, related products of a really installed
// package and the MSXML 6 condition. msiexec is a recording stand-in.
#include "scenariokit.h"
#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
class PrerequisiteScenarioTest : public ::testing::Test
{
protected:
    PrerequisiteScenarioTest() : location(scenario.Folder())
    {
        CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE);
        CreateDirectoryW(scenario.Path(L"pre").c_str(), nullptr);
        msiexecRecord = ToUtf8(scenario.Path(L"msiexec-calls.txt"));
        preRecord = ToUtf8(scenario.Path(L"pre-calls.txt"));
        scenario.AddStandIn(L"msiexec.exe", "Record=" + msiexecRecord + "\r\n");
    }

    void AddPrerequisite(int exitCode) const
    {
        scenario.AddStandIn(L"pre\\pre.exe", "Record=" + preRecord + "\r\nExitCode=" + std::to_string(exitCode) + "\r\n");
    }
    void WriteIni(const std::string& extra) const
    {
        scenario.WriteSetupIni("[Startup]\r\n[RunPrereq]\r\n1=pre.exe\r\n[PrereqDir]\r\n1=pre\r\n[PrereqOS]\r\n1=All\r\n"
                               "[PrereqSilentCmd]\r\n1=/quiet\r\n[PrereqCmd]\r\n1=/full\r\n" +
                               extra);
    }
    bool MsiexecStarted() const { return scenario.Exists(L"msiexec-calls.txt"); }
    bool PrerequisiteStarted() const { return scenario.Exists(L"pre-calls.txt"); }

    CScenario scenario;
    CInstallerLocationScope location;
    std::string msiexecRecord, preRecord;
};

TEST_F(PrerequisiteScenarioTest, RunsBeforeMsiexecWithTheSilentArguments)
{
    AddPrerequisite(0);
    WriteIni("");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode);
    std::string log = scenario.ReadLog();
    std::string pre = ToUtf8(scenario.Path(L"pre\\pre.exe"));
    EXPECT_THAT(log, HasSubstr("Run Prerequisites List before install...\r\n\r\nGet prerequisites...\r\n\r\n"
                               "Prerequisites: " + pre + "\r\n"));
    EXPECT_THAT(log, HasSubstr("[Setup] Run=\"" + pre + "\" /quiet\r\n\r\n[Setup] ExitCode=0\r\n\r\n"
                               "[Setup] RunExitCode=0\r\n\r\nFinish Prerequisites List before install..."));
    EXPECT_LT(log.find("[Setup] RunExitCode=0"), log.find("[Setup] msiCmdLine="));
    EXPECT_TRUE(MsiexecStarted());
}

TEST_F(PrerequisiteScenarioTest, AFatalFailureEndsTheRunBeforeMsiexec)
{
    AddPrerequisite(1603);
    WriteIni("[PrereqExit]\r\n1=1\r\n[PrereqQuiet]\r\n1=1\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0xFFFFFFFFu, run.exitCode);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] RunExitCode=1603\r\n\r\n"));
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("Additional components must be installed."));
    EXPECT_FALSE(MsiexecStarted());
}

TEST_F(PrerequisiteScenarioTest, AFailureWithoutPrereqExitGoesOnToMsiexec)
{
    AddPrerequisite(1603);
    WriteIni("[PrereqQuiet]\r\n1=1\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(MsiexecStarted());
}

TEST_F(PrerequisiteScenarioTest, ARestartRequestEndsASilentRunWith3010)
{
    AddPrerequisite(3010);
    WriteIni("");
    SSetupRun run = scenario.Run(L"/qn /NoLoop");
    EXPECT_EQ(3010u, run.exitCode);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] RunExitCode=3010\r\n\r\n"));
    EXPECT_THAT(scenario.ReadLog(), Not(HasSubstr("[Setup] reboot")));  // NoLoop: no second restart
    EXPECT_FALSE(MsiexecStarted());
}

TEST_F(PrerequisiteScenarioTest, MsxmlConditionSkipsThePrerequisiteWhileMsxml6Works)
{
    AddPrerequisite(0);
    WriteIni("[PrereqCondition]\r\n1=MSXML6\r\n");
    SSetupRun present = scenario.Run(L"/qn");
    EXPECT_EQ(0u, present.exitCode);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] checkMSXML6\r\n\r\nPrerequisite is not required - MSXML6 Installed "));
    EXPECT_FALSE(PrerequisiteStarted());

    // Wine's per-program override: an empty value disables msxml6.dll for setup.exe.
    SSetupRun missing;
    {
        CRegistryValueScope disabled(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\setup.exe\\DllOverrides",
                                     L"msxml6", L"");
        missing = scenario.Run(L"/qn");
    }
    EXPECT_EQ(0u, missing.exitCode);
    EXPECT_TRUE(PrerequisiteStarted());
}

TEST_F(PrerequisiteScenarioTest, ARelatedProductBelowTheMaximumNeedsThePrerequisite)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"related.msi") + L"\" /qn"));
    AddPrerequisite(0);
    const std::string related = "[PrereqUpgradeCodes]\r\n1={5C3B6E21-7A0C-4F3E-9D41-2B8A51C0B006}\r\n";
    WriteIni(related + "[PrereqMaxVersion]\r\n1=1.2.2\r\n");
    SSetupRun equal = scenario.Run(L"/qn");
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("Checking related Product for UpgradeCode: {5C3B6E21-7A0C-4F3E-9D41-2B8A51C0B006}\r\n"
                               "Prerequisite MaxUpdateVersion is: 1.2.2\r\n"
                               "[Setup] Check installed product: {5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A006}\r\n"));
    EXPECT_THAT(log, HasSubstr("Related Product's Version: 1.2.2\r\n"));
    EXPECT_THAT(log, HasSubstr("Prerequisite is not required\r\n\r\n"));
    EXPECT_FALSE(PrerequisiteStarted());

    WriteIni(related + "[PrereqMaxVersion]\r\n1=1.2.3\r\n");
    SSetupRun below = scenario.Run(L"/qn");
    RunSystemMsiexec(L"/x {5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A006} /qn");
    EXPECT_EQ(0u, equal.exitCode);
    EXPECT_EQ(0u, below.exitCode);
    EXPECT_TRUE(PrerequisiteStarted());
}
}  // namespace
