// setup.exe's exit code tells the truth: msiexec's code survives a failure after msiexec
// ran, an upgrade command that cannot start is no success, a prerequisite failure of a
// silent run is written to the setup log instead of stopping the run at a box. With a
// really installed older product: the transform of its cached package.
#include "branchscenariokit.h"
#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const wchar_t kOlderProductCode[] = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A005}";

class RunOutcomeTest : public StandInMsiexecScenarioTest
{
};

// The setup log becomes unwritable while msiexec runs (as on a full drive): the lines
// after it fail, and the failed install must not end as a success.
TEST_F(RunOutcomeTest, MsiexecsExitCodeOutlivesAFailureAfterIt)
{
    for (int msiexecExit : {1603, 3010})
    {
        AddMsiexec("ExitCode=" + std::to_string(msiexecExit) + "\r\nFolderInstead=" + ToUtf8(scenario.LogPath()) +
                   "\r\n");
        scenario.WriteSetupIni("[Startup]\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        RemoveDirectoryW(scenario.LogPath().c_str());
        EXPECT_TRUE(MsiexecStarted());
        EXPECT_EQ(static_cast<DWORD>(msiexecExit), run.exitCode) << run.output;
        EXPECT_THAT(run.output, HasSubstr("VelmoraMsiLog.txt"));  // the failure is still shown
    }
}

TEST_F(RunOutcomeTest, APrerequisiteFailureOfASilentRunIsLoggedNotShownInABox)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\n[RunPrereq]\r\n1=missing.exe\r\n[PrereqDir]\r\n1=pre\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode);
    std::string missing = ToUtf8(scenario.Path(L"pre\\missing.exe"));
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("Cannot access file " + missing + "\r\n\r\n"));
    EXPECT_THAT(log, HasSubstr("The required component " + missing + " could not be installed."));
    EXPECT_TRUE(MsiexecStarted());
}

// With Write_HKLM_Software_Velmora_Installed the value says after every run whether the
// product is installed, also after a run that stops early: at the package (none, two, a
// missing one, a damaged one, a signature check that fails before the package is read: the
// product is never learnt and nothing was installed), at the language, and in the finish
// after msiexec (another install running, a failure the finish message reports, a log that
// msiexec could not write). The product (plain.msi) is not installed; a leftover says "yes".
TEST_F(RunOutcomeTest, AfterARunThatStopsEarlyTheInstalledValueSaysNo)
{
    CreateDirectoryW(scenario.Path(L"empty").c_str(), nullptr);
    CreateDirectoryW(scenario.Path(L"two").c_str(), nullptr);
    CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"two\\a.msi").c_str(), FALSE);
    CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"two\\b.msi").c_str(), FALSE);
    scenario.WriteFile(L"bad.msi", "not a package");
    scenario.WriteFile(L"1033.mst", "");
    scenario.WriteFile(L"3098.mst", "");
    struct
    {
        const char* startup;
        const wchar_t* arguments;
        const char* msiexec;  // nullptr: msiexec is never started
        DWORD exitCode;
    } cases[] = {
        {"PackageFolder=empty\r\n", L"/qn", nullptr, 28},
        {"PackageFolder=two\r\n", L"/qn", nullptr, 29},
        {"PackageName=missing.msi\r\n", L"/qn", nullptr, 6},
        {"PackageName=bad.msi\r\n", L"/qn", nullptr, 19},
        {"PackageName=plain.msi\r\nCheckFiles=1\r\n", L"/qn", nullptr, 35},  // setup.exe is not signed
        {"PackageName=plain.msi\r\n", L"/qn /L3098", nullptr, 15},  // a language not installed here
        {"PackageName=plain.msi\r\nFinishMessage=1\r\n", L"/qn", "ExitCode=1618\r\n", 25},
        {"PackageName=plain.msi\r\nFinishMessage=1\r\n", L"/qn", "ExitCode=1603\r\n", 27},
        {"PackageName=plain.msi\r\n", L"/qn", "ExitCode=1622\r\n", 18},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.startup) + (c.msiexec ? c.msiexec : ""));
        AddMsiexec(c.msiexec ? c.msiexec : "");
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        CRegistryValueScope leftover(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora", L"Installed", L"yes");
        scenario.WriteSetupIni(std::string("[Startup]\r\nWrite_HKLM_Software_Velmora_Installed=1\r\n") + c.startup);
        SSetupRun run = scenario.Run(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.output << scenario.ReadLog();
        EXPECT_EQ(L"no", ReadMachineValue(L"SOFTWARE\\Velmora", L"Installed"));
        EXPECT_EQ(c.msiexec != nullptr, MsiexecStarted());
    }
}

// A patch names no product: the run asks about none after msiexec either.
TEST_F(RunOutcomeTest, APatchRunAsksAboutNoProduct)
{
    AddMsiexec("");
    CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"fix.msp").c_str(), FALSE);
    scenario.WriteSetupIni("[Startup]\r\nPackageName=fix.msp\r\nWrite_HKLM_Software_Velmora_Installed=1\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora", L"Installed");
    EXPECT_EQ(0u, run.exitCode);
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("\" /P \"" + ToUtf8(scenario.Path(L"fix.msp")) + "\""));
    EXPECT_THAT(log, Not(HasSubstr("[Setup] Check installed product: \r\n")));
    EXPECT_THAT(log, Not(HasSubstr("USERINFOSTATE")));
}

// A really installed older product (upgrade.msi, 5.0.1, installed with user information).
class OlderProductTest : public RunOutcomeTest
{
protected:
    static void SetUpTestSuite()
    {
        s_installed = RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn") == 0;
    }
    static void TearDownTestSuite() { RunSystemMsiexec(std::wstring(L"/x ") + kOlderProductCode + L" /qn"); }
    void SetUp() override { ASSERT_TRUE(s_installed); }

    static bool s_installed;
};
bool OlderProductTest::s_installed = false;

TEST_F(OlderProductTest, AnUpgradeCommandThatCannotStartIsNoSuccess)
{
    scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=missing.exe\r\nProductVersion=5.0.1\r\nProductCode=" +
                           ToUtf8(kOlderProductCode) + "\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(1u, run.exitCode);  // commands ran and none succeeded
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] Upgrade =\"" + ToUtf8(scenario.Path(L"missing.exe")) + "\"\r\n\r\n"
                               "[Setup] ERROR: Upgrade did not start: 2\r\n\r\n"));  // ERROR_FILE_NOT_FOUND
    EXPECT_THAT(log, Not(HasSubstr("Upgrade ExitCode=")));
    EXPECT_FALSE(MsiexecStarted());
}

// ApplyTransform: the transform beside setup is applied to the older product's cached
// package before msiexec runs. Wine can neither make a transform nor apply an empty one,
// so what shows here is the way to the cached package: a transform that does not apply
// is a consistency failure of the transform step, and msiexec does not run.
TEST_F(OlderProductTest, TheTransformOfTheOlderProductsCachedPackage)
{
    AddMsiexec("");
    scenario.WriteFile(L"older.mst", "not a transform");
    const std::string older = ToUtf8(kOlderProductCode);
    struct
    {
        const char* startup;
        DWORD setupExit;
        const char* logged;
    } cases[] = {
        {"ApplyTransform=older.mst\r\nPrevProductCode=", 0xFFFFFFFF, "ServicePackTools.cpp"},
        // No older product installed, no cached package: nothing to transform.
        {"ApplyTransform=older.mst\r\nPrevProductCode={5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A0FF}\r\n", 0, ""},
        // ApplyTransform without PrevProductCode is a consistency failure.
        {"ApplyTransform=older.mst\r\n", 0xFFFFFFFF, "MsiexecRun.cpp"},
    };
    for (const auto& c : cases)
    {
        std::string startup = c.startup;
        if (startup.back() == '=')
            startup += older + "\r\n";
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\n" + startup);
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(c.setupExit, run.exitCode) << startup;
        EXPECT_EQ(c.setupExit == 0, MsiexecStarted()) << startup;
        std::string log = scenario.ReadLog();
        EXPECT_THAT(log, HasSubstr(c.logged)) << startup;
        if (startup.find(older) != std::string::npos)
            EXPECT_THAT(log, HasSubstr("[Setup] Check installed product: " + older +
                                       "\r\n[Setup] detect installed product.\r\n"));
    }
}

// A transform named by its full path (in quotes or not) is that file, not a name below
// setup's folder; any other name stays below setup's folder. Wine applies no transform, so
// the failure names the file the transform step was given.
TEST_F(OlderProductTest, ATransformNamedByItsFullPathIsThatFile)
{
    AddMsiexec("");
    CScratchFolder elsewhere;
    const std::wstring full = elsewhere.Write(L"older.mst", "not a transform").GetString();
    CreateDirectoryW(scenario.Path(L"mst").c_str(), nullptr);
    scenario.WriteFile(L"mst\\older.mst", "not a transform");
    struct
    {
        std::string value;
        std::wstring file;
    } cases[] = {
        {ToUtf8(full), full},
        {"\"" + ToUtf8(full) + "\"", full},
        {"mst\\older.mst", scenario.Path(L"mst\\older.mst")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        scenario.WriteSetupIni("[Startup]\r\nApplyTransform=" + c.value + "\r\nPrevProductCode=" +
                               ToUtf8(kOlderProductCode) + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0xFFFFFFFFu, run.exitCode);
        EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] ERROR: Transform " + ToUtf8(c.file) + " not applied: "));
        EXPECT_FALSE(MsiexecStarted());
    }
}
}  // namespace
