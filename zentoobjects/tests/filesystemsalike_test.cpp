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
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Where one run of the table works: its folder and the file system that owns it.
struct SPlace
{
    // Has no trailing separator; Path adds exactly one backslash.
    CUnicodeString folder;
    CFileSystem* fileSystem;

    CUnicodeString Path(const CUnicodeString& name) const { return folder + L"\\" + name; }
};

// Every call yields a string, so the two runs are compared by plain string equality.
typedef std::function<std::string(const SPlace&)> CCall;

struct SStep
{
    // Printed with a failing comparison to name the step.
    const char* what;
    CCall call;
};

// The outcome of a call: what it returns, or the kind of the file error it raises.
std::string Outcome(const CCall& call, const SPlace& place)
{
    try
    {
        // Exceptions arrive as CException pointers. A file error is reduced to its kind, because
        // its message and path differ between the disk folder and the in-memory one. Any other
        // CException becomes "another error". Other exception types pass through uncaught.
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

// The default 0x1022 opens for writing with CREATE_ALWAYS, so an existing file is emptied first.
// Close is called here so that a failing close raises inside the step.
std::string Write(const SPlace& place, const CUnicodeString& name, const std::string& bytes, DWORD flags = 0x1022)
{
    CFile file(place.Path(name), flags);
    file.Write(bytes.data(), static_cast<int>(bytes.size()));
    file.Close();
    return "written";
}

std::string Hex(const std::string& bytes)
{
    // Each byte becomes two lowercase hex digits, so "x" gives "78". Zero bytes show as "00" in
    // the compared text.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes)
    {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string ReadAll(const SPlace& place, const CUnicodeString& name)
{
    CFile file(place.Path(name), 0x21);
    // The buffer is four bytes longer than the length seen at open, and it is cut to what Read
    // returned. A missing file throws from the constructor, and Outcome turns that into its error
    // kind.
    std::string bytes(static_cast<size_t>(file.GetLength()) + 4, '\0');
    int read = file.Read(&bytes[0], static_cast<int>(bytes.size()));
    bytes.resize(static_cast<size_t>(read));
    return Hex(bytes);
}

std::string ReadPath(const CUnicodeString& path)
{
    // Like ReadAll, but for a path taken exactly as given (long-path prefix or forward slashes),
    // with no folder joined.
    CFile file(path, 0x21);
    std::string bytes(static_cast<size_t>(file.GetLength()) + 4, '\0');
    int read = file.Read(&bytes[0], static_cast<int>(bytes.size()));
    bytes.resize(static_cast<size_t>(read));
    return Hex(bytes);
}

// The path spelled with forward slashes only.
CUnicodeString Slashed(const CUnicodeString& path)
{
    CUnicodeString slashed;
    for (int i = 0; i < path.GetLength(); ++i)
        slashed += path[i] == L'\\' ? L'/' : path[i];
    return slashed;
}

CUnicodeString Repeated(const wchar_t* text, int count)
{
    CUnicodeString repeated;
    for (int i = 0; i < count; ++i)
        repeated += text;
    return repeated;
}

std::string Listed(const SPlace& place, const wchar_t* masks)
{
    CFileNameArray names;
    // Each name is followed by ";", so two files give "a.txt;b.txt;" and an empty listing gives an
    // empty string.
    ListFiles(names, place.folder, masks);
    std::string text;
    for (int i = 0; i < names.GetCount(); ++i)
        text += Narrow(names[i]) + ";";
    return text;
}

// Whether a call is refused with a file error, whichever: a name too long for the disk is
// refused by Wine as not found, by Windows as a bad name.
std::string Refused(const std::function<void()>& call)
{
    // Only file errors count as refused, whatever their kind. Other CExceptions go up to Outcome.
    try
    {
        call();
        return "done";
    }
    catch (CFileException* error)
    {
        delete error;
        return "refused";
    }
}

std::string Flag(bool value) { return value ? "true" : "false"; }

std::string Number(UINT64 value) { return std::to_string(value); }

// Attributes without the bits the disk adds of its own (not content indexed, and the
// like): the ones a program sets and reads.
std::string Attributes(DWORD attributes)
{
    // Keeps six bits: read-only, hidden, system, directory, archive and normal.
    return Number(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL));
}

// The names differ in case, in the number of dots, and by a longer extension that shares a prefix
// (.msi and .msix); some have no extension, one letter, or blanks. Each gets one byte "x" in the
// first step.
const wchar_t* const kNames[] = {L"a.txt", L"A2.TXT", L"b.txt", L"ab.c", L"b.msi", L"b.msix", L"c.msi_old",
                                 L"x.y.z", L"noext", L"t", L"long name with blanks.txt", L"readme.txt.bak"};

// STEP opens a braced SStep with the label and a capture-less lambda over SPlace p; END_STEP
// closes both braces.
#define STEP(what) {what, [](const SPlace& p) -> std::string
#define END_STEP }

std::vector<SStep> Steps()
{
    // The steps run in order and build on one another: a.txt comes from the first step, d from the
    // folder steps, and e3 from the renames. A step can only be moved or removed if no later one
    // relies on what it leaves.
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
            // With true, an existing folder is an error, so the following step must fail in both
            // places; with false it must not.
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
            // Whether a missing folder, or a file taken as a folder, gives zero entries or an
            // error is part of the compared outcome.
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
            // "SECRET!!" is cut to 2 bytes and then grown to 8. The position of this fresh object
            // stays 0. If the six regrown bytes read back the old "CRET!!", they would differ from
            // what the disk gives.
            Write(p, L"s.bin", "SECRET!!");
            CFile file(p.Path(L"s.bin"), 0x3043);
            file.SetLength(2);
            file.SetLength(8);
            std::string position = Number(static_cast<UINT64>(file.GetPosition()));
            file.Close();
            return position + " " + ReadAll(p, L"s.bin");
        } END_STEP,
        STEP("write past the end") {
            // "ab" is written, then "c" at 5, giving a length of 6 with a gap at offsets 2 to 4.
            CFile file(p.Path(L"g.bin"), 0x1022);
            file.Write("ab", 2);
            file.Seek(5, SEEK_FROM_START);
            file.Write("c", 1);
            file.Close();
            return ReadAll(p, L"g.bin");
        } END_STEP,
        STEP("shrink, then write past the end") {
            // OPEN_ALWAYS keeps the file. It is written to 8 bytes, cut to 1, and then "z" lands
            // at 6, so offsets 1 to 5 are a gap that was written before the cut.
            CFile file(p.Path(L"s.bin"), 0x3043);
            file.Write("SECRET!!", 8);
            file.SetLength(1);
            file.Seek(6, SEEK_FROM_START);
            file.Write("z", 1);
            file.Close();
            return ReadAll(p, L"s.bin");
        } END_STEP,
        STEP("read at and past the end") {
            // g.bin has 6 bytes. Seeking 100 past the end gives position 106, and both reads
            // return 0 bytes.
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
            // The reader, opened with 0x21, shares reading only, and the writer's open is made
            // while it is still held.
            return Write(p, L"b.txt", "w", 0x3042);
        } END_STEP,
        STEP("read while another writes, sharing reading") {
            CFile writer(p.Path(L"b.txt"), 0x3022);
            return ReadAll(p, L"b.txt");
        } END_STEP,
        STEP("open exclusively while another reads") {
            CFile reader(p.Path(L"b.txt"), 0x21);
            // Both objects are destroyed at the end of the lambda, after the outcome is known, so
            // a successful open does not leak into the next step.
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
            // The reader is still open when Delete runs, and its destructor closes it afterwards.
            p.fileSystem->Delete(p.Path(L"b.txt"));
            return "deleted";
        } END_STEP,
        STEP("try to delete an open file") {
            CFile reader(p.Path(L"b.txt"), 0x21);
            return Flag(p.fileSystem->TryDelete(p.Path(L"b.txt")));
        } END_STEP,
        // Two objects of one file, as two writers of a shared log have: each sees what the
        // other wrote, and neither cuts the other's bytes off.
        STEP("two writers of one file") {
            CFile first(p.Path(L"two.txt"), 0x3043);
            // Both objects start at offset 0. "aaaa" and then "bb" give "bbaa" (hex 62626161);
            // closing the shorter writer must not cut the file to 2 bytes.
            CFile second(p.Path(L"two.txt"), 0x3043);
            first.Write("aaaa", 4);
            second.Write("bb", 2);
            first.Close();
            second.Close();
            return ReadAll(p, L"two.txt");
        } END_STEP,
        STEP("a reader sees what a writer added after it opened") {
            CFile reader(p.Path(L"two.txt"), 0x3043);
            CFile writer(p.Path(L"two.txt"), 0x3043);
            writer.SeekToEnd();
            writer.Write("cc", 2);
            // The reader opened before the append must see length 6 and read "bbaacc" (hex
            // 626261616363).
            std::string length = Number(reader.GetLength());
            char bytes[8] = {};
            int read = reader.Read(bytes, sizeof(bytes));
            return length + " " + Hex(std::string(bytes, static_cast<size_t>(read)));
        } END_STEP,
        STEP("a writer cuts a file another object has open") {
            CFile keeper(p.Path(L"two.txt"), 0x3043);
            keeper.SeekToEnd();
            CFile cutter(p.Path(L"two.txt"), 0x3043);
            // After the cut, keeper's GetLength must report 1, though its position was at 6, and
            // the file reads "62".
            cutter.SetLength(1);
            cutter.Close();
            std::string length = Number(keeper.GetLength());
            keeper.Close();
            return length + " " + ReadAll(p, L"two.txt");
        } END_STEP,
        STEP("rename an open file") {
            Write(p, L"open.txt", "o");
            CFile reader(p.Path(L"open.txt"), 0x21);
            // Refused hides the error's kind, since the two systems may report the refusal
            // differently.
            return Refused([&] { p.fileSystem->Rename(p.Path(L"open.txt"), p.Path(L"moved.txt")); });
        } END_STEP,
        STEP("move onto an open file") {
            Write(p, L"onto.txt", "n");
            CFile reader(p.Path(L"open.txt"), 0x21);
            // Move and Copy take the target first and the source second, while Rename takes the
            // source first: onto.txt is moved onto the open open.txt here.
            return Refused([&] { p.fileSystem->Move(p.Path(L"open.txt"), p.Path(L"onto.txt")); });
        } END_STEP,
        STEP("after the refused moves") { return ReadAll(p, L"open.txt") + " " + ReadAll(p, L"onto.txt"); } END_STEP,
        // Names that exist, renames and moves.
        STEP("a folder exists as a name") { return Flag(p.fileSystem->Exists(p.Path(L"d"), kExistsAnyEntry)); } END_STEP,
        STEP("a file exists") { return Flag(p.fileSystem->Exists(p.Path(L"B.TXT"), kExistsAnyEntry)); } END_STEP,
        STEP("a mask is no name") { return Flag(p.fileSystem->Exists(p.Path(L"*.msi"), kExistsAnyEntry)); } END_STEP,
        STEP("a mask of one character is no name") { return Flag(p.fileSystem->Exists(p.Path(L"?.txt"), kExistsAnyEntry)); } END_STEP,
        STEP("a mask opens no file") { return Flag(p.fileSystem->Exists(p.Path(L"a.tx?"), 0x21)); } END_STEP,
        STEP("a missing file does not") { return Flag(p.fileSystem->Exists(p.Path(L"no.txt"), kExistsAnyEntry)); } END_STEP,
        STEP("rename onto an existing file") {
            Write(p, L"r1.txt", "1");
            Write(p, L"r2.txt", "2");
            // Rename(from, to): whether an existing target is replaced or refused is compared, and
            // the next step reads both names.
            p.fileSystem->Rename(p.Path(L"r1.txt"), p.Path(L"r2.txt"));
            return "renamed";
        } END_STEP,
        STEP("after the rename") { return ReadAll(p, L"r1.txt") + " " + ReadAll(p, L"r2.txt"); } END_STEP,
        STEP("rename to a free name") {
            p.fileSystem->Rename(p.Path(L"r1.txt"), p.Path(L"r3.txt"));
            return ReadAll(p, L"r3.txt") + " " + Flag(p.fileSystem->Exists(p.Path(L"r1.txt"), kExistsAnyEntry));
        } END_STEP,
        STEP("move onto an existing file") {
            // Move(target, source): r3 is moved onto r2, so r3 should be gone after it.
            p.fileSystem->Move(p.Path(L"r2.txt"), p.Path(L"r3.txt"));
            return ReadAll(p, L"r2.txt") + " " + Flag(p.fileSystem->Exists(p.Path(L"r3.txt"), kExistsAnyEntry));
        } END_STEP,
        STEP("copy onto an existing file") {
            // Copies r2 over a.txt; the following steps read a.txt with that content.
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
            // FILE_ATTRIBUTE_NORMAL set alone must read back the same masked value in both places.
            p.fileSystem->SetAttributes(p.Path(L"o.txt"), FILE_ATTRIBUTE_NORMAL);
            return Attributes(p.fileSystem->GetAttributes(p.Path(L"o.txt")));
        } END_STEP,
        STEP("status") {
            CFileInfo info;
            // A trailing dot in the path; the reported name shows whether the dot is kept.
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
        STEP("is a file an empty folder") { return Flag(p.fileSystem->IsDirectoryEmpty(p.Path(L"a.txt"))); } END_STEP,
        STEP("is a folder below a missing folder empty") { return Flag(p.fileSystem->IsDirectoryEmpty(p.Path(L"none\\sub"))); } END_STEP,
        STEP("set the status of a missing file") {
            CFileInfo info;
            p.fileSystem->GetFileStatus(p.Path(L"g.bin"), info);
            // The status is taken from an existing file and applied to a missing one.
            p.fileSystem->SetFileStatus(p.Path(L"none.bin"), info);
            return "set";
        } END_STEP,
        STEP("try to delete in a missing folder") { return Flag(p.fileSystem->TryDelete(p.Path(L"none\\x.txt"))); } END_STEP,
        STEP("try to delete a folder") { return Flag(p.fileSystem->TryDelete(p.Path(L"d"))); } END_STEP,
        STEP("a folder below a file") { return Flag(p.fileSystem->DirectoryExists(p.Path(L"a.txt\\sub"))); } END_STEP,
        STEP("delete a missing file") { p.fileSystem->Delete(p.Path(L"none")); return "deleted"; } END_STEP,
        // Objects that may only read, and files that are read-only. (Writing a read-only file is
// not compared here: Wine run as root lets the disk's writers through.)
        STEP("cut a file through a reading object") {
            Write(p, L"cut.bin", "SECRET!!");
            CFile reader(p.Path(L"cut.bin"), 0x21);
            // A cut through an object opened only for reading is refused, and the next step checks
            // that the bytes stayed.
            return Refused([&] { reader.SetLength(2); });
        } END_STEP,
        STEP("after the cut") { return ReadAll(p, L"cut.bin"); } END_STEP,
        STEP("make a read-only file") {
            Write(p, L"ro.txt", "ro");
            p.fileSystem->SetAttributes(p.Path(L"ro.txt"), FILE_ATTRIBUTE_READONLY);
            // FILE_ATTRIBUTE_READONLY is 1, so the step gives "1" when the bit is set.
            return Number(p.fileSystem->GetAttributes(p.Path(L"ro.txt")) & FILE_ATTRIBUTE_READONLY);
        } END_STEP,
        STEP("create a read-only file and write it") {
            CFile file;
            // Opened with CREATE_NEW and the read-only attribute; writing through the object that
            // created the file is compared.
            file.Open(p.Path(L"ro new.txt"), 0x4033, FILE_ATTRIBUTE_READONLY, 0);
            file.Write("new", 3);
            file.Close();
            return Number(p.fileSystem->GetAttributes(p.Path(L"ro new.txt")) & FILE_ATTRIBUTE_READONLY) + " " +
                   ReadAll(p, L"ro new.txt");
        } END_STEP,
        STEP("delete a read-only file") { p.fileSystem->Delete(p.Path(L"ro.txt")); return "deleted"; } END_STEP,
        STEP("try to delete a read-only file") { return Flag(p.fileSystem->TryDelete(p.Path(L"ro.txt"))); } END_STEP,
        STEP("the read-only file after all that") { return ReadAll(p, L"ro.txt"); } END_STEP,
        STEP("a copy of a read-only file") {
            p.fileSystem->Copy(p.Path(L"ro copy.txt"), p.Path(L"ro.txt"));
            return Number(p.fileSystem->GetAttributes(p.Path(L"ro copy.txt")) & FILE_ATTRIBUTE_READONLY) + " " +
                   ReadAll(p, L"ro copy.txt");
        } END_STEP,
        STEP("a copy of a hidden file") {
            Write(p, L"hidden.txt", "h");
            p.fileSystem->SetAttributes(p.Path(L"hidden.txt"), FILE_ATTRIBUTE_HIDDEN);
            p.fileSystem->Copy(p.Path(L"hidden copy.txt"), p.Path(L"hidden.txt"));
            return Number(p.fileSystem->GetAttributes(p.Path(L"hidden copy.txt")) & FILE_ATTRIBUTE_HIDDEN) + " " +
                   ReadAll(p, L"hidden copy.txt");
        } END_STEP,
        // Whether a file opens, asked of files that do not or cannot.
        STEP("can a missing file be read") { return Flag(p.fileSystem->Exists(p.Path(L"no.txt"), 0x21)); } END_STEP,
        STEP("can a folder be read") { return Flag(p.fileSystem->Exists(p.Path(L"d"), 0x21)); } END_STEP,
        STEP("can a locked file be written") {
            CFile exclusive(p.Path(L"a.txt"), 0x33);
            // The exclusive holder is still open while Exists asks about opening a.txt for
            // writing.
            return Flag(p.fileSystem->Exists(p.Path(L"a.txt"), 0x32));
        } END_STEP,
        STEP("can a free file be written") { return Flag(p.fileSystem->Exists(p.Path(L"a.txt"), 0x32)); } END_STEP,
        // Copies, moves and renames onto the same file, in the same or another case.
        STEP("copy a file onto itself") { p.fileSystem->Copy(p.Path(L"a.txt"), p.Path(L"a.txt")); return ReadAll(p, L"a.txt"); } END_STEP,
        STEP("after copying onto itself") { return ReadAll(p, L"a.txt"); } END_STEP,
        STEP("move a file onto itself") { p.fileSystem->Move(p.Path(L"a.txt"), p.Path(L"a.txt")); return "moved"; } END_STEP,
        STEP("after moving onto itself") { return ReadAll(p, L"a.txt"); } END_STEP,
        STEP("move a file onto itself in another case") { p.fileSystem->Move(p.Path(L"A.TXT"), p.Path(L"a.txt")); return "moved"; } END_STEP,
        STEP("after moving onto itself in another case") { return ReadAll(p, L"a.txt"); } END_STEP,
        STEP("rename a file to another case") {
            Write(p, L"case.txt", "c");
            // After renaming to another case, the listing must still count one file, and the old
            // spelling must still read it.
            p.fileSystem->Rename(p.Path(L"case.txt"), p.Path(L"CASE.TXT"));
            return "renamed";
        } END_STEP,
        STEP("after renaming to another case") {
            CFileNameArray names;
            ListFiles(names, p.folder, L"case*");
            return Number(names.GetCount()) + " " + ReadAll(p, L"case.txt");
        } END_STEP,
        STEP("rename a folder") {
            p.fileSystem->CreateDirectory(p.Path(L"e\\f"), false);
            Write(p, L"e\\f\\in.txt", "e");
            // With false, CreateDirectory makes e and e\\f in one call. The whole folder, with its
            // file, is then renamed.
            p.fileSystem->Rename(p.Path(L"e"), p.Path(L"e2"));
            return "renamed";
        } END_STEP,
        STEP("after renaming a folder") {
            return Flag(p.fileSystem->DirectoryExists(p.Path(L"e"))) + " " + ReadAll(p, L"e2\\f\\in.txt");
        } END_STEP,
        STEP("move a folder") { p.fileSystem->Move(p.Path(L"e3"), p.Path(L"e2")); return "moved"; } END_STEP,
        STEP("after moving a folder") {
            return Flag(p.fileSystem->DirectoryExists(p.Path(L"e2"))) + " " + ReadAll(p, L"e3\\f\\in.txt");
        } END_STEP,
        STEP("rename a folder that holds an open file") {
            CFile reader(p.Path(L"e3\\f\\in.txt"), 0x21);
            std::string renamed = Refused([&] { p.fileSystem->Rename(p.Path(L"e3"), p.Path(L"e4")); });
            // If the rename went through, it is undone, so later steps find e3 in both places
            // whichever way this went.
            if (renamed == "done")
                p.fileSystem->Rename(p.Path(L"e4"), p.Path(L"e3"));
            return ReadAll(p, L"e3\\f\\in.txt");
        } END_STEP,
        // A missing folder on the way is told from a missing file, by every operation.
        STEP("read in a missing folder") { return ReadAll(p, L"none\\x.txt"); } END_STEP,
        STEP("create new in a missing folder below a file") { return Write(p, L"a.txt\\x\\y.txt", "n", 0x4033); } END_STEP,
        STEP("attributes in a missing folder") { return Number(p.fileSystem->GetAttributes(p.Path(L"none\\x.txt"))); } END_STEP,
        STEP("status in a missing folder") {
            CFileInfo info;
            p.fileSystem->GetFileStatus(p.Path(L"none\\x.txt"), info);
            return "found";
        } END_STEP,
        STEP("delete in a missing folder") { p.fileSystem->Delete(p.Path(L"none\\x.txt")); return "deleted"; } END_STEP,
        STEP("rename from a missing folder") { p.fileSystem->Rename(p.Path(L"none\\x.txt"), p.Path(L"y.txt")); return "renamed"; } END_STEP,
        STEP("rename into a missing folder") { p.fileSystem->Rename(p.Path(L"a.txt"), p.Path(L"none\\y.txt")); return "renamed"; } END_STEP,
        STEP("move into a missing folder") { p.fileSystem->Move(p.Path(L"none\\y.txt"), p.Path(L"a.txt")); return "moved"; } END_STEP,
        STEP("set attributes in a missing folder") { p.fileSystem->SetAttributes(p.Path(L"none\\x.txt"), FILE_ATTRIBUTE_NORMAL); return "set"; } END_STEP,
        STEP("remove a folder in a missing folder") { p.fileSystem->RemoveDirectory(p.Path(L"none\\sub")); return "removed"; } END_STEP,
        STEP("delete a tree that holds an open file") {
            p.fileSystem->CreateDirectory(p.Path(L"held\\in"), false);
            Write(p, L"held\\in\\open.txt", "h");
            CFile reader(p.Path(L"held\\in\\open.txt"), 0x21);
            // The tree deletion holds an open file. Afterwards the reader must still read its one
            // byte, giving "1h".
            std::string deleted = Refused([&] { DeleteDirectoryTree(p.fileSystem, p.Path(L"held"), false); });
            char byte = 0;
            int read = reader.Read(&byte, 1);
            return deleted + " " + std::to_string(read) + std::string(1, byte);
        } END_STEP,
        STEP("after the refused tree deletion") { return ReadAll(p, L"held\\in\\open.txt"); } END_STEP,
        STEP("rename a missing file") { p.fileSystem->Rename(p.Path(L"none"), p.Path(L"none2")); return "renamed"; } END_STEP,
        STEP("copy a missing file") { p.fileSystem->Copy(p.Path(L"none2"), p.Path(L"none")); return "copied"; } END_STEP,
        STEP("copy onto a folder") { p.fileSystem->Copy(p.Path(L"e3"), p.Path(L"a.txt")); return "copied"; } END_STEP,
        // Other spellings of one name.
        STEP("read through the long-path spelling") {
            CUnicodeString path = p.Path(L"a.txt");
            // AddLongPathPrefix changes the string in place.
            AddLongPathPrefix(path);
            return ReadPath(path);
        } END_STEP,
        STEP("list through the long-path spelling") {
            CUnicodeString folder = p.folder;
            AddLongPathPrefix(folder);
            CFileNameArray names;
            ListFiles(names, folder, L"a*");
            return Number(names.GetCount());
        } END_STEP,
        STEP("a folder and a file exist through the long-path spelling") {
            CUnicodeString folder = p.Path(L"e3");
            CUnicodeString file = p.Path(L"a.txt");
            AddLongPathPrefix(folder);
            AddLongPathPrefix(file);
            return Flag(p.fileSystem->DirectoryExists(folder)) + " " + Flag(p.fileSystem->Exists(file, kExistsAnyEntry)) +
                   " " + Flag(p.fileSystem->Exists(file, 0x21));
        } END_STEP,
        STEP("status through the long-path spelling") {
            CUnicodeString file = p.Path(L"g.bin");
            AddLongPathPrefix(file);
            CFileInfo info;
            p.fileSystem->GetFileStatus(file, info);
            return Narrow(info.name) + " " + Number(info.size);
        } END_STEP,
        STEP("read through forward slashes") { return ReadPath(Slashed(p.Path(L"a.txt"))); } END_STEP,
        STEP("a folder through forward slashes") { return Flag(p.fileSystem->DirectoryExists(Slashed(p.Path(L"e3")))); } END_STEP,
        STEP("read through .. segments") { return ReadAll(p, L"e3\\..\\none\\..\\a.txt"); } END_STEP,
        STEP("read through . segments") { return ReadAll(p, L".\\e3\\.\\f\\in.txt"); } END_STEP,
        STEP("a folder with a trailing separator") { return Flag(p.fileSystem->DirectoryExists(p.Path(L"e3\\"))); } END_STEP,
        STEP("a file with a trailing separator") { return ReadAll(p, L"a.txt\\"); } END_STEP,
        STEP("a file exists with a trailing separator") { return Flag(p.fileSystem->Exists(p.Path(L"a.txt\\"), kExistsAnyEntry)); } END_STEP,
        STEP("list a folder with a trailing separator") {
            CFileNameArray names;
            ListFiles(names, p.Path(L"e3\\f\\"), L"*");
            return Number(names.GetCount());
        } END_STEP,
        STEP("delete through another case and a trailing dot") {
            Write(p, L"gone.txt", "g");
            p.fileSystem->Delete(p.Path(L"GONE.TXT."));
            return Flag(p.fileSystem->Exists(p.Path(L"gone.txt"), kExistsAnyEntry));
        } END_STEP,
        STEP("a folder in another case with trailing blanks") { return Flag(p.fileSystem->DirectoryExists(p.Path(L"E3 "))); } END_STEP,
        // Long names and deep trees.
        STEP("a name of 255 characters") {
            // 251 times "n" plus ".txt" is 255 characters, and the listing must return it starting
            // with "nnn".
            CUnicodeString name = Repeated(L"n", 251) + L".txt";
            Write(p, name, "l");
            return ReadAll(p, name) + " " + Listed(p, L"nnn*").substr(0, 3);
        } END_STEP,
        STEP("a name of 256 characters") {
            // 252 plus 4 is 256 characters. Refused takes any file-error kind, because the disk
            // may report it in more than one way.
            return Refused([&] { Write(p, Repeated(L"n", 252) + L".txt", "l"); });
        } END_STEP,
        STEP("a folder name of 256 characters") {
            return Refused([&] { p.fileSystem->CreateDirectory(p.Path(Repeated(L"m", 256)), false); });
        } END_STEP,
        STEP("a deep tree") {
            // Forty levels of "\\level" (6 characters each) after "deep" make 244 characters,
            // relative to the folder.
            CUnicodeString path = L"deep" + Repeated(L"\\level", 40);
            p.fileSystem->CreateDirectory(p.Path(path), false);
            Write(p, path + L"\\bottom.txt", "b");
            std::string bottom = ReadAll(p, path + L"\\bottom.txt");
            DeleteDirectoryTree(p.fileSystem, p.Path(L"deep"), false);
            return bottom + " " + Flag(p.fileSystem->DirectoryExists(p.Path(L"deep")));
        } END_STEP,
        STEP("many entries") {
            p.fileSystem->CreateDirectory(p.Path(L"many"), false);
            // i % 3 non-zero gives ".dat" (2000 files) and zero gives ".DAT2" (1000 files), all
            // empty. The listing counts must agree in both places.
            for (int i = 0; i < 3000; ++i)
                Write(p, (L"many\\m" + CUnicodeString::FromInt(i) + (i % 3 ? L".dat" : L".DAT2")).GetString(), "");
            CFileNameArray names;
            ListFiles(names, p.Path(L"many"), L"*.dat");
            CFileNameArray some;
            ListFiles(some, p.Path(L"many"), L"M1??.*");
            std::string counts = Number(names.GetCount()) + " " + Number(some.GetCount());
            DeleteDirectoryTree(p.fileSystem, p.Path(L"many"), false);
            return counts + " " + Flag(p.fileSystem->DirectoryExists(p.Path(L"many")));
        } END_STEP,
        // Large files: odd pieces written and read back, a write past 4 GiB, and a file
        // cut from there and grown again.
        STEP("a large file in odd pieces") {
            // 3 MiB plus 7 bytes. Each byte is i * 7 + i / 251 cut to a char, so the pattern does
            // not repeat every 256 bytes.
            std::string pattern(3 * 1024 * 1024 + 7, '\0');
            for (size_t i = 0; i < pattern.size(); ++i)
                pattern[i] = static_cast<char>(i * 7 + i / 251);
            CFile writer(p.Path(L"large.bin"), 0x1022);
            // Pieces of 4093 bytes, with a shorter last one, do not line up with any power of two.
            for (size_t done = 0; done < pattern.size(); done += 4093)
                writer.Write(pattern.data() + done, static_cast<int>(std::min<size_t>(4093, pattern.size() - done)));
            writer.Close();
            CFile reader(p.Path(L"large.bin"), 0x21);
            std::string back;
            std::string piece(65537, '\0');
            // Reads in 65537-byte pieces until Read returns 0; the bytes must equal the pattern
            // exactly.
            for (int read; (read = reader.Read(&piece[0], static_cast<int>(piece.size()))) > 0;)
                back.append(piece, 0, static_cast<size_t>(read));
            return Number(reader.GetLength()) + " " + Flag(back == pattern);
        } END_STEP,
        STEP("cut inside written storage and grow again") {
            std::string bytes(200000, 'S');
            CFile file(p.Path(L"blocks.bin"), 0x3043);
            file.Write(bytes.data(), static_cast<int>(bytes.size()));
            file.SetLength(70000);
            file.SetLength(131072);
            file.Seek(0, SEEK_FROM_END);
            file.Write("e", 1);
            file.SetLength(200000);
            std::string back(200000, '\0');
            file.Seek(0, SEEK_FROM_START);
            int read = file.Read(&back[0], static_cast<int>(back.size()));
            // Traced: 70000 bytes of "S" survive the cut to 70000. The growth to 131072 adds 61072
            // zero bytes, and "e" lands at 131072. The growth to 200000 adds 68927 more zero
            // bytes, and the read returns 200000.
            std::string expected = std::string(70000, 'S') + std::string(61072, '\0') + "e" +
                                   std::string(200000 - 131073, '\0');
            return std::to_string(read) + " " + Flag(back == expected);
        } END_STEP,
        STEP("a byte past 4 GiB") {
            // 5 << 30 is 5368709120, so the byte lands at 5368709123 and the length becomes
            // 5368709124. A byte at 4096 was never written and must read 0.
            const INT64 beyond = (INT64(5) << 30) + 3;
            CFile file(p.Path(L"far.bin"), 0x3043);
            file.Seek(beyond, SEEK_FROM_START);
            file.Write("f", 1);
            std::string length = Number(static_cast<UINT64>(file.GetLength()));
            file.Seek(-1, SEEK_FROM_END);
            char byte = 0;
            int read = file.Read(&byte, 1);
            file.Seek(4096, SEEK_FROM_START);
            char zero = 'n';
            file.Read(&zero, 1);
            return length + " " + std::to_string(read) + std::string(1, byte) + " " + Number(static_cast<BYTE>(zero));
        } END_STEP,
        STEP("cut below 4 GiB and grow again") {
            CFile file(p.Path(L"far.bin"), 0x3043);
            file.SetLength(10);
            // After the cut to 10 and growth to 5 GiB plus 4, the last byte sits where "f" was. It
            // must read what the disk gives, not the old "f".
            file.SetLength((INT64(5) << 30) + 4);
            file.Seek(-1, SEEK_FROM_END);
            char byte = 'n';
            file.Read(&byte, 1);
            file.SetLength(0);
            return Number(static_cast<UINT64>(file.GetLength())) + " " + Number(static_cast<BYTE>(byte));
        } END_STEP,
        // Objects that hold windows of a file while another object changes it: what they
        // read next is what the file holds now, as on disk.
        STEP("windows read far out, then the file cut and grown by another object") {
            // g is 64 KiB, and the file holds 5 * g "W" bytes. The reader reads "WW" at 4g + 100
            // before another object cuts the file to g / 2 (32768).
            const int g = 65536;
            std::string bytes(5 * g, 'W');
            CFile writer(p.Path(L"windows.bin"), 0x3043);
            writer.Write(bytes.data(), static_cast<int>(bytes.size()));
            CFile reader(p.Path(L"windows.bin"), 0x3043);
            char outer[3] = {};
            reader.Seek(4 * g + 100, SEEK_FROM_START);
            reader.Read(outer, 2);
            writer.SetLength(g / 2);
            // The reader's length must follow the writer's cut.
            std::string cut = Number(reader.GetLength());
            writer.SetLength(5 * g);
            char again[3] = {'n', 'n', 0};
            reader.Seek(4 * g + 100, SEEK_FROM_START);
            // The same offset is read again after regrowth. A reader still serving its earlier
            // window would give "W" (87) where the disk gives what the file now holds.
            int read = reader.Read(again, 2);
            return std::string(outer) + " " + cut + " " + std::to_string(read) + " " + Number(BYTE(again[0])) +
                   Number(BYTE(again[1]));
        } END_STEP,
        STEP("the last window read, then written past by another object") {
            CFile reader(p.Path(L"windows.bin"), 0x3043);
            reader.Seek(-2, SEEK_FROM_END);
            char last[3] = {};
            reader.Read(last, 2);
            CFile writer(p.Path(L"windows.bin"), 0x3043);
            writer.SeekToEnd();
            writer.Write("ABCDEFGH", 8);
            char added[9] = {};
            // The reader sits at the old end, so its next read must return the 8 bytes the other
            // object appended.
            int read = reader.Read(added, 8);
            return Number(BYTE(last[0])) + " " + std::to_string(read) + added;
        } END_STEP,
        STEP("twelve windows read round and round while another object writes them") {
            const int g = 65536;
            CFile writer(p.Path(L"twelve.bin"), 0x1043 | 0x2000);
            std::string bytes(12 * g, '.');
            writer.Write(bytes.data(), static_cast<int>(bytes.size()));
            CFile reader(p.Path(L"twelve.bin"), 0x21 | 0x40);
            std::string seen;
            for (int round = 0; round < 3; ++round)
            {
                for (int w = 0; w < 12; ++w)
                {
                    // Round 0 writes marks "a" to "l", round 1 "m" to "x", and round 2 "y", "z",
                    // then "a" to "j". Each is read back at once.
                    char mark = static_cast<char>('a' + (round * 12 + w) % 26);
                    writer.Seek(INT64(w) * g + 7, SEEK_FROM_START);
                    writer.Write(&mark, 1);
                    char back = 0;
                    reader.Seek(INT64(w) * g + 7, SEEK_FROM_START);
                    reader.Read(&back, 1);
                    seen += back;
                }
            }
            return seen;
        } END_STEP,
        STEP("copy a file another object is writing") {
            CFile writer(p.Path(L"busy.bin"), 0x3043);
            writer.Write("busy", 4);
            return Refused([&] { p.fileSystem->Copy(p.Path(L"busy copy.bin"), p.Path(L"busy.bin")); });
        } END_STEP,
        STEP("a write that would end past the largest offset") {
            CFile file(p.Path(L"edge.bin"), 0x3043);
            file.Write("e", 1);
            // 0x7FFFFFFFFFFFFFF0 plus 20 bytes ends past the largest INT64, since 0xF0 + 0x14
            // carries into the sign bit.
            file.Seek(0x7FFFFFFFFFFFFFF0LL, SEEK_FROM_START);
            file.Write("0123456789abcdefghij", 20);
            return "written";
        } END_STEP,
        STEP("seek past the largest offset") {
            // From a position and from the end of a file of one byte: the sum does not fit,
            // and the position stays where it was.
            CFile file(p.Path(L"edge.bin"), 0x21);
            std::string outcomes;
            for (int origin : {SEEK_FROM_CURRENT, SEEK_FROM_END})
            {
                file.Seek(1, SEEK_FROM_START);
                outcomes += Outcome([&](const SPlace&) {
                    // From position 1, or from the end of the 1-byte file, adding
                    // 0x7FFFFFFFFFFFFFFF gives 2 to the 63rd power, one past the largest INT64.
                    return Number(static_cast<UINT64>(file.Seek(0x7FFFFFFFFFFFFFFFLL, origin)));
                }, p);
                outcomes += " at " + Number(static_cast<UINT64>(file.GetPosition())) + "; ";
            }
            return outcomes;
        } END_STEP,
        STEP("after the write past the largest offset") {
            // Shows whether the oversized write left the first byte "e" alone.
            return ReadAll(p, L"edge.bin");
        } END_STEP,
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
    // Both places are compared step by step, with the step's label printed on any mismatch.
    SPlace disk = {scratch.Path(), GetFileSystemForPath(scratch.Path())};
    CUnicodeString memoryFolder = VirtualFilesPrefix + L"alike";
    SPlace memory = {memoryFolder, GetVirtualFileSystem()};
    // The in-memory folder is made before the first step, because the steps write directly into
    // it.
    memory.fileSystem->CreateDirectory(memoryFolder, false);
    for (const SStep& step : Steps())
        EXPECT_EQ(Outcome(step.call, disk), Outcome(step.call, memory)) << step.what;
    // With true, read-only files left by the steps, such as ro.txt, are removed too.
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
        // Each file is created with 0x1022 and closed by its destructor. Every thousandth one gets
        // one byte; the rest stay empty.
        CFile file(folder + L"\\f" + CUnicodeString::FromInt(i) + L".txt", 0x1022);
        if (i % 1000 == 0)
            file.Write("x", 1);
    }
    memory->CreateDirectory(folder + L"\\sub\\deeper", false);
    CFile(folder + L"\\sub\\deeper\\last.txt", 0x1022).Close();
    DeleteDirectoryTree(memory, folder, false);
    EXPECT_FALSE(memory->DirectoryExists(folder));
    CFileInfoArray left;
    // A search of the prefix for "wide*" must find no entry left at the top level.
    memory->FindFiles(VirtualFilesPrefix, left, L"wide*", nullptr);
    EXPECT_EQ(0, left.GetCount());
}
