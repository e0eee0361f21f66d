// setup.exe's prerequisites beyond the plain program run before msiexec: the after-install
// kind that waits for a locally installed feature of the product (a really installed
// package), packages run through msiexec with their own log, the Windows filter, the
// arguments of each user-interface mode and "skip", the question before running, and the
// report of a missing folder entry or file. msiexec is a recording stand-in.
#include "branchscenariokit.h"
#include <gmock/gmock.h>
#include <memory>
#include <utility>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const wchar_t kPlainProduct[] = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A001}";

class PrerequisiteBranchTest : public ::testing::Test
{
protected:
    PrerequisiteBranchTest() { CreateDirectoryW(scenario.Path(L"pre").c_str(), nullptr); }

    // A recording stand-in pre\<name>: every prerequisite records into one file.
    void AddPrerequisite(const wchar_t* name, int exitCode = 0) const
    {
        scenario.AddStandIn((std::wstring(L"pre\\") + name).c_str(),
                            "Record=" + ToUtf8(scenario.Path(L"pre-calls.txt")) +
                                "\r\nExitCode=" + std::to_string(exitCode) + "\r\n");
    }
    std::string PrerequisiteCalls() const
    {
        return scenario.Exists(L"pre-calls.txt") ? scenario.ReadFile(L"pre-calls.txt") : "";
    }
    void ForgetCalls() const
    {
        DeleteFileW(scenario.Path(L"pre-calls.txt").c_str());
        install.ForgetMsiexecCalls();
    }
    std::string Pre(const wchar_t* name) const { return ToUtf8(scenario.Path((std::wstring(L"pre\\") + name).c_str())); }
    // The recorded line of a program prerequisite: its quoted path and its arguments.
    std::string Call(const wchar_t* name, const std::string& arguments) const
    {
        return "\"" + Pre(name) + "\" " + arguments + "\r\n";
    }

    CStandInInstallScenario install;
    CScenario& scenario = install.scenario;
};

// Prerequisites with a feature list run after msiexec, and only the first one whose
// product feature is installed locally; the others stay waiting. plain.msi is really
// installed (without user information, so setup installs it as new).
TEST_F(PrerequisiteBranchTest, AfterInstallPrerequisiteRunsForTheFirstFeatureInstalledLocally)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"plain.msi") + L"\" /qn"));
    for (const wchar_t* name : {L"before.exe", L"first.exe", L"second.exe"})
        AddPrerequisite(name);
    const std::string list = "[Startup]\r\n[RunPrereq]\r\n1=first.exe\r\n2=before.exe\r\n3=second.exe\r\n"
                             "[PrereqDir]\r\n1=pre\r\n2=pre\r\n3=pre\r\n[PrereqOS]\r\n1=All\r\n2=All\r\n3=All\r\n"
                             "[PrereqSilentCmd]\r\n1=/one\r\n2=/two\r\n3=/three\r\n";
    scenario.WriteSetupIni(list + "[PrereqFeature]\r\n1=Other, Main\r\n3=Main\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    std::string log = scenario.ReadLog();
    scenario.WriteSetupIni(list + "[PrereqFeature]\r\n1=Other, Missing\r\n3=Missing\r\n");
    ForgetCalls();
    SSetupRun none = scenario.Run(L"/qn");
    std::string noneLog = scenario.ReadLog();
    RunSystemMsiexec(std::wstring(L"/x ") + kPlainProduct + L" /qn");

    EXPECT_EQ(0u, run.exitCode);
    size_t afterInstall = log.find("Run Prerequisites List after install...\r\n\r\n");
    ASSERT_NE(std::string::npos, afterInstall) << log;
    EXPECT_LT(log.find("[Setup] Run=\"" + Pre(L"before.exe") + "\" /two"), log.find("[Setup] msiCmdLine="));
    EXPECT_THAT(log.substr(afterInstall),
                HasSubstr("Prerequisites: " + Pre(L"first.exe") + "\r\nCheck features for current prerequisite\r\n"
                          "Feature isn't installed local: Other\r\n[Setup] Run=\"" + Pre(L"first.exe") +
                          "\" /one\r\n\r\n[Setup] ExitCode=0\r\n\r\n[Setup] RunExitCode=0\r\n\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("second.exe")));
    EXPECT_THAT(log, Not(HasSubstr("Finish Prerequisites List after install...")));

    EXPECT_EQ(0u, none.exitCode);
    EXPECT_EQ(Call(L"before.exe", "/two"), PrerequisiteCalls());
    EXPECT_THAT(noneLog, HasSubstr("Feature isn't installed local: Other\r\nFeature isn't installed local: Missing\r\n"
                                   "Prerequisites: " + Pre(L"second.exe") + "\r\nCheck features for current "
                                   "prerequisite\r\nFeature isn't installed local: Missing\r\n"
                                   "Finish Prerequisites List after install...\r\n\r\n"));
}

// An after-install prerequisite that asks for a restart (3010) or has started one (1641)
// keeps its request: the product is installed and the run ends with 3010, so a deployment
// tool knows that a restart is pending. Success without a restart, or a failure, leaves
// msiexec's 0.
TEST_F(PrerequisiteBranchTest, AfterInstallPrerequisiteRestartIsReportedAs3010)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"plain.msi") + L"\" /qn"));
    struct
    {
        int prerequisiteExit;
        DWORD setupExit;
    } cases[] = {{3010, 3010}, {1641, 3010}, {0, 0}, {1603, 0}};
    std::vector<SSetupRun> runs;
    std::vector<std::string> calls, msiexecCalls;
    for (const auto& c : cases)
    {
        AddPrerequisite(L"after.exe", c.prerequisiteExit);
        scenario.WriteSetupIni("[Startup]\r\n[RunPrereq]\r\n1=after.exe\r\n[PrereqDir]\r\n1=pre\r\n[PrereqOS]\r\n"
                               "1=All\r\n[PrereqQuiet]\r\n1=1\r\n[PrereqFeature]\r\n1=Main\r\n[PrereqSilentCmd]\r\n"
                               "1=/after\r\n");
        ForgetCalls();
        runs.push_back(scenario.Run(L"/qn"));
        calls.push_back(PrerequisiteCalls());
        msiexecCalls.push_back(install.MsiexecCalls());
    }
    RunSystemMsiexec(std::wstring(L"/x ") + kPlainProduct + L" /qn");
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(cases[i].prerequisiteExit);
        EXPECT_EQ(cases[i].setupExit, runs[i].exitCode) << runs[i].output;
        EXPECT_EQ(install.Head("I", "/QN") + "\r\n", msiexecCalls[i]);
        EXPECT_EQ(Call(L"after.exe", "/after"), calls[i]);
    }
}

// An after-install prerequisite whose failure PrereqExit makes fatal cannot end the run
// before msiexec any more, but the run does not report success either: the product is
// installed and the run ends with -1, as a fatal prerequisite failure before the install
// does. Without PrereqExit a failure leaves msiexec's 0.
TEST_F(PrerequisiteBranchTest, AFatalAfterInstallPrerequisiteFailureEndsTheRunWithMinusOne)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"plain.msi") + L"\" /qn"));
    struct
    {
        int prerequisiteExit;
        const char* exit;
        DWORD setupExit;
    } cases[] = {{1603, "1", 0xFFFFFFFFu}, {-5, "1", 0xFFFFFFFFu}, {1603, "0", 0u}, {0, "1", 0u}, {3010, "1", 3010u}};
    std::vector<SSetupRun> runs;
    std::vector<std::string> calls, logs;
    for (const auto& c : cases)
    {
        AddPrerequisite(L"after.exe", c.prerequisiteExit);
        DeleteFileW(scenario.LogPath().c_str());
        // FinishMessage 1: the "finished successfully" message only when the run succeeds.
        scenario.WriteSetupIni(std::string("[Startup]\r\nFinishMessage=1\r\n[RunPrereq]\r\n1=after.exe\r\n[PrereqDir]\r\n1=pre\r\n"
                                           "[PrereqOS]\r\n1=All\r\n[PrereqQuiet]\r\n1=1\r\n[PrereqExit]\r\n1=") +
                               c.exit + "\r\n[PrereqFeature]\r\n1=Main\r\n[PrereqSilentCmd]\r\n1=/after\r\n");
        ForgetCalls();
        runs.push_back(scenario.Run(L"/qn"));
        calls.push_back(PrerequisiteCalls());
        logs.push_back(scenario.ReadLog());
    }
    RunSystemMsiexec(std::wstring(L"/x ") + kPlainProduct + L" /qn");
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(std::to_string(cases[i].prerequisiteExit) + " PrereqExit=" + cases[i].exit);
        EXPECT_EQ(cases[i].setupExit, runs[i].exitCode) << runs[i].output;
        EXPECT_EQ(Call(L"after.exe", "/after"), calls[i]);
        EXPECT_EQ(runs[i].exitCode != 0xFFFFFFFFu,
                  logs[i].find("Setup has finished successfully.") != std::string::npos) << logs[i];
    }
}

// FinishMessage 1 or 3 asks the restart question when msiexec asks for a restart; a
// restart that an after-install prerequisite asks for after msiexec's 0 gets the same
// question (a silent run answers it with OK, and the system restarts). FinishMessage 0 only
// reports the pending restart, as it does for msiexec's own 3010.
TEST_F(PrerequisiteBranchTest, AfterInstallPrerequisiteRestartGetsTheFinishMessageRestartQuestion)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"plain.msi") + L"\" /qn"));
    AddPrerequisite(L"after.exe", 3010);
    struct
    {
        const char* finishMessage;
        bool restarts;
    } cases[] = {{"3", true}, {"1", true}, {"0", false}};
    std::vector<SSetupRun> runs;
    std::vector<std::string> logs;
    for (const auto& c : cases)
    {
        scenario.WriteSetupIni(std::string("[Startup]\r\nFinishMessage=") + c.finishMessage +
                               "\r\n[RunPrereq]\r\n1=after.exe\r\n[PrereqDir]\r\n1=pre\r\n[PrereqOS]\r\n"
                               "1=All\r\n[PrereqFeature]\r\n1=Main\r\n[PrereqSilentCmd]\r\n1=/after\r\n");
        ForgetCalls();
        runs.push_back(scenario.Run(L"/qn"));
        logs.push_back(scenario.ReadLog());
    }
    RunSystemMsiexec(std::wstring(L"/x ") + kPlainProduct + L" /qn");
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(cases[i].finishMessage);
        EXPECT_EQ(3010u, runs[i].exitCode) << runs[i].output;
        EXPECT_THAT(logs[i], HasSubstr("[Setup] RunExitCode=3010\r\n\r\n"));
        EXPECT_EQ(cases[i].restarts, logs[i].find("[Setup] rebootSystem\r\n") != std::string::npos) << logs[i];
    }
}

// A prerequisite package runs through msiexec with a verbose log named after it in the
// system's temporary folder (not the framework's own temporary folder, which the setup log
// uses), unless its arguments hold a log option; ".MSI" in capitals is a package too.
TEST_F(PrerequisiteBranchTest, PackagePrerequisiteRunsThroughMsiexecWithItsOwnLog)
{
    CreateDirectoryW(scenario.Path(L"frameworktemp").c_str(), nullptr);
    CRegistryValueScope frameworkTemp(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Zento Objects", L"Temp",
                                      scenario.Path(L"frameworktemp").c_str());
    for (const wchar_t* name : {L"runtime.msi", L"logged.msi", L"UPPER.MSI"})
        ASSERT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path((std::wstring(L"pre\\") + name).c_str()).c_str(),
                              FALSE));
    scenario.WriteSetupIni("[Startup]\r\n[RunPrereq]\r\n1=runtime.msi\r\n2=logged.msi\r\n3=UPPER.MSI\r\n"
                           "[PrereqDir]\r\n1=pre\r\n2=pre\r\n3=pre\r\n[PrereqOS]\r\n1=All\r\n2=All\r\n3=All\r\n"
                           "[PrereqQuiet]\r\n3=1\r\n"
                           "[PrereqSilentCmd]\r\n1=/qn ADDLOCAL=ALL\r\n2=/qn /l* C:\\own.log\r\n3=/qn\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode);
    std::string msiexec = "\"" + install.MsiexecPath() + "\" /i ";
    EXPECT_EQ(msiexec + "\"" + Pre(L"runtime.msi") + "\" /qn ADDLOCAL=ALL /Liwrmo!vepacu \"" +
                  ToUtf8(scenario.TempFolder()) + "\\runtime.log\"\r\n" + msiexec + "\"" + Pre(L"logged.msi") +
                  "\" /qn /l* C:\\own.log\r\n" + msiexec + "\"" + Pre(L"UPPER.MSI") + "\" /qn /Liwrmo!vepacu \"" +
                  ToUtf8(scenario.TempFolder()) + "\\UPPER.log\"\r\n" + install.Head("I", "/QN") + "\r\n",
              install.MsiexecCalls());
}

// A package prerequisite of a silent run whose arguments name no user-interface option of
// their own would get msiexec's full interface, waiting for a user nobody is: the run's own
// level goes in front. Arguments that name one, and runs with an interface, keep theirs.
TEST_F(PrerequisiteBranchTest, APackagePrerequisiteOfASilentRunNeverWaitsForAUser)
{
    ASSERT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"pre\\runtime.msi").c_str(), FALSE));
    struct
    {
        const wchar_t* options;
        const char* commands;
        const char* arguments;
    } cases[] = {
        {L"/qn", "", "/qn"},
        {L"/qn", "[PrereqSilentCmd]\r\n1=ADDLOCAL=ALL\r\n", "/qn ADDLOCAL=ALL"},
        {L"/qb", "[PrereqSilentCmd]\r\n1=ADDLOCAL=ALL\r\n", "/qb ADDLOCAL=ALL"},
        {L"/qb", "[PrereqSilentQBCmd]\r\n1=/passive ADDLOCAL=ALL\r\n", "/passive ADDLOCAL=ALL"},
        {L"/qn", "[PrereqSilentCmd]\r\n1=-QB! ADDLOCAL=ALL\r\n", "-QB! ADDLOCAL=ALL"},
        {L"/qn", "[PrereqSilentCmd]\r\n1=ADDLOCAL=ALL /quiet\r\n", "ADDLOCAL=ALL /quiet"},
        {L"", "[PrereqCmd]\r\n1=ADDLOCAL=ALL\r\n", "ADDLOCAL=ALL"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.commands);
        ForgetCalls();
        scenario.WriteSetupIni(std::string("[Startup]\r\n[RunPrereq]\r\n1=runtime.msi\r\n[PrereqDir]\r\n1=pre\r\n"
                                           "[PrereqOS]\r\n1=All\r\n") + c.commands);
        SSetupRun run = scenario.Run(c.options);
        EXPECT_EQ(0u, run.exitCode) << scenario.ReadLog();
        std::string calls = install.MsiexecCalls();
        EXPECT_THAT(calls, HasSubstr("\"" + install.MsiexecPath() + "\" /i \"" + Pre(L"runtime.msi") + "\" " +
                                     c.arguments + " /Liwrmo!vepacu \""))
            << calls;
    }
}

// PrereqOS: "All" everywhere, "x64" (exactly) only on 64-bit Windows, anything else only
// on 32-bit Windows. The 32-bit setup runs under WOW64 here; a 64-bit build of setup
// sees no WOW64 and counts the machine as 32-bit.
TEST_F(PrerequisiteBranchTest, PrereqOsKeepsOnlyWhatThisWindowsTakes)
{
    AddPrerequisite(L"pre.exe");
    scenario.WriteSetupIni("[Startup]\r\n[RunPrereq]\r\n1=pre.exe\r\n2=pre.exe\r\n3=pre.exe\r\n4=pre.exe\r\n"
                           "[PrereqDir]\r\n1=pre\r\n2=pre\r\n3=pre\r\n4=pre\r\n[PrereqOS]\r\n1=All\r\n2=x64\r\n4=X64\r\n"
                           "[PrereqSilentCmd]\r\n1=/n1\r\n2=/n2\r\n3=/n3\r\n4=/n4\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode);
    if (kSetupIs32Bit)
        EXPECT_EQ(Call(L"pre.exe", "/n1") + Call(L"pre.exe", "/n2"), PrerequisiteCalls());
    else
        EXPECT_EQ(Call(L"pre.exe", "/n1") + Call(L"pre.exe", "/n3") + Call(L"pre.exe", "/n4"), PrerequisiteCalls());
}

// The arguments by user-interface mode; "skip" (exactly) runs nothing and counts as done.
TEST_F(PrerequisiteBranchTest, ArgumentsFollowTheInterfaceModeAndSkipRunsNothing)
{
    AddPrerequisite(L"pre.exe");
    const std::string entry = "[Startup]\r\n[RunPrereq]\r\n1=pre.exe\r\n[PrereqDir]\r\n1=pre\r\n[PrereqOS]\r\n1=All\r\n";
    const std::string all = "[PrereqCmd]\r\n1=/full\r\n[PrereqSilentCmd]\r\n1=/quiet\r\n[PrereqSilentQBCmd]\r\n1=/basic\r\n";
    struct
    {
        std::string commands;
        const wchar_t* arguments;
        const char* expected;  // null: nothing runs
    } cases[] = {
        {all, L"/qf", "/full"},
        {all, L"", "/full"},
        {all, L"/qn", "/quiet"},
        {all, L"/qb", "/basic"},
        {all, L"/qr-", "/basic"},
        {"[PrereqCmd]\r\n1=/full\r\n[PrereqSilentCmd]\r\n1=/quiet\r\n", L"/qb", "/quiet"},
        {"[PrereqSilentCmd]\r\n1=skip\r\n", L"/qn", nullptr},
        {"[PrereqSilentCmd]\r\n1=Skip\r\n", L"/qn", "Skip"},
        {"[PrereqSilentQBCmd]\r\n1=skip\r\n", L"/qb", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.arguments) + " " + c.commands);
        ForgetCalls();
        scenario.WriteSetupIni(entry + c.commands);
        SSetupRun run = scenario.Run(c.arguments);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(c.expected ? Call(L"pre.exe", c.expected) : "", PrerequisiteCalls());
        if (!c.expected)
            EXPECT_THAT(scenario.ReadLog(), Not(HasSubstr("[Setup] Run=")));
        EXPECT_TRUE(install.MsiexecStarted());
    }
}

// PrereqRequest asks before running, in the full interface only (silent and basic runs
// have no question text). Cancel skips the prerequisite, and ends the setup with
// PrereqExit. The box needs an X server; there the clicker answers it.
TEST_F(PrerequisiteBranchTest, RequestAsksBeforeRunningInTheFullInterfaceOnly)
{
    AddPrerequisite(L"pre.exe");
    const std::string entry = "[Startup]\r\n[RunPrereq]\r\n1=pre.exe\r\n[PrereqDir]\r\n1=pre\r\n[PrereqOS]\r\n1=All\r\n"
                              "[PrereqRequest]\r\n1=1\r\n[PrereqName]\r\n1=Velmora Runtime\r\n"
                              "[PrereqCmd]\r\n1=/full\r\n[PrereqSilentCmd]\r\n1=/quiet\r\n";
    scenario.WriteSetupIni(entry);
    for (const wchar_t* arguments : {L"/qn", L"/qb"})
    {
        ForgetCalls();
        EXPECT_EQ(0u, scenario.Run(arguments).exitCode);
        EXPECT_EQ(Call(L"pre.exe", "/quiet"), PrerequisiteCalls()) << ToUtf8(arguments);
    }
    if (!HasDisplay())
        GTEST_SKIP() << "the question box needs an X server (run under xvfb-run)";
    for (bool exitOnRefusal : {false, true})
    {
        SCOPED_TRACE(exitOnRefusal);
        ForgetCalls();
        scenario.WriteSetupIni(entry + (exitOnRefusal ? "[PrereqExit]\r\n1=1\r\n" : ""));
        CClicker cancel(L"plain", IDCANCEL);
        SSetupRun run = scenario.Run(L"/qf", 120000, true);
        std::string shown;
        EXPECT_EQ(0u, cancel.Finish(shown));
        EXPECT_THAT(shown, HasSubstr("Velmora Runtime"));
        EXPECT_EQ("", PrerequisiteCalls());
        EXPECT_EQ(exitOnRefusal ? 0xFFFFFFFFu : 0u, run.exitCode);
        EXPECT_EQ(!exitOnRefusal, install.MsiexecStarted());
    }
    // OK runs it with the full interface's arguments, and its restart request counts.
    AddPrerequisite(L"pre.exe", 3010);
    ForgetCalls();
    scenario.WriteSetupIni(entry + "[PrereqExit]\r\n1=1\r\n");
    CClicker ok(L"plain", IDOK);
    SSetupRun run = scenario.Run(L"/qf /NoLoop", 120000, true);
    std::string shown;
    EXPECT_EQ(0u, ok.Finish(shown));
    EXPECT_THAT(shown, HasSubstr("Velmora Runtime"));
    EXPECT_EQ(Call(L"pre.exe", "/full"), PrerequisiteCalls());
    EXPECT_EQ(3010u, run.exitCode);
    EXPECT_FALSE(install.MsiexecStarted());
}

// A [RunPrereq] entry without its folder entry, or whose file is missing, is reported
// (error 24 in a box captioned "Setup", and the path in the setup log) and the reading
// goes on; the run's exit code stays as it was.
TEST_F(PrerequisiteBranchTest, MissingFolderEntryOrFileIsReportedAndTheReadingGoesOn)
{
    AddPrerequisite(L"pre.exe");
    const std::string drive = ToUtf8(scenario.Folder().substr(0, 1));
    struct
    {
        std::string faulty;
        std::string path;
        const char* firstLine;
    } cases[] = {
        {"[RunPrereq]\r\n1=nodir.exe\r\n2=pre.exe\r\n[PrereqDir]\r\n2=pre\r\n", "nodir.exe",
         "Prerequisites directories is undefined.\r\n\r\n"},  // dropped: never looked for in the current folder
        {"[RunPrereq]\r\n1=missing.exe\r\n2=pre.exe\r\n[PrereqDir]\r\n1=pre\r\n2=pre\r\n", Pre(L"missing.exe"),
         nullptr},
        // A folder on a drive without its root names that drive's current folder (here the
        // run's own, which holds pre\pre.exe): never looked for there.
        {"[RunPrereq]\r\n1=pre.exe\r\n2=pre.exe\r\n[PrereqDir]\r\n1=" + drive + ":pre\r\n2=pre\r\n",
         drive + ":pre\\pre.exe", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ForgetCalls();
        scenario.WriteSetupIni("[Startup]\r\n" + c.faulty + "[PrereqOS]\r\n1=All\r\n2=All\r\n"
                                                                         "[PrereqCmd]\r\n2=/full\r\n");
        std::unique_ptr<CClicker> ok;
        if (HasDisplay())
            ok.reset(new CClicker(L"Setup", IDOK));
        SSetupRun run = scenario.Run(L"/qf");
        EXPECT_EQ(0u, run.exitCode);
        std::string log = scenario.ReadLog();
        std::string reading = c.firstLine ? c.firstLine : "Cannot access file " + c.path + "\r\n\r\n";
        EXPECT_THAT(log, HasSubstr(reading + "[Setup] ERROR: The required component %s could not be installed.\r\n\r\n"
                                             "[Setup] ERROR: " + c.path + "\r\n\r\n"));
        EXPECT_EQ(Call(L"pre.exe", "/full"), PrerequisiteCalls());
        EXPECT_TRUE(install.MsiexecStarted());
        if (ok)
        {
            std::string shown;
            EXPECT_EQ(0u, ok->Finish(shown));
            EXPECT_THAT(shown, HasSubstr("text: The required component " + c.path + " could not be installed."));
        }
    }
}

// A prerequisite package whose msiexec ends with 1641 (it has started the restart; the
// system's msiexec here cannot, so the recording stand-in gives it): before the install the
// run ends for the restart with 3010 and msiexec does not install the product; after the
// install msiexec's own 1641 for the product stays the outcome. Silent and not.
TEST_F(PrerequisiteBranchTest, PackagePrerequisiteEndingWith1641ThroughMsiexec)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"plain.msi") + L"\" /qn"));
    ASSERT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"pre\\runtime.msi").c_str(), FALSE));
    scenario.AddStandIn(L"msiexec.exe",
                        "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) + "\r\nExitCode=1641\r\n");
    struct
    {
        const char* feature;
        const wchar_t* arguments;
        DWORD setupExit;
        int msiexecCalls;
    } cases[] = {
        {"", L"/qn /NoLoop", 3010, 1}, {"", L"/qf /NoLoop", 3010, 1},
        {"Main", L"/qn", 1641, 2},     {"Main", L"/qf", 1641, 2},
    };
    std::vector<SSetupRun> runs;
    std::vector<std::string> calls;
    for (const auto& c : cases)
    {
        ForgetCalls();
        scenario.WriteSetupIni(std::string("[Startup]\r\n[RunPrereq]\r\n1=runtime.msi\r\n[PrereqDir]\r\n1=pre\r\n"
                                           "[PrereqOS]\r\n1=All\r\n[PrereqExit]\r\n1=1\r\n[PrereqFeature]\r\n1=") +
                               c.feature + "\r\n[PrereqCmd]\r\n1=/qb\r\n[PrereqSilentCmd]\r\n1=/qn\r\n");
        runs.push_back(scenario.Run(c.arguments));
        calls.push_back(install.MsiexecCalls());
    }
    RunSystemMsiexec(std::wstring(L"/x ") + kPlainProduct + L" /qn");
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(std::string(cases[i].feature) + " " + ToUtf8(cases[i].arguments));
        EXPECT_EQ(cases[i].setupExit, runs[i].exitCode) << runs[i].output;
        int lines = 0;
        for (size_t at = calls[i].find("\r\n"); at != std::string::npos; at = calls[i].find("\r\n", at + 2))
            ++lines;
        EXPECT_EQ(cases[i].msiexecCalls, lines) << calls[i];
        EXPECT_THAT(calls[i], HasSubstr("runtime.msi\" /q"));
    }
}

// Prerequisite packages installed by the system's own msiexec, as an administrator ships
// them: restart.msi schedules a restart, so msiexec ends it with 3010. Before the install
// the run ends with 3010 and the product waits for the restart; after the install both
// are installed and the run reports the pending restart. Whether a product is installed
// is read from its removal afterwards (1605: not installed).
class PackagePrerequisiteRestartTest : public ::testing::Test
{
protected:
    PackagePrerequisiteRestartTest() : location(SystemFolder())
    {
        CreateDirectoryW(scenario.Path(L"pre").c_str(), nullptr);
        EXPECT_TRUE(CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE));
        EXPECT_TRUE(CopyFileW(Fixture(L"restart.msi").c_str(), scenario.Path(L"pre\\restart.msi").c_str(), FALSE));
    }
    ~PackagePrerequisiteRestartTest() override { Remove(); }

    static std::wstring SystemFolder()
    {
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        return system;
    }
    // The removal codes of the prerequisite and of the product: which of them were installed.
    std::pair<DWORD, DWORD> Remove() const
    {
        return {RunSystemMsiexec(std::wstring(L"/x ") + kRestartProduct + L" /qn"),
                RunSystemMsiexec(std::wstring(L"/x ") + kPlainProduct + L" /qn")};
    }

    static constexpr const wchar_t* kRestartProduct = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A009}";
    CScenario scenario;
    CInstallerLocationScope location;
};

TEST_F(PackagePrerequisiteRestartTest, ARestartAskedForByMsiexecEndsOrCompletesTheRun)
{
    const DWORD kRemoved = 0, kRemovedAskingRestart = 3010, kNotInstalled = 1605;
    struct
    {
        const char* feature;  // empty: before the install
        const wchar_t* arguments;
        DWORD setupExit;
        DWORD productRemoval;
    } cases[] = {
        {"", L"/qn /NoLoop", 3010, kNotInstalled},
        {"", L"/qb /NoLoop", 3010, kNotInstalled},
        {"", L"/NoLoop", 3010, kNotInstalled},
        {"Main", L"/qn", 3010, kRemoved},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.feature) + " " + ToUtf8(c.arguments));
        DeleteFileW(scenario.LogPath().c_str());
        scenario.WriteSetupIni(std::string("[Startup]\r\n[RunPrereq]\r\n1=restart.msi\r\n[PrereqDir]\r\n1=pre\r\n"
                                           "[PrereqOS]\r\n1=All\r\n[PrereqFeature]\r\n1=") +
                               c.feature + "\r\n[PrereqCmd]\r\n1=/qn\r\n[PrereqSilentCmd]\r\n1=/qn\r\n");
        SSetupRun run = scenario.Run(c.arguments, 240000);
        std::string log = scenario.ReadLog();
        std::pair<DWORD, DWORD> removal = Remove();
        EXPECT_EQ(c.setupExit, run.exitCode) << run.output << log;
        EXPECT_THAT(log, HasSubstr("[Setup] ExitCode=3010\r\n\r\n[Setup] RunExitCode=3010\r\n\r\n"));
        EXPECT_THAT(log, Not(HasSubstr("could not be installed")));
        EXPECT_EQ(kRemovedAskingRestart, removal.first);
        EXPECT_EQ(c.productRemoval, removal.second);
    }
}
}  // namespace
