// The data of in-memory files: chunks of page-file mappings owned by the file node, and
// CVirtualFile, which reads and writes through a small cache of mapped windows.
#include "virtualfile.h"
#include "errors.h"
#include "messagehandler.h"
#include "reportoutsidelock.h"
#include "systemqueries.h"
#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
INT64 RoundUp(INT64 value, INT64 granularity) { return (value + granularity - 1) / granularity * granularity; }
}  // namespace

// --- chunks ---

void* CVirtualFileChunk::MapView(INT64 offset, INT64 size)
{
    if (!ZO_CHECK(offset >= 0 && size >= 1) || !ZO_CHECK(m_mapping->IsCreated()))
        return nullptr;
    DWORD access = m_mapping->GetType() != MAPPING_READ_ONLY ? FILE_MAP_WRITE : FILE_MAP_READ;
    return m_mapping->MapView(access, offset, std::min(size, m_size - offset));
}

// --- the node's storage ---

// The node's own storage is always mapped for writing: a read-only file is protected by
// the checks of its opens, and the attribute may be cleared later.
CVirtualFileNode::CVirtualFileNode(const CUnicodeString& path, CVirtualDirectory* parent, DWORD attributes,
                                   INT64 initialSize)
    : CVirtualEntry(path, attributes, parent), m_granularity(static_cast<int>(GetAllocationGranularity())),
      m_writable(1), m_initialSize(0), m_capacity(0), m_openFiles(31)
{
    if (ZO_CHECK(initialSize >= 0))
        m_initialSize = initialSize;
}

CVirtualFileNode::CVirtualFileNode(const CUnicodeString& path, CVirtualDirectory* parent, DWORD attributes,
                                   HANDLE mapping, INT64 size)
    : CVirtualEntry(path, attributes | FILE_ATTRIBUTE_READONLY, parent),
      m_granularity(static_cast<int>(GetAllocationGranularity())), m_writable(0), m_initialSize(size),
      m_capacity(0), m_openFiles(31)
{
    CChunkFileMapping* chunkMapping = new CChunkFileMapping;
    chunkMapping->Attach(mapping);
    m_chunks.Add(new CVirtualFileChunk(chunkMapping, 0, size));
    m_capacity = size;
    SetSize(static_cast<UINT64>(size));
    MarkWritten(0, size);
}

CVirtualFileNode::~CVirtualFileNode()
{
    for (int i = 0; i < m_chunks.GetCount(); ++i)
        delete m_chunks[i];
    m_chunks.DeleteAll();
}

CVirtualFileChunk* CVirtualFileNode::AddChunk(INT64 size)
{
    if (!ZO_CHECK(m_granularity > 0))
        return nullptr;
    // More than the largest offset can hold is more than any page file can give.
    if (size > LLONG_MAX - (m_granularity - 1))
        GenerateMemoryError();
    size = RoundUp(size, m_granularity);
    return RunLocked(m_chunksLock, static_cast<CVirtualFileChunk*>(nullptr), [&]() -> CVirtualFileChunk* {
        CChunkFileMapping* mapping = new CChunkFileMapping;
        try
        {
            mapping->Create(m_writable ? MAPPING_READ_WRITE : MAPPING_READ_ONLY, size);
        }
        catch (...)
        {
            delete mapping;
            throw;
        }
        CVirtualFileChunk* chunk = new CVirtualFileChunk(mapping, m_capacity, size);
        m_chunks.Add(chunk);
        m_capacity += size;
        return chunk;
    });
}

// Half the capacity, but no more than a tenth of the free page file, unless the offset
// itself needs more.
INT64 CVirtualFileNode::NextChunkSize(INT64 offset) const
{
    INT64 tenthOfPageFile = static_cast<INT64>(GetAvailablePageFile() / 10);
    return std::max(offset - m_capacity + 1, std::min(tenthOfPageFile, m_capacity / 2));
}

CVirtualFileChunk* CVirtualFileNode::GrowData(INT64 offset)
{
    if (!ZO_CHECK(offset >= 0))
        return nullptr;
    return RunLocked(m_chunksLock, static_cast<CVirtualFileChunk*>(nullptr), [&]() -> CVirtualFileChunk* {
        for (int i = 0; i < m_chunks.GetCount(); ++i)
        {
            if (m_chunks[i]->Holds(offset))
                return m_chunks[i];
        }
        if (m_chunks.IsEmpty())
        {
            CVirtualFileChunk* first = AddChunk(std::max(m_initialSize, static_cast<INT64>(m_granularity)));
            if (!first || first->Holds(offset))
                return first;
        }
        if (!ZO_CHECK(offset >= m_capacity))
            return nullptr;
        CVirtualFileChunk* chunk = AddChunk(NextChunkSize(offset));
        if (chunk && !ZO_CHECK(chunk->Holds(offset)))
            return nullptr;
        return chunk;
    });
}

void CVirtualFileNode::MarkWritten(INT64 start, INT64 end)
{
    if (start >= end || !ZO_CHECK(m_granularity > 0))
        return;
    CLockGuard lock(m_chunksLock);
    for (INT64 block = start / m_granularity; block <= (end - 1) / m_granularity; ++block)
        m_writtenBlocks.insert(block);
}

void CVirtualFileNode::TakeWrittenBlocks(INT64 start, INT64 end, CArray<INT64>& blocks)
{
    if (start >= end || !ZO_CHECK(m_granularity > 0))
        return;
    CLockGuard lock(m_chunksLock);
    auto block = m_writtenBlocks.lower_bound(start / m_granularity);
    while (block != m_writtenBlocks.end() && *block * m_granularity < end)
    {
        blocks.Add(*block);
        bool inside = *block * m_granularity >= start && (*block + 1) * m_granularity <= end;
        block = inside ? m_writtenBlocks.erase(block) : std::next(block);
    }
}

CVirtualFileChunk* GrowVirtualFileData(CVirtualFileNode* node, INT64 offset)
{
    if (!ZO_CHECK(node != nullptr))
        return nullptr;
    return node->GrowData(offset);
}

// --- the file object ---

CVirtualFile::CVirtualFile(CVirtualFileNode* node, DWORD access, DWORD share, CCriticalSection* treeLock)
    : m_granularity(static_cast<int>(GetAllocationGranularity())), m_access(access), m_share(share), m_node(node),
      m_treeLock(treeLock), m_open(1), m_firstView(nullptr), m_lastView(nullptr), m_viewCount(0), m_position(0)
{
}

CVirtualFile::~CVirtualFile()
{
    try
    {
        Close();
    }
    catch (CException* error)
    {
        ReportAfterLocks(error);
    }
    DropAllViews();
}

void CVirtualFile::LinkFirst(CFileMappingView* view)
{
    view->previous = nullptr;
    view->next = m_firstView;
    if (m_firstView)
        m_firstView->previous = view;
    m_firstView = view;
    if (!m_lastView)
        m_lastView = view;
    ++m_viewCount;
}

void CVirtualFile::Unlink(CFileMappingView* view)
{
    (view->previous ? view->previous->next : m_firstView) = view->next;
    (view->next ? view->next->previous : m_lastView) = view->previous;
    view->next = view->previous = nullptr;
    --m_viewCount;
}

void CVirtualFile::UseView(CFileMappingView* view)
{
    if (view == m_firstView)
        return;
    Unlink(view);
    LinkFirst(view);
}

void CVirtualFile::DropView(CFileMappingView* view)
{
    Unlink(view);
    view->chunk->GetMapping()->UnmapView(view->address);
    delete view;
}

void CVirtualFile::DropAllViews()
{
    while (m_firstView)
        DropView(m_firstView);
}

CFileMappingView* CVirtualFile::GetView(INT64 offset)
{
    if (!ZO_CHECK(offset >= 0) || !ZO_CHECK(m_node))
        return nullptr;
    for (CFileMappingView* view = m_firstView; view; view = view->next)
    {
        if (view->Holds(offset))
        {
            UseView(view);
            return view;
        }
    }
    if (m_viewCount >= kMaxViews)
        DropView(m_lastView);
    CVirtualFileChunk* chunk = GrowVirtualFileData(m_node.Get(), offset);
    if (!chunk)
        return nullptr;
    INT64 viewOffset = offset - offset % m_granularity - chunk->GetStart();
    void* address = chunk->MapView(viewOffset, m_granularity);
    if (!address)
        return nullptr;
    CFileMappingView* view = new CFileMappingView;
    view->chunk = chunk;
    view->address = static_cast<BYTE*>(address);
    view->offset = viewOffset;
    view->size = std::min(static_cast<INT64>(m_granularity), chunk->GetSize() - viewOffset);
    view->owner = this;
    LinkFirst(view);
    return view;
}

CUnicodeString CVirtualFile::GetFileName() const
{
    if (!ZO_CHECK(m_node) || !ZO_CHECK(m_treeLock))
        return CUnicodeString();
    return RunLocked(*m_treeLock, CUnicodeString(), [&] { return m_node->GetPath(); });
}

void CVirtualFile::Transfer(BYTE* buffer, int count, bool toViews)
{
    int done = 0;
    while (done < count)
    {
        CFileMappingView* view = GetView(m_position);
        if (!view)
            break;
        INT64 inView = m_position - view->GetFileOffset();
        int step = static_cast<int>(std::min(static_cast<INT64>(count - done), view->size - inView));
        if (toViews)
            memcpy(view->address + inView, buffer + done, step);
        else
            memcpy(buffer + done, view->address + inView, step);
        m_position += step;
        done += step;
    }
}

int CVirtualFile::Read(void* buffer, int count)
{
    if (count == 0)
        return 0;
    if (!ZO_CHECK(buffer != nullptr && count > 0))
        return 0;
    INT64 left = GetLength() - m_position;
    if (left <= 0)
        return 0;
    int wanted = static_cast<int>(std::min(static_cast<INT64>(count), left));
    INT64 start = m_position;
    Transfer(static_cast<BYTE*>(buffer), wanted, false);
    return static_cast<int>(m_position - start);
}

void CVirtualFile::Write(const void* buffer, int count)
{
    if (!(m_access & GENERIC_WRITE))
        ThrowFileError(ERROR_ACCESS_DENIED, GetFileName());
    if (count == 0)
        return;
    if (!ZO_CHECK(buffer != nullptr && count > 0) || !ZO_CHECK(m_open))
        return;
    // As on disk, a write that would end past the largest offset is a bad parameter.
    if (m_position > LLONG_MAX - count)
        ThrowFileError(ERROR_INVALID_PARAMETER, GetFileName());
    INT64 end = m_position + count;
    // The whole write holds the node's length lock, a write within the length as well: the
    // size it raises at the end must not bring back bytes that another object cut meanwhile,
    // and a write that extends the file reads a length that holds every earlier write and
    // clears only beyond.
    RunLocked(m_node->GetLengthLock(), [&] {
        INT64 length = GetLength();
        // The storage comes first: a write that cannot get it leaves the length as it was.
        if (end > length && !GrowVirtualFileData(m_node.Get(), end - 1))
            return;
        if (end > length)
            ClearGrownBytes(length, end);
        INT64 start = m_position;
        Transfer(static_cast<BYTE*>(const_cast<void*>(buffer)), count, true);
        m_node->MarkWritten(start, m_position);
        if (!ZO_CHECK(m_position == end))
            return;
        m_node->RaiseSize(static_cast<UINT64>(end));
    });
}

// The node's size, the one length of all the file's objects: as on disk, what one of them
// writes is there for the others to read, whichever thread they run in.
INT64 CVirtualFile::GetLength()
{
    return m_open && m_node ? static_cast<INT64>(m_node->GetSize()) : 0;
}

INT64 CVirtualFile::Seek(INT64 offset, int origin)
{
    INT64 base = 0;
    switch (origin)
    {
    case SEEK_FROM_START:
        break;
    case SEEK_FROM_CURRENT:
        base = m_position;
        break;
    case SEEK_FROM_END:
        base = GetLength();
        break;
    default:
        ZO_FAIL();
        return m_position;
    }
    // As on disk, a position that does not fit the largest offset is a bad seek, and the
    // position stays where it was.
    if (offset > 0 && base > LLONG_MAX - offset)
        ThrowFileErrorKind(FILE_ERROR_BAD_SEEK, GetFileName());
    INT64 position = base + offset;
    if (position < 0)
        ThrowFileErrorKind(FILE_ERROR_BAD_SEEK, GetFileName());
    m_position = position;
    return m_position;
}

void CVirtualFile::SetLength(INT64 length)
{
    if (!ZO_CHECK(length >= 0) || !ZO_CHECK(m_open))
        return;
    // As on disk, only an object opened for writing cuts or extends the file.
    if (!(m_access & (GENERIC_WRITE | GENERIC_ALL)))
        ThrowFileError(ERROR_ACCESS_DENIED, GetFileName());
    RunLocked(m_node->GetLengthLock(), [&] {
        INT64 oldLength = GetLength();
        if (length > oldLength)
            ClearGrownBytes(oldLength, length);
        m_position = length;
        m_node->SetSize(static_cast<UINT64>(length));
    });
}

// Only the blocks that held data before are written: storage never used reads zeros as
// it is, and stays uncommitted.
void CVirtualFile::ClearGrownBytes(INT64 oldLength, INT64 newLength)
{
    CArray<INT64> blocks;
    m_node->TakeWrittenBlocks(oldLength, newLength, blocks);
    for (int i = 0; i < blocks.GetCount(); ++i)
    {
        INT64 start = std::max(oldLength, blocks[i] * m_granularity);
        INT64 end = std::min(newLength, (blocks[i] + 1) * m_granularity);
        ClearRange(start, end);
    }
}

void CVirtualFile::ClearRange(INT64 start, INT64 end)
{
    for (INT64 offset = start; offset < end;)
    {
        CFileMappingView* view = GetView(offset);
        if (!view)
            return;
        INT64 inView = offset - view->GetFileOffset();
        INT64 step = std::min(view->size - inView, end - offset);
        memset(view->address + inView, 0, static_cast<size_t>(step));
        offset += step;
    }
}

void CVirtualFile::Close()
{
    if (!m_open)
        return;
    m_open = 0;
    DropAllViews();
    m_position = 0;
    if (!ZO_CHECK(m_node) || !ZO_CHECK(m_treeLock))
        return;
    // The node's open objects are read and changed by the opens, deletes and closes of other
    // threads, all under the tree lock: a direct close takes it as well.
    RunLocked(*m_treeLock, [&] { ZO_CHECK(m_node->RemoveOpenFile(this)); });
}

// The way out after a failure: what closing raises is shown, never thrown.
void CVirtualFile::Abort()
{
    try
    {
        Close();
    }
    catch (CException* error)
    {
        ShowAfterLocks(error);
    }
}

// A source that ends early (its length was more than it holds) ends the copy: the file
// keeps what arrived. The whole copy holds the node's length lock, as a write does: it
// sets the length and writes up to it, and another object's write or cut of the file
// comes wholly before or after it.
void CVirtualFile::ReadFrom(CBaseFile* source)
{
    if (!ZO_CHECK(source != nullptr) || !ZO_CHECK(m_open))
        return;
    RunLocked(m_node->GetLengthLock(), [&] { ReadAllFrom(source); });
}

void CVirtualFile::ReadAllFrom(CBaseFile* source)
{
    INT64 length = source->GetLength();
    INT64 savedPosition = source->GetPosition();
    source->Seek(0, SEEK_FROM_START);
    SetLength(length);
    INT64 offset = 0;
    while (offset < length)
    {
        CFileMappingView* view = GetView(offset);
        if (!view)
            break;
        INT64 inView = offset - view->GetFileOffset();
        int wanted = static_cast<int>(std::min(view->size - inView, length - offset));
        int received = source->Read(view->address + inView, wanted);
        if (received <= 0)
            break;
        m_node->MarkWritten(offset, offset + received);
        offset += received;
    }
    if (offset < length)
        SetLength(offset);
    source->Seek(savedPosition, SEEK_FROM_START);
}

void CVirtualFile::WriteTo(CBaseFile* target)
{
    if (!ZO_CHECK(target != nullptr))
        return;
    INT64 length = GetLength();
    target->SetLength(length);
    target->Seek(0, SEEK_FROM_START);
    INT64 offset = 0;
    while (offset < length)
    {
        CFileMappingView* view = GetView(offset);
        if (!view)
            return;
        INT64 inView = offset - view->GetFileOffset();
        int step = static_cast<int>(std::min(view->size - inView, length - offset));
        target->Write(view->address + inView, step);
        offset += step;
    }
}
