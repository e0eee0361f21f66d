// The process runners.
#include "RunCommand.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "module.h"
#include "paths.h"
#include "tempfile.h"
#include <cstring>
#include <vector>

namespace
{
PFN_CREATE_PROCESS g_createProcess = nullptr;

// Starts of a process that the system fails with ERROR_INTERNAL_ERROR: the new process
// ended before it finished starting (seen under heavy load), so nothing of the program
// ran and the start is tried again.
const int kStartAttempts = 3;
const DWORD kStartRetryPauseMs = 100;

BOOL StartProcess(LPWSTR commandLine, BOOL inheritHandles, DWORD flags, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& process)
{
    PFN_CREATE_PROCESS start = g_createProcess ? g_createProcess : &CreateProcessW;
    for (int attempt = 1;; ++attempt)
    {
        if (start(nullptr, commandLine, nullptr, nullptr, inheritHandles, flags, nullptr, nullptr, &startup,
                  &process))
            return TRUE;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts)
        {
            SetLastError(error);
            return FALSE;
        }
        Sleep(kStartRetryPauseMs * attempt);
    }
}

void CloseProcessHandles(PROCESS_INFORMATION& process)
{
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    process.hThread = process.hProcess = nullptr;
}

// A job that holds a command's process and everything it starts.
class CCommandJob
{
public:
    explicit CCommandJob(HANDLE process) : m_job(CreateJobObjectW(nullptr, nullptr))
    {
        if (m_job && !AssignProcessToJobObject(m_job, process))
        {
            CloseHandle(m_job);
            m_job = nullptr;
        }
    }
    ~CCommandJob()
    {
        if (m_job)
            CloseHandle(m_job);
    }
    CCommandJob(const CCommandJob&) = delete;
    CCommandJob& operator=(const CCommandJob&) = delete;

    // Ends every process of the job, or the one process when it could not join a job.
    void Terminate(HANDLE process)
    {
        if (!m_job || !TerminateJobObject(m_job, 0))
            TerminateProcess(process, 0);
    }

private:
    HANDLE m_job;
};

// The temporary file that receives the console's output, open with an inheritable handle.
HANDLE OpenInheritableOutput(const CUnicodeString& path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Where UTF-16LE text begins in the bytes: behind its byte-order mark, or at 0 when the
// first unit is a character below 256 (its high byte 0) that is not a NUL; -1 for
// narrow text.
int FindUtf16Text(const BYTE* bytes, int length)
{
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return 2;
    if (length >= 2 && length % 2 == 0 && bytes[0] != 0 && bytes[1] == 0)
        return 0;
    return -1;
}

// Console programs write narrow text, but some (wmic among them) write UTF-16LE when their
// output is a file. Such output is rewritten as ANSI text, so that its lines read and
// compare like any other program's.
void MakeOutputNarrow(const CUnicodeString& path)
{
    std::vector<BYTE> bytes;
    {
        CFile file(path, OPEN_READ | OPEN_SHARE_READ);
        bytes.resize(static_cast<size_t>(GetLength32(file)));
        if (bytes.empty() || file.Read(bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
            return;
    }
    int start = FindUtf16Text(bytes.data(), static_cast<int>(bytes.size()));
    if (start < 0)
        return;
    std::vector<wchar_t> wide((bytes.size() - start) / sizeof(wchar_t));
    memcpy(wide.data(), bytes.data() + start, wide.size() * sizeof(wchar_t));
    CString narrow = CUnicodeString::ToNarrowString(wide.data(), static_cast<int>(wide.size()), CP_ACP);
    CFile file(path, OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS);
    file.Write(narrow.GetString(), narrow.GetLength());
    file.Close();
}
}  // namespace

PFN_CREATE_PROCESS SetProcessStarter(PFN_CREATE_PROCESS starter)
{
    PFN_CREATE_PROCESS previous = g_createProcess;
    g_createProcess = starter;
    return previous;
}

CUnicodeString GetSystemFilePath(const wchar_t* fileName)
{
    wchar_t folder[MAX_PATH + 1] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (!ZO_CHECK_LAST_ERROR(length > 0 && length <= MAX_PATH))
        return CUnicodeString();
    return AppendRelativePath(CUnicodeString(folder), CUnicodeString(fileName));
}

HMODULE LoadSystemLibrary(const wchar_t* fileName, DWORD& error)
{
    error = 0;
    CUnicodeString path = GetSystemFilePath(fileName);
    if (path.IsEmpty())
    {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    return LoadLibraryInProgramContext(path, error);
}

bool RunProcess(const wchar_t*, const CUnicodeString& commandLine, DWORD& exitCode, bool wait)
{
    if (!ZO_CHECK(!commandLine.IsEmpty()))
        return false;
    exitCode = 0;
    CUnicodeString writable(commandLine);  // CreateProcessW may write into its buffer
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!StartProcess(writable.GetBuffer(), FALSE, 0, startup, process))
        return false;
    bool result = true;
    if (wait)
    {
        exitCode = 123;
        result = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(process.hProcess, &exitCode);
    }
    CloseProcessHandles(process);
    return result;
}

bool CreateConsoleProcess1(const CUnicodeString& command, CNarrowTextLines& lines)
{
    return RunHiddenConsoleCommand(command, lines, kConsoleProcessTimeLimit);
}

bool RunHiddenConsoleCommand(const CUnicodeString& command, CNarrowTextLines& lines, DWORD timeLimit)
{
    CUnicodeString outputPath = CreateTempFile();
    CUnicodeString line = L"\"" + GetSystemFilePath(L"cmd.exe") + L"\" /d /k " + command + L" & exit";
    HANDLE output = OpenInheritableOutput(outputPath);
    if (output == INVALID_HANDLE_VALUE)
    {
        GetSetupLog() << "ERROR: CreateConsoleProcess1: hFile == INVALID_HANDLE_VALUE" << "\r\n";
        DeleteTempFile(outputPath);
        return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = output;
    startup.hStdInput = nullptr;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION process = {};
    if (!StartProcess(line.GetBuffer(), TRUE, CREATE_SUSPENDED, startup, process))
    {
        CloseHandle(output);
        DeleteTempFile(outputPath);
        GetSetupLog() << "ERROR: CreateConsoleProcess1: CreateProcess" << "\r\n";
        return false;
    }
    // The command runs in a job of its own, so that a time-out ends what cmd.exe started
    // too, not only cmd.exe.
    CCommandJob job(process.hProcess);
    ResumeThread(process.hThread);
    if (WaitForSingleObject(process.hProcess, timeLimit) != WAIT_OBJECT_0)
    {
        job.Terminate(process.hProcess);
        WaitForSingleObject(process.hProcess, 10000);  // the output file must be free to delete
        CloseProcessHandles(process);
        CloseHandle(output);
        DeleteTempFile(outputPath);
        ZO_FAIL();  // the command ran past its time limit
        return false;
    }
    CloseProcessHandles(process);
    CloseHandle(output);
    MakeOutputNarrow(outputPath);
    ReadNarrowTextLines(outputPath, lines);
    DeleteTempFile(outputPath);
    return true;
}
