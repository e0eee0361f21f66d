// CArchive, storing side: the buffered output of the text writers.
#include "archive.h"
#include "errors.h"
#include "messagehandler.h"
#include <cstring>

CArchive::CArchive()
    : m_file(nullptr), m_mode(ARCHIVE_CLOSED), m_bufferSize(kBufferSize), m_bufferPosition(0), m_length(0),
      m_cursor(0), m_available(0)
{
    m_buffer.SetSize(kBufferSize);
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
        ShowException(error);
        delete error;
    }
}

void CArchive::Open(CBaseFile* file)
{
    if (!ZO_CHECK(m_file == nullptr) || !ZO_CHECK(file != nullptr))
        return;
    m_name = file->GetFileName();
    m_file = file;
    m_mode = ARCHIVE_STORING;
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

void CArchive::Flush()
{
    if (!ZO_CHECK(m_file != nullptr))
        return;
    int pending = m_cursor + m_available;
    if (m_mode == ARCHIVE_STORING && pending > 0)
    {
        m_file->Write(m_buffer.GetData(), pending);
        if (m_bufferPosition + pending > m_length)
            m_length = m_bufferPosition + pending;
        if (m_available > 0)
            m_file->Seek(-m_available, SEEK_FROM_CURRENT);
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
}
