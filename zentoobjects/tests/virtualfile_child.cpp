// Child process of the in-memory file tests, for what may crash or hang the process.
//
// rename-while-reading-names: a folder renamed over and over while other threads read
// the name of a file open below it (the file's name, and the name a failing call of the
// file reports). Prints a line for every name that is neither the old nor the new one,
// then "renames done" and ends with 0; a damaged name store may crash it.
//
// report-logged-to-the-same-file, report-logged-by-the-file-handler: a failure in the
// in-memory file system reported (the thread does not throw) to a message handler that
// logs into it: into the file that failed, through a logger thread the handler waits
// for; or the framework's file handler while another thread shows messages through it.
// Prints "logged" and "done" and ends with 0; a report shown while a lock of the file
// system or of the file is held waits for ever.
//
// copy-to-a-full-disk: a copy from the in-memory file system to a disk that is full (every
// write and every close of a file written there fails), reported to a handler that logs
// into the in-memory file system through a logger thread. Prints "logged" and "done" and
// ends with 0; a close failure reported while the copy holds the tree lock waits for ever.
//
// close-directly-while-others-open: threads open one in-memory file, close the object
// directly (not through the file system) and delete it, many times at once. Prints the
// failures, whether the file is left without open objects, and "done"; a damaged list
// of the file's open objects may crash it.
//
// usage: zentoobjects_virtualfile_child <mode> [failure]
//   failure: huge-first-chunk (a file opened for more storage than can be made, written),
//   failing-source (a file read into the in-memory file whose reads fail) or refused-path
//   (a call of the in-memory file system with a path outside it)
#include "basefile.h"
#include "filesystemregistry.h"
#include "nativefile.h"
#include "virtualfilesystem.h"
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "messagehandler.h"
#include "paths.h"
#include "virtualfile.h"
#include <cstdio>
#include <cstring>

namespace
{
const int kRenames = 3000;
const int kReaders = 3;

struct SShared
{
    CFile* file;
    CUnicodeString names[2];
    volatile LONG done;
    volatile LONG badNames;
};

void CheckName(SShared* shared, const CUnicodeString& name)
{
    if (name == shared->names[0] || name == shared->names[1])
        return;
    if (InterlockedIncrement(&shared->badNames) <= 5)
    {
        printf("bad name: %s\n", name.ToNarrow(CP_UTF8).GetString());
        fflush(stdout);
    }
}

DWORD WINAPI ReadNames(void* parameter)
{
    SShared* shared = static_cast<SShared*>(parameter);
    for (int round = 0; !shared->done; ++round)
    {
        CheckName(shared, shared->file->GetFileName());
        if (round % 8 != 0)
            continue;
        // A seek before the start is refused with an error that names the file.
        try
        {
            shared->file->Seek(-1, SEEK_FROM_START);
        }
        catch (CFileException* error)
        {
            CheckName(shared, error->GetFileName());
            delete error;
        }
    }
    return 0;
}

int RenameWhileReadingNames()
{
    CUnicodeString top = VirtualFilesPrefix + L"renamed";
    CFileSystem* fileSystem = GetFileSystemForPath(top);
    CUnicodeString folders[2] = {top + L"\\first", top + L"\\second"};
    fileSystem->CreateDirectory(folders[0] + L"\\below", false);
    SShared shared = {nullptr, {folders[0] + L"\\below\\open.txt", folders[1] + L"\\below\\open.txt"}, 0, 0};
    CFile file(shared.names[0], OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE | OPEN_CREATE_ALWAYS);
    shared.file = &file;
    HANDLE readers[kReaders];
    for (HANDLE& reader : readers)
        reader = CreateThread(nullptr, 0, &ReadNames, &shared, 0, nullptr);
    for (int i = 0; i < kRenames; ++i)
        fileSystem->Rename(folders[i % 2], folders[(i + 1) % 2]);
    InterlockedExchange(&shared.done, 1);
    WaitForMultipleObjects(kReaders, readers, TRUE, INFINITE);
    for (HANDLE reader : readers)
        CloseHandle(reader);
    printf("renames done, %ld bad names\n", shared.badNames);
    fflush(stdout);
    return 0;
}
}  // namespace

namespace
{
const DWORD kLoggedWithin = 15000;  // a log line takes milliseconds; this long is a hang

const DWORD kShared = OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE;

// Appends the text to an in-memory file through an object of its own.
void AppendLine(const CUnicodeString& path, const wchar_t* text)
{
    CFile log(path, kShared | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE);
    log.SeekToEnd();
    CUnicodeString line = CUnicodeString(text) + L"\r\n";
    log.Write(line.GetString(), line.GetLength() * static_cast<int>(sizeof(wchar_t)));
}

// A handler that hands every text to a thread of its own, which appends it to the log,
// and waits (bounded) until the line is there.
class CLoggerThreadHandler : public CMessageHandler
{
public:
    explicit CLoggerThreadHandler(const CUnicodeString& log) : m_log(log), m_text(nullptr) {}
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT style) override
    {
        m_text = text;
        HANDLE logger = CreateThread(nullptr, 0, &LogText, this, 0, nullptr);
        DWORD waited = WaitForSingleObject(logger, kLoggedWithin);
        CloseHandle(logger);
        printf(waited == WAIT_OBJECT_0 ? "logged\n" : "logger stuck\n");
        fflush(stdout);
        if (waited != WAIT_OBJECT_0)
            ExitProcess(4);
        return GetDefaultAnswer(style);
    }

private:
    static DWORD WINAPI LogText(void* parameter)
    {
        CLoggerThreadHandler* self = static_cast<CLoggerThreadHandler*>(parameter);
        try
        {
            AppendLine(self->m_log, self->m_text);
        }
        catch (CException* error)
        {
            delete error;
        }
        return 0;
    }

    CUnicodeString m_log;
    const wchar_t* m_text;
};

// A file whose every read fails with a system error (a device that stops answering).
class CFailingSource : public CBaseFile
{
public:
    CUnicodeString GetFileName() const override { return L"failing source"; }
    int Read(void*, int) override
    {
        ThrowLastError(ERROR_CRC);
        return 0;
    }
    void Write(const void*, int) override {}
    INT64 GetPosition() override { return 0; }
    INT64 Seek(INT64, int) override { return 0; }
    void SetLength(INT64) override {}
    INT64 GetLength() override { return 3 * 65536 + 5; }
    void Abort() override {}
    void Flush() override {}
    void Close() override {}
};

// The failure, reported on this thread instead of thrown (what is thrown whatever the
// flag, a file error or exhausted memory, is caught and printed).
void FailInMemory(const CUnicodeString& path, const char* failure)
{
    SetNoThrowFlag(true);
    try
    {
        if (strcmp(failure, "huge-first-chunk") == 0)
        {
            // The storage the file was opened for cannot be had; the write that asks for it
            // fails while it holds the file's locks.
            CFile file;
            file.Open(path, kShared | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE, FILE_ATTRIBUTE_NORMAL, 0x7FFFFFFFFFFFFFFFULL);
            file.Write("x", 1);
        }
        else if (strcmp(failure, "failing-source") == 0)
        {
            CFile file(path, kShared | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE);
            CFailingSource source;
            static_cast<CVirtualFile*>(file.GetFileObject())->ReadFrom(&source);
        }
        else
        {
            // A call that the in-memory file system refuses as inconsistent, inside its lock.
            GetFileSystemForPath(path)->OpenFile(L"C:\\not in memory.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, 0);
        }
    }
    catch (CException* error)
    {
        CUnicodeString text;
        error->GetMessageText(text);
        printf("thrown: %s\n", text.ToNarrow(CP_UTF8).GetString());
        delete error;
    }
    SetNoThrowFlag(false);
}

int ReportLoggedToTheSameFile(const char* failure)
{
    CUnicodeString path = VirtualFilesPrefix + L"reports\\" + CUnicodeString(failure[0] == 'h' ? L"huge" : L"source") + L".log";
    CLoggerThreadHandler handler(path);
    CMessageHandlerSwitcher switcher(&handler, false);
    FailInMemory(path, failure);
    printf("done\n");
    fflush(stdout);
    return 0;
}

// The framework's file handler logs into the in-memory file system while failures there
// are reported: one thread shows messages, which the handler appends to its log, while
// this one fails again and again. A report shown inside the file system's lock waits for
// the handler's file lock, which the other thread holds while it waits for the file system.
struct SShowing
{
    volatile LONG stop;
};

DWORD WINAPI ShowMessages(void* parameter)
{
    SShowing* showing = static_cast<SShowing*>(parameter);
    while (!showing->stop)
        ShowMessage(L"a message of another thread", MB_OK);
    return 0;
}

int ReportLoggedByTheFileHandler(const char* failure)
{
    const int kFailures = 150;
    CUnicodeString log = VirtualFilesPrefix + L"reports\\handler.log";
    CUnicodeString failing = VirtualFilesPrefix + L"reports\\failing.bin";
    CFileMessageHandler handler(log);
    CMessageHandlerSwitcher switcher(&handler, false);
    SShowing showing = {0};
    HANDLE shower = CreateThread(nullptr, 0, &ShowMessages, &showing, 0, nullptr);
    for (int i = 0; i < kFailures; ++i)
        FailInMemory(failing, failure);
    InterlockedExchange(&showing.stop, 1);
    WaitForSingleObject(shower, INFINITE);
    CloseHandle(shower);
    printf("logged\ndone\n");
    fflush(stdout);
    return 0;
}
}  // namespace

namespace
{
// A file on a full disk: nothing can be written, and closing fails as well.
class CFullDiskFile : public CBaseFile
{
public:
    explicit CFullDiskFile(CBaseFile* file) : m_file(file) {}
    ~CFullDiskFile() override { delete m_file; }
    CUnicodeString GetFileName() const override { return m_file ? m_file->GetFileName() : CUnicodeString(); }
    int Read(void*, int) override { return 0; }
    void Write(const void*, int) override { ThrowLastError(ERROR_DISK_FULL); }
    INT64 GetPosition() override { return 0; }
    INT64 Seek(INT64, int) override { return 0; }
    void SetLength(INT64) override { ThrowLastError(ERROR_DISK_FULL); }
    INT64 GetLength() override { return 0; }
    void Abort() override { Release(); }
    void Flush() override { ThrowLastError(ERROR_DISK_FULL); }
    void Close() override
    {
        Release();
        ThrowLastError(ERROR_DISK_FULL);
    }

private:
    void Release()
    {
        if (!m_file)
            return;
        m_file->Abort();
        delete m_file;
        m_file = nullptr;
    }
    CBaseFile* m_file;
};

// The disk, full: every file opened for writing is a CFullDiskFile.
class CFullDiskFileSystem : public CNativeFileSystem
{
public:
    CBaseFile* OpenFile(const CUnicodeString& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD attributes, HANDLE templateFile, UINT64 initialSize) override
    {
        CBaseFile* file = CNativeFileSystem::OpenFile(path, access, share, security, disposition, attributes,
                                                      templateFile, initialSize);
        return (access & GENERIC_WRITE) ? new CFullDiskFile(file) : file;
    }
};

int CopyToAFullDisk()
{
    CUnicodeString source = VirtualFilesPrefix + L"reports\\to copy.bin";
    {
        CFile file(source, kShared | OPEN_CREATE_ALWAYS);
        file.Write("some bytes to copy", 18);
    }
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    CUnicodeString target = CUnicodeString(folder) + L"zentoobjects full disk copy.bin";
    CLoggerThreadHandler handler(VirtualFilesPrefix + L"reports\\copy.log");
    CMessageHandlerSwitcher switcher(&handler, false);
    CFileSystem* disk = GetRegisteredFileSystem(FILE_SYSTEM_NATIVE);
    CFullDiskFileSystem fullDisk;
    UnregisterFileSystem(FILE_SYSTEM_NATIVE, disk);
    RegisterFileSystem(FILE_SYSTEM_NATIVE, &fullDisk, nullptr);
    SetNoThrowFlag(true);
    try
    {
        GetVirtualFileSystem()->Copy(target, source);
    }
    catch (CException* error)
    {
        CUnicodeString text;
        error->GetMessageText(text);
        printf("thrown: %s\n", text.ToNarrow(CP_UTF8).GetString());
        delete error;
    }
    SetNoThrowFlag(false);
    UnregisterFileSystem(FILE_SYSTEM_NATIVE, &fullDisk);
    RegisterFileSystem(FILE_SYSTEM_NATIVE, disk, nullptr);
    DeleteFileW(target.GetString());
    printf("done\n");
    fflush(stdout);
    return 0;
}

const int kClosers = 8;
const int kCloseRounds = 3000;

struct SClosing
{
    CUnicodeString path;
    volatile LONG failures;
};

DWORD WINAPI OpenAndCloseDirectly(void* parameter)
{
    SClosing* closing = static_cast<SClosing*>(parameter);
    CFileSystem* fileSystem = GetFileSystemForPath(closing->path);
    for (int round = 0; round < kCloseRounds; ++round)
    {
        try
        {
            CBaseFile* file = fileSystem->OpenFile(closing->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, 0);
            file->Close();
            fileSystem->CloseFile(file, false);
        }
        catch (CException* error)
        {
            if (InterlockedIncrement(&closing->failures) <= 5)
            {
                CUnicodeString text;
                error->GetMessageText(text);
                printf("failed: %s\n", text.ToNarrow(CP_UTF8).GetString());
                fflush(stdout);
            }
            delete error;
        }
    }
    return 0;
}

int CloseDirectlyWhileOthersOpen()
{
    SClosing closing = {VirtualFilesPrefix + L"reports\\closed directly.bin", 0};
    {
        CFile file(closing.path, kShared | OPEN_CREATE_ALWAYS);
        file.Write("x", 1);
    }
    HANDLE closers[kClosers];
    for (HANDLE& closer : closers)
        closer = CreateThread(nullptr, 0, &OpenAndCloseDirectly, &closing, 0, nullptr);
    WaitForMultipleObjects(kClosers, closers, TRUE, INFINITE);
    for (HANDLE closer : closers)
        CloseHandle(closer);
    bool left = !GetFileSystemForPath(closing.path)->TryDelete(closing.path);
    printf("%ld failures, open objects left: %s\ndone\n", closing.failures, left ? "yes" : "no");
    fflush(stdout);
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    GetFileSystemForPath(VirtualFilesPrefix)->CreateDirectory(VirtualFilesPrefix + L"reports", false);
    if (argc == 2 && strcmp(argv[1], "rename-while-reading-names") == 0)
        return RenameWhileReadingNames();
    if (argc == 3 && strcmp(argv[1], "report-logged-to-the-same-file") == 0)
        return ReportLoggedToTheSameFile(argv[2]);
    if (argc == 3 && strcmp(argv[1], "report-logged-by-the-file-handler") == 0)
        return ReportLoggedByTheFileHandler(argv[2]);
    if (argc == 2 && strcmp(argv[1], "copy-to-a-full-disk") == 0)
        return CopyToAFullDisk();
    if (argc == 2 && strcmp(argv[1], "close-directly-while-others-open") == 0)
        return CloseDirectlyWhileOthersOpen();
    return 2;
}
