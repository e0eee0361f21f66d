// A lock that writers appending to one file hold from their seek to the end until their
// piece is written, across threads and processes, so that no piece lands on another's.
#pragma once
#include "basefile.h"
#include <windows.h>

class CNativeFile;

// How long a writer waits for the lock. Writers hold it only while they append one piece;
// a program that locks the whole file may hold it for ever, and no writer waits for that.
const DWORD kAppendLockWaitMs = 2000;

class CAppendLock
{
public:
    // Takes the lock of the file's native file object, waiting at most waitMs; a lock another
    // program still holds after that leaves the piece unlocked, unless that program locked
    // the file's own bytes too: then a file error (ERROR_LOCK_VIOLATION) naming the file
    // says the piece cannot be written. Files of other file systems (in
    // memory, in one process) and files whose system cannot lock are left unlocked.
    explicit CAppendLock(CBaseFile* file, DWORD waitMs = kAppendLockWaitMs);
    ~CAppendLock();
    CAppendLock(const CAppendLock&) = delete;
    CAppendLock& operator=(const CAppendLock&) = delete;

private:
    CNativeFile* m_file;
    OVERLAPPED m_overlapped;
};
