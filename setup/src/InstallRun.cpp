// The install run in its order: the table of contents of setup's work. Each step lives in
// a file of its own and may end the run with a setup error.
#include "InstallRunChecks.h"
#include "MsiCommandLine.h"
#include "MsiLog.h"
#include "MsiexecRun.h"
#include "Prerequisites.h"
#include "ResourceTools.h"
#include "SetupApp.h"
#include "Upgrades.h"
#include "errors.h"
#include "inifile.h"
#include "mutex.h"
#include "paths.h"
#include "SetupRegistry.h"
#include "ServicePackTools.h"

namespace
{
// With Write_HKLM_Software_Velmora_Installed, the value says at the end of every run whether
// the product is installed: also after a run that stops early (no package, a damaged one, a
// refusal, a cancelled choice). A run that never learnt the product (it stopped at the
// package) installed nothing and says "no"; a patch names no product and leaves the value.
class CInstalledValueAtEnd
{
public:
    CInstalledValueAtEnd(const CSetupApp& app, const SInstallRunState& state) : m_app(app), m_state(state) {}
    CInstalledValueAtEnd(const CInstalledValueAtEnd&) = delete;
    CInstalledValueAtEnd& operator=(const CInstalledValueAtEnd&) = delete;
    ~CInstalledValueAtEnd()
    {
        if (!m_state.writeInstalledValue || m_state.isPatch)
            return;
        try
        {
            bool installed = !m_app.productCode.IsEmpty() && IsProductInstalled(m_app.productCode);
            setRegInstalled(installed ? L"yes" : L"no");
        }
        catch (CException* exception)
        {
            delete exception;  // setRegInstalled logs its own failures; the run's outcome stands
        }
    }

private:
    const CSetupApp& m_app;
    const SInstallRunState& m_state;
};
}  // namespace

// The start of the run: command line, interface, setup.ini, the language of setup's texts
// and the installer mutex.
void CSetupApp::run()
{
    CMsiCommandLine commandLine;
    CheckSetupErrorWithCommandLine(commandLine.valid, 3);
    ApplyInterfaceChoice(commandLine);

    CUnicodeString iniPath = GetSetupIniPath();
    GetSetupLog() << "[Setup] : iniPath=" << iniPath << "\r\n\r\n";
    CheckSetupError(FileExists(iniPath), 4);

    CIniFile setupIni(iniPath);
    CIniFileScope iniScope(*this, setupIni);
    ReadFixedLanguage(setupIni);
    language = ChooseResourceLanguage(instance, fixedLanguage);
    if (language == 0)
        language = kEnglishLanguage;
    CheckSetupError(!GetInstallerMutex().AlreadyExisted(), 25);

    continueInstallRun(commandLine, setupIni);
}

// The run's steps in their order; a step that ends the run returns false or raises a setup
// error.
void CSetupApp::continueInstallRun(CMsiCommandLine& commandLine, CIniFile& setupIni)
{
    // An upgrade list replaces the install by the older products' own upgrade commands.
    ReadUpgradeList(*this, setupIni);
    if (upgradeList[UPGRADE_PATH].GetCount() > 0)
    {
        RunUpgradeBranch(*this);
        return;
    }
    // Help, the run list, the package, the system, the installed product, the engine.
    SInstallRunState state;
    CInstalledValueAtEnd installedValue(*this, state);
    if (!CheckInstallRun(*this, commandLine, setupIni, state))
        return;
    // The installation language and its transform.
    LANGID transformLanguage = 0;
    if (!ChooseInstallLanguage(commandLine, state, transformLanguage))
        return;
    // Prerequisites before a first install.
    bool firstInstall = !admin && !uninstall && !advertise && !state.productInstalled;
    CPrerequisites prerequisites(state.programFolder, GetSetupIniPath(), state.msiexecPath, silent, basicUi);
    if (firstInstall && !RunPrerequisitesBeforeInstall(*this, prerequisites, transformLanguage, commandLine.noLoop))
        return;
    // msiexec: its exit code is the run's outcome from here on.
    SMsiexecRunResult result = RunMsiexec(*this, commandLine, setupIni, state);
    // Prerequisites for features installed locally; a restart one of them asks for, or its
    // fatal failure, is reported by the finish.
    if (firstInstall)
        result.prerequisiteFailed = !prerequisites.RunAfterInstall(productCode, result.prerequisiteRestart);
    // Finish message, run list, log move, restart, the Installed value.
    FinishInstallRun(*this, commandLine, setupIni, state, result);
}

void CSetupApp::ApplyInterfaceChoice(const CMsiCommandLine& commandLine)
{
    const CUnicodeString& uiLevel = commandLine.uiLevel;
    if (uiLevel.GetLength() >= 2 && (uiLevel[1] == L'B' || uiLevel[1] == L'R'))
        basicUi = true;
    if (IsSilentUiLevel(uiLevel))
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
    fixedLanguageGiven = !text.IsEmpty();
    if (!fixedLanguageGiven)
        return;
    unsigned value = 0;
    if (ZO_CHECK(text.ParseUInt(value) && value <= 0xFFFF))
        fixedLanguage = static_cast<LANGID>(value);
}

// The language choice and the transform path; false when the user cancelled the language
// dialog (exit code -1).
bool CSetupApp::ChooseInstallLanguage(CMsiCommandLine& commandLine, SInstallRunState& state,
                                      LANGID& transformLanguage)
{
    if (!SelectSetupLanguage(*this, state.transformFolder, commandLine, transformLanguage, defaultLanguageNoTransform,
                             state.defaultLanguageNoTransformText, fixedLanguageGiven))
    {
        exitCode = -1;
        return false;
    }
    if (transformLanguage != 0 && state.defaultLanguageNoTransformText.IsEmpty())
        state.transformPath = GetTransformPath(state.transformFolder, transformLanguage);
    return true;
}
