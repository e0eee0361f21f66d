// The two saves that write a whole text file, WriteTextLines and CIniFile::Save, on the
// disk and in memory: the saved file stays the same file (attributes, linked names,
// readers that share it) under any name the system allows, a shorter text leaves nothing
// of the longer one, and a save that fails keeps the old text.
#include "cappedfilesystem.h"
#include "filetestutils.h"
#include "inifile.h"
#include "scratchfolder.h"
#include "texttestutils.h"
#include "textstream.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
const std::string kOldText = "[old]\r\nkey=old value\r\n";

// Each save writes the value into the file (among text of its own, the same for the same
// value) and leaves the file readable as an ini file.
struct SSaver
{
    const char* name;
    void (*save)(const CUnicodeString& path, const std::wstring& value);
};

void SaveLines(const CUnicodeString& path, const std::wstring& value)
{
    CTextLines lines;
    lines.Add(CUnicodeString(L"[lines]"));
    lines.Add(CUnicodeString((L"saved=" + value).c_str()));
    WriteTextLines(path, lines);
}

void SaveIni(const CUnicodeString& path, const std::wstring& value)
{
    CIniFile ini(path);
    ini.Load();
    ini.AddSection((L"saved " + value).c_str())->SetValue(L"saved", value.c_str());
    ini.Save();
}

const SSaver kSavers[] = {{"WriteTextLines", &SaveLines}, {"CIniFile::Save", &SaveIni}};

// A save that must succeed: a failure is reported with its error code.
void Save(const SSaver& saver, const CUnicodeString& path, const std::wstring& value)
{
    try
    {
        saver.save(path, value);
    }
    catch (CException* error)
    {
        CFileException* fileError = dynamic_cast<CFileException*>(error);
        ADD_FAILURE() << "the save failed with " << (fileError ? fileError->GetCode() : 0);
        delete error;
    }
}

// Where the file lies: a folder on the disk (read back through plain system calls) or in
// memory.
class CPlace
{
public:
    explicit CPlace(bool inMemory) : m_inMemory(inMemory)
    {
        static int s_folders = 0;
        if (inMemory)
            m_folder = MakeInMemoryFolder((L"saves" + std::to_wstring(++s_folders)).c_str());
        else
            m_folder = m_scratch.Path(L"");
    }
    ~CPlace()
    {
        if (m_inMemory)
            DeleteDirectoryTree(GetFileSystemForPath(m_folder), m_folder, true);
    }
    CPlace(const CPlace&) = delete;
    CPlace& operator=(const CPlace&) = delete;

    const char* Name() const { return m_inMemory ? "in memory" : "on disk"; }
    bool InMemory() const { return m_inMemory; }
    CUnicodeString Path(const std::wstring& name) const { return m_folder + CUnicodeString(name.c_str()); }
    void Write(const CUnicodeString& path, const std::string& bytes) const
    {
        if (m_inMemory)
            WriteInMemoryFile(path, bytes);
        else
            CScratchFolder::WriteFile(path, bytes);
    }
    std::string Read(const CUnicodeString& path) const
    {
        return m_inMemory ? ReadInMemoryFile(path) : CScratchFolder::ReadFile(Plain(path));
    }
    DWORD Attributes(const CUnicodeString& path) const
    {
        return m_inMemory ? GetFileSystemForPath(path)->GetAttributes(path) : GetFileAttributesW(Plain(path));
    }
    void SetAttributes(const CUnicodeString& path, DWORD attributes) const
    {
        if (m_inMemory)
            GetFileSystemForPath(path)->SetAttributes(path, attributes);
        else
            ASSERT_TRUE(SetFileAttributesW(Plain(path), attributes));
    }
    std::vector<std::wstring> List() const { return ListFolder(m_folder); }

private:
    // The long-path spelling, so that plain system calls reach names of any length.
    static CUnicodeString Plain(const CUnicodeString& path) { return CUnicodeString(L"\\\\?\\") + path; }

    bool m_inMemory;
    CScratchFolder m_scratch;
    CUnicodeString m_folder;
};

bool Holds(const std::string& bytes, const std::wstring& value)
{
    return bytes.compare(0, 2, "\xFF\xFE") == 0 && bytes.find(Utf16Bytes(value)) != std::string::npos;
}

// Runs the case for every save in both places.
template <class TCase>
void ForEverySaveAndPlace(TCase runCase)
{
    for (bool inMemory : {false, true})
    {
        for (const SSaver& saver : kSavers)
        {
            CPlace place(inMemory);
            SCOPED_TRACE(std::string(saver.name) + " " + place.Name());
            runCase(saver, place);
        }
    }
}
}  // namespace

TEST(TextSaves, AHiddenOrSystemFileKeepsItsAttributes)
{
    ForEverySaveAndPlace([](const SSaver& saver, const CPlace& place) {
        const DWORD kept[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
        for (DWORD attributes : kept)
        {
            CUnicodeString path = place.Path(L"marked.ini");
            place.Write(path, kOldText);
            place.SetAttributes(path, attributes);
            Save(saver, path, L"new value");
            EXPECT_EQ(attributes, place.Attributes(path) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
                << "attributes " << attributes;
            EXPECT_TRUE(Holds(place.Read(path), L"new value"));
            place.SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
        }
    });
}

// A file with a second (hard-linked) name: both names see the saved text, whichever was
// saved.
TEST(TextSaves, EveryLinkedNameSeesTheSavedText)
{
    for (const SSaver& saver : kSavers)
    {
        SCOPED_TRACE(saver.name);
        CPlace place(false);
        CUnicodeString first = place.Path(L"first.ini");
        CUnicodeString second = place.Path(L"second.ini");
        place.Write(first, kOldText);
        ASSERT_TRUE(CreateHardLinkW(second, first, nullptr)) << GetLastError();
        Save(saver, first, L"saved through the first");
        EXPECT_TRUE(Holds(place.Read(second), L"saved through the first"));
        Save(saver, second, L"saved through the second");
        EXPECT_TRUE(Holds(place.Read(first), L"saved through the second"));
        EXPECT_EQ(place.Read(first), place.Read(second));
    }
}

// A viewer that reads the file and lets others read and write it does not stop a save,
// and reads the saved text through its open handle; one that lets others only read
// refuses the save (a sharing violation) and the old text stays.
TEST(TextSaves, AReaderThatSharesWritingLetsTheSaveThrough)
{
    ForEverySaveAndPlace([](const SSaver& saver, const CPlace& place) {
        CUnicodeString path = place.Path(L"viewed.ini");
        place.Write(path, kOldText);
        {
            CFile viewer(path, OPEN_READ | OPEN_SHARE_READ_WRITE);
            Save(saver, path, L"saved while viewed");
            std::string seen(static_cast<size_t>(viewer.GetLength()), '\0');
            viewer.Seek(0, SEEK_FROM_START);
            ASSERT_EQ(static_cast<int>(seen.size()), viewer.Read(&seen[0], static_cast<int>(seen.size())));
            EXPECT_TRUE(Holds(seen, L"saved while viewed"));
        }
        {
            CFile viewer(path, OPEN_READ | OPEN_SHARE_READ);
            std::string before = place.Read(path);
            ExpectFileError([&] { saver.save(path, L"refused"); }, ERROR_SHARING_VIOLATION, path);
            EXPECT_EQ(before, place.Read(path));
        }
        EXPECT_EQ(std::vector<std::wstring>{L"viewed.ini"}, place.List());
    });
}

// Names up to the longest a folder entry may have, for a new file and an existing one.
TEST(TextSaves, NamesOfTheLongestAllowedLengthSave)
{
    ForEverySaveAndPlace([](const SSaver& saver, const CPlace& place) {
        for (size_t length : {250u, 255u})
        {
            std::wstring name = std::wstring(length - 4, L'n') + L".ini";
            CUnicodeString path = place.Path(name);
            Save(saver, path, L"first save");
            EXPECT_TRUE(Holds(place.Read(path), L"first save")) << length;
            Save(saver, path, L"second save");
            EXPECT_TRUE(Holds(place.Read(path), L"second save")) << length;
            EXPECT_EQ(std::vector<std::wstring>{name}, place.List());
            GetFileSystemForPath(path)->TryDelete(path);
        }
    });
}

// A shorter text saved over a longer one gives exactly the bytes of a fresh save.
TEST(TextSaves, AShorterTextLeavesNothingOfTheLongerOne)
{
    ForEverySaveAndPlace([&](const SSaver& saver, const CPlace& place) {
        CUnicodeString path = place.Path(L"shrinking.ini");
        CUnicodeString fresh = place.Path(L"fresh.ini");
        place.Write(path, kOldText + std::string(5000, ';') + "\r\n");
        place.Write(fresh, kOldText);
        Save(saver, path, L"short");
        Save(saver, fresh, L"short");
        EXPECT_EQ(place.Read(fresh), place.Read(path));
    });
}

// A save that runs out of room (a full disk, a quota): an existing file keeps its old
// text, a file the save made is gone, and nothing is left beside them.
TEST(TextSaves, ASaveThatRunsOutOfRoomKeepsTheOldTextAndLeavesNothingNew)
{
    for (const SSaver& saver : kSavers)
    {
        SCOPED_TRACE(saver.name);
        CPlace place(true);
        CUnicodeString existing = place.Path(L"existing.ini");
        CUnicodeString made = place.Path(L"made.ini");
        place.Write(existing, kOldText);
        std::wstring large(2000, L'v');
        {
            CWriteCappedFileSystem fullDisk(1000);
            ExpectFileError([&] { saver.save(existing, large); }, ERROR_DISK_FULL, existing);
            ExpectFileError([&] { saver.save(made, large); }, ERROR_DISK_FULL, made);
        }
        EXPECT_EQ(kOldText, place.Read(existing));
        EXPECT_EQ(std::vector<std::wstring>{L"existing.ini"}, place.List());
        Save(saver, existing, large);
        EXPECT_TRUE(Holds(place.Read(existing), large));
    }
}

// A disk that fills up at any size: however far the save got, a failed save leaves the
// old text byte for byte, longer and shorter new texts alike, also when the old file is
// already larger than the room left; a save with room enough gives the new text.
TEST(TextSaves, ADiskFullAtAnySizeLeavesTheOldTextOrTheNewOne)
{
    for (const SSaver& saver : kSavers)
    {
        SCOPED_TRACE(saver.name);
        CPlace place(true);
        CUnicodeString path = place.Path(L"filling.ini");
        const std::string oldText = kOldText + std::string(300, ';') + "\r\n";
        for (size_t valueLength : {10u, 400u})
        {
            std::wstring value(valueLength, L'w');
            for (INT64 room = 0; room <= 1000; room += 7)
            {
                place.Write(path, oldText);
                bool saved = true;
                {
                    CWriteCappedFileSystem fullDisk(room);
                    try
                    {
                        saver.save(path, value);
                    }
                    catch (CException* error)
                    {
                        saved = false;
                        delete error;
                    }
                }
                std::string now = place.Read(path);
                if (saved)
                    EXPECT_TRUE(Holds(now, value)) << "room " << room << " length " << valueLength;
                else
                    EXPECT_EQ(oldText, now) << "room " << room << " length " << valueLength;
            }
        }
        EXPECT_EQ(std::vector<std::wstring>{L"filling.ini"}, place.List());
    }
}

// A read-only file is refused (access denied) and keeps its text and its attribute, as
// the system refuses it on the disk (where an administrator's process is refused too).
TEST(TextSaves, AReadOnlyFileInMemoryIsRefusedAndKept)
{
    for (const SSaver& saver : kSavers)
    {
        SCOPED_TRACE(saver.name);
        CPlace place(true);
        CUnicodeString path = place.Path(L"locked.ini");
        place.Write(path, kOldText);
        place.SetAttributes(path, FILE_ATTRIBUTE_READONLY);
        ExpectFileError([&] { saver.save(path, L"refused"); }, ERROR_ACCESS_DENIED, path);
        EXPECT_EQ(kOldText, place.Read(path));
        EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), place.Attributes(path) & FILE_ATTRIBUTE_READONLY);
        place.SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(std::vector<std::wstring>{L"locked.ini"}, place.List());
    }
}

// Another program maps the file into its memory (a viewer): the system refuses to cut a
// mapped file, so a shorter text cannot be saved. The save reports it and the file holds
// its old text, never the new text's start followed by the old text's end.
TEST(TextSaves, AMappedFileHoldsTheOldTextOrTheNewOneNeverAMix)
{
    for (const SSaver& saver : kSavers)
    {
        SCOPED_TRACE(saver.name);
        CPlace place(false);
        CUnicodeString path = place.Path(L"mapped.ini");
        const std::string oldText = kOldText + std::string(3000, ';') + "\r\n";
        place.Write(path, oldText);
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        ASSERT_NE(nullptr, mapping) << GetLastError();
        void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(nullptr, view) << GetLastError();
        bool saved = true;
        try
        {
            saver.save(path, L"short");
        }
        catch (CException* error)
        {
            saved = false;
            delete error;
        }
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        CloseHandle(file);
        std::string now = place.Read(path);
        if (saved)
            EXPECT_TRUE(Holds(now, L"short") && now.size() < 200) << now.size();
        else
            EXPECT_EQ(oldText, now);
    }
}

// A name that is a folder is refused alike on the disk and in memory, and the folder
// stays; on the disk a folder that does not exist is refused too (in memory, making a
// file makes its missing folders).
TEST(TextSaves, WhatCannotBeSavedIsRefusedAndLeavesNothing)
{
    ForEverySaveAndPlace([](const SSaver& saver, const CPlace& place) {
        CUnicodeString missing = place.Path(L"missing\\settings.ini");
        CFileSystem* fileSystem = GetFileSystemForPath(missing);
        if (!place.InMemory())
        {
            ExpectFileError([&] { saver.save(missing, L"nowhere"); }, ERROR_PATH_NOT_FOUND, missing);
            EXPECT_FALSE(fileSystem->Exists(missing, kExistsAnyEntry));
        }
        CUnicodeString folder = place.Path(L"folder.ini");
        fileSystem->CreateDirectory(folder, true);
        ExpectFileError([&] { saver.save(folder, L"a folder"); }, ERROR_ACCESS_DENIED, folder);
        EXPECT_TRUE(fileSystem->Exists(folder, kExistsAnyEntry));
        EXPECT_TRUE(place.List().empty());
        fileSystem->RemoveDirectory(folder);
    });
}

// Another object of this process that writes the file (sharing reading and writing) keeps
// it from a save alike on the disk and in memory: a sharing violation, the text as it was.
TEST(TextSaves, AWriterOfTheSameProcessKeepsTheFileAlikeInBothPlaces)
{
    ForEverySaveAndPlace([](const SSaver& saver, const CPlace& place) {
        CUnicodeString path = place.Path(L"written.ini");
        place.Write(path, kOldText);
        {
            CFile writer(path, OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE);
            ExpectFileError([&] { saver.save(path, L"refused"); }, ERROR_SHARING_VIOLATION, path);
        }
        EXPECT_EQ(kOldText, place.Read(path));
        Save(saver, path, L"saved once closed");
        EXPECT_TRUE(Holds(place.Read(path), L"saved once closed"));
    });
}
