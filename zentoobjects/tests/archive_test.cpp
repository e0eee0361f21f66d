// CArchive: the bytes it writes, its buffering and positions, reading back, and its
// answers to corrupt input. The expected bytes are written out by hand from the format.
#include "alloc.h"
#include "archive.h"
#include "archivetestkit.h"
#include "errorcapture.h"
#include "file.h"
#include "filesystem.h"
#include "filetestutils.h"
#include "message.h"
#include "privateallocators.h"
#include "scratchfolder.h"
#include "spelledalike.h"
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace
{
// Renders each byte as two uppercase hex digits, with one space between bytes, so expected
// archives can be written as readable strings. For example, the bytes 0x01 0x7E give "01 7E", and
// an empty input gives an empty string.
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The unsigned char loop variable keeps bytes above 0x7F from sign-extending, so c >> 4 stays
    // within 0..15 and always indexes a valid digit.
    for (unsigned char c : bytes)
    {
        if (!text.empty())
            text += ' ';
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// 128 distinct classes for the long form of class references.
template <int I>
class CNumberedClass : public CObject
{
public:
    // Writes no payload, so in an archive each of these objects is only its class reference.
    void Serialize(CArchive&) override {}
};

// Registers CNumberedClass<0> through CNumberedClass<N-1> under the names C0, C1 and so on, by
// folding over the index pack, so each instantiation gets its own registry entry.
template <int... I>
void RegisterNumberedClasses(std::integer_sequence<int, I...>)
{
    (RegisterObjectClass<CNumberedClass<I>>((L"C" + std::to_wstring(I)).c_str()), ...);
}

template <int... I>
void WriteNumberedClasses(CArchive& archive, std::integer_sequence<int, I...>)
{
    CObject* objects[] = {new CNumberedClass<I>()...};
    for (CObject* object : objects)
    {
        archive.WriteObject(object);
        delete object;
    }
}

class CArchiveTest : public ::testing::Test
{
protected:
    // Runs once for the suite, so every test here can use the shared test classes and the 128
    // numbered ones without registering them itself.
    static void SetUpTestSuite()
    {
        RegisterArchiveTestClasses();
        RegisterNumberedClasses(std::make_integer_sequence<int, 128>());
    }
};

// Expects the action to raise the message key with the archive's name as its parameter.
template <class TAction>
void ExpectArchiveMessage(TAction action, const wchar_t* key)
{
    // The action must throw; reaching ADD_FAILURE means nothing was raised. The framework throws
    // exceptions as heap pointers, so the catch owns the exception and deletes it.
    try
    {
        action();
        ADD_FAILURE() << "nothing raised";
    }
    catch (CException* raised)
    {
        CMessageException* message = dynamic_cast<CMessageException*>(raised);
        EXPECT_NE(nullptr, message) << "not a message";
        if (message)
        {
            EXPECT_STREQ(key, message->GetMessageKey());
            // Parameter 0 is the name of the memory test file that the archive reads or writes.
            EXPECT_STREQ(L"memory.bin", message->GetParam(0));
        }
        delete raised;
    }
}
}  // namespace

// --- the bytes ---

TEST_F(CArchiveTest, ClassesAreNamedOnceThenReferencedByIndex)
{
    std::string bytes = ArchivedBytes(
        [](CArchive& archive)
        {
            CArchiveShape first, second;
            first.tag = 0xA1;
            second.tag = 0xA2;
            CArchiveLine line;
            archive.WriteObject(&first);
            archive.WriteObject(&second);
            archive.WriteObject(&line);
        });
    // A new class is written as the odd number 2*index+1, followed by its name length and name; a
    // later object of a known class is the even number 2*index. So the first shape is 01, its name
    // and tag A1; the second shape is only 00 and A2. The line, as the second new class, starts
    // with 03 and is followed by its default fields, all zero.
    EXPECT_EQ("01 05 53 68 61 70 65 A1 "
              "00 A2 "
              "03 04 4C 69 6E 65 00 00 00 00 00 00 00 00 00 00 00 00 00",
              Hex(bytes));
}

TEST_F(CArchiveTest, ANullObjectNamesTheEmptyClass)
{
    std::string bytes = ArchivedBytes(
        [](CArchive& archive)
        {
            archive.WriteObject(nullptr);
            archive.WriteObject(nullptr);
        });
    // The null object belongs to a class with an empty name: 01 00 defines it as class 0, and the
    // second null is just the reference 00.
    EXPECT_EQ("01 00 00", Hex(bytes));
    CMemoryTestFile file(bytes);
    CArchive archive;
    archive.OpenForLoading(&file);
    EXPECT_FALSE(archive.ReadObject());
    EXPECT_FALSE(archive.ReadObject());
    // Both nulls read back as empty pointers, and the reader has used exactly the three bytes.
    EXPECT_EQ(3, archive.GetPosition());
}

TEST_F(CArchiveTest, NullThenClassAGivesTheDocumentedBytes)
{
    // A class registered under the one-letter name "A".
    class CClassA : public CObject
    {
    public:
        // One payload byte, so the expected bytes end in 7E right after the class name.
        void Serialize(CArchive& archive) override { archive << BYTE(0x7E); }
    };
    RegisterObjectClass(L"A", typeid(CClassA), []() { return CCountedPtr<CObject>(new CClassA()); });
    std::string bytes = ArchivedBytes(
        [](CArchive& archive)
        {
            CClassA a;
            archive.WriteObject(nullptr);
            archive.WriteObject(&a);
        });
    // Removed right after writing, so the one-letter name does not stay registered for later
    // tests.
    UnregisterObjectClass(L"A");
    // 01 00 defines the null class as class 0. Class A is then class 1, written as 2*1+1 = 03,
    // followed by length 01, the letter and its payload byte.
    EXPECT_EQ("01 00 03 01 41 7E", Hex(bytes));
}

// Where errors are only reported, an object whose class cannot be named (unregistered, or
// named beyond ASCII) is written as a null object: a fresh reader finds one object in its
// place, and every object after it where it was written.
TEST_F(CArchiveTest, AnObjectWhoseClassCannotBeNamedIsWrittenAsANullObject)
{
    class CUnregistered : public CObject
    {
    public:
        void Serialize(CArchive& archive) override { archive << BYTE(0xEE); }
    };
    class CWideNamed : public CObject
    {
    public:
        void Serialize(CArchive& archive) override { archive << BYTE(0xDD); }
    };
    // A name containing a character above ASCII cannot be written, so this class is registered but
    // still cannot be named in the archive.
    RegisterObjectClass(L"Wid\u00E9", typeid(CWideNamed), []() { return CCountedPtr<CObject>(new CWideNamed()); });
    CErrorCapture capture(false);
    std::string bytes = ArchivedBytes(
        [](CArchive& archive)
        {
            CArchiveShape first, second;
            first.tag = 0xA1;
            second.tag = 0xA2;
            CUnregistered unregistered;
            CWideNamed wide;
            archive.WriteObject(&first);
            archive.WriteObject(&unregistered);
            archive.WriteObject(&wide);
            archive.WriteObject(&wide);
            archive.WriteObject(&second);
        });
    UnregisterObjectClass(L"Wid\u00E9");
    // Trace: the first shape is 01 05, its name and A1. The unregistered object becomes a new
    // empty-named class 1, written 03 00. Both writes of the wide-named object become references
    // to that class, 02 02. The second shape is 00 A2. The payload bytes EE and DD never appear.
    EXPECT_EQ("01 05 53 68 61 70 65 A1 03 00 02 02 00 A2", Hex(bytes));
    // One report for the unregistered object and one for each of the two writes of the wide-named
    // object.
    EXPECT_EQ(3u, capture.Shown().size()) << "each failed name is reported";

    CMemoryTestFile file(bytes);
    CArchive archive;
    archive.OpenForLoading(&file);
    CCountedPtr<CObject> read[5];
    for (CCountedPtr<CObject>& object : read)
        object = archive.ReadObject();
    for (int i : {1, 2, 3})
        EXPECT_FALSE(read[i]) << "object " << i << " reads as null";
    for (int i : {0, 4})
    {
        CArchiveShape* shape = dynamic_cast<CArchiveShape*>(read[i].Get());
        ASSERT_NE(nullptr, shape) << "object " << i;
        EXPECT_EQ(i ? 0xA2 : 0xA1, shape->tag);
    }
    EXPECT_EQ(static_cast<INT64>(bytes.size()), archive.GetPosition());
}

namespace
{
// Two distinct subclasses of the shape type, used only to tell which class a registry name
// creates.
class CKeptName : public CArchiveShape
{
};
class CTakenName : public CArchiveShape
{
};
}  // namespace

// An object is written under a name that still makes its own class: a class known under
// two names is written under the one that stays when the other is unregistered, and a
// name given to another class is never written for the class it named before, so no
// object comes back as a different class.
TEST_F(CArchiveTest, ObjectsAreWrittenOnlyUnderANameThatMakesTheirClass)
{
    // CKeptName gets two names; removing New must leave Old as the name it is written under.
    RegisterObjectClass<CKeptName>(L"Old");
    RegisterObjectClass<CKeptName>(L"New");
    UnregisterObjectClass(L"New");
    auto writeKept = [](CArchive& archive)
    {
        CKeptName kept;
        kept.tag = 0x4B;
        archive.WriteObject(&kept);
    };
    std::string bytes = ArchivedBytes(writeKept);
    // 01 defines class 0, followed by length 03, the three-letter name and the tag 4B.
    EXPECT_EQ("01 03 4F 6C 64 4B", Hex(bytes)) << "written as \"Old\"";
    {
        CMemoryTestFile file(bytes);
        CArchive archive;
        archive.OpenForLoading(&file);
        CCountedPtr<CObject> read = archive.ReadObject();
        ASSERT_NE(nullptr, dynamic_cast<CKeptName*>(read.Get()));
        EXPECT_EQ(0x4B, static_cast<CKeptName*>(read.Get())->tag);
    }

    // Old now creates CTakenName, so a CKeptName written under Old would read back as the wrong
    // class. With no name left, the object has to become a null object.
    RegisterObjectClass<CTakenName>(L"Old");
    CErrorCapture capture(false);
    bytes = ArchivedBytes(writeKept);
    // Only the null class definition 01 00 is written; the tag is dropped.
    EXPECT_EQ("01 00", Hex(bytes)) << "the class has no name left to be written under: a null object";
    EXPECT_EQ(1u, capture.Shown().size());
    // Clears Old from the registry so later tests do not see it.
    UnregisterObjectClass(L"Old");
}

TEST_F(CArchiveTest, The128thClassNeedsTheLongFormOnlyWhenNamed)
{
    std::string bytes = ArchivedBytes(
        [](CArchive& archive)
        {
            WriteNumberedClasses(archive, std::make_integer_sequence<int, 128>());
            // A second object of class 127, written after all 128 classes are named, to check the
            // reference form.
            CNumberedClass<127> again;
            archive.WriteObject(&again);
        });
    // Classes 0..126 take 1 + 1 + name bytes each; then 127 in the long form, then FE.
    size_t at = 0;
    // Class i is new at this point, so its reference byte is 2*i+1: 1, 3, up to 253 for i = 126.
    // All of these are below FF and therefore take one byte.
    for (int i = 0; i < 127; ++i)
    {
        std::string name = "C" + std::to_string(i);
        ASSERT_EQ(static_cast<char>(2 * i + 1), bytes[at]) << i;
        ASSERT_EQ(static_cast<char>(name.size()), bytes[at + 1]) << i;
        ASSERT_EQ(name, bytes.substr(at + 2, name.size())) << i;
        at += 2 + name.size();
    }
    // Class 127 gives 2*127+1 = 255, which no longer fits the one-byte form: FF, then 255 as four
    // little-endian bytes, then length 04 and C127. The repeated object is the reference 2*127 =
    // 254, which still fits in one byte as FE.
    EXPECT_EQ("FF FF 00 00 00 04 43 31 32 37 FE", Hex(bytes.substr(at)));

    // And back: the 128 classes and the repeated one come out as what they were.
    CMemoryTestFile file(bytes);
    CArchive archive;
    archive.OpenForLoading(&file);
    // Reading must resolve both the long-form definition and the one-byte reference back to the
    // registered names.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(L"C" + std::to_wstring(i), std::wstring(GetObjectClassName(archive.ReadObject().Get())));
    EXPECT_EQ(L"C127", std::wstring(GetObjectClassName(archive.ReadObject().Get())));
}

TEST_F(CArchiveTest, CompactIntegersAndStringLengths)
{
    struct SCase
    {
        int value;
        const char* bytes;
    } cases[] = {
        {0, "00"}, {254, "FE"}, {255, "FF FF 00 00 00"}, {-1, "FF FF FF FF FF"}, {0x12345678, "FF 78 56 34 12"},
    };
    // Values 0..254 take one byte. 255 and any negative value take the marker FF followed by four
    // little-endian bytes, so 0x12345678 becomes FF 78 56 34 12 and -1 becomes five FF bytes.
    for (const SCase& c : cases)
    {
        std::string bytes = ArchivedBytes([&](CArchive& archive) { archive.WriteCompactInt(c.value); });
        EXPECT_EQ(c.bytes, Hex(bytes)) << c.value;
        CMemoryTestFile file(bytes);
        CArchive archive;
        archive.OpenForLoading(&file);
        EXPECT_EQ(c.value, archive.ReadCompactInt());
    }
    // String lengths use the same compact form: 255 characters need the five-byte length, while
    // 254 still fit in the single byte FE.
    std::string text255(255, 'x');
    std::string stored = ArchivedBytes([&](CArchive& archive) { archive.WriteArchiveString(CString(text255.c_str())); });
    EXPECT_EQ("FF FF 00 00 00", Hex(stored.substr(0, 5)));
    // The characters follow the length unchanged, with no terminator.
    EXPECT_EQ(text255, stored.substr(5));
    EXPECT_EQ("FE", Hex(ArchivedBytes([&](CArchive& archive)
                               { archive.WriteArchiveString(CString(std::string(254, 'y').c_str())); })
                          .substr(0, 1)));
}

// --- buffering and positions ---

TEST_F(CArchiveTest, A4095ByteWriteStaysBufferedA4096ByteWriteReachesTheFile)
{
    // The write buffer holds 4096 bytes. A write one byte short of that stays in memory until
    // Close; a write that fills the buffer is passed to the file at once.
    std::string block(4096, 'b');
    {
        CMemoryTestFile file;
        CArchive archive;
        archive.Open(&file);
        archive.Write(block.data(), 4095);
        // Nothing has reached the file yet, so Close must be what writes the buffered bytes.
        EXPECT_EQ(0u, file.Bytes().size());
        EXPECT_EQ(4095, archive.GetBufferedCount());
        archive.Close();
        EXPECT_EQ(4095u, file.Bytes().size());
    }
    {
        CMemoryTestFile file;
        CArchive archive;
        archive.Open(&file);
        archive.Write(block.data(), 4096);
        EXPECT_EQ(4096u, file.Bytes().size());
        EXPECT_EQ(0, archive.GetBufferedCount());
        // GetLength counts the bytes already in the file, here all 4096 of them.
        EXPECT_EQ(4096, archive.GetLength());
    }
}

TEST_F(CArchiveTest, PositionIsTheSameBeforeAndAfterFlush)
{
    CMemoryTestFile file;
    CArchive archive;
    archive.Open(&file);
    archive.Write("0123456789", 10);
    // The position counts every byte written through the archive, whether it is still buffered or
    // already in the file.
    EXPECT_EQ(10, archive.GetPosition());
    archive.Flush();
    EXPECT_EQ(10, archive.GetPosition());
    EXPECT_EQ("0123456789", file.Bytes());
}

TEST_F(CArchiveTest, LoadingReadsAheadAndFlushGivesTheRestBack)
{
    std::string bytes;
    // Byte i is i*7 modulo 256. Since 7 is odd, the pattern repeats only every 256 bytes, so a
    // read from a wrong offset within that span shows up as a mismatch.
    for (int i = 0; i < 10000; ++i)
        bytes += static_cast<char>(i * 7);
    CMemoryTestFile file(bytes);
    CArchive archive;
    archive.OpenForLoading(&file);
    char small[3];
    // Even a 3-byte read fills the whole 4096-byte buffer from the file, leaving the file ahead of
    // the archive's position.
    archive.Read(small, 3);
    EXPECT_EQ(bytes.substr(0, 3), std::string(small, 3));
    EXPECT_EQ(3, archive.GetPosition());
    EXPECT_EQ(4096, file.GetPosition()) << "one buffer read ahead";
    // A read larger than the buffer goes past it to the file.
    std::string large(5000, '\0');
    archive.Read(&large[0], 5000);
    EXPECT_EQ(bytes.substr(3, 5000), large);
    // The archive position advances by exactly the 5000 bytes requested, however many of them came
    // from the buffer.
    EXPECT_EQ(5003, archive.GetPosition());
    // Flush in loading mode moves the file back to the archive's position, so other users of the
    // file continue at 5003 instead of after the read-ahead.
    archive.Flush();
    EXPECT_EQ(5003, file.GetPosition());
    archive.Read(small, 3);
    EXPECT_EQ(bytes.substr(5003, 3), std::string(small, 3));
    // The 3-byte read has read ahead again; Close must rewind the file to the archive's position,
    // just as Flush does.
    archive.Close();
    EXPECT_EQ(5006, file.GetPosition()) << "closing gives the read-ahead back";
}

TEST_F(CArchiveTest, ReadingPastTheEndIsTheEndOfFileError)
{
    // Three bytes, one short of the four requested.
    CMemoryTestFile file("abc");
    CArchive archive;
    archive.OpenForLoading(&file);
    char four[4];
    ExpectFileException([&]() { archive.Read(four, 4); },
                        [](CFileException& e)
                        {
                            EXPECT_EQ(FILE_ERROR_END_OF_FILE, e.GetKind());
                            // The end-of-file error carries the name of the file.
                            EXPECT_STREQ(L"memory.bin", e.GetFileName());
                        });
}

TEST_F(CArchiveTest, MisuseIsAnInternalErrorOfTheArchive)
{
    CErrorCapture capture(true);
    CMemoryTestFile file;
    CArchive archive;
    char byte = 0;
    // Each misuse is an internal error whose text names the archive: writing or asking for the
    // position before Open, reading from an archive opened for writing, a negative byte count, and
    // opening again while already open.
    EXPECT_INTERNAL_ERROR(archive.Write(&byte, 1), "archive");
    EXPECT_INTERNAL_ERROR(archive.GetPosition(), "archive");
    archive.Open(&file);
    EXPECT_INTERNAL_ERROR(archive.Read(&byte, 1), "archive");
    EXPECT_INTERNAL_ERROR(archive.Write(&byte, -1), "archive");
    EXPECT_INTERNAL_ERROR(archive.OpenForLoading(&file), "archive");
}

// --- objects through a file ---

TEST_F(CArchiveTest, ObjectsRoundTripThroughAFile)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Path(L"objects.bin");
    std::string longName(6000, 'n');  // larger than the buffer: read straight from the file
    {
        CCountedPtr<CArchiveGroup> group(new CArchiveGroup());
        for (int i = 0; i < 300; ++i)
        {
            CArchiveShape* shape = new CArchiveShape();
            // Tags wrap at 256, so members 256 to 299 repeat tags 0 to 43; the check below casts
            // the same way.
            shape->tag = static_cast<BYTE>(i);
            group->members.Add(CCountedPtr<CObject>(shape));
        }
        CArchiveLine* line = new CArchiveLine();
        line->from = -5;
        // A value above 32 bits checks that to is kept at full width.
        line->to = 0x123456789ALL;
        line->name = longName.c_str();
        group->members.Add(CCountedPtr<CObject>(line));
        // An empty member, which must read back as a null entry.
        group->members.Add(CCountedPtr<CObject>());
        CFile file(path, OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS);
        CArchive archive;
        archive.Open(&file);
        archive.WriteObject(group.Get());
        // Close writes the buffered rest to the file before the file object goes out of scope.
        archive.Close();
    }
    CFile file(path, OPEN_READ | OPEN_SHARE_READ);
    CArchive archive;
    archive.OpenForLoading(&file);
    CCountedPtr<CObject> read = archive.ReadObject();
    CArchiveGroup* group = dynamic_cast<CArchiveGroup*>(read.Get());
    ASSERT_NE(nullptr, group);
    // 300 shapes, the line and the null.
    ASSERT_EQ(302, group->members.GetCount());
    for (int i = 0; i < 300; ++i)
    {
        CArchiveShape* shape = dynamic_cast<CArchiveShape*>(group->members[i].Get());
        ASSERT_NE(nullptr, shape) << i;
        EXPECT_EQ(static_cast<BYTE>(i), shape->tag);
    }
    CArchiveLine* line = dynamic_cast<CArchiveLine*>(group->members[300].Get());
    ASSERT_NE(nullptr, line);
    EXPECT_EQ(-5, line->from);
    EXPECT_EQ(0x123456789ALL, line->to);
    EXPECT_EQ(longName, line->name.GetString());
    EXPECT_FALSE(group->members[301]);
    // After reading, the returned pointer holds the only reference, so the archive keeps none of
    // the objects it created.
    EXPECT_EQ(1, read->GetRefCount());
}

// Two classes spelled alike in the unnamed namespaces of two source files are two types:
// each keeps its own name through registration, creation by name and an archive.
TEST(ArchiveClassRegistry, ClassesSpelledAlikeInTwoUnnamedNamespacesKeepTheirOwnNames)
{
    // Each helper is defined in its own source file, whose unnamed namespace holds a class with
    // the same spelling; registering both must not let one replace the other.
    RegisterFirstSpelledAlike();
    RegisterSecondSpelledAlike();
    CCountedPtr<CObject> first = MakeFirstSpelledAlike(7);
    CCountedPtr<CObject> second = MakeSecondSpelledAlike("seven");
    EXPECT_EQ(L"FirstSpelledAlike", std::wstring(GetObjectClassName(first.Get())));
    EXPECT_EQ(L"SecondSpelledAlike", std::wstring(GetObjectClassName(second.Get())));

    CCountedPtr<CObject> madeFirst = CreateObject(L"FirstSpelledAlike");
    CCountedPtr<CObject> madeSecond = CreateObject(L"SecondSpelledAlike");
    EXPECT_TRUE(IsFirstSpelledAlike(madeFirst.Get(), nullptr));
    EXPECT_TRUE(IsSecondSpelledAlike(madeSecond.Get(), nullptr));
    EXPECT_EQ(L"FirstSpelledAlike", std::wstring(GetObjectClassName(madeFirst.Get())));
    EXPECT_EQ(L"SecondSpelledAlike", std::wstring(GetObjectClassName(madeSecond.Get())));

    // The first object is written twice, so its second write is a class reference that must still
    // resolve to the first class.
    CMemoryTestFile file(ArchivedBytes([&](CArchive& archive) {
        archive.WriteObject(first.Get());
        archive.WriteObject(second.Get());
        archive.WriteObject(first.Get());
    }));
    CArchive archive;
    archive.OpenForLoading(&file);
    CCountedPtr<CObject> read[3] = {archive.ReadObject(), archive.ReadObject(), archive.ReadObject()};
    int number = 0;
    CString text;
    EXPECT_TRUE(IsFirstSpelledAlike(read[0].Get(), &number));
    EXPECT_EQ(7, number);
    EXPECT_TRUE(IsSecondSpelledAlike(read[1].Get(), &text));
    EXPECT_STREQ("seven", text.GetString());
    EXPECT_TRUE(IsFirstSpelledAlike(read[2].Get(), &number));
    EXPECT_EQ(7, number);
    // Unregistering the first class must leave the second class's name intact.
    UnregisterFirstSpelledAlike();
    EXPECT_EQ(L"SecondSpelledAlike", std::wstring(GetObjectClassName(second.Get())))
        << "forgetting one class leaves the other";
    UnregisterSecondSpelledAlike();
}

// --- corrupt input ---

TEST_F(CArchiveTest, CorruptClassReferencesAndLengthsAreBadArchives)
{
    CErrorCapture capture(true);
    // Each input goes wrong at the first or the second object. ReadObject is called twice below so
    // that errors in the second object are reached too.
    const char* cases[] = {
        "\x03",                              // a new class must be index 0 first
        "\x00",                              // a known class, but none was named
        "\x01\x05Shape\x00\x02",             // index 1 referenced before it was named
        "\xFF\xFF\xFF\xFF\xFF",              // a negative reference
        "\x01\xFF\xFF\xFF\xFF\xFF",          // a class name of length -1
        "\x01\x06Shape\x00\x07",             // a NUL in a name: not the class "Shape"
        "\x01\x05Shap\xE9\x07",              // a byte above 127 in a name
    };
    // The lengths are given explicitly because the literals contain NUL bytes that would cut a
    // strlen short. For example, the third case is 1 + 1 + 5 + 1 + 1 = 9 bytes.
    size_t sizes[] = {1, 1, 9, 5, 6, 9, 8};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
    {
        CMemoryTestFile file(std::string(cases[i], sizes[i]));
        CArchive archive;
        archive.OpenForLoading(&file);
        ExpectArchiveMessage(
            [&]()
            {
                archive.ReadObject();
                archive.ReadObject();
            },
            L"ERR_BAD_ARCHIVE");
    }
    // FF followed by four FF bytes is the compact form of -1, read here as a string length.
    CMemoryTestFile file(std::string("\xFF\xFF\xFF\xFF\xFF", 5));
    CArchive archive;
    archive.OpenForLoading(&file);
    CString text("kept?");
    ExpectArchiveMessage([&]() { archive.ReadArchiveString(text); }, L"ERR_BAD_ARCHIVE");
    // The failed read leaves the target string empty rather than keeping its earlier text.
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(CArchiveTest, AHugeLengthOnASmallFileFailsWithoutReservingIt)
{
    // FF marks the long form; the four bytes FF FF 7F 7F read little-endian give 0x7F7FFFFF, a
    // length of about 2.1 billion, while only 15 bytes follow.
    std::string bytes("\xFF\xFF\xFF\x7F\x7F", 5);
    bytes += std::string(15, 'z');  // 20 bytes in all
    CMemoryTestFile file(bytes);
    LONG baseline = GetPrivateHeapManager().GetByteCount();
    LONG largest = baseline;
    // Samples heap usage on each read from the file and keeps the peak.
    file.onRead = [&]()
    {
        LONG now = GetPrivateHeapManager().GetByteCount();
        if (now > largest)
            largest = now;
    };
    CArchive archive;
    archive.OpenForLoading(&file);
    CString text;
    ExpectFileException([&]() { archive.ReadArchiveString(text); },
                        [](CFileException& e) { EXPECT_EQ(FILE_ERROR_END_OF_FILE, e.GetKind()); });
    // The string must not be allocated at its claimed length before the bytes arrive, so the peak
    // stays under 1 MiB.
    EXPECT_LT(largest - baseline, 1 << 20) << "memory grew before the bytes were there";
    // The end of the file has to be found within three reads of it.
    EXPECT_LE(file.reads, 3);
}

// The key's texts name the class in their first parameter ("No loaded module provides the
// class %0."): the class is the first parameter, the archive the second.
TEST_F(CArchiveTest, AnUnknownClassNeedsAModule)
{
    CErrorCapture capture(true);
    // 01 defines class 0 under the seven-letter name Unknown, which no registered class has.
    CMemoryTestFile file(std::string("\x01\x07Unknown", 9));
    CArchive archive;
    archive.OpenForLoading(&file);
    try
    {
        archive.ReadObject();
        ADD_FAILURE() << "nothing raised";
    }
    catch (CException* raised)
    {
        CMessageException* message = dynamic_cast<CMessageException*>(raised);
        ASSERT_NE(nullptr, message) << "not a message";
        EXPECT_STREQ(L"ERR_NO_MODULE_LOADED_FOR_CLASS", message->GetMessageKey());
        // The class name comes first and the archive's file name second, matching the key's text.
        EXPECT_STREQ(L"Unknown", message->GetParam(0));
        EXPECT_STREQ(L"memory.bin", message->GetParam(1));
        delete raised;
    }
}

TEST_F(CArchiveTest, WhereErrorsAreOnlyReportedCorruptObjectsReadAsNull)
{
    CErrorCapture capture(false);
    // 03 claims class 1 before any class 0 exists, and the following bytes define an unknown
    // class. Each read yields null and one report, and the first report names the file.
    CMemoryTestFile file(std::string("\x03\x01\x07Unknown", 10));
    CArchive archive;
    archive.OpenForLoading(&file);
    EXPECT_FALSE(archive.ReadObject());
    EXPECT_FALSE(archive.ReadObject());
    ASSERT_EQ(2u, capture.Shown().size());
    EXPECT_NE(nullptr, wcsstr(capture.Shown()[0].text, L"memory.bin"));
}

// --- nesting ---

namespace
{
// The bytes of a chain of links, each holding the next, the last one holding null.
std::string LinkChainBytes(int links)
{
    // 01 04 Link defines the link class as class 0 for the first link. Each further link is the
    // one-byte reference 00, and the last link's null next is the new empty class 1, written 03
    // 00. For three links this gives 01 04 Link 00 00 03 00.
    std::string bytes("\x01\x04Link", 6);
    // The caller passes at least one link; links - 1 then counts the references that follow the
    // first.
    bytes.append(static_cast<size_t>(links - 1), '\x00');
    bytes += std::string("\x03\x00", 2);
    return bytes;
}

// A chain of links made in memory, the first one returned.
CCountedPtr<CArchiveLink> MakeLinkChain(int links)
{
    // Each link is held by the one before it through next; the caller holds only the first.
    CCountedPtr<CArchiveLink> first(new CArchiveLink());
    CArchiveLink* last = first.Get();
    for (int i = 1; i < links; ++i)
    {
        CArchiveLink* next = new CArchiveLink();
        last->next = next;
        last = next;
    }
    return first;
}

int CountLinks(const CObject* object)
{
    int links = 0;
    // Follows next until it reaches null, treating every object in the chain as a link.
    for (; object; object = static_cast<const CArchiveLink*>(object)->next.Get())
        ++links;
    return links;
}
}  // namespace

// A damaged archive can nest objects as deep as it has bytes: the reader must refuse it
// instead of running out of stack.
TEST_F(CArchiveTest, ObjectsNestedTooDeepAreABadArchive)
{
    // The deepest chain the reader accepts. One more link must fail, and 300000 links, far beyond
    // the limit, must fail too instead of exhausting the stack.
    const int deepest = CArchive::kMaxObjectNesting;
    struct SCase
    {
        int links;
        bool readable;
    };
    const SCase cases[] = {{deepest, true}, {deepest + 1, false}, {300000, false}};
    CErrorCapture capture(true);
    for (const SCase& c : cases)
    {
        CMemoryTestFile file(LinkChainBytes(c.links));
        CArchive archive;
        archive.OpenForLoading(&file);
        if (c.readable)
        {
            CCountedPtr<CObject> chain = archive.ReadObject();
            EXPECT_EQ(c.links, CountLinks(chain.Get()));
            // The whole chain was consumed.
            EXPECT_EQ(static_cast<INT64>(file.Bytes().size()), archive.GetPosition());
        }
        else
        {
            ExpectArchiveMessage([&]() { archive.ReadObject(); }, L"ERR_BAD_ARCHIVE");
        }
    }
}

// A graph too deep for the reader, or one that holds itself, is refused by the writer as
// well (no stack overflow); where that is only reported, a null object stands in, so that
// what was written reads back.
TEST_F(CArchiveTest, ObjectsNestedTooDeepOrInACycleAreNotWritten)
{
    const int deepest = CArchive::kMaxObjectNesting;
    // At the limit, the writer produces exactly the bytes the reader accepts.
    EXPECT_EQ(LinkChainBytes(deepest),
              ArchivedBytes([&](CArchive& archive) { archive.WriteObject(MakeLinkChain(deepest).Get()); }));

    CCountedPtr<CArchiveLink> cycle = MakeLinkChain(2);
    // The second link's next points back at the first, closing a two-link cycle.
    static_cast<CArchiveLink*>(cycle->next.Get())->next = cycle.Get();
    CCountedPtr<CArchiveLink> tooDeep = MakeLinkChain(deepest + 1);
    for (CObject* graph : {static_cast<CObject*>(tooDeep.Get()), static_cast<CObject*>(cycle.Get())})
    {
        CErrorCapture capture(true);
        CMemoryTestFile file;
        CArchive archive;
        archive.Open(&file);
        ExpectArchiveMessage([&]() { archive.WriteObject(graph); }, L"ERR_BAD_ARCHIVE");
        // Abort discards the half-written archive after the refused write.
        archive.Abort();
    }

    std::string written;
    {
        CErrorCapture capture(false);
        // With errors only reported, the cycle is followed down to the nesting limit and a null
        // object is written there, so the output equals a chain of exactly deepest links.
        written = ArchivedBytes([&](CArchive& archive) { archive.WriteObject(cycle.Get()); });
        EXPECT_EQ(1u, capture.Shown().size());
    }
    EXPECT_EQ(LinkChainBytes(deepest), written);
    // Breaking the cycle lets the counted links be released when the test's pointers go away.
    static_cast<CArchiveLink*>(cycle->next.Get())->next.Reset();
}

// An archive saved to disk or to the in-memory file system and read back whole, then every
// shorter piece of it: each cut ends in a framework error (or, where errors are only
// reported, in an incomplete result), never in a crash or in a read past the bytes given.
TEST_F(CArchiveTest, ArchivesCutAtEveryByteFailCleanlyOnDiskAndInMemory)
{
    // Mixes an object graph, a compact integer and a string, so the cuts below land inside every
    // kind of field.
    const std::string bytes = ArchivedBytes(
        [](CArchive& archive)
        {
            CCountedPtr<CArchiveGroup> group(new CArchiveGroup());
            CArchiveLine* line = new CArchiveLine();
            line->from = 300;
            line->to = -5;
            line->name = std::string(300, 'q').c_str();  // a long-form length
            group->members.Add(CCountedPtr<CObject>(line));
            group->members.Add(CCountedPtr<CObject>());
            group->members.Add(CCountedPtr<CObject>(new CArchiveShape()));
            archive.WriteObject(group.Get());
            archive.WriteCompactInt(1000);
            archive.WriteArchiveString(CString("tail"));
        });
    CErrorCapture capture(true);
    enum EOutcome { COMPLETE, INCOMPLETE, RAISED };
    // Reads the content back and classifies it: COMPLETE only if every value matches, RAISED if a
    // framework exception escaped, INCOMPLETE otherwise.
    auto readBack = [](const CUnicodeString& path, bool reportOnly)
    {
        CFile file(path, OPEN_READ | OPEN_SHARE_READ);
        CArchive archive;
        archive.OpenForLoading(&file);
        // With reportOnly set, errors are reported instead of thrown, so a cut can end in
        // INCOMPLETE. The flag is reset before Close so that later reads raise again.
        SetNoThrowFlag(reportOnly);
        EOutcome outcome = INCOMPLETE;
        try
        {
            CCountedPtr<CObject> group = archive.ReadObject();
            int number = archive.ReadCompactInt();
            CString tail;
            archive.ReadArchiveString(tail);
            CArchiveGroup* read = dynamic_cast<CArchiveGroup*>(group.Get());
            if (read && read->members.GetCount() == 3 && number == 1000 && tail == "tail")
                outcome = COMPLETE;
        }
        catch (CException* error)
        {
            delete error;
            outcome = RAISED;
        }
        SetNoThrowFlag(false);
        archive.Close();
        return outcome;
    };
    auto write = [](const CUnicodeString& path, const std::string& content)
    {
        CFile file(path, OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS);
        // Empty content skips Write, so the cut at 0 leaves an empty file.
        if (!content.empty())
            file.Write(content.data(), static_cast<int>(content.size()));
        file.Close();
    };
    CScratchFolder folder;
    const CUnicodeString inMemory = L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\archive cuts";
    // The in-memory file system needs the folder to exist before files are created in it.
    GetFileSystemForPath(inMemory)->CreateDirectory(inMemory, false);
    const CUnicodeString paths[] = {folder.Path(L"cut archive.bin"), inMemory + L"\\cut archive.bin"};
    for (const CUnicodeString& path : paths)
    {
        write(path, bytes);
        EXPECT_EQ(COMPLETE, readBack(path, false)) << Narrow(path);
        // Every prefix from 0 to size-1 bytes is tried. With errors raised, each must throw; with
        // errors only reported, none may read as complete.
        for (size_t cut = 0; cut < bytes.size(); ++cut)
        {
            write(path, bytes.substr(0, cut));
            EXPECT_EQ(RAISED, readBack(path, false)) << Narrow(path) << " cut at " << cut;
            EXPECT_NE(COMPLETE, readBack(path, true)) << Narrow(path) << " cut at " << cut;
        }
    }
    // Removes the in-memory folder and its file so later tests start without them.
    DeleteDirectoryTree(GetFileSystemForPath(inMemory), inMemory, true);
}
