// The in-memory file system against the disk: one table of calls through CFile and
// CFileSystem, run in a scratch folder on disk and in a folder under VirtualFilesPrefix,
// each call's outcome (its result, the bytes read, or the kind of its file error) the
// same in both. Then the deletion of a wide in-memory folder.
#include "file.h"
#include "filesystem.h"
#include "filetestutils.h"
#include "paths.h"
#include "scratchfolder.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Where one run of the table works: its folder and the file system that owns it.
struct SPlace
{
    CUnicodeString folder;
    CFileSystem* fileSystem;

    CUnicodeString Path(const wchar_t* name) const { return folder + L"\\" + name; }
};

typedef std::function<std::string(const SPlace&)> CCall;

struct SStep
{
    const char* what;
    CCall call;
};

// The outcome of a call: what it returns, or the kind of the file error it raises.
std::string Outcome(const CCall& call, const SPlace& place)
{
    try
    {
        return call(place);
    }
    catch (CException* raised)
    {
        CFileException* error = dynamic_cast<CFileException*>(raised);
        std::string outcome = error ? "file error kind " + std::to_string(error->GetKind()) : "another error";
        delete raised;
        return outcome;
    }
}

std::string Write(const SPlace& place, const wchar_t* name, const std::string& bytes, DWORD flags = 0x1022)
{
    CFile file(place.Path(name), flags);
    file.Write(bytes.data(), static_cast<int>(bytes.size()));
    file.Close();
    return "written";
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes)
    {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string ReadAll(const SPlace& place, const wchar_t* name)
{
    CFile file(place.Path(name), 0x21);
    std::string bytes(static_cast<size_t>(file.GetLength()) + 4, '\0');
    int read = file.Read(&bytes[0], static_cast<int>(bytes.size()));
    bytes.resize(static_cast<size_t>(read));
    return Hex(bytes);
}

std::string Listed(const SPlace& place, const wchar_t* masks)
{
    CFileNameArray names;
    ListFiles(names, place.folder, masks);
    std::string text;
    for (int i = 0; i < names.GetCount(); ++i)
        text += Narrow(names[i]) + ";";
    return text;
}

std::string Flag(bool value) { return value ? "true" : "false"; }

std::string Number(UINT64 value) { return std::to_string(value); }

// Attributes without the bits the disk adds of its own (not content indexed, and the
// like): the ones a program sets and reads.
std::string Attributes(DWORD attributes)
{
    return Number(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL));
}

const wchar_t* const kNames[] = {L"a.txt", L"A2.TXT", L"b.txt", L"ab.c", L"b.msi", L"b.msix", L"c.msi_old",
                                 L"x.y.z", L"noext", L"t", L"long name with blanks.txt", L"readme.txt.bak"};

#define STEP(what) {what, [](const SPlace& p) -> std::string
#define END_STEP }

std::vector<SStep> Steps()
{
    std::vector<SStep> steps = {
        STEP("write the names") {
            for (const wchar_t* name : kNames)
                Write(p, name, "x");
            return "written";
        } END_STEP,
        // Listings: masks compare without case, by the same wildcard rules, on the names
        // themselves (no short name lists "b.msix" under "*.msi").
        STEP("*") { return Listed(p, L"*"); } END_STEP,
        STEP("*.*") { return Listed(p, L"*.*"); } END_STEP,
        STEP("a*") { return Listed(p, L"a*"); } END_STEP,
        STEP("A*") { return Listed(p, L"A*"); } END_STEP,
        STEP("?.txt") { return Listed(p, L"?.txt"); } END_STEP,
        STEP("*b*") { return Listed(p, L"*b*"); } END_STEP,
        STEP("*.msi") { return Listed(p, L"*.msi"); } END_STEP,
        STEP("*.TXT") { return Listed(p, L"*.TXT"); } END_STEP,
        STEP("a.*") { return Listed(p, L"a.*"); } END_STEP,
        STEP("t.*") { return Listed(p, L"t.*"); } END_STEP,
        STEP("*.?") { return Listed(p, L"*.?"); } END_STEP,
        STEP("?") { return Listed(p, L"?"); } END_STEP,
        STEP("*.y.*") { return Listed(p, L"*.y.*"); } END_STEP,
        STEP("*t") { return Listed(p, L"*t"); } END_STEP,
        STEP("a.txt.") { return Listed(p, L"a.txt."); } END_STEP,
        STEP("*.*.*") { return Listed(p, L"*.*.*"); } END_STEP,
        STEP("b*.msi;*.c") { return Listed(p, L"b*.msi;*.c"); } END_STEP,
        STEP("*.txt*") { return Listed(p, L"*.txt*"); } END_STEP,
        // Names: another case and trailing dots and blanks reach the same file.
        STEP("read A.TXT") { return ReadAll(p, L"A.TXT"); } END_STEP,
        STEP("read a.txt.") { return ReadAll(p, L"a.txt."); } END_STEP,
        STEP("read a.txt and a blank") { return ReadAll(p, L"a.txt "); } END_STEP,
        STEP("read a missing file") { return ReadAll(p, L"missing.txt"); } END_STEP,
        // Folders.
        STEP("make d, fail if it exists") {
            p.fileSystem->CreateDirectory(p.Path(L"d"), true);
            return Flag(p.fileSystem->DirectoryExists(p.Path(L"d")));
        } END_STEP,
        STEP("make d again, fail if it exists") { p.fileSystem->CreateDirectory(p.Path(L"d"), true); return "made"; } END_STEP,
        STEP("make d again") { p.fileSystem->CreateDirectory(p.Path(L"d"), false); return "made"; } END_STEP,
        STEP("make a folder where a file is") { p.fileSystem->CreateDirectory(p.Path(L"a.txt"), false); return "made"; } END_STEP,
        STEP("make a folder below a file") { p.fileSystem->CreateDirectory(p.Path(L"a.txt\\below"), false); return "made"; } END_STEP,
        STEP("create a file below a file") { return Write(p, L"a.txt\\below.txt", "x"); } END_STEP,
        STEP("list a missing folder") {
            CFileInfoArray found;
            p.fileSystem->FindFiles(p.Path(L"none"), found, L"*", nullptr);
            return Number(found.GetCount());
        } END_STEP,
        STEP("list a file as a folder") {
            CFileInfoArray found;
            p.fileSystem->FindFiles(p.Path(L"a.txt"), found, L"*", nullptr);
            return Number(found.GetCount());
        } END_STEP,
        STEP("a folder is not a file") { return Flag(p.fileSystem->DirectoryExists(p.Path(L"a.txt"))); } END_STEP,
        STEP("d is a directory") { return Flag(p.fileSystem->DirectoryExists(p.Path(L"D"))); } END_STEP,
        STEP("write into d") { return Write(p, L"d\\inner.txt", "in"); } END_STEP,
        STEP("d is not empty") { return Flag(p.fileSystem->IsDirectoryEmpty(p.Path(L"d"))); } END_STEP,
        STEP("delete the folder d") { p.fileSystem->Delete(p.Path(L"d")); return "deleted"; } END_STEP,
        STEP("open the folder d as a file") { return ReadAll(p, L"d"); } END_STEP,
        STEP("a listing holds no folder") { return Listed(p, L"d*"); } END_STEP,
        // Lengths and positions.
        STEP("shrink and grow") {
            Write(p, L"s.bin", "SECRET!!");
            CFile file(p.Path(L"s.bin"), 0x3043);
            file.SetLength(2);
            file.SetLength(8);
            std::string position = Number(static_cast<UINT64>(file.GetPosition()));
            file.Close();
            return position + " " + ReadAll(p, L"s.bin");
        } END_STEP,
        STEP("write past the end") {
            CFile file(p.Path(L"g.bin"), 0x1022);
            file.Write("ab", 2);
            file.Seek(5, SEEK_FROM_START);
            file.Write("c", 1);
            file.Close();
            return ReadAll(p, L"g.bin");
        } END_STEP,
        STEP("shrink, then write past the end") {
            CFile file(p.Path(L"s.bin"), 0x3043);
            file.Write("SECRET!!", 8);
            file.SetLength(1);
            file.Seek(6, SEEK_FROM_START);
            file.Write("z", 1);
            file.Close();
            return ReadAll(p, L"s.bin");
        } END_STEP,
        STEP("read at and past the end") {
            CFile file(p.Path(L"g.bin"), 0x21);
            char byte = 0;
            file.SeekToEnd();
            int atEnd = file.Read(&byte, 1);
            file.Seek(100, SEEK_FROM_END);
            int pastEnd = file.Read(&byte, 1);
            return std::to_string(atEnd) + " " + std::to_string(pastEnd) + " " + Number(file.GetLength());
        } END_STEP,
        STEP("seek before the start") {
            CFile file(p.Path(L"g.bin"), 0x21);
            file.Seek(-1, SEEK_FROM_START);
            return "moved";
        } END_STEP,
        // Open modes and sharing.
        STEP("create new over a file") { return Write(p, L"a.txt", "n", 0x4033); } END_STEP,
        STEP("open or create a new file") { return Write(p, L"o.txt", "o", 0x3042) + ReadAll(p, L"o.txt"); } END_STEP,
        STEP("open or create keeps the rest") { return Write(p, L"o.txt", "p", 0x3042) + ReadAll(p, L"o.txt"); } END_STEP,
        STEP("write while another reads, sharing reading") {
            CFile reader(p.Path(L"b.txt"), 0x21);
            return Write(p, L"b.txt", "w", 0x3042);
        } END_STEP,
        STEP("read while another writes, sharing reading") {
            CFile writer(p.Path(L"b.txt"), 0x3022);
            return ReadAll(p, L"b.txt");
        } END_STEP,
        STEP("open exclusively while another reads") {
            CFile reader(p.Path(L"b.txt"), 0x21);
            CFile exclusive(p.Path(L"b.txt"), 0x33);
            return "opened";
        } END_STEP,
        STEP("read while another has it exclusively") {
            CFile exclusive(p.Path(L"b.txt"), 0x33);
            return ReadAll(p, L"b.txt");
        } END_STEP,
        STEP("write through a reading object") {
            CFile reader(p.Path(L"b.txt"), 0x21);
            reader.Write("x", 1);
            return "written";
        } END_STEP,
        STEP("delete an open file") {
            CFile reader(p.Path(L"b.txt"), 0x21);
            p.fileSystem->Delete(p.Path(L"b.txt"));
            return "deleted";
        } END_STEP,
        STEP("try to delete an open file") {
            CFile reader(p.Path(L"b.txt"), 0x21);
            return Flag(p.fileSystem->TryDelete(p.Path(L"b.txt")));
        } END_STEP,
        // Names that exist, renames and moves.
        STEP("a folder exists as a name") { return Flag(p.fileSystem->Exists(p.Path(L"d"), kExistsAnyEntry)); } END_STEP,
        STEP("a file exists") { return Flag(p.fileSystem->Exists(p.Path(L"B.TXT"), kExistsAnyEntry)); } END_STEP,
        STEP("a missing file does not") { return Flag(p.fileSystem->Exists(p.Path(L"no.txt"), kExistsAnyEntry)); } END_STEP,
        STEP("rename onto an existing file") {
            Write(p, L"r1.txt", "1");
            Write(p, L"r2.txt", "2");
            p.fileSystem->Rename(p.Path(L"r1.txt"), p.Path(L"r2.txt"));
            return "renamed";
        } END_STEP,
        STEP("after the rename") { return ReadAll(p, L"r1.txt") + " " + ReadAll(p, L"r2.txt"); } END_STEP,
        STEP("rename to a free name") {
            p.fileSystem->Rename(p.Path(L"r1.txt"), p.Path(L"r3.txt"));
            return ReadAll(p, L"r3.txt") + " " + Flag(p.fileSystem->Exists(p.Path(L"r1.txt"), kExistsAnyEntry));
        } END_STEP,
        STEP("move onto an existing file") {
            p.fileSystem->Move(p.Path(L"r2.txt"), p.Path(L"r3.txt"));
            return ReadAll(p, L"r2.txt") + " " + Flag(p.fileSystem->Exists(p.Path(L"r3.txt"), kExistsAnyEntry));
        } END_STEP,
        STEP("copy onto an existing file") {
            p.fileSystem->Copy(p.Path(L"a.txt"), p.Path(L"r2.txt"));
            return ReadAll(p, L"a.txt");
        } END_STEP,
        // Attributes and status.
        STEP("attributes of a new file") { return Attributes(p.fileSystem->GetAttributes(p.Path(L"o.txt"))); } END_STEP,
        STEP("attributes of a folder") { return Attributes(p.fileSystem->GetAttributes(p.Path(L"d"))); } END_STEP,
        STEP("hidden and read-only") {
            p.fileSystem->SetAttributes(p.Path(L"o.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
            return Attributes(p.fileSystem->GetAttributes(p.Path(L"o.txt")));
        } END_STEP,
        STEP("normal alone") {
            p.fileSystem->SetAttributes(p.Path(L"o.txt"), FILE_ATTRIBUTE_NORMAL);
            return Attributes(p.fileSystem->GetAttributes(p.Path(L"o.txt")));
        } END_STEP,
        STEP("status") {
            CFileInfo info;
            p.fileSystem->GetFileStatus(p.Path(L"g.bin."), info);
            return Narrow(info.name) + " " + Number(info.size) + " " + Attributes(info.attributes);
        } END_STEP,
        STEP("status of a missing file") {
            CFileInfo info;
            p.fileSystem->GetFileStatus(p.Path(L"none"), info);
            return "found";
        } END_STEP,
        STEP("attributes of a missing file") { return Number(p.fileSystem->GetAttributes(p.Path(L"none"))); } END_STEP,
        // Removing folders.
        STEP("remove a folder that holds a file") { p.fileSystem->RemoveDirectory(p.Path(L"d")); return "removed"; } END_STEP,
        STEP("remove a file as a folder") { p.fileSystem->RemoveDirectory(p.Path(L"a.txt")); return "removed"; } END_STEP,
        STEP("remove a missing folder") { p.fileSystem->RemoveDirectory(p.Path(L"none")); return "removed"; } END_STEP,
        STEP("is a missing folder empty") { return Flag(p.fileSystem->IsDirectoryEmpty(p.Path(L"none"))); } END_STEP,
        STEP("delete a missing file") { p.fileSystem->Delete(p.Path(L"none")); return "deleted"; } END_STEP,
        STEP("delete the tree of d") {
            DeleteDirectoryTree(p.fileSystem, p.Path(L"d"), false);
            return Flag(p.fileSystem->DirectoryExists(p.Path(L"d")));
        } END_STEP,
    };
    return steps;
}
#undef STEP
#undef END_STEP
}  // namespace

TEST(FileSystemsAlike, EveryCallGivesTheSameOutcomeOnDiskAndInMemory)
{
    CScratchFolder scratch;
    SPlace disk = {scratch.Path(), GetFileSystemForPath(scratch.Path())};
    CUnicodeString memoryFolder = VirtualFilesPrefix + L"alike";
    SPlace memory = {memoryFolder, GetVirtualFileSystem()};
    memory.fileSystem->CreateDirectory(memoryFolder, false);
    for (const SStep& step : Steps())
        EXPECT_EQ(Outcome(step.call, disk), Outcome(step.call, memory)) << step.what;
    DeleteDirectoryTree(memory.fileSystem, memoryFolder, true);
}

// A folder as wide as a large install: deleting it takes every entry and leaves nothing.
// (The time it takes is the benchmark's business.)
TEST(FileSystemsAlike, DeletingAWideInMemoryFolderTakesEveryEntry)
{
    CVirtualFileSystem* memory = GetVirtualFileSystem();
    CUnicodeString folder = VirtualFilesPrefix + L"wide";
    const int files = 20000;
    for (int i = 0; i < files; ++i)
    {
        CFile file(folder + L"\\f" + CUnicodeString::FromInt(i) + L".txt", 0x1022);
        if (i % 1000 == 0)
            file.Write("x", 1);
    }
    memory->CreateDirectory(folder + L"\\sub\\deeper", false);
    CFile(folder + L"\\sub\\deeper\\last.txt", 0x1022).Close();
    DeleteDirectoryTree(memory, folder, false);
    EXPECT_FALSE(memory->DirectoryExists(folder));
    CFileInfoArray left;
    memory->FindFiles(VirtualFilesPrefix, left, L"wide*", nullptr);
    EXPECT_EQ(0, left.GetCount());
}
