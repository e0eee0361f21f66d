// The append lock: one byte far beyond any text, so that it never keeps a reader or a
// writer from the file's own bytes; every appending writer of the framework takes the same.
#include "appendlock.h"
#include "errors.h"
#include "nativefile.h"

namespace
{
const DWORD kLockByteOffsetHigh = 0x7FFFFFFF;
const DWORD kRetryPauseMs = 10;

bool IsHeldElsewhere(DWORD error)
{
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING || error == ERROR_SHARING_VIOLATION;
}

// True when another program has locked the file's own bytes (everything below the lock
// byte): a write there fails on the system's side, so the piece is lost at once. Asked with
// a shared lock, which keeps no reader out, and let go at once.
bool TextBytesLockedElsewhere(HANDLE file)
{
    OVERLAPPED start = {};
    const DWORD lengthLow = MAXDWORD, lengthHigh = kLockByteOffsetHigh - 1;
    if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, lengthLow, lengthHigh, &start))
    {
        UnlockFileEx(file, 0, lengthLow, lengthHigh, &start);
        return false;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION;
}
}  // namespace

CAppendLock::CAppendLock(CBaseFile* file, DWORD waitMs) : m_file(dynamic_cast<CNativeFile*>(file)), m_overlapped()
{
    if (!m_file)
        return;
    m_overlapped.OffsetHigh = kLockByteOffsetHigh;
    // Asked for without waiting and asked again, so that the wait has an end. A holder that
    // never lets go (hung, held in a debugger) leaves the piece unlocked rather than never
    // written; a program that locked the file's own bytes loses the piece with a lock error.
    ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;)
    {
        if (LockFileEx(m_file->GetHandle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &m_overlapped))
            return;
        if (!IsHeldElsewhere(GetLastError()))
            break;
        if (GetTickCount64() >= deadline)
        {
            if (!TextBytesLockedElsewhere(m_file->GetHandle()))
                break;
            CUnicodeString name = m_file->GetFileName();
            m_file = nullptr;
            ThrowFileError(ERROR_LOCK_VIOLATION, name);
        }
        Sleep(kRetryPauseMs);
    }
    m_file = nullptr;  // unlocked rather than not written
}

CAppendLock::~CAppendLock()
{
    if (m_file)
        UnlockFileEx(m_file->GetHandle(), 0, 1, 0, &m_overlapped);
}
