// The append lock: one byte far beyond any text, so that it never keeps a reader or a
// writer from the file's own bytes; every appending writer of the framework takes the same.
#include "appendlock.h"
#include "nativefile.h"

namespace
{
const DWORD kLockByteOffsetHigh = 0x7FFFFFFF;
// Writers hold the lock only while they append one text. Another program that stopped
// while holding it (hung, or held in a debugger) is waited for this long, then the text is
// written without the lock rather than never.
const DWORD kLockWaitMilliseconds = 2000;
const DWORD kLockRetryMilliseconds = 10;

bool TryLockByte(HANDLE file, OVERLAPPED& overlapped)
{
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped) != FALSE;
}

// True when the lock was taken within the bound; a failure other than another holder ends
// the wait at once.
bool LockByteWithinBound(HANDLE file, OVERLAPPED& overlapped)
{
    DWORD start = GetTickCount();
    for (;;)
    {
        if (TryLockByte(file, overlapped))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount() - start >= kLockWaitMilliseconds)
            return false;
        Sleep(kLockRetryMilliseconds);
    }
}
}  // namespace

CAppendLock::CAppendLock(CBaseFile* file) : m_file(dynamic_cast<CNativeFile*>(file)), m_overlapped()
{
    m_overlapped.OffsetHigh = kLockByteOffsetHigh;
    if (m_file && !LockByteWithinBound(m_file->GetHandle(), m_overlapped))
        m_file = nullptr;  // unlocked rather than not written
}

CAppendLock::~CAppendLock()
{
    if (m_file)
        UnlockFileEx(m_file->GetHandle(), 0, 1, 0, &m_overlapped);
}
