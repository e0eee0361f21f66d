// Exceptions and internal errors: texts, throwing against reporting, the per-thread
// error state, file-error kinds, system and COM error texts, and the process-ending
// paths (checked in a child process).
#include "childprocess.h"
#include "countingmanager.h"
#include "errorcapture.h"
#include "errors.h"
#include "privateallocators.h"
#include <gtest/gtest.h>
#include <oaidl.h>
#include <oleauto.h>
#include <string>

namespace
{
// The system's text of a Win32 code, as FormatMessageW gives it.
CUnicodeString SystemText(DWORD code)
{
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    CUnicodeString text(buffer ? buffer : L"");
    LocalFree(buffer);
    return text;
}

std::string Narrow(const CUnicodeString& text)
{
    return text.ToNarrow(CP_UTF8).GetString();
}

// Answers for a few keys, as a catalogue would.
bool FindTestText(const wchar_t* key, CUnicodeString& text)
{
    if (wcscmp(key, L"MSG_ASSERT") == 0)
        text = L"Catalogue assertion %2:%3";
    else if (wcscmp(key, L"ERR_FILE_NOT_FOUND") == 0)
        text = L"Cannot find %0.";
    else if (wcscmp(key, L"ERR_FILE_GENERIC") == 0)
        text = L"Failure on %0: %1";
    else if (wcscmp(key, L"ERR_TEST") == 0)
        text = L"[%1|%0|%2]";
    else if (wcscmp(key, L"ERR_ONE") == 0)
        text = L"One: %0.";
    else
        return false;
    return true;
}

bool Ready()
{
    return true;
}

// Installs the test catalogue (and, when asked, a ready framework) for one test.
class CTestCatalogue
{
public:
    explicit CTestCatalogue(bool ready)
        : m_finder(SetMessageTextFinder(&FindTestText)), m_ready(SetFrameworkReadyQuery(ready ? &Ready : nullptr))
    {
    }
    ~CTestCatalogue()
    {
        SetMessageTextFinder(m_finder);
        SetFrameworkReadyQuery(m_ready);
    }

private:
    PFN_FIND_MESSAGE_TEXT m_finder;
    PFN_IS_FRAMEWORK_READY m_ready;
};

template <class TException, class TRaise>
TException* Catch(TRaise raise)
{
    try
    {
        raise();
    }
    catch (CException* exception)
    {
        TException* typed = dynamic_cast<TException*>(exception);
        if (!typed)
            delete exception;
        return typed;
    }
    return nullptr;
}

}  // namespace

TEST(InternalErrorReport, BeforeStartUpTheBuiltInTextWithTheSystemText)
{
    CErrorCapture reportMode(false);
    GenerateInternalError(INTERNAL_ERROR_ASSERT_LAST_ERROR, L"", L"", L"a.cpp", 12, 5);
    ASSERT_EQ(1u, reportMode.Shown().size());
    CUnicodeString expected =
        L"Internal Program Error:\nAssertion failed: (  )\na.cpp, 12.\n(  ).\nError code: 0x5 - " + SystemText(5);
    EXPECT_EQ(Narrow(expected), Narrow(reportMode.Shown()[0].text));
    EXPECT_FALSE(SystemText(5).IsEmpty());
    EXPECT_EQ(0x1010u, reportMode.Shown()[0].style);
    EXPECT_TRUE(IsErrorReportedFlagSet());
}

TEST(InternalErrorReport, EachTypeHasItsOwnText)
{
    struct SCase
    {
        int type;
        const char* expected;
    } cases[] = {
        {INTERNAL_ERROR_ASSERT, "Internal Program Error:\nAssertion failed: ( second )\nf.cpp, 7.\n( first )."},
        {INTERNAL_ERROR_PRESUME, "Internal Program Error:\nPresumption failed: ( second )\nf.cpp, 7.\n( first )."},
        {INTERNAL_ERROR_PRESUME_LAST_ERROR,
         "Internal Program Error:\nPresumption failed: ( second )\nf.cpp, 7.\n( first ).\nError code: 0x2 - "},
    };
    for (const SCase& c : cases)
    {
        CErrorCapture reportMode(false);
        GenerateInternalError(c.type, L"first", L"second", L"f.cpp", 7, 2);
        ASSERT_EQ(1u, reportMode.Shown().size());
        std::string expected = c.expected;
        if (c.type == INTERNAL_ERROR_PRESUME_LAST_ERROR)
            expected += Narrow(SystemText(2));
        EXPECT_EQ(expected, Narrow(reportMode.Shown()[0].text)) << "type " << c.type;
    }
}

// With the parameter-count check of messages switched on, the framework's own reports of
// internal errors pass it: each report shows its text and no complaint before it.
TEST(InternalErrorReport, EveryTypePassesTheParameterCountCheck)
{
    DWORD savedFlags = GetDebugFlags();
    SetDebugFlags(savedFlags | DEBUG_FLAG_CHECK_MESSAGE_PARAMS_COUNT);
    for (int type : {INTERNAL_ERROR_ASSERT, INTERNAL_ERROR_ASSERT_LAST_ERROR, INTERNAL_ERROR_PRESUME,
                     INTERNAL_ERROR_PRESUME_LAST_ERROR})
    {
        {
            CErrorCapture reportMode(false);
            GenerateInternalError(type, L"", L"", L"f.cpp", 7, 2);
            ASSERT_EQ(1u, reportMode.Shown().size()) << "type " << type << ": " << Narrow(reportMode.Shown()[0].text);
            EXPECT_EQ(0, reportMode.Shown()[0].text.Find(L"Internal Program Error:")) << "type " << type;
        }
        {
            CErrorCapture capture(true);
            CInternalError error(L"f.cpp", 7, type, 2);
            error.Report();
            ASSERT_EQ(1u, capture.Shown().size()) << "type " << type << ": " << Narrow(capture.Shown()[0].text);
        }
    }
    SetDebugFlags(savedFlags);
}

TEST(InternalErrorReport, TheCatalogueTextServesOnlyAReadyFramework)
{
    {
        CTestCatalogue catalogue(false);
        CErrorCapture reportMode(false);
        GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"g.cpp", 3, 0);
        ASSERT_EQ(1u, reportMode.Shown().size());
        EXPECT_EQ(0, reportMode.Shown()[0].text.Find(L"Internal Program Error:"));
    }
    CTestCatalogue catalogue(true);
    CErrorCapture reportMode(false);
    GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"g.cpp", 3, 0);
    ASSERT_EQ(1u, reportMode.Shown().size());
    EXPECT_EQ(std::string("Catalogue assertion g.cpp:3"), Narrow(reportMode.Shown()[0].text));
}

TEST(InternalErrorReport, TheNoThrowFlagReportsAndReturns)
{
    CErrorCapture throwing(true);
    SetNoThrowFlag(true);
    bool returned = false;
    ZO_CHECK(1 + 1 == 3);
    returned = true;
    SetNoThrowFlag(false);
    EXPECT_TRUE(returned);
    ASSERT_EQ(1u, throwing.Shown().size());
    EXPECT_NE(-1, throwing.Shown()[0].text.Find(L"errors_test.cpp"));
}

namespace
{
int g_displayCalls = 0;

// A display that cannot show the text, as a log handler on a full disk.
int FailToDisplay(const CUnicodeString&, UINT)
{
    ++g_displayCalls;
    ThrowFileError(ERROR_DISK_FULL, L"C:\\full\\messages.log");
}
}  // namespace

// A raise that only reports returns to its caller even when the report cannot be shown:
// its caller (a destructor, the code after the program body) relies on no throw.
TEST(InternalErrorReport, AReportThatCannotBeShownStillReturns)
{
    struct SCase
    {
        const char* name;
        void (*raise)();
    } const cases[] = {
        {"internal error", [] { GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"h.cpp", 1, 0); }},
        {"message", [] { ThrowMessage(L"ERR_TEST", L"x"); }},
        {"last error", [] { ThrowLastError(ERROR_ACCESS_DENIED); }},
        {"COM error", [] { ThrowComErrorWithInfo(E_FAIL); }},
    };
    for (bool noThrowFlag : {false, true})
    {
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (noThrowFlag ? " with the no-throw flag" : " with throwing off"));
            CErrorCapture capture(noThrowFlag);
            PFN_SHOW_ERROR_TEXT display = SetErrorTextDisplay(&FailToDisplay);
            SetNoThrowFlag(noThrowFlag);
            g_displayCalls = 0;
            bool returned = false;
            try
            {
                c.raise();
                returned = true;
            }
            catch (CException* escaped)
            {
                delete escaped;
            }
            SetNoThrowFlag(false);
            SetErrorTextDisplay(display);
            EXPECT_TRUE(returned);
            EXPECT_EQ(1, g_displayCalls);
            EXPECT_TRUE(IsErrorReportedFlagSet());
            EXPECT_FALSE(IsErrorReportingFlagSet());
        }
    }
}

TEST(InternalErrorThrow, TheExceptionNamesTheFileAndLineOfTheCheck)
{
    CErrorCapture throwing(true);
    int line = __LINE__ + 1;
    CInternalError* error = Catch<CInternalError>([] { ZO_CHECK(sizeof(int) == 1); });
    ASSERT_NE(nullptr, error);
    EXPECT_NE(nullptr, wcsstr(error->GetSourceFile(), L"errors_test.cpp"));
    EXPECT_EQ(line, error->GetLine());
    EXPECT_EQ(INTERNAL_ERROR_ASSERT, error->GetType());
    CUnicodeString text;
    error->GetMessageText(text);
    EXPECT_EQ(Narrow(L"Internal Program Error:\n" + CUnicodeString(error->GetSourceFile()) + L", " +
                     CUnicodeString::FromInt(line) + L"."),
              Narrow(text));
    delete error;
    EXPECT_TRUE(throwing.Shown().empty());
}

TEST(InternalErrorThrow, LastErrorKindsShowTheCode)
{
    CErrorCapture throwing(true);
    CInternalError* error =
        Catch<CInternalError>([] { GenerateInternalError(INTERNAL_ERROR_ASSERT_LAST_ERROR, L"", L"", L"h.cpp", 9, 0x57); });
    ASSERT_NE(nullptr, error);
    CUnicodeString text;
    error->GetMessageText(text);
    EXPECT_EQ(std::string("Internal Program Error:\nh.cpp, 9.\nError code: 0x57"), Narrow(text));
    delete error;
}

TEST(ErrorState, ErrorPathsRunOnTheDefaultManagerAndRestoreTheCaller)
{
    CCountingManager manager;
    CMemoryManagerSwitcher use(&manager);
    {
        CErrorCapture reportMode(false);
        GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"m.cpp", 1, 0);
        ASSERT_EQ(1u, reportMode.Shown().size());
        EXPECT_EQ(GetDefaultMemoryManager(), reportMode.Shown()[0].manager);
        EXPECT_EQ(&manager, GetCurrentMemoryManager());
    }
    CErrorCapture throwing(true);
    delete Catch<CInternalError>([] { GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"m.cpp", 2, 0); });
    EXPECT_EQ(&manager, GetCurrentMemoryManager());
    delete Catch<CFileException>([] { ThrowFileError(2, L"x"); });
    EXPECT_EQ(&manager, GetCurrentMemoryManager());
    EXPECT_FALSE(IsErrorReportingFlagSet());
}

namespace
{
struct SThreadFlagsSeen
{
    bool noThrow, reported;
};

DWORD WINAPI ReadThreadFlags(void* data)
{
    SThreadFlagsSeen* seen = static_cast<SThreadFlagsSeen*>(data);
    seen->noThrow = IsNoThrowFlagSet();
    seen->reported = IsErrorReportedFlagSet();
    return 0;
}
}  // namespace

TEST(ErrorState, ThreadFlagsAreIndependentPerThread)
{
    SetNoThrowFlag(true);
    SetErrorReportedFlag(true);
    SThreadFlagsSeen seen = {true, true};
    HANDLE thread = CreateThread(nullptr, 0, &ReadThreadFlags, &seen, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_FALSE(seen.noThrow);
    EXPECT_FALSE(seen.reported);
    EXPECT_TRUE(IsNoThrowFlagSet());
    SetNoThrowFlag(false);
    SetErrorReportedFlag(false);
}

TEST(ErrorState, RaisingFunctionsKeepTheLastError)
{
    {
        CErrorCapture reportMode(false);
        SetLastError(1234);
        ThrowLastError(5);
        EXPECT_EQ(1234u, GetLastError());
    }
    CErrorCapture throwing(true);
    SetLastError(4321);
    delete Catch<CInternalError>([] { GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"e.cpp", 1, 0); });
    EXPECT_EQ(4321u, GetLastError());
}

TEST(InternalErrorReport, FromTheThirdReportOnTheUserMayStop)
{
    CErrorCapture capture(true);
    for (int i = 0; i < 3; ++i)
    {
        LONG before = GetInternalErrorReportCount();
        CInternalError error(L"r.cpp", i, INTERNAL_ERROR_ASSERT, 0);
        error.Report();
        EXPECT_EQ(before + 1, GetInternalErrorReportCount());
        EXPECT_EQ(before + 1 > 2 ? 0x1011u : 0x1010u, capture.Shown().back().style);
    }
    EXPECT_GE(GetInternalErrorReportCount(), 3);
}

TEST(MemoryError, TheExceptionComesFromTheReserveAndGoesBack)
{
    for (int i = 0; i < 3 * kReserveSlots; ++i)
    {
        CMemoryException* error = Catch<CMemoryException>([] { GenerateMemoryError(); });
        ASSERT_NE(nullptr, error) << i;
        if (i == 0)
        {
            CUnicodeString text;
            error->GetMessageText(text);
            EXPECT_EQ(std::string("Not enough memory!"), Narrow(text));
        }
        delete error;
    }
}

TEST(FileErrors, KindsOfWin32Codes)
{
    struct SCase
    {
        DWORD code;
        int kind;
    } cases[] = {
        {183, FILE_ERROR_ALREADY_EXISTS}, {80, FILE_ERROR_ACCESS_DENIED},   {1, FILE_ERROR_GENERIC},
        {145, FILE_ERROR_DIR_NOT_EMPTY},  {38, FILE_ERROR_END_OF_FILE},     {2, FILE_ERROR_NOT_FOUND},
        {107, FILE_ERROR_NOT_FOUND},      {3, FILE_ERROR_BAD_PATH},         {267, FILE_ERROR_BAD_PATH},
        {113, FILE_ERROR_TOO_MANY_OPEN_FILES}, {999, FILE_ERROR_ACCESS_DENIED}, {193, FILE_ERROR_INVALID_FILE},
        {16, FILE_ERROR_REMOVE_CURRENT_DIR}, {62, FILE_ERROR_DIRECTORY_FULL}, {132, FILE_ERROR_BAD_SEEK},
        {997, FILE_ERROR_HARD_IO},        {32, FILE_ERROR_SHARING_VIOLATION}, {167, FILE_ERROR_LOCK_VIOLATION},
        {112, FILE_ERROR_DISK_FULL},      {0xFFFF, FILE_ERROR_GENERIC},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.kind, GetFileErrorKind(c.code)) << "code " << c.code;
}

TEST(FileErrors, CodeZeroIsAnInternalError)
{
    CErrorCapture reportMode(false);
    EXPECT_EQ(0, GetFileErrorKind(0));
    ASSERT_EQ(1u, reportMode.Shown().size());
    EXPECT_NE(-1, reportMode.Shown()[0].text.Find(L"errors.cpp"));
}

TEST(FileErrors, ThrownWithCodeKindAndName)
{
    CFileException* error = Catch<CFileException>([] { ThrowFileError(183, L"C:\\out\\a.txt"); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(183u, error->GetCode());
    EXPECT_EQ(FILE_ERROR_ALREADY_EXISTS, error->GetKind());
    EXPECT_EQ(CUnicodeString(L"C:\\out\\a.txt"), error->GetFileName());
    CUnicodeString text;
    error->GetMessageText(text);
    EXPECT_EQ(std::string("ERR_FILE_ALREADY_EXISTS C:\\out\\a.txt"), Narrow(text));
    delete error;

    error = Catch<CFileException>([] { ThrowFileErrorKind(FILE_ERROR_END_OF_FILE, L"data.bin"); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(0u, error->GetCode());
    EXPECT_EQ(FILE_ERROR_END_OF_FILE, error->GetKind());
    delete error;
}

TEST(FileErrors, TextsFromTheCatalogue)
{
    CTestCatalogue catalogue(false);
    EXPECT_EQ(std::string("Cannot find C:\\a."), Narrow(GetFileErrorText(FILE_ERROR_NOT_FOUND, 2, L"C:\\a")));
    EXPECT_EQ(Narrow(L"Failure on C:\\a: " + SystemText(1)), Narrow(GetFileErrorText(FILE_ERROR_GENERIC, 1, L"C:\\a")));
    CErrorCapture reportMode(false);
    EXPECT_EQ(Narrow(L"Failure on n: " + SystemText(1)), Narrow(GetFileErrorText(0, 1, L"n")));
    EXPECT_EQ(1u, reportMode.Shown().size());
}

TEST(MessageErrors, ThrownWithTheirParameters)
{
    CMessageException* error = Catch<CMessageException>([] { ThrowMessage(L"ERR_TEST", L"a", L"b"); });
    ASSERT_NE(nullptr, error);
    EXPECT_STREQ(L"ERR_TEST", error->GetMessageKey());
    CUnicodeString text;
    error->GetMessageText(text);
    EXPECT_EQ(std::string("ERR_TEST a b "), Narrow(text));  // without a text: key and blanks
    CTestCatalogue catalogue(false);
    error->GetMessageText(text);
    EXPECT_EQ(std::string("[b|a|]"), Narrow(text));
    delete error;
}

TEST(MessageErrors, ReportedWhenThrowingIsOff)
{
    CErrorCapture reportMode(false);
    ThrowMessage(L"ERR_TEST", L"x");
    ASSERT_EQ(1u, reportMode.Shown().size());
    EXPECT_EQ(std::string("ERR_TEST x  "), Narrow(reportMode.Shown()[0].text));
    EXPECT_EQ(0x1010u, reportMode.Shown()[0].style);
}

// A message raised with fewer parameters than three is checked against the ones passed:
// its text shows without a complaint, thrown or only reported.
TEST(MessageErrors, RaisedMessagesPassTheParameterCountCheck)
{
    DWORD savedFlags = GetDebugFlags();
    SetDebugFlags(savedFlags | DEBUG_FLAG_CHECK_MESSAGE_PARAMS_COUNT);
    CTestCatalogue catalogue(false);
    {
        CErrorCapture reportMode(false);
        ThrowMessage(L"ERR_ONE", L"x");
        ASSERT_EQ(1u, reportMode.Shown().size()) << Narrow(reportMode.Shown()[0].text);
        EXPECT_EQ(std::string("One: x."), Narrow(reportMode.Shown()[0].text));
    }
    {
        CErrorCapture capture(true);
        CMessageException* error = Catch<CMessageException>([] { ThrowMessage(L"ERR_ONE", L"y"); });
        ASSERT_NE(nullptr, error);
        CUnicodeString text;
        error->GetMessageText(text);
        delete error;
        EXPECT_EQ(std::string("One: y."), Narrow(text));
        EXPECT_TRUE(capture.Shown().empty()) << Narrow(capture.Shown()[0].text);
    }
    SetDebugFlags(savedFlags);
}

TEST(ExceptionReport, ShowsTheTextWithStyleZero)
{
    CErrorCapture capture(true);
    CLastErrorException error(5);
    error.Report();
    ASSERT_EQ(1u, capture.Shown().size());
    EXPECT_EQ(Narrow(SystemText(5)), Narrow(capture.Shown()[0].text));
    EXPECT_EQ(0u, capture.Shown()[0].style);
}

TEST(LastErrorTexts, SystemTextsAndUnknownCodes)
{
    EXPECT_EQ(Narrow(SystemText(5)), Narrow(GetLastErrorText(5)));
    EXPECT_EQ(std::string("ERR_UNKNOWN_LAST_ERROR_TEXT 0"), Narrow(GetLastErrorText(0)));
    EXPECT_EQ(std::string("ERR_UNKNOWN_LAST_ERROR_TEXT 2abcdef"), Narrow(GetLastErrorText(0x2abcdef)));
    CLastErrorException* error = Catch<CLastErrorException>([] { ThrowLastError(2); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(2u, error->GetCode());
    delete error;
}

TEST(LastErrorTexts, InsertsInSystemTextsStayAsWritten)
{
    // Texts such as "%1 is not a valid Win32 application." hold inserts that no
    // argument fills.
    CUnicodeString text = GetLastErrorText(ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(Narrow(SystemText(ERROR_BAD_EXE_FORMAT)), Narrow(text));
    EXPECT_NE(-1, text.Find(L"%1"));
    EXPECT_NE(-1, GetComErrorText(nullptr, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)).Find(L"%1"));
}

TEST(ComErrors, TextsWithAndWithoutErrorInformation)
{
    CUnicodeString system = SystemText(5);
    while (!system.IsEmpty() && (system[system.GetLength() - 1] == L'\n' || system[system.GetLength() - 1] == L'\r'))
        system.Truncate(system.GetLength() - 1);
    EXPECT_EQ(Narrow(system), Narrow(GetComErrorText(nullptr, static_cast<HRESULT>(0x80070005))));
    EXPECT_EQ(std::string("ERR_UNKNOWN_COM_ERROR 8badf00d"),
              Narrow(GetComErrorText(nullptr, static_cast<HRESULT>(0x8BADF00D))));
}

TEST(ComErrors, ErrorInformationTravelsWithTheException)
{
    ICreateErrorInfo* creator = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&creator));
    creator->SetDescription(const_cast<LPOLESTR>(L"The widget broke."));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(S_OK, creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)));
    creator->Release();
    SetErrorInfo(0, info);
    info->Release();

    CComException* error = Catch<CComException>([] { CheckHResult(E_FAIL); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(E_FAIL, error->GetResult());
    EXPECT_NE(nullptr, error->GetErrorInfo());
    CUnicodeString text;
    error->GetMessageText(text);
    EXPECT_EQ(std::string("The widget broke."), Narrow(text));
    delete error;  // releases the information

    error = Catch<CComException>([] { ThrowComError(E_NOINTERFACE); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(nullptr, error->GetErrorInfo());
    delete error;
}

TEST(ComErrors, CheckHResult)
{
    CheckHResult(S_OK);
    CheckHResult(S_FALSE);
    delete Catch<CMemoryException>([] { CheckHResult(E_OUTOFMEMORY); });
    CErrorCapture reportMode(false);
    CheckHResult(E_FAIL);
    ASSERT_EQ(1u, reportMode.Shown().size());
}

TEST(StopModes, ParsedCaseInsensitively)
{
    struct SCase
    {
        const wchar_t* value;
        int mode;
    } cases[] = {{L"Always", STOP_MODE_ALWAYS}, {L"always", STOP_MODE_ALWAYS}, {L"NEVER", STOP_MODE_NEVER},
                 {L"debug", STOP_MODE_DEBUG},   {L"DeBuG", STOP_MODE_DEBUG},   {L"", STOP_MODE_NEVER},
                 {L" debug", STOP_MODE_NEVER},  {nullptr, STOP_MODE_NEVER}};
    for (const SCase& c : cases)
        EXPECT_EQ(c.mode, ParseStopMode(c.value));
}

TEST(StopModes, DebugModeWithoutADebuggerDoesNotBreak)
{
    ASSERT_FALSE(IsDebuggerPresent());
    ApplyStopMode(STOP_MODE_DEBUG);
    ApplyStopMode(STOP_MODE_NEVER);
    EXPECT_EQ(STOP_MODE_NEVER, GetAssertStopMode());  // no setting in the test prefix
}

// --- paths that end the process, seen from a parent ---

namespace
{
SChildResult RunChild(const wchar_t* mode)
{
    return RunChildProgram(L"zentoobjects_errors_child.exe", mode, false);
}
}  // namespace

TEST(ProcessEnd, ARaiseWhileReportingShowsTheDoubleErrorAndEnds)
{
    SChildResult child = RunChild(L"double-error");
    EXPECT_EQ(3u, child.exitCode);  // abort
    EXPECT_NE(std::string::npos, child.output.find("shown 4112: Internal Program Error:\nAssertion failed"));
    EXPECT_NE(std::string::npos,
              child.output.find("shown 4112: Double internal error!\nApplication terminated.\n"));
    EXPECT_EQ(std::string::npos, child.output.find("returned"));
}

TEST(ProcessEnd, CancelOnTheThirdInternalErrorReportEnds)
{
    SChildResult child = RunChild(L"cancel-third");
    EXPECT_EQ(3u, child.exitCode);
    EXPECT_NE(std::string::npos, child.output.find("shown 4113: Internal Program Error:"));
    EXPECT_EQ(std::string::npos, child.output.find("returned"));
}

TEST(ProcessEnd, OkOnTheThirdReportGoesOn)
{
    SChildResult child = RunChild(L"ok-third");
    EXPECT_EQ(0u, child.exitCode);
    EXPECT_NE(std::string::npos, child.output.find("returned"));
}

TEST(ProcessEnd, DebugStopModeWithoutADebuggerReportsAndGoesOn)
{
    SChildResult child = RunChild(L"debug-stop-mode");
    EXPECT_EQ(0u, child.exitCode);
    EXPECT_NE(std::string::npos, child.output.find("assert stop mode 2"));
    EXPECT_NE(std::string::npos, child.output.find("shown 4112: Internal Program Error:"));
    EXPECT_NE(std::string::npos, child.output.find("returned"));
}

namespace
{
// A display that fails on every text it is given, as a broken message handler would.
int FailOnEveryText(const CUnicodeString&, UINT)
{
    static int s_calls = 0;
    if (++s_calls > 5)
        ExitProcess(7);  // shown again and again: the double-error exit never came
    GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"handler.cpp", 1, 0);
    return IDOK;
}
}  // namespace

using ProcessEndDeathTest = ::testing::Test;

TEST(ProcessEndDeathTest, AHandlerThatFailsOnTheDoubleErrorTextTooStillEndsTheProcess)
{
    EXPECT_EXIT(
        {
            SetThrowingSwitch(false);
            SetErrorTextDisplay(&FailOnEveryText);
            GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", L"first.cpp", 1, 0);
        },
        ::testing::ExitedWithCode(3), "");  // abort
}
