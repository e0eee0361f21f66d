// Test kit of the scenario suites.
#include "scenariokit.h"
#include <cstdio>

namespace
{
// The environment of this process with TEMP and TMP replaced.
std::wstring EnvironmentWithTemp(const std::wstring& temp)
{
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1)
    {
        // Skips the inherited TEMP and TMP entries, case-insensitively and with the '=' in the
        // prefix, so "Tmp=C:\x" goes while "TEMPDIR=C:\x" stays; each variable then appears once,
        // with the scenario's value.
        if (_wcsnicmp(entry, L"TEMP=", 5) == 0 || _wcsnicmp(entry, L"TMP=", 4) == 0)
            continue;
        block += entry;
        block += L'\0';
    }
    FreeEnvironmentStringsW(strings);
    block += L"TEMP=" + temp + L'\0';
    block += L"TMP=" + temp + L'\0';
    // Each entry already ends with its own NUL, and this extra NUL ends the whole block, as
    // CREATE_UNICODE_ENVIRONMENT expects.
    block += L'\0';
    return block;
}

void DrainPipe(HANDLE readEnd, std::string& output)
{
    char buffer[4096];
    DWORD available = 0, read = 0;
    // Reads only while PeekNamedPipe reports bytes waiting, so the call returns at once on an
    // empty pipe instead of blocking while the child still runs; each read takes at most 4096
    // bytes.
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        output.append(buffer, read);
}
}  // namespace

std::wstring TestProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    *(wcsrchr(path, L'\\') + 1) = 0;
    return path;
}

std::wstring Fixture(const wchar_t* name)
{
    return TestProgramFolder() + L"fixtures\\" + name;
}

DWORD RunSystemMsiexec(const std::wstring& arguments)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    // The lock is held until this function returns, that is, until msiexec has ended or the
    // two-minute wait has run out.
    CInstallerTestLock installer;
    return RunProgramAndWait(L"\"" + std::wstring(system) + L"\\msiexec.exe\" " + arguments);
}

std::string WaitForFile(const std::wstring& path)
{
    // Polls every 100 ms, at most 300 times; after that the file is read whether or not it has
    // appeared.
    for (int waited = 0; waited < 30000 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 100)
        Sleep(100);
    Sleep(200);  // the writer's one append has finished
    return CScratchFolder::ReadFile(path.c_str());
}

DWORD RunProgramAndWait(std::wstring commandLine)
{
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION process = {};
    // The command line is taken by value because process creation may write into the buffer it is
    // given.
    if (!CreateTestProcess(nullptr, &commandLine[0], FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

CScenario::CScenario()
{
    // The temp folder must exist before a run, since every run points TEMP and TMP, and so the
    // setup log, at it.
    CreateDirectoryW(TempFolder().c_str(), nullptr);
    CopyFileW((TestProgramFolder() + L"setup.exe").c_str(), SetupPath().c_str(), FALSE);
}

CScenario::~CScenario() {}

void CScenario::AddStandIn(const wchar_t* name, const std::string& behaviour, const wchar_t* from) const
{
    CopyFileW((TestProgramFolder() + from).c_str(), Path(name).c_str(), FALSE);
    // The behaviour goes into a file named after the copy plus ".standin", for example
    // "x.exe.standin".
    CScratchFolder::WriteFile((Path(name) + L".standin").c_str(), "[StandIn]\r\n" + behaviour);
}

std::wstring CScenario::CommandLine(const std::wstring& arguments) const
{
    // With L"/qf" this gives "\"<folder>\setup.exe\" /qf"; empty arguments add no trailing blank,
    // so the logged command line matches exactly.
    return L"\"" + SetupPath() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
}

SSetupRun CScenario::Run(const std::wstring& arguments, DWORD timeoutMs, bool noStandardHandles,
                         const std::wstring& currentFolder) const
{
    return RunCommandLine(CommandLine(arguments), timeoutMs, noStandardHandles, currentFolder);
}

SSetupRun CScenario::RunCommandLine(std::wstring line, DWORD timeoutMs, bool noStandardHandles,
                                    const std::wstring& currentFolder) const
{
    SSetupRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16);
    // Only the write end is inherited; the parent keeps the read end to itself.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // With noStandardHandles the flag is still set but both handles stay null, so the child has no
    // standard output.
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (!noStandardHandles)
    {
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
    }
    std::wstring environment = EnvironmentWithTemp(TempFolder());
    PROCESS_INFORMATION process = {};
    BOOL started = CreateTestProcess(nullptr, &line[0], TRUE, CREATE_UNICODE_ENVIRONMENT, &environment[0],
                                     currentFolder.empty() ? Folder().c_str() : currentFolder.c_str(), &startup,
                                     &process);
    DWORD startError = started ? 0 : GetLastError();
    // The parent's copy of the write end is closed at once, so only the child holds it.
    CloseHandle(writeEnd);
    EXPECT_TRUE(started) << "cannot start " << ToUtf8(line) << " (error " << startError << ")";
    if (started)
    {
        DWORD waited = 0;
        // The pipe is drained every 50 ms so that the child never blocks on a full 64 KiB pipe;
        // waited counts those steps, so a timeout of 120000 ms ends the loop after about 2400
        // waits.
        for (;; waited += 50)
        {
            DrainPipe(readEnd, run.output);
            if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
            {
                run.finished = true;
                break;
            }
            if (waited >= timeoutMs)
            {
                // A terminated run keeps finished false and reports 0xDEAD as its exit code.
                TerminateProcess(process.hProcess, 0xDEAD);
                WaitForSingleObject(process.hProcess, 10000);
                break;
            }
        }
        // Picks up output written between the last drain and the process's end.
        DrainPipe(readEnd, run.output);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    EXPECT_TRUE(run.finished) << ToUtf8(line) << " did not end within " << timeoutMs << " ms";
    return run;
}

CRegistryValueScope::CRegistryValueScope(HKEY root, const wchar_t* subKey, const wchar_t* name, const wchar_t* value,
                                         REGSAM view)
    : m_root(root), m_subKey(subKey), m_name(name), m_view(view), m_hadValue(false), m_oldType(0)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
    {
        ADD_FAILURE() << "cannot create the registry key " << ToUtf8(subKey);
        return;
    }
    DWORD bytes = 0;
    // The first query only learns the size and type; m_hadValue is set only when the second query
    // actually reads the data.
    if (RegQueryValueExW(key, name, nullptr, &m_oldType, nullptr, &bytes) == ERROR_SUCCESS)
    {
        m_old.resize(bytes);
        m_hadValue = RegQueryValueExW(key, name, nullptr, &m_oldType, m_old.data(), &bytes) == ERROR_SUCCESS;
    }
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

CRegistryValueScope::~CRegistryValueScope()
{
    HKEY key = nullptr;
    // Puts back the old type and bytes, or deletes the value if there was none; if the key cannot
    // be opened, nothing is restored.
    if (RegOpenKeyExW(m_root, m_subKey.c_str(), 0, KEY_ALL_ACCESS | m_view, &key) != ERROR_SUCCESS)
        return;
    if (m_hadValue)
        RegSetValueExW(key, m_name.c_str(), 0, m_oldType, m_old.data(), static_cast<DWORD>(m_old.size()));
    else
        RegDeleteValueW(key, m_name.c_str());
    RegCloseKey(key);
}

CInstallerTestLock::CInstallerTestLock()
    : m_mutex(CreateMutexW(nullptr, FALSE, L"Global\\VelmoraTestInstaller"))
{
    EXPECT_NE(nullptr, m_mutex);
    if (m_mutex)
        WaitForSingleObject(m_mutex, INFINITE);  // WAIT_ABANDONED: a crashed holder, the lock is ours
}

CInstallerTestLock::~CInstallerTestLock()
{
    if (!m_mutex)
        return;
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
}

CInstallerLocationScope::CInstallerLocationScope(const std::wstring& folder)
    : m_value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer", L"InstallerLocation",
              folder.c_str())
{
}

CInstallerMutexHolder::CInstallerMutexHolder()
    : m_handle(CreateMutexW(nullptr, FALSE, L"Global\\{A3207980-48C7-4edb-9E15-89714620A751}"))
{
    EXPECT_NE(nullptr, m_handle);
    // CreateMutexW also returns a handle for an existing name, and then sets ERROR_ALREADY_EXISTS;
    // the tests expect setup to stop with error 25 while this handle is open.
    EXPECT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError()) << "another setup holds the mutex";
}

std::string Utf16Le(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii)
    {
        // Each byte is followed by a zero byte, so "A\r" becomes "A\0\r\0"; this is right only for
        // ASCII text.
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::string ToUtf8(const std::wstring& text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: an empty input gives 1, so the result is empty and the
    // second call is skipped, and a failure gives 0.
    std::string utf8(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

std::string FormatLogTime(const SYSTEMTIME& time)
{
    char text[32];
    // Day comes first, then month and year, followed by ", " and the time; the result is always 20
    // characters, which fits the buffer.
    std::snprintf(text, sizeof(text), "%02u-%02u-%04u, %02u:%02u:%02u", time.wDay, time.wMonth, time.wYear,
                  time.wHour, time.wMinute, time.wSecond);
    return text;
}
