// The data of in-memory files: a file node keeps a growing list of chunks, each one
// page-file mapping whose size is a multiple of the allocation granularity G; a
// CVirtualFile reads and writes through a cache of at most ten mapped windows of G bytes.
#pragma once
#include "array.h"
#include "basefile.h"
#include "filemapping.h"
#include "hashtable.h"
#include "virtualfilesystem.h"
#include <set>

class CVirtualFile;

// One mapping of a node's data and where it lies in the file.
class CVirtualFileChunk : public CProcessHeapObject
{
public:
    CVirtualFileChunk(CFileMapping* mapping, INT64 start, INT64 size)
        : m_mapping(mapping), m_start(start), m_size(size)
    {
    }
    ~CVirtualFileChunk() { delete m_mapping; }
    CVirtualFileChunk(const CVirtualFileChunk&) = delete;
    CVirtualFileChunk& operator=(const CVirtualFileChunk&) = delete;

    INT64 GetStart() const { return m_start; }
    INT64 GetSize() const { return m_size; }
    bool Holds(INT64 offset) const { return offset >= m_start && offset < m_start + m_size; }
    CFileMapping* GetMapping() const { return m_mapping; }
    // Maps min(size, what is left of the chunk) bytes from the offset within the chunk.
    void* MapView(INT64 offset, INT64 size);

private:
    CFileMapping* m_mapping;
    INT64 m_start;
    INT64 m_size;
};

typedef CHashSet<CVirtualFile*, CPointerKeyKind<CVirtualFile>, CProcessHeapPolicy> COpenVirtualFiles;

class CVirtualFileNode : public CVirtualEntry
{
public:
    // A new, empty file; the first chunk will hold at least initialSize bytes.
    CVirtualFileNode(const CUnicodeString& path, CVirtualDirectory* parent, DWORD attributes, INT64 initialSize);
    // A read-only file over an existing mapping handle of the size.
    CVirtualFileNode(const CUnicodeString& path, CVirtualDirectory* parent, DWORD attributes, HANDLE mapping,
                     INT64 size);
    ~CVirtualFileNode() override;

    bool IsWritable() const { return m_writable != 0; }
    INT64 GetCapacity() const { return m_capacity; }
    int GetChunkCount() const { return m_chunks.GetCount(); }
    const CVirtualFileChunk* GetChunk(int index) const { return m_chunks[index]; }

    // The chunk that holds the offset, making chunks as needed.
    CVirtualFileChunk* GrowData(INT64 offset);
    // A new chunk of the size (rounded up to G) at the end of the data.
    CVirtualFileChunk* AddChunk(INT64 size);

    // A file that grows from its length to the new one reads zeros there, as on disk;
    // bytes a longer file held before it shrank may still lie in the storage. The node
    // keeps the blocks of G bytes that writes have put data into, so that only those are
    // cleared: a file cut far down and grown again costs what it had written there, not
    // its length.
    void MarkWritten(INT64 start, INT64 end);
    // The written blocks that meet [start, end), in order; those that lie wholly inside
    // the range are forgotten, as their caller clears them.
    void TakeWrittenBlocks(INT64 start, INT64 end, CArray<INT64>& blocks);

    // Held by a file object while it writes or changes the length: from reading the old
    // length to setting the new one, clearing what growth uncovers and writing in between.
    // Another object that read the length before it was raised would clear bytes written
    // meanwhile, and a write that raises the size after a cut would bring back cut bytes.
    CCriticalSection& GetLengthLock() { return m_lengthLock; }

    bool HasOpenFiles() const { return m_openFiles.GetCount() != 0; }
    const COpenVirtualFiles& GetOpenFiles() const { return m_openFiles; }
    void AddOpenFile(CVirtualFile* file) { m_openFiles.Insert(file); }
    bool RemoveOpenFile(CVirtualFile* file) { return m_openFiles.RemoveAll(file) != 0; }

private:
    INT64 NextChunkSize(INT64 offset) const;

    int m_granularity;
    BYTE m_writable;
    INT64 m_initialSize;
    INT64 m_capacity;
    std::set<INT64> m_writtenBlocks;  // storage outside them has never held data: it reads zeros
    CArray<CVirtualFileChunk*, CProcessHeapPolicy> m_chunks;
    // The file objects of the node grow its chunks from their own threads.
    CCriticalSection m_chunksLock;
    CCriticalSection m_lengthLock;
    COpenVirtualFiles m_openFiles;
};

CVirtualFileChunk* GrowVirtualFileData(CVirtualFileNode* node, INT64 offset);

// One mapped window of a file object's cache.
struct CFileMappingView
{
    CVirtualFileChunk* chunk;
    BYTE* address;
    INT64 offset;  // within the chunk
    INT64 size;
    CVirtualFile* owner;
    CFileMappingView* next;
    CFileMappingView* previous;

    INT64 GetFileOffset() const { return chunk->GetStart() + offset; }
    bool Holds(INT64 fileOffset) const
    {
        return fileOffset >= GetFileOffset() && fileOffset < GetFileOffset() + size;
    }
};

// The file object of an in-memory file, used by one thread at a time. Objects of one node
// may be used by several threads at once: the node's chunks and the mappings' view
// records are locked, and the length is the node's.
class CVirtualFile : public CBaseFile
{
public:
    // Registered with the node by the file system, whose lock guards the names of its
    // entries: a folder above the node may be renamed or moved while the file is open.
    CVirtualFile(CVirtualFileNode* node, DWORD access, DWORD share, CCriticalSection* treeLock);
    ~CVirtualFile() override;
    CVirtualFile(const CVirtualFile&) = delete;
    CVirtualFile& operator=(const CVirtualFile&) = delete;

    static const int kMaxViews = 10;

    DWORD GetAccess() const { return m_access; }
    DWORD GetShare() const { return m_share; }
    CVirtualFileNode* GetNode() const { return m_node.Get(); }
    bool IsOpen() const { return m_open != 0; }
    int GetViewCount() const { return m_viewCount; }

    // The mapped window that holds the offset, most recently used first.
    CFileMappingView* GetView(INT64 offset);
    // Replaces this file's content by the other object's; the other's position is kept.
    // As one write: another object's write or cut of the file comes before or after it.
    void ReadFrom(CBaseFile* source);
    // Replaces the other object's content by this file's.
    void WriteTo(CBaseFile* target);

    // The old or the new name while a folder above is renamed: read under the tree's lock.
    CUnicodeString GetFileName() const override;
    int Read(void* buffer, int count) override;
    // Without write access: ERROR_ACCESS_DENIED, as on disk.
    void Write(const void* buffer, int count) override;
    INT64 GetPosition() override { return m_position; }
    // A negative result leaves the position and raises a bad-seek error.
    INT64 Seek(INT64 offset, int origin) override;
    // The position moves to the new length; no storage is added or released. What the
    // file gains reads zeros.
    void SetLength(INT64 length) override;
    // The node's size: what another object of the file wrote counts at once.
    INT64 GetLength() override;
    void Abort() override;
    void Flush() override {}
    void Close() override;

private:
    void UseView(CFileMappingView* view);
    void LinkFirst(CFileMappingView* view);
    void Unlink(CFileMappingView* view);
    void DropView(CFileMappingView* view);
    void DropAllViews();
    // Copies between the buffer and the views from the position on, count bytes.
    void Transfer(BYTE* buffer, int count, bool toViews);
    // Zeros the bytes that growing from the old length to the new one uncovers.
    void ClearGrownBytes(INT64 oldLength, INT64 newLength);
    void ClearRange(INT64 start, INT64 end);
    // ReadFrom with the length lock held.
    void ReadAllFrom(CBaseFile* source);

    int m_granularity;
    DWORD m_access;
    DWORD m_share;
    CCountedPtr<CVirtualFileNode> m_node;
    CCriticalSection* m_treeLock;
    BYTE m_open;
    CFileMappingView* m_firstView;
    CFileMappingView* m_lastView;
    int m_viewCount;
    INT64 m_position;
};
