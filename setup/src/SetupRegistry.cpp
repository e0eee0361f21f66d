// Registry state shared with the package and a restarted setup, the log move and the restart.
#include "SetupRegistry.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "MsiCommandLine.h"
#include "MsiexecCommandLine.h"
#include "ServicePackTools.h"
#include "SetupApp.h"
#include "errors.h"
#include "paths.h"
#include "registrykey.h"
#include "registrysetting.h"
#include <cwctype>

const wchar_t kSetupRegistryKey[] = L"SOFTWARE\\Velmora\\Setup";
const wchar_t kRunOnceRegistryKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

namespace
{
const wchar_t kVelmoraRegistryKey[] = L"SOFTWARE\\Velmora";
const wchar_t kRunOnceValueName[] = L"setup.exe";

PFN_EXIT_WINDOWS g_restarter = nullptr;

// Read on every use: the package writes INSTALLDIR while setup waits for msiexec, and
// the log move must see what it wrote.
CRegistryStringSetting& SavedInstallDir()
{
    static CRegistryStringSetting setting(kSetupRegistryKey, L"INSTALLDIR", L"", SETTING_ROOT_LOCAL_MACHINE);
    return setting;
}

CUnicodeString TakeExceptionText(CException* exception)
{
    CUnicodeString text;
    exception->GetMessageText(text);
    delete exception;
    return text;
}

// A folder that a value names for the log: a relative name would be found in the current
// folder, which the product never chose.
bool IsUsableFolder(const CUnicodeString& folder)
{
    return IsFullPath(folder) && FolderExists(folder);
}

bool HoldsYes(const CUnicodeString& value)
{
    return !value.IsEmpty() && value.FindNoCase(L"yes") >= 0;
}

struct SRestartValueTexts
{
    const wchar_t* valueName;
    const wchar_t* start;
    const wchar_t* opened;
    const wchar_t* value;
    const wchar_t* deleting;
    const wchar_t* failed;
};

// Reads the value, deletes it when found, and tells whether it holds "yes".
bool TakeRestartValue(const SRestartValueTexts& texts)
{
    CMsiLog& log = GetSetupLog();
    CUnicodeString value;
    try
    {
        log << texts.start << "\r\n\r\n";
        CRegistryKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kSetupRegistryKey, CRegistryKey::MODE_READ))
        {
            log << texts.opened << "\r\n\r\n";
            value = key.GetStringValue(texts.valueName, L"");
            log << texts.value << value << "\r\n\r\n";
            key.Close();
            if (!value.IsEmpty() && key.Open(HKEY_LOCAL_MACHINE, kSetupRegistryKey, CRegistryKey::MODE_WRITE))
            {
                log << texts.deleting << "\r\n\r\n";
                key.DeleteValue(texts.valueName);
            }
        }
    }
    catch (CException* exception)
    {
        delete exception;
        log << texts.failed << "\r\n\r\n";
    }
    return HoldsYes(value);
}
}  // namespace

bool clearRegistryUnpublishProducts()
{
    try
    {
        if (!SavedInstallDir().Get().IsEmpty())
            SavedInstallDir().Set(L"");
        return true;
    }
    catch (CException* exception)
    {
        GetSetupLog() << "[Setup] clearRegistryUnpublishProducts: error=" << TakeExceptionText(exception)
                      << "\r\n\r\n";
        return false;
    }
}

CUnicodeString getSavedInstalldir()
{
    try
    {
        return SavedInstallDir().Get();
    }
    catch (CException* exception)
    {
        GetSetupLog() << "[Setup] getSavedInstalldir: error=" << TakeExceptionText(exception) << "\r\n\r\n";
        return CUnicodeString();
    }
}

bool MoveFileByCopy(const CUnicodeString& destination, const CUnicodeString& source)
{
    // Deleting the destination first would delete the only copy.
    CUnicodeString fullDestination = destination, fullSource = source;
    GetFullName(fullDestination);
    GetFullName(fullSource);
    if (ComparePaths(fullDestination, fullSource) == 0)
        return true;
    CFileSystem* destinationSystem = GetFileSystemForPath(destination);
    if (destinationSystem->Exists(destination, kExistsAnyEntry))
    {
        destinationSystem->TryDelete(destination);
        if (destinationSystem->Exists(destination, kExistsAnyEntry))
            return false;
    }
    GetFileSystemForPaths(destination, source)->Copy(destination, source);
    GetFileSystemForPath(source)->TryDelete(source);
    return true;
}

void replaceInternalLog(const CUnicodeString& logFile, const CUnicodeString& productCode)
{
    CMsiLog& log = GetSetupLog();
    try
    {
        bool installed = !productCode.IsEmpty() && IsProductInstalled(productCode);
        CUnicodeString folder = installed ? GetInstalledProductLocation(productCode) : CUnicodeString();
        log << "[Setup] replaceInternalLog: destDir=" << folder << "\r\n\r\n";
        if (!IsUsableFolder(folder))
        {
            folder = getSavedInstalldir();
            log << "[Setup] replaceInternalLog: getSavedInstallDir=" << folder << "\r\n\r\n";
            clearRegistryUnpublishProducts();
        }
        if (!IsUsableFolder(folder) || !FileExists(logFile))
            return;
        CUnicodeString destination = MergePath(folder, GetNameExt(logFile));
        log << "[Setup] replaceInternalLog: destName=" << destination << "\r\n\r\n";
        // A destination that cannot be replaced now is still there at the restart: the
        // move then replaces it, or it would fail and leave the log behind.
        if (!MoveFileByCopy(destination, logFile))
            MoveFileExW(logFile, destination, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
    }
    catch (CException* exception)
    {
        log << "Cannot replaceInternalLog, error=" << TakeExceptionText(exception) << "\r\n\r\n";
    }
}

void setRegInstalled(const CUnicodeString& text)
{
    try
    {
        CRegistryStringSetting installed(kVelmoraRegistryKey, L"Installed", L"", SETTING_ROOT_LOCAL_MACHINE);
        installed.Set(text);
    }
    catch (CException* exception)
    {
        GetSetupLog() << "setRegInstalled, error=" << TakeExceptionText(exception) << "\r\n\r\n";
    }
}

void writeAdditionalMsiCmdLine(const CUnicodeString& text)
{
    try
    {
        CRegistryKey key;
        key.Open(HKEY_LOCAL_MACHINE, kSetupRegistryKey, CRegistryKey::MODE_WRITE);
        key.SetStringValue(L"CMDLINE", text);
    }
    catch (CException* exception)
    {
        delete exception;
        GetSetupLog() << "[Setup] ERROR: writeAdditionalMsiCmdLine access denied: " << kSetupRegistryKey
                      << "\r\n\r\n";
    }
}

bool isReboot()
{
    static const SRestartValueTexts texts = {L"Reboot",
                                             L"[Setup] isRebbot ",
                                             L"[Setup] isRebbot open ",
                                             L"[Setup] isRebbot : ",
                                             L"[Setup] isRebbot : delete",
                                             L"[Setup] ERROR: isReboot access denied: "};
    return TakeRestartValue(texts);
}

bool isSilentReboot()
{
    static const SRestartValueTexts texts = {L"SilentReboot",
                                             L"[Setup] isSiReboot ",
                                             L"[Setup] isSiReboot open ",
                                             L"[Setup] isSiRebbot : ",
                                             L"[Setup] isSiRebbot : delete",
                                             L"[Setup] ERROR: isSilentReboot access denied: "};
    return TakeRestartValue(texts);
}

PFN_EXIT_WINDOWS SetSystemRestarter(PFN_EXIT_WINDOWS restarter)
{
    PFN_EXIT_WINDOWS previous = g_restarter;
    g_restarter = restarter;
    return previous;
}

void rebootSystem()
{
    CMsiLog& log = GetSetupLog();
    log << "[Setup] rebootSystem" << "\r\n\r\n";
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    {
        log << "[Setup] rebootSystem step 1" << "\r\n\r\n";
        TOKEN_PRIVILEGES privileges = {};
        LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid);
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        DWORD error = GetLastError();
        CloseHandle(token);
        log << "[Setup] rebootSystem ret:" << static_cast<unsigned>(error) << "\r\n\r\n";
        if (error != 0)
            return;
    }
    (g_restarter ? g_restarter : ExitWindowsEx)(EWX_REBOOT, 0);
}

// The arguments of a process command line: what follows the program token, which Windows
// ends at its closing quote when it begins with one, else at the first blank or tab.
CUnicodeString GetCommandLineArguments(const CUnicodeString& commandLine)
{
    int at = 0;
    int length = commandLine.GetLength();
    if (length > 0 && commandLine[0] == L'"')
    {
        at = commandLine.Find(L'"', 1);
        at = at < 0 ? length : at + 1;
    }
    else
    {
        while (at < length && commandLine[at] != L' ' && commandLine[at] != L'\t')
            ++at;
    }
    return commandLine.Mid(at);
}

// Made from the program's own full path and its arguments, never by looking for ".exe" in
// the line: a folder or a property holding ".exe" would take the insertions.
CUnicodeString BuildRunOnceCommand(const CUnicodeString& programPath, const CUnicodeString& commandLine,
                                   LANGID language)
{
    CUnicodeString command = QuoteArgument(programPath) + L" /NoLoop ";
    if (CMsiCommandLine(commandLine).language == 0)
        command += L"L:" + CUnicodeString::FromUInt(language) + L" ";
    // The restarted setup runs from another folder, where a relative name names nothing.
    return command + WithFullResponseFileNames(GetCommandLineArguments(commandLine), CUnicodeString());
}

void RegistryKeyRunOnce(LANGID language)
{
    GetSetupLog() << "[Setup] reboot" << "\r\n\r\n";
    try
    {
        CUnicodeString command = BuildRunOnceCommand(GetProgramPath(), CUnicodeString(GetCommandLineW()), language);
        CRegistryKey key;
        key.Open(HKEY_LOCAL_MACHINE, kRunOnceRegistryKey, CRegistryKey::MODE_WRITE);
        key.SetStringValue(kRunOnceValueName, command);
    }
    catch (CException* exception)
    {
        delete exception;
        GetSetupLog() << "[Setup] ERROR: RegistryKeyRunOnce access denied: " << kRunOnceRegistryKey << "\r\n\r\n";
        return;
    }
    rebootSystem();
}
