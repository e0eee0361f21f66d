// CArchive: the framework's buffered binary stream over a file object, and its format
// for polymorphic objects. Bytes collect in a 4096-byte buffer inside the object; the
// text writers use the storing side as their buffered output.
//
// Format (little-endian, no header or trailer): a compact integer is one byte 0..254,
// or 255 and a signed 32-bit value; a narrow string is a compact byte count and the
// bytes in the ANSI code page; an object is the reference of its registered class name
// and what its Serialize writes, a null object the reference of the empty name. A class
// is named once per archive: 2 * i + 1 and the name the first time, 2 * i afterwards.
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "basefile.h"
#include "errors.h"
#include "map.h"
#include "object.h"
#include <windows.h>
#include <type_traits>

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
    // The first byte of the long form of a compact integer.
    static constexpr BYTE kLongCompactInt = 255;
    // Objects nested inside one another beyond this depth make a bad archive, in both
    // directions: each level costs the reader and the writer a few stack frames, and a
    // deeper (or cyclic) graph would end the process with a stack overflow.
    static constexpr int kMaxObjectNesting = 1000;

    CArchive();
    // As Close, except that a framework exception raised while flushing is shown and deleted.
    virtual ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    // Attaches a file (not owned) for storing; no file may be attached yet.
    void Open(CBaseFile* file);
    // Attaches a file (not owned) for loading from its current position, which counts as 0.
    void OpenForLoading(CBaseFile* file);
    void Write(const void* bytes, int count);
    // Reads exactly count bytes; a file that ends first raises the end-of-file error.
    void Read(void* bytes, int count);
    // Storing: hands the buffered bytes to the file. Loading: gives the bytes read ahead
    // back to the file, so that its position is the archive's.
    void Flush();
    // Flushes and detaches the file; nothing happens when none is attached.
    void Close();
    // Detaches the file and drops the buffered bytes without writing them: the way out
    // after a failed write or flush, so that nothing is written twice.
    void Abort();

    // The logical position: where the next byte will be read or written, counted from
    // where the file stood when it was attached.
    INT64 GetPosition() const;
    // The largest end of data that has reached the file.
    INT64 GetLength() const { return m_length; }
    int GetMode() const { return m_mode; }
    bool IsOpen() const { return m_file != nullptr; }
    bool IsLoading() const { return m_mode == ARCHIVE_LOADING; }
    bool IsStoring() const { return m_mode == ARCHIVE_STORING; }
    CBaseFile* GetFile() const { return m_file; }
    const CUnicodeString& GetName() const { return m_name; }
    // Bytes waiting in the buffer (storing).
    int GetBufferedCount() const { return m_cursor; }

    void WriteCompactInt(int value);
    int ReadCompactInt();
    // The bytes of the string with their compact count.
    void WriteArchiveString(const CString& text);
    // A length the file cannot satisfy ends in ERR_BAD_ARCHIVE or the end-of-file error;
    // memory grows with the bytes actually read.
    void ReadArchiveString(CString& text);

    // Writes the object's class reference and its Serialize; null is allowed. An object
    // nested too deep (a cyclic graph, say) raises ERR_BAD_ARCHIVE; where that is only
    // reported, it is written as a null object.
    virtual void WriteObject(CObject* object);
    // Makes an object of the class named in the archive and lets it read itself; null for
    // a null object, and where an error is reported instead of thrown. Objects nested too
    // deep are a bad archive.
    virtual CCountedPtr<CObject> ReadObject();
    // Forgets the classes named so far.
    virtual void ResetObjectMaps();

    // Plain values as their little-endian bytes.
    template <class T>
    void WriteValue(const T& value)
    {
        static_assert(std::is_arithmetic<T>::value, "plain numbers only");
        Write(&value, static_cast<int>(sizeof(T)));
    }
    template <class T>
    T ReadValue()
    {
        static_assert(std::is_arithmetic<T>::value, "plain numbers only");
        T value = T();
        Read(&value, static_cast<int>(sizeof(T)));
        return value;
    }

private:
    bool CheckWritable(const void* bytes, int count) const;
    bool CheckReadable(const void* bytes, int count) const;
    void ReadFromFile(BYTE* destination, int count);
    // False when the name cannot be written (reported): then nothing was written.
    bool WriteClassReference(const CUnicodeString& className);
    CUnicodeString ReadClassReference();
    void RaiseBadArchive();
    void Attach(CBaseFile* file, int mode);
    void Detach();
    // Serialize of an object one level deeper.
    void SerializeNested(CObject& object);

    CBaseFile* m_file;
    CUnicodeString m_name;
    int m_mode;
    CFastArray<BYTE, kBufferSize> m_buffer;
    int m_bufferSize;
    // Storing: the file position of the buffer's first byte. Loading: the file position
    // after the bytes read ahead.
    INT64 m_bufferPosition;
    INT64 m_length;
    int m_cursor;     // bytes of the buffer already consumed or filled
    int m_available;  // bytes after the cursor that came from the file
    CMap<CUnicodeString, int> m_classReferences;  // storing: name -> 2 * index
    CArray<CUnicodeString> m_classNames;           // loading: by order of first appearance
    int m_objectDepth;                             // objects being serialised inside one another
};

inline CArchive& operator<<(CArchive& archive, BYTE value)
{
    archive.WriteValue(value);
    return archive;
}
inline CArchive& operator<<(CArchive& archive, int value)
{
    archive.WriteValue(value);
    return archive;
}
inline CArchive& operator<<(CArchive& archive, INT64 value)
{
    archive.WriteValue(value);
    return archive;
}
inline CArchive& operator<<(CArchive& archive, const CString& text)
{
    archive.WriteArchiveString(text);
    return archive;
}
inline CArchive& operator>>(CArchive& archive, BYTE& value)
{
    value = archive.ReadValue<BYTE>();
    return archive;
}
inline CArchive& operator>>(CArchive& archive, int& value)
{
    value = archive.ReadValue<int>();
    return archive;
}
inline CArchive& operator>>(CArchive& archive, INT64& value)
{
    value = archive.ReadValue<INT64>();
    return archive;
}
inline CArchive& operator>>(CArchive& archive, CString& text)
{
    archive.ReadArchiveString(text);
    return archive;
}
