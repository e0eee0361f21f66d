// The installer's application object and the helpers that every step of the run uses: the
// numbered setup errors through which a step reports a failure, setup's texts, files and
// the typed reads of setup.ini. The run itself (CSetupApp::run) is in InstallRun.cpp.
#pragma once
#include "array.h"
#include "UnicodeString.h"
#include "inifile.h"
#include "message.h"
#include "messagehandler.h"
#include <windows.h>

// The one key of every setup error (parameter %0: the error text), and the application
// title key that setup declares but never shows.
extern CMessage MSG_APP_TITLE;
extern CMessage ERR_SETUP;

class CMsiCommandLine;
struct SInstallRunState;

// The language of setup's texts when no other fits: English (United States).
const LANGID kEnglishLanguage = 1033;

// Windows drive types as GetDriveTypeW gives them (0 unknown ... 6 RAM disk).
const int kDriveTypeCount = 7;
// The log text of a drive type; null for a value outside 0..6.
const wchar_t* GetDriveTypeText(int driveType);

// The parallel arrays of the upgrade list, one element per [UpgradeN] section.
enum
{
    UPGRADE_PATH = 0,
    UPGRADE_PRODUCT_VERSION,
    UPGRADE_PRODUCT_CODE,
    UPGRADE_LANGUAGE_REG_KEY,
    UPGRADE_LANGUAGE_REG_VALUE,
    UPGRADE_LANGUAGE_INI_FILE_NAME,
    UPGRADE_LANGUAGE_INI_SECTION,
    UPGRADE_LANGUAGE_INI_KEY,
    UPGRADE_LIST_COUNT
};

class CSetupApp
{
public:
    // The file handler receives the shown messages of a silent run.
    CSetupApp(HINSTANCE instance, CFileMessageHandler* fileHandler);
    ~CSetupApp();
    CSetupApp(const CSetupApp&) = delete;
    CSetupApp& operator=(const CSetupApp&) = delete;

    // The install run; its outcome is exitCode and the setup log.
    void run();

    HINSTANCE instance;
    LANGID language;  // of setup's own texts
    bool msiLogRequested;
    bool silent;
    bool basicUi;
    bool advertise;
    bool admin;
    bool uninstall;
    bool engineNeedsRestart;
    bool languageDialogEnabled;
    WORD finishMessage;
    int driveType;
    bool runsFromDriveRoot;
    CIniFile* iniFile;  // the run's setup.ini while the run lasts
    CUnicodeString productCode;
    CUnicodeString productVersion;
    CUnicodeString productTitle;
    CMessageHandlerSwitcher messageHandlerSwitcher;
    int exitCode;
    CUnicodeString setupFolder;
    LANGID defaultLanguageNoTransform;
    LANGID fixedLanguage;
    bool fixedLanguageGiven;  // FixedLanguage is set, valid or not
    CArray<CUnicodeString> runList;
    CArray<CUnicodeString> upgradeList[UPGRADE_LIST_COUNT];
    // Set once msiexec has been started: from then on a caught framework failure keeps
    // msiexec's result as the exit code instead of turning it into a failure.
    bool msiexecStarted;

private:
    // iniFile names the run's setup.ini for as long as the run holds it.
    class CIniFileScope
    {
    public:
        CIniFileScope(CSetupApp& app, CIniFile& ini) : m_app(app) { m_app.iniFile = &ini; }
        ~CIniFileScope() { m_app.iniFile = nullptr; }
        CIniFileScope(const CIniFileScope&) = delete;
        CIniFileScope& operator=(const CIniFileScope&) = delete;

    private:
        CSetupApp& m_app;
    };

    void ApplyInterfaceChoice(const CMsiCommandLine& commandLine);
    void ReadFixedLanguage(CIniFile& setupIni);
    void continueInstallRun(CMsiCommandLine& commandLine, CIniFile& setupIni);
    bool ChooseInstallLanguage(CMsiCommandLine& commandLine, SInstallRunState& state,
                               LANGID& transformLanguage);
    void DetectSetupDrive();
    void LogDriveType();
};

// The application object while it exists, else null.
CSetupApp* GetSetupApp();

// The program body: start-up, the run and shut-down; returns the exit code.
int SetupMain(HINSTANCE instance, const wchar_t* commandLineTail);

// --- setup's texts ---

// String id of the module's string tables in exactly that language (no fallback to
// another language); empty when the block or the string is missing.
CUnicodeString LoadTableString(HMODULE module, UINT id, LANGID language);
// setup's text in the language, else in English (United States).
CUnicodeString LoadSetupText(UINT id, LANGID language);
// setup's text in the run's UI language, else in English (United States).
CUnicodeString LoadSetupString(UINT id);

// --- numbered setup texts and setup errors ---

// The text of a numbered setup text ([Errors] of setup.ini, else setup's string tables),
// logged as an error line. A number that neither holds is an internal error.
CUnicodeString GetSetupErrorText(int number);
// The pattern with every "%s" replaced by the parameter and "%%" by "%"; everything else,
// other '%' sequences included, is kept literally (texts may come from setup.ini).
CUnicodeString FillSetupTextParameter(const CUnicodeString& pattern, const CUnicodeString& parameter);
// When the condition is false: log the text, store the number as the exit code and throw
// ERR_SETUP with the text.
void CheckSetupError(bool condition, int number);
// The same with the parameter filled into the text's "%s".
void CheckSetupErrorParam(const CUnicodeString& parameter, bool condition, int number);
// The same with the full process command line, an empty line and the text.
void CheckSetupErrorWithCommandLine(bool condition, int number);
// Setup error 24 for a failed prerequisite; with boxOnly a plain message box instead,
// after which the run goes on with the exit code unchanged.
void ReportPrerequisiteError(const CUnicodeString& prerequisite, bool condition, bool boxOnly,
                             const CUnicodeString& caption);
// Shows numbered text number with the information icon and an OK button.
int ShowSetupInfo(int number);
// Shows the restart question (text 30); true when answered with OK.
bool AskRebootNow();

// --- text and file helpers ---

// The text in upper case (the system's character mapping, unit by unit).
CUnicodeString UpperCase(const CUnicodeString& text);
// An unsigned decimal number: digits only, with white space around them, at most 32 bits. A
// sign is no part of it ("-1" would otherwise wrap round to the largest number, "-0" read 0).
bool ParseUnsignedDecimal(const CUnicodeString& text, unsigned& value);
// Where the program of a command written as program and arguments ends, looked for from
// start on (what comes before, such as a folder, is all program): after the first ".exe"
// (any case) that ends a word or is followed directly by a switch ("/") or a quote, so that
// an argument holding ".exe" stays an argument;
// without one, at the first blank; else the command is all program.
int FindProgramEnd(const CUnicodeString& command, int start);
// The command with its program in quotes: a program written in quotes (from start on) is
// taken up to its closing quote, and those quotes give way to the ones around the whole
// program; otherwise FindProgramEnd decides where the program ends. Arguments that follow
// the program directly get a blank in front.
CUnicodeString QuoteProgram(const CUnicodeString& command, int start);
// A full path (a drive with its root, or a UNC path): one that no search or current folder
// can change the meaning of.
bool IsFullPath(const CUnicodeString& path);
// A file or folder exists at the path (on the file system that owns it); false for an empty path.
bool FileExists(const CUnicodeString& path);
// A folder exists at the path; false for an empty path.
bool FolderExists(const CUnicodeString& path);

// --- setup.ini ---

// setup.ini beside the program: the program's path with the extension "ini".
CUnicodeString GetSetupIniPath();

// "true"/"on"/"yes"/"1" or "false"/"off"/"no"/"0"; anything else gives the default.
bool GetIniBool(CIniFile& ini, const wchar_t* section, const wchar_t* key, bool defaultValue);
// A decimal number up to 65535; anything else gives 0.
WORD GetIniWord(CIniFile& ini, const wchar_t* section, const wchar_t* key);

// The name of the installer mutex that keeps a second setup from running.
extern const wchar_t kInstallerMutexName[];
