// The event-log handler: texts as events of the application log.
#include "applicationtitle.h"
#include "errors.h"
#include "message.h"
#include "messagehandler.h"
#include "module.h"
#include "paths.h"
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
CEventLogMessageHandler g_eventLogHandler ZO_STATIC_ORDER(ZO_ORDER_MESSAGE_HANDLERS);

const wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// The program's folder joined with the message file, without a long-path prefix.
CUnicodeString GetEventMessageFilePath()
{
    CUnicodeString path = MergePath(GetMainModuleDirectory(), L"ZObjEventSrc.dll");
    RemoveLongPathPrefix(path);
    return path;
}

// Registers the message file for the event source under the application log's key in
// HKEY_LOCAL_MACHINE. A key that cannot be created is passed over silently, while a failed write
// of the value is raised.
void WriteEventMessageFile(const CUnicodeString& title)
{
    CUnicodeString keyPath = CUnicodeString(kEventLogKey) + title;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    CUnicodeString file = GetEventMessageFilePath();
    // The byte count includes the terminator, as REG_SZ data requires.
    LONG result = RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.GetString()),
                                 static_cast<DWORD>((file.GetLength() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        ThrowMessage(ERR_CANT_WRITE_TO_REGISTRY.GetName(), CUnicodeString(L"HKEY_LOCAL_MACHINE\\") + keyPath);
}
}  // namespace

CEventLogMessageHandler& GetEventLogMessageHandler()
{
    return g_eventLogHandler;
}

CEventLogMessageHandler::CEventLogMessageHandler() : m_source(nullptr) {}

CEventLogMessageHandler::~CEventLogMessageHandler()
{
    if (m_source)
        DeregisterEventSource(m_source);
}

void CEventLogMessageHandler::SetSourceName(const wchar_t* name)
{
    CLockGuard guard(LOCK_EVENT_LOG);
    m_sourceName = name ? name : L"";
}

void CEventLogMessageHandler::RegisterSource()
{
    // Called from ReportEvent, under the event-log lock, when no source is open yet.
    if (!ZO_CHECK(m_source == nullptr))
        return;
    CUnicodeString title = GetApplicationTitle();
    WriteEventMessageFile(title);
    m_source = RegisterEventSourceW(nullptr, title);
}

void CEventLogMessageHandler::ReportEvent(WORD type, const wchar_t* caption, const wchar_t* text)
{
    CLockGuard guard(LOCK_EVENT_LOG);
    // The source is registered at the first event. When registration fails, it is tried again at
    // each later event.
    if (!m_source)
        RegisterSource();
    if (!m_source)
        return;  // a source that cannot be registered drops its events
    // Reported with category 0, event id 1 and the two strings, caption then text, with no user
    // SID and no binary data.
    const wchar_t* strings[2] = {caption ? caption : L"", text ? text : L""};
    ::ReportEventW(m_source, type, 0, 1, nullptr, 2, 0, strings, nullptr);
}

int CEventLogMessageHandler::ShowMessage(HWND, const wchar_t* text, const wchar_t* caption, UINT style)
{
    ReportEvent(GetEventTypeFromStyle(style), caption, text);
    // Nothing is shown to a user, so the style's default answer is returned.
    return GetDefaultAnswer(style);
}

void CEventLogMessageHandler::HandleException(CException* exception)
{
    CUnicodeString caption;
    {
        // The name is copied under the lock, which is released before ReportEvent takes it again.
        CLockGuard guard(LOCK_EVENT_LOG);
        caption = m_sourceName;
    }
    // With no source name set, the caption is the application title.
    if (caption.IsEmpty())
        caption = GetApplicationTitle();
    CUnicodeString text;
    exception->GetMessageText(text);
    ReportEvent(EVENTLOG_ERROR_TYPE, caption, text);
}
