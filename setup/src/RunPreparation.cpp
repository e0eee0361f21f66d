// The run's first-half decisions that the msiexec run needs.
#include "RunPreparation.h"
#include "FileSystem.h"
#include "FrameworkSeams.h"
#include "MsiCommandLine.h"
#include "MsiLog.h"
#include "ProductQueries.h"
#include "SetupApp.h"
#include "SetupRegistry.h"
#include "errors.h"
#include "frameworksettings.h"
#include "inifile.h"
#include "paths.h"
#include "registrysetting.h"
#include <cwctype>

namespace
{
CUnicodeString ChoosePackageName(CSetupApp& app, CIniFile& setupIni)
{
    CUnicodeString name = setupIni.GetValue(L"Startup", L"PackageName", L"");
    if (!name.IsEmpty())
        return name;
    CFileNameArray found;
    ListFiles(found, app.setupFolder, L"*.msi");
    CheckSetupError(found.GetCount() > 0, 28);
    CheckSetupError(found.GetCount() == 1, 29);
    return GetNameExt(found[0]);
}

void ReadAliases(CIniFile& setupIni, SMsiexecRunInput& input)
{
    if (!setupIni.HasSection(L"Aliases"))
        return;
    CStringArray keys;
    setupIni.GetKeys(L"Aliases", keys);
    for (int i = 0; i < keys.GetCount(); ++i)
    {
        CUnicodeString value = setupIni.GetValue(L"Aliases", keys[i], L"");
        if (!ZO_CHECK(!value.IsEmpty()))
            continue;
        CUnicodeString key = keys[i];
        for (CUnicodeString* text : {&key, &value})
        {
            wchar_t* chars = text->GetBuffer();
            for (int c = 0; c < text->GetLength(); ++c)
                chars[c] = static_cast<wchar_t>(towupper(chars[c]));
            text->ReleaseBuffer();
        }
        input.aliasKeys.Add(key);
        input.aliasValues.Add(value);
    }
}
}  // namespace

CUnicodeString LocateMsiexec()
{
    CRegistryStringSetting location(L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer", L"InstallerLocation",
                                    L"", SETTING_ROOT_LOCAL_MACHINE);
    CUnicodeString folder = location.Get();
    if (folder.IsEmpty())
        return L"msiexec.exe";
    CUnicodeString path = MergePath(folder, L"msiexec.exe");
    return GetFileSystemForPath(path)->Exists(path, kExistsAnyEntry) ? path : CUnicodeString(L"msiexec.exe");
}

void PrepareMsiexecRun(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni, SMsiexecRunInput& input)
{
    input.writeInstalledValue = GetIniBool(setupIni, L"Startup", L"Write_HKLM_Software_Velmora_Installed", false);
    input.writeCmdLineValue = GetIniBool(setupIni, L"Startup", L"Write_HKLM_Software_Velmora_Setup_CMDLINE", false);
    if (input.writeInstalledValue)
        setRegInstalled(L"no");
    input.useArgsWithoutValue = GetIniBool(setupIni, L"Startup", L"UseArgsWithoutValue", false);

    CUnicodeString packageFolder = setupIni.GetValue(L"Startup", L"PackageFolder", L"");
    if (!packageFolder.IsEmpty())
        app.setupFolder = CombineFullPath(app.setupFolder, packageFolder);
    CUnicodeString packageName = ChoosePackageName(app, setupIni);
    app.productTitle = setupIni.GetValue(L"Startup", L"Product", L"");
    if (app.productTitle.IsEmpty())
        app.productTitle = GetName(packageName);
    SetApplicationTitle(app.productTitle);
    input.packagePath = MergePath(app.setupFolder, packageName);
    CheckSetupError(GetFileSystemForPath(input.packagePath)->Exists(input.packagePath, kExistsAnyEntry), 6);

    int length = packageName.GetLength();
    input.isPatch = length >= 4 && packageName.Mid(length - 4) == L".msp";
    if (!input.isPatch)
    {
        app.productCode = ReadPackageProductCode(input.packagePath);
        CheckSetupError(!app.productCode.IsEmpty(), 19);
    }
    input.productInstalled = IsProductInstalled(app.productCode);
    input.waitForMsiexec = !GetIniBool(setupIni, L"Startup", L"MultiDisk", false);
    app.admin = GetIniBool(setupIni, L"Startup", L"Admin", app.admin);
    ReadAliases(setupIni, input);
    input.installedBranch = input.productInstalled && !app.admin && !app.uninstall && !app.advertise;
    if (input.installedBranch)
        GetSetupLog() << "[Setup] installed product: " << app.productCode << "\r\n\r\n";
    input.msiexecPath = LocateMsiexec();
}
