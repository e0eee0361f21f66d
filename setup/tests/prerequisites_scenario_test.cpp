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

// An entry without its folder is reported and dropped: a program of its name in the current
// folder (here also setup's own) never runs, and the other entries run as before.
TEST_F(PrerequisiteScenarioTest, AnEntryWithoutItsFolderIsReportedAndNeverRun)
{
    AddPrerequisite(0);
    std::string plantedRecord = ToUtf8(scenario.Path(L"planted-calls.txt"));
    scenario.AddStandIn(L"nodir.exe", "Record=" + plantedRecord + "\r\n");
    scenario.WriteSetupIni("[Startup]\r\n[RunPrereq]\r\n1=nodir.exe\r\n2=pre.exe\r\n[PrereqDir]\r\n2=pre\r\n"
                           "[PrereqOS]\r\n1=All\r\n2=All\r\n[PrereqSilentCmd]\r\n1=/s\r\n2=/quiet\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("Prerequisites directories is undefined.\r\n\r\n"));
    EXPECT_THAT(log, HasSubstr("The required component nodir.exe could not be installed."));
    EXPECT_THAT(log, Not(HasSubstr("nodir.exe\" /s")));
    EXPECT_FALSE(scenario.Exists(L"planted-calls.txt"));
    EXPECT_TRUE(PrerequisiteStarted());
    EXPECT_TRUE(MsiexecStarted());
}

// Without its folder an entry that is a full path names one file, whatever the current folder:
// it is reported (error 24, in the setup log of a silent run) and run all the same. A bare or
// relative name still runs nothing, also when the current folder holds the file.
TEST_F(PrerequisiteScenarioTest, AFullPathWithoutAFolderEntryIsReportedAndRun)
{
    AddPrerequisite(0);
    std::string pre = ToUtf8(scenario.Path(L"pre\\pre.exe"));
    struct
    {
        std::string entry;
        bool runs;
        std::wstring currentFolder;  // holds the file the entry names relative to it
    } cases[] = {
        {pre, true, scenario.Path(L"pre")},
        {"pre.exe", false, scenario.Path(L"pre")},
        {"pre\\pre.exe", false, scenario.Folder()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entry);
        DeleteFileW(scenario.Path(L"pre-calls.txt").c_str());
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\n[RunPrereq]\r\n1=" + c.entry +
                               "\r\n[PrereqOS]\r\n1=All\r\n[PrereqSilentCmd]\r\n1=/quiet\r\n");
        SSetupRun run = scenario.Run(L"/qn", 120000, false, c.currentFolder);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        std::string log = scenario.ReadLog();
        EXPECT_THAT(log, HasSubstr("Prerequisites directories is undefined.\r\n\r\n"));
        EXPECT_THAT(log, HasSubstr("The required component " + c.entry + " could not be installed."));
        EXPECT_EQ(c.runs, PrerequisiteStarted());
        if (c.runs)
        {
            EXPECT_THAT(log, HasSubstr("[Setup] Run=\"" + pre + "\" /quiet\r\n\r\n[Setup] ExitCode=0\r\n\r\n"));
            EXPECT_EQ("\"" + pre + "\" /quiet\r\n", scenario.ReadFile(L"pre-calls.txt"));
        }
        EXPECT_TRUE(MsiexecStarted());
    }
}

// A .NET 4 minimum that is not an unsigned decimal number ("-1", "-0", "+5") is logged as an
// error value and skips nothing: the prerequisite runs. A real minimum that the installed
// release reaches skips it.
TEST_F(PrerequisiteScenarioTest, ANet4MinimumThatIsNoNumberSkipsNothing)
{
    const wchar_t kNet4[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNet4, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                             nullptr));
    DWORD one = 1, release = 528040;
    RegSetValueExW(key, L"Install", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    RegSetValueExW(key, L"Release", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&release), sizeof(release));
    AddPrerequisite(0);
    struct
    {
        const char* minimum;
        bool runs;
    } cases[] = {{"-1", true}, {"-0", true}, {"+5", true}, {"528040", false}, {" 5 ", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.minimum);
        DeleteFileW(scenario.Path(L"pre-calls.txt").c_str());
        WriteIni(std::string("[PrereqCondition]\r\n1=Net4:") + c.minimum + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0u, run.exitCode);
        std::string log = scenario.ReadLog();
        EXPECT_EQ(c.runs, PrerequisiteStarted()) << log;
        EXPECT_EQ(c.runs, log.find("[Setup] checkNet40: ERROR value: ") != std::string::npos) << log;
        EXPECT_EQ(!c.runs, log.find("Prerequisite is not required - .Net 4.0 Installed") != std::string::npos);
    }
    RegDeleteValueW(key, L"Install");
    RegDeleteValueW(key, L"Release");
    RegCloseKey(key);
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

// A prerequisite that installed and started the restart itself (1641) has succeeded as one
// that asks for it (3010) has: the run ends for the restart with 3010, with PrereqExit or
// without, and reports no failure.
TEST_F(PrerequisiteScenarioTest, ARestartStartedByThePrerequisiteIsASuccessWithARestart)
{
    AddPrerequisite(1641);
    for (const char* exit : {"", "[PrereqExit]\r\n1=1\r\n"})
    {
        SCOPED_TRACE(exit);
        DeleteFileW(scenario.LogPath().c_str());  // a NoLoop run appends to the last one
        WriteIni(exit);
        SSetupRun run = scenario.Run(L"/qn /NoLoop");
        EXPECT_EQ(3010u, run.exitCode) << run.output;
        std::string log = scenario.ReadLog();
        EXPECT_THAT(log, HasSubstr("[Setup] ExitCode=1641\r\n\r\n[Setup] RunExitCode=1641\r\n\r\n"));
        EXPECT_THAT(log, Not(HasSubstr("could not be installed")));
        EXPECT_FALSE(MsiexecStarted());
    }
}

// A prerequisite file that is no program cannot start: the log says so instead of an exit
// code of 0, and the failure is reported and counts (PrereqExit ends the run).
TEST_F(PrerequisiteScenarioTest, APrerequisiteThatCannotStartIsLoggedAsNotStarted)
{
    scenario.WriteFile(L"pre\\pre.exe", "this is no program\r\n");
    WriteIni("[PrereqExit]\r\n1=1\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0xFFFFFFFFu, run.exitCode);
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("\" /quiet\r\n\r\n[Setup] ERROR: Prerequisite did not start: "));
    EXPECT_THAT(log, Not(HasSubstr("ExitCode=")));
    EXPECT_THAT(log, HasSubstr("The required component " + ToUtf8(scenario.Path(L"pre\\pre.exe")) +
                               " could not be installed."));
    EXPECT_FALSE(MsiexecStarted());
}

// The restart-and-continue command names the program by its own full path and carries its
// arguments unchanged, whatever ".exe" the folder or the properties hold. Wine runs the
// RunOnce command at once when setup restarts; the continued run asks for the restart again
// and, being a continuation, ends there.
class ContinueAfterRestartTest : public PrerequisiteScenarioTest
{
protected:
    // The continued run's own command-line line of the setup log (the second one), once that
    // run has finished its prerequisites.
    std::string ContinuedRunLine() const
    {
        for (int waited = 0; waited < 60000; waited += 100)
        {
            std::string log = scenario.ReadLog();
            size_t first = log.find("[Setup] : \"");
            size_t second = first == std::string::npos ? first : log.find("[Setup] : \"", first + 1);
            if (second != std::string::npos &&
                log.find("Finish Prerequisites List before install...", second) != std::string::npos)
            {
                Sleep(500);  // the continued run ends
                return log.substr(second, log.find("\r\n", second) - second);
            }
            Sleep(100);
        }
        return "<no continued run>";
    }
    void AddRestartingPrerequisite(const std::wstring& folder) const
    {
        CreateDirectoryW((folder + L"\\pre").c_str(), nullptr);
        std::wstring pre = folder + L"\\pre\\pre.exe";
        scenario.AddStandIn(pre.substr(scenario.Folder().size() + 1).c_str(),
                            "Record=" + preRecord + "\r\nExitCode=3010\r\n");
    }
};

TEST_F(ContinueAfterRestartTest, AProgramFolderHoldingExeStartsTheSameProgram)
{
    std::wstring folder = scenario.Path(L"tools.exe.d");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(scenario.SetupPath().c_str(), (folder + L"\\setup.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), (folder + L"\\plain.msi").c_str(), FALSE));
    WriteIni("");
    ASSERT_TRUE(CopyFileW(scenario.Path(L"setup.ini").c_str(), (folder + L"\\setup.ini").c_str(), FALSE));
    AddRestartingPrerequisite(folder);
    SSetupRun run = scenario.RunCommandLine(L"\"" + folder + L"\\setup.exe\" /qn");
    EXPECT_EQ(3010u, run.exitCode) << run.output;
    std::string continued = ContinuedRunLine();
    EXPECT_EQ(0u, continued.find("[Setup] : \"" + ToUtf8(folder) + "\\setup.exe\" /NoLoop L:")) << continued;
    EXPECT_THAT(continued, ::testing::EndsWith("  /qn"));
}

TEST_F(ContinueAfterRestartTest, PropertiesHoldingExeStayTheProgramsArguments)
{
    WriteIni("");
    AddRestartingPrerequisite(scenario.Folder());
    // Started by its name without the extension: the line holds ".exe" only in a property.
    SSetupRun run = scenario.RunCommandLine(L"\"" + scenario.Path(L"setup") + L"\" /qn /v TARGETDIR=C:\\Tools\\app.exe");
    EXPECT_EQ(3010u, run.exitCode) << run.output;
    std::string continued = ContinuedRunLine();
    EXPECT_EQ(0u, continued.find("[Setup] : \"" + ToUtf8(scenario.SetupPath()) + "\" /NoLoop L:")) << continued;
    EXPECT_THAT(continued, ::testing::EndsWith("  /qn /v TARGETDIR=C:\\Tools\\app.exe"));
}

// A response file given by a relative name is named by its full path in the restart command:
// the restarted setup runs from another folder. A name with blanks stays grouped.
TEST_F(ContinueAfterRestartTest, AResponseFileIsNamedByItsFullPath)
{
    WriteIni("");
    AddRestartingPrerequisite(scenario.Folder());
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"my files").c_str(), nullptr));
    scenario.WriteFile(L"resp.txt", "/qn");
    scenario.WriteFile(L"my files\\resp.txt", "/qn");
    struct
    {
        const wchar_t* argument;
        std::string expectedEnd;
    } cases[] = {
        {L"@resp.txt", " @" + ToUtf8(scenario.Path(L"resp.txt"))},
        {L"@\"my files\\resp.txt\"", " @\"" + ToUtf8(scenario.Path(L"my files\\resp.txt")) + "\""},
    };
    for (const auto& c : cases)
    {
        SSetupRun run = scenario.Run(c.argument);
        EXPECT_EQ(3010u, run.exitCode) << run.output;
        EXPECT_THAT(ContinuedRunLine(), ::testing::EndsWith(c.expectedEnd));
    }
}

// A response file that names another by a relative name: the file it names is the one beside
// it, so the continued run, started by its restart command from another folder, reads the
// same chain. The other folder holds a planted file of the inner name.
TEST_F(ContinueAfterRestartTest, AResponseFileChainIsReadAgainFromAnotherFolder)
{
    WriteIni("");
    AddRestartingPrerequisite(scenario.Folder());
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"work").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"elsewhere").c_str(), nullptr));
    scenario.WriteFile(L"work\\outer.txt", "@inner.txt\r\n");
    scenario.WriteFile(L"work\\inner.txt", "/qn\r\n");
    scenario.WriteFile(L"elsewhere\\inner.txt", "/x /i\r\n");
    SSetupRun run = scenario.Run(L"@outer.txt", 120000, false, scenario.Path(L"work"));
    EXPECT_EQ(3010u, run.exitCode) << run.output;
    std::string continued = ContinuedRunLine();
    ASSERT_THAT(continued, ::testing::EndsWith(" @" + ToUtf8(scenario.Path(L"work\\outer.txt"))));
    // The restart command once more, as Windows starts it: from a folder of its own.
    std::string command = continued.substr(std::string("[Setup] : ").size());
    SSetupRun again = scenario.RunCommandLine(std::wstring(command.begin(), command.end()), 120000, false,
                                              scenario.Path(L"elsewhere"));
    EXPECT_EQ(3010u, again.exitCode) << again.output;
    EXPECT_THAT(again.output, Not(HasSubstr("The command line is not valid.")));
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

// Every code a prerequisite can end with, PrereqExit set: 0 and 5100 go on to msiexec, 3010
// and 1641 end the run for the restart, every other (negative and large ones too) is a
// fatal failure. The code is logged as an unsigned number.
TEST_F(PrerequisiteScenarioTest, EveryExitCodeIsJudgedAndLoggedWhole)
{
    struct
    {
        int prerequisiteExit;
        const char* logged;
        DWORD setupExit;
        bool msiexec;
    } cases[] = {
        {0, "0", 0, true},
        {5100, "5100", 0, true},
        {3010, "3010", 3010, false},
        {1641, "1641", 3010, false},
        {1603, "1603", 0xFFFFFFFFu, false},
        {1618, "1618", 0xFFFFFFFFu, false},
        {-1, "4294967295", 0xFFFFFFFFu, false},
        {static_cast<int>(0x80070005), "2147942405", 0xFFFFFFFFu, false},
        {259, "259", 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.prerequisiteExit);
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        DeleteFileW(scenario.LogPath().c_str());
        AddPrerequisite(c.prerequisiteExit);
        WriteIni("[PrereqExit]\r\n1=1\r\n[PrereqQuiet]\r\n1=1\r\n");
        SSetupRun run = scenario.Run(L"/qn /NoLoop");
        EXPECT_EQ(c.setupExit, run.exitCode) << run.output;
        EXPECT_THAT(scenario.ReadLog(), HasSubstr(std::string("[Setup] ExitCode=") + c.logged +
                                                  "\r\n\r\n[Setup] RunExitCode=" + c.logged + "\r\n\r\n"));
        EXPECT_EQ(c.msiexec, MsiexecStarted());
    }
}

// PrereqDir relative to setup's folder may climb out of it ("..\shared"), as a distribution
// share lays prerequisites beside several products' folders; the current folder plays no part.
TEST_F(PrerequisiteScenarioTest, AFolderBesideSetupsOwnIsFoundFromAnyCurrentFolder)
{
    CreateDirectoryW(scenario.Path(L"product").c_str(), nullptr);
    CreateDirectoryW(scenario.Path(L"shared").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(scenario.SetupPath().c_str(), scenario.Path(L"product\\setup.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(scenario.Path(L"plain.msi").c_str(), scenario.Path(L"product\\plain.msi").c_str(), FALSE));
    scenario.AddStandIn(L"shared\\pre.exe", "Record=" + preRecord + "\r\n");
    scenario.WriteFile(L"product\\setup.ini", "[Startup]\r\n[RunPrereq]\r\n1=pre.exe\r\n[PrereqDir]\r\n1=..\\shared\r\n"
                                              "[PrereqOS]\r\n1=All\r\n[PrereqSilentCmd]\r\n1=/quiet\r\n");
    SSetupRun run = scenario.RunCommandLine(L"\"" + scenario.Path(L"product\\setup.exe") + L"\" /qn", 120000, false,
                                            scenario.Path(L"pre"));
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ("\"" + ToUtf8(scenario.Path(L"product\\..\\shared\\pre.exe")) + "\" /quiet\r\n",
              scenario.ReadFile(L"pre-calls.txt"));
    EXPECT_TRUE(MsiexecStarted());
}
}  // namespace
