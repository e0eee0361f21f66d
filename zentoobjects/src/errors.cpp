// The framework's exceptions and raising functions, their texts, the per-thread error
// state, the stop modes and the seams through which the message layer supplies texts.
#include "errors.h"
#include "privateallocators.h"
#include <oaidl.h>
#include <oleauto.h>
#include <cstdlib>
#include <cwchar>

namespace
{
// Message keys.
const wchar_t kMsgAssert[] = L"MSG_ASSERT";
const wchar_t kMsgAssertLastError[] = L"MSG_ASSERTLASTERROR";
const wchar_t kMsgPresume[] = L"MSG_PRESUME";
const wchar_t kMsgPresumeLastError[] = L"MSG_PRESUMELASTERROR";
const wchar_t kMsgInternalError[] = L"MSG_INTERNAL_ERROR";
const wchar_t kMsgInternalErrorWithCode[] = L"MSG_INTERNAL_ERROR_WITH_CODE";
const wchar_t kErrUnknownLastErrorText[] = L"ERR_UNKNOWN_LAST_ERROR_TEXT";
const wchar_t kErrUnknownComError[] = L"ERR_UNKNOWN_COM_ERROR";
const wchar_t kErrFileGeneric[] = L"ERR_FILE_GENERIC";

// The keys of file-error kinds 1 to 16.
const wchar_t* const kFileErrorKeys[17] = {
    nullptr,
    kErrFileGeneric,
    L"ERR_FILE_NOT_FOUND",
    L"ERR_FILE_BAD_PATH",
    L"ERR_FILE_TOO_MANY_OPEN_FILES",
    L"ERR_FILE_ACCESS_DENIED",
    L"ERR_FILE_INVALID_FILE",
    L"ERR_FILE_REMOVE_CURRENT_DIR",
    L"ERR_FILE_DIRECTORY_FULL",
    L"ERR_FILE_BAD_SEEK",
    L"ERR_FILE_HARD_IO",
    L"ERR_FILE_SHARING_VIOLATION",
    L"ERR_FILE_LOCK_VIOLATION",
    L"ERR_FILE_DISK_FULL",
    L"ERR_FILE_END_OF_FILE",
    L"ERR_FILE_ALREADY_EXISTS",
    L"ERR_DIR_NOT_EMPTY",
};

// Built-in texts, used before the framework is ready or when no catalogue has the key.
// Plain constants: they serve errors raised before any static object is built.
const wchar_t kNotEnoughMemoryText[] = L"Not enough memory!";
const wchar_t kInternalErrorText[] = L"Internal Program Error:\n%0, %1.";
const wchar_t kInternalErrorWithCodeText[] = L"Internal Program Error:\n%0, %1.\nError code: %2";
const wchar_t kAssertText[] = L"Internal Program Error:\nAssertion failed: ( %0 )\n%2, %3.\n( %1 ).";
const wchar_t kPresumeText[] = L"Internal Program Error:\nPresumption failed: ( %0 )\n%2, %3.\n( %1 ).";
const wchar_t kAssertLastErrorText[] =
    L"Internal Program Error:\nAssertion failed: ( %0 )\n%2, %3.\n( %1 ).\nError code: %4 - %5";
const wchar_t kPresumeLastErrorText[] =
    L"Internal Program Error:\nPresumption failed: ( %0 )\n%2, %3.\n( %1 ).\nError code: %4 - %5";
const wchar_t kDoubleErrorText[] = L"Double internal error!\nApplication terminated.";

const wchar_t kSettingsKey[] = L"Software\\Velmora\\Zento Objects";

// --- seams ---

bool FindNoText(const wchar_t*, CUnicodeString&)
{
    return false;
}

bool FrameworkNotReady()
{
    return false;
}

int ShowThroughMessageLayer(const CUnicodeString& text, UINT style)
{
    return ShowMessage(text, style);
}

// The seams start on the built-in fallbacks: no catalogue text, framework not ready, and display
// through ShowMessage. The setters below swap them atomically.
PFN_FIND_MESSAGE_TEXT volatile g_findMessageText = &FindNoText;
PFN_IS_FRAMEWORK_READY volatile g_isFrameworkReady = &FrameworkNotReady;
PFN_SHOW_ERROR_TEXT volatile g_showErrorText = &ShowThroughMessageLayer;

// Installs function, or the fallback when function is null, so a seam is never null. Returns the
// function it replaced.
template <class TFunction>
TFunction ExchangeSeam(TFunction volatile& seam, TFunction function, TFunction fallback)
{
    return reinterpret_cast<TFunction>(InterlockedExchangePointer(
        reinterpret_cast<PVOID volatile*>(&seam), reinterpret_cast<PVOID>(function ? function : fallback)));
}

int ShowErrorText(const CUnicodeString& text, UINT style)
{
    return g_showErrorText(text, style);
}

// --- process-wide and per-thread state ---

volatile LONG g_throwingSwitch = 1;
// Counted across all threads; decides which style CInternalError::Report uses and whether a cancel
// can end the process.
volatile LONG g_internalErrorReports = 0;
// Both stop modes stay unread until first needed, and are then cached for the rest of the process.
volatile LONG g_assertStopMode = STOP_MODE_UNREAD;
volatile LONG g_errorStopMode = STOP_MODE_UNREAD;

enum
{
    THREAD_REPORTING = 1,
    THREAD_NO_THROW = 2,
    THREAD_ERROR_REPORTED = 4
};

// The flags live in the value of one thread-local-storage slot, so that reading them
// allocates nothing. The slot is made at the first use: errors are raised before any
// static object of this file exists. Without a slot the flags are process-wide.
volatile LONG g_flagsSlot = static_cast<LONG>(TLS_OUT_OF_INDEXES);
volatile LONG g_flagsWithoutSlot = 0;

// The slot is allocated lazily. When two threads race, the compare-exchange keeps the first slot
// published and the loser frees its own, so all threads end up on one slot. If no slot can be had,
// TLS_OUT_OF_INDEXES is returned, and callers fall back to g_flagsWithoutSlot.
DWORD FlagsSlot()
{
    DWORD slot = static_cast<DWORD>(g_flagsSlot);
    if (slot != TLS_OUT_OF_INDEXES)
        return slot;
    DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES)
        return fresh;
    LONG previous = InterlockedCompareExchange(&g_flagsSlot, static_cast<LONG>(fresh),
                                               static_cast<LONG>(TLS_OUT_OF_INDEXES));
    if (static_cast<DWORD>(previous) == TLS_OUT_OF_INDEXES)
        return fresh;
    TlsFree(fresh);  // another thread was first
    return static_cast<DWORD>(previous);
}

// TlsGetValue and TlsSetValue change the last error; the error paths keep it.
UINT_PTR ThreadFlags()
{
    DWORD lastError = GetLastError();
    DWORD slot = FlagsSlot();
    UINT_PTR flags = slot == TLS_OUT_OF_INDEXES ? static_cast<UINT_PTR>(g_flagsWithoutSlot)
                                                : reinterpret_cast<UINT_PTR>(TlsGetValue(slot));
    SetLastError(lastError);
    return flags;
}

void SetThreadFlag(UINT_PTR flag, bool on)
{
    DWORD lastError = GetLastError();
    UINT_PTR flags = ThreadFlags();
    flags = on ? flags | flag : flags & ~flag;
    DWORD slot = FlagsSlot();
    if (slot == TLS_OUT_OF_INDEXES)
        InterlockedExchange(&g_flagsWithoutSlot, static_cast<LONG>(flags));
    else
        TlsSetValue(slot, reinterpret_cast<void*>(flags));
    SetLastError(lastError);
}

// Throwing is on by default. When it is off, or when the thread's no-throw flag is set, the
// raising functions report their text and return to the caller instead.
bool ShouldThrow()
{
    return g_throwingSwitch != 0 && !IsNoThrowFlagSet();
}

volatile LONG g_endingWithDoubleError = 0;

[[noreturn]] void EndWithDoubleError()
{
    // A display that fails again while it shows this text (with throwing off) comes back
    // here: end at once instead of showing it without end.
    if (InterlockedExchange(&g_endingWithDoubleError, 1) != 0)
        abort();
    try
    {
        ShowErrorText(CUnicodeString(kDoubleErrorText), kErrorReportStyle);
    }
    catch (...)
    {
    }
    // Ends the process whether the text was shown or its display threw.
    abort();
}

// --- stop modes ---

// The error lock: made at its first use and kept for the life of the process.
CRITICAL_SECTION* ErrorLock()
{
    // A function-local static is initialised only once, even when threads race. The section is
    // never deleted.
    static CRITICAL_SECTION* s_lock = []
    {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    return s_lock;
}

// A string value of the user's framework settings into a fixed buffer (nothing is
// allocated on the error path); empty when it is missing, too long or not a string.
void ReadUserSetting(const wchar_t* name, wchar_t* value, DWORD room)
{
    value[0] = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD type = 0;
    // One character is held back for the terminator: with room 32, at most 31 characters (62
    // bytes) are read. A longer value fails the query and leaves the result empty.
    DWORD bytes = (room - 1) * sizeof(wchar_t);
    LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    {
        value[0] = 0;
        return;
    }
    // Registry data need not end in a terminator, so one is written after the bytes actually read.
    value[bytes / sizeof(wchar_t)] = 0;
}

int CachedStopMode(volatile LONG& cache, const wchar_t* settingName)
{
    // Keeps the caller's last error, which the lock and the registry calls could change.
    DWORD lastError = GetLastError();
    EnterCriticalSection(ErrorLock());
    // The setting is read once, under the lock. Later calls from any thread get the cached mode
    // without touching the registry.
    if (cache == STOP_MODE_UNREAD)
    {
        wchar_t value[32];
        ReadUserSetting(settingName, value, 32);
        cache = ParseStopMode(value);
    }
    int mode = cache;
    LeaveCriticalSection(ErrorLock());
    SetLastError(lastError);
    return mode;
}

// --- texts ---

CUnicodeString FormatKey(const wchar_t* messageKey, const CUnicodeString& param)
{
    return FormatMessageKey(messageKey, &param, 1);
}

// The system's text of a code, or an empty string.
CUnicodeString SystemMessageText(DWORD flags, DWORD code, DWORD language)
{
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes the system allocate the text and store its address in buffer, hence
    // the cast of &buffer. The block is released with LocalFree.
    DWORD length = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    CUnicodeString text;
    if (length > 0 && buffer)
        text.Assign(buffer, static_cast<int>(length));
    if (buffer)
        LocalFree(buffer);
    return text;
}

CUnicodeString ErrorInfoDescription(IErrorInfo* errorInfo)
{
    CUnicodeString text;
    BSTR description = nullptr;
    if (errorInfo && SUCCEEDED(errorInfo->GetDescription(&description)) && description)
        text = description;
    // The description is released whether or not it was copied; SysFreeString accepts a null BSTR.
    SysFreeString(description);
    return text;
}

const wchar_t* TextOrEmpty(const wchar_t* text)
{
    return text ? text : L"";
}
}  // namespace

// --- seams ---

PFN_FIND_MESSAGE_TEXT SetMessageTextFinder(PFN_FIND_MESSAGE_TEXT finder)
{
    return ExchangeSeam(g_findMessageText, finder, &FindNoText);
}

PFN_IS_FRAMEWORK_READY SetFrameworkReadyQuery(PFN_IS_FRAMEWORK_READY query)
{
    return ExchangeSeam(g_isFrameworkReady, query, &FrameworkNotReady);
}

PFN_SHOW_ERROR_TEXT SetErrorTextDisplay(PFN_SHOW_ERROR_TEXT display)
{
    return ExchangeSeam(g_showErrorText, display, &ShowThroughMessageLayer);
}

// --- state ---

bool SetThrowingSwitch(bool on)
{
    // Returns whether throwing was on before, so that a caller can restore it.
    return InterlockedExchange(&g_throwingSwitch, on ? 1 : 0) != 0;
}

bool IsThrowingSwitchOn()
{
    return g_throwingSwitch != 0;
}

bool IsNoThrowFlagSet()
{
    return (ThreadFlags() & THREAD_NO_THROW) != 0;
}

void SetNoThrowFlag(bool on)
{
    SetThreadFlag(THREAD_NO_THROW, on);
}

bool IsErrorReportedFlagSet()
{
    return (ThreadFlags() & THREAD_ERROR_REPORTED) != 0;
}

void SetErrorReportedFlag(bool on)
{
    SetThreadFlag(THREAD_ERROR_REPORTED, on);
}

bool IsErrorReportingFlagSet()
{
    return (ThreadFlags() & THREAD_REPORTING) != 0;
}

// Saves the last error, the memory manager and the reporting flag for the destructor, and switches
// to the default memory manager while an error is raised or reported. A reporting guard entered
// while the thread already reports means the report itself failed, so the process ends through the
// double-error text.
CErrorStateGuard::CErrorStateGuard(bool reporting)
    : m_savedLastError(GetLastError()), m_savedManager(GetCurrentMemoryManager()),
      m_savedReporting(IsErrorReportingFlagSet())
{
    SetCurrentMemoryManager(GetDefaultMemoryManager());
    if (!reporting)
        return;
    if (m_savedReporting)
        EndWithDoubleError();
    SetThreadFlag(THREAD_REPORTING, true);
}

CErrorStateGuard::~CErrorStateGuard()
{
    // Restores in reverse order; the last error comes back last, so nothing in between can change
    // it.
    SetThreadFlag(THREAD_REPORTING, m_savedReporting);
    SetCurrentMemoryManager(m_savedManager);
    SetLastError(m_savedLastError);
}

LONG GetInternalErrorReportCount()
{
    return g_internalErrorReports;
}

// --- stop modes ---

int ParseStopMode(const wchar_t* value)
{
    // Compared without regard to case; anything else, including null, gives STOP_MODE_NEVER.
    if (value && _wcsicmp(value, L"Always") == 0)
        return STOP_MODE_ALWAYS;
    if (value && _wcsicmp(value, L"Debug") == 0)
        return STOP_MODE_DEBUG;
    return STOP_MODE_NEVER;
}

int GetAssertStopMode()
{
    return CachedStopMode(g_assertStopMode, L"AssertStopMode");
}

int GetErrorStopMode()
{
    return CachedStopMode(g_errorStopMode, L"ErrorStopMode");
}

void ApplyStopMode(int mode)
{
    // Debug mode breaks only when a debugger is attached; Always breaks every time.
    if (mode == STOP_MODE_ALWAYS || (mode == STOP_MODE_DEBUG && IsDebuggerPresent()))
        DebugBreak();
}

// --- exception objects ---

void* AllocExceptionObject(size_t size)
{
    // Exception objects come from the runtime heap, not from the framework's memory managers. When
    // that allocation fails, the memory error throws instead, so the result is never null.
    void* block = malloc(size);
    if (!block)
        GenerateMemoryError();
    return block;
}

void* CException::operator new(size_t size)
{
    return AllocExceptionObject(size);
}

void CException::operator delete(void* block)
{
    free(block);
}

void CException::Report()
{
    // The text is made before the guard switches memory managers. It is therefore destroyed after
    // the guard restores the caller's manager, which is the one that allocated it.
    CUnicodeString text;
    GetMessageText(text);
    CErrorStateGuard guard(true);
    ShowErrorText(text, 0);
}

static_assert(sizeof(CMemoryException) == sizeof(void*), "a memory exception fits one reserve block");

void* CMemoryException::operator new(size_t size)
{
    // Comes from the reserve rather than from a heap, so it can be built when the heaps are
    // exhausted.
    return AllocReserveBlock(size);
}

void CMemoryException::operator delete(void* block)
{
    FreeReserveBlock(block);
}

void CMemoryException::GetMessageText(CUnicodeString& text) const
{
    text = kNotEnoughMemoryText;
}

CInternalError::CInternalError(const wchar_t* sourceFile, int line, int type, DWORD code)
    : m_sourceFile(sourceFile), m_line(line), m_type(type), m_code(code)
{
}

void CInternalError::GetMessageText(CUnicodeString& text) const
{
    // %0 is the source file, %1 the line and %2 the code in hex. Only the last-error types pass
    // all three; the others pass two, to match their template.
    CUnicodeString params[3] = {TextOrEmpty(m_sourceFile), CUnicodeString::FromInt(m_line), FormatHex(m_code)};
    if (m_type == INTERNAL_ERROR_ASSERT_LAST_ERROR || m_type == INTERNAL_ERROR_PRESUME_LAST_ERROR)
        text = GetMessageTextOrDefault(kMsgInternalErrorWithCode, kInternalErrorWithCodeText).SubstituteParams(params, 3);
    else
        text = GetMessageTextOrDefault(kMsgInternalError, kInternalErrorText).SubstituteParams(params, 2);
}

void CInternalError::Report()
{
    CUnicodeString text;
    GetMessageText(text);
    LONG reports = InterlockedIncrement(&g_internalErrorReports);
    CErrorStateGuard guard(true);
    // The first two internal-error reports in the process use the normal style. Later ones use the
    // late style, and a cancel answer to them ends the process.
    if (reports <= 2)
    {
        ShowErrorText(text, kErrorReportStyle);
        return;
    }
    if (ShowErrorText(text, kLateErrorReportStyle) == IDCANCEL)
        abort();
}

// Keeps all three parameters and how many of them the raiser gave, so the text can be built later,
// when it is shown.
CMessageException::CMessageException(const wchar_t* messageKey, const CUnicodeString& first,
                                     const CUnicodeString& second, const CUnicodeString& third, int given)
    : m_messageKey(messageKey), m_params{first, second, third}, m_given(given)
{
}

void CMessageException::GetMessageText(CUnicodeString& text) const
{
    text = FormatRaisedMessage(m_messageKey, m_params, m_given);
}

CComException::CComException(HRESULT result, IErrorInfo* errorInfo) : m_result(result), m_errorInfo(errorInfo)
{
}

CComException::~CComException()
{
    // Releases the error-info reference the exception took over from ThrowComErrorWithInfo.
    if (m_errorInfo)
        m_errorInfo->Release();
}

void CComException::GetMessageText(CUnicodeString& text) const
{
    text = GetComErrorText(m_errorInfo, m_result);
}

void CLastErrorException::GetMessageText(CUnicodeString& text) const
{
    text = GetLastErrorText(m_code);
}

CFileException::CFileException(DWORD code, int kind, const CUnicodeString& fileName)
    : m_code(code), m_kind(kind), m_fileName(fileName)
{
}

void CFileException::GetMessageText(CUnicodeString& text) const
{
    text = GetFileErrorText(m_kind, m_code, m_fileName);
}

// --- raising functions ---

void GenerateInternalError(int type, const wchar_t* firstText, const wchar_t* secondText, const wchar_t* sourceFile,
                           int line, DWORD code)
{
    // Each raise may break into the debugger, according to its stop mode, before anything is
    // built. Internal errors use the assert mode; the message, last-error and COM-with-info raises
    // use the error mode.
    ApplyStopMode(GetAssertStopMode());
    CErrorStateGuard guard(false);
    // Exceptions are thrown as heap pointers and caught as CException*, as in ReportErrorText,
    // which deletes the one it catches. With throwing off, the text is reported here and the call
    // returns.
    if (ShouldThrow())
        throw new CInternalError(sourceFile, line, type, code);
    ReportErrorText(BuildInternalErrorText(type, firstText, secondText, sourceFile, line, code));
}

void GenerateMemoryError()
{
    // Nothing here allocates from a heap: the exception comes from the reserve.
    CErrorStateGuard guard(false);
    if (IsDebugFlagSet(DEBUG_FLAG_BREAK_ON_MEMORY_EXCEPTION))
        DebugBreak();
    // Thrown regardless of the throwing switch and the no-throw flag.
    throw new CMemoryException;
}

void ThrowMessage(const wchar_t* messageKey, const wchar_t* firstParam, const wchar_t* secondParam)
{
    ApplyStopMode(GetErrorStopMode());
    CErrorStateGuard guard(false);
    CUnicodeString params[3] = {TextOrEmpty(firstParam), TextOrEmpty(secondParam), CUnicodeString()};
    // given counts the parameters passed, and a second parameter counts as two even when the first
    // is null. For example, ("key", "a", nullptr) gives 1.
    int given = secondParam ? 2 : firstParam ? 1 : 0;
    if (ShouldThrow())
        throw new CMessageException(messageKey, params[0], params[1], params[2], given);
    ReportErrorText(FormatRaisedMessage(messageKey, params, given));
}

void ThrowLastError(DWORD code)
{
    ApplyStopMode(GetErrorStopMode());
    CErrorStateGuard guard(false);
    if (ShouldThrow())
        throw new CLastErrorException(code);
    ReportErrorText(GetLastErrorText(code));
}

void ThrowComErrorWithInfo(HRESULT result)
{
    ApplyStopMode(GetErrorStopMode());
    CErrorStateGuard guard(false);
    IErrorInfo* errorInfo = nullptr;
    // GetErrorInfo hands over a reference, or none when it does not return S_OK. From here on,
    // that reference must be released on every path.
    if (GetErrorInfo(0, &errorInfo) != S_OK)
        errorInfo = nullptr;
    if (ShouldThrow())
    {
        CComException* exception;
        // Creating the exception can itself throw the memory error; the reference is released
        // before that propagates. On success, the exception owns the reference.
        try
        {
            exception = new CComException(result, errorInfo);
        }
        catch (...)
        {
            if (errorInfo)
                errorInfo->Release();
            throw;
        }
        throw exception;
    }
    CUnicodeString text = GetComErrorText(errorInfo, result);
    // On the reporting path, the description is read before the reference is released.
    if (errorInfo)
        errorInfo->Release();
    ReportErrorText(text);
}

// Unlike ThrowComErrorWithInfo, this applies no stop mode, takes no error info and throws even
// with throwing off. The two file-error raises below behave the same way.
void ThrowComError(HRESULT result)
{
    CErrorStateGuard guard(false);
    throw new CComException(result, nullptr);
}

void ThrowFileError(DWORD code, const CUnicodeString& fileName)
{
    CErrorStateGuard guard(false);
    throw new CFileException(code, GetFileErrorKind(code), fileName);
}

void ThrowFileErrorKind(int kind, const CUnicodeString& fileName)
{
    CErrorStateGuard guard(false);
    throw new CFileException(0, kind, fileName);
}

void CheckHResult(HRESULT result)
{
    // Any non-negative HRESULT counts as success. Out-of-memory becomes the memory error; any
    // other failure is raised with the thread's error info.
    if (result >= 0)
        return;
    if (result == E_OUTOFMEMORY)
        GenerateMemoryError();
    ThrowComErrorWithInfo(result);
}

void ReportErrorText(const CUnicodeString& text)
{
    CErrorStateGuard guard(true);
    // The raise that reports returns to its caller, which relies on no throw: a display
    // that cannot show the text (a log on a full disk) leaves it to the debugger output.
    try
    {
        ShowErrorText(text, kErrorReportStyle);
    }
    catch (CException* failure)
    {
        delete failure;
        OutputDebugStringW(text);
    }
    // Set after the display, whether the text was shown there or went to the debugger output.
    SetErrorReportedFlag(true);
}

// --- texts ---

CUnicodeString FormatMessageKey(const wchar_t* messageKey, const CUnicodeString* params, int count)
{
    CUnicodeString text;
    // With a catalogue text, the params replace its placeholders. Otherwise the key is followed by
    // each parameter after a space: key "ERR_X" with "a" and "b" gives "ERR_X a b".
    if (g_findMessageText(messageKey, text))
        return text.SubstituteParams(params, count);
    text = messageKey;
    for (int i = 0; i < count; ++i)
    {
        text += L' ';
        text += params[i];
    }
    return text;
}

CUnicodeString FormatRaisedMessage(const wchar_t* messageKey, const CUnicodeString* params, int given)
{
    // The text gets the parameters the raiser passed, so that the framework's own reports
    // pass the parameter-count check; a key without a text still shows all three.
    CUnicodeString text;
    if (g_findMessageText(messageKey, text))
        return text.SubstituteParams(params, given);
    return FormatMessageKey(messageKey, params, 3);
}

CUnicodeString GetMessageTextOrDefault(const wchar_t* messageKey, const wchar_t* builtInText)
{
    CUnicodeString text;
    // The catalogue is asked only once the framework reports itself ready. Before that, the
    // built-in text is used even if a finder is installed.
    if (g_isFrameworkReady() && g_findMessageText(messageKey, text))
        return text;
    return CUnicodeString(builtInText);
}

CUnicodeString BuildInternalErrorText(int type, const wchar_t* firstText, const wchar_t* secondText,
                                      const wchar_t* sourceFile, int line, DWORD code)
{
    static const wchar_t* const keys[4] = {kMsgAssert, kMsgAssertLastError, kMsgPresume, kMsgPresumeLastError};
    static const wchar_t* const texts[4] = {kAssertText, kAssertLastErrorText, kPresumeText, kPresumeLastErrorText};
    // A bad type falls back to the plain assertion. The key and text arrays are indexed by type
    // directly, in the order assert, assert with last error, presume, presume with last error.
    if (!ZO_CHECK(type >= INTERNAL_ERROR_ASSERT && type <= INTERNAL_ERROR_PRESUME_LAST_ERROR))
        type = INTERNAL_ERROR_ASSERT;
    bool withLastError = type == INTERNAL_ERROR_ASSERT_LAST_ERROR || type == INTERNAL_ERROR_PRESUME_LAST_ERROR;
    // %0, shown after the failed-condition words, is secondText; %1, shown last in parentheses, is
    // firstText.
    CUnicodeString params[6] = {TextOrEmpty(secondText),
                                TextOrEmpty(firstText),
                                TextOrEmpty(sourceFile),
                                CUnicodeString::FromInt(line),
                                FormatHex(code),
                                withLastError ? GetLastErrorText(code) : CUnicodeString()};
    // Exactly the parameters the template of the type uses (%0 to %3, and %4 and %5 with the
    // last error), so that the framework's own report passes the parameter-count check.
    return GetMessageTextOrDefault(keys[type], texts[type]).SubstituteParams(params, withLastError ? 6 : 4);
}

CUnicodeString GetLastErrorText(DWORD code)
{
    // A zero code has no system text, so the unknown-error key is used with "0".
    if (code == 0)
        return FormatKey(kErrUnknownLastErrorText, L"0");
    // Without IGNORE_INSERTS a system text that holds %1 would read arguments that are not there.
    CUnicodeString text = SystemMessageText(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, code, 0);
    if (!text.IsEmpty())
        return text;
    // A code without a system text is passed to the unknown-error key in hexadecimal.
    return FormatKey(kErrUnknownLastErrorText, CUnicodeString::FromUInt(code, 16));
}

CUnicodeString GetComErrorText(IErrorInfo* errorInfo, HRESULT result)
{
    CUnicodeString text = ErrorInfoDescription(errorInfo);
    if (!text.IsEmpty())
        return text;
    // A Win32-facility HRESULT is reduced to its code, so 0x80070005 gives 5; other results are
    // looked up whole.
    DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<DWORD>(result);
    text = SystemMessageText(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
    if (!text.IsEmpty())
    {
        // System texts often end in a line break. A trailing "\n" and then a trailing "\r" are
        // cut, each only when present.
        if (text[text.GetLength() - 1] == L'\n')
            text.Truncate(text.GetLength() - 1);
        if (!text.IsEmpty() && text[text.GetLength() - 1] == L'\r')
            text.Truncate(text.GetLength() - 1);
        return text;
    }
    return FormatKey(kErrUnknownComError, CUnicodeString::FromInt(result, 16));
}

int GetFileErrorKind(DWORD code)
{
    // Groups system error codes into the file-error kinds; any code not listed is generic.
    switch (code)
    {
    // Zero is not an error here: the failed check is raised and kind 0 is returned.
    // GetFileErrorText then treats that kind as out of range and falls back to generic.
    case 0:
        ZO_FAIL();
        return 0;
    case 2: case 6: case 18: case 107:
        return FILE_ERROR_NOT_FOUND;
    case 3: case 15: case 17: case 34: case 52: case 53: case 55: case 67: case 70: case 85: case 111: case 123:
    case 124: case 125: case 144: case 154: case 161: case 206: case 208: case 267:
        return FILE_ERROR_BAD_PATH;
    case 4: case 36: case 68: case 113:
        return FILE_ERROR_TOO_MANY_OPEN_FILES;
    case 5: case 12: case 19: case 29: case 54: case 58: case 64: case 65: case 71: case 80: case 82: case 86:
    case 170: case 999:
        return FILE_ERROR_ACCESS_DENIED;
    case 11: case 26: case 60: case 66: case 114: case 182: case 191: case 193:
        return FILE_ERROR_INVALID_FILE;
    case 16:
        return FILE_ERROR_REMOVE_CURRENT_DIR;
    case 62:
        return FILE_ERROR_DIRECTORY_FULL;
    case 24: case 25: case 27: case 30: case 131: case 132:
        return FILE_ERROR_BAD_SEEK;
    case 20: case 21: case 22: case 23: case 57: case 59: case 88: case 117: case 995: case 996: case 997:
        return FILE_ERROR_HARD_IO;
    case 32:
        return FILE_ERROR_SHARING_VIOLATION;
    case 33: case 108: case 167:
        return FILE_ERROR_LOCK_VIOLATION;
    case 39: case 112:
        return FILE_ERROR_DISK_FULL;
    case 38:
        return FILE_ERROR_END_OF_FILE;
    case 183:
        return FILE_ERROR_ALREADY_EXISTS;
    case 145:
        return FILE_ERROR_DIR_NOT_EMPTY;
    default:
        return FILE_ERROR_GENERIC;
    }
}

CUnicodeString GetFileErrorText(int kind, DWORD code, const CUnicodeString& fileName)
{
    if (!ZO_CHECK(kind >= FILE_ERROR_GENERIC && kind <= FILE_ERROR_DIR_NOT_EMPTY))
        kind = FILE_ERROR_GENERIC;
    // Only the generic kind adds the system text of the code; the specific kinds carry the file
    // name alone.
    if (kind == FILE_ERROR_GENERIC)
    {
        CUnicodeString params[2] = {fileName, GetLastErrorText(code)};
        return FormatMessageKey(kErrFileGeneric, params, 2);
    }
    return FormatKey(kFileErrorKeys[kind], fileName);
}
