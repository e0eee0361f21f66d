// CArchive: the framework's buffered binary stream over a file object. This is its
// storing side, which the text writers use as their buffered output: bytes collect in
// a 4096-byte buffer inside the object and reach the file when it fills, on Flush and
// on Close.
#pragma once
#include "Array.h"
#include "UnicodeString.h"
#include "basefile.h"
#include <windows.h>

// Archive modes.
enum
{
    ARCHIVE_CLOSED = 0,
    ARCHIVE_LOADING = 1,
    ARCHIVE_STORING = 2
};

class CArchive
{
public:
    static constexpr int kBufferSize = 4096;

    CArchive();
    // As Close, except that a framework exception raised while flushing is shown and deleted.
    virtual ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    // Attaches a file (not owned) for storing; no file may be attached yet.
    void Open(CBaseFile* file);
    void Write(const void* bytes, int count);
    // Hands the buffered bytes to the file.
    void Flush();
    // Flushes and detaches the file; nothing happens when none is attached.
    void Close();
    // Detaches the file and drops the buffered bytes without writing them: the way out
    // after a failed write or flush, so that nothing is written twice.
    void Abort();

    // The logical position: where the next byte written will lie in the file.
    INT64 GetPosition() const;
    // The largest end of data that has reached the file.
    INT64 GetLength() const { return m_length; }
    int GetMode() const { return m_mode; }
    bool IsOpen() const { return m_file != nullptr; }
    CBaseFile* GetFile() const { return m_file; }
    const CUnicodeString& GetName() const { return m_name; }
    // Bytes waiting in the buffer.
    int GetBufferedCount() const { return m_cursor; }

private:
    bool CheckWritable(const void* bytes, int count) const;
    void Detach();

    CBaseFile* m_file;
    CUnicodeString m_name;
    int m_mode;
    CFastArray<BYTE, kBufferSize> m_buffer;
    int m_bufferSize;
    INT64 m_bufferPosition;  // file position of the buffer's first byte
    INT64 m_length;
    int m_cursor;            // bytes of the buffer already filled
    int m_available;         // bytes after the cursor that came from the file
};
