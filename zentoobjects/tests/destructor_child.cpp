// Child process of the file tests: objects whose destructor meets a failure to write (a
// full disk) while the message handler cannot write its own log either. The destructor
// shows or logs what it can and the program goes on; it prints "went on" and ends with 0.
//
// usage: zentoobjects_destructor_child text-file | file | archive
#include "archive.h"
#include "cappedfilesystem.h"
#include "file.h"
#include "messagehandler.h"
#include "textstream.h"
#include <cstdio>
#include <cstring>

namespace
{
// A disk with no room: writes fail, and so does the close of a file opened for writing,
// when the system would write what it still held.
class CFullDiskFileSystem : public CWriteCappedFileSystem
{
public:
    explicit CFullDiskFileSystem(INT64 room) : CWriteCappedFileSystem(room) {}
    void CloseFile(CBaseFile* file, bool abort) override
    {
        bool writing = dynamic_cast<CWriteCappedFile*>(file) != nullptr;
        CUnicodeString name = file->GetFileName();
        CWriteCappedFileSystem::CloseFile(file, abort);
        if (writing && !abort && m_closesFail)
            ThrowFileError(ERROR_DISK_FULL, name);
    }
    bool m_closesFail = false;
};

CUnicodeString InMemory(const wchar_t* name)
{
    return VirtualFilesPrefix + CUnicodeString(name);
}

// What each object writes stays in its buffer until its destructor flushes it.
void LeaveTextFile()
{
    CTextFile file(InMemory(L"text.txt"), TEXT_FILE_WRITE, TEXT_CODE_PAGE_UTF16LE);
    file.Write(L"a line that the full disk refuses");
}

void LeaveFile(CFullDiskFileSystem& fileSystem)
{
    fileSystem.m_closesFail = true;
    CFile file(InMemory(L"plain.bin"), OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS);
}

void LeaveArchive()
{
    CFile file(InMemory(L"archive.bin"), OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS);
    CArchive archive;
    archive.Open(&file);
    archive.Write("bytes the full disk refuses", 27);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // The log of the process's handler lies on the same full disk: two bytes of room, its
    // byte-order mark fits, the text does not.
    CFullDiskFileSystem fileSystem(2);
    CFileMessageHandler handler(InMemory(L"messages.log"));
    CMessageHandlerSwitcher switcher(&handler, false);
    if (strcmp(argv[1], "text-file") == 0)
        LeaveTextFile();
    else if (strcmp(argv[1], "file") == 0)
        LeaveFile(fileSystem);
    else if (strcmp(argv[1], "archive") == 0)
        LeaveArchive();
    else
        return 2;
    printf("went on\n");
    fflush(stdout);
    return 0;
}
