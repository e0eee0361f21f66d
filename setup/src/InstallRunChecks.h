// The install run's checks and configuration: the package, the operating system, a
// required Windows update, the installed product with the minor-upgrade rules, the help
// branch and the Windows Installer engine. What the later steps of the run read lands in
// one record.
#pragma once
#include "array.h"
#include "UnicodeString.h"
#include <windows.h>

class CSetupApp;
class CMsiCommandLine;
class CIniFile;

struct SInstallRunState
{
    CUnicodeString programFolder;  // setupFolder before PackageFolder was applied
    CUnicodeString packagePath;
    CUnicodeString minorUpgradeCommand;
    CUnicodeString defaultLanguageNoTransformText;
    CUnicodeString msiexecPath;
    CUnicodeString transformFolder;
    CUnicodeString transformPath;  // empty: no transform
    CArray<CUnicodeString> aliasKeys;  // upper case, parallel to aliasValues
    CArray<CUnicodeString> aliasValues;
    bool isPatch = false;
    bool productInstalled = false;
    bool installedBranch = false;
    bool waitForMsiexec = true;
    bool writeInstalledValue = false;
    bool writeCmdLineValue = false;
    bool useArgsWithoutValue = false;
};

// Runs the checks in their order (help, then the run list, then the package and the
// system); false when the run has ended (help).
bool CheckInstallRun(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni, SInstallRunState& state);

// Compares two dotted versions by major, minor and build: 2 when a is newer, 255 older,
// 0 equal, 254 when the majors (or, with equal majors, the minors) are no numbers.
BYTE CompareVersions(const CUnicodeString& a, const CUnicodeString& b);
int GetVersionMajor(const CUnicodeString& version);
int GetVersionMinor(const CUnicodeString& version);
int GetVersionBuild(const CUnicodeString& version);
// The branch id is set and differs from the one stored for the product.
bool BranchIdDiffers(const CUnicodeString& productCode, const CUnicodeString& branchId);
// The package name: Win64/Win32 by platform or WOW64 when both are set, else PackageName.
CUnicodeString ChoosePackageName(const CUnicodeString& packageName, const CUnicodeString& win32,
                                 const CUnicodeString& win64, int platform, bool wow64);
