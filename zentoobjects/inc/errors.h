// The framework's exceptions and the functions that raise them. Exceptions are thrown
// by pointer and deleted by whoever catches them (catch (CException* e) ... delete e).
// The raising functions that may report instead of throwing do so while the throwing
// switch is off or the thread's no-throw flag is set; they then return to the caller,
// which goes on as if the failed operation had done nothing more.
#pragma once
#include "UnicodeString.h"
#include "alloc.h"
#include "frameworkseams.h"
#include <windows.h>
#include <cstddef>

struct IErrorInfo;

// Kinds of file errors (CFileException::GetKind).
enum
{
    FILE_ERROR_GENERIC = 1,
    FILE_ERROR_NOT_FOUND = 2,
    FILE_ERROR_BAD_PATH = 3,
    FILE_ERROR_TOO_MANY_OPEN_FILES = 4,
    FILE_ERROR_ACCESS_DENIED = 5,
    FILE_ERROR_INVALID_FILE = 6,
    FILE_ERROR_REMOVE_CURRENT_DIR = 7,
    FILE_ERROR_DIRECTORY_FULL = 8,
    FILE_ERROR_BAD_SEEK = 9,
    FILE_ERROR_HARD_IO = 10,
    FILE_ERROR_SHARING_VIOLATION = 11,
    FILE_ERROR_LOCK_VIOLATION = 12,
    FILE_ERROR_DISK_FULL = 13,
    FILE_ERROR_END_OF_FILE = 14,
    FILE_ERROR_ALREADY_EXISTS = 15,
    FILE_ERROR_DIR_NOT_EMPTY = 16
};

// Stop modes: whether raising an error breaks into the debugger.
enum
{
    STOP_MODE_UNREAD = 0,
    STOP_MODE_NEVER = 1,
    STOP_MODE_DEBUG = 2,   // only with a debugger attached
    STOP_MODE_ALWAYS = 3
};

// Message-box styles of error reports.
constexpr UINT kErrorReportStyle = MB_SYSTEMMODAL | MB_ICONHAND;                // 0x1010
constexpr UINT kLateErrorReportStyle = MB_SYSTEMMODAL | MB_ICONHAND | MB_OKCANCEL;  // 0x1011

class CException
{
public:
    virtual ~CException() {}
    virtual void GetMessageText(CUnicodeString& text) const = 0;
    // Shows the text through the error display with style 0.
    virtual void Report();

    // Exception objects live on the runtime heap, whatever the thread's memory manager.
    static void* operator new(size_t size);
    static void operator delete(void* block);

protected:
    CException() {}
    CException(const CException&) = delete;
    CException& operator=(const CException&) = delete;
};

// Made from the 64-block reserve, so that it can be thrown when the heaps are exhausted.
class CMemoryException : public CException
{
public:
    CMemoryException() {}
    void GetMessageText(CUnicodeString& text) const override;

    static void* operator new(size_t size);
    static void operator delete(void* block);
};

// A failed consistency check: its source file (a static string), line, type and code.
class CInternalError : public CException
{
public:
    CInternalError(const wchar_t* sourceFile, int line, int type, DWORD code);
    void GetMessageText(CUnicodeString& text) const override;
    // Counts the report; from the third report of the process on, the user may end it.
    void Report() override;

    const wchar_t* GetSourceFile() const { return m_sourceFile; }
    int GetLine() const { return m_line; }
    int GetType() const { return m_type; }
    DWORD GetCode() const { return m_code; }

private:
    const wchar_t* m_sourceFile;
    int m_line;
    int m_type;
    DWORD m_code;
};

// An error named by a message key (a static string) with three parameters.
class CMessageException : public CException
{
public:
    // given: how many of the parameters the raiser passed (the rest are empty); the text
    // is checked against that count when the parameter-count check is on.
    CMessageException(const wchar_t* messageKey, const CUnicodeString& first, const CUnicodeString& second,
                      const CUnicodeString& third, int given = 3);
    void GetMessageText(CUnicodeString& text) const override;

    const wchar_t* GetMessageKey() const { return m_messageKey; }
    const CUnicodeString& GetParam(int index) const { return m_params[index]; }

private:
    const wchar_t* m_messageKey;
    CUnicodeString m_params[3];
    int m_given;
};

// A failed COM call; owns one reference to its error information, which may be null.
class CComException : public CException
{
public:
    CComException(HRESULT result, IErrorInfo* errorInfo);
    ~CComException() override;
    void GetMessageText(CUnicodeString& text) const override;

    HRESULT GetResult() const { return m_result; }
    IErrorInfo* GetErrorInfo() const { return m_errorInfo; }

private:
    HRESULT m_result;
    IErrorInfo* m_errorInfo;
};

class CLastErrorException : public CException
{
public:
    explicit CLastErrorException(DWORD code) : m_code(code) {}
    void GetMessageText(CUnicodeString& text) const override;
    DWORD GetCode() const { return m_code; }

private:
    DWORD m_code;
};

class CFileException : public CException
{
public:
    CFileException(DWORD code, int kind, const CUnicodeString& fileName);
    void GetMessageText(CUnicodeString& text) const override;

    DWORD GetCode() const { return m_code; }
    int GetKind() const { return m_kind; }
    const CUnicodeString& GetFileName() const { return m_fileName; }

private:
    DWORD m_code;
    int m_kind;
    CUnicodeString m_fileName;
};

// --- raising functions (GenerateInternalError and GenerateMemoryError: frameworkseams.h) ---

// The message formatted with the two parameters and an empty third.
void ThrowMessage(const wchar_t* messageKey, const wchar_t* firstParam = L"", const wchar_t* secondParam = L"");
void ThrowLastError(DWORD code);
// With the thread's COM error information, when there is any.
void ThrowComErrorWithInfo(HRESULT result);
[[noreturn]] void ThrowComError(HRESULT result);
[[noreturn]] void ThrowFileError(DWORD code, const CUnicodeString& fileName);
[[noreturn]] void ThrowFileErrorKind(int kind, const CUnicodeString& fileName);
// Nothing for success codes; E_OUTOFMEMORY is the memory error; any other failure a COM error.
void CheckHResult(HRESULT result);

// Reports an exception caught where nothing may be thrown and deletes it; a report that
// fails as well is logged (defined with the message handlers, messagehandler.h).
void ReportExceptionNoThrow(CException* exception) noexcept;

// Runs what a destructor must do: anything it raises is reported, never thrown.
template <class TWork>
void RunNoThrow(TWork work) noexcept
{
    try
    {
        work();
    }
    catch (CException* error)
    {
        ReportExceptionNoThrow(error);
    }
}

// The report channel: shows the text with the error style and marks the thread.
void ReportErrorText(const CUnicodeString& text);
void* AllocExceptionObject(size_t size);

// --- texts ---

CUnicodeString GetLastErrorText(DWORD code);
CUnicodeString GetComErrorText(IErrorInfo* errorInfo, HRESULT result);
int GetFileErrorKind(DWORD code);
CUnicodeString GetFileErrorText(int kind, DWORD code, const CUnicodeString& fileName);
CUnicodeString BuildInternalErrorText(int type, const wchar_t* firstText, const wchar_t* secondText,
                                      const wchar_t* sourceFile, int line, DWORD code);
// The catalogue's text of a key once the framework is ready, else the built-in text.
CUnicodeString GetMessageTextOrDefault(const wchar_t* messageKey, const wchar_t* builtInText);
// A key's text with %0, %1 ... filled in; a key without a text gives the key followed by
// a blank and each parameter in turn.
CUnicodeString FormatMessageKey(const wchar_t* messageKey, const CUnicodeString* params, int count);
// The text of a raised message: a key's text with the given parameters of the three filled
// in; a key without a text gives the key and all three, as FormatMessageKey.
CUnicodeString FormatRaisedMessage(const wchar_t* messageKey, const CUnicodeString* params, int given);

// --- state ---

// The process-wide throwing switch; returns the previous setting.
bool SetThrowingSwitch(bool on);
bool IsThrowingSwitchOn();

// The calling thread's flags.
bool IsNoThrowFlagSet();
void SetNoThrowFlag(bool on);
bool IsErrorReportedFlagSet();
void SetErrorReportedFlag(bool on);
bool IsErrorReportingFlagSet();

// Holds the error state of a raise (reporting false) or a report (reporting true): the
// thread runs on the default memory manager, and a report that begins while another
// one is under way on the thread ends the process with the double-error text. The
// thread's last Win32 error is kept for the caller.
class CErrorStateGuard
{
public:
    explicit CErrorStateGuard(bool reporting);
    ~CErrorStateGuard();
    CErrorStateGuard(const CErrorStateGuard&) = delete;
    CErrorStateGuard& operator=(const CErrorStateGuard&) = delete;

private:
    DWORD m_savedLastError;  // first: reading the other state changes the last error
    CMemoryManager* m_savedManager;
    bool m_savedReporting;
};

// Stop modes from the user's framework settings, read once per process.
int ParseStopMode(const wchar_t* value);
int GetAssertStopMode();
int GetErrorStopMode();
void ApplyStopMode(int mode);

// Internal errors reported so far in this process.
LONG GetInternalErrorReportCount();

// --- seams filled by the message and start-up layers ---

// The catalogue lookup of a message key's text; false when no module has one.
typedef bool (*PFN_FIND_MESSAGE_TEXT)(const wchar_t* messageKey, CUnicodeString& text);
// Whether the framework has been initialised and is ready.
typedef bool (*PFN_IS_FRAMEWORK_READY)();
// The display of error texts; ShowMessage by default.
typedef int (*PFN_SHOW_ERROR_TEXT)(const CUnicodeString& text, UINT style);

// Each setter installs a function (null: the default) and returns the previous one.
PFN_FIND_MESSAGE_TEXT SetMessageTextFinder(PFN_FIND_MESSAGE_TEXT finder);
PFN_IS_FRAMEWORK_READY SetFrameworkReadyQuery(PFN_IS_FRAMEWORK_READY query);
PFN_SHOW_ERROR_TEXT SetErrorTextDisplay(PFN_SHOW_ERROR_TEXT display);
