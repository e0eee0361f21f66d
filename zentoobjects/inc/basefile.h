// CBaseFile: an open file with a position, the interface of the file objects that the
// file systems make (CFile, file.h, is the one applications use).
#pragma once
#include "UnicodeString.h"
#include <windows.h>

// Seek origins.
enum
{
    SEEK_FROM_START = 0,
    SEEK_FROM_CURRENT = 1,
    SEEK_FROM_END = 2
};

class CBaseFile
{
public:
    virtual ~CBaseFile() {}
    virtual CUnicodeString GetFileName() const = 0;
    // Bytes read; fewer than count at the end of the file.
    virtual int Read(void* buffer, int count) = 0;
    virtual void Write(const void* buffer, int count) = 0;
    virtual INT64 GetPosition() = 0;
    virtual INT64 Seek(INT64 offset, int origin) = 0;
    virtual void SetLength(INT64 length) = 0;
    virtual INT64 GetLength() = 0;
    // Closes without raising failures.
    virtual void Abort() = 0;
    virtual void Flush() = 0;
    virtual void Close() = 0;
    virtual bool IsEOF();

    INT64 SeekToEnd() { return Seek(0, SEEK_FROM_END); }
};
