// The process runners and the installer mutex.
#include "RunCommand.h"
#include "mutex.h"
#include "paths.h"
#include "setuptestkit.h"
#include <aclapi.h>
#include <cstdlib>
#include <gmock/gmock.h>
#include <sddl.h>

using ::testing::HasSubstr;

namespace
{
// The name is joined straight onto the program directory, so helper programs are looked for beside
// the test program.
CUnicodeString ProgramBeside(const wchar_t* name)
{
    return GetProgramDirectory() + name;
}

// Quoting keeps a path that contains spaces as one command-line argument.
CUnicodeString Quoted(const CUnicodeString& path)
{
    return L"\"" + path + L"\"";
}

// Waits (at most a minute) for a stand-in let go to record its end, so that its folder
// can be removed.
void WaitForEnded(const CUnicodeString& ended)
{
    // Polls every 50 ms and gives up after 60000 ms of sleeping, reporting nothing either way.
    for (int waited = 0; waited < 60000 && GetFileAttributesW(ended) == INVALID_FILE_ATTRIBUTES; waited += 50)
        Sleep(50);
}

// A stand-in copy in the scratch folder with its behaviour file.
CUnicodeString MakeStandIn(CScratchFolder& folder, const wchar_t* name, const std::string& behaviour)
{
    // The copy keeps the given name, because the console tests start it as wmic.exe. Its behaviour
    // file is the same path plus .standin, such as slow.exe.standin, and it starts with a
    // [StandIn] section.
    CUnicodeString path = folder.Path(name);
    CopyFileW(ProgramBeside(L"standin.exe"), path, FALSE);
    CScratchFolder::WriteFile(path + L".standin", "[StandIn]\r\n" + behaviour);
    return path;
}

// Records the command lines the runners start, then starts them.
std::vector<std::wstring> g_started;
BOOL WINAPI RecordingStart(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                           LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                           LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    // The command line is copied before the call, because CreateProcessW may write into the
    // command-line buffer.
    g_started.push_back(commandLine);
    return CreateProcessW(application, commandLine, process, thread, inherit, flags, environment, directory, startup,
                          information);
}

class RunCommandTest : public ::testing::Test
{
protected:
    // Every test in this fixture starts processes through RecordingStart, and the destructor puts
    // back whatever starter was in place before.
    RunCommandTest() : m_savedStarter(SetProcessStarter(&RecordingStart)) { g_started.clear(); }
    ~RunCommandTest() override { SetProcessStarter(m_savedStarter); }

    CThrowingScope throwing;
    CScratchTempFolder temp;
    CScratchFolder folder;

private:
    PFN_CREATE_PROCESS m_savedStarter;
};

TEST_F(RunCommandTest, WaitsAndReadsTheFullExitCode)
{
    // -1 is checked as static_cast<DWORD>(-1), which is 0xFFFFFFFF, so the whole 32-bit code must
    // come back. The starting value 77 shows that the output is overwritten.
    for (int code : {0, 3010, 1603, -1})
    {
        DWORD exitCode = 77;
        CUnicodeString line = Quoted(ProgramBeside(L"exitwith.exe")) + L" " + CUnicodeString::FromInt(code);
        EXPECT_TRUE(RunProcess(nullptr, line, exitCode, true));
        EXPECT_EQ(static_cast<DWORD>(code), exitCode);
    }
}

// The program ends only when the test lets it, so a runner that waited would never
// return before "ended" is recorded.
TEST_F(RunCommandTest, WithoutWaitReturnsAtOnceWithExitCodeZero)
{
    CUnicodeString gate = folder.Path(L"gate.txt"), ended = folder.Path(L"ended.txt");
    CUnicodeString standIn = MakeStandIn(folder, L"slow.exe",
                                         "WaitForFile=" + Narrow(gate) + "\r\nRecordAtEnd=" + Narrow(ended) +
                                             "\r\nExitCode=5\r\n");
    DWORD exitCode = 77;
    EXPECT_TRUE(RunProcess(nullptr, Quoted(standIn), exitCode, false));
    // The gate has not been written yet, so the program is still waiting and cannot have recorded
    // its end. Its exit code of 5 is never read.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ended));
    EXPECT_EQ(0u, exitCode);
    CScratchFolder::WriteFile(gate, "");
    // Lets the program finish and waits for its record, so no running program remains in the
    // scratch folder when it is removed.
    WaitForEnded(ended);
}

TEST_F(RunCommandTest, ProgramThatCannotStartGivesFalseAndZero)
{
    DWORD exitCode = 77;
    EXPECT_FALSE(RunProcess(nullptr, L"\"C:\\no\\such\\program.exe\" /x", exitCode, true));
    // When the program cannot start, the starting value 77 is replaced by 0.
    EXPECT_EQ(0u, exitCode);
}

TEST_F(RunCommandTest, EmptyCommandLineIsAnInternalError)
{
    DWORD exitCode = 0;
    EXPECT_TRUE(CatchFrameworkError([&] { RunProcess(nullptr, L"", exitCode, true); }).internalError);
}

TEST_F(RunCommandTest, ConsoleCommandRunsTheSystemCmdHiddenAndReturnsItsLines)
{
    // The Output value holds backslash-n pairs, not real line ends.
    CUnicodeString standIn = MakeStandIn(folder, L"wmic.exe", "Output=HotFixID\\nKB2919355\\n\r\n");
    CNarrowTextLines lines;
    ASSERT_TRUE(CreateConsoleProcess1(Quoted(standIn) + L" qfe get HotFixID", lines));
    ASSERT_EQ(3, lines.GetCount());
    EXPECT_STREQ("HotFixID", lines[0]);
    EXPECT_STREQ("KB2919355", lines[1]);
    EXPECT_STREQ("", lines[2]);  // output that ends with a line end
    // Only cmd.exe goes through the starter, so the program that cmd runs is not recorded. /d
    // skips cmd's AutoRun commands, and /k followed by "& exit" runs the command and then ends the
    // shell.
    ASSERT_EQ(1u, g_started.size());
    EXPECT_EQ(std::wstring(L"\"") + GetSystemFilePath(L"cmd.exe").GetString() + L"\" /d /k " +
                  Quoted(standIn).GetString() + L" qfe get HotFixID & exit",
              g_started[0]);
}

// wmic writes UTF-16LE when its output is a file, with or without a byte-order mark: its
// lines read as those of a program that writes narrow text.
TEST_F(RunCommandTest, ConsoleOutputInUtf16GivesTheSameLines)
{
    // Each variant writes the same text as UTF-16LE, once with a byte-order mark and once without.
    for (const char* mark : {"mark", "nomark"})
    {
        CUnicodeString standIn = MakeStandIn(
            folder, L"wmic.exe", std::string("Output=HotFixID\\nKB2919355\\n\r\nUtf16Output=") + mark + "\r\n");
        CNarrowTextLines lines;
        ASSERT_TRUE(CreateConsoleProcess1(Quoted(standIn) + L" qfe", lines)) << mark;
        ASSERT_EQ(3, lines.GetCount()) << mark;
        EXPECT_STREQ("HotFixID", lines[0]) << mark;
        EXPECT_STREQ("KB2919355", lines[1]) << mark;
        EXPECT_STREQ("", lines[2]) << mark;
    }
}

TEST_F(RunCommandTest, ConsoleCommandWithoutOutputGivesNoLines)
{
    CUnicodeString standIn = MakeStandIn(folder, L"quiet.exe", "ExitCode=0\r\n");
    CNarrowTextLines lines;
    ASSERT_TRUE(CreateConsoleProcess1(Quoted(standIn), lines));
    // A program with no output gives no lines at all, not one empty line.
    EXPECT_EQ(0, lines.GetCount());
}

// The program never ends by itself while the runner waits: the runner's time limit ends
// it, and with it what cmd.exe started.
TEST_F(RunCommandTest, ConsoleCommandPastItsTimeLimitIsTerminatedAndAnInternalError)
{
    CUnicodeString gate = folder.Path(L"gate.txt"), pids = folder.Path(L"pid.txt");
    CUnicodeString standIn =
        MakeStandIn(folder, L"hang.exe", "RecordPid=" + Narrow(pids) + "\r\nWaitForFile=" + Narrow(gate) + "\r\n");
    CNarrowTextLines lines;
    // With a 1000 ms limit the runner gives up, raises an internal error and hands back no lines.
    EXPECT_TRUE(CatchFrameworkError([&] { RunHiddenConsoleCommand(Quoted(standIn), lines, 1000); }).internalError);
    EXPECT_EQ(0, lines.GetCount());
    // The program, if it had started by then, is gone, though it was never let go.
    DWORD pid = std::strtoul(CScratchFolder::ReadFile(pids).c_str(), nullptr, 10);
    // An id of 0 means no id was recorded, and a null handle from OpenProcess is also skipped. In
    // either case there is nothing to wait for.
    HANDLE process = pid == 0 ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process != nullptr)
    {
        // The process must end within a minute, even though its gate was never written.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 60000));
        CloseHandle(process);
    }
}

TEST_F(RunCommandTest, ConsoleCommandThatCannotStartIsLogged)
{
    // A lambda with no captures converts to the starter's function pointer type. This one fails
    // every start.
    PFN_CREATE_PROCESS saved = SetProcessStarter(
        [](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
           LPSTARTUPINFOW, LPPROCESS_INFORMATION) WINAPI -> BOOL { return FALSE; });
    CNarrowTextLines lines;
    EXPECT_FALSE(CreateConsoleProcess1(L"echo x", lines));
    // Put back before the log is read. The fixture's destructor then restores the starter it
    // saved.
    SetProcessStarter(saved);
    EXPECT_EQ("ERROR: CreateConsoleProcess1: CreateProcess\r\n", temp.ReadLog());
}

// Fails the first g_failures starts with g_failureError, then starts as the system does.
int g_failures = 0;
DWORD g_failureError = 0;
int g_attempts = 0;
// g_attempts counts every call, including the one that succeeds.
BOOL WINAPI FailingStart(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                         LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                         LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    if (g_attempts++ < g_failures)
    {
        SetLastError(g_failureError);
        return FALSE;
    }
    return CreateProcessW(application, commandLine, process, thread, inherit, flags, environment, directory, startup,
                          information);
}

// A start the system fails with its internal error (a child that ended before it finished
// starting) is tried again; any other failure is final, and the caller sees its error.
TEST_F(RunCommandTest, OnlyAStartFailedByAnInternalErrorIsTriedAgain)
{
    // started is what RunProcess must return, and attempts is how many times the starter must be
    // called. Three internal errors in a row end the tries after the third call, while access
    // denied stops at the first.
    struct SCase
    {
        int failures;
        DWORD error;
        bool started;
        int attempts;
    } cases[] = {
        {1, ERROR_INTERNAL_ERROR, true, 2},
        {2, ERROR_INTERNAL_ERROR, true, 3},
        {3, ERROR_INTERNAL_ERROR, false, 3},
        {1, ERROR_ACCESS_DENIED, false, 1},
    };
    // Not saved here, because the fixture's destructor puts back the starter from before the test.
    SetProcessStarter(&FailingStart);
    CUnicodeString line = Quoted(ProgramBeside(L"exitwith.exe")) + L" 7";
    for (const SCase& c : cases)
    {
        g_failures = c.failures;
        g_failureError = c.error;
        g_attempts = 0;
        DWORD exitCode = 77;
        // Cleared so a stale error left by an earlier case cannot match the expected one.
        SetLastError(0);
        EXPECT_EQ(c.started, RunProcess(nullptr, line, exitCode, true)) << c.failures << " " << c.error;
        EXPECT_EQ(c.attempts, g_attempts) << c.failures << " " << c.error;
        // 7 is the code that exitwith.exe is given on its command line.
        EXPECT_EQ(c.started ? 7u : 0u, exitCode);
        if (!c.started)
            EXPECT_EQ(c.error, GetLastError());
    }
}

TEST(SystemFiles, AreNamedByTheirFullPathInTheSystemFolder)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_STREQ((std::wstring(system) + L"\\msiexec.exe").c_str(), GetSystemFilePath(L"msiexec.exe"));
    DWORD error = 0;
    // The load error is returned in error and printed if the library does not load.
    HMODULE msi = LoadSystemLibrary(L"msi.dll", error);
    ASSERT_NE(nullptr, msi) << error;
    // A result of 0 from ComparePaths means the loaded module's path is the one named in the
    // system folder.
    EXPECT_EQ(0, ComparePaths(GetSystemFilePath(L"msi.dll"), GetModulePath(msi)));
    FreeLibrary(msi);
}

// --- the installer mutex ---

class InstallerMutexTest : public ::testing::Test
{
protected:
    InstallerMutexTest()
    {
        name = L"Local\\VelmoraSetupTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++s_count);
    }

    CThrowingScope throwing;
    CScratchTempFolder temp;
    std::wstring name;
    static int s_count;
};
int InstallerMutexTest::s_count = 0;

TEST_F(InstallerMutexTest, SecondHolderFindsTheMutexExisting)
{
    CInstallerMutex first, second;
    ASSERT_TRUE(first.Create(name.c_str(), nullptr));
    EXPECT_FALSE(first.AlreadyExisted());
    // A second Create on the same name still succeeds, and it records ERROR_ALREADY_EXISTS as its
    // creation error.
    ASSERT_TRUE(second.Create(name.c_str(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), second.GetCreationError());
    first.Close();
    second.Close();
    // Close clears both the handle and the recorded creation error.
    EXPECT_EQ(nullptr, second.GetHandle());
    EXPECT_EQ(0u, second.GetCreationError());
    CInstallerMutex third;
    // Once every handle is closed the mutex no longer exists, so a new holder creates it afresh.
    ASSERT_TRUE(third.Create(name.c_str(), nullptr));
    EXPECT_FALSE(third.AlreadyExisted());
}

TEST_F(InstallerMutexTest, CreatingTwiceOnOneHolderIsAnInternalError)
{
    CInstallerMutex holder;
    ASSERT_TRUE(holder.Create(name.c_str(), nullptr));
    // Calling Create again on a holder that already holds the mutex is an internal error.
    EXPECT_TRUE(CatchFrameworkError([&] { holder.Create(name.c_str(), nullptr); }).internalError);
}

TEST_F(InstallerMutexTest, CreationIsLoggedAndTellsWhoCreatedIt)
{
    // Another handle on the same name makes the installer mutex already exist.
    HANDLE other = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_FALSE(CreateInstallerMutex(name.c_str()));
    EXPECT_TRUE(GetInstallerMutex().AlreadyExisted());
    EXPECT_EQ(nullptr, GetInstallerMutex().GetHandle());  // found existing, it is not held
    CloseHandle(other);
    // The global holder is reset before the second try, and it is closed at the end so later tests
    // start without it.
    GetInstallerMutex().Close();
    EXPECT_TRUE(CreateInstallerMutex(name.c_str()));
    // Each call writes one entry, whether or not it created the mutex.
    EXPECT_EQ("CreateInstallerMutex\r\n\r\nCreateInstallerMutex\r\n\r\n", temp.ReadLog());
    GetInstallerMutex().Close();
}

TEST_F(InstallerMutexTest, EveryoneMaySynchroniseOnlySystemAndAdministratorsHaveFullAccess)
{
    ASSERT_TRUE(CreateInstallerMutex(name.c_str()));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The holder asked for SYNCHRONIZE only; open another handle that may read the DACL.
    HANDLE readable = OpenMutexW(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(nullptr, readable);
    // GetSecurityInfo allocates the descriptor that dacl points into, and the descriptor is freed
    // with LocalFree below.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(readable, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    std::wstring sddl = text;
    LocalFree(text);
    LocalFree(descriptor);
    CloseHandle(readable);
    // The SDDL text has already been copied, so the mutex is released before the checks run.
    GetInstallerMutex().Close();
    // WD, SY and BA are the SDDL aliases for Everyone, LocalSystem and the built-in
    // Administrators, and each must have an entry.
    EXPECT_NE(std::wstring::npos, sddl.find(L";;;WD)")) << sddl;
    EXPECT_NE(std::wstring::npos, sddl.find(L";;;SY)")) << sddl;
    EXPECT_NE(std::wstring::npos, sddl.find(L";;;BA)")) << sddl;
    EXPECT_NE(std::wstring::npos, sddl.find(L"(A;;0x100000;;;WD)")) << sddl;  // SYNCHRONIZE
}
}  // namespace
