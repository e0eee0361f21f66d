// Test kit of the scenario suites: each scenario lays out a folder with setup.exe (the
// build's own), setup.ini and whatever stand-ins it needs, runs setup.exe there as a
// separate process with the temporary-files folder (and so the setup log) moved into the
// scenario, and reads the full exit code, what setup wrote to its standard output (the
// console message handler shows messages there) and the setup log afterwards.
#pragma once
#include "scratchfolder.h"
#include "testprocessstart.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

struct SSetupRun
{
    DWORD exitCode = 0xDEADBEEF;
    std::string output;  // standard output and standard error
    bool finished = false;
};

class CScenario
{
public:
    CScenario();
    ~CScenario();
    CScenario(const CScenario&) = delete;
    CScenario& operator=(const CScenario&) = delete;

    // The scenario's folder and paths in it.
    std::wstring Folder() const { return m_folder.Path().GetString(); }
    std::wstring Path(const wchar_t* name) const { return m_folder.Path(name).GetString(); }
    std::wstring SetupPath() const { return Path(L"setup.exe"); }
    std::wstring TempFolder() const { return Path(L"temp"); }
    std::wstring LogPath() const { return Path(L"temp\\VelmoraMsiLog.txt"); }

    void WriteFile(const wchar_t* name, const std::string& bytes) const { m_folder.Write(name, bytes); }
    std::string ReadFile(const wchar_t* name) const { return CScratchFolder::ReadFile(Path(name).c_str()); }
    bool Exists(const wchar_t* name) const { return GetFileAttributesW(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    void WriteSetupIni(const std::string& content) const { WriteFile(L"setup.ini", content); }
    std::string ReadLog() const { return CScratchFolder::ReadFile(LogPath().c_str()); }
    bool LogExists() const { return GetFileAttributesW(LogPath().c_str()) != INVALID_FILE_ATTRIBUTES; }

    // A copy of a stand-in from the test program's folder under another name, with its
    // behaviour ("[StandIn]" is put in front).
    void AddStandIn(const wchar_t* name, const std::string& behaviour, const wchar_t* from = L"standin.exe") const;

    // The command line that the run gives setup.exe: its quoted path, a blank, the arguments.
    std::wstring CommandLine(const std::wstring& arguments) const;
    // Runs setup.exe and waits at most timeoutMs; a run past that is terminated and not finished.
    // With noStandardHandles setup gets no standard output, so it shows message boxes. The
    // run's current folder is the scenario's unless currentFolder names another.
    SSetupRun Run(const std::wstring& arguments, DWORD timeoutMs = 120000, bool noStandardHandles = false,
                  const std::wstring& currentFolder = std::wstring()) const;
    // The same with a whole command line: setup.exe by another path or name.
    SSetupRun RunCommandLine(std::wstring line, DWORD timeoutMs = 120000, bool noStandardHandles = false,
                             const std::wstring& currentFolder = std::wstring()) const;

private:
    CScratchFolder m_folder;
};

// The program's folder (where the build puts setup.exe and the kit).
std::wstring TestProgramFolder();
// A fixture package or file built beside the test programs.
std::wstring Fixture(const wchar_t* name);
// Runs the system's own msiexec with the arguments, under the installer lock; its exit
// code, or 0xFFFFFFFF when it cannot start.
DWORD RunSystemMsiexec(const std::wstring& arguments);
// The file's content once it exists (a program that setup or the system starts may run on
// after setup has ended); empty when it does not appear within 30 s.
std::string WaitForFile(const std::wstring& path);
// Runs the command line and waits for it (at most two minutes); its exit code, or
// 0xFFFFFFFF when it cannot start.
DWORD RunProgramAndWait(std::wstring commandLine);

// Sets a string value for the life of the object and puts the old state back.
class CRegistryValueScope
{
public:
    CRegistryValueScope(HKEY root, const wchar_t* subKey, const wchar_t* name, const wchar_t* value,
                        REGSAM view = 0);
    ~CRegistryValueScope();
    CRegistryValueScope(const CRegistryValueScope&) = delete;
    CRegistryValueScope& operator=(const CRegistryValueScope&) = delete;

private:
    HKEY m_root;
    std::wstring m_subKey, m_name;
    REGSAM m_view;
    bool m_hadValue;
    std::vector<BYTE> m_old;
    DWORD m_oldType;
};

// Holds the machine-wide lock of the Windows Installer state that tests change or rely on:
// the suites run in parallel processes that share the registry and the system's msiexec,
// so a test holds the lock while it changes the Installer location or relies on its value,
// and while the system's msiexec installs or removes a product (a thread may take it more
// than once).
class CInstallerTestLock
{
public:
    CInstallerTestLock();
    ~CInstallerTestLock();
    CInstallerTestLock(const CInstallerTestLock&) = delete;
    CInstallerTestLock& operator=(const CInstallerTestLock&) = delete;

private:
    HANDLE m_mutex;
};

// Points the Windows Installer location of the registry (where setup finds msiexec.exe)
// at a folder for the life of the object, under the lock.
class CInstallerLocationScope
{
public:
    explicit CInstallerLocationScope(const std::wstring& folder);

private:
    CInstallerTestLock m_lock;  // taken before the value changes, released after it is back
    CRegistryValueScope m_value;
};

// Holds the installer mutex as a first setup would.
class CInstallerMutexHolder
{
public:
    CInstallerMutexHolder();
    ~CInstallerMutexHolder() { CloseHandle(m_handle); }
    CInstallerMutexHolder(const CInstallerMutexHolder&) = delete;
    CInstallerMutexHolder& operator=(const CInstallerMutexHolder&) = delete;

private:
    HANDLE m_handle;
};

std::string Utf16Le(const std::string& ascii);
std::string ToUtf8(const std::wstring& text);
// Local time as setup's log banner writes it ("%d-%m-%Y, %H:%M:%S").
std::string FormatLogTime(const SYSTEMTIME& time);
