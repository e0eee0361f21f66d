// Failures inside the in-memory file locks, raised again once the lock is let go.
#include "reportoutsidelock.h"
#include "messagehandler.h"
#include <new>

namespace
{
struct SWaitingReport
{
    CException* error;
    bool show;  // ShowExceptionNoThrow, else ReportExceptionNoThrow
    SWaitingReport* next;
};

// Per thread: how many of the locks it holds, and what waits for the last to be let go
// (oldest first).
thread_local int t_locksHeld = 0;
thread_local SWaitingReport* t_firstWaiting = nullptr;
thread_local SWaitingReport* t_lastWaiting = nullptr;

void ReportNow(CException* error, bool show)
{
    if (show)
        ShowExceptionNoThrow(error);
    else
        ReportExceptionNoThrow(error);
}

void ReportAfterLocks(CException* error, bool show)
{
    if (!error)
        return;
    SWaitingReport* waiting = t_locksHeld > 0 ? new (std::nothrow) SWaitingReport{error, show, nullptr} : nullptr;
    if (!waiting)
    {
        // No lock held, or no memory to keep it: shown now rather than lost.
        ReportNow(error, show);
        return;
    }
    (t_lastWaiting ? t_lastWaiting->next : t_firstWaiting) = waiting;
    t_lastWaiting = waiting;
}
}  // namespace

void ShowAfterLocks(CException* error) { ReportAfterLocks(error, true); }

void ReportAfterLocks(CException* error) { ReportAfterLocks(error, false); }

CReportsAfterLocks::CReportsAfterLocks() { ++t_locksHeld; }

// The list is taken first: a handler that uses the file system on this thread starts
// a list of its own.
CReportsAfterLocks::~CReportsAfterLocks()
{
    if (--t_locksHeld > 0)
        return;
    SWaitingReport* waiting = t_firstWaiting;
    t_firstWaiting = t_lastWaiting = nullptr;
    while (waiting)
    {
        SWaitingReport* next = waiting->next;
        ReportNow(waiting->error, waiting->show);
        delete waiting;
        waiting = next;
    }
}

void RaiseAgainOutsideLock(CException* error)
{
    if (dynamic_cast<CFileException*>(error) || dynamic_cast<CMemoryException*>(error))
        throw error;
    if (CInternalError* internal = dynamic_cast<CInternalError*>(error))
    {
        int type = internal->GetType();
        const wchar_t* sourceFile = internal->GetSourceFile();
        int line = internal->GetLine();
        DWORD code = internal->GetCode();
        delete error;
        GenerateInternalError(type, L"", L"", sourceFile, line, code);
        return;
    }
    if (CLastErrorException* system = dynamic_cast<CLastErrorException*>(error))
    {
        DWORD code = system->GetCode();
        delete error;
        ThrowLastError(code);
        return;
    }
    CUnicodeString text;
    error->GetMessageText(text);
    delete error;
    ReportErrorText(text);
}
