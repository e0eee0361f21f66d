// Message keys: the global message list, texts and formatting, ShowMessage, the lists
// of undefined and unused keys and the two message dumps.
#include "message.h"
#include "alloc.h"
#include "applicationtitle.h"
#include "errors.h"
#include "file.h"
#include "messagehandler.h"
#include "messagelog.h"
#include "resourcebase.h"
#include "staticlocks.h"
#include "staticorder.h"
#include <algorithm>
#include <cwchar>

namespace
{
CMessage* g_firstMessage = nullptr;  // under the message-list lock

// Writes UTF-16LE text after the byte-order mark FF FE into a new (or replaced) file,
// opened on the file system that owns the path: write access, others may read.
class CUtf16TextWriter
{
public:
    explicit CUtf16TextWriter(const wchar_t* path)
        : m_file(CUnicodeString(path), OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS)
    {
        static const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
        m_file.Write(kByteOrderMark, sizeof(kByteOrderMark));
    }
    CUtf16TextWriter(const CUtf16TextWriter&) = delete;
    CUtf16TextWriter& operator=(const CUtf16TextWriter&) = delete;

    void Write(const CUnicodeString& text)
    {
        m_file.Write(text.GetString(), text.GetLength() * static_cast<int>(sizeof(wchar_t)));
    }
    // A failure to close is raised here rather than only reported by the destructor.
    void Close() { m_file.Close(); }

private:
    CFile m_file;
};

bool IsDefinedKey(const wchar_t* key)
{
    CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
    CUnicodeString text;
    return FindMessageText(key, text);
}

void CollectDeclaredKeys(CArray<CUnicodeString>& keys)
{
    CLockGuard guard(LOCK_MESSAGE_LIST);
    for (const CMessage* message = g_firstMessage; message; message = message->GetNext())
        keys.Add(message->GetName());
}

// The file name, with extension and without directory, of the module whose image holds the address.
CUnicodeString GetModuleFileNameOf(const void* address)
{
    MEMORY_BASIC_INFORMATION region = {};
    if (!ZO_CHECK_LAST_ERROR(VirtualQuery(address, &region, sizeof(region)) != 0))
        return CUnicodeString();
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), path, MAX_PATH + 1);
    CUnicodeString name = CUnicodeString::FromBuffer(path, static_cast<int>(length));
    int end = name.GetLength();
    int start = end;
    while (start > 0 && name[start - 1] != L'\\' && name[start - 1] != L'/')
        --start;
    return name.Mid(start);
}
}  // namespace

// --- the framework's keys ---

#define ZO_FRAMEWORK_MESSAGE(key) CMessage key ZO_STATIC_ORDER(ZO_ORDER_MESSAGE_KEYS)(ZO_WIDEN(#key))
ZO_FRAMEWORK_MESSAGE(ERR_BAD_ARCHIVE);
ZO_FRAMEWORK_MESSAGE(ERR_BAD_ARCHIVE_VERSION);
ZO_FRAMEWORK_MESSAGE(ERR_BAD_INI_FILE);
ZO_FRAMEWORK_MESSAGE(ERR_BAD_TEXT_FILE);
ZO_FRAMEWORK_MESSAGE(ERR_CANT_LOAD_DLL);
ZO_FRAMEWORK_MESSAGE(ERR_CANT_LOAD_MODULE);
ZO_FRAMEWORK_MESSAGE(ERR_CANT_LOAD_RESOURCE);
ZO_FRAMEWORK_MESSAGE(ERR_CANT_WRITE_TO_REGISTRY);
ZO_FRAMEWORK_MESSAGE(ERR_CREATE_TEMP_FILE);
ZO_FRAMEWORK_MESSAGE(ERR_DIR_NOT_EMPTY);
ZO_FRAMEWORK_MESSAGE(ERR_DIVIDE_ZERO);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_ACCESS_DENIED);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_ALREADY_EXISTS);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_BAD_PATH);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_BAD_SEEK);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_DIRECTORY_FULL);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_DISK_FULL);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_END_OF_FILE);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_GENERIC);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_HARD_IO);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_INVALID_FILE);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_LOCK_VIOLATION);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_NOT_FOUND);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_REMOVE_CURRENT_DIR);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_SHARING_VIOLATION);
ZO_FRAMEWORK_MESSAGE(ERR_FILE_TOO_MANY_OPEN_FILES);
ZO_FRAMEWORK_MESSAGE(ERR_NOT_ENOUGH_BITMAP_MEMORY);
ZO_FRAMEWORK_MESSAGE(ERR_NO_GDI_RESOURCE);
ZO_FRAMEWORK_MESSAGE(ERR_NO_MODULE_LOADED_FOR_CLASS);
ZO_FRAMEWORK_MESSAGE(ERR_RATIONAL_OVERFLOW);
ZO_FRAMEWORK_MESSAGE(ERR_UNCAUGHT_INTERNAL_ERROR);
ZO_FRAMEWORK_MESSAGE(ERR_UNKNOWN_COM_ERROR);
ZO_FRAMEWORK_MESSAGE(ERR_UNKNOWN_LAST_ERROR_TEXT);
ZO_FRAMEWORK_MESSAGE(MSG_ASSERT);
ZO_FRAMEWORK_MESSAGE(MSG_ASSERTLASTERROR);
ZO_FRAMEWORK_MESSAGE(MSG_COMMDLG_BUFFER_TOO_SMALL);
ZO_FRAMEWORK_MESSAGE(MSG_COMMDLG_GENERIC_ERROR);
ZO_FRAMEWORK_MESSAGE(MSG_COMMDLG_INVALID_FILENAME);
ZO_FRAMEWORK_MESSAGE(MSG_COMMDLG_RES_NOT_FOUND);
ZO_FRAMEWORK_MESSAGE(MSG_FAST_MEMORY_FILE);
ZO_FRAMEWORK_MESSAGE(MSG_HELP_CANT_RUN_HELP);
ZO_FRAMEWORK_MESSAGE(MSG_HELP_NO_HELP_FILE);
ZO_FRAMEWORK_MESSAGE(MSG_INTERNAL_ERROR);
ZO_FRAMEWORK_MESSAGE(MSG_INTERNAL_ERROR_WITH_CODE);
ZO_FRAMEWORK_MESSAGE(MSG_MEMORY_FILE);
ZO_FRAMEWORK_MESSAGE(MSG_PRESUME);
ZO_FRAMEWORK_MESSAGE(MSG_PRESUMELASTERROR);
ZO_FRAMEWORK_MESSAGE(MSG_VIRTUAL_MEMORY_FILE);

// --- CMessage ---

CMessage::CMessage(const wchar_t* name) : m_name(name), m_next(nullptr), m_prev(nullptr)
{
    CLockGuard guard(LOCK_MESSAGE_LIST);
    m_next = g_firstMessage;
    if (g_firstMessage)
        g_firstMessage->m_prev = this;
    g_firstMessage = this;
}

CMessage::~CMessage()
{
    CLockGuard guard(LOCK_MESSAGE_LIST);
    if (g_firstMessage == this)
        g_firstMessage = m_next;
    if (m_prev)
        m_prev->m_next = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
}

bool CMessage::IsDefined() const
{
    return IsDefinedKey(m_name);
}

CUnicodeString CMessage::GetText() const
{
    CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
    CUnicodeString text;
    if (!FindMessageText(m_name, text))
        text = m_name;
    return text;
}

CUnicodeString CMessage::Format(const CUnicodeString* params, int count) const
{
    CUnicodeString text;
    {
        CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
        if (FindMessageText(m_name, text))
            return text.SubstituteParams(params, count);
    }
    text = m_name;
    for (int i = 0; i < count; ++i)
    {
        text += L' ';
        text += params[i];
    }
    return text;
}

CUnicodeString CMessage::Format(const CUnicodeString& p0) const
{
    return Format(&p0, 1);
}

CUnicodeString CMessage::Format(const CUnicodeString& p0, const CUnicodeString& p1) const
{
    const CUnicodeString params[2] = {p0, p1};
    return Format(params, 2);
}

CUnicodeString CMessage::Format(const CUnicodeString& p0, const CUnicodeString& p1, const CUnicodeString& p2) const
{
    const CUnicodeString params[3] = {p0, p1, p2};
    return Format(params, 3);
}

const CMessage* GetFirstMessage()
{
    CLockGuard guard(LOCK_MESSAGE_LIST);
    return g_firstMessage;
}

// --- showing ---

int ShowMessage(const CUnicodeString& text, UINT style)
{
    CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
    CUnicodeString caption = GetApplicationTitle();
    CLockGuard guard(LOCK_MESSAGE_HANDLER);
    LogMessageNoThrow(text);
    // The handler is called without the lock: one that waits for another thread showing a
    // message of its own would otherwise never return.
    CMessageHandlerCall call;
    guard.Leave();
    CMessageHandler* handler = call.Get();
    if (handler == kGoneMessageHandler)
    {
        MSGBOXPARAMSW params = {};
        params.cbSize = sizeof(params);
        params.lpszText = text;
        params.lpszCaption = L"Zento Objects";
        params.dwStyle = style;
        return DisplayMessageBox(params);
    }
    return handler->ShowMessage(nullptr, text, caption, style);
}

// --- lists ---

void SortUniqueStrings(CArray<CUnicodeString>& names)
{
    CUnicodeString* begin = names.GetData();
    CUnicodeString* end = begin + names.GetCount();
    std::sort(begin, end, [](const CUnicodeString& a, const CUnicodeString& b) { return wcscmp(a, b) < 0; });
    CUnicodeString* last = std::unique(begin, end);
    names.SetSize(static_cast<int>(last - begin));
}

void GetUndefinedMessages(CArray<CUnicodeString>& names)
{
    names.DeleteAll();
    {
        CLockGuard guard(LOCK_MESSAGE_LIST);
        for (const CMessage* message = g_firstMessage; message; message = message->GetNext())
        {
            if (!message->IsDefined())
                names.Add(message->GetName());
        }
    }
    SortUniqueStrings(names);
}

void GetUnusedMessageNames(CArray<CUnicodeString>& names)
{
    names.DeleteAll();
    CArray<CUnicodeString> known;
    GetAllMessageNames(known);
    CArray<CUnicodeString> declared;
    CollectDeclaredKeys(declared);
    SortUniqueStrings(declared);
    int position = 0;
    for (int i = 0; i < known.GetCount(); ++i)
    {
        while (position < declared.GetCount() && wcscmp(declared[position], known[i]) < 0)
            ++position;
        if (position == declared.GetCount() || declared[position] != known[i])
            names.Add(known[i]);
    }
}

// --- dumps ---

void DumpAllMessages(const wchar_t* path)
{
    CArray<CUnicodeString> lines;
    {
        CLockGuard guard(LOCK_MESSAGE_LIST);
        for (const CMessage* message = g_firstMessage; message; message = message->GetNext())
        {
            CUnicodeString line;
            line.Format(L"%s\t%s\t%s\t%s\r\n", message->GetName(), GetModuleFileNameOf(message).GetString(),
                        message->IsDefined() ? L"true" : L"false", L"true");
            lines.Add(line);
        }
    }
    CArray<CUnicodeString> unused;
    GetUnusedMessageNames(unused);
    for (int i = 0; i < unused.GetCount(); ++i)
    {
        CUnicodeString line;
        line.Format(L"%s\t\t%s\t%s\r\n", unused[i].GetString(), L"true", L"false");
        lines.Add(line);
    }
    CUtf16TextWriter writer(path);
    writer.Write(L"Name\tModule\tDefined\tUsed\r\n");
    for (int i = 0; i < lines.GetCount(); ++i)
        writer.Write(lines[i]);
    writer.Close();
}

void DumpUndefinedMessages(const wchar_t* path)
{
    CArray<CUnicodeString> lines;
    GetUndefinedMessages(lines);
    CArray<CUnicodeString> unused;
    GetUnusedMessageNames(unused);
    if (!unused.IsEmpty())
    {
        lines.Add(L"********** Unused messages ********");
        for (int i = 0; i < unused.GetCount(); ++i)
            lines.Add(unused[i]);
    }
    CUtf16TextWriter writer(path);
    for (int i = 0; i < lines.GetCount(); ++i)
        writer.Write(lines[i] + L"\r\n");
    writer.Close();
}
