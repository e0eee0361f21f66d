// The message-handler base, the choice of the current and the default handler, the
// switchers, ShowException, the default answers and the message-box display.
#include "messagehandler.h"
#include "errors.h"
#include "messagelog.h"
#include "module.h"
#include "paths.h"
#include "staticlocks.h"
#include "staticorder.h"
#include "threadobject.h"
#include "versioninfo.h"
#include <cwchar>

CMessageHandler* const kGoneMessageHandler = reinterpret_cast<CMessageHandler*>(~static_cast<UINT_PTR>(0));

namespace
{
// All guarded by the message-handler lock.
CMessageHandler* g_processHandler = nullptr;
CMessageHandler* g_defaultHandler = nullptr;
CThreadObject<CMessageHandler*> g_threadHandler ZO_STATIC_ORDER(ZO_ORDER_THREAD_OBJECTS);

PFN_MESSAGE_BOX_DISPLAY g_messageBoxDisplay = nullptr;
// The handler calls in progress and the signal that one has ended; under the message-handler lock.
CMessageHandlerCall* g_handlerCalls = nullptr;
CONDITION_VARIABLE g_handlerCallEnded = CONDITION_VARIABLE_INIT;

// Whether a user can see the windows of this process: a window station without
// WSF_VISIBLE (a service's, a run started with nobody logged on) shows nobody a box, which
// would then wait for an answer for ever. Unknown counts as visible.
bool IsWindowStationVisible()
{
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// A box on a window station that nobody sees is answered with the style's default button,
// as every handler that cannot ask a user answers. A box that the system fails to make (no
// display) keeps the system's answer, which no caller takes for a yes.
int SystemMessageBox(const MSGBOXPARAMSW& params)
{
    if (!IsWindowStationVisible())
        return GetDefaultAnswer(params.dwStyle);
    if ((params.dwStyle & MB_USERICON) == 0)
        return MessageBoxW(params.hwndOwner, params.lpszText, params.lpszCaption, params.dwStyle);
    MSGBOXPARAMSW copy = params;
    CProgramActivationScope scope;
    return MessageBoxIndirectW(&copy);
}

CMessageHandler* MakeDefaultHandler()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD type = output != INVALID_HANDLE_VALUE && output != nullptr ? GetFileType(output) : FILE_TYPE_UNKNOWN;
    switch (ChooseDefaultHandlerKind(ReadProgramVersionString(L"MessageHandler"), output, type))
    {
    case HANDLER_KIND_EVENT_LOG:
        return &GetEventLogMessageHandler();
    case HANDLER_KIND_CONSOLE:
        return &GetConsoleMessageHandler();
    default:
        return &GetMessageBoxHandler();
    }
}

// The handler slot a switcher works on; call with the message-handler lock held.
CMessageHandler*& HandlerSlot(bool perThread)
{
    return perThread ? g_threadHandler.Value() : g_processHandler;
}

struct SDefaultAnswerRow
{
    UINT buttons;
    WORD eventType;
    int answers[3];  // by default button 1, 2, 3
};

const SDefaultAnswerRow kDefaultAnswers[] = {
    {MB_OK, EVENTLOG_INFORMATION_TYPE, {IDOK, IDOK, IDOK}},
    {MB_OKCANCEL, EVENTLOG_WARNING_TYPE, {IDOK, IDCANCEL, IDOK}},
    {MB_YESNO, EVENTLOG_INFORMATION_TYPE, {IDYES, IDNO, IDYES}},
    {MB_YESNOCANCEL, EVENTLOG_INFORMATION_TYPE, {IDYES, IDNO, IDCANCEL}},
    {MB_RETRYCANCEL, EVENTLOG_ERROR_TYPE, {IDRETRY, IDCANCEL, IDRETRY}},
    {MB_ABORTRETRYIGNORE, EVENTLOG_ERROR_TYPE, {IDABORT, IDRETRY, IDIGNORE}},
};

const SDefaultAnswerRow* FindAnswerRow(UINT style)
{
    for (const SDefaultAnswerRow& row : kDefaultAnswers)
    {
        if (row.buttons == (style & MB_TYPEMASK))
            return &row;
    }
    return nullptr;
}
}  // namespace

// --- the base ---

CMessageHandler::~CMessageHandler()
{
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    if (g_defaultHandler == this)
        g_defaultHandler = kGoneMessageHandler;
}

int CMessageHandler::ShowMessageWithIcon(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, UINT)
{
    return ShowMessage(owner, text, caption, style);
}

void CMessageHandler::HandleException(CException* exception)
{
    // Report holds the thread's reporting state itself; holding it here as well would
    // turn every report into the double-error exit.
    exception->Report();
}

// --- choice of the handler ---

CMessageHandler* GetDefaultMessageHandler()
{
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    if (g_defaultHandler)
        return g_defaultHandler;
    // A failure reported while the choice is read shows in a message box instead of
    // asking for the choice again.
    static bool choosing = false;
    if (choosing)
        return &GetMessageBoxHandler();
    struct SChoosing
    {
        SChoosing() { choosing = true; }
        ~SChoosing() { choosing = false; }
    } during;
    g_defaultHandler = MakeDefaultHandler();
    return g_defaultHandler;
}

CMessageHandler* GetCurrentMessageHandler()
{
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    CMessageHandler* handler = g_threadHandler.Value();
    if (!handler)
        handler = g_processHandler;
    return handler ? handler : GetDefaultMessageHandler();
}

EMessageHandlerKind ChooseDefaultHandlerKind(const wchar_t* versionString, HANDLE output, DWORD fileType)
{
    const wchar_t* named = versionString ? versionString : L"";
    if (_wcsicmp(named, L"EVENTLOG") == 0)
        return HANDLER_KIND_EVENT_LOG;
    if (_wcsicmp(named, L"MESSAGEBOX") == 0)
        return HANDLER_KIND_MESSAGE_BOX;
    if (_wcsicmp(named, L"CONSOLE") == 0)
        return HANDLER_KIND_CONSOLE;
    DWORD type = fileType & ~static_cast<DWORD>(FILE_TYPE_REMOTE);
    bool validOutput = output != INVALID_HANDLE_VALUE && output != nullptr;
    if (validOutput && (type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE))
        return HANDLER_KIND_CONSOLE;
    return HANDLER_KIND_MESSAGE_BOX;
}

CUnicodeString ReadProgramVersionString(const wchar_t* name)
{
    CVersionInfo version;
    version.Read(GetProgramPath());
    return version.GetString(name);
}

// --- answers and texts ---

int GetDefaultAnswer(UINT style)
{
    const SDefaultAnswerRow* row = FindAnswerRow(style);
    if (!row)
        return IDABORT;
    switch (style & MB_DEFMASK)
    {
    case MB_DEFBUTTON2:
        return row->answers[1];
    case MB_DEFBUTTON3:
        return row->answers[2];
    default:
        return row->answers[0];
    }
}

WORD GetEventTypeFromStyle(UINT style)
{
    switch (style & MB_ICONMASK)
    {
    case MB_ICONHAND:
        return EVENTLOG_ERROR_TYPE;
    case MB_ICONEXCLAMATION:
        return EVENTLOG_WARNING_TYPE;
    case MB_ICONQUESTION:
    case MB_ICONASTERISK:
        return EVENTLOG_INFORMATION_TYPE;
    default:
        break;
    }
    const SDefaultAnswerRow* row = FindAnswerRow(style);
    return row ? row->eventType : EVENTLOG_INFORMATION_TYPE;
}

CUnicodeString NormalizeLineEnds(const wchar_t* text)
{
    CUnicodeString result;
    if (!ZO_CHECK(text != nullptr))
        return result;
    for (const wchar_t* c = text; *c; ++c)
    {
        if (*c == L'\n' && (c == text || c[-1] != L'\r'))
            result += L'\r';
        result += *c;
    }
    result += L"\r\n";
    return result;
}

// --- showing exceptions ---

void ShowException(CException* exception)
{
    if (!exception)
        return;
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    CUnicodeString text;
    exception->GetMessageText(text);
    LogMessageNoThrow(text);
    CMessageHandlerCall call;
    guard.Leave();
    if (call.Get() != kGoneMessageHandler)
        call.Get()->HandleException(exception);
}

namespace
{
void LogExceptionText(const CException* exception) noexcept
{
    try
    {
        CUnicodeString text;
        exception->GetMessageText(text);
        LogMessageNoThrow(text);
    }
    catch (CException* e)
    {
        delete e;
    }
    catch (...)
    {
    }
}

// showLogs: the showing logs the exception's text before anything can fail.
template <class TShow>
void ShowAndDeleteNoThrow(CException* exception, TShow show, bool showLogs) noexcept
{
    if (!exception)
        return;
    try
    {
        if (IsErrorReportingFlagSet())
            LogExceptionText(exception);
        else
            show(exception);
    }
    catch (CException* failure)
    {
        if (!showLogs)
            LogExceptionText(exception);
        LogExceptionText(failure);
        delete failure;
    }
    catch (...)
    {
        if (!showLogs)
            LogExceptionText(exception);
    }
    delete exception;
}
}  // namespace

void ShowExceptionNoThrow(CException* exception) noexcept
{
    ShowAndDeleteNoThrow(exception, [](CException* e) { ShowException(e); }, true);
}

void ReportExceptionNoThrow(CException* exception) noexcept
{
    ShowAndDeleteNoThrow(exception, [](CException* e) { e->Report(); }, false);
}

// --- calls of the current handler ---

CMessageHandlerCall::CMessageHandlerCall() : m_handler(nullptr), m_thread(GetCurrentThreadId()), m_next(nullptr)
{
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    m_handler = GetCurrentMessageHandler();
    m_next = g_handlerCalls;
    g_handlerCalls = this;
}

CMessageHandlerCall::~CMessageHandlerCall()
{
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    for (CMessageHandlerCall** link = &g_handlerCalls; *link; link = &(*link)->m_next)
    {
        if (*link == this)
        {
            *link = m_next;
            break;
        }
    }
    WakeAllConditionVariable(&g_handlerCallEnded);
}

// Call with the message-handler lock held.
bool CMessageHandlerCall::IsInOtherThreadsCall(const CMessageHandler* handler)
{
    DWORD self = GetCurrentThreadId();
    for (const CMessageHandlerCall* call = g_handlerCalls; call; call = call->m_next)
    {
        if (call->m_handler == handler && call->m_thread != self)
            return true;
    }
    return false;
}

// --- message-box display ---

PFN_MESSAGE_BOX_DISPLAY SetMessageBoxDisplay(PFN_MESSAGE_BOX_DISPLAY display)
{
    return reinterpret_cast<PFN_MESSAGE_BOX_DISPLAY>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_messageBoxDisplay),
                                   reinterpret_cast<void*>(display)));
}

int DisplayMessageBox(const MSGBOXPARAMSW& params)
{
    PFN_MESSAGE_BOX_DISPLAY display = g_messageBoxDisplay;
    return display ? display(params) : SystemMessageBox(params);
}

int DisplayMessageBox(const wchar_t* text, const wchar_t* caption, UINT style)
{
    MSGBOXPARAMSW params = {};
    params.cbSize = sizeof(params);
    params.lpszText = text;
    params.lpszCaption = caption;
    params.dwStyle = style;
    return DisplayMessageBox(params);
}

// --- switchers ---

CMessageHandlerSwitcher::CMessageHandlerSwitcher(CMessageHandler* handler, bool perThread, bool installNow)
    : m_handler(handler), m_previous(nullptr), m_active(false), m_perThread(perThread)
{
    if (installNow)
        Install();
}

CMessageHandlerSwitcher::~CMessageHandlerSwitcher()
{
    try
    {
        Restore();
    }
    catch (CException* e)
    {
        delete e;
    }
}

void CMessageHandlerSwitcher::Install()
{
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    if (m_active)
        return;
    CMessageHandler*& slot = HandlerSlot(m_perThread);
    m_previous = slot;
    slot = m_handler;
    m_active = true;
}

void CMessageHandlerSwitcher::Restore()
{
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    if (!m_active)
        return;
    CMessageHandler*& slot = HandlerSlot(m_perThread);
    CMessageHandler* replaced = slot;
    slot = m_previous;
    m_active = false;
    // Only a process-wide handler is called by other threads; its owner may destroy it
    // once this returns.
    while (!m_perThread && CMessageHandlerCall::IsInOtherThreadsCall(m_handler))
        SleepConditionVariableCS(&g_handlerCallEnded, GetStaticLock(LOCK_MESSAGE_HANDLER), INFINITE);
    ZO_CHECK(replaced == m_handler);
}
