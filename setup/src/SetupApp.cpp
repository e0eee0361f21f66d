// The application object and the helpers that every step of the run uses: setup errors,
// setup's texts, files and the typed reads of setup.ini. Nothing here knows the steps.
#include "SetupApp.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "staticorder.h"
#include "errors.h"
#include "paths.h"
#include <cwctype>

// Linked into the message list before the entry point, the title key first.
CMessage MSG_APP_TITLE ZO_STATIC_ORDER(ZO_ORDER_PROGRAM_MODULE)(L"MSG_APP_TITLE");
// The key that ThrowSetupError throws for every numbered setup error and prerequisite failure.
CMessage ERR_SETUP ZO_STATIC_ORDER(ZO_ORDER_PROGRAM_MODULE)(L"ERR_SETUP");

const wchar_t kInstallerMutexName[] = L"Global\\{A3207980-48C7-4edb-9E15-89714620A751}";

namespace
{
// Set by the first constructed CSetupApp and cleared by its destructor; the text helpers below
// fall back to defaults while it is null.
CSetupApp* g_setupApp = nullptr;
// String table resources hold their strings in blocks of 16; LoadTableString finds block and
// position from it.
const UINT kStringsPerBlock = 16;

// Indexed by the value GetDriveTypeW returns, so the order must follow DRIVE_UNKNOWN (0) to
// DRIVE_RAMDISK (6).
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
    // Example: 4 gives the DRIVE_REMOTE text; -1 or 7 give null, which LogDriveType logs as an
    // error.
    return driveType >= 0 && driveType < kDriveTypeCount ? kDriveTypeTexts[driveType] : nullptr;
}

CSetupApp::CSetupApp(HINSTANCE instanceHandle, CFileMessageHandler* fileHandler)
    : instance(instanceHandle), language(kEnglishLanguage), msiLogRequested(false), silent(false), basicUi(false),
      advertise(false), admin(false), uninstall(false), engineNeedsRestart(false), languageDialogEnabled(true),
      finishMessage(0), driveType(0), runsFromDriveRoot(true), iniFile(nullptr),
      messageHandlerSwitcher(fileHandler, false, false), exitCode(0), defaultLanguageNoTransform(0),
      fixedLanguage(0), fixedLanguageGiven(false), msiexecStarted(false)
{
    // A second object while one exists leaves the first registered and skips the rest of
    // construction, so its setupFolder stays empty.
    if (!ZO_CHECK(g_setupApp == nullptr))
        return;
    g_setupApp = this;
    setupFolder = GetProgramDirectory();
    fixedLanguage = GetUserDefaultLangID();
    // DetectSetupDrive must run first because it sets driveType; for a UNC folder driveType stays
    // 0 and is logged as DRIVE_UNKNOWN.
    DetectSetupDrive();
    LogDriveType();
}

CSetupApp::~CSetupApp()
{
    if (g_setupApp == this)
        g_setupApp = nullptr;
    // Each upgrade list is emptied, last to first, then the run list.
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
    // True only when the drive with a trailing separator equals the folder's path, so a setup in a
    // subfolder sets it to false.
    runsFromDriveRoot = root == drivePath;
}

void CSetupApp::LogDriveType()
{
    const wchar_t* text = GetDriveTypeText(driveType);
    // An out-of-range type adds an error line, then the Drive Type line with an empty text.
    if (!text)
        GetSetupLog() << "[Setup] ERROR: undefined drive type: " << driveType << "\r\n";
    GetSetupLog() << "[Setup] Drive Type: " << (text ? text : L"") << "\r\n\r\n";
}

// --- setup's texts ---

CUnicodeString LoadTableString(HMODULE module, UINT id, LANGID language)
{
    // Resource type 6 is RT_STRING and block ids start at 1: string id 35 lies in block 3 at
    // position 3. Only the exact language is searched.
    HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / kStringsPerBlock + 1),
                                     language);
    if (!resource)
        return CUnicodeString();
    HGLOBAL loaded = LoadResource(module, resource);
    const WORD* entry = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!entry)
        return CUnicodeString();
    // end is one past the resource's last WORD; each step below checks against it, so a short or
    // damaged block gives empty.
    const WORD* end = entry + SizeofResource(module, resource) / sizeof(WORD);
    // A block holds 16 counted strings; skip to the one asked for.
    for (UINT index = 0; index < id % kStringsPerBlock; ++index)
    {
        if (entry >= end)
            return CUnicodeString();
        // Each entry is a WORD count followed by that many UTF-16 units; an unused slot is a
        // single zero count.
        entry += 1 + *entry;
    }
    // The string asked for must lie wholly inside the block; a zero count gives empty, which
    // LoadSetupText treats as missing.
    if (entry >= end || entry + 1 + *entry > end)
        return CUnicodeString();
    return CUnicodeString::FromBuffer(reinterpret_cast<const wchar_t*>(entry + 1), *entry);
}

CUnicodeString LoadSetupText(UINT id, LANGID language)
{
    CSetupApp* app = GetSetupApp();
    // Before the application object exists, the program's own module supplies the texts.
    HMODULE module = app ? app->instance : GetModuleHandleW(nullptr);
    CUnicodeString text = LoadTableString(module, id, language);
    // English (United States) is used when the text is missing or empty in the language asked for.
    return text.IsEmpty() ? LoadTableString(module, id, kEnglishLanguage) : text;
}

CUnicodeString LoadSetupString(UINT id)
{
    CSetupApp* app = GetSetupApp();
    return LoadSetupText(id, app ? app->language : kEnglishLanguage);
}

// --- setup errors ---

CUnicodeString FillSetupTextParameter(const CUnicodeString& pattern, const CUnicodeString& parameter)
{
    CUnicodeString filled;
    const wchar_t* p = pattern.GetString();
    // Example: pattern "Copy %s: 100%%" with parameter "a.msi" gives "Copy a.msi: 100%". A '%' at
    // the very end sees only the terminator in p[1] and is copied as it is.
    for (; *p; ++p)
    {
        if (p[0] == L'%' && p[1] == L's')
        {
            filled += parameter;
            // Steps onto the second character of the pair, so the loop's increment moves past
            // both.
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
        // The number as decimal text is the key: error 19 reads key "19" of [Errors]; escaped line
        // breaks in the value become real ones.
        text = app.iniFile->GetValue(L"Errors", key, L"");
        text.UnescapeNewLines();
    }
    if (text.IsEmpty())
        text = LoadSetupText(static_cast<UINT>(number), app.language);
    GetSetupLog() << "[Setup] ERROR: " << text << "\r\n\r\n";
    // An empty text is still logged and returned; the check only flags the missing entry.
    ZO_CHECK(!text.IsEmpty());
    return text;
}

void CheckSetupError(bool condition, int number)
{
    if (condition)
        return;
    CUnicodeString text = GetSetupErrorText(number);
    // The number is stored before the throw, so exitCode already holds it when the error is
    // caught.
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
    // GetSetupErrorText already logged the bare pattern; this line logs the text again with the
    // parameter filled in.
    GetSetupLog() << "[Setup] ERROR: " << filled << "\r\n\r\n";
    ThrowSetupError(filled);
}

void CheckSetupErrorWithCommandLine(bool condition, int number)
{
    if (condition)
        return;
    CUnicodeString text = GetSetupErrorText(number);
    SetupApp().exitCode = number;
    // The shown text starts with the whole process command line, then an empty line, then the
    // error text.
    ThrowSetupError(GetFullCommandLine() + L"\n\n" + text);
}

void ReportPrerequisiteError(const CUnicodeString& prerequisite, bool condition, bool boxOnly,
                             const CUnicodeString& caption)
{
    if (condition)
        return;
    // Text 24 is the prerequisite error; its %s takes the prerequisite's name.
    CUnicodeString text = GetSetupErrorText(24);
    GetSetupLog() << "[Setup] ERROR: " << prerequisite << "\r\n\r\n";
    CUnicodeString filled = FillSetupTextParameter(text, prerequisite);
    if (boxOnly)
    {
        // A silent run must not stop at a box: the text goes to the setup log instead.
        if (SetupApp().silent)
            ShowMessage(filled, MB_OK);
        else
            DisplayMessageBox(filled, caption, 0);
        return;
    }
    // Only the throwing path stores 24; after a box the exit code keeps its earlier value.
    SetupApp().exitCode = 24;
    ThrowSetupError(filled);
}

int ShowSetupInfo(int number)
{
    return ShowMessage(GetSetupErrorText(number), MB_OK | MB_ICONINFORMATION);
}

bool AskRebootNow()
{
    // Only OK counts as yes; Cancel or any other answer means no restart now.
    return ShowMessage(GetSetupErrorText(30), MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

// --- text and file helpers ---

CUnicodeString UpperCase(const CUnicodeString& text)
{
    CUnicodeString upper(text);
    wchar_t* chars = upper.GetBuffer();
    for (int i = 0; i < upper.GetLength(); ++i)
        chars[i] = static_cast<wchar_t>(towupper(chars[i]));
    upper.ReleaseBuffer();
    return upper;
}

bool ParseUnsignedDecimal(const CUnicodeString& text, unsigned& value)
{
    const wchar_t* p = text.GetString();
    while (iswspace(*p))
        ++p;
    // Only the first non-blank character is tested here, so a leading sign fails; ParseUInt judges
    // the rest of the text.
    return iswdigit(*p) && text.ParseUInt(value);
}

int FindProgramEnd(const CUnicodeString& command, int start)
{
    // Searched in an upper-case copy of the same length, so the positions found there are
    // positions in command.
    CUnicodeString upper = UpperCase(command);
    // Example: in C:\a.exer\b.exe x the first ".EXE" is followed by R and skipped; the second is
    // followed by a blank, so 15 is returned.
    for (int at = upper.Find(L".EXE", start); at >= 0; at = upper.Find(L".EXE", at + 1))
    {
        // A switch ("upgrade.exe/s") or a quoted argument may follow directly: neither
        // character can be part of a file name.
        int end = at + 4;
        if (end == upper.GetLength() || upper[end] == L' ' || upper[end] == L'\t' || upper[end] == L'/' ||
            upper[end] == L'"')
            return end;
    }
    // No ".exe" ends a word: the program runs to the first blank from start on, or over the whole
    // command.
    int blank = command.Find(L' ', start);
    return blank >= 0 ? blank : command.GetLength();
}

namespace
{
// The quoted program and what follows it. The C runtime reads the program's own name up
// to the first blank outside quotes, so a switch written directly after it ("/s") gets a
// blank in front, or it would be part of the name instead of an argument.
CUnicodeString JoinQuotedProgram(const CUnicodeString& program, const CUnicodeString& rest)
{
    // Example: program C:\a.exe with rest /s gives "C:\a.exe" /s; a rest that already begins with
    // a blank gets no second one.
    bool separated = rest.IsEmpty() || rest[0] == L' ' || rest[0] == L'\t';
    return L"\"" + program + L"\"" + (separated ? rest : L" " + rest);
}
}  // namespace

CUnicodeString QuoteProgram(const CUnicodeString& command, int start)
{
    // Example: "C:\My App\a.exe"/s from start 0 finds the closing quote at 16, takes C:\My
    // App\a.exe as the program and /s as the rest, giving "C:\My App\a.exe" /s. With no closing
    // quote everything after the opening one is program.
    if (start < command.GetLength() && command[start] == L'"')
    {
        int close = command.Find(L'"', start + 1);
        int end = close < 0 ? command.GetLength() : close;
        // Text before start is kept inside the new quotes as part of the program.
        CUnicodeString program = command.Left(start) + command.Mid(start + 1, end - start - 1);
        return JoinQuotedProgram(program, command.Mid(close < 0 ? end : close + 1));
    }
    // Example: C:\Tools\setup.exe /q gives "C:\Tools\setup.exe" /q.
    int end = FindProgramEnd(command, start);
    return JoinQuotedProgram(command.Left(end), command.Mid(end));
}

bool IsFullPath(const CUnicodeString& path)
{
    int type = GetPathType(path);
    // Every other path type returns false.
    return type == PATH_DRIVE_ABSOLUTE || type == PATH_UNC;
}

bool FileExists(const CUnicodeString& path)
{
    // The empty check comes first, so no file system is looked up for an empty path.
    return !path.IsEmpty() && GetFileSystemForPath(path)->Exists(path, kExistsAnyEntry);
}

bool FolderExists(const CUnicodeString& path)
{
    return !path.IsEmpty() && GetFileSystemForPath(path)->DirectoryExists(path);
}

// --- setup.ini ---

CUnicodeString GetSetupIniPath()
{
    CUnicodeString path = GetProgramPath();
    // Example: a program at C:\Setup\setup.exe gives C:\Setup\setup.ini.
    ReplaceExtension(path, L"ini");
    return path;
}

bool GetIniBool(CIniFile& ini, const wchar_t* section, const wchar_t* key, bool defaultValue)
{
    // The default goes in as text, so a missing key parses to the default; a value ParseBool
    // rejects gives the default as well.
    CUnicodeString value = ini.GetValue(section, key, defaultValue ? L"true" : L"false");
    bool parsed = defaultValue;
    return value.ParseBool(parsed) ? parsed : defaultValue;
}

WORD GetIniWord(CIniFile& ini, const wchar_t* section, const wchar_t* key)
{
    CUnicodeString value = ini.GetValue(section, key, L"0");
    unsigned parsed = 0;
    // Example: a missing key reads "0"; "70000" parses but exceeds 0xFFFF and gives 0, as does any
    // text that does not parse.
    return value.ParseUInt(parsed) && parsed <= 0xFFFF ? static_cast<WORD>(parsed) : 0;
}
