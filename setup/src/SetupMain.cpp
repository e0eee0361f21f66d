// The program's entry: the framework's start and stop around the install run, the setup
// log's reset and the installer mutex, and the exit code the run leaves.
#include "filesystem.h"
#include "MsiCommandLine.h"
#include "MsiLog.h"
#include "SetupApp.h"
#include "errors.h"
#include "framework.h"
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

// Shows a failure of the run through the run's message handler; when that fails too (a
// silent run whose log file cannot be written), through the handler before it, so that
// the program still shuts down in order and keeps the run's exit code.
void ShowRunFailure(CSetupApp& app, CException* exception)
{
    try
    {
        ShowException(exception);
    }
    catch (CException* showFailure)
    {
        delete showFailure;
        if (app.messageHandlerSwitcher.IsActive())
        {
            app.messageHandlerSwitcher.Restore();
            ShowException(exception);
        }
    }
    delete exception;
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
        ShowRunFailure(app, exception);
    }
}
}  // namespace

int SetupMain(HINSTANCE instance, const wchar_t* commandLineTail)
{
    if (!InitializeFramework())
        return kExitFrameworkFailed;
    CUnicodeString iniPath = GetSetupIniPath();
    if (!FileExists(iniPath))
    {
        DeinitializeFramework();
        return kExitNoSetupIni;
    }
    bool unicodeLog = ReadLogIsUnicode(iniPath);
    CUnicodeString tail(commandLineTail ? commandLineTail : L"");
    // The mutex first: a setup started while another runs (its run then stops with error
    // 25) appends to the running setup's log instead of deleting it.
    bool createdMutex = CreateInstallerMutexUnlogged(kInstallerMutexName);
    CUnicodeString logPath;
    if (!IsContinuationRun(tail))
        logPath = createdMutex ? ResetSetupLog(unicodeLog) : GetSetupLog().GetPath();
    CFileMessageHandler fileHandler(logPath);
    GetSetupLog() << "[Setup] : " << CUnicodeString(GetCommandLineW()) << "\r\n\r\n";
    LogInstallerMutexCreation();

    int result;
    {
        CSetupApp app(instance, &fileHandler);
        RunInstall(app);
        result = app.exitCode;
        if (createdMutex && GetInstallerMutex().GetHandle())
            GetInstallerMutex().Close();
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
        ShowException(exception);
        delete exception;
        result = kExitFrameworkFailed;
    }
    SetNoThrowFlag(true);
    return result;
}
