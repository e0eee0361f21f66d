// Test helpers: see objects_testkit.h.
#include "objects_testkit.h"
#include "errors.h"
#include <cstring>

// --- CRecordingHandler ---

int CRecordingHandler::ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style)
{
    // Null text or caption is stored as an empty string, so tests can compare fields without null
    // checks.
    shown.push_back(SShownMessage{text ? text : L"", caption ? caption : L"", style, owner});
    // Every call returns the answer given at construction, so a test can steer the caller down,
    // for example, its IDCANCEL branch.
    return m_answer;
}

void CRecordingHandler::HandleException(CException* exception)
{
    CUnicodeString text;
    exception->GetMessageText(text);
    exceptions.push_back(text.GetString());
}

// --- CHandlerWaitingForAThread ---

CHandlerWaitingForAThread::CHandlerWaitingForAThread(std::function<void()> work) : m_work(std::move(work)) {}

CHandlerWaitingForAThread::~CHandlerWaitingForAThread()
{
    // A null handle means no work ever ran; INVALID_HANDLE_VALUE means Act claimed the run but
    // CreateThread failed, so there is nothing to join.
    if (!m_thread || m_thread == INVALID_HANDLE_VALUE)
        return;
    // This wait is unbounded because Act's bounded wait may have timed out, and the thread still
    // uses m_work, which dies with this object.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
}

int CHandlerWaitingForAThread::ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT)
{
    Act(text ? text : L"");
    return IDOK;
}

void CHandlerWaitingForAThread::HandleException(CException* exception)
{
    CUnicodeString text;
    exception->GetMessageText(text);
    Act(text.GetString());
}

void CHandlerWaitingForAThread::Act(const std::wstring& text)
{
    {
        // One lock guards both the list and the once-only claim, because the work's thread may
        // show messages through this handler while Act waits on it.
        std::lock_guard<std::mutex> lock(m_messagesLock);
        messages.push_back(text);
        // A later message, including one shown from the work's own thread, returns here without
        // waiting, so it neither starts a second run nor deadlocks.
        if (m_thread)
            return;
        // The claim is made before the thread exists, so a message arriving before CreateThread
        // returns also takes the early return.
        m_thread = INVALID_HANDLE_VALUE;  // taken: the work runs once
    }
    // The lock is already released, otherwise a message from the work's thread would block on
    // m_messagesLock while this thread waits for it.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* work) WINAPI -> DWORD
        {
            (*static_cast<std::function<void()>*>(work))();
            return 0;
        },
        &m_work, 0, nullptr);
    if (!thread)
        return;
    // The wait is bounded at ten seconds; on a timeout threadEnded stays false and the handle is
    // still stored below, so the destructor joins the thread.
    threadEnded = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    std::lock_guard<std::mutex> lock(m_messagesLock);
    m_thread = thread;
}

// --- CMessageBoxRecorder ---

std::vector<MSGBOXPARAMSW> CMessageBoxRecorder::s_params;
std::vector<SShownMessage> CMessageBoxRecorder::s_shown;
int CMessageBoxRecorder::s_answer = IDOK;

// SetMessageBoxDisplay returns the display it replaces, which the destructor puts back; the static
// lists are cleared, so each recorder starts empty.
CMessageBoxRecorder::CMessageBoxRecorder(int answer) : m_saved(SetMessageBoxDisplay(&Record))
{
    s_params.clear();
    s_shown.clear();
    s_answer = answer;
}

CMessageBoxRecorder::~CMessageBoxRecorder()
{
    SetMessageBoxDisplay(m_saved);
}

int CMessageBoxRecorder::Record(const MSGBOXPARAMSW& params)
{
    // s_params copies the structure with its text pointers, while s_shown copies the texts
    // themselves into strings.
    s_params.push_back(params);
    s_shown.push_back(SShownMessage{params.lpszText ? params.lpszText : L"",
                                    params.lpszCaption ? params.lpszCaption : L"", params.dwStyle,
                                    params.hwndOwner});
    return s_answer;
}

// --- CScratchMachineHive ---

CScratchMachineHive::CScratchMachineHive() : m_scratch(nullptr)
{
    // The process id keeps concurrent test processes from sharing one scratch key.
    m_scratchPath = L"Software\\ZentoObjectsTests\\Machine" + std::to_wstring(GetCurrentProcessId());
    // Leftovers from an earlier run with the same id are removed before the key is created.
    RegDeleteTreeW(HKEY_CURRENT_USER, m_scratchPath.c_str());
    RegCreateKeyExW(HKEY_CURRENT_USER, m_scratchPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_scratch,
                    nullptr);
    // From here on, HKEY_LOCAL_MACHINE in this process opens the scratch key, both for SetString
    // and GetString and for the code under test.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_scratch);
}

CScratchMachineHive::~CScratchMachineHive()
{
    // The override is undone before the key is closed and deleted.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(m_scratch);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_scratchPath.c_str());
}

void CScratchMachineHive::SetString(const wchar_t* subKey, const wchar_t* name, const wchar_t* value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // The size includes the terminating null: "ab" gives (2 + 1) * 2 = 6 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::wstring CScratchMachineHive::GetString(const wchar_t* subKey, const wchar_t* name)
{
    wchar_t value[1024] = {};
    // One character less than the buffer, so a zero always follows the value: 1024 characters give
    // 2046 bytes.
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, subKey, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
        return L"<missing>";
    return value;
}

// --- files and texts ---

std::vector<BYTE> ReadFileBytes(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    // Write sharing lets the test read a file that is still open for writing elsewhere; a file
    // that cannot be opened yields an empty vector.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    BYTE buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.insert(bytes.end(), buffer, buffer + read);
    CloseHandle(file);
    return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes)
{
    // CREATE_ALWAYS truncates any existing file, so an empty vector leaves an empty file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::vector<BYTE> Utf16Bytes(const std::wstring& text)
{
    // Two bytes per wchar_t code unit, in memory order, with no byte-order mark and no terminator.
    std::vector<BYTE> bytes(text.size() * 2);
    memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

std::wstring ScratchPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    // The process id keeps parallel runs apart; any leftover file is deleted, so the path is
    // fresh.
    std::wstring path = std::wstring(folder) + L"zo6_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
    DeleteFileW(path.c_str());
    return path;
}

std::wstring ToStd(const CUnicodeString& text)
{
    // The length is passed explicitly, so embedded null characters are kept.
    return std::wstring(text.GetString(), text.GetLength());
}
