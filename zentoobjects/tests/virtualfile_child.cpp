// Child process of the in-memory file tests: a folder renamed over and over while other
// threads read the name of a file open below it (the file's name, and the name a failing
// call of the file reports). Prints a line for every name that is neither the old nor the
// new one, then "renames done" and ends with 0; a damaged name store may crash it.
//
// usage: zentoobjects_virtualfile_child rename-while-reading-names
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "paths.h"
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

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "rename-while-reading-names") == 0)
        return RenameWhileReadingNames();
    return 2;
}
