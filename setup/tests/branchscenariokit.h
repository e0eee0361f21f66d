// Pieces shared by the scenario files of the run's branches: a scenario folder with a
// package and a recording stand-in msiexec found through the Installer location, the
// pieces of the msiexec line setup composes, and registry values as setup's view sees them.
#pragma once
#include "scenariokit.h"
#include <string>

// setup.exe is built with the test program's bitness; the deliverable is the 32-bit one.
const bool kSetupIs32Bit = sizeof(void*) == 4;

// A string value of HKEY_LOCAL_MACHINE in setup's own registry view; "<missing>" when absent.
inline std::wstring ReadMachineValue(const wchar_t* subKey, const wchar_t* name)
{
    wchar_t value[2048] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, subKey, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
        return L"<missing>";
    return value;
}

inline bool HasDisplay()
{
    wchar_t display[64] = {};
    return GetEnvironmentVariableW(L"DISPLAY", display, 64) != 0;
}

// The kit's window clicker, started before setup shows a window: it waits for a window
// whose caption holds the text (an empty text: any dialog or message box), prints its
// caption and static texts and presses the button (0: none).
class CClicker
{
public:
    CClicker(const wchar_t* captionPart, int button, DWORD timeoutMs = 60000)
    {
        std::wstring line = L"\"" + TestProgramFolder() + L"clicker.exe\" \"" + captionPart + L"\" " +
                            std::to_wstring(button) + L" " + std::to_wstring(timeoutMs);
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        CreatePipe(&m_output, &writeEnd, &inherit, 1 << 16);
        SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {sizeof(startup)};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        EXPECT_TRUE(CreateTestProcess(nullptr, &line[0], TRUE, 0, nullptr, nullptr, &startup, &m_process));
        CloseHandle(writeEnd);
    }
    ~CClicker()
    {
        if (m_process.hProcess)
        {
            TerminateProcess(m_process.hProcess, 1);
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
        CloseHandle(m_output);
    }
    CClicker(const CClicker&) = delete;
    CClicker& operator=(const CClicker&) = delete;

    // Waits for the clicker; its exit code (0: pressed) and what it printed.
    DWORD Finish(std::string& printed)
    {
        WaitForSingleObject(m_process.hProcess, 60000);
        return End(printed);
    }
    // Ends a clicker that is still looking and returns what it printed: empty when it has
    // found no window (it prints before it presses, so a window that was pressed shows).
    std::string Stop()
    {
        TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, 60000);
        std::string printed;
        End(printed);
        return printed;
    }

private:
    DWORD End(std::string& printed)
    {
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(m_process.hProcess, &code);
        char buffer[4096];
        DWORD read = 0, available = 0;
        while (PeekNamedPipe(m_output, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(m_output, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            printed.append(buffer, read);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
        m_process = {};
        return code;
    }

    PROCESS_INFORMATION m_process = {};
    HANDLE m_output = nullptr;
};

// A scenario folder holding a package (a copy of a fixture) and a stand-in msiexec that
// setup finds through the Installer location and that records every command line it gets.
class CStandInInstallScenario
{
public:
    explicit CStandInInstallScenario(const wchar_t* fixture = L"plain.msi", const wchar_t* package = L"plain.msi")
        : location(scenario.Folder()), packageName(package)
    {
        EXPECT_TRUE(CopyFileW(Fixture(fixture).c_str(), PackagePath().c_str(), FALSE)) << ToUtf8(fixture);
        scenario.AddStandIn(L"msiexec.exe", "Record=" + ToUtf8(scenario.Path(L"msiexec-calls.txt")) + "\r\n");
    }

    std::wstring PackagePath() const { return scenario.Path(packageName.c_str()); }
    std::string MsiexecPath() const { return ToUtf8(scenario.Path(L"msiexec.exe")); }
    bool MsiexecStarted() const { return scenario.Exists(L"msiexec-calls.txt"); }
    std::string MsiexecCalls() const { return scenario.ReadFile(L"msiexec-calls.txt"); }
    void ForgetMsiexecCalls() const { DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str()); }
    // The line's start: msiexec, the action, the package with " LAUNCH_FROM_SETUP=1 ", a
    // blank and the user-interface option.
    std::string Head(const char* action, const char* uiOption) const
    {
        return Head(action, uiOption, ToUtf8(PackagePath()));
    }
    std::string Head(const char* action, const char* uiOption, const std::string& package) const
    {
        return "\"" + MsiexecPath() + "\" /" + action + " \"" + package + "\" LAUNCH_FROM_SETUP=1  " + uiOption;
    }

    CScenario scenario;
    CInstallerLocationScope location;
    std::wstring packageName;
};

// setup.exe with plain.msi and a stand-in msiexec found through the Installer location
// that records its command lines; AddMsiexec writes its behaviour.
class StandInMsiexecScenarioTest : public ::testing::Test
{
protected:
    StandInMsiexecScenarioTest() : location(scenario.Folder())
    {
        CopyFileW(Fixture(L"plain.msi").c_str(), scenario.Path(L"plain.msi").c_str(), FALSE);
        record = ToUtf8(scenario.Path(L"msiexec-calls.txt"));
    }

    void AddMsiexec(const std::string& behaviour) const
    {
        scenario.AddStandIn(L"msiexec.exe", "Record=" + record + "\r\n" + behaviour);
    }
    bool MsiexecStarted() const { return scenario.Exists(L"msiexec-calls.txt"); }
    std::string Recorded() const { return scenario.ReadFile(L"msiexec-calls.txt"); }

    CScenario scenario;
    CInstallerLocationScope location;
    std::string record;
};
