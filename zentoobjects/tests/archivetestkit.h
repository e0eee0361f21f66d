// Test helpers of the archive suites: a file object over bytes in memory, the bytes a
// writer archives, and a small set of registered classes that archive themselves.
#pragma once
#include "archive.h"
#include "basefile.h"
#include "object.h"
#include <functional>
#include <string>

// A file over a byte string; Read gives what is there, as a disk file does at its end.
class CMemoryTestFile : public CBaseFile
{
public:
    explicit CMemoryTestFile(std::string bytes = std::string()) : m_bytes(std::move(bytes)), m_position(0) {}

    CUnicodeString GetFileName() const override { return CUnicodeString(L"memory.bin"); }
    int Read(void* buffer, int count) override
    {
        ++reads;
        if (onRead)
            onRead();
        INT64 left = static_cast<INT64>(m_bytes.size()) - m_position;
        int part = left < count ? static_cast<int>(left > 0 ? left : 0) : count;
        memcpy(buffer, m_bytes.data() + m_position, part);
        m_position += part;
        return part;
    }
    void Write(const void* buffer, int count) override
    {
        ++writes;
        if (m_position > static_cast<INT64>(m_bytes.size()))
            m_bytes.resize(static_cast<size_t>(m_position));
        m_bytes.replace(static_cast<size_t>(m_position), count, static_cast<const char*>(buffer), count);
        m_position += count;
    }
    INT64 GetPosition() override { return m_position; }
    INT64 Seek(INT64 offset, int origin) override
    {
        INT64 base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? m_position : GetLength();
        m_position = base + offset;
        return m_position;
    }
    void SetLength(INT64 length) override { m_bytes.resize(static_cast<size_t>(length)); }
    INT64 GetLength() override { return static_cast<INT64>(m_bytes.size()); }
    void Abort() override {}
    void Flush() override {}
    void Close() override {}

    const std::string& Bytes() const { return m_bytes; }
    int reads = 0;
    int writes = 0;
    std::function<void()> onRead;

private:
    std::string m_bytes;
    INT64 m_position;
};

// The bytes an archive leaves in a memory file after the writer ran and the archive closed.
template <class TWriter>
std::string ArchivedBytes(TWriter writer)
{
    CMemoryTestFile file;
    {
        CArchive archive;
        archive.Open(&file);
        writer(archive);
        archive.Close();
    }
    return file.Bytes();
}

// "Shape": one byte of its own. "Line": two numbers and a name. "Group": a count and
// that many objects, each possibly null.
class CArchiveShape : public CObject
{
public:
    void Serialize(CArchive& archive) override
    {
        if (archive.IsStoring())
            archive << tag;
        else
            archive >> tag;
    }
    BYTE tag = 0;
};

class CArchiveLine : public CObject
{
public:
    void Serialize(CArchive& archive) override
    {
        if (archive.IsStoring())
            archive << from << to << name;
        else
            archive >> from >> to >> name;
    }
    int from = 0;
    INT64 to = 0;
    CString name;
};

class CArchiveGroup : public CObject
{
public:
    void Serialize(CArchive& archive) override;
    CArray<CCountedPtr<CObject>> members;
};

// "Link": one object, possibly null, with no depth limit of its own: chains of links
// nest as deep as the archive lets them.
class CArchiveLink : public CObject
{
public:
    void Serialize(CArchive& archive) override
    {
        if (archive.IsStoring())
            archive.WriteObject(next.Get());
        else
            next = archive.ReadObject();
    }
    CCountedPtr<CObject> next;
};

// Registers "Shape", "Line", "Group" and "Link" (once per process).
void RegisterArchiveTestClasses();
