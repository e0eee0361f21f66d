// CArchive: buffered loading and storing, compact integers, narrow strings and objects
// named by their registered class.
#include "archive.h"
#include "message.h"
#include "messagehandler.h"
#include <cstring>

namespace
{
// Initial table size of the class-name map.
const int kClassMapSize = 31;
// The largest piece of a string read at once: memory grows with what the file delivers,
// never with what a length field promises.
const int kStringChunk = 64 * 1024;
// Class names are written in 7-bit ASCII; a name with a NUL or a byte above 127 is
// damage, and would otherwise be looked up cut at its NUL, as another class.
bool IsWritableClassName(const CString& name)
{
    for (int i = 0; i < name.GetLength(); ++i)
    {
        unsigned char unit = static_cast<unsigned char>(name[i]);
        if (unit == 0 || unit > 127)
            return false;
    }
    return true;
}
}  // namespace

CArchive::CArchive()
    : m_file(nullptr), m_mode(ARCHIVE_CLOSED), m_bufferSize(kBufferSize), m_bufferPosition(0), m_length(0),
      m_cursor(0), m_available(0), m_classReferences(kClassMapSize), m_objectDepth(0)
{
    m_buffer.SetSize(kBufferSize);
    ZO_CHECK(m_cursor == 0);
    ZO_CHECK(m_available == 0);
}

// A destructor may not throw: a failed final flush is shown instead, and the bytes that
// could not be written are dropped.
CArchive::~CArchive()
{
    try
    {
        Close();
    }
    catch (CException* error)
    {
        Abort();
        ShowExceptionNoThrow(error);
    }
}

void CArchive::Open(CBaseFile* file)
{
    Attach(file, ARCHIVE_STORING);
}

void CArchive::OpenForLoading(CBaseFile* file)
{
    Attach(file, ARCHIVE_LOADING);
}

void CArchive::Attach(CBaseFile* file, int mode)
{
    if (!ZO_CHECK(m_file == nullptr) || !ZO_CHECK(file != nullptr))
        return;
    m_name = file->GetFileName();
    m_file = file;
    m_mode = mode;
    m_bufferPosition = 0;
    m_length = 0;
    m_cursor = 0;
    m_available = 0;
}

bool CArchive::CheckWritable(const void* bytes, int count) const
{
    return ZO_CHECK(m_file != nullptr) && ZO_CHECK(count >= 0) && ZO_CHECK(m_mode == ARCHIVE_STORING) &&
           ZO_CHECK(bytes != nullptr || count == 0);
}

bool CArchive::CheckReadable(const void* bytes, int count) const
{
    return ZO_CHECK(m_file != nullptr) && ZO_CHECK(count >= 0) && ZO_CHECK(m_mode == ARCHIVE_LOADING) &&
           ZO_CHECK(bytes != nullptr || count == 0);
}

void CArchive::Write(const void* bytes, int count)
{
    if (!CheckWritable(bytes, count) || count == 0)
        return;
    const BYTE* source = static_cast<const BYTE*>(bytes);
    BYTE* buffer = m_buffer.GetData();
    if (count < m_bufferSize - m_cursor)
    {
        memcpy(buffer + m_cursor, source, count);
        m_cursor += count;
        m_available = m_available > count ? m_available - count : 0;
        return;
    }
    if (m_cursor > 0)
    {
        int room = m_bufferSize - m_cursor;
        memcpy(buffer + m_cursor, source, room);
        m_cursor = m_bufferSize;
        m_available = 0;
        source += room;
        count -= room;
        Flush();
    }
    if (count < m_bufferSize)
    {
        memcpy(buffer, source, count);
        m_cursor = count;
    }
    else
    {
        m_file->Write(source, count);
        m_bufferPosition += count;
    }
    if (m_bufferPosition > m_length)
        m_length = m_bufferPosition;
}

void CArchive::Read(void* bytes, int count)
{
    if (!CheckReadable(bytes, count) || count == 0)
        return;
    BYTE* destination = static_cast<BYTE*>(bytes);
    const BYTE* buffer = m_buffer.GetData();
    if (count <= m_available)
    {
        memcpy(destination, buffer + m_cursor, count);
        m_cursor += count;
        m_available -= count;
        return;
    }
    memcpy(destination, buffer + m_cursor, m_available);
    destination += m_available;
    int rest = count - m_available;
    m_cursor = 0;
    m_available = 0;
    ReadFromFile(destination, rest);
}

// The part of a read that the buffer could not give: a small rest through the buffer,
// a large one straight into the destination.
void CArchive::ReadFromFile(BYTE* destination, int count)
{
    if (count < m_bufferSize)
    {
        BYTE* buffer = m_buffer.GetData();
        int received = m_file->Read(buffer, m_bufferSize);
        if (received < 0)
            received = 0;
        m_bufferPosition += received;
        if (received < count)
        {
            m_cursor = received;  // consumed: the archive stands at the end of the file
            ThrowFileErrorKind(FILE_ERROR_END_OF_FILE, m_name);
        }
        memcpy(destination, buffer, count);
        m_cursor = count;
        m_available = received - count;
        return;
    }
    int received = m_file->Read(destination, count);
    if (received > 0)
        m_bufferPosition += received;
    if (received < count)
        ThrowFileErrorKind(FILE_ERROR_END_OF_FILE, m_name);
}

void CArchive::Flush()
{
    if (!ZO_CHECK(m_file != nullptr))
        return;
    if (m_mode == ARCHIVE_LOADING && m_available > 0)
    {
        m_file->Seek(-static_cast<INT64>(m_available), SEEK_FROM_CURRENT);
        m_bufferPosition -= m_available;
    }
    int pending = m_cursor + m_available;
    if (m_mode == ARCHIVE_STORING && pending > 0)
    {
        m_file->Write(m_buffer.GetData(), pending);
        if (m_bufferPosition + pending > m_length)
            m_length = m_bufferPosition + pending;
        if (m_available > 0)
            m_file->Seek(-static_cast<INT64>(m_available), SEEK_FROM_CURRENT);
        m_bufferPosition += m_cursor;
    }
    m_cursor = 0;
    m_available = 0;
}

INT64 CArchive::GetPosition() const
{
    if (!ZO_CHECK(m_file != nullptr))
        return 0;
    if (m_mode == ARCHIVE_LOADING)
        return m_bufferPosition - m_available;
    return m_bufferPosition + m_cursor;
}

void CArchive::Close()
{
    if (!m_file)
        return;
    Flush();
    Detach();
}

void CArchive::Abort()
{
    if (!m_file)
        return;
    m_cursor = 0;
    m_available = 0;
    Detach();
}

void CArchive::Detach()
{
    m_file = nullptr;
    m_name.Empty();
    m_mode = ARCHIVE_CLOSED;
    ResetObjectMaps();
}

void CArchive::ResetObjectMaps()
{
    m_classReferences.DeleteAll();
    m_classNames.DeleteAll();
}

// --- compact integers and strings ---

void CArchive::WriteCompactInt(int value)
{
    if (value >= 0 && value < kLongCompactInt)
    {
        WriteValue(static_cast<BYTE>(value));
        return;
    }
    BYTE bytes[5] = {kLongCompactInt, static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                     static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    Write(bytes, 5);
}

int CArchive::ReadCompactInt()
{
    BYTE first = ReadValue<BYTE>();
    if (first != kLongCompactInt)
        return first;
    BYTE bytes[4] = {};
    Read(bytes, 4);
    return static_cast<int>(static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
                            static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24);
}

void CArchive::WriteArchiveString(const CString& text)
{
    WriteCompactInt(text.GetLength());
    Write(text.GetString(), text.GetLength());
}

void CArchive::ReadArchiveString(CString& text)
{
    text.Empty();
    int length = ReadCompactInt();
    if (length < 0)
    {
        RaiseBadArchive();
        return;
    }
    // Read in pieces, so that a length the file cannot satisfy fails at the file's end
    // instead of reserving what it promises.
    CFastArray<char, 1024> chunk;
    chunk.SetSize(length < kStringChunk ? length : kStringChunk);
    INT64 remaining = length;
    while (remaining > 0)
    {
        int part = remaining < kStringChunk ? static_cast<int>(remaining) : kStringChunk;
        Read(chunk.GetData(), part);
        text.Append(chunk.GetData(), part);
        remaining -= part;
    }
}

void CArchive::RaiseBadArchive()
{
    ThrowMessage(ERR_BAD_ARCHIVE.GetName(), m_name);
}

// --- objects ---

bool CArchive::WriteClassReference(const CUnicodeString& className)
{
    const int* known = m_classReferences.Lookup(className);
    if (known)
    {
        WriteCompactInt(*known);
        return true;
    }
    for (int i = 0; i < className.GetLength(); ++i)
    {
        if (!ZO_CHECK(className[i] <= 127))
            return false;
    }
    int reference = 2 * m_classReferences.GetCount();
    m_classReferences.SetAt(className, reference);
    WriteCompactInt(reference + 1);
    WriteArchiveString(className.ToNarrow(CP_ACP));
    return true;
}

void CArchive::SerializeNested(CObject& object)
{
    struct SLevel
    {
        explicit SLevel(int& depth) : m_depth(depth) { ++m_depth; }
        ~SLevel() { --m_depth; }
        int& m_depth;
    } level(m_objectDepth);
    object.Serialize(*this);
}

// An object whose class cannot be named (reported where errors are only reported) is written
// as a null object: its data without its class would make the rest of the archive unreadable.
void CArchive::WriteObject(CObject* object)
{
    if (object && m_objectDepth >= kMaxObjectNesting)
    {
        // Refused before its class is named, so that a null object can stand in for it.
        RaiseBadArchive();
        object = nullptr;
    }
    if (!object)
    {
        WriteClassReference(CUnicodeString());
        return;
    }
    // A class that cannot be named (an unregistered or non-ASCII one, where that is only
    // reported) is written as a null object, so that a reader still finds the next one.
    CUnicodeString className = GetObjectClassName(object);
    if (className.IsEmpty() || !WriteClassReference(className))
    {
        WriteClassReference(CUnicodeString());
        return;
    }
    if (!ZO_CHECK(m_mode == ARCHIVE_STORING))
        return;
    SerializeNested(*object);
}

// The class name a reference stands for; a reference out of order or out of range is
// corrupt input and, where that is only reported, counts as the empty name.
CUnicodeString CArchive::ReadClassReference()
{
    int value = ReadCompactInt();
    int index = value >> 1;
    if (value < 0)
    {
        RaiseBadArchive();
        return CUnicodeString();
    }
    if (value & 1)
    {
        if (index != m_classNames.GetCount())
        {
            RaiseBadArchive();
            return CUnicodeString();
        }
        CString narrow;
        ReadArchiveString(narrow);
        if (!IsWritableClassName(narrow))
        {
            RaiseBadArchive();
            return CUnicodeString();
        }
        CUnicodeString name(narrow.GetString(), narrow.GetLength(), CP_ACP);
        m_classNames.Add(name);
        return name;
    }
    if (index >= m_classNames.GetCount())
    {
        RaiseBadArchive();
        return CUnicodeString();
    }
    return m_classNames[index];
}

CCountedPtr<CObject> CArchive::ReadObject()
{
    CUnicodeString className = ReadClassReference();
    if (className.IsEmpty())
        return CCountedPtr<CObject>();
    if (!IsObjectClassKnown(className))
    {
        // The key's texts name the class in their first parameter; the archive comes second.
        ThrowMessage(ERR_NO_MODULE_LOADED_FOR_CLASS.GetName(), className, m_name);
        return CCountedPtr<CObject>();
    }
    if (m_objectDepth >= kMaxObjectNesting)
    {
        RaiseBadArchive();
        return CCountedPtr<CObject>();
    }
    CCountedPtr<CObject> object = CreateObject(className);
    if (!ZO_CHECK(object))
        return CCountedPtr<CObject>();
    SerializeNested(*object);
    return object;
}
