// The program's entry: the framework's start and stop around the install run, the setup
// log's reset and the installer mutex, and the exit code the run leaves.
#include "filesystem.h"
#include "MsiCommandLine.h"
#include "MsiLog.h"
#include "SetupApp.h"
#include "SetupLogMessageHandler.h"
#include "errors.h"
#include "framework.h"
#include "frameworkseams.h"
#include "applicationtitle.h"
#include "mutex.h"
#include "paths.h"
#include "registrysetting.h"
#include "staticlocks.h"

namespace
{
const int kExitFrameworkFailed = -1;
const int kExitNoSetupIni = -2;

bool ReadLogIsUnicode(const CUnicodeString& iniPath)
{
    CIniFile ini(iniPath);
    return GetIniBool(ini, L"Log", L"IsUnicode", false);
}

// The stored interface language would apply only where the framework offers it; setup
// registers no resource-module prefix, so no language is offered and the value stays
// unused.
void ReadStoredInterfaceLanguage()
{
    InterfaceLanguage.Get();
}

// Shows a failure of the run. A silent run's handler neither fails nor waits; should showing
// fail all the same, the program still shuts down in order and keeps the run's exit code.
void ShowRunFailure(CException* exception)
{
    try
    {
        ShowException(exception);
    }
    catch (CException* showFailure)
    {
        delete showFailure;
    }
    delete exception;
}

// The start of the setup log: the first run's reset, the command line and the installer
// mutex. A log that cannot be written ends the program here: the failure is shown and the
// result is false.
bool StartSetupLog(const CUnicodeString& iniPath, bool continuation, bool& createdMutex)
{
    try
    {
        bool unicodeLog = ReadLogIsUnicode(iniPath);
        // The mutex first: a setup started while another runs (its run then stops with error
        // 25) appends to the running setup's log instead of deleting it.
        createdMutex = CreateInstallerMutexUnlogged(kInstallerMutexName);
        if (!continuation && createdMutex)
            ResetSetupLog(unicodeLog);
        // One piece that raises its failure: the run does not start without its log. A log
        // that another program keeps locked is there all the same: the line is lost, as the
        // run's later lines are, and the run goes on.
        try
        {
            GetSetupLog().Write(L"[Setup] : " + CUnicodeString(GetCommandLineW()) + L"\r\n\r\n");
        }
        catch (CFileException* failure)
        {
            if (failure->GetCode() != ERROR_LOCK_VIOLATION)
                throw;
            delete failure;
        }
        LogInstallerMutexCreation();
        return true;
    }
    catch (CException* exception)
    {
        ShowRunFailure(exception);
        return false;
    }
}

// The framework's start. In a silent run nothing it shows may wait for a user: a failure of
// the start goes nowhere (where the setup log lies is known only once the framework runs),
// and the framework's last-resort boxes (an unhandled error, exhausted memory) stay shut for
// the whole run, which then simply ends.
bool StartFramework(bool silent)
{
    SetQuietSwitch(silent);
    CSetupLogMessageHandler nowhere(L"");
    CMessageHandlerSwitcher quietStart(&nowhere, false, silent);
    return InitializeFramework();
}

void CloseCreatedMutex(bool createdMutex)
{
    if (createdMutex && GetInstallerMutex().GetHandle())
        GetInstallerMutex().Close();
}

// Steps 9 to 11 of the program body; framework failures are shown here. A failure that is
// not a setup error before msiexec has started leaves -1: the install did not happen, and
// 0 would report success.
void RunInstall(CSetupApp& app)
{
    try
    {
        ReadStoredInterfaceLanguage();
        SetApplicationTitle(L"Setup");
        app.run();
    }
    catch (CException* exception)
    {
        bool setupError = false;
        if (CMessageException* message = dynamic_cast<CMessageException*>(exception))
            setupError = wcscmp(message->GetMessageKey(), ERR_SETUP.GetName()) == 0;
        if (!setupError && !app.msiexecStarted && app.exitCode == 0)
            app.exitCode = kExitFrameworkFailed;
        ShowRunFailure(exception);
    }
}
}  // namespace

int SetupMain(HINSTANCE instance, const wchar_t* commandLineTail)
{
    CUnicodeString tail(commandLineTail ? commandLineTail : L"");
    bool silent = IsSilentRun(tail);
    if (!StartFramework(silent))
        return kExitFrameworkFailed;
    CUnicodeString iniPath = GetSetupIniPath();
    if (!FileExists(iniPath))
    {
        DeinitializeFramework();
        return kExitNoSetupIni;
    }
    bool continuation = IsContinuationRun(tail);
    // A silent run sends what it shows to the setup log from its first step on: no failure,
    // not even one of the log itself, may wait for a user. A continuing run appends to the
    // log of the run before, and what it shows goes there too: nobody sees it otherwise.
    CSetupLogMessageHandler fileHandler(GetSetupLogPath().GetString());
    CMessageHandlerSwitcher silentStart(&fileHandler, false, silent);
    bool createdMutex = false;
    int result = kExitFrameworkFailed;
    if (StartSetupLog(iniPath, continuation, createdMutex))
    {
        CSetupApp app(instance, &fileHandler);
        RunInstall(app);
        result = app.exitCode;
        CloseCreatedMutex(createdMutex);
        DeinitializeFramework();
    }
    else
    {
        CloseCreatedMutex(createdMutex);
        DeinitializeFramework();
    }
    return result;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLineTail, int)
{
    SetNoThrowFlag(false);
    if (IsErrorReportedFlagSet())
        return kExitFrameworkFailed;
    int result;
    try
    {
        result = SetupMain(instance, commandLineTail);
    }
    catch (CException* exception)
    {
        if (!IsQuietSwitchOn())  // a silent run shows nothing
            ShowException(exception);
        delete exception;
        result = kExitFrameworkFailed;
    }
    SetNoThrowFlag(true);
    return result;
}
