// Message handlers: answers by style, line ends, the file, console, event-log and
// message-box kinds, the choice of the default handler, switchers and ShowException.
#include "applicationtitle.h"
#include "errorcapture.h"
#include "message.h"
#include "messagehandler.h"
#include "module.h"
#include "objects_testkit.h"
#include "testprocessstart.h"
#include "textstream.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <algorithm>

namespace
{
// Takes the first vector by value so it can append into that copy and return it; the tests use it
// to build expected file contents as a mark followed by the text's bytes.
std::vector<BYTE> Concat(std::vector<BYTE> first, const std::vector<BYTE>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The two bytes a file begins with when the handler creates it or finds it empty; the UTF-16 text
// the tests expect after it comes from Utf16Bytes.
const std::vector<BYTE> kByteOrderMark = {0xFF, 0xFE};

// Copies the narrow string's bytes without the terminating zero, so the result compares directly
// with what ReadFileBytes returns for text that is written one byte per character.
std::vector<BYTE> AnsiBytes(const char* text)
{
    return std::vector<BYTE>(text, text + strlen(text));
}

// A disk file opened for reading and writing, positioned at its end, as standard output would be.
class COpenFile
{
public:
    // Writes the content first and only then opens the existing file, sharing reading only; the
    // tests must call Close before ReadFileBytes. The pointer moves to the end so the handler
    // appends after the content, as it would after earlier output. A failed open is not checked
    // here.
    COpenFile(const std::wstring& path, const std::vector<BYTE>& content) : m_path(path)
    {
        WriteFileBytes(path, content);
        m_handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        SetFilePointer(m_handle, 0, nullptr, FILE_END);
    }
    // Removes the scratch file when the object goes out of scope, so each loop iteration that
    // builds a COpenFile on the same path starts from its own content.
    ~COpenFile()
    {
        CloseHandle(m_handle);
        DeleteFileW(m_path.c_str());
    }
    HANDLE Get() const { return m_handle; }
    // Lets a test read the file back while the object still lives; the handle becomes
    // INVALID_HANDLE_VALUE so the destructor does not close the same handle a second time.
    void Close()
    {
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    std::wstring m_path;
    HANDLE m_handle;
};
}  // namespace

// --- answers, event types, line ends ---

TEST(DefaultAnswer, ByButtonsAndDefaultButton)
{
    // Each case pairs a style with the answer given without asking anyone. For example,
    // MB_YESNOCANCEL | MB_DEFBUTTON3 picks the third button, IDCANCEL, and MB_OKCANCEL |
    // MB_DEFBUTTON3 falls back to the first button, IDOK, because there are only two.
    struct SCase
    {
        UINT style;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON3, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
        {MB_YESNO | MB_ICONQUESTION, IDYES},                  // 0x24
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},   // 0x124
        {MB_YESNO | MB_DEFBUTTON3, IDYES},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON4, IDABORT},       // any other default button: the first column
        {6 /* cancel, try, continue */, IDABORT},            // buttons outside the table
        {MB_YESNO | MB_SYSTEMMODAL | MB_ICONHAND, IDYES},    // further flags do not count
    };
    // Prints the style in hex on failure, so the failing case can be matched against the flag
    // values in the table.
    for (const SCase& c : cases)
        EXPECT_EQ(c.answer, GetDefaultAnswer(c.style)) << "style 0x" << std::hex << c.style;
}

// Checks that the icon decides the event type whenever there is one, so MB_ICONQUESTION |
// MB_RETRYCANCEL is information even though MB_RETRYCANCEL alone is an error. Without an icon the
// buttons decide: OK is information, OK/Cancel a warning, Retry/Cancel an error. MB_USERICON does
// not count as an icon here.
TEST(EventType, ByIconElseByButtons)
{
    struct SCase
    {
        UINT style;
        WORD type;
    } cases[] = {
        {MB_ICONHAND, EVENTLOG_ERROR_TYPE},
        {MB_OKCANCEL | MB_ICONHAND, EVENTLOG_ERROR_TYPE},
        {MB_ICONEXCLAMATION, EVENTLOG_WARNING_TYPE},
        {MB_ICONQUESTION | MB_RETRYCANCEL, EVENTLOG_INFORMATION_TYPE},
        {MB_ICONASTERISK, EVENTLOG_INFORMATION_TYPE},
        {MB_OK, EVENTLOG_INFORMATION_TYPE},
        {MB_OKCANCEL, EVENTLOG_WARNING_TYPE},
        {MB_RETRYCANCEL, EVENTLOG_ERROR_TYPE},
        {MB_ABORTRETRYIGNORE | MB_USERICON, EVENTLOG_ERROR_TYPE},
        {6, EVENTLOG_INFORMATION_TYPE},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.type, GetEventTypeFromStyle(c.style)) << "style 0x" << std::hex << c.style;
}

// Every LF that has no CR before it gains one, an existing CR LF stays as it is, and a lone CR is
// kept. A final CR LF is always appended, even to an empty text, so "a\rb" becomes "a\rb\r\n".
TEST(LineEnds, EveryLineEndsWithCrLf)
{
    struct SCase
    {
        const wchar_t* text;
        const wchar_t* normalized;
    } cases[] = {
        {L"a\nb", L"a\r\nb\r\n"},     {L"\nx", L"\r\nx\r\n"},     {L"a\r\nb", L"a\r\nb\r\n"},
        {L"", L"\r\n"},               {L"a\n\nb", L"a\r\n\r\nb\r\n"}, {L"a\rb", L"a\rb\r\n"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.normalized, ToStd(NormalizeLineEnds(c.text)));
    // Captures the internal error so EXPECT_INTERNAL_ERROR can check that a null text is reported
    // from messagehandler.cpp instead of being shown.
    CErrorCapture capture(true);
    EXPECT_INTERNAL_ERROR(NormalizeLineEnds(nullptr), "messagehandler.cpp");
}

// --- file handler ---

TEST(FileHandler, NewFileGetsAByteOrderMarkAndUtf16Lines)
{
    // The test expects no file at this path yet, so the first message creates it.
    std::wstring path = ScratchPath(L"file handler new.txt");
    CFileMessageHandler handler(path.c_str());
    // The caption is left out of the file, and the answer is the style's default, IDYES.
    EXPECT_EQ(IDYES, handler.ShowMessage(nullptr, L"a\nb", L"caption is not written", MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(Concat(kByteOrderMark, Utf16Bytes(L"a\r\nb\r\n")), ReadFileBytes(path));
    // The second message is appended after the first with no second mark, and its answer IDNO
    // comes from MB_DEFBUTTON2.
    EXPECT_EQ(IDNO, handler.ShowMessage(nullptr, L"c", L"", MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(Concat(kByteOrderMark, Utf16Bytes(L"a\r\nb\r\nc\r\n")), ReadFileBytes(path));
    DeleteFileW(path.c_str());
}

TEST(FileHandler, ExistingFileKeepsItsEncoding)
{
    std::wstring path = ScratchPath(L"file handler ansi.txt");
    // A file that already has text but no mark gets one byte per character appended after it.
    WriteFileBytes(path, AnsiBytes("old\r\n"));
    CFileMessageHandler handler(path.c_str());
    handler.ShowMessage(nullptr, L"new", L"", MB_OK);
    EXPECT_EQ(AnsiBytes("old\r\nnew\r\n"), ReadFileBytes(path));

    // Emptying the file makes the same handler treat it as new again, so the handler looks at the
    // file on each message rather than once.
    WriteFileBytes(path, {});
    handler.ShowMessage(nullptr, L"x", L"", MB_OK);
    EXPECT_EQ(Concat(kByteOrderMark, Utf16Bytes(L"x\r\n")), ReadFileBytes(path)) << "an empty file counts as new";
    DeleteFileW(path.c_str());
}

// A file another writer began with the mark of UTF-8 or of big-endian UTF-16 is appended
// to in that encoding: text the ANSI code page lacks (Cyrillic here) stays whole.
TEST(FileHandler, AppendsInTheEncodingTheFileBeginsWith)
{
    const std::wstring text = L"\u0416\u0443\u043A \u00E9";
    std::vector<BYTE> utf8Mark = {0xEF, 0xBB, 0xBF};
    std::vector<BYTE> utf8Text = {0xD0, 0x96, 0xD1, 0x83, 0xD0, 0xBA, 0x20, 0xC3, 0xA9, 0x0D, 0x0A};
    std::vector<BYTE> bigEndianMark = {0xFE, 0xFF};
    std::vector<BYTE> bigEndianText = {0x04, 0x16, 0x04, 0x43, 0x04, 0x3A, 0x00, 0x20, 0x00, 0xE9,
                                       0x00, 0x0D, 0x00, 0x0A};
    struct SCase
    {
        std::vector<BYTE> begun;
        std::vector<BYTE> appended;
    } cases[] = {
        {Concat(utf8Mark, AnsiBytes("old\r\n")), utf8Text},
        {utf8Mark, utf8Text},
        {Concat(bigEndianMark, {0x00, 'o', 0x00, 0x0D, 0x00, 0x0A}), bigEndianText},
        {Concat(kByteOrderMark, Utf16Bytes(L"old\r\n")), Utf16Bytes(text + L"\r\n")},
    };
    std::wstring path = ScratchPath(L"file handler begun.txt");
    CFileMessageHandler handler(path.c_str());
    int index = 0;
    // A single handler serves every case while the file is rewritten between calls, so each append
    // must follow whatever encoding the file begins with at that moment. The mark-only UTF-8 case
    // shows that the mark alone is enough to choose UTF-8.
    for (const SCase& c : cases)
    {
        WriteFileBytes(path, c.begun);
        handler.ShowMessage(nullptr, text.c_str(), L"", MB_OK);
        EXPECT_EQ(Concat(c.begun, c.appended), ReadFileBytes(path)) << "case " << index++;
    }
    DeleteFileW(path.c_str());
}

// A file that another writer left with part of a character at its end (half a UTF-16
// unit, or a UTF-8 sequence cut short): the part is completed, so the text appended stays
// on whole characters and its line reads back whole through the framework's text reader.
namespace
{
// One file another writer left unfinished, together with the bytes the handler is expected to
// write before its own text to finish that writer's last character.
struct SCutFileCase
{
    std::vector<BYTE> begun;
    std::vector<BYTE> completion;  // what the appender writes before its own text
};

const std::vector<BYTE> kUtf8Mark = {0xEF, 0xBB, 0xBF};

// Shared by the file and console tests. The last four cases expect no completion: the file ends
// either on a whole character, on a byte that no sequence can continue, or right after the mark.
const SCutFileCase kCutUtf8Files[] = {
    {Concat(kUtf8Mark, {'o', 0xF0}), {0x90, 0x80, 0x80}},
    {Concat(kUtf8Mark, {'o', 0xF0, 0x9F}), {0x80, 0x80}},
    {Concat(kUtf8Mark, {'o', 0xF0, 0x9F, 0x98}), {0x80}},
    {Concat(kUtf8Mark, {'o', 0xE2, 0x82}), {0x80}},
    {Concat(kUtf8Mark, {0xE0}), {0xA0, 0x80}},
    {Concat(kUtf8Mark, {'o', 0xD0}), {0x80}},
    {Concat(kUtf8Mark, {'o', 0xC3, 0xA9}), {}},
    {Concat(kUtf8Mark, {'o', 0x80}), {}},
    {Concat(kUtf8Mark, {'o', 0xFF}), {}},
    {kUtf8Mark, {}},
};

// Reads the file through the framework's text reader and returns its last line, or an empty string
// when the reader finds no lines.
std::wstring LastLineReadBack(const std::wstring& path)
{
    CTextLines lines;
    ReadTextLines(path.c_str(), lines);
    return lines.GetCount() == 0 ? std::wstring() : ToStd(lines[lines.GetCount() - 1]);
}

// Drops the U+FFFD characters the reader produces for bytes it cannot decode, as in the cases that
// need no completion, so the check only has to look at the text the handler appended.
std::wstring WithoutReplacements(std::wstring text)
{
    text.erase(std::remove(text.begin(), text.end(), L'\uFFFD'), text.end());
    return text;
}
}  // namespace

TEST(FileHandler, AFileCutInsideACharacterIsAppendedOnWholeCharacters)
{
    std::wstring path = ScratchPath(L"file handler cut.txt");
    // The two UTF-16 cases, one with each mark, leave an odd byte count; their completion is a
    // single zero byte, which brings the appended text back onto two-byte units.
    std::vector<SCutFileCase> cases = {
        {Concat(kByteOrderMark, {'a', 0x00, 'b'}), {0x00}},
        {{0xFE, 0xFF, 0x00, 'a', 0x00}, {0x00}},
    };
    cases.insert(cases.end(), std::begin(kCutUtf8Files), std::end(kCutUtf8Files));
    CFileMessageHandler handler(path.c_str());
    int index = 0;
    for (const SCutFileCase& c : cases)
    {
        // The encoding is judged from the first byte of the mark; a case starting with neither of
        // these bytes is little-endian UTF-16.
        bool bigEndian = c.begun[0] == 0xFE;
        bool utf8 = c.begun[0] == 0xEF;
        // For UTF-8 the expected bytes equal AnsiBytes because "xy\r\n" is plain ASCII.
        std::vector<BYTE> appended = utf8        ? AnsiBytes("xy\r\n")
                                     : bigEndian ? std::vector<BYTE>{0x00, 'x', 0x00, 'y', 0x00, 0x0D, 0x00, 0x0A}
                                                 : Utf16Bytes(L"xy\r\n");
        WriteFileBytes(path, c.begun);
        handler.ShowMessage(nullptr, L"xy", L"", MB_OK);
        EXPECT_EQ(Concat(Concat(c.begun, c.completion), appended), ReadFileBytes(path)) << "case " << index;
        std::wstring last = WithoutReplacements(LastLineReadBack(path));
        // Only the last two characters are compared, because the last line also holds the other
        // writer's leftover text, for example "o" followed by the completed character.
        EXPECT_EQ(L"xy", last.substr(last.size() < 2 ? 0 : last.size() - 2)) << "case " << index;
        ++index;
    }
    DeleteFileW(path.c_str());
}

// A very long text of many lines reaches the file whole in each encoding the file may
// be in, and reads back as it was shown (with CR LF ends).
TEST(FileHandler, AVeryLongTextArrivesWholeInEveryEncoding)
{
    std::wstring text;
    for (int i = 0; text.size() < 300000; ++i)
        text += L"line " + std::to_wstring(i) + L" \u0416\u00E9" + (i % 3 ? L"\n" : L"\r\n");
    std::wstring normalized;
    // Follows the rule checked by the LineEnds test: a CR goes before each LF that lacks one, and
    // a final CR LF goes at the end.
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            normalized += L'\r';
        normalized += text[i];
    }
    normalized += L"\r\n";
    // The three starting states: an empty file, which the handler treats as new and writes as
    // UTF-16 with a mark, a UTF-8 mark, and a big-endian UTF-16 mark.
    const std::vector<BYTE> begun[] = {{}, kUtf8Mark, {0xFE, 0xFF}};
    std::wstring path = ScratchPath(L"file handler long.txt");
    CFileMessageHandler handler(path.c_str());
    int index = 0;
    for (const std::vector<BYTE>& start : begun)
    {
        WriteFileBytes(path, start);
        EXPECT_EQ(IDOK, handler.ShowMessage(nullptr, text.c_str(), L"", MB_OK));
        // The whole file is decoded and compared, so a single lost or split chunk anywhere in the
        // long text fails the case.
        EXPECT_EQ(normalized, ToStd(ReadTextFile(path.c_str()))) << "file " << index++;
    }
    DeleteFileW(path.c_str());
}

TEST(FileHandler, WithoutAFileNameTheTextIsDroppedAndAnswered)
{
    // With an empty file name the text goes nowhere, yet the default answer still comes back:
    // MB_OKCANCEL | MB_DEFBUTTON2 gives IDCANCEL.
    CFileMessageHandler handler(L"");
    EXPECT_EQ(IDCANCEL, handler.ShowMessage(nullptr, L"dropped", L"", MB_OKCANCEL | MB_DEFBUTTON2));
}

TEST(FileHandler, UnusableFileRaisesAFileExceptionToTheCaller)
{
    CErrorCapture capture(true);
    CFileMessageHandler handler(L"C:\\no\\such\\folder\\log.txt");
    // Installs the handler for this thread only, so the free ShowMessage reaches it and its file
    // error passes up to this catch.
    CMessageHandlerSwitcher switcher(&handler, true);
    CFileException* raised = nullptr;
    try
    {
        ShowMessage(L"text", MB_OK);
    }
    catch (CException* e)
    {
        // Exceptions are thrown as pointers that the catcher owns; anything that is not a file
        // exception is deleted at once, and the file exception is deleted after the checks.
        raised = dynamic_cast<CFileException*>(e);
        if (!raised)
            delete e;
    }
    ASSERT_NE(nullptr, raised);
    EXPECT_EQ(L"C:\\no\\such\\folder\\log.txt", ToStd(raised->GetFileName()));
    delete raised;
}

// Another program keeps a byte-range lock over the whole file (the append lock's byte too):
// the writer waits a bounded time and raises a lock error naming the file; the file keeps
// its bytes. A lock over some of the file's bytes only keeps nobody from appending.
TEST(FileHandler, ALockOverTheWholeFileRaisesALockErrorAfterABoundedWait)
{
    std::wstring path = ScratchPath(L"file handler locked.txt");
    std::vector<BYTE> old = AnsiBytes(std::string(200, 'x').c_str());
    WriteFileBytes(path, old);
    // The holder shares reading and writing so the handler can still open the file while the lock
    // is held.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    OVERLAPPED whole = {};
    // A length of MAXDWORD in both halves covers every offset, including the byte that appending
    // writers lock.
    ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    CFileMessageHandler handler(path.c_str());
    CFileException* raised = nullptr;
    try
    {
        handler.ShowMessage(nullptr, L"lost", L"", MB_OK);
    }
    catch (CException* e)
    {
        raised = dynamic_cast<CFileException*>(e);
        if (!raised)
            delete e;
    }
    ASSERT_NE(nullptr, raised);
    // The handler gives up after a bounded wait and reports ERROR_LOCK_VIOLATION, naming the file.
    EXPECT_EQ(static_cast<DWORD>(ERROR_LOCK_VIOLATION), raised->GetCode());
    EXPECT_EQ(path, ToStd(raised->GetFileName()));
    delete raised;
    EXPECT_TRUE(UnlockFileEx(holder, 0, MAXDWORD, MAXDWORD, &whole));
    // The failed append left the file's original 200 bytes untouched.
    EXPECT_EQ(old, ReadFileBytes(path));

    // Locks only bytes 100 to 149 of the 200-byte file; the append lands at offset 200, beyond
    // this lock, and succeeds.
    OVERLAPPED some = {};
    some.Offset = 100;
    ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, 50, 0, &some));
    handler.ShowMessage(nullptr, L"kept", L"", MB_OK);
    EXPECT_EQ(Concat(old, AnsiBytes("kept\r\n")), ReadFileBytes(path));
    UnlockFileEx(holder, 0, 50, 0, &some);
    CloseHandle(holder);
}

// Another program that stopped in the middle of its own append (hung, or held in a
// debugger) keeps the writers' lock byte: the handler writes its text all the same and
// returns, instead of waiting for that program for ever.
TEST(FileHandler, AWriterThatNeverLetsGoOfTheAppendLockDoesNotHoldTheHandler)
{
    std::wstring path = ScratchPath(L"file handler held lock.txt");
    WriteFileBytes(path, AnsiBytes("old\r\n"));
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    OVERLAPPED lockByte = {};
    lockByte.OffsetHigh = 0x7FFFFFFF;  // the byte every appending writer locks
    // LOCKFILE_FAIL_IMMEDIATELY keeps the test itself from hanging if the byte were already taken.
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockByte));

    // Runs the handler on its own thread so the main thread can put a one-minute bound on it and
    // still release the lock afterwards.
    struct SShow
    {
        std::wstring path;
        int answer;
        static DWORD WINAPI Run(void* parameter)
        {
            SShow* show = static_cast<SShow*>(parameter);
            CFileMessageHandler handler(show->path.c_str());
            show->answer = handler.ShowMessage(nullptr, L"new", L"", MB_OK);
            return 0;
        }
    } show = {path, 0};
    HANDLE thread = CreateThread(nullptr, 0, &SShow::Run, &show, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // If the handler waits on the lock, this returns WAIT_TIMEOUT; the unlock that follows lets
    // the thread finish either way.
    DWORD waited = WaitForSingleObject(thread, 60000);  // a bound far beyond any answer
    UnlockFileEx(other, 0, 1, 0, &lockByte);
    // Waits for the thread to end before show, which lives on this stack, goes out of scope.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(other);
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "the handler waited for the other program's lock";
    EXPECT_EQ(IDOK, show.answer);
    // The text was appended even though the other program still held the lock byte during the
    // write.
    EXPECT_EQ(AnsiBytes("old\r\nnew\r\n"), ReadFileBytes(path));
    DeleteFileW(path.c_str());
}

TEST(FileHandler, VirtualFilesPathIsWrittenByTheInMemoryFileSystem)
{
    // A path under the VirtualFiles$ share is written to the in-memory file system rather than to
    // disk.
    const CUnicodeString path = L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\messages.txt";
    {
        // The handler lives in its own scope so that it is destroyed before the content is read
        // back.
        CFileMessageHandler handler(path);
        EXPECT_EQ(IDOK, handler.ShowMessage(nullptr, L"v", L"", MB_OK));
        EXPECT_EQ(IDOK, handler.ShowMessage(nullptr, L"w", L"", MB_OK));
    }
    CFileSystem* inMemory = GetVirtualFileSystem();
    ASSERT_TRUE(inMemory->Exists(path, kExistsAnyEntry));
    std::wstring disk = ScratchPath(L"file handler virtual.txt");
    // The content is copied to disk so ReadFileBytes can compare its bytes, then deleted from
    // memory so later tests do not find it there.
    inMemory->Copy(disk.c_str(), path);
    inMemory->Delete(path);
    EXPECT_EQ(Concat(kByteOrderMark, Utf16Bytes(L"v\r\nw\r\n")), ReadFileBytes(disk));
    DeleteFileW(disk.c_str());
}

TEST(FileHandler, RelativeNameIsResolvedAndAFailureNamesTheFullName)
{
    CErrorCapture capture(true);
    // A relative name whose folder does not exist; the exception is expected to name the full path
    // that GetFullPathNameW resolves from the current directory.
    CFileMessageHandler handler(L"no such folder zo\\log.txt");
    wchar_t full[MAX_PATH];
    ASSERT_NE(0u, GetFullPathNameW(handler.GetFileName(), MAX_PATH, full, nullptr));
    try
    {
        handler.ShowMessage(nullptr, L"text", L"", MB_OK);
        // Reached only when ShowMessage returns without throwing.
        ADD_FAILURE() << "no exception";
    }
    catch (CException* e)
    {
        CFileException* fileError = dynamic_cast<CFileException*>(e);
        EXPECT_NE(nullptr, fileError);
        if (fileError)
            EXPECT_EQ(std::wstring(full), ToStd(fileError->GetFileName()));
        delete e;
    }
}

// --- console handler ---

TEST(ConsoleHandler, DiskFileIsWrittenInTheEncodingItBeginsWith)
{
    // A console handler on a disk file writes one byte per character when the file is empty or has
    // no mark, unlike the file handler, which gives an empty file a mark. After a UTF-16 mark it
    // writes UTF-16 without adding another mark.
    struct SCase
    {
        const wchar_t* name;
        std::vector<BYTE> content;
        bool ansi;
    } cases[] = {
        {L"console empty.txt", {}, true},
        {L"console ansi.txt", AnsiBytes("x\r\n"), true},
        {L"console utf16.txt", Concat(kByteOrderMark, Utf16Bytes(L"x\r\n")), false},
    };
    for (const SCase& c : cases)
    {
        std::wstring path = ScratchPath(c.name);
        COpenFile file(path, c.content);
        CConsoleMessageHandler handler(file.Get());
        // The handler classifies its output handle; a handle to an ordinary file is
        // FILE_TYPE_DISK.
        EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_DISK), handler.GetOutputType());
        EXPECT_EQ(IDNO, handler.ShowMessage(nullptr, L"a\nb", L"not written", MB_YESNO | MB_DEFBUTTON2));
        handler.ShowMessage(nullptr, L"c", L"", MB_OK);
        EXPECT_EQ(c.ansi, handler.WritesAnsi()) << c.name;
        // The file is closed before reading because COpenFile opened it sharing reading only.
        file.Close();
        std::vector<BYTE> expected = c.ansi ? AnsiBytes("a\r\nb\r\nc\r\n") : Utf16Bytes(L"a\r\nb\r\nc\r\n");
        EXPECT_EQ(Concat(c.content, expected), ReadFileBytes(path)) << c.name;
    }
}

// Standard output redirected to a file that another writer began in UTF-8 with its mark:
// the text goes on in UTF-8 (Cyrillic whole, not "?").
TEST(ConsoleHandler, DiskFileBegunInUtf8IsWrittenInUtf8)
{
    std::wstring path = ScratchPath(L"console utf8.txt");
    std::vector<BYTE> begun = {0xEF, 0xBB, 0xBF, 'x', 0x0D, 0x0A};
    COpenFile file(path, begun);
    CConsoleMessageHandler handler(file.Get());
    handler.ShowMessage(nullptr, L"\u0416 \u00E9", L"", MB_OK);
    EXPECT_TRUE(handler.WritesUtf8());
    EXPECT_FALSE(handler.WritesAnsi());
    file.Close();
    std::vector<BYTE> appended = {0xD0, 0x96, 0x20, 0xC3, 0xA9, 0x0D, 0x0A};
    EXPECT_EQ(Concat(begun, appended), ReadFileBytes(path));
}

// Standard output shared with another writer that stopped inside a character: the
// console handler completes it before each text, as the file handler does.
TEST(ConsoleHandler, DiskFileCutInsideACharacterIsWrittenOnWholeCharacters)
{
    // Only the little-endian UTF-16 case joins the UTF-8 cases here.
    std::vector<SCutFileCase> cases = {{Concat(kByteOrderMark, {'a', 0x00, 'b'}), {0x00}}};
    cases.insert(cases.end(), std::begin(kCutUtf8Files), std::end(kCutUtf8Files));
    std::wstring path = ScratchPath(L"console cut.txt");
    int index = 0;
    for (const SCutFileCase& c : cases)
    {
        bool utf8 = c.begun[0] == 0xEF;
        // A new COpenFile in each iteration writes the case's bytes, and its destructor removes
        // the file before the next case starts.
        COpenFile file(path, c.begun);
        CConsoleMessageHandler handler(file.Get());
        handler.ShowMessage(nullptr, L"xy", L"", MB_OK);
        file.Close();
        std::vector<BYTE> appended = utf8 ? AnsiBytes("xy\r\n") : Utf16Bytes(L"xy\r\n");
        EXPECT_EQ(Concat(Concat(c.begun, c.completion), appended), ReadFileBytes(path)) << "case " << index;
        std::wstring last = WithoutReplacements(LastLineReadBack(path));
        EXPECT_EQ(L"xy", last.substr(last.size() < 2 ? 0 : last.size() - 2)) << "case " << index;
        ++index;
    }
}

// A pipe gets one byte per character; the 16-byte buffer holds the six bytes written, so a single
// ReadFile returns them all.
TEST(ConsoleHandler, PipeGetsAnsiAndAnUnknownHandleTheDebugTrace)
{
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    CConsoleMessageHandler pipeHandler(writeEnd);
    EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), pipeHandler.GetOutputType());
    pipeHandler.ShowMessage(nullptr, L"p\nq", L"", MB_OK);
    EXPECT_TRUE(pipeHandler.WritesAnsi());
    char received[16] = {};
    DWORD read = 0;
    ReadFile(readEnd, received, sizeof(received), &read, nullptr);
    EXPECT_EQ("p\r\nq\r\n", std::string(received, read));
    CloseHandle(readEnd);
    CloseHandle(writeEnd);

    // INVALID_HANDLE_VALUE classifies as FILE_TYPE_UNKNOWN, and the text goes to the debug trace
    // while the default answer, IDRETRY, is still returned.
    CConsoleMessageHandler unknown(INVALID_HANDLE_VALUE);
    EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_UNKNOWN), unknown.GetOutputType());
    EXPECT_EQ(IDRETRY, unknown.ShowMessage(nullptr, L"to the trace", L"", MB_RETRYCANCEL));
}

// --- event-log handler ---

TEST(EventLogHandler, RegistersTheTitleAsSourceWithTheProgramsMessageFile)
{
    // The registry values the handler writes are read back through hive.GetString.
    CScratchMachineHive hive;
    // The source name comes from the application title, which is set before the handler is built
    // and cleared afterwards so later tests do not see it.
    SetApplicationTitle(L"ZoEventTest");
    CEventLogMessageHandler handler;
    // The source is registered only when the first message is shown, not when the handler is
    // constructed.
    EXPECT_FALSE(handler.IsSourceRegistered());
    EXPECT_EQ(IDOK, handler.ShowMessage(nullptr, L"event text", L"caption", MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(IDNO, handler.ShowMessage(nullptr, L"second event", L"caption", MB_YESNO | MB_DEFBUTTON2));
    SetApplicationTitle(L"");
    // The registered message file is ZObjEventSrc.dll in the main module's directory.
    EXPECT_EQ(ToStd(GetMainModuleDirectory()) + L"ZObjEventSrc.dll",
              hive.GetString(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ZoEventTest",
                             L"EventMessageFile"));
    EXPECT_TRUE(handler.IsSourceRegistered());
}

// --- message-box handler ---

TEST(MessageBoxHandler, StyleGetsTheExclamationIconWhereNeededAndTheTopmostFlags)
{
    // MB_OK and MB_YESNO without an icon gain MB_ICONEXCLAMATION, the Abort/Retry/Ignore and
    // Retry/Cancel styles stay without an icon, and an icon the caller gave is kept. Every style
    // gains the same further bits 0x52000.
    struct SCase
    {
        UINT style;
        UINT shown;
    } cases[] = {
        {MB_OK, MB_OK | MB_ICONEXCLAMATION | 0x52000},
        {MB_YESNO, MB_YESNO | MB_ICONEXCLAMATION | 0x52000},
        {MB_ABORTRETRYIGNORE, MB_ABORTRETRYIGNORE | 0x52000},
        {MB_RETRYCANCEL, MB_RETRYCANCEL | 0x52000},
        {MB_OK | MB_ICONHAND, MB_OK | MB_ICONHAND | 0x52000},
    };
    // The recorder answers IDRETRY to every box whatever its buttons, and records each box's
    // style, text and caption in s_shown.
    CMessageBoxRecorder recorder(IDRETRY);
    CMessageBoxHandler handler;
    for (const SCase& c : cases)
    {
        EXPECT_EQ(IDRETRY, handler.ShowMessage(nullptr, L"text", L"caption", c.style));
        EXPECT_EQ(c.shown, CMessageBoxRecorder::s_shown.back().style) << "style 0x" << std::hex << c.style;
    }
    EXPECT_EQ(L"text", CMessageBoxRecorder::s_shown.back().text);
    EXPECT_EQ(L"caption", CMessageBoxRecorder::s_shown.back().caption);
    // The static GetShownStyle, called with the desktop window as owner, is checked with the
    // further bits cleared.
    EXPECT_EQ(MB_OK | MB_ICONEXCLAMATION, CMessageBoxHandler::GetShownStyle(GetDesktopWindow(), MB_OK) & ~0x52000u);
}

TEST(MessageBoxHandler, IconThatNoModuleHoldsIsAnInternalError)
{
    CErrorCapture capture(true);
    CMessageBoxRecorder recorder;
    CMessageBoxHandler handler;
    // An icon id that no module holds is an internal error; id 0 means no icon and takes the
    // ordinary path, and s_shown holding one box shows that the failed call showed nothing.
    EXPECT_INTERNAL_ERROR(handler.ShowMessageWithIcon(nullptr, L"text", L"caption", MB_OK, 31999),
                          "messageboxhandler.cpp");
    EXPECT_EQ(IDOK, handler.ShowMessageWithIcon(nullptr, L"text", L"caption", MB_OK, 0));
    ASSERT_EQ(1u, CMessageBoxRecorder::s_shown.size());
    EXPECT_EQ(static_cast<UINT>(MB_ICONEXCLAMATION | 0x52000), CMessageBoxRecorder::s_shown[0].style);
}

TEST(MessageBoxHandler, UserIconComesFromTheModuleThatHoldsIt)
{
    CMessageBoxRecorder recorder(IDYES);
    CMessageBoxHandler handler;
    // With icon id 7 the box goes through the MSGBOXPARAMSW path: MB_USERICON replaces the
    // MB_ICONHAND bits, and hInstance is the program's own module.
    EXPECT_EQ(IDYES, handler.ShowMessageWithIcon(nullptr, L"text", L"caption", MB_YESNO | MB_ICONHAND, 7));
    ASSERT_EQ(1u, CMessageBoxRecorder::s_params.size());
    const MSGBOXPARAMSW& params = CMessageBoxRecorder::s_params[0];
    EXPECT_EQ(static_cast<DWORD>(MB_YESNO | MB_USERICON | 0x52000), params.dwStyle) << "the icon bits give way";
    EXPECT_EQ(GetModuleHandleW(nullptr), params.hInstance);
    EXPECT_EQ(MAKEINTRESOURCEW(7), params.lpszIcon);
    EXPECT_EQ(sizeof(MSGBOXPARAMSW), params.cbSize);
}

// --- the default handler ---

TEST(DefaultHandler, ChoiceByVersionStringElseByStandardOutput)
{
    // This value is never used as a real handle; ChooseDefaultHandlerKind receives the file type
    // separately and only checks the handle against null and INVALID_HANDLE_VALUE.
    HANDLE valid = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x1234));  // neither null nor invalid
    // The version string is matched without regard to case and wins over the output, as "Console"
    // with an invalid handle shows. Any other string, or none, leaves the choice to the output: a
    // valid handle of disk, character or pipe type, even with FILE_TYPE_REMOTE added, gives the
    // console kind, while an unknown type or a null or invalid handle gives the message box.
    struct SCase
    {
        const wchar_t* versionString;
        HANDLE output;
        DWORD type;
        EMessageHandlerKind kind;
    } cases[] = {
        {L"messagebox", valid, FILE_TYPE_PIPE, HANDLER_KIND_MESSAGE_BOX},
        {L"MessageBox", valid, FILE_TYPE_DISK, HANDLER_KIND_MESSAGE_BOX},
        {L"EVENTLOG", valid, FILE_TYPE_CHAR, HANDLER_KIND_EVENT_LOG},
        {L"Console", INVALID_HANDLE_VALUE, FILE_TYPE_UNKNOWN, HANDLER_KIND_CONSOLE},
        {L"", valid, FILE_TYPE_DISK, HANDLER_KIND_CONSOLE},
        {L"", valid, FILE_TYPE_CHAR, HANDLER_KIND_CONSOLE},
        {L"", valid, FILE_TYPE_PIPE | FILE_TYPE_REMOTE, HANDLER_KIND_CONSOLE},
        {L"other", valid, FILE_TYPE_PIPE, HANDLER_KIND_CONSOLE},
        {L"", valid, FILE_TYPE_UNKNOWN, HANDLER_KIND_MESSAGE_BOX},
        {L"", INVALID_HANDLE_VALUE, FILE_TYPE_DISK, HANDLER_KIND_MESSAGE_BOX},
        {L"", nullptr, FILE_TYPE_DISK, HANDLER_KIND_MESSAGE_BOX},
        {nullptr, valid, FILE_TYPE_PIPE, HANDLER_KIND_CONSOLE},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.kind, ChooseDefaultHandlerKind(c.versionString, c.output, c.type))
            << (c.versionString ? ToStd(c.versionString) : L"(none)").size() << " type " << c.type;
}

TEST(DefaultHandler, ThisProgramNamesTheMessageBoxHandler)
{
    // This test program's version resource has a MessageHandler value of "messagebox", so the
    // message-box handler is the default however standard output is set; a missing value reads as
    // empty.
    EXPECT_EQ(L"messagebox", ToStd(ReadProgramVersionString(L"MessageHandler")));
    EXPECT_TRUE(ReadProgramVersionString(L"NoSuchValue").IsEmpty());
    EXPECT_EQ(&GetMessageBoxHandler(), GetDefaultMessageHandler()) << "whatever standard output is";
    EXPECT_EQ(&GetMessageBoxHandler(), GetCurrentMessageHandler());
}

TEST(DefaultHandler, AfterTheHandlersAreDestroyedMessagesGoToAPlainBox)
{
    // The child program runs in its own process with standard output and error redirected to a
    // file, and what it printed is compared afterwards.
    std::wstring child = ToStd(GetMainModuleDirectory()) + L"zentoobjects_late_message_child.exe";
    std::wstring output = ScratchPath(L"late child.txt");
    // bInheritHandle is TRUE so the child inherits the file handle that STARTF_USESTDHANDLES
    // passes to it.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    STARTUPINFOW startup = {sizeof(startup)};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + child + L"\"";
    ASSERT_TRUE(CreateTestProcess(child.c_str(), &commandLine[0], TRUE, 0, nullptr, nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(file);
    std::vector<BYTE> bytes = ReadFileBytes(output);
    std::string printed;
    // CR bytes are stripped so the expected text can be written with LF alone.
    for (BYTE b : bytes)
        if (b != '\r')
            printed += static_cast<char>(b);
    EXPECT_EQ("Zento Objects|late|16\nhandler gone: 1\n", printed);
    DeleteFileW(output.c_str());
}

namespace
{
// How one run of the message-box child ended and what it printed.
struct SBoxChildRun
{
    bool ended;  // false: still waiting after the bound, ended by the test
    // The child's standard output with every CR removed.
    std::string printed;
};

// Runs the message-box child with the argument and waits at most a minute for it.
SBoxChildRun RunMessageBoxChild(const wchar_t* argument)
{
    std::wstring child = ToStd(GetMainModuleDirectory()) + L"zentoobjects_messagebox_child.exe";
    std::wstring output = ScratchPath(L"box child.txt");
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    SBoxChildRun run = {false, ""};
    // If the output file cannot be created the run reports that it did not end and printed
    // nothing, so the calling test fails on ended.
    if (file == INVALID_HANDLE_VALUE)
        return run;
    STARTUPINFOW startup = {sizeof(startup)};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + child + L"\" " + argument;
    if (CreateTestProcess(child.c_str(), &commandLine[0], TRUE, 0, nullptr, nullptr, &startup, &process))
    {
        // A one-minute bound; a box left waiting for an answer would otherwise keep the test from
        // ever finishing.
        run.ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
        if (!run.ended)
        {
            // The stuck child is ended and waited for, so its handles are released before the
            // output is read.
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // The file is closed only after the child has ended, so everything the child wrote is in it.
    CloseHandle(file);
    for (BYTE b : ReadFileBytes(output))
        if (b != '\r')
            run.printed += static_cast<char>(b);
    DeleteFileW(output.c_str());
    return run;
}
}  // namespace

// A service or a run with nobody logged on has a window station that no user sees: a box
// there would wait for ever. The handler answers with the default button instead (No).
TEST(MessageBoxHandler, OnAWindowStationNobodySeesTheDefaultButtonAnswersAtOnce)
{
    // 7 is IDNO, the answer for the child's MB_DEFBUTTON2, given without showing the box.
    SBoxChildRun run = RunMessageBoxChild(L"hidden-station");
    EXPECT_TRUE(run.ended) << "the box waited for an answer nobody can give";
    EXPECT_EQ("answer 7\n", run.printed);
}

// The framework's own boxes outside the handlers (a memory error reported in a box) take
// the same way.
TEST(MessageBoxHandler, AMemoryErrorBoxOnAWindowStationNobodySeesAnswersAtOnce)
{
    // Both words go on one command line and reach the child as its first and second arguments.
    SBoxChildRun run = RunMessageBoxChild(L"hidden-station memory-box");
    EXPECT_TRUE(run.ended) << "the memory error's box waited for an answer nobody can give";
    EXPECT_EQ("answer 7\nmemory box shown\n", run.printed);
}

// --- switchers ---

TEST(Switchers, ThreadHandlerBeforeProcessHandlerBeforeDefault)
{
    CRecordingHandler processHandler;
    CRecordingHandler threadHandler;
    {
        // false installs the handler for the whole process and true for the current thread only,
        // so the other thread still sees the process handler.
        CMessageHandlerSwitcher forProcess(&processHandler, false);
        EXPECT_EQ(&processHandler, GetCurrentMessageHandler());
        {
            CMessageHandlerSwitcher forThread(&threadHandler, true);
            EXPECT_EQ(&threadHandler, GetCurrentMessageHandler());
            CMessageHandler* seenByOtherThread = nullptr;
            HANDLE thread = CreateThread(
                nullptr, 0,
                [](void* parameter) WINAPI -> DWORD
                {
                    *static_cast<CMessageHandler**>(parameter) = GetCurrentMessageHandler();
                    return 0;
                },
                &seenByOtherThread, 0, nullptr);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            EXPECT_EQ(&processHandler, seenByOtherThread);
        }
        // Destroying the thread switcher brings back the process handler, and destroying the
        // process switcher brings back the default.
        EXPECT_EQ(&processHandler, GetCurrentMessageHandler());
    }
    EXPECT_EQ(GetDefaultMessageHandler(), GetCurrentMessageHandler());
}

TEST(Switchers, InstallAndRestoreAreOnceEach)
{
    CRecordingHandler first;
    CRecordingHandler second;
    // The third argument false builds the switcher without installing it, so it stays inactive
    // until Install is called.
    CMessageHandlerSwitcher outer(&first, true, false);
    EXPECT_FALSE(outer.IsActive());
    outer.Install();
    CMessageHandlerSwitcher inner(&second, true);
    inner.Install();  // already active: nothing changes
    // Restoring a second time does nothing, so the first handler stays current until outer is
    // restored.
    inner.Restore();
    inner.Restore();
    EXPECT_EQ(&first, GetCurrentMessageHandler());
    outer.Restore();
    EXPECT_EQ(GetDefaultMessageHandler(), GetCurrentMessageHandler());
}

TEST(Switchers, RestoringProcessSwitchersOutOfOrderIsAnInternalError)
{
    CErrorCapture capture(true);
    CRecordingHandler first;
    CRecordingHandler second;
    CMessageHandlerSwitcher firstSwitcher(&first, false);
    // The second switcher is abandoned after the failure: restoring it would put the first
    // handler back for the process after this test.
    alignas(CMessageHandlerSwitcher) unsigned char storage[sizeof(CMessageHandlerSwitcher)];
    // Placement new means this switcher's destructor never runs. Restoring the first switcher
    // while the second is still installed is out of order: it raises the internal error, yet still
    // deactivates the first switcher and puts back its previous handler, the default.
    CMessageHandlerSwitcher* secondSwitcher = new (storage) CMessageHandlerSwitcher(&second, false);
    EXPECT_TRUE(secondSwitcher->IsActive());
    EXPECT_INTERNAL_ERROR(firstSwitcher.Restore(), "messagehandler.cpp");
    EXPECT_FALSE(firstSwitcher.IsActive());
    EXPECT_EQ(GetDefaultMessageHandler(), GetCurrentMessageHandler()) << "the first switcher's previous handler";
}

TEST(Switchers, DestructorDropsTheFailureOfAnOutOfOrderRestore)
{
    CErrorCapture capture(true);
    CRecordingHandler first;
    CRecordingHandler second;
    // Deleting outer restores out of order inside the destructor; the failure is dropped there
    // instead of escaping, and the default handler comes back.
    auto* outer = new CMessageHandlerSwitcher(&first, false);
    alignas(CMessageHandlerSwitcher) unsigned char storage[sizeof(CMessageHandlerSwitcher)];
    new (storage) CMessageHandlerSwitcher(&second, false);  // abandoned, as above
    EXPECT_NO_THROW(delete outer);
    EXPECT_EQ(GetDefaultMessageHandler(), GetCurrentMessageHandler());
}

// --- ShowException ---

TEST(ShowExceptionTest, CurrentHandlerHandlesTheException)
{
    CRecordingHandler handler;
    CMessageHandlerSwitcher switcher(&handler, true);
    // The recorded text joins the exception's four strings with spaces, so the two empty strings
    // leave two trailing spaces.
    CMessageException exception(L"ZO_TEST_FAILURE", L"p", L"", L"");
    ShowException(&exception);
    ASSERT_EQ(1u, handler.exceptions.size());
    EXPECT_EQ(L"ZO_TEST_FAILURE p  ", handler.exceptions[0]);
}

TEST(ShowExceptionTest, BaseHandlingReportsTheExceptionThroughTheErrorDisplay)
{
    CErrorCapture capture(true);
    // A file handler with an empty name keeps the base HandleException, which reports through the
    // error display that capture records.
    CFileMessageHandler handler(L"");  // the base HandleException
    CMessageHandlerSwitcher switcher(&handler, true);
    CMessageException exception(L"ZO_TEST_REPORTED", L"x", L"", L"");
    ShowException(&exception);
    ASSERT_EQ(1u, capture.Shown().size());
    EXPECT_EQ(L"ZO_TEST_REPORTED x  ", ToStd(capture.Shown()[0].text));
}

TEST(ShowExceptionTest, EventLogHandlerReportsUnderItsSourceName)
{
    CScratchMachineHive hive;
    CEventLogMessageHandler handler;
    // An explicit source name replaces the title, and ShowException alone is enough to register
    // it.
    handler.SetSourceName(L"ZoEventSource");
    CMessageException exception(L"ZO_TEST_EVENT", L"", L"", L"");
    CMessageHandlerSwitcher switcher(&handler, true);
    ShowException(&exception);
    EXPECT_TRUE(handler.IsSourceRegistered());
}
