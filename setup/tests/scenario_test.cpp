// setup.exe run as a whole in laid-out folders: start-up without setup.ini, the setup log
// byte for byte, its encodings and continuation, the installer mutex, setup errors shown
// and logged, silent runs, and the catalogue the program exports.
#include "scenariokit.h"
#include <gmock/gmock.h>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{
const DWORD kExitNoSetupIni = static_cast<DWORD>(-2);
const char kMutexLines[] = "CreateInstallerMutex\r\n\r\n";
const char kFixedDrive[] =
    "DRIVE_FIXED - FixedThe drive has fixed media; for example, a hard disk drive or flash drive.";
const char kText25[] = "Another installation is in progress. Wait until it has finished and start setup again.";
// A folder without a package: the run goes on past setup.ini and ends with setup error 28.
const DWORD kExitNoPackage = 28;
const char kText28[] = "No installation package was found in the setup folder.";
const char kBannerPattern[] = "^={49}\r\nLOGGING started at (\\d\\d-\\d\\d-\\d{4}, \\d\\d:\\d\\d:\\d\\d)\r\n\r\n";

std::string Ansi(const std::wstring& text)
{
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes - 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

std::string Drive(const std::wstring& folder)
{
    return Ansi(folder.substr(0, 2));
}

// What every first or continuation run writes before its run steps, after the banner.
std::string ExpectedStartLines(const CScenario& scenario, const std::wstring& arguments)
{
    std::string folder = Ansi(scenario.Folder());
    return "[Setup] : " + Ansi(scenario.CommandLine(arguments)) + "\r\n\r\n" + kMutexLines +
           "[Setup] Drive: " + Drive(scenario.Folder()) + "\\\r\n" + "[Setup] DrivePath: " + folder + "\\\r\n" +
           "[Setup] Drive Type: " + kFixedDrive + "\r\n\r\n" + "[Setup] : iniPath=" + folder + "\\setup.ini\r\n\r\n";
}

// The end of a run in a folder without a package; a silent run also logs the shown text.
std::string NoPackageLines(bool silent)
{
    return std::string("[Setup] ERROR: ") + kText28 + "\r\n\r\n" + (silent ? std::string(kText28) + "\r\n" : "");
}

class SetupScenarioTest : public ::testing::Test
{
protected:
    CScenario scenario;
};

TEST_F(SetupScenarioTest, WithoutSetupIniEndsWithMinusTwoShowingAndLoggingNothing)
{
    // The framework's message log shows that it was shut down before the program ended.
    CRegistryValueScope messageLog(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Zento Objects", L"WriteMessageLog",
                                   L"true");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(kExitNoSetupIni, run.exitCode);
    EXPECT_EQ("", run.output);
    EXPECT_FALSE(scenario.LogExists());
    std::string messages = scenario.ReadFile(L"ZentoObjLog.txt");
    EXPECT_THAT(messages, HasSubstr("ZentoObj: Debug flags initialized."));
    EXPECT_THAT(messages, EndsWith("ZentoObj: Deinitialization complete.\r\n"));
}

TEST_F(SetupScenarioTest, LogHoldsBannerCommandLineMutexAndDriveLinesByteForByte)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    SSetupRun run = scenario.Run(L"/qf");
    GetLocalTime(&after);
    EXPECT_EQ(kExitNoPackage, run.exitCode) << run.output;
    std::string log = scenario.ReadLog();
    std::smatch banner;
    ASSERT_TRUE(std::regex_search(log, banner, std::regex(kBannerPattern))) << log;
    EXPECT_GE(banner[1].str().substr(13), FormatLogTime(before).substr(13)) << "the run's local time";
    EXPECT_LE(banner[1].str().substr(13), FormatLogTime(after).substr(13));
    EXPECT_EQ(FormatLogTime(after).substr(0, 10), banner[1].str().substr(0, 10));
    EXPECT_EQ(ExpectedStartLines(scenario, L"/qf") + NoPackageLines(false), log.substr(banner.length()));
}

TEST_F(SetupScenarioTest, UnicodeLogIsUtf16WithExactlyOneByteOrderMark)
{
    scenario.WriteSetupIni("[Log]\r\nIsUnicode=true\r\n");
    SSetupRun run = scenario.Run(L"/qf");
    EXPECT_EQ(kExitNoPackage, run.exitCode) << run.output;
    std::string log = scenario.ReadLog();
    ASSERT_THAT(log, StartsWith("\xFF\xFE"));
    EXPECT_EQ(std::string::npos, log.find("\xFF\xFE", 2));
    ASSERT_EQ(0u, log.size() % 2);
    std::string ascii;
    for (size_t i = 2; i < log.size(); i += 2)
    {
        EXPECT_EQ('\0', log[i + 1]) << "at byte " << i;
        ascii += log[i];
    }
    std::smatch banner;
    ASSERT_TRUE(std::regex_search(ascii, banner, std::regex(kBannerPattern))) << ascii;
    EXPECT_EQ(ExpectedStartLines(scenario, L"/qf") + NoPackageLines(false), ascii.substr(banner.length()));
}

TEST_F(SetupScenarioTest, WithoutEnableMsiLogTheLogHasNoBanner)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    scenario.WriteFile(L"temp\\VelmoraMsiLog.txt", "log of an earlier run\r\n");
    CRegistryValueScope disabled(HKEY_CURRENT_USER, L"Software\\Velmora\\Debug", L"EnableMsiLog", L"false");
    SSetupRun run = scenario.Run(L"/qf");
    EXPECT_EQ(kExitNoPackage, run.exitCode) << run.output;
    EXPECT_EQ(ExpectedStartLines(scenario, L"/qf") + NoPackageLines(false), scenario.ReadLog());
}

TEST_F(SetupScenarioTest, FirstRunReplacesTheLogOfTheRunBefore)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    scenario.Run(L"/qf");
    scenario.Run(L"/qf");
    std::string log = scenario.ReadLog();
    EXPECT_EQ(log.find("LOGGING started at"), log.rfind("LOGGING started at"));
}

TEST_F(SetupScenarioTest, ContinuationRunAppendsToTheOldLog)
{
    scenario.WriteSetupIni("[Log]\r\nIsUnicode=true\r\n");
    struct
    {
        const wchar_t* arguments;
        bool silent;
    } cases[] = {{L"/NoLoop", false}, {L"-nOlOoP /qn", true}, {L"/qn /v \"continue_after_reboot=1\"", true}};
    for (const auto& c : cases)
    {
        const std::string old = "==== log of the run before\r\n";
        scenario.WriteFile(L"temp\\VelmoraMsiLog.txt", old);
        SSetupRun run = scenario.Run(c.arguments);
        EXPECT_EQ(kExitNoPackage, run.exitCode) << run.output;
        // An existing ANSI log stays ANSI, whatever IsUnicode says. A silent continuation
        // run appends what it shows as a first silent run does.
        EXPECT_EQ(old + ExpectedStartLines(scenario, c.arguments) + NoPackageLines(c.silent), scenario.ReadLog())
            << ToUtf8(c.arguments);
    }
}

// An earlier writer stopped inside a UTF-16 unit: the run completes it with a zero byte
// before it appends, so that its lines read back whole and not shifted by a byte.
TEST_F(SetupScenarioTest, ContinuationRunCompletesAUnitCutAtTheEndOfAUnicodeLog)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    const std::string old = "\xFF\xFE" + Utf16Le("==== log of the run before\r\n") + "x";
    scenario.WriteFile(L"temp\\VelmoraMsiLog.txt", old);
    SSetupRun run = scenario.Run(L"/NoLoop");
    EXPECT_EQ(kExitNoPackage, run.exitCode) << run.output;
    std::string log = scenario.ReadLog();
    EXPECT_EQ(0u, log.size() % 2);
    EXPECT_EQ(old + std::string(1, '\0') + Utf16Le(ExpectedStartLines(scenario, L"/NoLoop") + NoPackageLines(false)),
              log);
}

// The words of a continuation inside property values (a URL, a folder, a note) leave a first
// run: the old log is replaced and the silent run's shown texts are logged.
TEST_F(SetupScenarioTest, ContinuationWordsInsidePropertyValuesLeaveAFirstRun)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    for (const wchar_t* arguments : {L"/qn /v URL=http://localhost/NoLoop/", L"/qn /v TARGETDIR=C:\\noloop",
                                     L"/qn /v NOTE=\"after CONTINUE_AFTER_REBOOT=1\""})
    {
        scenario.WriteFile(L"temp\\VelmoraMsiLog.txt", "==== log of the run before\r\n");
        SSetupRun run = scenario.Run(arguments);
        EXPECT_EQ(kExitNoPackage, run.exitCode) << run.output;
        std::string log = scenario.ReadLog();
        std::smatch banner;
        ASSERT_TRUE(std::regex_search(log, banner, std::regex(kBannerPattern))) << log;
        EXPECT_EQ(ExpectedStartLines(scenario, arguments) + NoPackageLines(true), log.substr(banner.length()))
            << ToUtf8(arguments);
    }
}

TEST_F(SetupScenarioTest, SecondSetupStopsWithError25)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    CInstallerMutexHolder first;
    SSetupRun run = scenario.Run(L"");
    EXPECT_EQ(25u, run.exitCode);
    EXPECT_EQ(std::string(kText25) + "\r\n", run.output);
    EXPECT_THAT(scenario.ReadLog(),
                EndsWith(ExpectedStartLines(scenario, L"") + "[Setup] ERROR: " + kText25 + "\r\n\r\n"));
}

// A log that cannot be written (here a folder holds its name) ends a first, a continuation
// and a silent run alike with the file's error and -1; the installer mutex goes with the
// process, so the next run, with the log writable again, runs.
TEST_F(SetupScenarioTest, ALogThatCannotBeWrittenEndsTheRunWithTheFilesError)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    ASSERT_TRUE(CreateDirectoryW(scenario.LogPath().c_str(), nullptr));
    scenario.WriteFile(L"temp\\VelmoraMsiLog.txt\\inside.txt", "kept");
    for (const wchar_t* arguments : {L"/qf", L"/qn", L"/NoLoop /qn"})
    {
        SSetupRun run = scenario.Run(arguments);
        EXPECT_TRUE(run.finished) << ToUtf8(arguments);
        EXPECT_EQ(static_cast<DWORD>(-1), run.exitCode) << ToUtf8(arguments);
        EXPECT_THAT(run.output, HasSubstr(Ansi(scenario.LogPath()))) << ToUtf8(arguments);
    }
    EXPECT_EQ("kept", scenario.ReadFile(L"temp\\VelmoraMsiLog.txt\\inside.txt"));
    ASSERT_TRUE(DeleteFileW(scenario.Path(L"temp\\VelmoraMsiLog.txt\\inside.txt").c_str()));
    ASSERT_TRUE(RemoveDirectoryW(scenario.LogPath().c_str()));
    EXPECT_EQ(kExitNoPackage, scenario.Run(L"/qn").exitCode);
}

TEST_F(SetupScenarioTest, SilentRunWritesShownMessagesToTheLogAsPlainLines)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    CInstallerMutexHolder first;
    SSetupRun run = scenario.Run(L"/qn", 60000);
    EXPECT_EQ(25u, run.exitCode);
    EXPECT_EQ("", run.output);
    EXPECT_EQ(ExpectedStartLines(scenario, L"/qn") + "[Setup] ERROR: " + kText25 + "\r\n\r\n" + kText25 + "\r\n",
              scenario.ReadLog().substr(scenario.ReadLog().find("[Setup] : ")));
}

TEST_F(SetupScenarioTest, ErrorTextFromSetupIniIsShownLiterally)
{
    scenario.WriteSetupIni("[Errors]\r\n25=%s %n %x 100%% \\n%d\r\n");
    CInstallerMutexHolder first;
    SSetupRun run = scenario.Run(L"/qf");
    EXPECT_EQ(25u, run.exitCode);
    EXPECT_EQ("%s %n %x 100%% \r\n%d\r\n", run.output);
    EXPECT_THAT(scenario.ReadLog(), EndsWith("[Setup] ERROR: %s %n %x 100%% \n%d\r\n\r\n"));
}

// The command line is checked before setup.ini is opened: its text is setup's own.
TEST_F(SetupScenarioTest, CommandLineErrorComesBeforeSetupIniIsRead)
{
    scenario.WriteSetupIni("[Errors]\r\n3=%s %n %x\r\n");
    SSetupRun run = scenario.Run(L"/k");
    EXPECT_EQ(3u, run.exitCode);
    EXPECT_EQ(Ansi(scenario.CommandLine(L"/k")) + "\r\n\r\nThe command line is not valid.\r\n",
              run.output);
}

TEST_F(SetupScenarioTest, InvalidCommandLineIsError3WithTheCommandLineShown)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = scenario.Run(L"/x /i");
    EXPECT_EQ(3u, run.exitCode);
    EXPECT_EQ(Ansi(scenario.CommandLine(L"/x /i")) + "\r\n\r\nThe command line is not valid.\r\n",
              run.output);
}

// A line near the system's limit of 32767 characters is logged whole, runs, and is shown
// whole when it is not valid.
TEST_F(SetupScenarioTest, ACommandLineNearTheSystemsLimitIsLoggedAndShownWhole)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    std::wstring note = L"/qf /v NOTE=" + std::wstring(32000 - scenario.CommandLine(L"").size(), L'x');
    for (const std::wstring& arguments : {note, L"/k " + note})
    {
        SSetupRun run = scenario.Run(arguments);
        bool valid = arguments[1] != L'k';
        EXPECT_EQ(valid ? kExitNoPackage : 3u, run.exitCode);
        EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] : " + Ansi(scenario.CommandLine(arguments)) + "\r\n\r\n"));
        if (!valid)
            EXPECT_THAT(run.output, StartsWith(Ansi(scenario.CommandLine(arguments)) + "\r\n\r\n"));
    }
}

// The running program answers for its own keys through the catalogue it exports: the
// framework's message dump (written at shut-down) tells which declared keys have a text.
TEST_F(SetupScenarioTest, RunningProgramFindsATextForEveryKeyOfItsCatalogue)
{
    scenario.WriteSetupIni("[Startup]\r\n");
    {
        CRegistryValueScope dump(HKEY_CURRENT_USER, L"Software\\Velmora\\Zento Objects", L"SaveAllMessages", L"true");
        EXPECT_EQ(kExitNoPackage, scenario.Run(L"/qf").exitCode);
    }
    std::string bytes = scenario.ReadFile(L"setup all messages.txt");
    ASSERT_THAT(bytes, StartsWith("\xFF\xFE"));
    std::string dump;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        dump += bytes[i];
    std::map<std::string, std::string> defined;  // key: "Defined\tUsed"
    std::istringstream lines(dump);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ("Name\tModule\tDefined\tUsed\r", line);
    while (std::getline(lines, line))
    {
        std::vector<std::string> fields;
        std::istringstream columns(line.substr(0, line.size() - 1));
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        ASSERT_EQ(4u, fields.size()) << line;
        defined[fields[0]] = fields[2] + "\t" + fields[3];
    }
    EXPECT_EQ("true\ttrue", defined["ERR_SETUP"]);
    EXPECT_EQ("false\ttrue", defined["MSG_APP_TITLE"]);  // declared, never shown, no text
    EXPECT_EQ("true\tfalse", defined["CURRENT_LANGUAGE_NAME"]);
    EXPECT_EQ("true\ttrue", defined["MSG_VIRTUAL_MEMORY_FILE"]);
    int withText = 0;
    for (const auto& entry : defined)
        withText += entry.second.compare(0, 4, "true") == 0;
    EXPECT_EQ(50, withText);
}

// --- the program file itself ---

class SetupProgramFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = LoadLibraryExW((TestProgramFolder() + L"setup.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(nullptr, program) << GetLastError();
    }
    void TearDown() override
    {
        if (program)
            FreeLibrary(program);
    }

    std::wstring TableString(UINT id, LANGID language)
    {
        HRSRC block = FindResourceExW(program, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / 16 + 1), language);
        if (!block)
            return L"";
        const WORD* entry = static_cast<const WORD*>(LockResource(LoadResource(program, block)));
        for (UINT i = 0; i < id % 16; ++i)
            entry += 1 + *entry;
        return std::wstring(reinterpret_cast<const wchar_t*>(entry + 1), *entry);
    }

    HMODULE program = nullptr;
};

TEST_F(SetupProgramFileTest, CatalogueTextsAreEnglishStringTables)
{
    for (UINT id = 4096; id < 4096 + 50; ++id)
    {
        EXPECT_FALSE(TableString(id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)).empty()) << id;
        EXPECT_TRUE(TableString(id, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT)).empty()) << id;
    }
    EXPECT_TRUE(TableString(4096 + 50, 1033).empty());
    EXPECT_EQ(L"%0", TableString(4127, 1033));  // ERR_SETUP shows its text and nothing more
    EXPECT_THAT(ToUtf8(TableString(4096, 1033)), StartsWith("English"));
    for (UINT number : {3u, 4u, 25u, 28u, 35u})
        EXPECT_FALSE(TableString(number, 1033).empty()) << number;
}

TEST_F(SetupProgramFileTest, ManifestListsTheSupportedSystemsAndAsksForElevation)
{
    HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(nullptr, resource);
    std::string manifest(static_cast<const char*>(LockResource(LoadResource(program, resource))),
                         SizeofResource(program, resource));
    for (const char* id : {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_THAT(manifest, HasSubstr(std::string("<supportedOS Id=\"") + id + "\"/>"));
    EXPECT_THAT(manifest, HasSubstr("level=\"requireAdministrator\""));
}
}  // namespace
