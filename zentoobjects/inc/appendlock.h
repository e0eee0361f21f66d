// A lock that writers appending to one file hold from their seek to the end until their
// piece is written, across threads and processes, so that no piece lands on another's.
#pragma once
#include "basefile.h"
#include <windows.h>

class CNativeFile;

class CAppendLock
{
public:
    // Waits a bounded time for the lock of the file's native file object (a holder that
    // never lets go leaves the piece unlocked); files of other file systems (in
    // memory, in one process) are left unlocked.
    explicit CAppendLock(CBaseFile* file);
    ~CAppendLock();
    CAppendLock(const CAppendLock&) = delete;
    CAppendLock& operator=(const CAppendLock&) = delete;

private:
    CNativeFile* m_file;
    OVERLAPPED m_overlapped;
};
