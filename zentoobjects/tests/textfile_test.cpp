// Text files, the archive's storing side and the text stream: byte-order marks, the
// line scanner (every break kind, breaks split across buffer refills, incomplete
// trailing bytes), writing in each encoding, the narrow readers, and failed flushes.
#include "cappedfilesystem.h"
#include "errorcapture.h"
#include "filetestutils.h"
#include "scratchfolder.h"
#include "texttestutils.h"
#include "textstream.h"
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{
typedef std::vector<std::wstring> WideLines;

const std::string kBomUtf16LE = "\xFF\xFE";
const std::string kBomUtf16BE = "\xFE\xFF";
const std::string kBomUtf8 = "\xEF\xBB\xBF";

WideLines ToWide(const CTextLines& lines)
{
    WideLines result;
    for (int i = 0; i < lines.GetCount(); ++i)
        result.push_back(Wide(lines[i]));
    return result;
}

CTextLines ToLines(const WideLines& lines)
{
    CTextLines result;
    for (const std::wstring& line : lines)
        result.Add(CUnicodeString(line.c_str()));
    return result;
}

WideLines ReadLinesOf(const CUnicodeString& path, UINT defaultCodePage)
{
    CTextFile file(path, TEXT_FILE_READ, defaultCodePage);
    CTextLines lines;
    file.ReadLines(lines);
    return ToWide(lines);
}

// A file object in memory whose writes can be made to fail.
class CMemoryFile : public CBaseFile
{
public:
    CUnicodeString GetFileName() const override { return L"memory.bin"; }
    int Read(void* buffer, int count) override
    {
        int available = static_cast<int>(bytes.size() - position);
        int taken = count < available ? count : available;
        memcpy(buffer, bytes.data() + position, taken);
        position += taken;
        return taken;
    }
    void Write(const void* buffer, int count) override
    {
        ++writeCalls;
        if (failWrites)
            ThrowFileError(ERROR_DISK_FULL, GetFileName());
        if (bytes.size() < position + count)
            bytes.resize(position + count);
        memcpy(&bytes[position], buffer, count);
        position += count;
    }
    INT64 GetPosition() override { return position; }
    INT64 Seek(INT64 offset, int origin) override
    {
        INT64 base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? position : bytes.size();
        position = static_cast<size_t>(base + offset);
        return position;
    }
    void SetLength(INT64 length) override { bytes.resize(static_cast<size_t>(length)); }
    INT64 GetLength() override { return bytes.size(); }
    void Abort() override {}
    void Flush() override {}
    void Close() override {}

    std::string bytes;
    size_t position = 0;
    int writeCalls = 0;
    bool failWrites = false;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }
std::wstring Repeat(wchar_t c, size_t count) { return std::wstring(count, c); }
}  // namespace

// --- reading: the line scanner ---

struct SLineCase
{
    const char* name;
    std::string bytes;
    UINT defaultCodePage;
    WideLines lines;
};

TEST(TextFileRead, SplitsLinesAsTheScannerRulesSay)
{
    const SLineCase cases[] = {
        {"CR CR is two breaks", "a\r\rb", 1252, {L"a", L"", L"b"}},
        {"CR LF is one break", "a\r\nb", 1252, {L"a", L"b"}},
        {"LF CR is two breaks", "a\n\rb", 1252, {L"a", L"", L"b"}},
        {"a final break adds no line", "a\n", 1252, {L"a"}},
        {"a final CR adds no line", "a\r", 1252, {L"a"}},
        {"VT and FF break", "a\vb\fc", 1252, {L"a", L"b", L"c"}},
        {"blank lines are kept", "\n\na\n\n", 1252, {L"", L"", L"a", L""}},
        {"an empty file has no line", "", 1252, {}},
        {"a mark alone has no line", kBomUtf16LE, 1252, {}},
        {"code page bytes", "gr\xFC\xDF\r\nx", 1252, {L"gr\u00FC\u00DF", L"x"}},
        {"EF BB without BF is default code page from byte 0", "\xEF\xBBx", 1252, {L"\u00EF\u00BBx"}},
        {"UTF-16LE", kBomUtf16LE + Utf16Bytes(L"a\r\nb\u2028c\rd"), 1252, {L"a", L"b", L"c", L"d"}},
        {"UTF-16BE", kBomUtf16BE + Utf16Bytes(L"\u4E2Da\r\nb\u2029c", true), 1252, {L"\u4E2Da", L"b", L"c"}},
        {"UTF-16 U+0085 is no break", kBomUtf16LE + Utf16Bytes(L"a\u0085b"), 1252, {L"a\u0085b"}},
        {"UTF-16 odd trailing byte is dropped", kBomUtf16LE + Utf16Bytes(L"a\nb") + "c", 1252, {L"a", L"b"}},
        {"UTF-8 U+2028 breaks", kBomUtf8 + Utf8Bytes(L"one\u2028two"), 1252, {L"one", L"two"}},
        {"UTF-8 U+2029 breaks", kBomUtf8 + Utf8Bytes(L"one\u2029two"), 1252, {L"one", L"two"}},
        {"UTF-8 U+0085 does not break", kBomUtf8 + Utf8Bytes(L"one\u0085two"), 1252, {L"one\u0085two"}},
        {"UTF-8 four-byte sequence", kBomUtf8 + Utf8Bytes(L"x\U0001F600y\nz"), 1252, {L"x\U0001F600y", L"z"}},
        {"UTF-8 two bytes of three at the end are dropped", kBomUtf8 + "ab\xE2\x82", 1252, {L"ab"}},
        {"UTF-8 without mark in code page 65001", Utf8Bytes(L"\u00E9\u2028x"), 65001, {L"\u00E9", L"x"}},
    };
    CScratchFolder folder;
    for (const SLineCase& c : cases)
    {
        CUnicodeString path = folder.Write(L"lines.txt", c.bytes);
        EXPECT_EQ(c.lines, ReadLinesOf(path, c.defaultCodePage)) << c.name;
    }
}

// A damaged sequence is one replacement character; it never takes the line break behind
// it, and the lines after it are kept. (Only at the very end of the file are the bytes of
// a cut sequence dropped.)
TEST(TextFileRead, DamagedSequencesKeepTheBreaksAndLinesBehindThem)
{
    const SLineCase cases[] = {
        {"UTF-8 cut two-byte sequence before LF", kBomUtf8 + "Caf\xC3\nnext", 1252, {L"Caf\uFFFD", L"next"}},
        {"UTF-8 cut three-byte sequence before CR LF", kBomUtf8 + "a\xE2\x80\r\nb", 1252, {L"a\uFFFD", L"b"}},
        {"UTF-8 cut four-byte sequence before LF", kBomUtf8 + "a\xF0\x9F\x98\nb", 1252, {L"a\uFFFD", L"b"}},
        {"UTF-8 lead byte before a whole sequence", kBomUtf8 + "a\xC3\xC3\xA9\nb", 1252, {L"a\uFFFD\u00E9", L"b"}},
        {"UTF-8 stray continuation byte", kBomUtf8 + "a\x80\nb", 1252, {L"a\uFFFD", L"b"}},
        {"UTF-8 line feed spelled in two bytes is no break", kBomUtf8 + "a\xC0\x8A" "b", 1252, {L"a\uFFFD\uFFFDb"}},
        {"UTF-8 cut sequence before U+2028", kBomUtf8 + "a\xE2" + Utf8Bytes(L"\u2028b"), 1252, {L"a\uFFFD", L"b"}},
        {"UTF-8 in code page 65001 without mark", "x\xC3\ny", 65001, {L"x\uFFFD", L"y"}},
        {"UTF-8 four-byte lead before two characters", kBomUtf8 + "a\xF0" "bc\nd", 1252, {L"a\uFFFDbc", L"d"}},
        {"UTF-8 cut four-byte sequence before one character", kBomUtf8 + "a\xF0\x9F" "b\nc", 1252, {L"a\uFFFDb", L"c"}},
        {"UTF-8 four-byte lead before the last characters", kBomUtf8 + "a\n\xF4" "bc", 1252, {L"a", L"\uFFFDbc"}},
        {"code page 932 cut character at the end", "abc\x82", 932, {L"abc\uFFFD"}},
        {"code page 932 cut character before CR LF", "abc\x82\r\ndef", 932, {L"abc\uFFFD", L"def"}},
        {"code page 932 whole characters", "\x82\xA0\r\n\x82\xA2", 932, {L"\u3042", L"\u3044"}},
    };
    CErrorCapture capture(true);
    CScratchFolder folder;
    for (const SLineCase& c : cases)
    {
        CUnicodeString path = folder.Write(L"damaged.txt", c.bytes);
        EXPECT_EQ(c.lines, ReadLinesOf(path, c.defaultCodePage)) << c.name;
    }
    EXPECT_TRUE(capture.Shown().empty());

    CUnicodeString path = folder.Write(L"damaged.txt", "a\x82\r\nb\x82");
    EXPECT_EQ(L"a\uFFFD\r\nb\uFFFD", Wide(CTextFile(path, TEXT_FILE_READ, 932).ReadAll()));
    path = folder.Write(L"damaged.txt", kBomUtf8 + "a\xC3\r\nb\xE2\x82");
    EXPECT_EQ(L"a\uFFFD\r\nb\uFFFD", Wide(CTextFile(path, TEXT_FILE_READ, 0).ReadAll()));
    path = folder.Write(L"damaged.txt", kBomUtf8 + "a\r\nb\xF0" "cd");
    EXPECT_EQ(L"a\r\nb\uFFFDcd", Wide(CTextFile(path, TEXT_FILE_READ, 0).ReadAll()));
}

struct SBoundaryCase
{
    const char* name;
    std::string bytes;
    std::wstring firstLine;
};

// The read buffer holds 1024 bytes: the first fill starts behind the mark.
TEST(TextFileRead, BreaksSplitAcrossBufferFillsCountOnce)
{
    const SBoundaryCase cases[] = {
        {"CR at byte 1023, LF at byte 1024", Repeat('x', 1023) + "\r\nb", Repeat(L'x', 1023)},
        {"UTF-16 CR last unit of the fill, LF first of the next",
         kBomUtf16LE + Utf16Bytes(Repeat(L'x', 511) + L"\r\nb"), Repeat(L'x', 511)},
        {"UTF-8 U+2028 split over two fills", kBomUtf8 + Repeat('x', 1023) + Utf8Bytes(L"\u2028b"),
         Repeat(L'x', 1023)},
        {"line longer than several fills", Repeat('y', 5000) + "\r\nb", Repeat(L'y', 5000)},
        {"UTF-8 lead byte last of the fill, LF first of the next", kBomUtf8 + Repeat('x', 1023) + "\xC3\nb",
         Repeat(L'x', 1023) + L"\uFFFD"},
    };
    CScratchFolder folder;
    for (const SBoundaryCase& c : cases)
    {
        CUnicodeString path = folder.Write(L"boundary.txt", c.bytes);
        WideLines expected = {c.firstLine, L"b"};
        EXPECT_EQ(expected, ReadLinesOf(path, 1252)) << c.name;
    }
}

// Random texts of every break kind, long and empty lines, split by an independent rule:
// the lines were put together with the breaks, so they are what must come back.
TEST(TextFileRead, RandomTextsSplitIntoTheLinesTheyWereMadeOf)
{
    const wchar_t* const pieces[] = {L"a", L"b", L" ", L"\u00E9", L"\u0085", L"\u4E2D", L"\U0001F600", L"\t"};
    const wchar_t* const breaks[] = {L"\n", L"\r", L"\r\n", L"\v", L"\f", L"\u2028", L"\u2029"};
    std::mt19937 random(20261214);
    CScratchFolder folder;
    for (int round = 0; round < 60; ++round)
    {
        WideLines lines;
        std::wstring text;
        std::wstring previousBreak;
        int lineCount = 1 + random() % 40;
        for (int i = 0; i < lineCount; ++i)
        {
            std::wstring line;
            int length = random() % 8 == 0 ? 1500 + random() % 2000 : random() % 12;
            for (int k = 0; k < length; ++k)
                line += pieces[random() % 8];
            std::wstring lineBreak = breaks[random() % 7];
            if (previousBreak == L"\r" && line.empty() && lineBreak[0] == L'\n')
                lineBreak = L"\f";  // CR then LF would be one break
            bool last = i == lineCount - 1;
            if (last && random() % 2 == 0)
                lineBreak.clear();
            text += line + lineBreak;
            if (!(last && line.empty() && lineBreak.empty()))
                lines.push_back(line);
            previousBreak = lineBreak;
        }
        const std::string encodings[] = {kBomUtf16LE + Utf16Bytes(text), kBomUtf16BE + Utf16Bytes(text, true),
                                         kBomUtf8 + Utf8Bytes(text)};
        for (const std::string& bytes : encodings)
        {
            CUnicodeString path = folder.Write(L"random.txt", bytes);
            ASSERT_EQ(lines, ReadLinesOf(path, 1252)) << "round " << round;
        }
    }
}

TEST(TextFileRead, ReadLineEndsWithFalseAndEqualLinesShareOneBody)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Write(L"repeat.txt", "same\nother\nsame");
    CTextFile file(path, TEXT_FILE_READ, 1252);
    CUnicodeString first, second, third, after;
    EXPECT_TRUE(file.ReadLine(first));
    EXPECT_TRUE(file.ReadLine(second));
    EXPECT_TRUE(file.ReadLine(third));
    EXPECT_EQ(L"same", Wide(third));
    EXPECT_TRUE(first.SharesBodyWith(third));
    EXPECT_FALSE(file.ReadLine(after));
    EXPECT_TRUE(after.IsEmpty());
    EXPECT_FALSE(file.ReadLine(after));
}

TEST(TextFileRead, EncodingComesFromTheMark)
{
    struct SCase
    {
        std::string bytes;
        UINT codePage;
        bool unicode;
    };
    const SCase cases[] = {
        {kBomUtf16LE + "a", 1200, true}, {kBomUtf16BE, 1201, true}, {kBomUtf8 + "a", 65001, true},
        {"\xEF\xBB", 1252, false},      {"ab", 1252, false},       {"", 1252, false},
    };
    CScratchFolder folder;
    for (const SCase& c : cases)
    {
        CUnicodeString path = folder.Write(L"mark.txt", c.bytes);
        CTextFile file(path, TEXT_FILE_READ, 1252);
        EXPECT_EQ(c.codePage, file.GetCodePage()) << c.bytes;
        EXPECT_EQ(c.unicode, IsUnicodeTextFile(path)) << c.bytes;
    }
}

TEST(TextFileRead, ReadAllKeepsBreaksAndTakesTheRestAfterLines)
{
    CScratchFolder folder;
    std::wstring text = L"first\r\nsecond\u2028third\n" + Repeat(L'z', 3000);
    CUnicodeString path = folder.Write(L"all.txt", kBomUtf16BE + Utf16Bytes(text, true));
    EXPECT_EQ(text, Wide(ReadTextFile(path)));

    CTextFile file(path, TEXT_FILE_READ, 0);
    CUnicodeString line;
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_EQ(L"second\u2028third\n" + Repeat(L'z', 3000), Wide(file.ReadAll()));
    EXPECT_FALSE(file.ReadLine(line));

    CUnicodeString ansi = folder.Write(L"ansi.txt", "\xE9t\xE9\r\n");
    EXPECT_EQ(L"\u00E9t\u00E9\r\n", Wide(CTextFile(ansi, TEXT_FILE_READ, 1252).ReadAll()));
}

TEST(TextFileRead, MissingFileRaisesFileNotFound)
{
    CScratchFolder folder;
    CTextLines lines;
    try
    {
        ReadTextLines(folder.Path(L"missing.txt"), lines);
        ADD_FAILURE() << "no exception";
    }
    catch (CException* raised)
    {
        CFileException* error = dynamic_cast<CFileException*>(raised);
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(FILE_ERROR_NOT_FOUND, error->GetKind());
        delete raised;
    }
}

// --- narrow readers ---

TEST(NarrowTextFile, NulBecomesBlankAndLinesKeepTheFinalEmptyOne)
{
    struct SCase
    {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const SCase cases[] = {
        {"a\r\nb\n", {"a", "b", ""}}, {"a\r\rb", {"a", "", "b"}}, {"a\vb\fc", {"a", "b", "c"}},
        {"", {}},                    {"x", {"x"}},               {"\xEF\xBB\xBFq", {"\xEF\xBB\xBFq"}},
    };
    CScratchFolder folder;
    EXPECT_STREQ("a b", ReadNarrowFile(folder.Write(L"zero.txt", std::string("a\0b", 3))).GetString());
    for (const SCase& c : cases)
    {
        CNarrowTextLines lines;
        ReadNarrowTextLines(folder.Write(L"narrow.txt", c.bytes), lines);
        std::vector<std::string> got;
        for (int i = 0; i < lines.GetCount(); ++i)
            got.push_back(lines[i].GetString());
        EXPECT_EQ(c.lines, got) << c.bytes;
    }
}

// --- writing ---

TEST(TextFileWrite, WriteTextLinesWritesUtf16WithMarkAndCrLf)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Path(L"lines.txt");
    WriteTextLines(path, ToLines({L"a", L"b"}));
    EXPECT_EQ(std::string("\xFF\xFE\x61\x00\x0D\x00\x0A\x00\x62\x00\x0D\x00\x0A\x00", 14), CScratchFolder::ReadFile(path));
    WriteTextLines(path, CTextLines());
    EXPECT_EQ(kBomUtf16LE, CScratchFolder::ReadFile(path));
}

// A disk that fills up half-way: the failure is raised, the old file stays whole and
// nothing is left beside it.
TEST(TextFileWrite, WriteTextLinesThatRunsOutOfSpaceKeepsTheOldFile)
{
    CUnicodeString folder = MakeInMemoryFolder(L"linesfull");
    CUnicodeString path = folder;
    path += L"lines.txt";
    const std::string original = "old lines\r\n";
    WriteInMemoryFile(path, original);
    CTextLines lines;
    for (int i = 0; i < 300; ++i)
        lines.Add(CUnicodeString(L"a line long enough to fill the disk"));
    {
        CWriteCappedFileSystem fullDisk(1000);
        ExpectFileException([&] { WriteTextLines(path, lines); }, [&](CFileException& error) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), error.GetCode());
            EXPECT_EQ(std::wstring(path.GetString()), std::wstring(error.GetFileName().GetString()));
        });
    }
    EXPECT_EQ(original, ReadInMemoryFile(path)) << "a failed write changed the file";
    EXPECT_EQ(std::vector<std::wstring>{L"lines.txt"}, ListFolder(folder));
    WriteTextLines(path, lines);
    EXPECT_EQ(2u + 300u * 2u * 37u, ReadInMemoryFile(path).size());
    EXPECT_EQ(std::vector<std::wstring>{L"lines.txt"}, ListFolder(folder));
    DeleteDirectoryTree(GetFileSystemForPath(folder), folder, true);
}

TEST(TextFileWrite, EachEncodingWritesItsMarkTextAndLineEnds)
{
    struct SCase
    {
        UINT codePage;
        std::string bytes;
    };
    const SCase cases[] = {
        {1200, kBomUtf16LE + Utf16Bytes(L"\u00E9\r\nz\r\n")},
        {1201, kBomUtf16BE + Utf16Bytes(L"\u00E9\r\nz\r\n", true)},
        {65001, kBomUtf8 + "\xC3\xA9\r\nz\r\n"},
        {1252, "\xE9\r\nz\r\n"},
    };
    CScratchFolder folder;
    for (const SCase& c : cases)
    {
        CUnicodeString path = folder.Path(L"encoded.txt");
        {
            CTextFile file(path, TEXT_FILE_WRITE, c.codePage);
            file.WriteLines(ToLines({L"\u00E9", L"z"}));
        }
        EXPECT_EQ(c.bytes, CScratchFolder::ReadFile(path)) << c.codePage;
        EXPECT_EQ((WideLines{L"\u00E9", L"z"}), ReadLinesOf(path, c.codePage)) << c.codePage;
    }
}

// Texts larger than the archive's buffer pass through it whole and in order.
TEST(TextFileWrite, LargeTextsRoundTrip)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Path(L"large.txt");
    WideLines lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back(std::to_wstring(i) + Repeat(L'\u4E2D', i * 7 % 3000));
    WriteTextLines(path, ToLines(lines));
    EXPECT_EQ(lines, ReadLinesOf(path, 0));
}

TEST(TextFileWrite, MisuseIsAnInternalError)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Write(L"misuse.txt", "x");
    CErrorCapture capture(true);
    EXPECT_INTERNAL_ERROR(CTextFile(path, 3, 0), "textfile");
    CUnicodeString line;
    {
        CTextFile reader(path, TEXT_FILE_READ, 0);
        EXPECT_INTERNAL_ERROR(reader.Write(L"x"), "textfile");
        EXPECT_INTERNAL_ERROR(reader.Open(path, TEXT_FILE_READ, 0), "textfile");
    }
    CTextFile writer(folder.Path(L"written.txt"), TEXT_FILE_WRITE, 0);
    EXPECT_INTERNAL_ERROR(writer.ReadLine(line), "textfile");
    EXPECT_INTERNAL_ERROR(writer.ReadAll(), "textfile");
    CMemoryFile memory;
    memory.bytes = "abc";
    memory.position = 1;
    EXPECT_INTERNAL_ERROR(DetectEncoding(memory, 0), "textfile");
    EXPECT_INTERNAL_ERROR(WriteByteOrderMark(memory, 1200), "textfile");
}

TEST(TextHelpers, SwapBytesExchangesTheBytesOfEveryUnit)
{
    CUnicodeString text(L"\u1234\u00FF");
    CUnicodeString shared(text);
    SwapBytes(text);
    EXPECT_EQ(L"\u3412\uFF00", Wide(text));
    EXPECT_EQ(L"\u1234\u00FF", Wide(shared));
}

// --- archive, storing side ---

TEST(ArchiveStoring, SmallWritesStayBufferedAndFullBuffersGoAtOnce)
{
    CMemoryFile file;
    CArchive archive;
    archive.Open(&file);
    std::string bytes(4096, 'q');
    archive.Write(bytes.data(), 4095);
    EXPECT_EQ(0, file.writeCalls);
    EXPECT_EQ(4095, archive.GetPosition());
    archive.Close();
    EXPECT_EQ(4095u, file.bytes.size());

    CMemoryFile direct;
    CArchive second;
    second.Open(&direct);
    second.Write(bytes.data(), 4096);
    EXPECT_EQ(1, direct.writeCalls);
    EXPECT_EQ(4096u, direct.bytes.size());
}

TEST(ArchiveStoring, PositionCountsBufferedBytes)
{
    CMemoryFile file;
    CArchive archive;
    archive.Open(&file);
    archive.Write("0123456789", 10);
    EXPECT_EQ(10, archive.GetPosition());
    archive.Flush();
    EXPECT_EQ(10, archive.GetPosition());
    EXPECT_EQ(10, archive.GetLength());
}

TEST(ArchiveStoring, RandomChunksReachTheFileWholeAndInOrder)
{
    std::mt19937 random(7);
    CMemoryFile file;
    std::string expected;
    {
        CArchive archive;
        archive.Open(&file);
        for (int i = 0; i < 400; ++i)
        {
            int size = random() % 4 == 0 ? random() % 10000 : random() % 300;
            std::string chunk(size, static_cast<char>('a' + i % 26));
            archive.Write(chunk.data(), size);
            expected += chunk;
        }
    }
    EXPECT_EQ(expected, file.bytes);
}

TEST(ArchiveStoring, FailedFlushIsThrownAndAbortWritesNothingMore)
{
    CErrorCapture capture(true);
    CMemoryFile file;
    CArchive archive;
    archive.Open(&file);
    archive.Write("abc", 3);
    file.failWrites = true;
    bool thrown = false;
    try
    {
        archive.Close();
    }
    catch (CException* raised)
    {
        thrown = dynamic_cast<CFileException*>(raised) != nullptr;
        delete raised;
    }
    EXPECT_TRUE(thrown);
    archive.Abort();
    EXPECT_FALSE(archive.IsOpen());
    int calls = file.writeCalls;
    archive.Close();
    EXPECT_EQ(calls, file.writeCalls);
}

// A destructor cannot throw: the failure of its final flush is shown once.
TEST(ArchiveStoring, DestructorShowsAFailedFinalFlush)
{
    CErrorCapture capture(true);
    CMemoryFile file;
    {
        CArchive archive;
        archive.Open(&file);
        archive.Write("abc", 3);
        file.failWrites = true;
    }
    EXPECT_EQ(1, file.writeCalls);
    ASSERT_EQ(1u, capture.Shown().size());
    EXPECT_NE(-1, capture.Shown()[0].text.Find(L"memory.bin"));
}

TEST(ArchiveStoring, MisuseIsAnInternalError)
{
    CErrorCapture capture(true);
    CArchive archive;
    EXPECT_INTERNAL_ERROR(archive.Write("x", 1), "archive");
    EXPECT_INTERNAL_ERROR(archive.Open(nullptr), "archive");
    CMemoryFile file;
    archive.Open(&file);
    EXPECT_INTERNAL_ERROR(archive.Open(&file), "archive");
    EXPECT_INTERNAL_ERROR(archive.Write("x", -1), "archive");
}

// --- text stream ---

TEST(TextStream, Utf16StreamMarksOnlyAFreshTarget)
{
    CMemoryFile fresh;
    CTextStream stream;
    stream.file = &fresh;
    stream.encoding = TEXT_STREAM_UTF16LE;
    stream.WriteWide(L"ab", 2);
    stream.WriteNarrow("c", 1);
    EXPECT_EQ(kBomUtf16LE + Utf16Bytes(L"abc"), fresh.bytes);

    CMemoryFile used;
    used.bytes = "xy";
    used.position = 2;
    CTextStream second;
    second.file = &used;
    second.encoding = TEXT_STREAM_UTF16LE;
    second.WriteWide(L"d", 1);
    EXPECT_EQ("xy" + Utf16Bytes(L"d"), used.bytes);
}

TEST(TextStream, CodePageStreamConvertsThroughTheArchive)
{
    CMemoryFile file;
    {
        CArchive archive;
        archive.Open(&file);
        CTextStream stream;
        stream.archive = &archive;
        stream.codePage = 1252;
        stream.WriteWide(L"\u00E9t\u00E9", 3);
        stream.WriteNarrow("!", 1);
        EXPECT_EQ(1, stream.started);
    }
    EXPECT_EQ("\xE9t\xE9!", file.bytes);
}

TEST(TextStream, UnknownEncodingIsAnInternalError)
{
    CErrorCapture capture(true);
    CMemoryFile file;
    CTextStream stream;
    stream.file = &file;
    stream.encoding = 2;
    EXPECT_INTERNAL_ERROR(stream.WriteWide(L"a", 1), "textstream");
    EXPECT_TRUE(file.bytes.empty());
}
