// setup.exe with an upgrade list (a really installed older product at 5.0.1 and a
// recording upgrade command) and with a run list whose permissions the package's msiexec
// (a stand-in) writes.
#include "scenariokit.h"
#include <gmock/gmock.h>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const wchar_t kUpgradeProductCode[] = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A005}";

std::wstring ProgramFiles32()
{
    wchar_t value[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"ProgramFiles(x86)", value, MAX_PATH))
        GetEnvironmentVariableW(L"ProgramFiles", value, MAX_PATH);
    return value;
}

class UpgradeScenarioTest : public ::testing::Test
{
protected:
    UpgradeScenarioTest() : location(scenario.Folder())
    {
        CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE);
        CreateDirectoryW(scenario.Path(L"up").c_str(), nullptr);
        record = ToUtf8(scenario.Path(L"upgrade-calls.txt"));
        scenario.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) + "\r\n");
    }
    ~UpgradeScenarioTest() override { RunSystemMsiexec(std::wstring(L"/x ") + kUpgradeProductCode + L" /qn"); }

    void WriteIni(const std::string& version, const std::string& arguments = "/s",
                  const std::string& program = "up\\upgrade.exe") const
    {
        scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=" + program + " " + arguments +
                               " [INSTALLDIR]\r\nProductVersion=" + version +
                               "\r\nProductCode=" + ToUtf8(kUpgradeProductCode) + "\r\n");
    }

    CScenario scenario;
    CInstallerLocationScope location;
    std::string record;
};

TEST_F(UpgradeScenarioTest, TheMatchingProductsCommandRunsInsteadOfMsiexec)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn"));
    std::wstring productFolder = ProgramFiles32() + L"\\Velmora Test Upgrade\\";
    // Only the program is quoted: an argument holding ".exe" stays an argument, and a
    // program written in quotes (its folder holding a blank and ".exe") ends at its quote.
    CreateDirectoryW(scenario.Path(L"up.exe kit").c_str(), nullptr);
    struct
    {
        const char* version;
        int commandExit;
        DWORD setupExit;
        const char* arguments;
        const char* program;
        const wchar_t* standIn;
    } cases[] = {{"5.0.1", 0, 0, "/s", "up\\upgrade.exe", L"up\\upgrade.exe"},
                 {"5.0.1", 5, 1, "/s", "up\\upgrade.exe", L"up\\upgrade.exe"},
                 {"5.0.1.0", 0, 22, "/s", "up\\upgrade.exe", L"up\\upgrade.exe"},
                 {"5.0.1", 0, 0, "/s HELPER=helper.exe", "up\\upgrade.exe", L"up\\upgrade.exe"},
                 {"5.0.1", 0, 0, "/s HELPER=helper.exe", "\"up.exe kit\\upgrade.exe\"", L"up.exe kit\\upgrade.exe"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.program);
        DeleteFileW(scenario.Path(L"upgrade-calls.txt").c_str());
        scenario.AddStandIn(c.standIn, "Record=" + record + "\r\nExitCode=" + std::to_string(c.commandExit));
        WriteIni(c.version, c.arguments, c.program);
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(c.setupExit, run.exitCode) << c.version << " " << c.commandExit << " " << c.arguments;
        std::string log = scenario.ReadLog();
        EXPECT_THAT(log, HasSubstr("[Setup] Upgrade [version founded] = 5.0.1\r\n\r\n"));
        if (c.setupExit == 22)
        {
            EXPECT_FALSE(scenario.Exists(L"upgrade-calls.txt"));
            continue;
        }
        // The unquoted placeholder is filled as written: the folder, blanks and all, without
        // quotes of its own.
        std::string line = "\"" + ToUtf8(scenario.Path(c.standIn)) + "\" " + c.arguments + " " +
                           ToUtf8(productFolder);
        EXPECT_THAT(log, HasSubstr("[Setup] Upgrade =" + line + "\r\n\r\n[Setup] Upgrade ExitCode=" +
                                   std::to_string(c.commandExit) + "\r\n\r\n"));
        EXPECT_THAT(scenario.ReadFile(L"upgrade-calls.txt"), HasSubstr(line));
    }
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
}

// What the upgrade program's C runtime hands it: the author's quotes around the placeholder
// keep the product's folder (which ends with a backslash) one argument and the switches
// after it their own; a switch written directly after ".exe" is an argument too.
TEST_F(UpgradeScenarioTest, QuotedFoldersAndSwitchesAfterExeReachTheProgramAsWritten)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn"));
    const std::string folder = ToUtf8(ProgramFiles32()) + "\\Velmora Test Upgrade\\";
    const std::string code = ToUtf8(kUpgradeProductCode);
    scenario.AddStandIn(L"up\\upgrade.exe", "RecordArgs=" + ToUtf8(scenario.Path(L"upgrade-args.txt")) + "\r\n");
    std::string unquoted;  // the folder's words, each an argument
    for (size_t start = 0, blank; start <= folder.size(); start = blank + 1)
    {
        blank = folder.find(' ', start);
        if (blank == std::string::npos)
            blank = folder.size();
        unquoted += "<" + folder.substr(start, blank - start) + ">";
    }
    struct
    {
        const char* path;
        std::string arguments;
    } cases[] = {
        {"up\\upgrade.exe /p \"[INSTALLDIR]\" /s", "</p><" + folder + "></s>"},
        {"up\\upgrade.exe \"/D=[INSTALLDIR]\" /s", "</D=" + folder + "></s>"},
        {"up\\upgrade.exe /s \"[INSTALLDIR]\"", "</s><" + folder + ">"},
        {"up\\upgrade.exe /p \"[INSTALLDIR]logs\\\" /s", "</p><" + folder + "logs\\></s>"},
        {"up\\upgrade.exe /p \"[INSTALLDIR]sub dir\" /s", "</p><" + folder + "sub dir></s>"},
        // Unquoted, the folder is filled in as written: its blanks separate arguments.
        {"up\\upgrade.exe /s [INSTALLDIR]", "</s>" + unquoted},
        {"up\\upgrade.exe/s [INSTALLDIR]", "</s>" + unquoted},
        {"up\\upgrade.exe/s /p \"[INSTALLDIR]\"", "</s></p><" + folder + ">"},
        {"\"up\\upgrade.exe\"/s [INSTALLDIR]", "</s>" + unquoted},
        {"up\\upgrade.exe /S /D=[INSTALLDIR]", "</S></D=" + unquoted.substr(1)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        DeleteFileW(scenario.Path(L"upgrade-args.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=" + std::string(c.path) +
                               "\r\nProductVersion=5.0.1\r\nProductCode=" + code + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0u, run.exitCode) << scenario.ReadLog();
        EXPECT_EQ(c.arguments + "\r\n", scenario.ReadFile(L"upgrade-args.txt"));
    }
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] Upgrade =\"" + ToUtf8(scenario.Path(L"up\\upgrade.exe")) +
                                              "\" /S /D=" + folder + "\r\n\r\n"));
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
}

// An upgrade program the author names by its full path (a drive path, in quotes or not, or a
// UNC path) is that file: setup's folder goes only in front of a relative one.
TEST_F(UpgradeScenarioTest, AnUpgradeProgramNamedByItsFullPathRuns)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn"));
    const std::string code = ToUtf8(kUpgradeProductCode);
    CreateDirectoryW(scenario.Path(L"up kit").c_str(), nullptr);
    scenario.AddStandIn(L"up\\upgrade.exe", "RecordArgs=" + ToUtf8(scenario.Path(L"upgrade-args.txt")) + "\r\n");
    scenario.AddStandIn(L"up kit\\upgrade.exe", "RecordArgs=" + ToUtf8(scenario.Path(L"upgrade-args.txt")) + "\r\n");
    // The same file through the administrative share of its drive: \\localhost\C$\...
    std::wstring unc = L"\\\\localhost\\" + scenario.Path(L"up\\upgrade.exe").substr(0, 1) + L"$" +
                       scenario.Path(L"up\\upgrade.exe").substr(2);
    struct
    {
        std::string path;
        const wchar_t* program;
    } cases[] = {
        {ToUtf8(scenario.Path(L"up\\upgrade.exe")) + " /s", L"up\\upgrade.exe"},
        {"\"" + ToUtf8(scenario.Path(L"up kit\\upgrade.exe")) + "\" /s", L"up kit\\upgrade.exe"},
        {ToUtf8(scenario.Path(L"up\\upgrade.exe")) + "/s", L"up\\upgrade.exe"},
        {ToUtf8(unc) + " /s", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        DeleteFileW(scenario.Path(L"upgrade-args.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=" + c.path + "\r\nProductVersion=5.0.1\r\nProductCode=" +
                               code + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        std::string log = scenario.ReadLog();
        if (c.program)
            EXPECT_THAT(log, HasSubstr("[Setup] Upgrade =\"" + ToUtf8(scenario.Path(c.program)) + "\" /s\r\n\r\n"));
        else
            EXPECT_THAT(log, HasSubstr("[Setup] Upgrade =\"" + ToUtf8(unc) + "\" /s\r\n\r\n"));
        // A UNC path needs the administrative share, which the test system may not offer:
        // there the command line alone shows the program's place.
        if (c.program)
        {
            EXPECT_THAT(log, Not(HasSubstr("Upgrade did not start")));
            EXPECT_EQ(0u, run.exitCode) << log;
            EXPECT_EQ("</s>\r\n", scenario.ReadFile(L"upgrade-args.txt"));
        }
    }
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
}

// Every placeholder the author wrote is filled, not only the first of its kind: a program
// never wants the text "[INSTALLDIR]" itself. Each one follows its own place: quoted ones
// with their trailing backslash doubled, unquoted ones as written.
TEST_F(UpgradeScenarioTest, EveryPlaceholderOfTheCommandIsFilled)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn"));
    const std::wstring installed = ProgramFiles32() + L"\\Velmora Test Upgrade";
    CScratchFolder::WriteFile((installed + L"\\lang.ini").c_str(), "[UI]\r\nLang=1\r\n");
    const std::string folder = ToUtf8(installed) + "\\";
    // Unquoted, the folder's blanks part it into several arguments, as the author wrote it.
    std::string parted = folder;
    for (size_t at = parted.find(' '); at != std::string::npos; at = parted.find(' ', at + 2))
        parted.replace(at, 1, "><");
    scenario.AddStandIn(L"up\\upgrade.exe", "RecordArgs=" + ToUtf8(scenario.Path(L"upgrade-args.txt")) + "\r\n");
    struct
    {
        const char* path;
        std::string arguments;
    } cases[] = {
        {"up\\upgrade.exe /p \"[INSTALLDIR]\" /log \"[INSTALLDIR]up.log\"",
         "</p><" + folder + "></log><" + folder + "up.log>"},
        {"up\\upgrade.exe /D=[INSTALLDIR]a /E=[INSTALLDIR]b", "</D=" + parted + "a></E=" + parted + "b>"},
        {"up\\upgrade.exe \"[INSTALLDIR]\" \"[INSTALLDIR]\"", "<" + folder + "><" + folder + ">"},
        {"up\\upgrade.exe /L=[ProductLanguage] /M=\"[ProductLanguage]\" [INSTALLDIR]x[ProductLanguage]",
         "</L=1049></M=1049><" + parted + "x1049>"},
    };
    std::vector<std::string> recorded;
    for (const auto& c : cases)
    {
        DeleteFileW(scenario.Path(L"upgrade-args.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=" + std::string(c.path) +
                               "\r\nProductVersion=5.0.1\r\nProductCode=" + ToUtf8(kUpgradeProductCode) +
                               "\r\nProductLanguageIniFileName=lang.ini\r\nProductLanguageIniSection=UI\r\n"
                               "ProductLanguageIniKey=Lang\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0u, run.exitCode) << scenario.ReadLog();
        recorded.push_back(scenario.Exists(L"upgrade-args.txt") ? scenario.ReadFile(L"upgrade-args.txt") : "");
    }
    DeleteFileW((installed + L"\\lang.ini").c_str());
    for (size_t i = 0; i < recorded.size(); ++i)
    {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(cases[i].arguments + "\r\n", recorded[i]);
    }
}

// A product that records no folder (no InstallLocation: pidkey.msi is installed with user
// information but sets none), and an entry without a language setting, fill the
// placeholders with nothing, as written: a place the author quoted stays an (empty) argument.
TEST_F(UpgradeScenarioTest, AProductWithoutAFolderFillsThePlaceholdersWithNothing)
{
    const std::wstring product = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A002}";
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"pidkey.msi") + L"\" /qn PIDKEY=1234567"));
    scenario.AddStandIn(L"up\\upgrade.exe", "RecordArgs=" + ToUtf8(scenario.Path(L"upgrade-args.txt")) + "\r\n");
    struct
    {
        const char* path;
        const char* arguments;
    } cases[] = {
        // Unquoted, nothing is filled in as written: the author's quotes alone keep a place.
        {"up\\upgrade.exe /p [INSTALLDIR] /s", "</p></s>"},
        {"up\\upgrade.exe /D=[INSTALLDIR] /s", "</D=></s>"},
        {"up\\upgrade.exe /p \"[INSTALLDIR]\" /s", "</p><></s>"},
        // No language setting either.
        {"up\\upgrade.exe /L [ProductLanguage] /s", "</L></s>"},
        {"up\\upgrade.exe /L=[ProductLanguage] /s", "</L=></s>"},
        {"up\\upgrade.exe /p [INSTALLDIR] /L \"[ProductLanguage]\" /s", "</p></L><></s>"},
    };
    std::vector<std::string> recorded;
    std::vector<DWORD> exits;
    for (const auto& c : cases)
    {
        DeleteFileW(scenario.Path(L"upgrade-args.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=" + std::string(c.path) +
                               "\r\nProductVersion=1.0.0\r\nProductCode=" + ToUtf8(product) + "\r\n");
        exits.push_back(scenario.Run(L"/qn").exitCode);
        recorded.push_back(scenario.Exists(L"upgrade-args.txt") ? scenario.ReadFile(L"upgrade-args.txt") : "");
    }
    RunSystemMsiexec(L"/x " + product + L" /qn");
    for (size_t i = 0; i < recorded.size(); ++i)
    {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(0u, exits[i]);
        EXPECT_EQ(std::string(cases[i].arguments) + "\r\n", recorded[i]);
    }
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
}

// An upgrade command that ends with 3010 (restart required) or 1641 (restart started) has
// upgraded the product: the next entry is not tried and the run reports the pending
// restart with 3010. Any other code is a failure (exit code 1 when no command succeeded).
TEST_F(UpgradeScenarioTest, AnUpgradeEndingWithARestartCodeIsDoneAndReports3010)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn"));
    const std::string code = ToUtf8(kUpgradeProductCode);
    scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=up\\first.exe /s\r\nProductVersion=5.0.1\r\n"
                           "ProductCode=" + code + "\r\n[Upgrade2]\r\nPath=up\\second.exe /s\r\n"
                           "ProductVersion=5.0.1\r\nProductCode=" + code + "\r\n");
    scenario.AddStandIn(L"up\\second.exe", "Record=" + record + "\r\nExitCode=1603\r\n");
    struct
    {
        int commandExit;
        DWORD setupExit;
        bool secondRuns;
    } cases[] = {{3010, 3010, false}, {1641, 3010, false}, {0, 0, false}, {1603, 1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.commandExit);
        DeleteFileW(scenario.Path(L"upgrade-calls.txt").c_str());
        scenario.AddStandIn(L"up\\first.exe", "Record=" + record + "\r\nExitCode=" + std::to_string(c.commandExit));
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(c.setupExit, run.exitCode) << scenario.ReadLog();
        std::string calls = scenario.ReadFile(L"upgrade-calls.txt");
        EXPECT_THAT(calls, HasSubstr("first.exe\" /s"));
        EXPECT_EQ(c.secondRuns, calls.find("second.exe") != std::string::npos) << calls;
    }
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
}

// The product's language comes from the ini file the entry names in the product's folder: a
// name with a folder part names that file, not one of the same name directly in the folder.
TEST_F(UpgradeScenarioTest, AProductIniNameWithAFolderPartNamesThatFile)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn"));
    const std::wstring folder = ProgramFiles32() + L"\\Velmora Test Upgrade";
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\config").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    CScratchFolder::WriteFile((folder + L"\\config\\lang.ini").c_str(), "[UI]\r\nLang=1\r\n");
    CScratchFolder::WriteFile((folder + L"\\lang.ini").c_str(), "[UI]\r\nLang=0\r\n");
    scenario.AddStandIn(L"up\\upgrade.exe", "RecordArgs=" + ToUtf8(scenario.Path(L"upgrade-args.txt")) + "\r\n");
    const std::string code = ToUtf8(kUpgradeProductCode);
    for (const char* name : {"config\\lang.ini", "config/lang.ini"})
    {
        SCOPED_TRACE(name);
        DeleteFileW(scenario.Path(L"upgrade-args.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\n[Upgrade1]\r\nPath=up\\upgrade.exe /L=[ProductLanguage]\r\n"
                               "ProductVersion=5.0.1\r\nProductCode=" + code + "\r\nProductLanguageIniFileName=" +
                               name + "\r\nProductLanguageIniSection=UI\r\nProductLanguageIniKey=Lang\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0u, run.exitCode) << scenario.ReadLog();
        EXPECT_EQ("</L=1049>\r\n", scenario.ReadFile(L"upgrade-args.txt"));
    }
    // Only the file directly in the folder: the named one is missing (error 4).
    DeleteFileW((folder + L"\\config\\lang.ini").c_str());
    EXPECT_EQ(4u, scenario.Run(L"/qn").exitCode);
    DeleteFileW((folder + L"\\lang.ini").c_str());
    RemoveDirectoryW((folder + L"\\config").c_str());
}

// A product installed with a user name longer than the 200 characters setup reads has user
// information all the same: it is installed, and its upgrade command runs.
TEST_F(UpgradeScenarioTest, AProductWithALongUserNameIsInstalled)
{
    ASSERT_EQ(0u, RunSystemMsiexec(L"/i \"" + Fixture(L"upgrade.msi") + L"\" /qn USERNAME=" +
                                   std::wstring(250, L'u')));
    scenario.AddStandIn(L"up\\upgrade.exe", "Record=" + record + "\r\n");
    WriteIni("5.0.1");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] detect installed product.\r\n[Setup] User: " + std::string(200, 'u') +
                               "\r\n[Setup] Company: "));
    EXPECT_THAT(scenario.ReadFile(L"upgrade-calls.txt"), HasSubstr("upgrade.exe\" /s"));
}

TEST_F(UpgradeScenarioTest, NoInstalledProductIsSetupError22)
{
    WriteIni("5.0.1");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(22u, run.exitCode);
    EXPECT_THAT(scenario.ReadLog(), Not(HasSubstr("[Setup] Upgrade")));
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));
}

// The run list: the stand-in msiexec writes the permissions as the product's package would.
TEST(RunListScenarioTest, PermittedApplicationsStartFromDirAfterASuccessfulInstall)
{
    CScenario scenario;
    CInstallerLocationScope location(scenario.Folder());
    CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE);
    std::wstring dir = ProgramFiles32() + L"\\TestProd\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring app = dir + L"app.exe";
    ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"standin.exe").c_str(), app.c_str(), FALSE));
    std::string record = ToUtf8(scenario.Path(L"app-calls.txt"));
    HANDLE file = CreateFileW((app + L".standin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string behaviour = "[StandIn]\r\nRecord=" + record + "\r\nExitCode=7\r\n";
    DWORD written = 0;
    WriteFile(file, behaviour.data(), static_cast<DWORD>(behaviour.size()), &written, nullptr);
    CloseHandle(file);
    const std::string key = "HKLM\\SOFTWARE\\Velmora\\Setup\\Run|";
    scenario.AddStandIn(L"msiexec.exe", "Registry1=" + key + "Dir|" + ToUtf8(dir) + "\r\nRegistry2=" + key +
                                            "1|yes\r\nRegistry3=" + key + "Key1| -k\r\nRegistry4=" + key + "2|Yes\r\n");
    scenario.WriteSetupIni("[Startup]\r\n[Run]\r\n1=app.exe -a\r\n2=app.exe -b\r\n");

    SSetupRun run = scenario.Run(L"/qn");
    std::string log = scenario.ReadLog();
    DeleteFileW((app + L".standin").c_str());
    DeleteFileW(app.c_str());
    RemoveDirectoryW(dir.c_str());
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_THAT(log, HasSubstr("[Setup] Run?=app.exe -a\r\n\r\n[Setup] Run=\"" + ToUtf8(dir) +
                               "app.exe\" -a -k\r\n\r\n[Setup] RunExitCode=7\r\n\r\n[Setup] Run?=app.exe -b\r\n\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("-b\r\n\r\n[Setup] Run=")));
    EXPECT_THAT(scenario.ReadFile(L"app-calls.txt"), HasSubstr("app.exe\" -a -k"));
}

// A run-list application that cannot start (its file is no program) is logged as not
// started, never with an exit code of 0; the list goes on.
TEST(RunListScenarioTest, AnApplicationThatCannotStartIsLoggedAsNotStarted)
{
    CScenario scenario;
    CInstallerLocationScope location(scenario.Folder());
    CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE);
    CreateDirectoryW(scenario.Path(L"apps").c_str(), nullptr);
    scenario.WriteFile(L"apps\\broken.exe", "this is no program\r\n");
    scenario.AddStandIn(L"apps\\app.exe", "ExitCode=7\r\n");
    std::string dir = ToUtf8(scenario.Path(L"apps")) + "\\";
    const std::string key = "HKLM\\SOFTWARE\\Velmora\\Setup\\Run|";
    scenario.AddStandIn(L"msiexec.exe", "Registry1=" + key + "Dir|" + dir + "\r\nRegistry2=" + key +
                                            "1|yes\r\nRegistry3=" + key + "2|yes\r\n");
    scenario.WriteSetupIni("[Startup]\r\n[Run]\r\n1=broken.exe /s\r\n2=app.exe /s\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode);
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] Run=\"" + dir + "broken.exe\" /s\r\n\r\n[Setup] ERROR: Run did not start: "));
    EXPECT_THAT(log, Not(HasSubstr("[Setup] RunExitCode=0")));
    EXPECT_THAT(log, HasSubstr("[Setup] Run=\"" + dir + "app.exe\" /s\r\n\r\n[Setup] RunExitCode=7\r\n\r\n"));
}
}  // namespace
