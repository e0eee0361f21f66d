// Operating-system range, Windows Installer engine version and its update.
#include "SupportedOperatingSystemsInfo.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "RunCommand.h"
#include "SetupApp.h"
#include "paths.h"
#include "registrysetting.h"
#include <shlwapi.h>
#include <vector>

namespace
{
const wchar_t kEngineInstaller[] = L"instmsiw.exe";

// A signed decimal number with white space around it and nothing else.
bool ParseComponent(const CUnicodeString& text, DWORD& value)
{
    int number = 0;
    if (!text.ParseInt(number))
        return false;
    value = static_cast<DWORD>(number);
    return true;
}

bool ParseUnsigned(const CUnicodeString& text, DWORD& value)
{
    unsigned number = 0;
    if (!ParseUnsignedDecimal(text, number))
    {
        value = 0;
        return false;
    }
    value = number;
    return true;
}

// -1 when a is below b, 1 above, 0 equal, by (major, minor, service-pack major), the
// first "fields" of them.
int CompareWindowsVersions(const OSVERSIONINFOEXW& a, const OSVERSIONINFOEXW& b, int fields = 3)
{
    const DWORD left[] = {a.dwMajorVersion, a.dwMinorVersion, a.wServicePackMajor};
    const DWORD right[] = {b.dwMajorVersion, b.dwMinorVersion, b.wServicePackMajor};
    for (int i = 0; i < 3 && i < fields; ++i)
    {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

bool IsRestartExitCode(DWORD exitCode)
{
    return exitCode == ERROR_SUCCESS_REBOOT_REQUIRED || exitCode == 8192 || exitCode == ERROR_SUCCESS_REBOOT_INITIATED;
}
}  // namespace

int ParseWindowsVersionBound(const CUnicodeString& text, OSVERSIONINFOEXW& version)
{
    DWORD fields[4] = {};
    int parsed = 0;
    int start = 0;
    for (int i = 0; i < 4 && start <= text.GetLength(); ++i)
    {
        int dot = text.Find(L'.', start);
        int end = dot < 0 ? text.GetLength() : dot;
        if (!ParseComponent(text.Mid(start, end - start), fields[i]))
            break;
        parsed = i + 1;
        if (dot < 0)
            break;
        start = dot + 1;
    }
    version.dwMajorVersion = fields[0];
    version.dwMinorVersion = fields[1];
    version.wServicePackMajor = static_cast<WORD>(fields[2]);
    version.wServicePackMinor = static_cast<WORD>(fields[3]);
    return parsed;
}

CSupportedOperatingSystemsInfo::CSupportedOperatingSystemsInfo(const CUnicodeString& minimumText,
                                                               const CUnicodeString& maximumText)
    : minimum(), maximum(), hasMinimum(!minimumText.IsEmpty()), hasMaximum(!maximumText.IsEmpty()),
      maximumFields(0)
{
    minimum.dwOSVersionInfoSize = sizeof(minimum);
    maximum.dwOSVersionInfoSize = sizeof(maximum);
    ParseWindowsVersionBound(minimumText, minimum);
    maximumFields = ParseWindowsVersionBound(maximumText, maximum);
}

OSVERSIONINFOEXW GetRunningWindowsVersion()
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)))
        return version;
    version = OSVERSIONINFOEXW();
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!ZO_CHECK_LAST_ERROR(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))))
        version = OSVERSIONINFOEXW();
    return version;
}

bool CSupportedOperatingSystemsInfo::IsSupported() const
{
    return IsSupported(GetRunningWindowsVersion());
}

bool CSupportedOperatingSystemsInfo::IsSupported(const OSVERSIONINFOEXW& running) const
{
    // A maximum compares only the parts it names: "6.1" is Windows 7 with any service pack,
    // where the missing parts read as 0 would allow Windows 7 without one only. (A missing
    // part of a minimum reads as 0, which is right for a minimum.)
    // A maximum without any readable part limits as its text reads, 0.0 without a service
    // pack: a bound the author set but wrote unreadably turns every system away (error 13)
    // rather than lifting the limit without a word.
    if (hasMaximum && CompareWindowsVersions(running, maximum, maximumFields > 0 ? maximumFields : 3) > 0)
        return false;
    if (hasMinimum && CompareWindowsVersions(running, minimum) < 0)
        return false;
    return true;
}

// --- Windows Installer engine ---

bool ParseMajorMinor(const CUnicodeString& text, DWORD& major, DWORD& minor)
{
    int firstDot = text.Find(L'.');
    CUnicodeString majorText = firstDot < 0 ? text : text.Left(firstDot);
    CUnicodeString minorText;
    if (firstDot >= 0)
    {
        int secondDot = text.Find(L'.', firstDot + 1);
        minorText = secondDot < 0 ? text.Mid(firstDot + 1) : text.Mid(firstDot + 1, secondDot - firstDot - 1);
    }
    bool majorParsed = ParseUnsigned(majorText, major);
    bool minorParsed = ParseUnsigned(minorText, minor);
    return majorParsed && minorParsed;
}

bool GetFileVersionMajorMinor(const CUnicodeString& file, DWORD& major, DWORD& minor)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file, 0, size, block.data()))
        return false;
    const WORD* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", (void**)&translation, &length) ||
        length < 2 * sizeof(WORD))
        return false;
    CUnicodeString subBlock;
    subBlock.Format(L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
    const wchar_t* version = nullptr;
    if (!VerQueryValueW(block.data(), subBlock, (void**)&version, &length) || !version)
        return false;
    CheckSetupError(ParseMajorMinor(CUnicodeString(version), major, minor), 7);
    return true;
}

bool IsWindowsInstallerOlder(DWORD major, DWORD minor)
{
    DWORD engineMajor = 0, engineMinor = 0;
    DWORD error = 0;
    HMODULE msi = LoadSystemLibrary(L"msi.dll", error);
    if (msi)
    {
        typedef HRESULT(CALLBACK * PFN_DLL_GET_VERSION)(DLLVERSIONINFO*);
        auto getVersion = reinterpret_cast<PFN_DLL_GET_VERSION>(GetProcAddress(msi, "DllGetVersion"));
        DLLVERSIONINFO info = {};
        info.cbSize = sizeof(info);  // 20 bytes
        if (getVersion && SUCCEEDED(getVersion(&info)))
        {
            engineMajor = info.dwMajorVersion;
            engineMinor = info.dwMinorVersion;
        }
        FreeLibrary(msi);
    }
    return engineMajor < major || (engineMajor == major && engineMinor < minor);
}

CUnicodeString BuildWindowsInstallerUpdateCommand(const CUnicodeString& setupFolder)
{
    return L"\"" + MergePath(setupFolder, kEngineInstaller) + L"\" /q /c:\"msiinst /delayrebootq\"";
}

bool RunWindowsInstallerUpdate(const CUnicodeString& setupFolder, bool& engineNeedsRestart)
{
    DWORD exitCode = 0;
    if (!RunProcess(nullptr, BuildWindowsInstallerUpdateCommand(setupFolder), exitCode, true))
        return false;
    if (IsRestartExitCode(exitCode))
        engineNeedsRestart = true;
    return exitCode == 0 || IsRestartExitCode(exitCode);
}

bool GetMsiexecPath(CUnicodeString& path)
{
    CRegistryStringSetting location(L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer",
                                    L"InstallerLocation", L"", SETTING_ROOT_LOCAL_MACHINE);
    CUnicodeString folder = TrimPath(location.Get());
    // An empty or relative location would name msiexec.exe in the current folder (often the
    // program's own): it counts as no location at all.
    if (!IsFullPath(folder))
    {
        path.Empty();
        return false;
    }
    path = MergePath(folder, L"msiexec.exe");
    return FileExists(path);
}

void UpdateWindowsInstaller(const CUnicodeString& requiredVersion, const CUnicodeString& setupFolder,
                            bool& engineNeedsRestart, CUnicodeString& msiexecPath)
{
    DWORD requiredMajor = 0, requiredMinor = 0;
    CheckSetupError(ParseMajorMinor(requiredVersion, requiredMajor, requiredMinor), 7);
    DWORD installerMajor = 0, installerMinor = 0;
    if (GetFileVersionMajorMinor(MergePath(setupFolder, kEngineInstaller), installerMajor, installerMinor))
    {
        bool installerOlder =
            installerMajor < requiredMajor || (installerMajor == requiredMajor && installerMinor < requiredMinor);
        CheckSetupError(!installerOlder, 7);
    }
    if (IsWindowsInstallerOlder(requiredMajor, requiredMinor))
    {
        CheckSetupError(RunWindowsInstallerUpdate(setupFolder, engineNeedsRestart), 8);
        CheckSetupError(GetMsiexecPath(msiexecPath), 8);
        return;
    }
    // Never the bare name, which would be searched in the program's folder first.
    if (!GetMsiexecPath(msiexecPath))
        msiexecPath = GetSystemFilePath(L"msiexec.exe");
}
