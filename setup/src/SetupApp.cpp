// The application object, setup errors and the typed reads of setup.ini.
#include "SetupApp.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "InstallRunChecks.h"
#include "MsiLog.h"
#include "PostInstallApps.h"
#include "Prerequisites.h"
#include "Upgrades.h"
#include "MsiCommandLine.h"
#include "ResourceTools.h"
#include "mutex.h"
#include "MsiexecRun.h"
#include "staticorder.h"
#include "errors.h"
#include "paths.h"

// Linked into the message list before the entry point, the title key first.
CMessage MSG_APP_TITLE ZO_STATIC_ORDER(ZO_ORDER_PROGRAM_MODULE)(L"MSG_APP_TITLE");
CMessage ERR_SETUP ZO_STATIC_ORDER(ZO_ORDER_PROGRAM_MODULE)(L"ERR_SETUP");

const wchar_t kInstallerMutexName[] = L"Global\\{A3207980-48C7-4edb-9E15-89714620A751}";

namespace
{
CSetupApp* g_setupApp = nullptr;

const wchar_t* const kDriveTypeTexts[kDriveTypeCount] = {
    L"DRIVE_UNKNOWN - Unknown",
    L"DRIVE_NO_ROOT_DIR - The root path is invalid; for example, there is no volume mounted at the specified path.",
    L"DRIVE_REMOVABLE - The drive has removable media; for example, a floppy drive, thumb drive, or flash card "
    L"reader.",
    L"DRIVE_FIXED - FixedThe drive has fixed media; for example, a hard disk drive or flash drive.",
    L"DRIVE_REMOTE - The drive is a remote (network) drive.",
    L"DRIVE_CDROM - The drive is a CD-ROM drive.",
    L"DRIVE_RAMDISK - The drive is a RAM disk.",
};

const LANGID kFallbackLanguage = 1033;

CSetupApp& SetupApp()
{
    ZO_CHECK(g_setupApp != nullptr);  // the error functions run only while the object exists
    return *g_setupApp;
}

// The program's entry routine has the thread throw, so this leaves the run.
void ThrowSetupError(const CUnicodeString& shownText)
{
    ThrowMessage(ERR_SETUP.GetName(), shownText, L"");
}

CUnicodeString GetFullCommandLine()
{
    return CUnicodeString(GetCommandLineW());
}
}  // namespace

CSetupApp* GetSetupApp()
{
    return g_setupApp;
}

const wchar_t* GetDriveTypeText(int driveType)
{
    return driveType >= 0 && driveType < kDriveTypeCount ? kDriveTypeTexts[driveType] : nullptr;
}

CSetupApp::CSetupApp(HINSTANCE instanceHandle, CFileMessageHandler* fileHandler)
    : instance(instanceHandle), language(kFallbackLanguage), msiLogRequested(false), silent(false), basicUi(false),
      advertise(false), admin(false), uninstall(false), engineNeedsRestart(false), languageDialogEnabled(true),
      finishMessage(0), driveType(0), runsFromDriveRoot(true), iniFile(nullptr),
      messageHandlerSwitcher(fileHandler, false, false), exitCode(0), defaultLanguageNoTransform(0),
      fixedLanguage(0), msiexecStarted(false)
{
    if (!ZO_CHECK(g_setupApp == nullptr))
        return;
    g_setupApp = this;
    setupFolder = GetProgramDirectory();
    fixedLanguage = GetUserDefaultLangID();
    DetectSetupDrive();
    LogDriveType();
}

CSetupApp::~CSetupApp()
{
    if (g_setupApp == this)
        g_setupApp = nullptr;
    for (int list = UPGRADE_LIST_COUNT - 1; list >= 0; --list)
        upgradeList[list].DeleteAll();
    runList.DeleteAll();
}

void CSetupApp::DetectSetupDrive()
{
    CUnicodeString drive = GetDrive(setupFolder);
    CUnicodeString drivePath = GetPath(setupFolder);
    if (drive.IsEmpty())
        return;  // a UNC folder: type unknown, counted as a drive root
    driveType = static_cast<int>(GetDriveTypeW(drive));
    CUnicodeString root = AddTrailingSeparator(drive);
    GetSetupLog() << "[Setup] Drive: " << root << "\r\n";
    GetSetupLog() << "[Setup] DrivePath: " << drivePath << "\r\n";
    runsFromDriveRoot = root == drivePath;
}

void CSetupApp::LogDriveType()
{
    const wchar_t* text = GetDriveTypeText(driveType);
    if (!text)
        GetSetupLog() << "[Setup] ERROR: undefined drive type: " << driveType << "\r\n";
    GetSetupLog() << "[Setup] Drive Type: " << (text ? text : L"") << "\r\n\r\n";
}

// The install run. Each step may end it with a setup error.
void CSetupApp::run()
{
    CMsiCommandLine commandLine;
    CheckSetupErrorWithCommandLine(commandLine.valid, 3);
    ApplyInterfaceChoice(commandLine);

    CUnicodeString iniPath = GetProgramPath();
    ReplaceExtension(iniPath, L"ini");
    GetSetupLog() << "[Setup] : iniPath=" << iniPath << "\r\n\r\n";
    CheckSetupError(GetFileSystemForPath(iniPath)->Exists(iniPath, kExistsAnyEntry), 4);

    CIniFile setupIni(iniPath);
    CIniFileScope iniScope(*this, setupIni);
    ReadFixedLanguage(setupIni);
    language = ChooseResourceLanguage(instance, fixedLanguage);
    if (language == 0)
        language = kFallbackLanguage;
    CheckSetupError(!GetInstallerMutex().AlreadyExisted(), 25);

    continueInstallRun(commandLine, setupIni);
}

void CSetupApp::ApplyInterfaceChoice(const CMsiCommandLine& commandLine)
{
    const CUnicodeString& uiLevel = commandLine.uiLevel;
    if (uiLevel.GetLength() >= 2 && (uiLevel[1] == L'B' || uiLevel[1] == L'R'))
        basicUi = true;
    if (!uiLevel.IsEmpty() && uiLevel[0] == L'Q' && uiLevel[1] != L'F')  // [1] of one letter is its NUL
    {
        silent = true;
        messageHandlerSwitcher.Install();  // shown messages now go to the setup log
    }
    wchar_t actionLetter = commandLine.action.IsEmpty() ? 0 : commandLine.action[0];
    admin = actionLetter == L'A';
    advertise = actionLetter == L'J';
    uninstall = actionLetter == L'X';
}

void CSetupApp::ReadFixedLanguage(CIniFile& setupIni)
{
    CUnicodeString text = setupIni.GetValue(L"Startup", L"FixedLanguage", L"");
    if (text.IsEmpty())
        return;
    unsigned value = 0;
    if (ZO_CHECK(text.ParseUInt(value) && value <= 0xFFFF))
        fixedLanguage = static_cast<LANGID>(value);
}

// The run's later steps (upgrade list, help, run list, package and system checks, language,
// prerequisites, msiexec, after-install, finish) join here.
void CSetupApp::continueInstallRun(CMsiCommandLine& commandLine, CIniFile& setupIni)
{
    ReadUpgradeList(*this, setupIni);
    if (upgradeList[UPGRADE_PATH].GetCount() > 0)
    {
        RunUpgradeBranch(*this);
        return;
    }
    SInstallRunState state;
    if (!CheckInstallRun(*this, commandLine, setupIni, state))
        return;
    LANGID transformLanguage = 0;
    if (!ChooseInstallLanguage(commandLine, setupIni, state, transformLanguage))
        return;
    bool firstInstall = !admin && !uninstall && !advertise && !state.productInstalled;
    CUnicodeString iniPath = GetProgramPath();
    ReplaceExtension(iniPath, L"ini");
    CPrerequisites prerequisites(state.programFolder, iniPath, state.msiexecPath, silent, basicUi);
    if (firstInstall && !RunPrerequisitesBeforeInstall(*this, prerequisites, transformLanguage, commandLine.noLoop))
        return;
    SMsiexecRunResult result = RunMsiexec(*this, commandLine, setupIni, state);
    if (firstInstall)
        prerequisites.RunAfterInstall(productCode);
    FinishInstallRun(*this, commandLine, setupIni, state, result);
}

// The language choice and the transform path; false when the user cancelled the language
// dialog (exit code -1).
bool CSetupApp::ChooseInstallLanguage(CMsiCommandLine& commandLine, CIniFile& setupIni, SInstallRunState& state,
                                      LANGID& transformLanguage)
{
    if (state.installedBranch)
        languageDialogEnabled = false;  // a maintenance run keeps the installed language
    bool fixedLanguageGiven = !setupIni.GetValue(L"Startup", L"FixedLanguage", L"").IsEmpty();
    if (!SelectSetupLanguage(*this, state.transformFolder, commandLine, transformLanguage, defaultLanguageNoTransform,
                             state.defaultLanguageNoTransformText, fixedLanguageGiven))
    {
        exitCode = -1;
        return false;
    }
    if (transformLanguage != 0 && state.defaultLanguageNoTransformText.IsEmpty())
        state.transformPath =
            MergePath(state.transformFolder, CUnicodeString::FromUInt(transformLanguage) + L".mst");
    return true;
}

// --- setup texts and errors ---

CUnicodeString FillSetupTextParameter(const CUnicodeString& pattern, const CUnicodeString& parameter)
{
    CUnicodeString filled;
    const wchar_t* p = pattern.GetString();
    for (; *p; ++p)
    {
        if (p[0] == L'%' && p[1] == L's')
        {
            filled += parameter;
            ++p;
        }
        else if (p[0] == L'%' && p[1] == L'%')
        {
            filled += L'%';
            ++p;
        }
        else
        {
            filled += *p;
        }
    }
    return filled;
}

CUnicodeString GetSetupErrorText(int number)
{
    CSetupApp& app = SetupApp();
    CUnicodeString key = CUnicodeString::FromInt(number);
    CUnicodeString text;
    if (app.iniFile)
    {
        text = app.iniFile->GetValue(L"Errors", key, L"");
        text.UnescapeNewLines();
    }
    if (text.IsEmpty())
        text = LoadTableString(app.instance, static_cast<UINT>(number), app.language);
    if (text.IsEmpty())
        text = LoadTableString(app.instance, static_cast<UINT>(number), kFallbackLanguage);
    GetSetupLog() << "[Setup] ERROR: " << text << "\r\n\r\n";
    ZO_CHECK(!text.IsEmpty());
    return text;
}

void CheckSetupError(bool condition, int number)
{
    if (condition)
        return;
    CUnicodeString text = GetSetupErrorText(number);
    SetupApp().exitCode = number;
    ThrowSetupError(text);
}

void CheckSetupErrorParam(const CUnicodeString& parameter, bool condition, int number)
{
    if (condition)
        return;
    CUnicodeString text = GetSetupErrorText(number);
    SetupApp().exitCode = number;
    CUnicodeString filled = FillSetupTextParameter(text, parameter);
    GetSetupLog() << "[Setup] ERROR: " << filled << "\r\n\r\n";
    ThrowSetupError(filled);
}

void CheckSetupErrorWithCommandLine(bool condition, int number)
{
    if (condition)
        return;
    CUnicodeString text = GetSetupErrorText(number);
    SetupApp().exitCode = number;
    ThrowSetupError(GetFullCommandLine() + L"\n\n" + text);
}

void ReportPrerequisiteError(const CUnicodeString& prerequisite, bool condition, bool boxOnly,
                             const CUnicodeString& caption)
{
    if (condition)
        return;
    CUnicodeString text = GetSetupErrorText(24);
    GetSetupLog() << "[Setup] ERROR: " << prerequisite << "\r\n\r\n";
    CUnicodeString filled = FillSetupTextParameter(text, prerequisite);
    if (boxOnly)
    {
        MessageBoxW(nullptr, filled, caption, 0);
        return;
    }
    SetupApp().exitCode = 24;
    ThrowSetupError(filled);
}

int ShowSetupInfo(int number)
{
    return ShowMessage(GetSetupErrorText(number), MB_OK | MB_ICONINFORMATION);
}

bool AskRebootNow()
{
    return ShowMessage(GetSetupErrorText(30), MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

// --- setup.ini ---

bool GetIniBool(CIniFile& ini, const wchar_t* section, const wchar_t* key, bool defaultValue)
{
    CUnicodeString value = ini.GetValue(section, key, defaultValue ? L"true" : L"false");
    bool parsed = defaultValue;
    return value.ParseBool(parsed) ? parsed : defaultValue;
}

WORD GetIniWord(CIniFile& ini, const wchar_t* section, const wchar_t* key)
{
    CUnicodeString value = ini.GetValue(section, key, L"0");
    unsigned parsed = 0;
    return value.ParseUInt(parsed) && parsed <= 0xFFFF ? static_cast<WORD>(parsed) : 0;
}
