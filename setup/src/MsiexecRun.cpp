// The msiexec run and the finish of the install run.
#include "MsiexecRun.h"
#include "MsiCommandLine.h"
#include "MsiLog.h"
#include "MsiexecCommandLine.h"
#include "PostInstallApps.h"
#include "ServicePackTools.h"
#include "RunCommand.h"
#include "SetupApp.h"
#include "SetupRegistry.h"
#include "errors.h"
#include "inifile.h"
#include "paths.h"

namespace
{
enum : DWORD
{
    kMsiexecSuccess = 0,
    kMsiexecLogFailure = 1622,
    kMsiexecAnotherInstall = 1618,
    kMsiexecRestartInitiated = 1641,
    kMsiexecRestartRequired = 3010
};

// The properties given to msiexec: MinorUpgrade's command, CmdLine of setup.ini, then those
// of the command line. A response file that setup.ini names is the author's, beside setup:
// never one that the current folder supplies.
CUnicodeString CollectProperties(const CMsiCommandLine& commandLine, CIniFile& setupIni,
                                 const SInstallRunState& input)
{
    CUnicodeString properties = commandLine.properties;
    CUnicodeString iniProperties = setupIni.GetValue(L"Startup", L"CmdLine", L"");
    if (!iniProperties.IsEmpty())
        properties = WithFullResponseFileNames(iniProperties, input.programFolder) + L" " + properties;
    if (!input.minorUpgradeCommand.IsEmpty())
        properties = WithFullResponseFileNames(input.minorUpgradeCommand, input.programFolder) + L" " + properties;
    return TrimBlanks(properties);
}

CUnicodeString ChooseAction(const CSetupApp& app, const CMsiCommandLine& commandLine, const SInstallRunState& input)
{
    if (app.admin)
        return L"A";
    if (input.isPatch)
        return L"P";
    return commandLine.action;
}

// The log option: LogOptions of setup.ini, else the default letters when the command line
// asked for a log.
void AddLogOption(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni, CMsiexecCommandLine& line,
                  SMsiexecRunResult& result)
{
    CUnicodeString letters = setupIni.GetValue(L"Startup", L"LogOptions", L"");
    if (!letters.IsEmpty())
        commandLine.logOn = true;
    else if (commandLine.logOn)
        letters = kDefaultMsiLogLetters;
    else
        return;
    result.logFile = commandLine.logPath;
    app.msiLogRequested = AddMsiLogOption(line, letters, app.productTitle, result.logFile);
    if (!app.msiLogRequested)
        result.logFile.Empty();
}

// ApplyTransform: the transform (beside setup unless named by its full path) applied to the
// cached package of the older product that PrevProductCode names, before msiexec runs.
void TransformOlderProductPackage(CIniFile& setupIni)
{
    CUnicodeString transform = setupIni.GetValue(L"Startup", L"ApplyTransform", L"");
    if (transform.IsEmpty())
        return;
    CUnicodeString olderProduct = setupIni.GetValue(L"Startup", L"PrevProductCode", L"");
    if (!ZO_CHECK(!olderProduct.IsEmpty()))  // ApplyTransform needs PrevProductCode
        return;
    // A transform named by its full path (a drive or UNC path, in quotes or not) is that
    // file; any other lies below setup's folder.
    if (transform.GetLength() >= 2 && transform[0] == L'"' && transform[transform.GetLength() - 1] == L'"')
        transform = transform.Mid(1, transform.GetLength() - 2);
    CUnicodeString path = IsFullPath(transform) ? transform : AddTrailingSeparator(GetProgramDirectory()) + transform;
    IsProductInstalled(olderProduct);  // logs the older product's state; its cached package counts either way
    ApplyTransformToLocalPackage(olderProduct, path);
}

bool IsRestartCode(DWORD exitCode)
{
    return exitCode == kMsiexecRestartInitiated || exitCode == kMsiexecRestartRequired;
}

// FinishMessage 1 and 3 ask whether to restart now when a restart is pending.
void AskRestartForFinishMessage(CSetupApp& app)
{
    if ((app.finishMessage == 1 || app.finishMessage == 3) && AskRebootNow())
        rebootSystem();
}

// The finish message, the restart question and setup errors 25 and 27 by FinishMessage.
void ApplyFinishMessage(CSetupApp& app, DWORD exitCode, const SMsiexecRunResult& result)
{
    if (app.finishMessage == 0)
        return;
    if (exitCode == kMsiexecSuccess)
    {
        // Not after a prerequisite that PrereqExit calls essential has failed: the run ends
        // as a failure, and the prerequisite's own report has said so.
        if (app.finishMessage == 1 && !result.prerequisiteFailed)
            ShowSetupInfo(26);
        return;
    }
    CheckSetupError(exitCode != kMsiexecAnotherInstall, 25);
    if (IsRestartCode(exitCode))
    {
        AskRestartForFinishMessage(app);
        return;
    }
    CheckSetupError(false, 27);
}

bool MayMoveLog(const CSetupApp& app, const CMsiCommandLine& commandLine, const SInstallRunState& input,
                const SMsiexecRunResult& result)
{
    return result.unpublished && app.msiLogRequested && input.waitForMsiexec && commandLine.useDefaultLogPath;
}

void RestartWhenPending(CSetupApp& app)
{
    if (app.engineNeedsRestart)
    {
        if (isSilentReboot() || AskRebootNow())
            rebootSystem();
    }
    else if (isSilentReboot() && app.silent)
    {
        rebootSystem();
    }
}
}  // namespace

SMsiexecRunResult RunMsiexec(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni,
                             const SInstallRunState& input)
{
    SMsiexecRunResult result;
    CUnicodeString properties = CollectProperties(commandLine, setupIni, input);
    if (input.writeCmdLineValue)
        writeAdditionalMsiCmdLine(properties);
    CUnicodeString uiLevel = input.minorUpgradeCommand.IsEmpty() ? commandLine.uiLevel : CUnicodeString();
    CMsiexecCommandLine line =
        BuildMsiCommandLine(input.msiexecPath, ChooseAction(app, commandLine, input), input.packagePath,
                            input.transformPath, properties, uiLevel, input.aliasKeys, input.aliasValues,
                            input.useArgsWithoutValue);
    AddLogOption(app, commandLine, setupIni, line, result);
    TransformOlderProductPackage(setupIni);
    if (app.engineNeedsRestart)
        line.Append(L" MSIUPDATEREBOOT=1");
    result.unpublished = clearRegistryUnpublishProducts();
    line.InsertLaunchFromSetup();

    GetSetupLog() << "[Setup] msiCmdLine=" << line.GetCommandLine() << "\r\n\r\n";
    bool ran = RunProcess(input.msiexecPath, line.GetCommandLine(), result.exitCode, input.waitForMsiexec);
    DWORD startError = ran ? 0 : GetLastError();  // before the log's own calls change it
    app.msiexecStarted = ran;
    if (ran)
    {
        // msiexec's code is the run's outcome from now on, whatever fails after this.
        app.exitCode = static_cast<int>(result.exitCode);
        return result;
    }
    GetSetupLog() << "[Setup] ERROR: msiexec did not start: " << static_cast<unsigned>(startError) << "\r\n\r\n";
    CheckSetupError(false, kMsiexecNotStartedError);
    return result;
}

void FinishInstallRun(CSetupApp& app, const CMsiCommandLine& commandLine, CIniFile& setupIni,
                      const SInstallRunState& input, const SMsiexecRunResult& result)
{
    DWORD exitCode = result.exitCode;
    GetSetupLog() << "[Setup] ExitCode=" << static_cast<unsigned>(exitCode) << "\r\n\r\n";
    app.finishMessage = GetIniWord(setupIni, L"Startup", L"FinishMessage");
    ApplyFinishMessage(app, exitCode, result);
    CheckSetupError(exitCode != kMsiexecLogFailure, 18);
    if (exitCode == kMsiexecSuccess)
        RunPostInstallApps(app);
    bool engineUpdateRestart = app.engineNeedsRestart;  // before the product's own request joins it
    bool productRestart = isReboot();
    if (productRestart)
        app.engineNeedsRestart = true;
    if (exitCode == kMsiexecSuccess && MayMoveLog(app, commandLine, input, result))
    {
        GetSetupLog() << "[Setup] replaceInternalLog 0" << "\r\n\r\n";
        replaceInternalLog(result.logFile, app.productCode);
    }
    bool rebootReplaceLog = GetIniBool(setupIni, L"Startup", L"RebootReplaceLog", false);
    if (rebootReplaceLog && IsRestartCode(exitCode))
        RunPostInstallApps(app);
    if (rebootReplaceLog && IsRestartCode(exitCode) && MayMoveLog(app, commandLine, input, result))
    {
        GetSetupLog() << "[Setup] replaceInternalLog" << "\r\n\r\n";
        replaceInternalLog(result.logFile, app.productCode);
    }
    app.exitCode = static_cast<int>(exitCode);
    if (exitCode == kMsiexecSuccess && result.prerequisiteRestart)
    {
        // The product is installed, but a prerequisite installed after it waits for a
        // restart: the run says so, as msiexec's own 3010 would.
        GetSetupLog() << "[Setup] Prerequisite restart pending" << "\r\n\r\n";
        app.exitCode = static_cast<int>(kMsiexecRestartRequired);
        // The question that FinishMessage asks for msiexec's own restart codes.
        AskRestartForFinishMessage(app);
    }
    if (exitCode == kMsiexecSuccess && !result.prerequisiteRestart && (engineUpdateRestart || productRestart))
    {
        // The Windows Installer update or the product itself waits for a restart that
        // msiexec's 0 does not show: the run says so, declined or not, as msiexec's own
        // 3010 would.
        GetSetupLog() << (engineUpdateRestart ? "[Setup] Windows Installer update restart pending"
                                              : "[Setup] Product restart pending")
                      << "\r\n\r\n";
        app.exitCode = static_cast<int>(kMsiexecRestartRequired);
    }
    if (result.prerequisiteFailed)
    {
        // Installed, but without a prerequisite that PrereqExit calls essential: the run
        // ends as a fatal prerequisite failure before the install does, not with success.
        GetSetupLog() << "[Setup] ERROR: Prerequisite after install failed" << "\r\n\r\n";
        app.exitCode = -1;
    }
    RestartWhenPending(app);
}
