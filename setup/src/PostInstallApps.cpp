// The post-install applications.
#include "PostInstallApps.h"
#include "filesystem.h"
#include "MsiLog.h"
#include "RunCommand.h"
#include "SetupApp.h"
#include "SetupRegistry.h"
#include "errors.h"
#include "inifile.h"
#include "registrykey.h"
#include "registrysetting.h"

namespace
{
CUnicodeString ReadRunValue(const CUnicodeString& name)
{
    CUnicodeString runKey = CUnicodeString(kSetupRegistryKey) + L"\\Run";
    CRegistryStringSetting setting(runKey, name, L"", SETTING_ROOT_LOCAL_MACHINE);
    return setting.Get();
}

}  // namespace

void getListApp(CSetupApp& app, CIniFile& ini)
{
    if (!ini.HasKey(L"Run", L"1"))
        return;
    try
    {
        CRegistryKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kSetupRegistryKey, CRegistryKey::MODE_WRITE, 0))
        {
            key.DeleteKey(L"Run");
            key.Close();
        }
        for (int number = 1;; ++number)
        {
            CUnicodeString name = CUnicodeString::FromInt(number);
            if (!ini.HasKey(L"Run", name))
                break;
            app.runList.Add(ini.GetValue(L"Run", name, L""));
        }
    }
    catch (CException* exception)
    {
        delete exception;
        GetSetupLog() << "[Setup] ERROR: getListApp access denied: " << kSetupRegistryKey << "\r\n\r\n";
    }
}

void RunPostInstallApps(CSetupApp& app)
{
    if (app.runList.GetCount() == 0)
        return;
    CUnicodeString dir = ReadRunValue(L"Dir");
    // A relative Dir would start the applications from the current folder.
    if (!IsFullPath(dir) || !FolderExists(dir))
        return;
    for (int number = 1; number <= app.runList.GetCount(); ++number)
    {
        const CUnicodeString& entry = app.runList[number - 1];
        GetSetupLog() << "[Setup] Run?=" << entry << "\r\n\r\n";
        CUnicodeString name = CUnicodeString::FromInt(number);
        if (ReadRunValue(name) != L"yes")
            continue;
        // The program's full path in quotes, so that a program name with a blank ("Velmora
        // Viewer.exe /s"), one written in quotes, or an argument holding ".exe" keeps its place.
        CUnicodeString line = QuoteProgram(dir + entry, dir.GetLength()) + ReadRunValue(L"Key" + name);
        GetSetupLog() << "[Setup] Run=" << line << "\r\n\r\n";
        DWORD exitCode = 0;
        if (!RunProcess(nullptr, line, exitCode, true) && exitCode == 0)
        {
            // Not started: there is no exit code, and 0 would read as a success.
            DWORD startError = GetLastError();  // before the log's own calls change it
            GetSetupLog() << "[Setup] ERROR: Run did not start: " << static_cast<unsigned>(startError)
                          << "\r\n\r\n";
            continue;
        }
        GetSetupLog() << "[Setup] RunExitCode=" << static_cast<unsigned>(exitCode) << "\r\n\r\n";
    }
}
