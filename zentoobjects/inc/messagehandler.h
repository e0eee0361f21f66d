// Message handlers: where a finished text goes when it is shown. A handler shows or
// stores the text and answers as a message box would (IDOK, IDCANCEL, ...); handlers
// that cannot ask a user answer with the default button of the style. Each thread may
// install its own handler, a process-wide one may be installed, and otherwise a default
// handler is chosen once from the program's version information or its standard output.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

class CException;

class CMessageHandler
{
public:
    // Marks the cached default handler gone when this is it.
    virtual ~CMessageHandler();
    virtual int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) = 0;
    // The base ignores the icon.
    virtual int ShowMessageWithIcon(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                                    UINT iconId);
    // The base has the exception report itself (in the thread's reporting state).
    virtual void HandleException(CException* exception);

protected:
    CMessageHandler() {}
    CMessageHandler(const CMessageHandler&) = delete;
    CMessageHandler& operator=(const CMessageHandler&) = delete;
};

// The default handler's place once the chosen handler has been destroyed (all bits set).
extern CMessageHandler* const kGoneMessageHandler;

// The thread's handler, else the process-wide one, else the default one (or the gone marker).
CMessageHandler* GetCurrentMessageHandler();
CMessageHandler* GetDefaultMessageHandler();

// The kinds of default handler and how one is chosen: the program's version string
// "MessageHandler" ("EVENTLOG", "MESSAGEBOX" or "CONSOLE", any case), else the console
// when standard output is valid and a disk file, a character device or a pipe.
enum EMessageHandlerKind
{
    HANDLER_KIND_MESSAGE_BOX,
    HANDLER_KIND_CONSOLE,
    HANDLER_KIND_EVENT_LOG
};
EMessageHandlerKind ChooseDefaultHandlerKind(const wchar_t* versionString, HANDLE output, DWORD fileType);
// A string of the running program's version information; empty when it has none.
CUnicodeString ReadProgramVersionString(const wchar_t* name);

// The answer of a handler that cannot ask: the default button of the style's buttons.
int GetDefaultAnswer(UINT style);
// The event type (1 error, 2 warning, 4 information) of a style.
WORD GetEventTypeFromStyle(UINT style);
// A CR before every LF that has none, then a final CR LF.
CUnicodeString NormalizeLineEnds(const wchar_t* text);

// The current handler, held for one call made after the message-handler lock is left, so
// that a handler may hand its display to a thread that shows a message itself. Made with
// the lock held; a switcher that takes a process-wide handler away waits until the calls
// that other threads make into it have ended, so no handler is replaced mid-call.
class CMessageHandlerCall
{
public:
    CMessageHandlerCall();
    ~CMessageHandlerCall();
    CMessageHandlerCall(const CMessageHandlerCall&) = delete;
    CMessageHandlerCall& operator=(const CMessageHandlerCall&) = delete;

    // The handler, or the gone marker.
    CMessageHandler* Get() const { return m_handler; }
    static bool IsInOtherThreadsCall(const CMessageHandler* handler);

private:
    CMessageHandler* m_handler;
    DWORD m_thread;
    CMessageHandlerCall* m_next;
};

// Logs the exception's text and has the current handler handle it.
void ShowException(CException* exception);

// For destructors and other places that may not throw: ShowException, or the exception's
// own Report, and then the exception is deleted. What showing it raises in turn (a handler
// that cannot write its log, a full disk) is not thrown: its text goes to the message log.
// On a thread that is reporting an error already (a handler's own file closing in a
// failed report), the text is only logged, as a second report would end the process.
void ShowExceptionNoThrow(CException* exception) noexcept;
void ReportExceptionNoThrow(CException* exception) noexcept;

// The display of message boxes, replaceable so that tests record what a box would show.
typedef int (*PFN_MESSAGE_BOX_DISPLAY)(const MSGBOXPARAMSW& params);
// Installs a display (null: the system's) and returns the previous one.
PFN_MESSAGE_BOX_DISPLAY SetMessageBoxDisplay(PFN_MESSAGE_BOX_DISPLAY display);
// Shows a box through the current display: MessageBoxIndirectW inside the program's
// activation context for a user icon, MessageBoxW otherwise.
int DisplayMessageBox(const MSGBOXPARAMSW& params);
// A plain box without owner, through the same display: every box of the program goes this
// way, so a box on a window station that nobody sees answers with its default button.
int DisplayMessageBox(const wchar_t* text, const wchar_t* caption, UINT style);

class CMessageBoxHandler : public CMessageHandler
{
public:
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override;
    int ShowMessageWithIcon(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                            UINT iconId) override;
    // The style as shown: the exclamation icon where a style without icon needs one, and
    // the task-modal, foreground and topmost flags unless a visible owner window is given.
    static UINT GetShownStyle(HWND owner, UINT style);
};

// Writes texts to standard output (or another handle): wide to a console, ANSI to a
// pipe, ANSI, UTF-8 or UTF-16 to a disk file by the mark the file begins with, to the
// debug trace when the handle's type is unknown. The caption is not written.
class CConsoleMessageHandler : public CMessageHandler
{
public:
    // Over the process's standard output.
    CConsoleMessageHandler();
    explicit CConsoleMessageHandler(HANDLE output);
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override;

    DWORD GetOutputType() const { return m_type; }
    // After the first message: whether texts are written in the ANSI code page.
    bool WritesAnsi() const { return m_writeAnsi && m_narrowCodePage == CP_ACP; }
    // After the first message: whether texts are written in UTF-8 (a file that begins so).
    bool WritesUtf8() const { return m_writeAnsi && m_narrowCodePage == CP_UTF8; }

private:
    void DecideEncoding();
    // The disk file's own encoding from its mark: wide (FF FE) or a narrow code page.
    void DecideDiskFileEncoding();
    void Write(const CUnicodeString& text);

    HANDLE m_output;
    DWORD m_type;  // 0 unknown, 1 disk, 2 character device, 3 pipe
    bool m_decided;
    bool m_writeAnsi;  // narrow bytes in m_narrowCodePage, else UTF-16
    UINT m_narrowCodePage;
};

// Appends texts to a file, opened and closed for every message: UTF-16LE with FF FE in a
// new or empty file, else in the encoding the file begins with (UTF-16 in either byte
// order, UTF-8 with its mark, ANSI without a mark). A handler without a file
// name drops the texts. The caption is not written.
class CFileMessageHandler : public CMessageHandler
{
public:
    explicit CFileMessageHandler(const wchar_t* fileName);
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override;
    const CUnicodeString& GetFileName() const { return m_fileName; }

private:
    CUnicodeString m_fileName;
};

// Reports texts as events of the application log; the source is the application title,
// registered at the first event with EventMessageFile = program folder + "ZObjEventSrc.dll".
class CEventLogMessageHandler : public CMessageHandler
{
public:
    CEventLogMessageHandler();
    ~CEventLogMessageHandler() override;
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override;
    void HandleException(CException* exception) override;

    void ReportEvent(WORD type, const wchar_t* caption, const wchar_t* text);
    void SetSourceName(const wchar_t* name);
    bool IsSourceRegistered() const { return m_source != nullptr; }

private:
    void RegisterSource();

    HANDLE m_source;
    CUnicodeString m_sourceName;
};

// The framework's static handlers.
CMessageBoxHandler& GetMessageBoxHandler();
CConsoleMessageHandler& GetConsoleMessageHandler();
CEventLogMessageHandler& GetEventLogMessageHandler();

// Installs a handler for the calling thread or for the process and puts the previous one
// back. Switchers of one thread or of the process restore in reverse order of installing.
class CMessageHandlerSwitcher
{
public:
    CMessageHandlerSwitcher(CMessageHandler* handler, bool perThread, bool installNow = true);
    // Restores; a framework exception that this raises is dropped.
    ~CMessageHandlerSwitcher();
    CMessageHandlerSwitcher(const CMessageHandlerSwitcher&) = delete;
    CMessageHandlerSwitcher& operator=(const CMessageHandlerSwitcher&) = delete;

    void Install();
    // Restoring out of order is an internal error.
    void Restore();
    bool IsActive() const { return m_active; }

private:
    CMessageHandler* m_handler;
    CMessageHandler* m_previous;
    bool m_active;
    bool m_perThread;
};
