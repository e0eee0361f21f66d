// setup.exe running msiexec: a real install, maintenance run and uninstall of a fixture
// package through the system's msiexec, and, through a stand-in msiexec that records its
// command line, the composed line (properties, aliases, environment, text outside the ANSI
// code page, log option) and what setup makes of msiexec's exit codes.
#include "branchscenariokit.h"
#include <gmock/gmock.h>
#include <thread>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const wchar_t kRegistryProductCode[] = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A004}";
// Bytes taken off the end of a signed program: the signature the file names then runs past
// its end, which the trust check here answers with 122 (ERROR_INSUFFICIENT_BUFFER), none of
// the results that have texts of their own.
const size_t kCutShort = 1000;

// A string value in the given view flags (0: this program's and setup's view); "<missing>"
// when absent.
std::wstring ReadValue(const wchar_t* subKey, const wchar_t* name, DWORD viewFlags)
{
    wchar_t value[2048] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, subKey, name, RRF_RT_REG_SZ | viewFlags, nullptr, value, &bytes) !=
        ERROR_SUCCESS)
        return L"<missing>";
    return value;
}

// As the 32-bit packages wrote it.
std::wstring Read32(const wchar_t* subKey, const wchar_t* name)
{
    return ReadValue(subKey, name, RRF_SUBKEY_WOW6432KEY);
}

// As setup.exe wrote it.
std::wstring ReadSetupView(const wchar_t* subKey, const wchar_t* name)
{
    return ReadValue(subKey, name, 0);
}

std::wstring InstallerLocation()
{
    wchar_t value[MAX_PATH] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer", L"InstallerLocation",
                 RRF_RT_REG_SZ, nullptr, value, &bytes);
    return value;
}

std::wstring ProgramFiles32()
{
    wchar_t value[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"ProgramFiles(x86)", value, MAX_PATH))
        GetEnvironmentVariableW(L"ProgramFiles", value, MAX_PATH);
    return value;
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Runs the system's msiexec (end of a test that may leave the product installed).
void UninstallQuietly(const wchar_t* productCode)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(system) + L"\\msiexec.exe\" /x " + productCode + L" /qn";
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION process = {};
    if (!CreateTestProcess(nullptr, &line[0], FALSE, 0, nullptr, nullptr, &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, 120000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

class RealInstallTest : public ::testing::Test
{
protected:
    ~RealInstallTest() override
    {
        if (FileExists(productFolder + L"\\readme.txt"))
            UninstallQuietly(kRegistryProductCode);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora", L"Installed");
    }

    static std::wstring SystemFolder()
    {
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        return system;
    }

    // setup's msiexec is the system's, whatever an earlier test left the location naming.
    CInstallerLocationScope installer{SystemFolder()};
    CScenario scenario;
    std::wstring productFolder = ProgramFiles32() + L"\\Velmora Test Registry";
};

TEST_F(RealInstallTest, InstallMaintenanceAndUninstallThroughTheSystemMsiexec)
{
    ASSERT_TRUE(CopyFileW(Fixture(L"registry.msi").c_str(), scenario.Path(L"registry.msi").c_str(), FALSE));
    scenario.WriteSetupIni("[Startup]\r\nWrite_HKLM_Software_Velmora_Installed=1\r\n");
    std::string msiexec = ToUtf8(InstallerLocation()) + "\\msiexec.exe";
    std::string package = ToUtf8(scenario.Path(L"registry.msi"));
    std::string expectedLine =
        "[Setup] msiCmdLine=\"" + msiexec + "\" /I \"" + package + "\" LAUNCH_FROM_SETUP=1  /QN";

    // First run: installs, with an msiexec log that ends up in the product's folder.
    SSetupRun install = scenario.Run(L"/qn /log");
    EXPECT_EQ(0u, install.exitCode);
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr(expectedLine + " /Liwrmo!vepacu \""));
    EXPECT_THAT(log, HasSubstr("[Setup] ExitCode=0\r\n\r\n"));
    EXPECT_THAT(log, HasSubstr("[Setup] replaceInternalLog 0\r\n\r\n"));
    EXPECT_TRUE(FileExists(productFolder + L"\\readme.txt"));
    EXPECT_EQ(L"yes", Read32(L"SOFTWARE\\Velmora\\Setup\\Run", L"1"));
    EXPECT_EQ(L"yes", ReadSetupView(L"SOFTWARE\\Velmora", L"Installed"));
    if (kSetupIs32Bit)
    {
        EXPECT_TRUE(FileExists(productFolder + L"\\registry.log")) << log;
        EXPECT_FALSE(FileExists(scenario.TempFolder() + L"\\registry.log"));
        // INSTALLDIR that the package wrote has served the log move and is cleared again.
        EXPECT_EQ(L"", Read32(L"SOFTWARE\\Velmora\\Setup", L"INSTALLDIR"));
    }

    // Second run: the product is installed from the same package, a maintenance run.
    SSetupRun maintenance = scenario.Run(L"/qn");
    EXPECT_EQ(0u, maintenance.exitCode);
    log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] Check installed product: " + ToUtf8(kRegistryProductCode) +
                                "\r\n[Setup] detect installed product.\r\n"));
    EXPECT_THAT(log, HasSubstr(expectedLine + "\r\n\r\n[Setup] ExitCode=0\r\n\r\n"));
    // The product is still installed, and the value says so.
    EXPECT_EQ(L"yes", ReadSetupView(L"SOFTWARE\\Velmora", L"Installed"));
    EXPECT_TRUE(FileExists(productFolder + L"\\readme.txt"));

    // Third run: uninstalls.
    SSetupRun uninstall = scenario.Run(L"/x /qn");
    EXPECT_EQ(0u, uninstall.exitCode);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("\" /X \"" + package + "\" LAUNCH_FROM_SETUP=1  /QN\r\n\r\n"));
    EXPECT_FALSE(FileExists(productFolder + L"\\readme.txt"));
    EXPECT_EQ(L"<missing>", Read32(L"SOFTWARE\\Velmora\\Setup\\Run", L"1"));
    EXPECT_EQ(L"no", ReadSetupView(L"SOFTWARE\\Velmora", L"Installed"));
}

// A package whose launch condition asks for LAUNCH_FROM_SETUP installs through setup under a
// name in mixed case; the system's msiexec alone refuses it (the oracle that the condition
// is real).
TEST_F(RealInstallTest, APackageThatAsksForSetupInstallsUnderAnyCaseOfItsExtension)
{
    const wchar_t productCode[] = L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A008}";
    std::wstring folder = ProgramFiles32() + L"\\Velmora Test From Setup";
    ASSERT_TRUE(CopyFileW(Fixture(L"fromsetup.msi").c_str(), scenario.Path(L"FromSetup.Msi").c_str(), FALSE));
    EXPECT_EQ(1603u, RunSystemMsiexec(L"/i \"" + scenario.Path(L"FromSetup.Msi") + L"\" /qn"));
    EXPECT_FALSE(FileExists(folder + L"\\readme.txt"));

    scenario.WriteSetupIni("[Startup]\r\nPackageName=FromSetup.Msi\r\n");
    SSetupRun install = scenario.Run(L"/qn");
    EXPECT_EQ(0u, install.exitCode) << scenario.ReadLog();
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("FromSetup.Msi\" LAUNCH_FROM_SETUP=1  /QN"));
    EXPECT_TRUE(FileExists(folder + L"\\readme.txt"));
    UninstallQuietly(productCode);
}

// The composed line as the stand-in msiexec records it.
class StandInMsiexecTest : public StandInMsiexecScenarioTest
{
protected:
    std::string Head() const
    {
        return "\"" + ToUtf8(scenario.Path(L"msiexec.exe")) + "\" /I \"" + ToUtf8(scenario.Path(L"plain.msi")) +
               "\" LAUNCH_FROM_SETUP=1  /QN";
    }
};

TEST_F(StandInMsiexecTest, PropertiesArriveComposed)
{
    AddMsiexec("");
    scenario.WriteSetupIni(
        "[Startup]\r\nUseArgsWithoutValue=1\r\nCmdLine=ADDLOCAL P=\"a b\" WIN=%WINDIR%\r\n"
        "[Aliases]\r\ninstalldir=targetdir\r\n");
    wchar_t windows[MAX_PATH] = {};
    GetEnvironmentVariableW(L"WINDIR", windows, MAX_PATH);
    SSetupRun run = scenario.Run(L"/qn /v A = 1 B= two INSTALLDIR=C:\\X NAME=\u041f\u0440\u0438\u0432\u0435\u0442");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(Head() + " ADDLOCAL=Yes P=\"a b\" WIN=" + ToUtf8(windows) +
                  " A=1 B=two TARGETDIR=C:\\X NAME=\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\r\n",
              Recorded());
}

// The word after an msiexec option that takes one (the log file after "/l*v", the transform
// after "/t") is that option's value as the author wrote it: never a bare property name
// that UseArgsWithoutValue completes with "=Yes".
TEST_F(StandInMsiexecTest, TheValueOfAnMsiexecOptionStaysAsWritten)
{
    AddMsiexec("");
    const std::string logFile = ToUtf8(scenario.Path(L"msi log.txt"));
    const std::string plainLog = ToUtf8(scenario.Path(L"msi.txt"));
    struct
    {
        std::string cmdLine;
        std::string arguments;
    } cases[] = {
        {"ADDLOCAL /l*v \"" + logFile + "\" B", " ADDLOCAL=Yes /l*v \"" + logFile + "\" B=Yes"},
        {"/L*V " + plainLog + " ADDLOCAL", " /L*V " + plainLog + " ADDLOCAL=Yes"},
        {"-log " + plainLog, " -log " + plainLog},
        {"/t fr.mst ADDLOCAL", " /t fr.mst ADDLOCAL=Yes"},
        {"/qn ADDLOCAL", " /qn ADDLOCAL=Yes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cmdLine);
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        scenario.WriteSetupIni("[Startup]\r\nUseArgsWithoutValue=1\r\nCmdLine=" + c.cmdLine + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(Head() + c.arguments + "\r\n", Recorded());
    }
}

TEST_F(StandInMsiexecTest, LogAskedForOnTheCommandLineGoesToTheTemporaryFolderAndThenToTheProduct)
{
    CScratchFolder product;
    AddMsiexec("WriteLog=1\r\nRegistry1=HKLM\\SOFTWARE\\Velmora\\Setup|INSTALLDIR|" + ToUtf8(product.Path().GetString()) +
               (kSetupIs32Bit ? "|32\r\n" : "|64\r\n"));
    scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = scenario.Run(L"/qn /log");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    std::string recorded = Recorded();
    EXPECT_THAT(Lower(recorded), HasSubstr(Lower(Head() + " /Liwrmo!vepacu \"" + ToUtf8(scenario.TempFolder()) +
                                                 "\\plain.log\"\r\n")));
    EXPECT_TRUE(FileExists(product.Path(L"plain.log").GetString())) << scenario.ReadLog();
    EXPECT_FALSE(FileExists(scenario.TempFolder() + L"\\plain.log"));
}

// A folder saved by a relative name names nothing the product chose: the current folder
// would supply it. The log stays where msiexec wrote it.
TEST_F(StandInMsiexecTest, ARelativeSavedFolderReceivesNoLog)
{
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"product").c_str(), nullptr));
    AddMsiexec(std::string("WriteLog=1\r\nRegistry1=HKLM\\SOFTWARE\\Velmora\\Setup|INSTALLDIR|product") +
               (kSetupIs32Bit ? "|32\r\n" : "|64\r\n"));
    scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = scenario.Run(L"/qn /log");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_FALSE(scenario.Exists(L"product\\plain.log")) << scenario.ReadLog();
    EXPECT_TRUE(FileExists(scenario.TempFolder() + L"\\plain.log"));
}

// A product folder that is the folder of the log already: the log stays whole.
TEST_F(StandInMsiexecTest, ALogAlreadyInTheProductFolderStays)
{
    AddMsiexec("WriteLog=1\r\nRegistry1=HKLM\\SOFTWARE\\Velmora\\Setup|INSTALLDIR|" + ToUtf8(scenario.TempFolder()) +
               (kSetupIs32Bit ? "|32\r\n" : "|64\r\n"));
    scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = scenario.Run(L"/qn /log");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(scenario.ReadFile(L"temp\\plain.log"), HasSubstr("Verbose logging started")) << scenario.ReadLog();
}

// A product title that no file name could hold still names a log msiexec can write.
TEST_F(StandInMsiexecTest, TheLogOfATitleWithFolderOrDriveSignsIsOneFileInTheTemporaryFolder)
{
    AddMsiexec("WriteLog=1\r\n");
    scenario.WriteSetupIni("[Startup]\r\nProduct=Velmora: Viewer 2/3\r\n");
    SSetupRun run = scenario.Run(L"/qn /log");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(Lower(Recorded()),
                EndsWith(Lower(" /Liwrmo!vepacu \"" + ToUtf8(scenario.TempFolder()) + "\\Velmora_ Viewer 2_3.log\"\r\n")));
    EXPECT_TRUE(scenario.Exists(L"temp\\Velmora_ Viewer 2_3.log"));
}

TEST_F(StandInMsiexecTest, CmdLineHoldingALogOptionGetsNoSecondOne)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\nCmdLine=/l* C:\\own.log\r\n");
    SSetupRun run = scenario.Run(L"/qn /log");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(Head() + " /l* C:\\own.log\r\n", Recorded());
}

// A log path with blanks comes quoted on setup's command line; msiexec writes its log there,
// not in the temporary folder.
TEST_F(StandInMsiexecTest, AQuotedLogPathWithBlanksIsWhereMsiexecLogs)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\n");
    std::wstring log = scenario.Path(L"my logs\\install.log");
    SSetupRun run = scenario.Run(L"/qn /log=\"" + log + L"\"");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(Head() + " /Liwrmo!vepacu \"" + ToUtf8(log) + "\"\r\n", Recorded());
}

// Sets an environment variable of this process (and so of the setup it starts) for the life
// of the object.
class CEnvironmentScope
{
public:
    CEnvironmentScope(const wchar_t* name, const wchar_t* value) : m_name(name)
    {
        SetEnvironmentVariableW(name, value);
    }
    ~CEnvironmentScope() { SetEnvironmentVariableW(m_name.c_str(), nullptr); }
    CEnvironmentScope(const CEnvironmentScope&) = delete;
    CEnvironmentScope& operator=(const CEnvironmentScope&) = delete;

private:
    std::wstring m_name;
};

// Values are expanded before they are quoted, blanks inside quoted values stay, and only an
// msiexec option counts as msiexec's log: a URL holding "/l" leaves the log asked for.
TEST_F(StandInMsiexecTest, PropertyValuesKeepTheirBlanksAndTheLogItsOption)
{
    AddMsiexec("");
    CEnvironmentScope folder(L"VELMORA_TEST_FOLDER", L"C:\\Program Files");
    scenario.WriteSetupIni("[Startup]\r\nCmdLine=DATA=%VELMORA_TEST_FOLDER%\\Data\r\n");
    SSetupRun run = scenario.Run(
        L"/qn /log /v INSTALLDIR = %VELMORA_TEST_FOLDER%\\Velmora NOTE=\"a = b\" URL=http://localhost/login");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(Lower(Head() + " DATA=\"C:\\Program Files\\Data\" INSTALLDIR=\"C:\\Program Files\\Velmora\""
                             " NOTE=\"a = b\" URL=http://localhost/login /Liwrmo!vepacu \"" +
                    ToUtf8(scenario.TempFolder()) + "\\plain.log\"\r\n"),
              Lower(Recorded()));
}

// Every property argument reaches msiexec as the one argument it was on setup's command line
// or in CmdLine: quotes inside a value (doubled, msiexec's way), an empty value (which
// unquoted would take the next argument for its value), a quoted log path with blanks, and an
// argument that begins with "@" (a response file only on setup's own command line).
TEST_F(StandInMsiexecTest, EachPropertyArgumentArrivesWhole)
{
    std::string log = ToUtf8(scenario.Path(L"my logs\\x.log"));
    struct
    {
        std::string cmdLine;
        const wchar_t* arguments;
        std::string expected;  // after the head
    } cases[] = {
        {"", L"/qn /v NOTE=\"say \"\"hi\"\" now\" EMPTY=\"\" NEXT=n", " NOTE=\"say \"\"hi\"\" now\" EMPTY=\"\" NEXT=n"},
        {"/l*v \"" + log + "\"", L"/qn", " /l*v \"" + log + "\""},
        {"", L"/qn /v @@AT=1", " @AT=1"},
    };
    for (const auto& c : cases)
    {
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        AddMsiexec("");
        scenario.WriteSetupIni("[Startup]\r\nCmdLine=" + c.cmdLine + "\r\n");
        SSetupRun run = scenario.Run(c.arguments);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(Head() + c.expected + "\r\n", Recorded());
    }
}

// A setup started while another one waits for msiexec stops with error 25 and appends its
// lines to the running setup's log; nothing of that log is lost.
TEST_F(StandInMsiexecTest, ASecondSetupLeavesTheRunningSetupsLogWhole)
{
    // msiexec ends only once the second setup has ended.
    AddMsiexec("WaitForFile=" + ToUtf8(scenario.Path(L"gate.txt")) + "\r\n");
    scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun firstRun;
    std::thread first([&] { firstRun = scenario.Run(L"/qn"); });
    WaitForFile(scenario.Path(L"msiexec-calls.txt"));  // the first setup now waits for msiexec
    SSetupRun second = scenario.Run(L"/qn");
    scenario.WriteFile(L"gate.txt", "");
    first.join();
    EXPECT_EQ(25u, second.exitCode);
    EXPECT_EQ(0u, firstRun.exitCode) << firstRun.output;
    std::string log = scenario.ReadLog();
    size_t banner = log.find("LOGGING started at");
    size_t firstCommand = log.find("[Setup] msiCmdLine=");
    size_t secondStart = log.find("[Setup] : \"", log.find("[Setup] : \"") + 1);
    EXPECT_EQ(banner, log.rfind("LOGGING started at")) << log;
    EXPECT_LT(banner, firstCommand) << log;
    EXPECT_LT(firstCommand, secondStart) << log;
    EXPECT_NE(std::string::npos, secondStart) << log;
    EXPECT_THAT(log, HasSubstr("[Setup] ExitCode=0\r\n\r\n"));
    EXPECT_THAT(log.substr(secondStart), HasSubstr("[Setup] ERROR: "));
}

TEST_F(StandInMsiexecTest, ExitCodesBecomeSetupErrorsAsFinishMessageSays)
{
    struct
    {
        int msiexecExit;
        const char* startup;
        DWORD setupExit;
    } cases[] = {
        {1603, "", 1603}, {1622, "", 18}, {1622, "FinishMessage=1\r\n", 27}, {1618, "FinishMessage=1\r\n", 25},
        // Restart codes and codes setup does not know pass through without a finish message.
        {3010, "", 3010}, {1641, "", 1641}, {-1, "", 0xFFFFFFFF}, {1618, "", 1618},
        {5, "FinishMessage=1\r\n", 27}, {1603, "FinishMessage=3\r\n", 27}, {0, "FinishMessage=1\r\n", 0},
    };
    for (const auto& c : cases)
    {
        AddMsiexec("ExitCode=" + std::to_string(c.msiexecExit) + "\r\n");
        scenario.WriteSetupIni(std::string("[Startup]\r\n") + c.startup);
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(c.setupExit, run.exitCode) << c.msiexecExit << " " << c.startup;
        EXPECT_THAT(scenario.ReadLog(),
                    HasSubstr("[Setup] ExitCode=" + std::to_string(static_cast<unsigned>(c.msiexecExit)) + "\r\n"));
    }
}

TEST_F(StandInMsiexecTest, MultiDiskGoesOnWithoutWaiting)
{
    // msiexec ends only when the test lets it go, after setup has ended.
    AddMsiexec("ExitCode=1603\r\nWaitForFile=" + ToUtf8(scenario.Path(L"gate.txt")) + "\r\nRecordAtEnd=" + record +
               "\r\n");
    scenario.WriteSetupIni("[Startup]\r\nMultiDisk=1\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] ExitCode=0\r\n"));
    EXPECT_THAT(Recorded(), Not(HasSubstr("ended")));
    scenario.WriteFile(L"gate.txt", "");
    for (int waited = 0; waited < 60000 && Recorded().find("ended") == std::string::npos; waited += 250)
        Sleep(250);
    EXPECT_THAT(Recorded(), HasSubstr("ended"));
}

TEST_F(StandInMsiexecTest, MsiexecThatCannotStartIsASetupError)
{
    scenario.WriteFile(L"msiexec.exe", "not a program");
    scenario.WriteSetupIni("[Startup]\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(27u, run.exitCode);
    std::string log = scenario.ReadLog();
    // The start's own error, not one that the calls after it left.
    EXPECT_THAT(log, HasSubstr("[Setup] ERROR: msiexec did not start: 193\r\n"));  // ERROR_BAD_EXE_FORMAT
    EXPECT_THAT(log, Not(HasSubstr("[Setup] ExitCode=")));
}
TEST_F(StandInMsiexecTest, CheckFilesVerifiesTheProgramAndThePackageBeforeMsiexecRuns)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\nCheckFiles=1\r\n");
    SSetupRun unsigned_ = scenario.Run(L"/qn");
    EXPECT_EQ(35u, unsigned_.exitCode);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] verify file: " + ToUtf8(scenario.SetupPath()) +
                                              "\r\n[Setup] ERROR: The file was not signed\r\n\r\n"));
    EXPECT_FALSE(scenario.Exists(L"msiexec-calls.txt"));

    ASSERT_TRUE(CopyFileW(Fixture(L"signed\\setup.exe").c_str(), scenario.SetupPath().c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Fixture(L"signed\\plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE));
    SSetupRun signed_ = scenario.Run(L"/qn");
    EXPECT_EQ(0u, signed_.exitCode) << scenario.ReadLog();
    std::string log = scenario.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] verify file: " + ToUtf8(scenario.Path(L"plain.msi")) +
                               "\r\n[Setup] verify succes\r\n"));
    EXPECT_EQ(Head() + "\r\n", Recorded());
}

// The signatures are checked before anything runs: an unsigned package stops the run before
// the engine update and the prerequisites that a first install would run.
TEST_F(StandInMsiexecTest, CheckFilesRefusesAnUnsignedPackageBeforeTheEngineUpdateAndPrerequisites)
{
    AddMsiexec("");
    ASSERT_TRUE(CopyFileW(Fixture(L"signed\\setup.exe").c_str(), scenario.SetupPath().c_str(), FALSE));
    scenario.AddStandIn(L"instmsiw.exe", "Record=" + ToUtf8(scenario.Path(L"instmsiw-calls.txt")) + "\r\n");
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"pre").c_str(), nullptr));
    scenario.AddStandIn(L"pre\\pre.exe", "Record=" + ToUtf8(scenario.Path(L"pre-calls.txt")) + "\r\n");
    scenario.WriteSetupIni("[Startup]\r\nCheckFiles=1\r\nMsiVersion=99.0\r\n[RunPrereq]\r\n1=pre.exe\r\n"
                           "[PrereqDir]\r\n1=pre\r\n[PrereqOS]\r\n1=All\r\n[PrereqSilentCmd]\r\n1=/quiet\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(35u, run.exitCode) << scenario.ReadLog();
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] verify file: " + ToUtf8(scenario.Path(L"plain.msi")) +
                                              "\r\n[Setup] ERROR: The file was not signed\r\n\r\n"));
    EXPECT_FALSE(scenario.Exists(L"instmsiw-calls.txt"));
    EXPECT_FALSE(scenario.Exists(L"pre-calls.txt"));
    EXPECT_FALSE(MsiexecStarted());
}

// A signature check that ends with none of the named results (a signed program cut short,
// given as a patch so that nothing opens it before the check): its two lines, each with its
// line end, then setup error 35.
TEST_F(StandInMsiexecTest, CheckFilesLogsAnyOtherResultWithItsCode)
{
    AddMsiexec("");
    ASSERT_TRUE(CopyFileW(Fixture(L"signed\\setup.exe").c_str(), scenario.SetupPath().c_str(), FALSE));
    std::string program = scenario.ReadFile(L"setup.exe");
    scenario.WriteFile(L"fix.msp", program.substr(0, program.size() - kCutShort));
    scenario.WriteSetupIni("[Startup]\r\nCheckFiles=1\r\nPackageName=fix.msp\r\n");
    SSetupRun run = scenario.Run(L"/qn");
    EXPECT_EQ(35u, run.exitCode);
    std::string package = ToUtf8(scenario.Path(L"fix.msp"));
    EXPECT_THAT(scenario.ReadLog(),
                HasSubstr("[Setup] verify file: " + package +
                          "\r\n[Setup] ERROR: The UI was disabled in dwUIChoice or the admin policy has disabled user "
                          "trust. lStatus contains the publisher or time stamp chain error.\r\n"
                          "[Setup] Error is: 122\r\n"
                          "[Setup] ERROR: The signature of %s is not valid.\r\n\r\n"
                          "[Setup] ERROR: The signature of " + package + " is not valid.\r\n\r\n"));
    EXPECT_FALSE(MsiexecStarted());
}

// " LAUNCH_FROM_SETUP=1 " follows an .msi or .msp package in any letter case; a package named
// otherwise gets none.
TEST_F(StandInMsiexecTest, LaunchFromSetupFollowsAnMsiOrMspPackageInAnyCase)
{
    struct
    {
        const wchar_t* package;
        const char* action;
        const char* marker;
    } cases[] = {
        {L"plain.msi", "/I", " LAUNCH_FROM_SETUP=1 "},
        {L"fix.msp", "/P", " LAUNCH_FROM_SETUP=1 "},
        {L"FROMSETUP.MSI", "/I", " LAUNCH_FROM_SETUP=1 "},
        {L"FromSetup.Msi", "/I", " LAUNCH_FROM_SETUP=1 "},
        {L"FIX.MSP", "/P", " LAUNCH_FROM_SETUP=1 "},
        {L"product.pkg", "/I", ""},
        {L"product.msix", "/I", ""},
        {L"product", "/I", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.package));
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        AddMsiexec("");
        CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(c.package).c_str(), FALSE);
        scenario.WriteSetupIni("[Startup]\r\nPackageName=" + ToUtf8(c.package) + "\r\n");
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ("\"" + ToUtf8(scenario.Path(L"msiexec.exe")) + "\" " + c.action + " \"" +
                      ToUtf8(scenario.Path(c.package)) + "\"" + c.marker + " /QN\r\n",
                  Recorded());
    }
}
}  // namespace
