// Message keys: texts from the program's own catalogue (this suite exports one), the
// formatting of defined and undefined keys, ShowMessage with the message log, the lists
// of undefined and unused keys and the two dumps.
#include "applicationtitle.h"
#include "errorcapture.h"
#include "errors.h"
#include "frameworksettings.h"
#include "message.h"
#include "messagelog.h"
#include "objects_testkit.h"
#include "resourcebase.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <algorithm>

// Keys of this program: three with texts in its catalogue, two without, one declared twice.
ZO_MESSAGE(ZO_TEST_GREETING);
ZO_MESSAGE(ZO_TEST_SWAPPED);
ZO_MESSAGE(ZO_TEST_EMPTY_PARAMS);
ZO_MESSAGE(ZO_TEST_UNDEFINED);
ZO_MESSAGE(ZO_TEST_TWICE);
namespace elsewhere
{
ZO_MESSAGE(ZO_TEST_TWICE);  // a second declaration of the key, as another module would make
}

namespace
{
// Read while static objects are constructed, long before any test or framework start.
struct SEarlyLookup
{
    SEarlyLookup() : text(ToStd(ZO_TEST_GREETING.GetText())), frameworkState(GetFrameworkState()) {}
    std::wstring text;
    int frameworkState;
};
SEarlyLookup g_earlyLookup;

std::vector<std::wstring> Names(const CArray<CUnicodeString>& names)
{
    std::vector<std::wstring> result;
    for (int i = 0; i < names.GetCount(); ++i)
        result.push_back(ToStd(names[i]));
    return result;
}

bool Contains(const std::vector<std::wstring>& names, const wchar_t* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::wstring ReadUtf16File(const std::wstring& path, bool* hasByteOrderMark)
{
    std::vector<BYTE> bytes = ReadFileBytes(path);
    *hasByteOrderMark = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    size_t start = *hasByteOrderMark ? 2 : 0;
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + start), (bytes.size() - start) / 2);
}
}  // namespace

TEST(MessageCatalogue, ProgramResolvesItsOwnKeysBeforeTheFrameworkStarts)
{
    EXPECT_EQ(L"Hello, %0 and %1", g_earlyLookup.text);
    EXPECT_EQ(FRAMEWORK_NEVER_INITIALIZED, g_earlyLookup.frameworkState);
    EXPECT_GE(GetStaticResourceModuleCount(), 1);
}

TEST(MessageCatalogue, DefinedAndUndefinedKeys)
{
    EXPECT_TRUE(ZO_TEST_GREETING.IsDefined());
    EXPECT_FALSE(ZO_TEST_UNDEFINED.IsDefined());
    EXPECT_EQ(L"ZO_TEST_UNDEFINED", ToStd(ZO_TEST_UNDEFINED.GetText()));
    CUnicodeString text;
    EXPECT_TRUE(FindMessageText(L"ZO_TEST_UNUSED", text)) << "a key needs no declaration to be found";
    EXPECT_EQ(L"Nobody declares this key", ToStd(text));
    EXPECT_FALSE(FindMessageText(L"zo_test_greeting", text)) << "keys are case-sensitive";
}

TEST(MessageCatalogue, ErrorTextsUseTheCatalogueOnceTheFrameworkIsReady)
{
    EXPECT_EQ(L"built-in", ToStd(GetMessageTextOrDefault(L"ZO_TEST_GREETING", L"built-in")));
    SetFrameworkState(FRAMEWORK_READY);
    CUnicodeString ready = GetMessageTextOrDefault(L"ZO_TEST_GREETING", L"built-in");
    CUnicodeString undefined = GetMessageTextOrDefault(L"ZO_TEST_UNDEFINED", L"built-in");
    SetFrameworkState(FRAMEWORK_NEVER_INITIALIZED);
    EXPECT_EQ(L"Hello, %0 and %1", ToStd(ready));
    EXPECT_EQ(L"built-in", ToStd(undefined));
}

TEST(MessageFormat, DefinedKeysSubstituteTheirParameters)
{
    EXPECT_EQ(L"Hello, a and b", ToStd(ZO_TEST_GREETING.Format(L"a", L"b")));
    EXPECT_EQ(L"b and a", ToStd(ZO_TEST_SWAPPED.Format(L"a", L"b")));
    EXPECT_EQ(L"Hello, x and ", ToStd(ZO_TEST_GREETING.Format(L"x"))) << "a missing parameter vanishes";
    EXPECT_EQ(L"No parameters here", ToStd(ZO_TEST_EMPTY_PARAMS.Format(L"a", L"b", L"c")));
}

TEST(MessageFormat, UndefinedKeyShowsItsNameFollowedByItsParameters)
{
    EXPECT_EQ(L"ZO_TEST_UNDEFINED a b ", ToStd(ZO_TEST_UNDEFINED.Format(L"a", L"b", L"")));
    EXPECT_EQ(L"ZO_TEST_UNDEFINED a", ToStd(ZO_TEST_UNDEFINED.Format(L"a")));
    EXPECT_EQ(L"ZO_TEST_UNDEFINED  ", ToStd(ZO_TEST_UNDEFINED.Format(L"", L"")));
}

TEST(MessageFormat, ParametersAreInsertedAsTheyAreWhateverTheyHold)
{
    struct SCase
    {
        const wchar_t* p0;
        const wchar_t* p1;
        const wchar_t* expected;
    };
    const SCase cases[] = {
        {L"%1", L"%0", L"Hello, %1 and %0"},  // a parameter is never substituted again
        {L"100%", L"%", L"Hello, 100% and %"},
        {L"%%", L"%2147483648", L"Hello, %% and %2147483648"},
        {L"\u0416\u0443\u043A", L"\u65E5\u672C", L"Hello, \u0416\u0443\u043A and \u65E5\u672C"},
        {L"\xD83D\xDE00", L"\xD83D", L"Hello, \xD83D\xDE00 and \xD83D"},  // a pair and a lone half
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(c.expected, ToStd(ZO_TEST_GREETING.Format(c.p0, c.p1))) << c.p0;
        std::wstring undefined = std::wstring(L"ZO_TEST_UNDEFINED ") + c.p0 + L" " + c.p1;
        EXPECT_EQ(undefined, ToStd(ZO_TEST_UNDEFINED.Format(c.p0, c.p1))) << c.p0;
    }
}

// Keys that no catalogue holds, however near to one they are spelled, are undefined: the
// text is the key, the parameters follow it, and the lists and dumps name them.
TEST(MessageCatalogue, KeysNoCatalogueHoldsAreUndefinedHoweverTheyAreSpelled)
{
    const std::wstring longKey(40000, L'K');
    const wchar_t* keys[] = {L"",
                             L"zo_test_greeting",
                             L"ZO_TEST_GREETIN",
                             L"ZO_TEST_GREETINGS",
                             L"ZO_TEST_GREETING ",
                             L" ZO_TEST_GREETING",
                             L"UNKNOWNPREFIX_GREETING",
                             L"ZO_TEST_\u00C9T\u00C9",
                             L"ZO_TEST_GREETING\tX",
                             longKey.c_str()};
    for (const wchar_t* key : keys)
    {
        SCOPED_TRACE(testing::Message() << std::wstring(key).substr(0, 30));
        CMessage message(key);
        EXPECT_FALSE(message.IsDefined());
        EXPECT_EQ(key, ToStd(message.GetText()));
        EXPECT_EQ(std::wstring(key) + L" a b", ToStd(message.Format(L"a", L"b")));
        CArray<CUnicodeString> names;
        GetUndefinedMessages(names);
        EXPECT_TRUE(Contains(Names(names), key));
        std::wstring path = ScratchPath(L"odd key.txt");
        DumpAllMessages(path.c_str());
        bool byteOrderMark = false;
        std::wstring text = ReadUtf16File(path, &byteOrderMark);
        EXPECT_NE(std::wstring::npos, text.find(L"\r\n" + std::wstring(key) + L"\t")) << "listed in the dump";
    }
}

TEST(MessageFormat, VeryLongParametersAreKeptWhole)
{
    const std::wstring longer(300000, L'\u00E9');
    const std::wstring shorter(70000, L'%');
    CUnicodeString p0(longer.c_str());
    CUnicodeString p1(shorter.c_str());
    EXPECT_EQ(L"Hello, " + longer + L" and " + shorter, ToStd(ZO_TEST_GREETING.Format(p0, p1)));
    EXPECT_EQ(shorter + L" and " + longer, ToStd(ZO_TEST_SWAPPED.Format(p0, p1)));
    EXPECT_EQ(L"ZO_TEST_UNDEFINED " + longer + L" " + shorter + L" ",
              ToStd(ZO_TEST_UNDEFINED.Format(p0, p1, CUnicodeString())));
}

TEST(MessageFormat, TextsAreBuiltOnTheDefaultManagerWhateverTheCallersManager)
{
    CHeapManager privateHeap(true);
    privateHeap.CreateHeap(0);
    {
        CMemoryManagerSwitcher switcher(&privateHeap);
        EXPECT_EQ(L"Hello, %0 and %1", ToStd(ZO_TEST_GREETING.GetText()));
        EXPECT_TRUE(ZO_TEST_GREETING.IsDefined());
        EXPECT_EQ(&privateHeap, GetCurrentMemoryManager()) << "the caller's manager is put back";
    }
    EXPECT_EQ(0, privateHeap.GetBlockCount());
    privateHeap.DestroyHeap();
}

TEST(MessageList, DeclaredKeysAreLinkedNewestFirstAndUnlinkedWhenDestroyed)
{
    const CMessage* before = GetFirstMessage();
    {
        CMessage first(L"ZO_TEST_LOCAL_FIRST");
        CMessage second(L"ZO_TEST_LOCAL_SECOND");
        EXPECT_EQ(&second, GetFirstMessage());
        EXPECT_EQ(&first, second.GetNext());
        EXPECT_EQ(before, first.GetNext());
        {
            CMessage middle(L"ZO_TEST_LOCAL_MIDDLE");
        }
        EXPECT_EQ(&second, GetFirstMessage());
    }
    EXPECT_EQ(before, GetFirstMessage());
    int frameworkKeys = 0;
    for (const CMessage* m = GetFirstMessage(); m; m = m->GetNext())
        frameworkKeys += wcscmp(m->GetName(), L"MSG_ASSERT") == 0 || wcscmp(m->GetName(), L"ERR_SETUP") == 0;
    EXPECT_EQ(1, frameworkKeys) << "the framework's keys are declared; programs add their own";
}

TEST(MessageList, UndefinedKeysAreSortedAndAKeyDeclaredTwiceIsListedOnce)
{
    CArray<CUnicodeString> names;
    GetUndefinedMessages(names);
    std::vector<std::wstring> undefined = Names(names);
    EXPECT_EQ(1, std::count(undefined.begin(), undefined.end(), L"ZO_TEST_TWICE"));
    EXPECT_TRUE(Contains(undefined, L"ZO_TEST_UNDEFINED"));
    EXPECT_TRUE(Contains(undefined, L"MSG_ASSERT")) << "this catalogue has no framework texts";
    EXPECT_FALSE(Contains(undefined, L"ZO_TEST_GREETING"));
    EXPECT_TRUE(std::is_sorted(undefined.begin(), undefined.end()));
}

TEST(MessageList, UnusedNamesAreTheCataloguesKeysThatNobodyDeclares)
{
    CArray<CUnicodeString> names;
    GetUnusedMessageNames(names);
    EXPECT_EQ((std::vector<std::wstring>{L"CURRENT_LANGUAGE_NAME", L"ZO_TEST_UNUSED"}), Names(names));
}

TEST(MessageDumps, AllMessagesListsEveryDeclaredKeyAndTheUnusedOnes)
{
    std::wstring path = ScratchPath(L"all messages.txt");
    DumpAllMessages(path.c_str());
    bool byteOrderMark = false;
    std::wstring text = ReadUtf16File(path, &byteOrderMark);
    EXPECT_TRUE(byteOrderMark);
    EXPECT_EQ(0u, text.find(L"Name\tModule\tDefined\tUsed\r\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"\r\nZO_TEST_GREETING\tzentoobjects_messages_tests.exe\ttrue\ttrue\r\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"\r\nZO_TEST_UNDEFINED\tzentoobjects_messages_tests.exe\tfalse\ttrue\r\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"\r\nZO_TEST_UNUSED\t\ttrue\tfalse\r\n"));
    DeleteFileW(path.c_str());
}

TEST(MessageDumps, UndefinedMessagesThenTheUnusedOnes)
{
    std::wstring path = ScratchPath(L"undefined.txt");
    DumpUndefinedMessages(path.c_str());
    bool byteOrderMark = false;
    std::wstring text = ReadUtf16File(path, &byteOrderMark);
    EXPECT_TRUE(byteOrderMark);
    size_t undefined = text.find(L"\r\nZO_TEST_UNDEFINED\r\n");
    size_t header = text.find(L"\r\n********** Unused messages ********\r\nCURRENT_LANGUAGE_NAME\r\nZO_TEST_UNUSED\r\n");
    EXPECT_NE(std::wstring::npos, undefined);
    EXPECT_NE(std::wstring::npos, header);
    EXPECT_LT(undefined, header);
    EXPECT_EQ(text.size(), header + wcslen(L"\r\n********** Unused messages ********\r\nCURRENT_LANGUAGE_NAME\r\nZO_TEST_UNUSED\r\n"));
    DeleteFileW(path.c_str());
}

TEST(MessageDumps, UnwritablePathRaisesAFileException)
{
    CErrorCapture capture(true);
    bool raised = false;
    try
    {
        DumpUndefinedMessages(L"C:\\no\\such\\folder\\undefined.txt");
    }
    catch (CException* e)
    {
        raised = dynamic_cast<CFileException*>(e) != nullptr;
        delete e;
    }
    EXPECT_TRUE(raised);
}

TEST(MessageDumps, VirtualFilesPathsAreWrittenByTheInMemoryFileSystem)
{
    const CUnicodeString path = L"\\\\Velmora\\ZentoObjects\\VirtualFiles$\\dumps\\dump.txt";
    typedef void (*PFN_DUMP)(const wchar_t*);
    const PFN_DUMP dumps[] = {&DumpAllMessages, &DumpUndefinedMessages};
    for (PFN_DUMP dump : dumps)
    {
        dump(path);
        CFileSystem* inMemory = GetVirtualFileSystem();
        ASSERT_TRUE(inMemory->Exists(path, kExistsAnyEntry));
        // Copied out to disk, where the plain readers of the suite can see it.
        std::wstring disk = ScratchPath(L"virtual dump.txt");
        inMemory->Copy(disk.c_str(), path);
        inMemory->Delete(path);
        bool byteOrderMark = false;
        std::wstring text = ReadUtf16File(disk, &byteOrderMark);
        DeleteFileW(disk.c_str());
        EXPECT_TRUE(byteOrderMark);
        EXPECT_NE(std::wstring::npos, text.find(L"ZO_TEST_UNDEFINED"));
    }
    GetVirtualFileSystem()->RemoveDirectory(GetPath(path));
}

// --- ShowMessage and the message log ---

class ShowMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_logPath = ToStd(GetMessageLogPath());
        DeleteFileW(m_logPath.c_str());
        RemoveDirectoryW(m_logPath.c_str());
    }
    void TearDown() override
    {
        SetApplicationTitle(L"");
        DeleteFileW(m_logPath.c_str());
        RemoveDirectoryW(m_logPath.c_str());
    }
    std::string ReadLog()
    {
        std::vector<BYTE> bytes = ReadFileBytes(m_logPath);
        return std::string(bytes.begin(), bytes.end());
    }

    std::wstring m_logPath;
};

TEST_F(ShowMessageTest, CurrentHandlerGetsTheTextWithTheTitleAsCaption)
{
    CRecordingHandler handler(IDNO);
    CMessageHandlerSwitcher switcher(&handler, true);
    EXPECT_EQ(L"Zento Objects", ToStd(GetApplicationTitle()));
    EXPECT_EQ(IDNO, ShowMessage(L"first", MB_YESNO));
    SetApplicationTitle(L"Setup");
    ShowMessage(L"second", MB_OK);
    SetApplicationTitle(L"");
    ShowMessage(L"third", MB_OK);
    ASSERT_EQ(3u, handler.shown.size());
    EXPECT_EQ(L"first", handler.shown[0].text);
    EXPECT_EQ(L"Zento Objects", handler.shown[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO), handler.shown[0].style);
    EXPECT_EQ(nullptr, handler.shown[0].owner);
    EXPECT_EQ(L"Setup", handler.shown[1].caption);
    EXPECT_EQ(L"Zento Objects", handler.shown[2].caption) << "an empty title falls back";
}

TEST_F(ShowMessageTest, ShownMessagesGoToTheMessageLogWhenTheMachineSettingAsks)
{
    CScratchMachineHive hive;
    CRecordingHandler handler;
    CMessageHandlerSwitcher switcher(&handler, true);
    ShowMessage(L"not logged", MB_OK);
    EXPECT_TRUE(ReadLog().empty());

    hive.SetString(ZO_SETTINGS_KEY, L"WriteMessageLog", L" Yes ");
    ShowMessage(L"logged once", MB_OK);
    ShowMessage(L"logged twice", MB_OK);
    std::string log = ReadLog();
    std::string tail = " ProcessID:" + std::to_string(GetCurrentProcessId()) + " logged once\r\n";
    ASSERT_GT(log.size(), 9u);
    EXPECT_EQ(':', log[2]);
    EXPECT_EQ(':', log[5]);
    EXPECT_EQ(8u, log.find(tail)) << log;
    EXPECT_NE(std::string::npos, log.find(" logged twice\r\n"));
    EXPECT_EQ(3u, handler.shown.size());
}

TEST_F(ShowMessageTest, AFailingMessageLogNeitherLosesTheMessageNorEscapes)
{
    CErrorCapture capture(true);
    CScratchMachineHive hive;
    hive.SetString(ZO_SETTINGS_KEY, L"WriteMessageLog", L"true");
    ASSERT_TRUE(CreateDirectoryW(m_logPath.c_str(), nullptr)) << "a folder where the log file should be";
    CRecordingHandler handler(IDRETRY);
    CMessageHandlerSwitcher switcher(&handler, true);
    int answer = 0;
    EXPECT_NO_THROW(answer = ShowMessage(L"still shown", MB_RETRYCANCEL));
    EXPECT_EQ(IDRETRY, answer);
    ASSERT_EQ(1u, handler.shown.size());
    EXPECT_EQ(L"still shown", handler.shown[0].text);

    bool raised = false;
    try
    {
        LogMessage(L"direct");
    }
    catch (CException* e)
    {
        raised = dynamic_cast<CFileException*>(e) != nullptr;
        delete e;
    }
    EXPECT_TRUE(raised) << "LogMessage itself reports the failure to its caller";
}

namespace
{
// What a display thread showed through its own handler, and its answer.
struct SDisplayed
{
    bool ended;  // within a minute: a limit that only keeps a hung suite from hanging for ever
    std::wstring shown;
    int answer;
};

// Has a new thread show the text through its own handler and waits for it. A thread that has
// not ended keeps its state: it is left to run on, never freed under it.
SDisplayed ShowFromAnotherThread(const wchar_t* text)
{
    struct SState
    {
        std::wstring text;
        SDisplayed displayed;
    };
    auto* state = new SState{text, SDisplayed{false, L"", 0}};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) WINAPI -> DWORD
        {
            auto* state = static_cast<SState*>(parameter);
            CRecordingHandler own(IDIGNORE);
            CMessageHandlerSwitcher switcher(&own, true);
            state->displayed.answer = ShowMessage(state->text.c_str(), MB_ABORTRETRYIGNORE);
            if (own.shown.size() == 1)
                state->displayed.shown = own.shown[0].text;
            return 0;
        },
        state, 0, nullptr);
    if (!thread)
        return SDisplayed{false, L"", 0};
    bool ended = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!ended)
        return SDisplayed{false, L"", 0};
    SDisplayed displayed = state->displayed;
    displayed.ended = true;
    delete state;
    return displayed;
}

// A process-wide handler that has another thread show what it is given, as a program with
// a window thread would, and waits for it.
class CHandingOverHandler : public CMessageHandler
{
public:
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT) override
    {
        return HandOver(std::wstring(L"shown for ") + text);
    }
    void HandleException(CException* exception) override
    {
        CUnicodeString text;
        exception->GetMessageText(text);
        HandOver(std::wstring(L"handled for ") + text.GetString());
    }

    std::vector<std::wstring> shownByDisplay;
    bool displayEnded = true;

private:
    int HandOver(const std::wstring& text)
    {
        SDisplayed displayed = ShowFromAnotherThread(text.c_str());
        displayEnded = displayed.ended && displayEnded;
        shownByDisplay.push_back(displayed.shown);
        return displayed.answer;
    }
};
}  // namespace

TEST_F(ShowMessageTest, AHandlerMayWaitForAThreadThatShowsAMessageItself)
{
    CHandingOverHandler handler;
    CMessageHandlerSwitcher switcher(&handler, false);
    EXPECT_EQ(IDIGNORE, ShowMessage(L"message", MB_OK));
    CMessageException exception(L"ZO_TEST_UNDEFINED", L"p", L"", L"");
    ShowException(&exception);
    EXPECT_TRUE(handler.displayEnded) << "the display thread waited for the message-handler lock";
    ASSERT_EQ(2u, handler.shownByDisplay.size());
    EXPECT_EQ(L"shown for message", handler.shownByDisplay[0]);
    EXPECT_EQ(L"handled for ZO_TEST_UNDEFINED p  ", handler.shownByDisplay[1]);
}

namespace
{
// Shows a message of its own from inside the call, then throws or answers.
class CReenteringHandler : public CMessageHandler
{
public:
    explicit CReenteringHandler(bool throws) : m_throws(throws) {}
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT) override
    {
        shown.push_back(text);
        if (shown.size() == 1)
            ::ShowMessage(L"from inside", MB_OK);
        if (m_throws)
            ThrowMessage(L"ZO_TEST_UNDEFINED", text);
        return IDOK;
    }
    std::vector<std::wstring> shown;

private:
    bool m_throws;
};
}  // namespace

TEST_F(ShowMessageTest, AHandlerThatShowsAgainOrThrowsLeavesShowingUsable)
{
    CErrorCapture capture(true);
    for (bool throws : {false, true})
    {
        CReenteringHandler handler(throws);
        {
            CMessageHandlerSwitcher switcher(&handler, false);
            bool raised = false;
            try
            {
                EXPECT_EQ(IDOK, ShowMessage(L"outer", MB_OK));
            }
            catch (CException* e)
            {
                raised = true;
                delete e;
            }
            EXPECT_EQ(throws, raised);
            ASSERT_EQ(2u, handler.shown.size());
            EXPECT_EQ(L"outer", handler.shown[0]);
            EXPECT_EQ(L"from inside", handler.shown[1]);
        }
        SDisplayed other = ShowFromAnotherThread(L"afterwards");
        EXPECT_TRUE(other.ended) << "a throwing handler left the message-handler lock held";
        EXPECT_EQ(L"afterwards", other.shown);
        EXPECT_EQ(IDIGNORE, other.answer);
    }
}
