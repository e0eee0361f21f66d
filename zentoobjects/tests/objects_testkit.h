// Test helpers of the objects, messages and handlers suites.
#pragma once
#include "UnicodeString.h"
#include "messagehandler.h"
#include <windows.h>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What a handler or a message box was given.
struct SShownMessage
{
    std::wstring text;
    std::wstring caption;
    UINT style;
    HWND owner;
};

// Records every message and exception it is given and answers with a chosen answer.
class CRecordingHandler : public CMessageHandler
{
public:
    explicit CRecordingHandler(int answer = IDOK) : m_answer(answer) {}
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override;
    void HandleException(CException* exception) override;

    std::vector<SShownMessage> shown;
    std::vector<std::wstring> exceptions;  // their message texts

private:
    int m_answer;
};

// A message handler that hands work to another thread and waits for it, as a handler
// may: at the first message it gets (a text or an exception) it runs the work on a thread
// of its own and waits for the thread's end. The wait is bounded only so that a deadlock
// fails the case instead of hanging the suite; the object joins the thread for good when
// it goes. Later messages are only recorded.
class CHandlerWaitingForAThread : public CMessageHandler
{
public:
    explicit CHandlerWaitingForAThread(std::function<void()> work);
    ~CHandlerWaitingForAThread() override;
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) override;
    void HandleException(CException* exception) override;

    bool threadEnded = false;            // within the bound
    // The texts, exceptions' included, in order; read once the threads are done.
    std::vector<std::wstring> messages;

private:
    void Act(const std::wstring& text);

    std::mutex m_messagesLock;  // the work's thread may show messages too
    std::function<void()> m_work;
    HANDLE m_thread = nullptr;
};

// Routes message boxes into a list for the life of the object.
class CMessageBoxRecorder
{
public:
    explicit CMessageBoxRecorder(int answer = IDOK);
    ~CMessageBoxRecorder();
    static std::vector<MSGBOXPARAMSW> s_params;
    static std::vector<SShownMessage> s_shown;

private:
    static int Record(const MSGBOXPARAMSW& params);
    static int s_answer;
    PFN_MESSAGE_BOX_DISPLAY m_saved;
};

// Redirects HKEY_LOCAL_MACHINE of this process into a scratch key for the life of the
// object, so that tests can write machine settings without touching the real hive.
class CScratchMachineHive
{
public:
    CScratchMachineHive();
    ~CScratchMachineHive();
    // Writes a string value under HKLM (the scratch key) at subKey.
    void SetString(const wchar_t* subKey, const wchar_t* name, const wchar_t* value);
    std::wstring GetString(const wchar_t* subKey, const wchar_t* name);

private:
    std::wstring m_scratchPath;
    HKEY m_scratch;
};

std::vector<BYTE> ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);
std::vector<BYTE> Utf16Bytes(const std::wstring& text);
// A fresh path in the temporary folder (the file does not exist).
std::wstring ScratchPath(const wchar_t* name);
std::wstring ToStd(const CUnicodeString& text);
