// setup.exe's checks before anything is installed, run as a whole in laid-out folders: the
// command line, the package choice, the installed product, the Windows version range, the
// required Windows update, the Windows Installer engine, and the program's msi.dll imports.
#include "scenariokit.h"
#include <gmock/gmock.h>
#include <msi.h>
#include <algorithm>
#include <memory>
#include <regex>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const char kText3[] = "The command line is not valid.";
const wchar_t kPidKeyProduct[] = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A002}";

std::string Ansi(const std::wstring& text)
{
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes - 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

DWORD RunAndWait(std::wstring commandLine)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateTestProcess(nullptr, &commandLine[0], FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xDEADBEEF;
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 0xDEADBEEF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::wstring SystemMsiexec()
{
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\msiexec.exe";
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Puts a stand-in over a program of the system for the life of the object.
class CSystemProgramStandIn
{
public:
    CSystemProgramStandIn(const CScenario& scenario, const std::wstring& path, const std::string& behaviour)
        : m_path(path), m_saved(path + L".saved")
    {
        std::wstring name = path.substr(path.rfind(L'\\') + 1);
        m_hadOriginal = MoveFileExW(m_path.c_str(), m_saved.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        scenario.AddStandIn(name.c_str(), behaviour);
        CopyFileW(scenario.Path(name.c_str()).c_str(), m_path.c_str(), FALSE);
        CopyFileW(scenario.Path((name + L".standin").c_str()).c_str(), (m_path + L".standin").c_str(), FALSE);
    }
    ~CSystemProgramStandIn()
    {
        DeleteFileW((m_path + L".standin").c_str());
        DeleteFileW(m_path.c_str());
        if (m_hadOriginal)
            MoveFileExW(m_saved.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    CSystemProgramStandIn(const CSystemProgramStandIn&) = delete;
    CSystemProgramStandIn& operator=(const CSystemProgramStandIn&) = delete;

private:
    std::wstring m_path, m_saved;
    bool m_hadOriginal;
};

std::wstring WindowsFolder()
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return windows;
}

// The wmic.exe that setup sees: 32-bit programs the one in syswow64, 64-bit ones the one in
// system32.
class CWmicStandIn : public CSystemProgramStandIn
{
public:
    CWmicStandIn(const CScenario& scenario, const std::string& behaviour)
        : CSystemProgramStandIn(scenario,
                                WindowsFolder() + (sizeof(void*) == 4 ? L"\\syswow64" : L"\\system32") +
                                    L"\\wbem\\wmic.exe",
                                behaviour)
    {
    }
};

// Removes a machine registry key (in this program's view, which is setup's) with
// everything below it when it goes.
struct CMachineKeyRemover
{
    CMachineKeyRemover(const wchar_t* key, bool remove) : key(key), remove(remove) {}
    ~CMachineKeyRemover()
    {
        if (remove)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    std::wstring key;
    bool remove;
};

bool MachineKeyExists(const wchar_t* key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// For the life of the object the shell opens ".chm" documents with the given command. The
// classes are the machine's as setup's view sees them (Wine gives a 32-bit program classes
// of its own and does not merge the user's into them).
class CHelpAssociationScope
{
public:
    explicit CHelpAssociationScope(const std::wstring& command)
        : m_extensionKey(kExtensionKey, !MachineKeyExists(kExtensionKey)),
          m_classKey(kClassKey, true),
          m_extension(HKEY_LOCAL_MACHINE, kExtensionKey, L"", kClassName),
          m_command(HKEY_LOCAL_MACHINE, kCommandKey, L"", command.c_str())
    {
    }

private:
    static constexpr const wchar_t* kExtensionKey = L"Software\\Classes\\.chm";
    static constexpr const wchar_t* kClassName = L"VelmoraTest.HelpViewer";
    static constexpr const wchar_t* kClassKey = L"Software\\Classes\\VelmoraTest.HelpViewer";
    static constexpr const wchar_t* kCommandKey = L"Software\\Classes\\VelmoraTest.HelpViewer\\shell\\open\\command";

    // Declared first, so the keys go after the values are put back.
    CMachineKeyRemover m_extensionKey;
    CMachineKeyRemover m_classKey;
    CRegistryValueScope m_extension;
    CRegistryValueScope m_command;
};

class ChecksScenarioTest : public ::testing::Test
{
protected:
    void AddPackage(const wchar_t* fixture, const wchar_t* name)
    {
        ASSERT_TRUE(CopyFileW(Fixture(fixture).c_str(), scenario.Path(name).c_str(), FALSE)) << ToUtf8(name);
    }
    CScenario scenario;
};

// --- command line ---

struct SCommandLineCase
{
    const wchar_t* arguments;
    bool valid;
};

class CommandLineScenarioTest : public ChecksScenarioTest, public ::testing::WithParamInterface<SCommandLineCase>
{
};

// A valid line goes on to the package search (error 28 in an empty folder); an invalid one
// is error 3 with the command line in front of the text.
TEST_P(CommandLineScenarioTest, InvalidLinesAreError3NamingTheLine)
{
    const SCommandLineCase& c = GetParam();
    scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = scenario.Run(c.arguments);
    if (c.valid)
    {
        EXPECT_EQ(28u, run.exitCode) << run.output;
        EXPECT_THAT(run.output, Not(HasSubstr(kText3)));
        return;
    }
    EXPECT_EQ(3u, run.exitCode);
    EXPECT_THAT(run.output, HasSubstr(Ansi(scenario.CommandLine(c.arguments)) + "\r\n\r\n" + kText3));
}

const SCommandLineCase kCommandLines[] = {
    {L"/x /i", false},       {L"/MODE:repair", false}, {L"/L", false},     {L"\"/qb\"", false},
    {L"/i /v", false},       {L"/", false},            {L"/k", false},     {L"/i /x", true},
    {L"/MODE=repair", true}, {L"/Zabc", true},         {L"L:1049", true},  {L"/log /v A=1 /x /i", true},
    {L"-NoLoop /qf", true},
    // Tabs separate tokens; an empty argument keeps its quotes and names no option; an
    // unterminated quote groups to the end of the line; a log option needs its value.
    {L"/qf\t/Log\t/v\tA=1", true}, {L"\"\" /qf", false}, {L"/qf /v P=\"a b", true},
    {L"/qf /LOG=\"C:\\My Logs\\x.log", true}, {L"/qf /Log=", false},
    // A log path is a full one (after ":" as after "="), or the option is refused.
    {L"/qf /log:C:\\logs\\msi.log", true}, {L"/qf /log=\\\\server\\share\\msi.log", true},
    {L"/qf /log=msi.log", false}, {L"/qf /log:D:msi.log", false},
};
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineScenarioTest, ::testing::ValuesIn(kCommandLines));

TEST_F(ChecksScenarioTest, ResponseFilesInUtf16AndAnsiTakeTheirTokensPlace)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    scenario.WriteFile(L"bad16.txt", "\xFF\xFE" + Utf16Le("/x\r\n/i\r\n"));
    scenario.WriteFile(L"bad8.txt", "/MODE:repair\r\n");
    scenario.WriteFile(L"good16.txt", "\xFF\xFE" + Utf16Le("/i /x /L1049\r\n"));
    scenario.WriteFile(L"good8.txt", "/MODE=repair /Zabc\r\n");
    for (const wchar_t* name : {L"bad16.txt", L"bad8.txt"})
        EXPECT_EQ(3u, scenario.Run(L"@" + scenario.Path(name)).exitCode) << ToUtf8(name);
    for (const wchar_t* name : {L"good16.txt", L"good8.txt"})
        EXPECT_EQ(28u, scenario.Run(L"@" + scenario.Path(name)).exitCode) << ToUtf8(name);
}

TEST_F(ChecksScenarioTest, HelpWithoutItsFileShowsText32AndEndsWithZero)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    for (const wchar_t* arguments : {L"/?", L"-help", L"/i /h"})
    {
        SSetupRun run = scenario.Run(arguments);
        EXPECT_EQ(0u, run.exitCode) << ToUtf8(arguments);
        EXPECT_THAT(run.output, HasSubstr("The help file was not found.")) << ToUtf8(arguments);
    }
}

// The help file belongs in "Product\\Setup Data" below the program's folder; one found
// there is opened with the system's help viewer by its full path, and one a folder level
// short is not found. The file association is not asked: one that names the viewer by a
// bare name would start a viewer planted in setup's own and current folder.
TEST_F(ChecksScenarioTest, HelpOpensItsFileFromProductSetupData)
{
    scenario.WriteSetupIni("[Startup]\r\nFixedLanguage=1033\r\n");  // help file number 0
    std::wstring viewer = WindowsFolder() + L"\\hh.exe";
    CSystemProgramStandIn system(scenario, viewer, "Record=" + ToUtf8(scenario.Path(L"viewer-calls.txt")) + "\r\n");
    scenario.AddStandIn(L"hh.exe", "Record=" + ToUtf8(scenario.Path(L"planted-calls.txt")) + "\r\n");
    CHelpAssociationScope association(L"hh.exe \"%1\"");
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"Setup Data").c_str(), nullptr));
    scenario.WriteFile(L"Setup Data\\Setup.Help.0.chm", "misplaced help");
    SSetupRun misplaced = scenario.Run(L"/h");
    EXPECT_EQ(0u, misplaced.exitCode);
    EXPECT_THAT(misplaced.output, HasSubstr("The help file was not found."));

    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"Product").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"Product\\Setup Data").c_str(), nullptr));
    scenario.WriteFile(L"Product\\Setup Data\\Setup.Help.0.chm", "help");
    SSetupRun run = scenario.Run(L"/h");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_THAT(run.output, Not(HasSubstr("The help file was not found.")));
    // Opened once, the right file.
    std::string help = ToUtf8(scenario.Path(L"Product\\Setup Data\\Setup.Help.0.chm"));
    EXPECT_EQ(Lower("\"" + ToUtf8(viewer) + "\" \"" + help + "\"\r\n"),
              Lower(WaitForFile(scenario.Path(L"viewer-calls.txt"))));
    EXPECT_FALSE(scenario.Exists(L"planted-calls.txt"));
}

// --- the package ---

TEST_F(ChecksScenarioTest, PackageSearchAndOpening)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    EXPECT_EQ(28u, scenario.Run(L"/qf").exitCode);
    AddPackage(L"plain.msi", L"one.msi");
    AddPackage(L"plain.msi", L"two.msi");
    SSetupRun two = scenario.Run(L"/qf");
    EXPECT_EQ(29u, two.exitCode);
    EXPECT_THAT(two.output, HasSubstr("The setup folder contains more than one installation package."));

    scenario.WriteSetupIni("[Startup]\r\nPackageName=missing.msi\r\n");
    EXPECT_EQ(6u, scenario.Run(L"/qf").exitCode);

    scenario.WriteFile(L"garbage.msi", "this is no installer database\r\n");
    scenario.WriteSetupIni("[Startup]\r\nPackageName=garbage.msi\r\n");
    SSetupRun garbage = scenario.Run(L"/qf");
    EXPECT_EQ(19u, garbage.exitCode);
    EXPECT_THAT(garbage.output, HasSubstr("cannot be opened"));
}

TEST_F(ChecksScenarioTest, PackageOfTheOtherPlatformIsTakenWhenTheChosenOneIsMissing)
{
    scenario.WriteSetupIni("[Startup]\r\nMsiVersion=1.0\r\n[OSCondition]\r\nWin32=x86.msi\r\nWin64=x64.msi\r\n");
    AddPackage(L"plain.msi", L"x86.msi");
    SSetupRun run = scenario.Run(L"/qf /Z64");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] Check installed product: {5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A001}"));
}

// A package installed with user information takes the maintenance branch: the same
// package goes on, with the package codes compared.
TEST_F(ChecksScenarioTest, InstalledProductTakesTheMaintenanceBranch)
{
    CInstallerTestLock installer;  // no other suite's msiexec meanwhile
    ASSERT_EQ(0u, RunAndWait(Quoted(SystemMsiexec()) + L" /i " + Quoted(Fixture(L"pidkey.msi")) +
                             L" /qn PIDKEY=1234567"));
    scenario.WriteSetupIni("[Startup]\r\n");
    AddPackage(L"pidkey.msi", L"pidkey.msi");
    SSetupRun run = scenario.Run(L"/qf");
    RunAndWait(Quoted(SystemMsiexec()) + L" /x " + kPidKeyProduct + L" /qn");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] Check installed product: " + ToUtf8(kPidKeyProduct) +
                               "\r\n[Setup] detect installed product.\r\n[Setup] User: "));
    EXPECT_TRUE(std::regex_search(log, std::regex("\\[Setup\\] GetPackageCode: \\{[0-9A-F-]{36}\\}\r\n")))
        << log;
}

// Installed for this user alone (ALLUSERS empty with MSIINSTALLPERUSER) or with ALLUSERS=2,
// the product is as installed as a per-machine one: the maintenance branch, not a new install.
TEST_F(ChecksScenarioTest, ProductInstalledInAnyContextOfThisUserTakesTheMaintenanceBranch)
{
    CInstallerTestLock installer;
    scenario.WriteSetupIni("[Startup]\r\n");
    AddPackage(L"pidkey.msi", L"pidkey.msi");
    for (const wchar_t* context : {L"ALLUSERS=\"\" MSIINSTALLPERUSER=1", L"ALLUSERS=2", L"ALLUSERS=1"})
    {
        SCOPED_TRACE(ToUtf8(context));
        ASSERT_EQ(0u, RunAndWait(Quoted(SystemMsiexec()) + L" /i " + Quoted(Fixture(L"pidkey.msi")) +
                                 L" /qn PIDKEY=1234567 " + context));
        SSetupRun run = scenario.Run(L"/qf");
        DWORD removal = RunAndWait(Quoted(SystemMsiexec()) + L" /x " + kPidKeyProduct + L" /qn");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(0u, removal);
        std::string log = scenario.ReadLog();
        EXPECT_THAT(log, HasSubstr("[Setup] Check installed product: " + ToUtf8(kPidKeyProduct) +
                                   "\r\n[Setup] detect installed product.\r\n[Setup] User: "));
        EXPECT_THAT(log, HasSubstr("[Setup] GetPackageCode: "));
    }
}

TEST_F(ChecksScenarioTest, ProductWithoutUserInformationCountsAsNotInstalled)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    AddPackage(L"plain.msi", L"plain.msi");
    SSetupRun run = scenario.Run(L"/qf");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(scenario.ReadLog(), Not(HasSubstr("GetPackageCode")));
}

// --- Windows version, update, engine ---

TEST_F(ChecksScenarioTest, WindowsVersionIsLoggedAndCheckedAgainstItsRange)
{
    AddPackage(L"plain.msi", L"plain.msi");
    scenario.WriteSetupIni("[SupportedOS]\r\nWinNTmin=5.0\r\n");
    SSetupRun within = scenario.Run(L"/qf");
    EXPECT_EQ(0u, within.exitCode) << within.output;
    std::string log = scenario.ReadLog();
    std::smatch lines;
    ASSERT_TRUE(std::regex_search(log, lines,
                                  std::regex("OS version Major version: (\\d+)\r\nOS version Minor version: (\\d+)\r\n"
                                             "OS version Build: \\d+\r\nOS version SP Major: (\\d+)\r\n"
                                             "OS version SP Minor: \\d+\r\nOS version Platform Id: 2\r\n"
                                             "OS version Suite: \\d+\r\n\r\n")))
        << log;
    std::string running = lines[1].str() + "." + lines[2].str() + "." + lines[3].str();
    // Both bounds are inclusive.
    scenario.WriteSetupIni("[SupportedOS]\r\nWinNTmin=" + running + "\r\nWinNTmax=" + running + "\r\n");
    EXPECT_EQ(0u, scenario.Run(L"/qf").exitCode) << running;
    for (const char* range : {"WinNTmin=99.0", "WinNTmax=1.0", "WinNTmin=5.0\r\nWinNTmax=5.1.3"})
    {
        scenario.WriteSetupIni(std::string("[SupportedOS]\r\n") + range + "\r\n");
        SSetupRun outside = scenario.Run(L"/qf");
        EXPECT_EQ(13u, outside.exitCode) << range << " against " << running;
        EXPECT_THAT(outside.output, HasSubstr("This product cannot be installed on this version of Windows."));
    }
}

// A maximum given as major.minor includes every service pack of that version: Wine's
// Windows 7 has service pack 1 and its Vista service pack 2. A maximum with a service
// pack still limits by it.
TEST_F(ChecksScenarioTest, AMaximumWithoutServicePackTakesEveryServicePackOfItsVersion)
{
    AddPackage(L"plain.msi", L"plain.msi");
    scenario.AddStandIn(L"msiexec.exe", "");
    CInstallerLocationScope location(scenario.Folder());
    struct
    {
        const wchar_t* windows;  // setup's Version under AppDefaults; null: the prefix's own
        const char* minor;       // the version and service pack setup logs: 6.<minor> SP<servicePack>
        const char* servicePack;
        const char* maximum;
        DWORD exitCode;
    } cases[] = {
        {nullptr, "1", "1", "6.1", 0},     {nullptr, "1", "1", "6.1.1", 0}, {nullptr, "1", "1", "6.1.0", 13},
        {nullptr, "1", "1", "6.0", 13},    {L"vista", "0", "2", "6.0", 0},  {L"vista", "0", "2", "6.0.1", 13},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.maximum) + (c.windows ? " on vista" : ""));
        std::unique_ptr<CRegistryValueScope> version;
        if (c.windows)
            version.reset(new CRegistryValueScope(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\setup.exe",
                                                  L"Version", c.windows));
        scenario.WriteSetupIni(std::string("[SupportedOS]\r\nWinNTmax=") + c.maximum + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(c.exitCode, run.exitCode) << run.output;
        std::string log = scenario.ReadLog();
        EXPECT_THAT(log, HasSubstr(std::string("OS version Major version: 6\r\nOS version Minor version: ") +
                                   c.minor + "\r\n"));
        EXPECT_THAT(log, HasSubstr(std::string("OS version SP Major: ") + c.servicePack + "\r\n"));
    }
}

// A bound without any readable part: a minimum of that kind does not limit, a maximum
// limits as its text reads (0.0, below every Windows), so an unreadable maximum turns the
// system away instead of lifting the limit. A readable major alone limits by the major.
TEST_F(ChecksScenarioTest, AMaximumWithoutAnyReadablePartStillLimits)
{
    AddPackage(L"plain.msi", L"plain.msi");
    scenario.AddStandIn(L"msiexec.exe", "");
    CInstallerLocationScope location(scenario.Folder());
    struct
    {
        const char* range;  // Wine's Windows 7 SP1 runs
        DWORD exitCode;
    } cases[] = {{"WinNTmax=x", 13}, {"WinNTmax=x.1", 13}, {"WinNTmin=x", 0},
                 {"WinNTmax=6.x", 0}, {"WinNTmax=5.x", 13}, {"WinNTmax=6", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.range);
        scenario.WriteSetupIni(std::string("[SupportedOS]\r\n") + c.range + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(c.exitCode, run.exitCode) << run.output;
    }
}

// The update list comes from the system's wmic and is filtered by setup itself: a find.exe
// planted in the current folder (which cmd.exe would search first) never runs.
TEST_F(ChecksScenarioTest, Windows81WithoutTheUpdateIsError33)
{
    AddPackage(L"plain.msi", L"plain.msi");
    scenario.WriteSetupIni("[Startup]\r\nCheckKB2919355=1\r\n");
    scenario.AddStandIn(L"find.exe", "Record=" + ToUtf8(scenario.Path(L"find-calls.txt")) +
                                         "\r\nOutput=KB2919355 planted\\n\r\n");
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    CRegistryValueScope version(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\setup.exe", L"Version", L"win81");
    {
        CWmicStandIn wmic(scenario, "Output=HotFixID  InstalledOn\\nKB1234567 1/1/2020\\n\r\n");
        SSetupRun run = scenario.Run(L"/qf");
        EXPECT_EQ(33u, run.exitCode) << run.output;
        std::string log = scenario.ReadLog();
        EXPECT_THAT(log, HasSubstr("OS version Major version: 6\r\nOS version Minor version: 3\r\n"
                                   "OS version Build: 9600\r\n"));
        EXPECT_THAT(log, HasSubstr("CheckKB cmd: \"" + ToUtf8(system) + "\\wbem\\wmic.exe\" qfe\r\n\r\n"));
        EXPECT_THAT(run.output, HasSubstr("KB2919355"));
    }
    {
        CWmicStandIn wmic(scenario, "Output=HotFixID  InstalledOn\\nKB2919355 1/1/2020\\n\r\n");
        SSetupRun run = scenario.Run(L"/qf");
        EXPECT_EQ(0u, run.exitCode) << run.output;
    }
    // wmic writes UTF-16LE when its output goes to a file, as it does here.
    for (const char* mark : {"mark", "nomark"})
    {
        CWmicStandIn wmic(scenario, std::string("Output=HotFixID  InstalledOn\\nKB2919355 1/1/2020\\n\r\n"
                                                "Utf16Output=") + mark + "\r\n");
        SSetupRun run = scenario.Run(L"/qf");
        EXPECT_EQ(0u, run.exitCode) << mark << ": " << run.output;
    }
    EXPECT_FALSE(scenario.Exists(L"find-calls.txt"));
}

TEST_F(ChecksScenarioTest, EngineOlderThanRequired)
{
    AddPackage(L"plain.msi", L"plain.msi");
    // No engine installer beside setup: the update cannot start.
    scenario.WriteSetupIni("[Startup]\r\nMsiVersion=99.0\r\n");
    SSetupRun none = scenario.Run(L"/qf");
    EXPECT_EQ(8u, none.exitCode) << none.output;
    EXPECT_THAT(none.output, HasSubstr("Windows Installer could not be updated."));

    // The engine installer carries 3.1: older than required before anything runs.
    CopyFileW((TestProgramFolder() + L"instmsiw.exe").c_str(), scenario.Path(L"instmsiw.exe").c_str(), FALSE);
    scenario.WriteFile(L"instmsiw.exe.standin", "[StandIn]\r\nRecord=" + Ansi(scenario.Path(L"calls.txt")) + "\r\n");
    SSetupRun old = scenario.Run(L"/qf");
    EXPECT_EQ(7u, old.exitCode) << old.output;
    EXPECT_FALSE(scenario.Exists(L"calls.txt"));

    scenario.WriteSetupIni("[Startup]\r\nMsiVersion=x.1\r\n");
    EXPECT_EQ(7u, scenario.Run(L"/qf").exitCode);
}
}  // namespace
