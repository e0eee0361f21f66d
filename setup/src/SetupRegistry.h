// The small registry values through which setup, the package and a restarted setup talk
// to each other, the move of the msiexec log into the installed product's folder, and the
// restart of Windows. None of these lets a framework exception out: each logs it and
// returns its fallback.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

extern const wchar_t kSetupRegistryKey[];    // "SOFTWARE\Velmora\Setup"
extern const wchar_t kRunOnceRegistryKey[];  // "SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce"

// Clears INSTALLDIR (the package writes it again); false only when the registry failed.
bool clearRegistryUnpublishProducts();
// INSTALLDIR as the package saved it; empty on failure.
CUnicodeString getSavedInstalldir();
// Moves the msiexec log into the product's folder (its InstallLocation, else INSTALLDIR);
// a file that cannot be moved now is moved by Windows at the next restart.
void replaceInternalLog(const CUnicodeString& logFile, const CUnicodeString& productCode);
// Copies the source over the destination and deletes the source; false when an existing
// destination cannot be deleted. A file moved onto itself stays. File failures are thrown.
bool MoveFileByCopy(const CUnicodeString& destination, const CUnicodeString& source);
// HKLM "SOFTWARE\Velmora" value Installed.
void setRegInstalled(const CUnicodeString& text);
// HKLM "SOFTWARE\Velmora\Setup" value CMDLINE: the property text given to msiexec.
void writeAdditionalMsiCmdLine(const CUnicodeString& text);
// Reboot / SilentReboot: true when the value holds "yes" in any case; a value found is
// deleted.
bool isReboot();
bool isSilentReboot();
// Enables the shutdown privilege and restarts Windows (through the restarter).
void rebootSystem();
// Writes RunOnce "setup.exe" = this program's quoted full path, " /NoLoop ", "L:<language> "
// (unless the command line chose a language) and the program's arguments, then restarts
// Windows.
void RegistryKeyRunOnce(LANGID language);
// The restart-and-continue command made from the program's path and its command line.
CUnicodeString BuildRunOnceCommand(const CUnicodeString& programPath, const CUnicodeString& commandLine,
                                   LANGID language);
// What follows the program token of a process command line (leading blanks kept).
CUnicodeString GetCommandLineArguments(const CUnicodeString& commandLine);

// The system restart, replaceable so that tests observe it (null: ExitWindowsEx).
// Returns the previous one.
typedef BOOL(WINAPI* PFN_EXIT_WINDOWS)(UINT, DWORD);
PFN_EXIT_WINDOWS SetSystemRestarter(PFN_EXIT_WINDOWS restarter);
