// The install run's checks and configuration, step by step.
#include "InstallRunChecks.h"
#include "SetupRegistry.h"
#include "CheckKB.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "MsiCommandLine.h"
#include "MsiLog.h"
#include "MsiexecCommandLine.h"
#include "RunCommand.h"
#include "PostInstallApps.h"
#include "ResourceTools.h"
#include "ServicePackTools.h"
#include "SetupApp.h"
#include "SupportedOperatingSystemsInfo.h"
#include "errors.h"
#include "applicationtitle.h"
#include "commandlinezo.h"
#include "inifile.h"
#include "module.h"
#include "paths.h"
#include "registrykey.h"
#include "systemqueries.h"
#include <cwctype>

namespace
{
const wchar_t kStartup[] = L"Startup";
const wchar_t kDefaultMsiVersion[] = L"2.0.2600.2";
// Below the program's folder; two components, so it is appended, not merged (MergePath
// would keep only its last one).
const wchar_t kHelpFolder[] = L"Product\\Setup Data";

// The decimal number between the dot before `index` (or the start) and the next one.
int ParseVersionPart(const CUnicodeString& version, int dotsBefore, bool needsDotAfter, int missing)
{
    int start = 0;
    for (int i = 0; i < dotsBefore; ++i)
    {
        int dot = version.Find(L'.', start);
        if (dot < 0)
            return missing;
        start = dot + 1;
    }
    int end = version.Find(L'.', start);
    if (end < 0 && needsDotAfter)
        return missing;
    CUnicodeString part = end < 0 ? version.Mid(start) : version.Mid(start, end - start);
    int number = 0;
    return part.ParseInt(number) ? number : missing;
}

BYTE ComparePart(int a, int b)
{
    return a > b ? 2 : 255;
}

// The system's help viewer by its full path in the Windows folder: a viewer found through
// the file's association could name a program that the current folder would supply.
void OpenHelpFile(const CUnicodeString& file)
{
    CUnicodeString viewer = MergePath(GetWindowsFolderPath(), L"hh.exe");
    DWORD exitCode = 0;
    if (!RunProcess(nullptr, QuoteArgument(viewer) + L" " + QuoteArgument(file), exitCode, false))
    {
        DWORD error = GetLastError();  // before the log's own calls change it
        GetSetupLog() << "[Setup] ERROR: the help viewer did not start: " << static_cast<unsigned>(error) << "\r\n\r\n";
    }
}

void HelpBranch(CSetupApp& app)
{
    CUnicodeString name;
    name.Format(L"Setup.Help.%d.chm", GetHelpLanguageNumber(app.language));
    CUnicodeString file = MergePath(CombinePath(GetMainModuleDirectory(), kHelpFolder), name);
    if (FileExists(file))
        OpenHelpFile(file);
    else
        ShowMessage(GetSetupErrorText(32), MB_ICONINFORMATION);
    app.exitCode = 0;
}

// The system's listing also matches a mask against short names, which give a longer
// extension three letters ("plain.msi_old" is "PLAIN~1.MSI"): only names whose own
// extension is ".msi" are packages.
CUnicodeString FindSinglePackage(const CUnicodeString& folder)
{
    CFileNameArray listed;
    ListFiles(listed, folder, L"*.msi");
    CFileNameArray found;
    for (int i = 0; i < listed.GetCount(); ++i)
    {
        if (UpperCase(GetExtension(listed[i])) == L".MSI")
            found.Add(listed[i]);
    }
    CheckSetupError(found.GetCount() > 0, 28);
    CheckSetupError(found.GetCount() == 1, 29);
    return GetNameExt(found[0]);
}

// A package name with a folder part names that file, relative to the package folder or
// absolute; a bare name is the file in the package folder. A name relative to a drive's
// current folder ("D:pkg.msi") would come from wherever setup was started: refused as the
// package folder is.
CUnicodeString GetPackagePath(const CUnicodeString& folder, const CUnicodeString& name)
{
    if (GetNameExt(name) == name)
        return MergePath(folder, name);
    CheckSetupError(GetPathType(name) != PATH_DRIVE_RELATIVE, 6);
    return CombineFullPath(folder, name);
}

// The package of the other platform when the chosen one is missing.
CUnicodeString FindPackagePath(const CUnicodeString& folder, const CUnicodeString& name, const CUnicodeString& win32,
                               const CUnicodeString& win64)
{
    CUnicodeString path = GetPackagePath(folder, name);
    if (FileExists(path) || win32.IsEmpty() || win64.IsEmpty())
        return path;
    if (name == win32 && FileExists(GetPackagePath(folder, win64)))
        return GetPackagePath(folder, win64);
    if (name == win64 && FileExists(GetPackagePath(folder, win32)))
        return GetPackagePath(folder, win32);
    return path;
}

void LogWindowsVersion(const OSVERSIONINFOEXW& version)
{
    CMsiLog& log = GetSetupLog();
    log << "OS version Major version: " << static_cast<unsigned>(version.dwMajorVersion) << "\r\n";
    log << "OS version Minor version: " << static_cast<unsigned>(version.dwMinorVersion) << "\r\n";
    log << "OS version Build: " << static_cast<unsigned>(version.dwBuildNumber) << "\r\n";
    log << "OS version SP Major: " << static_cast<unsigned>(version.wServicePackMajor) << "\r\n";
    log << "OS version SP Minor: " << static_cast<unsigned>(version.wServicePackMinor) << "\r\n";
    log << "OS version Platform Id: " << static_cast<unsigned>(version.dwPlatformId) << "\r\n";
    log << "OS version Suite: " << static_cast<unsigned>(version.wSuiteMask) << "\r\n\r\n";
}

bool IsWindows81WithoutServicePack(const OSVERSIONINFOEXW& version)
{
    return version.dwMajorVersion == 6 && version.dwMinorVersion == 3 && version.dwBuildNumber == 9600 &&
           version.wServicePackMajor == 0 && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void CheckOperatingSystem(CIniFile& setupIni)
{
    CSupportedOperatingSystemsInfo supported(setupIni.GetValue(L"SupportedOS", L"WinNTmin", L""),
                                             setupIni.GetValue(L"SupportedOS", L"WinNTmax", L""));
    OSVERSIONINFOEXW version = GetRunningWindowsVersion();
    LogWindowsVersion(version);
    CheckSetupError(supported.IsSupported(version), 13);
    if (IsWindows81WithoutServicePack(version) && GetIniBool(setupIni, kStartup, L"CheckKB2919355", false))
        CheckSetupError(CheckKB(L"KB2919355"), 33);
}

void ReadAliases(CIniFile& setupIni, SInstallRunState& state)
{
    if (!setupIni.HasSection(L"Aliases"))
        return;
    CStringArray keys;
    setupIni.GetKeys(L"Aliases", keys);
    for (int i = 0; i < keys.GetCount(); ++i)
    {
        CUnicodeString key = keys[i];
        CUnicodeString value = setupIni.GetValue(L"Aliases", key, L"");
        if (!ZO_CHECK(!value.IsEmpty()))
            continue;
        state.aliasKeys.Add(UpperCase(key));
        state.aliasValues.Add(UpperCase(value));
    }
}

// The command's words with the response file at its start read in; an "@" that the files
// hold as a plain character is written "@@" again.
CUnicodeString WithLeadingResponseFileRead(const CUnicodeString& command, const CUnicodeString& folder)
{
    if (command.GetLength() < 2 || command[0] != L'@' || command[1] == L'@')
        return command;
    CArgumentArray words;
    TokenizeArguments(WithFullResponseFileNames(command, folder), words);
    CUnicodeString text;
    for (int i = 0; i < words.GetCount(); ++i)
    {
        if (!text.IsEmpty())
            text += L" ";
        text += (!words[i].IsEmpty() && words[i][0] == L'@' ? L"@" : L"") + words[i];
    }
    return text;
}

// A silent minor upgrade runs with the run's own user-interface option: it replaces the
// command's own user-interface option (when that is the first word, two blanks then follow
// it), and goes in front of a command that names none, so that msiexec never shows its full
// interface to a run that nobody watches. Other options ("/l*v log") stay as written. A
// response file at the command's start counts with its words; it is read into the command
// only when one of its words gives way.
CUnicodeString WithRunUiLevel(const CUnicodeString& command, const CUnicodeString& uiLevel,
                              const CUnicodeString& folder)
{
    CUnicodeString option = uiLevel;
    while (!option.IsEmpty() && option[0] == L'/')
        option.DeleteFirst(1);
    option = L"/" + option;
    CUnicodeString text = WithLeadingResponseFileRead(command, folder);
    if (text.IsEmpty())
        return option;
    int at = 0, length = 0;
    if (!FindUiOption(text, at, length))
        return option + L" " + command;
    if (at > 0)
        return text.Left(at) + option + text.Mid(at + length);
    return length == text.GetLength() ? option : option + L" " + text.Mid(length);
}

bool ParsePositive(const CUnicodeString& text, int& number)
{
    return text.ParseInt(number) && number > 0;
}

void MinorUpgradeRules(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni, SInstallRunState& state,
                       bool samePackage)
{
    ReadPackageProductVersion(state.packagePath);
    GetSetupLog() << "[Setup] package product version: " << app.productVersion << "\r\n";
    CUnicodeString branchId = setupIni.GetValue(kStartup, L"MinorUpgradeBranchId", L"");
    CUnicodeString minBuild = setupIni.GetValue(kStartup, L"MinorUpgradeMinBuild", L"");
    CUnicodeString maxBuild = setupIni.GetValue(kStartup, L"MinorUpgradeMaxBuild", L"");
    bool preventDowngrade = GetIniBool(setupIni, kStartup, L"MinorUpgradePreventDowngrade", false);
    CUnicodeString installedVersion = GetInstalledProductVersion(app.productCode);
    if (preventDowngrade)
    {
        BYTE comparison = CompareVersions(app.productVersion, installedVersion);
        CheckSetupErrorParam(GetMsiProductProperty(app.productCode, L"ProductName"),
                             comparison == 2 || comparison == 0, 31);
    }
    int installedBuild = GetVersionBuild(installedVersion);
    GetSetupLog() << "[Setup] installed product version: " << installedVersion << "\r\n";
    int limit = 0;
    if (ParsePositive(minBuild, limit) && installedBuild <= limit)
        state.minorUpgradeCommand.Empty();
    if (ParsePositive(maxBuild, limit) && installedBuild >= limit)
        state.minorUpgradeCommand.Empty();
    if (samePackage)
        state.minorUpgradeCommand.Empty();
    if (state.minorUpgradeCommand.IsEmpty())
        return;
    CheckSetupErrorParam(GetMsiProductProperty(app.productCode, L"ProductName"),
                         branchId.IsEmpty() || !BranchIdDiffers(app.productCode, branchId), 21);
    if (app.silent)
        state.minorUpgradeCommand = WithRunUiLevel(state.minorUpgradeCommand, commandLine.uiLevel, state.programFolder);
}

void InstalledProductBranch(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni,
                            SInstallRunState& state, bool alreadyInstalledCheck)
{
    state.minorUpgradeCommand = setupIni.GetValue(kStartup, L"MinorUpgrade", L"");
    if (state.defaultLanguageNoTransformText.IsEmpty())
    {
        state.defaultLanguageNoTransformText = L"0";
        app.defaultLanguageNoTransform = 0;
    }
    app.languageDialogEnabled = false;
    bool samePackage = GetPackageCode(state.packagePath) == GetMsiProductProperty(app.productCode, L"PackageCode");
    if (state.minorUpgradeCommand.IsEmpty())
    {
        if (alreadyInstalledCheck && !samePackage)
            CheckSetupErrorParam(GetMsiProductProperty(app.productCode, L"ProductName"), false, 21);
    }
    else
    {
        MinorUpgradeRules(app, commandLine, setupIni, state, samePackage);
    }
    state.installedBranch = true;
}

CUnicodeString ChooseTransformFolder(CSetupApp& app, CIniFile& setupIni)
{
    CUnicodeString mstFolder = setupIni.GetValue(kStartup, L"MstFolder", L"");
    if (mstFolder.IsEmpty())
        return app.setupFolder;
    CUnicodeString folder = CombinePath(app.setupFolder, mstFolder);
    ZO_CHECK(GetPathType(mstFolder) != PATH_DRIVE_RELATIVE && FolderExists(folder));  // as the package folder
    return folder;
}
}  // namespace

int GetVersionMajor(const CUnicodeString& version)
{
    return ParseVersionPart(version, 0, true, -1);
}

int GetVersionMinor(const CUnicodeString& version)
{
    return ParseVersionPart(version, 1, true, -1);
}

int GetVersionBuild(const CUnicodeString& version)
{
    return ParseVersionPart(version, 2, false, 0);
}

BYTE CompareVersions(const CUnicodeString& a, const CUnicodeString& b)
{
    int majorA = GetVersionMajor(a), majorB = GetVersionMajor(b);
    if (majorA == -1 || majorB == -1)
        return 254;
    if (majorA != majorB)
        return ComparePart(majorA, majorB);
    int minorA = GetVersionMinor(a), minorB = GetVersionMinor(b);
    if (minorA == -1 || minorB == -1)
        return 254;
    if (minorA != minorB)
        return ComparePart(minorA, minorB);
    int buildA = GetVersionBuild(a), buildB = GetVersionBuild(b);
    return buildA == buildB ? 0 : ComparePart(buildA, buildB);
}

bool BranchIdDiffers(const CUnicodeString& productCode, const CUnicodeString& branchId)
{
    CUnicodeString stored;
    CRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, CUnicodeString(kSetupRegistryKey) + L"\\" + productCode, CRegistryKey::MODE_READ))
        stored = key.GetStringValue(L"BranchId", L"");
    return !branchId.IsEmpty() && branchId != stored;
}

CUnicodeString ChoosePackageName(const CUnicodeString& packageName, const CUnicodeString& win32,
                                 const CUnicodeString& win64, int platform, bool wow64)
{
    if (win32.IsEmpty() || win64.IsEmpty())
        return packageName;
    if (platform == 64)
        return win64;
    if (platform == 32)
        return win32;
    return wow64 ? win64 : win32;
}

bool CheckInstallRun(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni, SInstallRunState& state)
{
    if (commandLine.help)
    {
        HelpBranch(app);
        return false;
    }
    getListApp(app, setupIni);
    CUnicodeString packageName = setupIni.GetValue(kStartup, L"PackageName", L"");
    CUnicodeString packageFolder = setupIni.GetValue(kStartup, L"PackageFolder", L"");
    CUnicodeString win32 = setupIni.GetValue(L"OSCondition", L"Win32", L"");
    CUnicodeString win64 = setupIni.GetValue(L"OSCondition", L"Win64", L"");
    bool silentIfCmd = GetIniBool(setupIni, kStartup, L"SilentIfCmd", false);
    if (!app.silent && silentIfCmd && !commandLine.properties.IsEmpty() &&
        !commandLine.HasProperty(L"IS_CONT_AFTER_REBOOT", false))
    {
        app.silent = true;
        commandLine.uiLevel = L"/QB";
    }
    packageName = ChoosePackageName(packageName, win32, win64, commandLine.platform, IsWow64Cached());
    state.writeInstalledValue = GetIniBool(setupIni, kStartup, L"Write_HKLM_Software_Velmora_Installed", false);
    state.writeCmdLineValue = GetIniBool(setupIni, kStartup, L"Write_HKLM_Software_Velmora_Setup_CMDLINE", false);
    state.useArgsWithoutValue = GetIniBool(setupIni, kStartup, L"UseArgsWithoutValue", false);

    state.programFolder = app.setupFolder;
    // A drive-relative folder ("D:pkg") would be that drive's current folder: the package,
    // the engine update and the transforms would come from wherever setup was started.
    CheckSetupError(GetPathType(packageFolder) != PATH_DRIVE_RELATIVE, 6);
    if (!packageFolder.IsEmpty())
        app.setupFolder = CombineFullPath(app.setupFolder, packageFolder);
    if (packageName.IsEmpty())
        packageName = FindSinglePackage(app.setupFolder);
    app.productTitle = setupIni.GetValue(kStartup, L"Product", L"");
    if (app.productTitle.IsEmpty())
        app.productTitle = GetName(packageName);
    SetApplicationTitle(app.productTitle);
    state.packagePath = FindPackagePath(app.setupFolder, packageName, win32, win64);
    CheckSetupError(FileExists(state.packagePath), 6);
    // Signatures before anything runs (the engine update, prerequisites) or opens the package.
    if (GetIniBool(setupIni, kStartup, L"CheckFiles", false))
    {
        VerifyFile(GetProgramPath());
        VerifyFile(state.packagePath);
    }

    // A patch named "FIX.MSP" is a patch too: the extension in any letter case.
    state.isPatch = UpperCase(GetExtension(packageName)) == L".MSP";
    if (!state.isPatch)
        ReadPackageProductCode(state.packagePath);
    state.productInstalled = !app.productCode.IsEmpty() && IsProductInstalled(app.productCode);
    // "no" while a product that is not installed yet is being installed; an installed
    // product keeps its value until the run ends and says what then holds. A patch names no
    // product to ask about.
    if (state.writeInstalledValue && !app.productCode.IsEmpty() && !state.productInstalled)
        setRegInstalled(L"no");

    state.waitForMsiexec = !GetIniBool(setupIni, kStartup, L"MultiDisk", false);
    app.admin = GetIniBool(setupIni, kStartup, L"Admin", app.admin);
    state.defaultLanguageNoTransformText = setupIni.GetValue(kStartup, L"DefaultLanguageNoTransform", L"");
    unsigned noTransform = 0;
    app.defaultLanguageNoTransform =
        state.defaultLanguageNoTransformText.ParseUInt(noTransform) && noTransform <= 0xFFFF
            ? static_cast<LANGID>(noTransform)
            : 0;
    app.languageDialogEnabled = GetIniBool(setupIni, kStartup, L"EnableLangDlg", true);
    bool alreadyInstalledCheck = GetIniBool(setupIni, kStartup, L"AlreadyInstalledCheck", true);

    CheckOperatingSystem(setupIni);
    ReadAliases(setupIni, state);
    if (state.productInstalled && !app.admin && !app.uninstall && !app.advertise)
        InstalledProductBranch(app, commandLine, setupIni, state, alreadyInstalledCheck);
    CheckSetupError(state.minorUpgradeCommand.IsEmpty() || app.driveType != DRIVE_CDROM || app.runsFromDriveRoot, 34);
    UpdateWindowsInstaller(setupIni.GetValue(kStartup, L"MsiVersion", kDefaultMsiVersion), app.setupFolder,
                           app.engineNeedsRestart, state.msiexecPath);
    state.transformFolder = ChooseTransformFolder(app, setupIni);
    return true;
}
