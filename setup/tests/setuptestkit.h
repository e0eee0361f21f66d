// Test helpers of the installer's unit suites: the thread set to throw framework errors,
// the setup log moved into a scratch folder, and an application object for the error
// functions.
#pragma once
#include "frameworkseams.h"
#include "MsiLog.h"
#include "SetupApp.h"
#include "errors.h"
#include "registrysetting.h"
#include "registrytestkit.h"
#include "scratchfolder.h"
#include "tempfile.h"
#include <gtest/gtest.h>
#include <string>

// Framework failures are thrown for the life of the object, as in setup's entry routine.
class CThrowingScope
{
public:
    CThrowingScope() : m_savedSwitch(SetThrowingSwitch(true)) { SetNoThrowFlag(false); }
    ~CThrowingScope()
    {
        SetThrowingSwitch(m_savedSwitch);
        SetNoThrowFlag(false);
        SetErrorReportedFlag(false);
    }

private:
    bool m_savedSwitch;
};

// The temporary-files folder, and with it the setup log, in one scratch folder for the
// whole test program (the process-wide log keeps the path it was made with); each object
// starts without a log file and leaves the folder empty.
class CScratchTempFolder
{
public:
    CScratchTempFolder() : folder(Shared())
    {
        SetTempDirectory(folder.Path());
        {
            // The cached EnableMsiLog comes from an empty scratch key (true), never from
            // the user's registry that the scenario suite changes meanwhile.
            CScratchRoot user(HKEY_CURRENT_USER);
            EnableMsiLog.Get();
        }
        GetSetupLog();  // made now, so that its first use in a test writes no banner
        Clean();
    }
    ~CScratchTempFolder() { Clean(); }

    std::string ReadLog() const { return CScratchFolder::ReadFile(LogPath()); }
    bool LogExists() const { return GetFileAttributesW(LogPath()) != INVALID_FILE_ATTRIBUTES; }
    CUnicodeString LogPath() const { return folder.Path(kSetupLogName); }

    CScratchFolder& folder;

private:
    static CScratchFolder& Shared()
    {
        static CScratchFolder shared;
        return shared;
    }
    void Clean()
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(folder.Path(L"*"), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do
            DeleteFileW(folder.Path(found.cFileName));
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
};

// What a framework exception says, and whether it is the setup error.
struct SCaught
{
    bool thrown = false;
    bool setupError = false;
    bool internalError = false;
    std::wstring text;  // the first parameter of ERR_SETUP
};

template <class TStatement>
SCaught CatchFrameworkError(TStatement statement)
{
    SCaught caught;
    try
    {
        statement();
    }
    catch (CException* exception)
    {
        caught.thrown = true;
        if (CMessageException* message = dynamic_cast<CMessageException*>(exception))
        {
            caught.setupError = wcscmp(message->GetMessageKey(), L"ERR_SETUP") == 0;
            caught.text = message->GetParam(0).GetString();
        }
        caught.internalError = dynamic_cast<CInternalError*>(exception) != nullptr;
        delete exception;
    }
    return caught;
}

// UTF-8 of a wide text, for comparisons with file bytes.
inline std::string Narrow(const CUnicodeString& text)
{
    return std::string(text.ToNarrow(CP_ACP).GetString());
}
