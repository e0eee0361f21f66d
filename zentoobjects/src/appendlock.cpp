// The append lock: one byte far beyond any text, so that it never keeps a reader or a
// writer from the file's own bytes; every appending writer of the framework takes the same.
#include "appendlock.h"
#include "nativefile.h"

namespace
{
const DWORD kLockByteOffsetHigh = 0x7FFFFFFF;
}  // namespace

CAppendLock::CAppendLock(CBaseFile* file) : m_file(dynamic_cast<CNativeFile*>(file)), m_overlapped()
{
    m_overlapped.OffsetHigh = kLockByteOffsetHigh;
    if (m_file && !LockFileEx(m_file->GetHandle(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &m_overlapped))
        m_file = nullptr;  // unlocked rather than not written
}

CAppendLock::~CAppendLock()
{
    if (m_file)
        UnlockFileEx(m_file->GetHandle(), 0, 1, 0, &m_overlapped);
}
