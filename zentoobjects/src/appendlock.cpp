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
}  // namespace

CAppendLock::CAppendLock(CBaseFile* file, DWORD waitMs) : m_file(dynamic_cast<CNativeFile*>(file)), m_overlapped()
{
    if (!m_file)
        return;
    m_overlapped.OffsetHigh = kLockByteOffsetHigh;
    // Asked for without waiting and asked again, so that the wait has an end.
    ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;)
    {
        if (LockFileEx(m_file->GetHandle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &m_overlapped))
            return;
        DWORD error = GetLastError();
        if (!IsHeldElsewhere(error))
            break;
        if (GetTickCount64() >= deadline)
        {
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
