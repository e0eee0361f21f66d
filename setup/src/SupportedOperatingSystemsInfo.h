// The machine can take the product: the Windows version lies in the range setup.ini
// allows, and the Windows Installer engine is at least the version the package needs
// (else setup updates it with the engine installer shipped beside it). The engine check
// also finds msiexec.exe.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

class CSupportedOperatingSystemsInfo
{
public:
    // The texts of WinNTmin and WinNTmax: "major.minor.spMajor.spMinor", empty for no bound.
    CSupportedOperatingSystemsInfo(const CUnicodeString& minimum, const CUnicodeString& maximum);

    // The running Windows lies within the bounds (both inclusive; a maximum without a
    // service pack includes every service pack of its version).
    bool IsSupported() const;
    // The same for a given version.
    bool IsSupported(const OSVERSIONINFOEXW& running) const;

    OSVERSIONINFOEXW minimum;
    OSVERSIONINFOEXW maximum;
    bool hasMinimum;
    bool hasMaximum;
    int maximumFields;  // the parts the maximum names (major, minor, service-pack major), 0 to 3
};

// The running Windows' version record (extended, else basic).
OSVERSIONINFOEXW GetRunningWindowsVersion();
// Fills major, minor, service-pack major and minor from the left until a component is
// empty or not a number; the number of components filled.
int ParseWindowsVersionBound(const CUnicodeString& text, OSVERSIONINFOEXW& version);

// Ensures the engine version and finds msiexec.exe; setup errors 7 and 8.
void UpdateWindowsInstaller(const CUnicodeString& requiredVersion, const CUnicodeString& setupFolder,
                            bool& engineNeedsRestart, CUnicodeString& msiexecPath);
// msiexec.exe in the Windows Installer location; true when that file exists. An empty or
// relative location counts as none: false, with an empty path.
bool GetMsiexecPath(CUnicodeString& path);
bool IsWindowsInstallerOlder(DWORD major, DWORD minor);
bool RunWindowsInstallerUpdate(const CUnicodeString& setupFolder, bool& engineNeedsRestart);
// The command line that runs the engine installer of the setup folder quietly.
CUnicodeString BuildWindowsInstallerUpdateCommand(const CUnicodeString& setupFolder);
bool GetFileVersionMajorMinor(const CUnicodeString& file, DWORD& major, DWORD& minor);
bool ParseMajorMinor(const CUnicodeString& text, DWORD& major, DWORD& minor);
