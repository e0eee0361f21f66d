// The decisions of the run's first half that the msiexec run needs, in their smallest
// form: the package (PackageName in PackageFolder, else the single "*.msi" there), its
// product and whether it is installed, the product title, msiexec's path, Aliases and the
// Startup switches. The full checks (operating system, engine update, language, upgrades,
// minor upgrades) build on the same record.
#pragma once
#include "MsiexecRun.h"

void PrepareMsiexecRun(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni, SMsiexecRunInput& input);
// msiexec.exe in the Windows Installer location of the registry; the bare name when that
// file does not exist.
CUnicodeString LocateMsiexec();
