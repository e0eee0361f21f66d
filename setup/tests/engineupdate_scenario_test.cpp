// setup.exe updating the Windows Installer engine with the engine installer beside it (a
// recording stand-in without version information, so any required version passes the
// installer's own check): the command it gets, the exit codes that count as success, the
// restart they ask for (" MSIUPDATEREBOOT=1" on the msiexec line, the restart question at
// the end), and setup error 8 for any other code or for no msiexec.exe after the update.
#include "branchscenariokit.h"
#include <gmock/gmock.h>
#include <memory>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const char kRestartQuestion[] = "The computer must be restarted to finish setup. Restart now?";

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

class EngineUpdateScenarioTest : public ::testing::Test
{
protected:
    void AddEngineInstaller(int exitCode) const
    {
        scenario.AddStandIn(L"instmsiw.exe", "Record=" + ToUtf8(scenario.Path(L"instmsiw-calls.txt")) +
                                                 "\r\nExitCode=" + std::to_string(exitCode) + "\r\n");
    }
    std::string UpdateCommand() const
    {
        return "\"" + ToUtf8(scenario.Path(L"instmsiw.exe")) + "\" /q /c:\"msiinst /delayrebootq\"\r\n";
    }

    CStandInInstallScenario install;
    CScenario& scenario = install.scenario;
};

// The run is interactive, so that a restart it asks for is a question (answered Cancel:
// without an X server the box cannot show, under one the clicker presses Cancel) rather
// than a restart of the machine.
TEST_F(EngineUpdateScenarioTest, SuccessfulUpdateAndTheRestartItAsksFor)
{
    struct
    {
        int updateExit;
        bool restart;
    } cases[] = {{0, false}, {3010, true}, {8192, true}, {1641, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.updateExit);
        install.ForgetMsiexecCalls();
        DeleteFileW(scenario.Path(L"instmsiw-calls.txt").c_str());
        AddEngineInstaller(c.updateExit);
        scenario.WriteSetupIni("[Startup]\r\nMsiVersion=99.0\r\nLogOptions=v\r\n");
        std::unique_ptr<CClicker> clicker;
        if (c.restart && HasDisplay())
            clicker.reset(new CClicker(L"plain", IDCANCEL));
        SSetupRun run = scenario.Run(L"", 120000, true);
        // msiexec's 0 with the update's restart still to come (declined here) is reported as
        // a pending restart.
        EXPECT_EQ(c.restart ? 3010u : 0u, run.exitCode);
        EXPECT_EQ(UpdateCommand(), scenario.ReadFile(L"instmsiw-calls.txt"));
        // The engine's restart comes last, after the log option.
        std::string log = " /Lv \"" + ToUtf8(scenario.TempFolder()) + "\\plain.log\"";
        EXPECT_EQ(Lower(install.Head("I", "") + log + (c.restart ? " MSIUPDATEREBOOT=1" : "") + "\r\n"),
                  Lower(install.MsiexecCalls()));
        std::string setupLog = scenario.ReadLog();
        EXPECT_EQ(c.restart, setupLog.find(std::string("[Setup] ERROR: ") + kRestartQuestion) != std::string::npos);
        EXPECT_THAT(setupLog, Not(HasSubstr("[Setup] rebootSystem")));
        if (clicker)
        {
            std::string shown;
            EXPECT_EQ(0u, clicker->Finish(shown));
            EXPECT_THAT(shown, HasSubstr(std::string("text: ") + kRestartQuestion));
        }
    }
}

// A silent run restarts for the update without a question, and the run reports the restart
// whatever msiexec's own success code was; msiexec's failure stays the run's outcome.
TEST_F(EngineUpdateScenarioTest, SilentRunReportsTheUpdatesRestart)
{
    struct
    {
        int updateExit, msiexecExit;
        DWORD setupExit;
    } cases[] = {{3010, 0, 3010}, {1641, 0, 3010}, {8192, 0, 3010}, {3010, 1641, 1641}, {3010, 1603, 1603}, {0, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.updateExit) + " " + std::to_string(c.msiexecExit));
        AddEngineInstaller(c.updateExit);
        scenario.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) +
                                                "\r\nExitCode=" + std::to_string(c.msiexecExit) + "\r\n");
        scenario.WriteSetupIni("[Startup]\r\nMsiVersion=99.0\r\n");
        DeleteFileW(scenario.LogPath().c_str());
        SSetupRun run = scenario.Run(L"/qn");
        EXPECT_EQ(c.setupExit, run.exitCode);
        EXPECT_EQ(c.updateExit != 0, scenario.ReadLog().find("[Setup] rebootSystem") != std::string::npos);
    }
}

TEST_F(EngineUpdateScenarioTest, UpdateEndingWithAnyOtherCodeOrWithoutMsiexecIsError8)
{
    // Every other code, the negative and large ones too (0xFFFFFFFF, an HRESULT such as
    // 0x80070005, another installation running, the prerequisites' 5100), silent or not.
    for (int updateExit : {1603, 1, 3011, 1618, 5100, -1, static_cast<int>(0x80070005), 0x7FFFFFFF})
    {
        for (const wchar_t* arguments : {L"/qf", L"/qn"})
        {
            SCOPED_TRACE(std::to_string(updateExit) + " " + ToUtf8(arguments));
            AddEngineInstaller(updateExit);
            scenario.WriteSetupIni("[Startup]\r\nMsiVersion=99.0\r\n");
            DeleteFileW(scenario.LogPath().c_str());
            SSetupRun run = scenario.Run(arguments);
            EXPECT_EQ(8u, run.exitCode);
            if (arguments[2] == L'f')
                EXPECT_EQ("Windows Installer could not be updated.\r\n", run.output);
            else
                EXPECT_THAT(scenario.ReadLog(), HasSubstr("Windows Installer could not be updated."));
            EXPECT_FALSE(install.MsiexecStarted());
        }
    }
    EXPECT_THAT(scenario.ReadFile(L"instmsiw-calls.txt"), HasSubstr(UpdateCommand()));

    // A successful update after which the Installer location is empty or relative: it names
    // no msiexec.exe, not even the one in the program's folder, which is the current folder.
    AddEngineInstaller(0);
    CreateDirectoryW(scenario.Path(L"bin").c_str(), nullptr);
    scenario.AddStandIn(L"bin\\msiexec.exe", "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) + "\r\n");
    for (const wchar_t* location : {L"", L".", L"bin"})
    {
        SCOPED_TRACE(ToUtf8(location));
        CInstallerLocationScope scope(location);
        SSetupRun run = scenario.Run(L"/qf");
        EXPECT_EQ(8u, run.exitCode);
        EXPECT_EQ("Windows Installer could not be updated.\r\n", run.output);
        EXPECT_FALSE(install.MsiexecStarted());
    }

    // A successful update after which the Installer location holds no msiexec.exe.
    ASSERT_TRUE(DeleteFileW(scenario.Path(L"msiexec.exe").c_str()));
    SSetupRun run = scenario.Run(L"/qf");
    EXPECT_EQ(8u, run.exitCode);
    EXPECT_EQ("Windows Installer could not be updated.\r\n", run.output);
}
}  // namespace
