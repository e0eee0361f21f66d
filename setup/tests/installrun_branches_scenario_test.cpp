// setup.exe's install run through its less travelled branches: a product installed from
// another package (error 21), the minor-upgrade rules (builds, branch, downgrade, the silent
// rewrite of the command), the package folder with its transform folder, the run made
// silent by its properties, administrative and advertising runs, and the configuration
// faults that are internal errors. msiexec is a recording stand-in; the installed product
// is a real one.
#include "branchscenariokit.h"
#include <gmock/gmock.h>
#include <memory>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace
{
const wchar_t kMinorProduct[] = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A007}";
const wchar_t kSetupKey[] = L"SOFTWARE\\Velmora\\Setup";
const char kText21[] = " is already installed from another package. Remove it before you install this one.";
const char kInternalError[] = "Internal program error.";
const DWORD kExitFailed = 0xFFFFFFFF;

std::string Text21()
{
    return std::string("Velmora Test Minor") + kText21;
}

// Velmora Test Minor 2.1.100 is installed (with user information) for the whole suite;
// the runs offer it the packages of 2.1.99, 2.1.100 and 2.1.105.
class InstalledProductScenarioTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"minor-2.1.100.msi") + L"\" /qn"));
    }
    static void TearDownTestSuite() { RunSystemMsiexec(std::wstring(L"/x ") + kMinorProduct + L" /qn"); }
};

TEST_F(InstalledProductScenarioTest, AnotherPackageOfTheProductIsError21UnlessTheCheckIsOff)
{
    CStandInInstallScenario refused(L"minor-2.1.105.msi", L"minor.msi");
    refused.scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = refused.scenario.Run(L"/qf");
    EXPECT_EQ(21u, run.exitCode);
    EXPECT_EQ(Text21() + "\r\n", run.output);
    // The pattern and the filled text, each an error line.
    EXPECT_THAT(refused.scenario.ReadLog(), HasSubstr(std::string("[Setup] ERROR: %s") + kText21 +
                                                      "\r\n\r\n[Setup] ERROR: " + Text21() + "\r\n\r\n"));
    EXPECT_FALSE(refused.MsiexecStarted());

    CStandInInstallScenario allowed(L"minor-2.1.105.msi", L"minor.msi");
    allowed.scenario.WriteSetupIni("[Startup]\r\nAlreadyInstalledCheck=0\r\n");
    EXPECT_EQ(0u, allowed.scenario.Run(L"/qn").exitCode);
    EXPECT_EQ(allowed.Head("I", "/QN") + "\r\n", allowed.MsiexecCalls());

    // The installed package itself: a maintenance run, which keeps the installed language
    // (no transform, whatever the L option asks for).
    CStandInInstallScenario same(L"minor-2.1.100.msi", L"minor.msi");
    same.scenario.WriteFile(L"1031.mst", "");
    same.scenario.WriteFile(L"1033.mst", "");
    same.scenario.WriteSetupIni("[Startup]\r\n");
    EXPECT_EQ(0u, same.scenario.Run(L"/qn /L1031").exitCode);
    EXPECT_EQ(same.Head("I", "/QN") + "\r\n", same.MsiexecCalls());
}

struct SMinorUpgradeCase
{
    const char* settings;     // lines of [Startup] besides MinorUpgrade and the CMDLINE switch
    const wchar_t* package;   // the fixture offered
    const wchar_t* arguments;
    const wchar_t* storedBranch;  // BranchId of the installed product; null: none
    DWORD exitCode;
    // The properties as setup saved them (CMDLINE) and as they reach msiexec; with
    // "minor" true the line has no user-interface option of its own.
    const char* savedProperties;
    bool minor;
    const char* msiexecTail;
};

const char kReinstall[] = "MinorUpgrade=/qb REINSTALL=ALL\r\n";

const SMinorUpgradeCase kMinorUpgradeCases[] = {
    // Silent runs put their own option in place of the command's first word: two blanks follow.
    {kReinstall, L"minor-2.1.105.msi", L"/qn", nullptr, 0, "/QN  REINSTALL=ALL", true, " /QN REINSTALL=ALL"},
    {kReinstall, L"minor-2.1.105.msi", L"/qb!", nullptr, 0, "/QB!  REINSTALL=ALL", true, " /QB! REINSTALL=ALL"},
    // A command that names no option gets the run's in front: msiexec never shows its full
    // interface to a silent run.
    {"MinorUpgrade=REINSTALL=ALL REINSTALLMODE=vomus\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0,
     "/QN REINSTALL=ALL REINSTALLMODE=vomus", true, " /QN REINSTALL=ALL REINSTALLMODE=vomus"},
    {"MinorUpgrade=REINSTALL=ALL\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0, "/QN REINSTALL=ALL", true,
     " /QN REINSTALL=ALL"},
    // Only the command's own user-interface option gives way, wherever it stands and whichever
    // sign it begins with; any other option (a log) stays as the author wrote it.
    {"MinorUpgrade=/l*v C:\\m.log REINSTALL=ALL\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0,
     "/QN /l*v C:\\m.log REINSTALL=ALL", true, " /QN /l*v C:\\m.log REINSTALL=ALL"},
    {"MinorUpgrade=REINSTALL=ALL /qb\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0, "REINSTALL=ALL /QN", true,
     " REINSTALL=ALL /QN"},
    {"MinorUpgrade=-qb REINSTALL=ALL\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0, "/QN  REINSTALL=ALL", true,
     " /QN REINSTALL=ALL"},
    // A command without a blank, and one that is a response file: its words are the command's.
    {"MinorUpgrade=/qb\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0, "/QN", true, " /QN"},
    {"MinorUpgrade=@minor.txt\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0, "/QN  REINSTALL=ALL", true,
     " /QN REINSTALL=ALL"},
    // A response file that names no option stays one: it is not read into the saved command.
    {"MinorUpgrade=@reinstall.txt\r\n", L"minor-2.1.105.msi", L"/qb", nullptr, 0, "/QB @<folder>\\reinstall.txt",
     true, " /QB REINSTALL=ALL"},
    // The full interface keeps the command as written.
    {kReinstall, L"minor-2.1.105.msi", L"", nullptr, 0, "/qb REINSTALL=ALL", true, " /qb REINSTALL=ALL"},
    // Made silent by its properties: "/QB", then the command line's properties (which the
    // command line gives with a blank in front).
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nSilentIfCmd=1\r\n", L"minor-2.1.105.msi", L"/v A=1", nullptr, 0,
     "/QB  REINSTALL=ALL  A=1", true, " /QB REINSTALL=ALL A=1"},
    // The installed build (100) must lie above the minimum and below the maximum; otherwise
    // the run goes on as a plain one, without error 21.
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeMinBuild=100\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0, "",
     false, ""},
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeMinBuild=99\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0,
     "/QN  REINSTALL=ALL", true, " /QN REINSTALL=ALL"},
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeMaxBuild=100\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 0, "",
     false, ""},
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeMaxBuild=101\r\nMinorUpgradeMinBuild=0\r\n",
     L"minor-2.1.105.msi", L"/qn", nullptr, 0, "/QN  REINSTALL=ALL", true, " /QN REINSTALL=ALL"},
    // The installed package itself needs no minor upgrade.
    {kReinstall, L"minor-2.1.100.msi", L"/qn", nullptr, 0, "", false, ""},
    // The branch must be the installed product's, exactly.
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeBranchId=B2\r\n", L"minor-2.1.105.msi", L"/qn", L"B2", 0,
     "/QN  REINSTALL=ALL", true, " /QN REINSTALL=ALL"},
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeBranchId=B2\r\n", L"minor-2.1.105.msi", L"/qn", L"b2", 21,
     nullptr, false, nullptr},
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeBranchId=B2\r\n", L"minor-2.1.105.msi", L"/qn", nullptr, 21,
     nullptr, false, nullptr},
    // Downgrades: refused only when asked to.
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradePreventDowngrade=1\r\n", L"minor-2.1.99.msi", L"/qn", nullptr,
     31, nullptr, false, nullptr},
    {"MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradePreventDowngrade=1\r\n", L"minor-2.1.105.msi", L"/qn", nullptr,
     0, "/QN  REINSTALL=ALL", true, " /QN REINSTALL=ALL"},
    {kReinstall, L"minor-2.1.99.msi", L"/qn", nullptr, 0, "/QN  REINSTALL=ALL", true, " /QN REINSTALL=ALL"},
};

TEST_F(InstalledProductScenarioTest, MinorUpgradeRulesDecideTheCommandGivenToMsiexec)
{
    const std::wstring productKey = std::wstring(kSetupKey) + L"\\" + kMinorProduct;
    CRegistryValueScope savedCmdLine(HKEY_LOCAL_MACHINE, kSetupKey, L"CMDLINE", L"");
    for (const SMinorUpgradeCase& c : kMinorUpgradeCases)
    {
        SCOPED_TRACE(c.settings + ToUtf8(c.package) + " " + ToUtf8(c.arguments));
        CStandInInstallScenario install(c.package, L"minor.msi");
        install.scenario.WriteSetupIni(std::string("[Startup]\r\nWrite_HKLM_Software_Velmora_Setup_CMDLINE=1\r\n") +
                                       c.settings);
        install.scenario.WriteFile(L"minor.txt", "/qb REINSTALL=ALL\r\n");
        install.scenario.WriteFile(L"reinstall.txt", "REINSTALL=ALL\r\n");
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, productKey.c_str());
        SSetupRun run;
        if (c.storedBranch)
        {
            CRegistryValueScope branch(HKEY_LOCAL_MACHINE, productKey.c_str(), L"BranchId", c.storedBranch);
            run = install.scenario.Run(c.arguments);
        }
        else
        {
            run = install.scenario.Run(c.arguments);
        }
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, productKey.c_str());
        EXPECT_EQ(c.exitCode, run.exitCode) << run.output;
        // Every run here but one is silent: what it shows goes to the setup log.
        std::string log = install.scenario.ReadLog();
        if (c.exitCode == 21)
            EXPECT_THAT(log, HasSubstr("[Setup] ERROR: " + Text21() + "\r\n\r\n" + Text21() + "\r\n"));
        if (c.exitCode == 31)
            EXPECT_THAT(log, HasSubstr("\r\nA newer version of Velmora Test Minor is already installed.\r\n"));
        if (c.exitCode == kExitFailed)
            EXPECT_THAT(log, HasSubstr(std::string("\r\n") + kInternalError + "\r\nFile: "));
        if (!c.msiexecTail)
        {
            EXPECT_FALSE(install.MsiexecStarted());
            continue;
        }
        EXPECT_THAT(log, HasSubstr("[Setup] installed product version: 2.1.100\r\n"));
        std::string ui = c.minor ? "" : "/QN";
        EXPECT_EQ(install.Head("I", ui.c_str()) + c.msiexecTail + "\r\n", install.MsiexecCalls());
        std::string saved = c.savedProperties;
        size_t folder = saved.find("<folder>");
        if (folder != std::string::npos)
            saved.replace(folder, 8, ToUtf8(install.scenario.Folder()));
        EXPECT_EQ(saved, ToUtf8(ReadMachineValue(kSetupKey, L"CMDLINE")));
    }
}

// With Write_HKLM_Software_Velmora_Installed the value says after the run whether the product
// is installed: a maintenance run and a minor upgrade of the installed product leave "yes".
// The minor upgrade's command is a response file beside setup.exe, not the one of the same
// name in the current folder.
TEST_F(InstalledProductScenarioTest, AfterAMaintenanceOrMinorUpgradeRunTheInstalledValueSaysYes)
{
    struct
    {
        const wchar_t* package;
        const char* settings;
        const char* msiexecTail;
        bool minor;
    } cases[] = {
        {L"minor-2.1.100.msi", "", "", false},
        {L"minor-2.1.105.msi", "MinorUpgrade=@minor.txt\r\n", " /qb REINSTALL=ALL", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.package));
        CRegistryValueScope installed(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora", L"Installed", L"unknown");
        CStandInInstallScenario install(c.package, L"minor.msi");
        CScenario& scenario = install.scenario;
        ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"work").c_str(), nullptr));
        scenario.WriteFile(L"minor.txt", "/qb REINSTALL=ALL\r\n");
        scenario.WriteFile(L"work\\minor.txt", "PLANTED=1 /a\r\n");
        scenario.WriteSetupIni(std::string("[Startup]\r\nWrite_HKLM_Software_Velmora_Installed=1\r\n") + c.settings);
        SSetupRun run = scenario.Run(L"/qf", 120000, false, scenario.Path(L"work"));
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(install.Head("I", c.minor ? "" : "/QF") + c.msiexecTail + "\r\n", install.MsiexecCalls());
        EXPECT_EQ(L"yes", ReadMachineValue(L"SOFTWARE\\Velmora", L"Installed"));
    }
}

// Velmora Test Minor 2.1.100 installed with a user name longer than the 200 characters
// setup reads (Windows Installer reports more data than fits): it has user information and
// counts as installed, so another package of the product is error 21 and a minor upgrade
// gets its command.
class LongUserNameScenarioTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"minor-2.1.100.msi") + L"\" /qn USERNAME=" +
                                       std::wstring(250, L'u')));
    }
    static void TearDownTestSuite() { RunSystemMsiexec(std::wstring(L"/x ") + kMinorProduct + L" /qn"); }
};

TEST_F(LongUserNameScenarioTest, TheProductCountsAsInstalled)
{
    CStandInInstallScenario refused(L"minor-2.1.105.msi", L"minor.msi");
    refused.scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = refused.scenario.Run(L"/qn");
    EXPECT_EQ(21u, run.exitCode);
    EXPECT_THAT(refused.scenario.ReadLog(), HasSubstr("[Setup] detect installed product.\r\n[Setup] User: " +
                                                      std::string(200, 'u') + "\r\n"));
    EXPECT_FALSE(refused.MsiexecStarted());

    CStandInInstallScenario minor(L"minor-2.1.105.msi", L"minor.msi");
    minor.scenario.WriteSetupIni(std::string("[Startup]\r\n") + kReinstall);
    EXPECT_EQ(0u, minor.scenario.Run(L"/qn").exitCode);
    EXPECT_EQ(minor.Head("I", "") + " /QN REINSTALL=ALL\r\n", minor.MsiexecCalls());

    // The installed package itself: the maintenance run.
    CStandInInstallScenario same(L"minor-2.1.100.msi", L"minor.msi");
    same.scenario.WriteFile(L"1031.mst", "");
    same.scenario.WriteFile(L"1033.mst", "");
    same.scenario.WriteSetupIni("[Startup]\r\n");
    EXPECT_EQ(0u, same.scenario.Run(L"/qn /L1031").exitCode);
    EXPECT_EQ(same.Head("I", "/QN") + "\r\n", same.MsiexecCalls());
}

// The test program's temporary folder, where scenario folders are made, moved for the
// life of the object.
class CTemporaryFolderScope
{
public:
    explicit CTemporaryFolderScope(const wchar_t* folder)
    {
        for (const wchar_t* name : {L"TMP", L"TEMP"})
        {
            wchar_t old[MAX_PATH] = {};
            GetEnvironmentVariableW(name, old, MAX_PATH);
            m_saved.push_back(old);
            SetEnvironmentVariableW(name, folder);
        }
    }
    ~CTemporaryFolderScope()
    {
        SetEnvironmentVariableW(L"TMP", m_saved[0].c_str());
        SetEnvironmentVariableW(L"TEMP", m_saved[1].c_str());
    }

private:
    std::vector<std::wstring> m_saved;
};

// Drive R: of the test prefix is a CD-ROM drive (tools/wine-env makes it). A minor
// upgrade started from a folder below its root is error 34; a run from there that is no
// minor upgrade goes on.
TEST_F(InstalledProductScenarioTest, MinorUpgradeFromASubfolderOfACdRomIsError34)
{
    if (GetDriveTypeW(L"R:\\") != DRIVE_CDROM)
        GTEST_SKIP() << "drive R: is no CD-ROM drive in this Wine prefix (tools/wine-env makes one in a new prefix)";
    std::unique_ptr<CStandInInstallScenario> install;
    {
        CTemporaryFolderScope onCdRom(L"R:\\");
        install.reset(new CStandInInstallScenario(L"minor-2.1.105.msi", L"minor.msi"));
    }
    CScenario& scenario = install->scenario;
    ASSERT_EQ(L"R:\\", scenario.Folder().substr(0, 3));
    const char kText34[] =
        "An update cannot be started from a subfolder of a CD-ROM. Start it from the root folder of the disc.";
    scenario.WriteSetupIni("[Startup]\r\nMinorUpgrade=/qb REINSTALL=ALL\r\n");
    SSetupRun refused = scenario.Run(L"/qf");
    EXPECT_EQ(34u, refused.exitCode);
    EXPECT_EQ(std::string(kText34) + "\r\n", refused.output);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] Drive: R:\\\r\n[Setup] DrivePath: " + ToUtf8(scenario.Folder()) +
                                              "\\\r\n[Setup] Drive Type: DRIVE_CDROM - The drive is a CD-ROM drive."
                                              "\r\n\r\n"));
    EXPECT_FALSE(install->MsiexecStarted());

    for (const char* settings : {"AlreadyInstalledCheck=0\r\n", "MinorUpgrade=/qb REINSTALL=ALL\r\nMinorUpgradeMaxBuild=100\r\n"})
    {
        SCOPED_TRACE(settings);
        install->ForgetMsiexecCalls();
        scenario.WriteSetupIni(std::string("[Startup]\r\n") + settings);
        EXPECT_EQ(0u, scenario.Run(L"/qf").exitCode);
        EXPECT_EQ(install->Head("I", "/QF") + "\r\n", install->MsiexecCalls());
    }
}

// --- runs of a product that is not installed ---

class RunOptionsScenarioTest : public ::testing::Test
{
protected:
    RunOptionsScenarioTest()
    {
        CreateDirectoryW(scenario.Path(L"pre").c_str(), nullptr);
        scenario.AddStandIn(L"pre\\pre.exe", "Record=" + ToUtf8(scenario.Path(L"pre-calls.txt")) + "\r\n");
    }
    // One prerequisite beside setup with an argument for each user-interface mode.
    static std::string Prerequisite()
    {
        return "[RunPrereq]\r\n1=pre.exe\r\n[PrereqDir]\r\n1=pre\r\n[PrereqOS]\r\n1=All\r\n[PrereqCmd]\r\n1=/full\r\n"
               "[PrereqSilentCmd]\r\n1=/quiet\r\n[PrereqSilentQBCmd]\r\n1=/basic\r\n";
    }
    std::string PrerequisiteCalls() const
    {
        return scenario.Exists(L"pre-calls.txt") ? scenario.ReadFile(L"pre-calls.txt") : "";
    }

    CStandInInstallScenario install;
    CScenario& scenario = install.scenario;
};

// The package, its transforms (MstFolder below it) and the engine installer come from
// PackageFolder, relative or absolute; prerequisites stay relative to setup's own folder.
TEST_F(RunOptionsScenarioTest, PackageFolderHoldsThePackageAndTransformsWhilePrerequisitesStayBesideSetup)
{
    CreateDirectoryW(scenario.Path(L"pkg").c_str(), nullptr);
    CreateDirectoryW(scenario.Path(L"pkg\\lang").c_str(), nullptr);
    scenario.AddStandIn(L"pkg\\instmsiw.exe", "Record=" + ToUtf8(scenario.Path(L"instmsiw-calls.txt")) + "\r\n");
    ASSERT_TRUE(MoveFileW(install.PackagePath().c_str(), scenario.Path(L"pkg\\product.msi").c_str()));
    scenario.WriteFile(L"pkg\\lang\\1031.mst", "");
    scenario.WriteFile(L"pkg\\lang\\1033.mst", "");
    std::string package = ToUtf8(scenario.Path(L"pkg\\product.msi"));
    std::string transform = ToUtf8(scenario.Path(L"pkg\\lang\\1031.mst"));
    for (const std::string& folder : {std::string("pkg"), ToUtf8(scenario.Path(L"pkg"))})
    {
        install.ForgetMsiexecCalls();
        DeleteFileW(scenario.Path(L"pre-calls.txt").c_str());
        DeleteFileW(scenario.Path(L"instmsiw-calls.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\nPackageFolder=" + folder + "\r\nMstFolder=lang\r\nMsiVersion=99.0\r\n" +
                               Prerequisite());
        SSetupRun run = scenario.Run(L"/qn /L1031");
        EXPECT_EQ(0u, run.exitCode) << folder;
        EXPECT_EQ(install.Head("I", "/QN", package) + " TRANSFORMS=\"" + transform + "\"\r\n", install.MsiexecCalls())
            << folder;
        EXPECT_THAT(PrerequisiteCalls(), HasSubstr(ToUtf8(scenario.Path(L"pre\\pre.exe")) + "\" /quiet")) << folder;
        EXPECT_THAT(scenario.ReadFile(L"instmsiw-calls.txt"), StartsWith("\"" + ToUtf8(scenario.Path(L"pkg\\instmsiw.exe"))))
            << folder;
    }
}

// A drive-relative PackageFolder would be the drive's current folder, here a downloads
// folder holding a package and an engine installer of its own: nothing of it runs.
TEST_F(RunOptionsScenarioTest, ADriveRelativePackageFolderIsRefused)
{
    std::wstring downloads = scenario.Path(L"downloads");
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((downloads + L"\\pkg").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(install.PackagePath().c_str(), (downloads + L"\\pkg\\product.msi").c_str(), FALSE));
    scenario.AddStandIn(L"downloads\\pkg\\instmsiw.exe", "Record=" + ToUtf8(scenario.Path(L"planted-calls.txt")) + "\r\n");
    std::string driveRelative = ToUtf8(scenario.Folder().substr(0, 2)) + "pkg";
    scenario.WriteSetupIni("[Startup]\r\nPackageFolder=" + driveRelative + "\r\nMsiVersion=99.0\r\n");
    SSetupRun run = scenario.Run(L"/qn", 120000, false, downloads);
    EXPECT_EQ(6u, run.exitCode) << scenario.ReadLog();
    EXPECT_FALSE(scenario.Exists(L"planted-calls.txt"));
    EXPECT_FALSE(install.MsiexecStarted());
}

// SilentIfCmd: properties on the command line make the run silent for setup's decisions
// (msiexec gets "/QB", prerequisites their silent arguments) while messages still show.
TEST_F(RunOptionsScenarioTest, SilentIfCmdGivesMsiexecQbWhileMessagesStillShow)
{
    const char kFinished[] = "Setup has finished successfully.";
    scenario.WriteSetupIni("[Startup]\r\nSilentIfCmd=1\r\nFinishMessage=1\r\n" + Prerequisite());
    SSetupRun run = scenario.Run(L"/v A=1");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(install.Head("I", "/QB") + " A=1\r\n", install.MsiexecCalls());
    EXPECT_THAT(PrerequisiteCalls(), HasSubstr("\" /quiet\r\n"));
    EXPECT_EQ(std::string(kFinished) + "\r\n", run.output);
    std::string log = scenario.ReadLog();
    ASSERT_NE(std::string::npos, log.find(kFinished));
    EXPECT_EQ(log.find(kFinished), log.rfind(kFinished)) << "only the error line, not the shown text";

    // A continuation after a restart stays as it was started.
    install.ForgetMsiexecCalls();
    DeleteFileW(scenario.Path(L"pre-calls.txt").c_str());
    SSetupRun continued = scenario.Run(L"/v IS_CONT_AFTER_REBOOT=1");
    EXPECT_EQ(0u, continued.exitCode);
    EXPECT_EQ(install.Head("I", "") + " IS_CONT_AFTER_REBOOT=1\r\n", install.MsiexecCalls());
    EXPECT_THAT(PrerequisiteCalls(), HasSubstr("\" /full\r\n"));

    // Only a property of that name marks a continuation, not a value that holds it.
    install.ForgetMsiexecCalls();
    SSetupRun noted = scenario.Run(L"/v NOTE=IS_CONT_AFTER_REBOOT");
    EXPECT_EQ(0u, noted.exitCode);
    EXPECT_EQ(install.Head("I", "/QB") + " NOTE=IS_CONT_AFTER_REBOOT\r\n", install.MsiexecCalls());

    // Without properties nothing changes either.
    install.ForgetMsiexecCalls();
    EXPECT_EQ(0u, scenario.Run(L"/qf").exitCode);
    EXPECT_EQ(install.Head("I", "/QF") + "\r\n", install.MsiexecCalls());
}

// Administrative installs and advertisements run no prerequisites; the transform is
// " /t " for an advertisement; an advertisement chooses its language without the dialog.
TEST_F(RunOptionsScenarioTest, AdministrativeAndAdvertisingRunsShapeTheLineAndRunNoPrerequisites)
{
    scenario.WriteFile(L"1031.mst", "");
    scenario.WriteFile(L"1033.mst", "");
    const std::string transform = "\"" + ToUtf8(scenario.Path(L"1031.mst")) + "\"";
    struct
    {
        const char* settings;
        const wchar_t* arguments;
        std::string line;
    } cases[] = {
        {"", L"/a /qn /L1031", install.Head("A", "/QN") + " TRANSFORMS=" + transform},
        {"Admin=1\r\n", L"/qn /L1031", install.Head("A", "/QN") + " TRANSFORMS=" + transform},
        {"", L"/jm /qn /L1031", install.Head("JM", "/QN") + " /t " + transform},
        // A fixed language and no L option: the advertisement takes no transform, and asks nothing.
        {"FixedLanguage=1031\r\n", L"/j", install.Head("J", "")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.arguments) + " " + c.settings);
        install.ForgetMsiexecCalls();
        scenario.WriteSetupIni(std::string("[Startup]\r\n") + c.settings + Prerequisite());
        SSetupRun run = scenario.Run(c.arguments);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(c.line + "\r\n", install.MsiexecCalls());
        EXPECT_FALSE(scenario.Exists(L"pre-calls.txt"));
        EXPECT_THAT(scenario.ReadLog(), Not(HasSubstr("Run Prerequisites List")));
    }
}

// Configuration that the program cannot work with ends the run before msiexec as an
// internal error naming the check's source file and line.
TEST_F(RunOptionsScenarioTest, ConfigurationFaultsAreInternalErrorsBeforeMsiexec)
{
    // A drive-relative transform folder names the current folder (here setup's own, which
    // holds "lang"), not one below the package.
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"lang").c_str(), nullptr));
    for (const std::string& settings :
         {std::string("[Startup]\r\nMstFolder=no such folder\r\n"),
          std::string("[Startup]\r\n[Aliases]\r\nINSTALLDIR=TARGETDIR\r\nCOMPANY=\r\n"),
          "[Startup]\r\nMstFolder=" + ToUtf8(scenario.Folder().substr(0, 2)) + "lang\r\n"})
    {
        SCOPED_TRACE(settings);
        scenario.WriteSetupIni(settings);
        SSetupRun run = scenario.Run(L"/qf");
        EXPECT_EQ(kExitFailed, run.exitCode);
        EXPECT_THAT(run.output, StartsWith(std::string(kInternalError) + "\r\nFile: "));
        EXPECT_THAT(run.output, HasSubstr(".cpp\r\nLine: "));
        EXPECT_FALSE(install.MsiexecStarted());
    }
}
}  // namespace
