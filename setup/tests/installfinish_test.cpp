// The end of the install run: msiexec's exit code against FinishMessage (setup errors 18,
// 25 and 27, the finish message, the restart question), the Reboot and SilentReboot values,
// the log move into the product's folder, the restart-and-continue value and the small
// registry values, all with HKLM redirected into a scratch key and the restart observed.
#include "MsiCommandLine.h"
#include "paths.h"
#include "MsiexecRun.h"
#include "SetupRegistry.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// This key under HKLM holds Reboot, SilentReboot, INSTALLDIR and CMDLINE. The scratch root
// redirects it, so the tests can set and read it freely.
const wchar_t kSetupKey[] = L"SOFTWARE\\Velmora\\Setup";
// RegistryKeyRunOnce writes the restart command here, under the value name "setup.exe".
const wchar_t kRunOnceKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Counts restart requests. The fixture constructor resets it, and so does each loop pass of the
// restart-code test, so each check sees only its own run.
int g_restarts = 0;
// Installed through SetSystemRestarter in place of the real restart. It counts only calls whose
// flags equal EWX_REBOOT exactly, so EWX_REBOOT combined with other bits is not counted. It
// returns TRUE, so the finish goes on as if the restart had been accepted.
BOOL WINAPI CountRestart(UINT flags, DWORD)
{
    if (flags == EWX_REBOOT)
        ++g_restarts;
    return TRUE;
}

class InstallFinishTest : public ::testing::Test
{
protected:
    // Members are built in declaration order. HKLM is redirected before anything runs, the
    // previous restarter is saved for the destructor, and handler exists before app takes its
    // address.
    InstallFinishTest()
        : machine(HKEY_LOCAL_MACHINE), savedRestarter(SetSystemRestarter(&CountRestart)),
          app(GetModuleHandleW(nullptr), &handler), commandLine(L"setup.exe /qn")
    {
        g_restarts = 0;
        app.silent = true;
        // Every test starts silent with the file handler in place. A question asked during the
        // finish is therefore answered OK and can be checked in the log.
        app.messageHandlerSwitcher.Install();  // shown messages go to the log, answered OK
    }
    ~InstallFinishTest() override
    {
        // Members are destroyed in reverse order, so ini goes before app. Clearing the pointer
        // first keeps app from holding a pointer to a destroyed CIniFile.
        app.iniFile = nullptr;
        // Restores the saved restarter so CountRestart does not outlive this test.
        SetSystemRestarter(savedRestarter);
    }

    // Runs the finish on msiexec's exit code; what it throws is returned.
    SCaught Finish(DWORD exitCode, const std::string& startup = "")
    {
        // Each call rewrites setup.ini from scratch, so a FinishMessage from one loop case cannot
        // carry into the next.
        iniPath = temp.folder.Write(L"setup.ini", "[Startup]\r\n" + startup);
        ini.reset(new CIniFile(iniPath));
        // The finish receives *ini directly, and app reads the same object through iniFile.
        app.iniFile = ini.get();
        result.exitCode = exitCode;
        // A framework error raised by the finish is returned in SCaught instead of ending the
        // test, so thrown and setupError can be checked.
        return CatchFrameworkError([this] { FinishInstallRun(app, commandLine, *ini, input, result); });
    }

    CThrowingScope throwing;
    CScratchTempFolder temp;
    CScratchRoot machine;
    PFN_EXIT_WINDOWS savedRestarter;
    CFileMessageHandler handler{L""};
    CSetupApp app;
    CMsiCommandLine commandLine;
    SInstallRunState input;
    SMsiexecRunResult result;
    CUnicodeString iniPath;
    std::unique_ptr<CIniFile> ini;
};

TEST_F(InstallFinishTest, ExitCodeAgainstFinishMessage)
{
    struct
    {
        DWORD msiexecExit;
        const char* finishMessage;
        bool setupError;
        int exitCode;
        // Checked only when not empty: the log must contain this line somewhere.
        const char* logged;  // a line the run must log, empty for none
    } cases[] = {
        {1603, "", false, 1603, ""},
        {1622, "", true, 18, "Windows Installer cannot write its log file."},
        {1622, "FinishMessage=1\r\n", true, 27, "Setup did not finish successfully."},
        {1618, "FinishMessage=1\r\n", true, 25, "Another installation is in progress."},
        {1603, "FinishMessage=3\r\n", true, 27, "Setup did not finish successfully."},
        {0, "FinishMessage=1\r\n", false, 0, "Setup has finished successfully."},
        {0, "FinishMessage=3\r\n", false, 0, ""},
        {3010, "", false, 3010, ""},
    };
    for (const auto& c : cases)
    {
        // The same app serves every loop pass, so the exit code is reset before each one.
        app.exitCode = 0;
        SCaught caught = Finish(c.msiexecExit, c.finishMessage);
        EXPECT_EQ(c.setupError, caught.setupError) << c.msiexecExit << " " << c.finishMessage;
        EXPECT_EQ(c.exitCode, app.exitCode) << c.msiexecExit << " " << c.finishMessage;
        if (*c.logged)
            EXPECT_THAT(temp.ReadLog(), HasSubstr(c.logged)) << c.msiexecExit;
        // No case restarts, not even 3010 without FinishMessage, which only passes its code
        // through.
        EXPECT_EQ(0, g_restarts);
    }
    EXPECT_THAT(temp.ReadLog(), Not(HasSubstr("rebootSystem")));
}

TEST_F(InstallFinishTest, RestartCodeWithFinishMessageAsksAndRestarts)
{
    // With FinishMessage=1, each restart code stays the exit code and causes exactly one restart,
    // because the question is answered OK.
    for (DWORD code : {1641u, 3010u})
    {
        g_restarts = 0;
        EXPECT_FALSE(Finish(code, "FinishMessage=1\r\n").thrown);
        EXPECT_EQ(static_cast<int>(code), app.exitCode);
        EXPECT_EQ(1, g_restarts) << code;
    }
    EXPECT_THAT(temp.ReadLog(), HasSubstr("The computer must be restarted to finish setup. Restart now?"));
}

TEST_F(InstallFinishTest, RebootValueHoldingYesRestartsAndIsDeleted)
{
    // The value only has to contain YES somewhere, here between other text.
    machine.SetString(kSetupKey, L"Reboot", L"x YES y");
    EXPECT_FALSE(Finish(0).thrown);
    EXPECT_TRUE(app.engineNeedsRestart);
    // The finish deletes the value after reading it, so the scratch root reports it as missing.
    EXPECT_EQ(L"<missing>", machine.GetString(kSetupKey, L"Reboot"));
    EXPECT_EQ(1, g_restarts);
    std::string log = temp.ReadLog();
    EXPECT_THAT(log, HasSubstr("[Setup] isRebbot \r\n\r\n[Setup] isRebbot open \r\n\r\n[Setup] isRebbot : x YES y\r\n\r\n"
                               "[Setup] isRebbot : delete\r\n\r\n"));
    EXPECT_THAT(log, HasSubstr("[Setup] rebootSystem\r\n\r\n[Setup] rebootSystem step 1\r\n\r\n"
                               "[Setup] rebootSystem ret:0\r\n\r\n"));
}

TEST_F(InstallFinishTest, SilentRebootRestartsASilentRunWithoutQuestion)
{
    // The run is silent through the fixture's app.silent, so a restart here must come without the
    // question.
    machine.SetString(kSetupKey, L"SilentReboot", L"yes");
    EXPECT_FALSE(Finish(0).thrown);
    EXPECT_EQ(1, g_restarts);
    EXPECT_EQ(L"<missing>", machine.GetString(kSetupKey, L"SilentReboot"));
    EXPECT_THAT(temp.ReadLog(), Not(HasSubstr("Restart now?")));
}

// Values without YES still trigger nothing, but both are removed, so a later run does not read
// them again.
TEST_F(InstallFinishTest, ValuesWithoutYesRestartNothingButAreConsumed)
{
    machine.SetString(kSetupKey, L"Reboot", L"no");
    machine.SetString(kSetupKey, L"SilentReboot", L"later");
    EXPECT_FALSE(Finish(0).thrown);
    EXPECT_FALSE(app.engineNeedsRestart);
    EXPECT_EQ(0, g_restarts);
    EXPECT_EQ(L"<missing>", machine.GetString(kSetupKey, L"Reboot"));
    EXPECT_EQ(L"<missing>", machine.GetString(kSetupKey, L"SilentReboot"));
}

TEST_F(InstallFinishTest, MsiexecLogMovesIntoTheSavedInstallFolder)
{
    CScratchFolder product;
    CUnicodeString logFile = temp.folder.Write(L"Velmora Viewer.log", "msiexec log");
    machine.SetString(kSetupKey, L"INSTALLDIR", product.Path());
    // The move needs all of these together: an unpublished result, a requested msiexec log, a
    // saved INSTALLDIR, exit code 0 and the default log path.
    result.unpublished = true;
    result.logFile = logFile;
    app.msiLogRequested = true;
    EXPECT_FALSE(Finish(0).thrown);
    EXPECT_EQ("msiexec log", CScratchFolder::ReadFile(product.Path(L"Velmora Viewer.log")));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(logFile));
    // Unlike Reboot, INSTALLDIR is emptied rather than deleted, so it reads as "" and not as
    // missing.
    EXPECT_EQ(L"", machine.GetString(kSetupKey, L"INSTALLDIR"));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] replaceInternalLog 0\r\n\r\n"));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] replaceInternalLog: destDir=\r\n\r\n"
                                          "[Setup] replaceInternalLog: getSavedInstallDir=" +
                                          Narrow(product.Path()) + "\r\n\r\n"));
}

TEST_F(InstallFinishTest, LogStaysWhereItIsWithoutSuccessOrWithAnOwnLogPath)
{
    CScratchFolder product;
    CUnicodeString logFile = temp.folder.Write(L"p.log", "msiexec log");
    machine.SetString(kSetupKey, L"INSTALLDIR", product.Path());
    result.unpublished = true;
    result.logFile = logFile;
    app.msiLogRequested = true;
    // First a failing code with the default path, then success with a log path the user gave.
    // Neither run moves the log.
    EXPECT_FALSE(Finish(1603).thrown);
    // The fixture's "/qn" line names no log path, so this flag would otherwise be true, as in the
    // parser's empty-path cases.
    commandLine.useDefaultLogPath = false;
    EXPECT_FALSE(Finish(0).thrown);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(logFile));
    EXPECT_THAT(temp.ReadLog(), Not(HasSubstr("replaceInternalLog")));
}

TEST_F(InstallFinishTest, RebootReplaceLogMovesTheLogAfterARestartCode)
{
    CScratchFolder product;
    CUnicodeString logFile = temp.folder.Write(L"p.log", "msiexec log");
    machine.SetString(kSetupKey, L"INSTALLDIR", product.Path());
    result.unpublished = true;
    result.logFile = logFile;
    app.msiLogRequested = true;
    // RebootReplaceLog=1 lets the move happen after 3010. The logged line carries no code, unlike
    // "replaceInternalLog 0" after a success.
    EXPECT_FALSE(Finish(3010, "RebootReplaceLog=1\r\n").thrown);
    EXPECT_EQ("msiexec log", CScratchFolder::ReadFile(product.Path(L"p.log")));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] replaceInternalLog\r\n\r\n"));
}

TEST(MoveFileByCopy, ReplacesTheDestinationUnlessItIsHeldOpen)
{
    CThrowingScope throwing;
    CScratchFolder folder;
    CUnicodeString source = folder.Write(L"a.log", "new");
    CUnicodeString destination = folder.Write(L"b.log", "old");
    // The destination comes first, then the source. The existing destination is overwritten, and
    // the source is removed.
    EXPECT_TRUE(MoveFileByCopy(destination, source));
    EXPECT_EQ("new", CScratchFolder::ReadFile(destination));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(source));

    source = folder.Write(L"a.log", "newer");
    // Sharing only FILE_SHARE_READ denies other writers, so the copy onto the destination fails.
    // Both files are then left exactly as they were.
    HANDLE held = CreateFileW(destination, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(MoveFileByCopy(destination, source));
    CloseHandle(held);
    EXPECT_EQ("new", CScratchFolder::ReadFile(destination));
    EXPECT_EQ("newer", CScratchFolder::ReadFile(source));
}

// The program's own path and its arguments, whatever the line holds: ".exe" in a folder
// name or in a property does not move the insertions.
TEST(RunOnceCommand, NoLoopAndLanguageFollowTheProgramsOwnPath)
{
    struct
    {
        const wchar_t* programPath;
        const wchar_t* commandLine;
        // Traced: the first token is always replaced by the quoted program path, then " /NoLoop"
        // follows. " L:1049 " is added only when the line carries no "L:" of its own, as in the
        // L:1031 case. After that comes the rest of the line, starting with its own separator,
        // whether a space or a tab.
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Setup\\setup.exe", L"\"C:\\Setup\\setup.exe\" /qb", L"\"C:\\Setup\\setup.exe\" /NoLoop L:1049  /qb"},
        {L"C:\\Setup\\SETUP.EXE", L"\"C:\\Setup\\SETUP.EXE\"", L"\"C:\\Setup\\SETUP.EXE\" /NoLoop L:1049 "},
        {L"C:\\Setup\\setup.exe", L"C:\\Setup\\setup.exe /qn L:1031", L"\"C:\\Setup\\setup.exe\" /NoLoop  /qn L:1031"},
        {L"C:\\My Setup\\setup.exe", L"\"C:\\My Setup\\setup\" /qb", L"\"C:\\My Setup\\setup.exe\" /NoLoop L:1049  /qb"},
        {L"C:\\Downloads\\tools.exe.d\\setup.exe", L"\"C:\\Downloads\\tools.exe.d\\setup.exe\" /qb",
         L"\"C:\\Downloads\\tools.exe.d\\setup.exe\" /NoLoop L:1049  /qb"},
        {L"C:\\Tools\\setup.exe", L"setup /qb /v TARGETDIR=C:\\Tools\\app.exe",
         L"\"C:\\Tools\\setup.exe\" /NoLoop L:1049  /qb /v TARGETDIR=C:\\Tools\\app.exe"},
        {L"C:\\Tools\\setup.exe", L"setup\t/qb", L"\"C:\\Tools\\setup.exe\" /NoLoop L:1049 \t/qb"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, BuildRunOnceCommand(c.programPath, c.commandLine, 1049).GetString()) << c.commandLine;
}

TEST_F(InstallFinishTest, RunOnceValueIsWrittenBeforeTheRestart)
{
    // Uses the real process's program path and command line, writes the RunOnce value, then
    // restarts once through CountRestart.
    RegistryKeyRunOnce(1049);
    // The expected text comes from the same builder, so this test checks where and when the value
    // is stored, not its format.
    std::wstring expected = BuildRunOnceCommand(GetProgramPath(), CUnicodeString(GetCommandLineW()), 1049).GetString();
    EXPECT_EQ(expected, machine.GetString(kRunOnceKey, L"setup.exe"));
    EXPECT_THAT(expected, HasSubstr(L" /NoLoop L:1049 "));
    EXPECT_EQ(1, g_restarts);
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] reboot\r\n\r\n[Setup] rebootSystem\r\n\r\n"));
}

TEST_F(InstallFinishTest, RegistryValuesKeepTheirText)
{
    // Non-ASCII letters and a quoted value with a space, to show the text is stored and read back
    // unchanged.
    const wchar_t properties[] = L"NAME=\u041f\u0440\u0438\u0432\u0435\u0442 P=\"a b\"";
    writeAdditionalMsiCmdLine(properties);
    EXPECT_EQ(properties, machine.GetString(kSetupKey, L"CMDLINE"));
    setRegInstalled(L"no");
    EXPECT_EQ(L"no", machine.GetString(L"SOFTWARE\\Velmora", L"Installed"));
    machine.SetString(kSetupKey, L"INSTALLDIR", L"C:\\Product");
    EXPECT_STREQ(L"C:\\Product", getSavedInstalldir().GetString());
    // Returns true and empties INSTALLDIR, so getSavedInstalldir then returns an empty string.
    EXPECT_TRUE(clearRegistryUnpublishProducts());
    EXPECT_EQ(L"", machine.GetString(kSetupKey, L"INSTALLDIR"));
    EXPECT_TRUE(getSavedInstalldir().IsEmpty());
}
}  // namespace
