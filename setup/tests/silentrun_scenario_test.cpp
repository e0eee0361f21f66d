// Silent runs as deployment tools start them, with no user at all: setup.exe gets no
// standard handles, so any text it shows would be a box that waits. Under an X server a
// watcher presses whatever dialog or box appears and tells about it. A failure at the start,
// a setup log that another program holds while the run goes on, a second setup refused at
// the installer mutex, and a UTF-16 log that keeps every character.
#include "branchscenariokit.h"
#include <gmock/gmock.h>
#include <memory>
#include <thread>
#include <vector>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
const char kText3[] = "The command line is not valid.";
const char kText25[] = "Another installation is in progress. Wait until it has finished and start setup again.";
const wchar_t kSetupKey[] = L"SOFTWARE\\Velmora\\Setup";
const wchar_t kInstallerMutex[] = L"Global\\{A3207980-48C7-4edb-9E15-89714620A751}";

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class SilentRunTest : public StandInMsiexecScenarioTest
{
protected:
    // Runs setup with the arguments, as a deployment tool does; windows receives what the
    // watcher saw (empty: no window appeared).
    SSetupRun RunWithoutUser(const std::wstring& arguments, std::string& windows) const
    {
        std::unique_ptr<CClicker> watcher;
        if (HasDisplay())
            watcher.reset(new CClicker(L"", IDOK, 120000));
        SSetupRun run = scenario.Run(arguments, 120000, true);
        if (watcher)
            windows = watcher->Stop();
        return run;
    }

    // The part of the setup log after the start lines (banner, command line, mutex, drive).
    std::string LogAfterStart() const
    {
        std::string log = scenario.ReadLog();
        size_t driveType = log.find("[Setup] Drive Type: ");
        return driveType == std::string::npos ? log : log.substr(driveType);
    }
};

// A setup log that cannot be written (a folder holds its name), an option that is not
// setup's, a response file that is gone: each ends the silent run with its code at once.
// The texts go to the setup log where it can be written, and never to a box.
TEST_F(SilentRunTest, AFailureAtTheStartEndsTheRunWithItsCodeAndNoWindow)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\n");
    struct
    {
        const wchar_t* arguments;
        bool logIsAFolder;
        DWORD exitCode;
        std::string logged;  // the shown text, as the setup log holds it
    } cases[] = {
        {L"/qn", true, static_cast<DWORD>(-1), ""},
        {L"/qb", true, static_cast<DWORD>(-1), ""},
        {L"/NoLoop /qn", true, static_cast<DWORD>(-1), ""},
        {L"/qn /passive", false, 3, ToUtf8(scenario.CommandLine(L"/qn /passive")) + "\r\n\r\n" + kText3 + "\r\n"},
        {L"/qb /passive", false, 3, ToUtf8(scenario.CommandLine(L"/qb /passive")) + "\r\n\r\n" + kText3 + "\r\n"},
        {L"/qn @gone.txt", false, static_cast<DWORD>(-1), "gone.txt"},
        // The silent option counts wherever it stands: after a response file that is gone,
        // and inside a response file that comes after it.
        {L"@gone.txt /qn", false, static_cast<DWORD>(-1), "gone.txt"},
        {L"@gone.txt /qb", false, static_cast<DWORD>(-1), "gone.txt"},
        {L"@gone.txt -QN+", false, static_cast<DWORD>(-1), "gone.txt"},
        {L"@gone.txt @quiet.txt", false, static_cast<DWORD>(-1), "gone.txt"},
        {L"@outer.txt", false, static_cast<DWORD>(-1), "gone.txt"},
    };
    scenario.WriteFile(L"quiet.txt", "/qn\r\n");
    scenario.WriteFile(L"outer.txt", "@gone.txt @quiet.txt\r\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.arguments));
        DeleteFileW(scenario.LogPath().c_str());
        if (c.logIsAFolder)
            ASSERT_TRUE(CreateDirectoryW(scenario.LogPath().c_str(), nullptr));
        std::string windows;
        SSetupRun run = RunWithoutUser(c.arguments, windows);
        if (c.logIsAFolder)
            ASSERT_TRUE(RemoveDirectoryW(scenario.LogPath().c_str()));
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ("", windows);
        EXPECT_FALSE(MsiexecStarted());
        if (!c.logged.empty())
            EXPECT_THAT(LogAfterStart(), HasSubstr(c.logged));
    }
}

// The silent option inside a response file counts as on the command line itself, also
// when that file names another one that is gone.
TEST_F(SilentRunTest, ASilentOptionInsideAResponseFileShowsNoWindow)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\n");
    struct
    {
        const char* response;
        const wchar_t* arguments;
    } cases[] = {
        {"/qn @gone.txt", L"@resp.txt"},
        {"/qb @gone.txt", L"@resp.txt /L1033"},
        {"/qn @gone.txt", L"/L1033 @resp.txt"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.response);
        scenario.WriteFile(L"resp.txt", c.response);
        std::string windows;
        SSetupRun run = RunWithoutUser(c.arguments, windows);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(static_cast<DWORD>(-1), run.exitCode);
        EXPECT_EQ("", windows);
        EXPECT_FALSE(MsiexecStarted());
        EXPECT_THAT(LogAfterStart(), HasSubstr("gone.txt"));
    }
}

// A silent run that continues another (after a restart, or started with NoLoop) appends to
// that run's log: what it shows goes there too, not nowhere.
TEST_F(SilentRunTest, AContinuedSilentRunLogsWhatItShows)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\n");
    scenario.WriteFile(L"temp\\VelmoraMsiLog.txt", "the run before\r\n");
    std::string windows;
    SSetupRun run = RunWithoutUser(L"/NoLoop /qn @gone.txt", windows);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(static_cast<DWORD>(-1), run.exitCode);
    EXPECT_EQ("", windows);
    EXPECT_EQ(0u, scenario.ReadLog().find("the run before\r\n"));
    EXPECT_THAT(LogAfterStart(), HasSubstr("gone.txt"));
}

// The machine asks for the framework's message log, and a folder holds the log's name beside
// setup.exe: the framework reports the log it cannot open and starts without it. A silent run
// shows that report nowhere and ends without waiting for anybody.
TEST_F(SilentRunTest, AMessageLogThatCannotBeOpenedShowsNoWindowInASilentRun)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Startup]\r\n");
    CRegistryValueScope messageLog(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Zento Objects", L"WriteMessageLog",
                                   L"true");
    ASSERT_TRUE(CreateDirectoryW(scenario.Path(L"ZentoObjLog.txt").c_str(), nullptr));
    for (const wchar_t* arguments : {L"/qn", L"/qb", L"/NoLoop /qn"})
    {
        SCOPED_TRACE(ToUtf8(arguments));
        std::string windows;
        SSetupRun run = RunWithoutUser(arguments, windows);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ("", windows);
    }
    EXPECT_TRUE(RemoveDirectoryW(scenario.Path(L"ZentoObjLog.txt").c_str()));
}

// Another program holds the setup log from the time msiexec runs: every later line is lost,
// but not the run's later steps. The run list starts, the msiexec log moves into the product
// folder, the Reboot value is read and the restart happens (SilentReboot is read too), and
// the run ends with 3010 for the restart the product asked for; no box waits for anybody.
TEST_F(SilentRunTest, ALogHeldByAnotherProgramLosesItsLinesButNotTheRunsSteps)
{
    CScratchFolder product;
    const std::string setupKey = "HKLM\\SOFTWARE\\Velmora\\Setup";
    AddMsiexec("WaitForFile=" + ToUtf8(scenario.Path(L"gate.txt")) + "\r\nWriteLog=1\r\n" +
               "Registry1=" + setupKey + "|INSTALLDIR|" + ToUtf8(product.Path().GetString()) + "\r\n" +
               "Registry2=" + setupKey + "|Reboot|yes\r\nRegistry3=" + setupKey + "|SilentReboot|yes\r\n" +
               "Registry4=" + setupKey + "\\Run|Dir|" + ToUtf8(scenario.Folder()) + "\\\r\n" +
               "Registry5=" + setupKey + "\\Run|1|yes\r\n");
    scenario.AddStandIn(L"app.exe", "Record=" + ToUtf8(scenario.Path(L"app-calls.txt")) + "\r\n");
    scenario.WriteSetupIni("[Startup]\r\n[Run]\r\n1=app.exe\r\n");

    std::unique_ptr<CClicker> watcher;
    if (HasDisplay())
        watcher.reset(new CClicker(L"", IDOK, 120000));
    SSetupRun run;
    std::thread setup([&] { run = scenario.Run(L"/qn /log", 120000, true); });
    WaitForFile(scenario.Path(L"msiexec-calls.txt"));  // setup now waits for msiexec
    HANDLE held = CreateFileW(scenario.LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, held);
    scenario.WriteFile(L"gate.txt", "");
    setup.join();
    CloseHandle(held);
    std::string windows = watcher ? watcher->Stop() : "";

    EXPECT_TRUE(run.finished);
    EXPECT_EQ(3010u, run.exitCode);
    EXPECT_EQ("", windows);
    EXPECT_THAT(scenario.ReadLog(), Not(HasSubstr("[Setup] ExitCode=")));  // the log was held
    EXPECT_THAT(scenario.ReadFile(L"app-calls.txt"), HasSubstr("app.exe\""));
    EXPECT_TRUE(Exists(product.Path(L"plain.log").GetString()));
    EXPECT_FALSE(Exists(scenario.TempFolder() + L"\\plain.log"));
    EXPECT_EQ(L"<missing>", ReadMachineValue(kSetupKey, L"Reboot"));
    EXPECT_EQ(L"<missing>", ReadMachineValue(kSetupKey, L"SilentReboot"));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        for (const wchar_t* name : {L"Reboot", L"SilentReboot", L"INSTALLDIR"})
            RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

// Another program holds the setup log open, shared for reading and writing, with a byte-range
// lock over the whole file, from before setup starts (a log viewer, a backup): no piece can
// take the append lock. Each waits a bounded time and is lost, the later ones do not wait
// again, and the run goes on to its end: msiexec runs, its exit code is the run's.
TEST_F(SilentRunTest, ALogLockedWholeByAnotherProgramLosesItsLinesAndTheRunGoesOn)
{
    AddMsiexec("ExitCode=1603\r\n");
    scenario.WriteSetupIni("[Startup]\r\n");
    for (const wchar_t* arguments : {L"/qn", L"/NoLoop /qn", L"/qb"})
    {
        SCOPED_TRACE(ToUtf8(arguments));
        DeleteFileW(scenario.Path(L"msiexec-calls.txt").c_str());
        scenario.WriteFile(L"temp\\VelmoraMsiLog.txt", "held\r\n");
        HANDLE held = CreateFileW(scenario.LogPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        OVERLAPPED whole = {};
        ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
        std::string windows;
        std::unique_ptr<CClicker> watcher;
        if (HasDisplay())
            watcher.reset(new CClicker(L"", IDOK, 120000));
        SSetupRun run = scenario.Run(arguments, 90000, true);
        if (watcher)
            windows = watcher->Stop();
        UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(held);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(1603u, run.exitCode);
        EXPECT_EQ("", windows);
        EXPECT_TRUE(MsiexecStarted());
        EXPECT_EQ("held\r\n", scenario.ReadLog());
    }
}

// The product asks for a restart through its Reboot value and msiexec ends with 0: the
// silent run restarts (with SilentReboot or by the silent answer to the question) and its
// 3010 tells the deployment tool that a restart is pending, as msiexec's own 3010 would.
// msiexec's own restart codes stay the outcome.
TEST_F(SilentRunTest, ARestartTheProductAsksForIsReportedAsPending)
{
    struct
    {
        const char* registry;
        int msiexecExit;
        DWORD setupExit;
        bool restarts;
    } cases[] = {{"Registry1=HKLM\\SOFTWARE\\Velmora\\Setup|Reboot|yes\r\n", 0, 3010, true},
                 {"Registry1=HKLM\\SOFTWARE\\Velmora\\Setup|Reboot|yes\r\n"
                  "Registry2=HKLM\\SOFTWARE\\Velmora\\Setup|SilentReboot|yes\r\n",
                  0, 3010, true},
                 {"Registry1=HKLM\\SOFTWARE\\Velmora\\Setup|Reboot|yes\r\n", 1641, 1641, true},
                 {"Registry1=HKLM\\SOFTWARE\\Velmora\\Setup|Reboot|no\r\n", 0, 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.registry) + " " + std::to_string(c.msiexecExit));
        AddMsiexec(std::string(c.registry) + "ExitCode=" + std::to_string(c.msiexecExit) + "\r\n");
        scenario.WriteSetupIni("[Startup]\r\n");
        DeleteFileW(scenario.LogPath().c_str());
        std::string windows;
        SSetupRun run = RunWithoutUser(L"/qn", windows);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(c.setupExit, run.exitCode);
        EXPECT_EQ("", windows);
        std::string log = scenario.ReadLog();
        EXPECT_EQ(c.restarts, log.find("[Setup] rebootSystem") != std::string::npos);
        EXPECT_EQ(c.msiexecExit == 0 && c.setupExit == 3010, log.find("[Setup] Product restart pending") != std::string::npos);
        EXPECT_EQ(L"<missing>", ReadMachineValue(kSetupKey, L"Reboot"));
        EXPECT_EQ(L"<missing>", ReadMachineValue(kSetupKey, L"SilentReboot"));
    }
}

// The product folder holds an older msiexec log that another program keeps open: the new
// log is moved there at the restart, replacing the older one (a move that did not replace
// it would fail then, and the log would stay behind).
TEST_F(SilentRunTest, AMsiexecLogWhoseOlderCopyIsHeldReplacesItAtTheRestart)
{
    const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    CScratchFolder product;
    AddMsiexec("WriteLog=1\r\nRegistry1=HKLM\\SOFTWARE\\Velmora\\Setup|INSTALLDIR|" +
               ToUtf8(product.Path().GetString()) + "\r\n");
    scenario.WriteSetupIni("[Startup]\r\n");
    std::wstring older = product.Write(L"plain.log", "older log\r\n").GetString();
    HANDLE held = CreateFileW(older.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    SSetupRun run = scenario.Run(L"/qn /log", 120000, true);
    CloseHandle(held);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_THAT(scenario.ReadLog(), HasSubstr("[Setup] replaceInternalLog: destName=" + ToUtf8(older) + "\r\n"));
    std::vector<wchar_t> value(1 << 16);
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, L"PendingFileRenameOperations",
                                  RRF_RT_REG_MULTI_SZ, nullptr, value.data(), &bytes);
    std::wstring names;
    for (size_t i = 0; status == ERROR_SUCCESS && i < bytes / sizeof(wchar_t); ++i)
        names += value[i] ? value[i] : L'|';
    EXPECT_NE(std::wstring::npos, names.find(L"|!\\??\\" + older + L"|")) << ToUtf8(names);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueW(key, L"PendingFileRenameOperations");
        RegCloseKey(key);
    }
    HKEY setupKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_SET_VALUE, &setupKey) == ERROR_SUCCESS)
    {
        RegDeleteValueW(setupKey, L"INSTALLDIR");
        RegCloseKey(setupKey);
    }
}

// A second setup refused with error 25 lets go of the installer mutex at once: while its box
// is still open, the first setup ends, and the next setup may run.
TEST_F(SilentRunTest, ASetupRefusedAtTheMutexLetsGoOfItWhileItsBoxIsOpen)
{
    if (!HasDisplay())
        GTEST_SKIP() << "the box of error 25 needs an X server (run under xvfb-run)";
    scenario.WriteSetupIni("[Startup]\r\n");
    std::unique_ptr<CInstallerMutexHolder> first(new CInstallerMutexHolder);
    CClicker look(L"", 0);
    SSetupRun run;
    std::thread setup([&] { run = scenario.Run(L"", 120000, true); });
    std::string shown;
    EXPECT_EQ(0u, look.Finish(shown));  // the box of error 25 is open now
    first.reset();
    HANDLE next = CreateMutexW(nullptr, FALSE, kInstallerMutex);
    DWORD error = GetLastError();
    EXPECT_NE(nullptr, next);
    EXPECT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), error) << "the refused setup still holds the mutex";
    CloseHandle(next);
    CClicker ok(L"", IDOK);
    std::string pressed;
    EXPECT_EQ(0u, ok.Finish(pressed));
    setup.join();
    EXPECT_THAT(shown, HasSubstr(kText25));
    EXPECT_EQ(25u, run.exitCode);
}

// With IsUnicode the setup log is UTF-16: a property value in Cyrillic keeps its letters in
// the logged command line and in the logged msiexec line, as msiexec receives it.
TEST_F(SilentRunTest, TheUtf16LogKeepsEveryCharacter)
{
    AddMsiexec("");
    scenario.WriteSetupIni("[Log]\r\nIsUnicode=true\r\n");
    const std::wstring name = L"NAME=\u041f\u0440\u0438\u0432\u0435\u0442";
    const std::wstring arguments = L"/qn /v " + name;
    SSetupRun run = scenario.Run(arguments);
    EXPECT_EQ(0u, run.exitCode) << run.output;
    std::string bytes = scenario.ReadLog();
    ASSERT_EQ(0u, bytes.size() % 2);
    std::wstring log(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_EQ(0u, log.find(L'\xFEFF'));
    EXPECT_NE(std::wstring::npos, log.find(L"[Setup] : " + scenario.CommandLine(arguments) + L"\r\n\r\n"))
        << ToUtf8(log);
    size_t msiexecLine = log.find(L"[Setup] msiCmdLine=");
    ASSERT_NE(std::wstring::npos, msiexecLine) << ToUtf8(log);
    std::wstring msiexecCommand = log.substr(msiexecLine, log.find(L"\r\n\r\n", msiexecLine) - msiexecLine);
    EXPECT_THAT(ToUtf8(msiexecCommand), EndsWith(" /QN " + ToUtf8(name)));
    EXPECT_THAT(Recorded(), HasSubstr(" /QN " + ToUtf8(name) + "\r\n"));
}
}  // namespace
