// Work under the locks of the in-memory file system and its files. A message handler may
// write to a file of that file system, so a report shown while such a lock is held waits
// for the lock on another thread (a logger thread, a thread that holds the tree and waits
// for the file), for ever. Inside the lock every raising function of the thread throws;
// what it would have reported in place is reported by the same raiser once the lock is
// let go, and the work then ends as if it had done nothing more.
#pragma once
#include "errors.h"
#include "staticlocks.h"

// Clears the thread's no-throw flag for its life, and puts it back.
class CThrowingScope
{
public:
    CThrowingScope() : m_saved(IsNoThrowFlagSet())
    {
        if (m_saved)
            SetNoThrowFlag(false);
    }
    ~CThrowingScope()
    {
        if (m_saved)
            SetNoThrowFlag(true);
    }
    CThrowingScope(const CThrowingScope&) = delete;
    CThrowingScope& operator=(const CThrowingScope&) = delete;

private:
    bool m_saved;
};

// With the no-throw flag set again, the exception's raiser reports it (internal errors
// with their own source file and line) and the exception is deleted; a file error or
// exhausted memory, which are thrown whatever the flag, is thrown on.
void RaiseAgainOutsideLock(CException* error);

// Shows the exception (ShowExceptionNoThrow), or only reports it (ReportExceptionNoThrow),
// and deletes it: at once on a thread that holds none of these locks, else once the
// thread has let the outermost go. For what cannot be thrown inside a lock: a failure to
// close met by a destructor, or by an abort.
void ShowAfterLocks(CException* error);
void ReportAfterLocks(CException* error);

// Counts the thread's locks taken through RunLocked; the outermost, once let go, shows
// what waited for it.
class CReportsAfterLocks
{
public:
    CReportsAfterLocks();
    ~CReportsAfterLocks();
    CReportsAfterLocks(const CReportsAfterLocks&) = delete;
    CReportsAfterLocks& operator=(const CReportsAfterLocks&) = delete;
};

// The work's result, or failed when a failure inside it was reported after the lock.
template <class TResult, class TWork>
TResult RunLocked(CCriticalSection& lock, TResult failed, TWork work)
{
    bool reportsInstead = IsNoThrowFlagSet();  // false within another of these locks
    CReportsAfterLocks reportsAfter;  // made before the lock is taken, ended after it is let go
    try
    {
        CLockGuard guard(lock);
        CThrowingScope throwing;
        return work();
    }
    catch (CException* error)
    {
        if (!reportsInstead)
            throw;
        RaiseAgainOutsideLock(error);
        return failed;
    }
}

template <class TWork>
void RunLocked(CCriticalSection& lock, TWork work)
{
    RunLocked(lock, 0, [&] {
        work();
        return 0;
    });
}
