// CFileMapping: a mapping handle with the views mapped from it.
#include "filemapping.h"
#include "errors.h"

namespace
{
// Process-wide counts of open mapping handles and mapped views, changed only by interlocked calls
// so any thread may read them through the two getters below.
volatile LONG g_openMappings = 0;
volatile LONG g_mappedViews = 0;

// Indexed by m_type, so its order must match the type values that IsValidType admits.
const DWORD kProtections[] = {PAGE_READONLY, PAGE_READWRITE, PAGE_EXECUTE_READ};

bool IsValidType(int type) { return type >= MAPPING_READ_ONLY && type <= MAPPING_EXECUTE_READ; }

// Exhausted memory is the framework's memory error; anything else the system's error.
void RaiseMappingFailure(DWORD code)
{
    if (code == ERROR_NOT_ENOUGH_MEMORY)
        GenerateMemoryError();
    ThrowLastError(code);
}
}  // namespace

// The two counters are read without the views lock or any other lock.
LONG GetOpenFileMappingCount() { return g_openMappings; }

LONG GetMappedViewCount() { return g_mappedViews; }

CFileMapping::CFileMapping() : m_file(INVALID_HANDLE_VALUE), m_type(MAPPING_READ_ONLY), m_mapping(nullptr), m_views(31)
{
}

CFileMapping::~CFileMapping()
{
    Close();
    m_views.FreeAll();
}

void CFileMapping::Create(int type, INT64 size)
{
    if (!ZO_CHECK(m_mapping == nullptr) || !ZO_CHECK(IsValidType(type)) || !ZO_CHECK(size >= 0))
        return;
    // With no file handle the system backs the mapping with its paging file.
    m_file = INVALID_HANDLE_VALUE;
    m_type = type;
    MakeMapping(size);
}

void CFileMapping::MakeMapping(INT64 size)
{
    // The 64-bit size is split into high and low halves: 5 GiB (0x140000000) passes 1 and
    // 0x40000000.
    HANDLE mapping = CreateFileMappingW(m_file, nullptr, kProtections[m_type], static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size), nullptr);
    if (!mapping)
    {
        RaiseMappingFailure(GetLastError());
        return;
    }
    m_mapping = mapping;
    // Counted only once a handle exists, so a failed create leaves the count unchanged.
    InterlockedIncrement(&g_openMappings);
}

void CFileMapping::Attach(HANDLE mapping)
{
    // m_file is INVALID_HANDLE_VALUE on a fresh object and nullptr after Close, so both count as
    // having no file.
    if (!ZO_CHECK(m_mapping == nullptr && (m_file == INVALID_HANDLE_VALUE || m_file == nullptr)) ||
        !ZO_CHECK(m_views.IsEmpty()) || !ZO_CHECK(mapping != nullptr))
        return;
    m_mapping = mapping;
    m_file = INVALID_HANDLE_VALUE;
    m_type = MAPPING_READ_ONLY;
    InterlockedIncrement(&g_openMappings);
}

void* CFileMapping::MapView(DWORD access, INT64 offset, INT64 size)
{
    if (!ZO_CHECK(m_mapping != nullptr) || !ZO_CHECK(offset >= 0 && size >= 0))
        return nullptr;
    INT64 granularity = GetAllocationGranularity();
    if (granularity == 0)
        return nullptr;
    // Views must start on an allocation boundary: with a granularity of 65536 and an offset of
    // 70000, start is 65536, 4464 bytes lie before the caller's data, and a size of 100 maps 4564
    // bytes.
    INT64 start = offset - offset % granularity;
    // A view longer than the address space (4 GiB in a 32-bit process) cannot be had; cut
    // to the size type it would map fewer bytes than the caller is handed.
    UINT64 length = size == 0 ? 0 : static_cast<UINT64>(offset - start) + static_cast<UINT64>(size);
    if (length > static_cast<UINT64>(static_cast<SIZE_T>(-1)))
    {
        RaiseMappingFailure(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SIZE_T bytes = static_cast<SIZE_T>(length);
    void* base = MapViewOfFileEx(m_mapping, access, static_cast<DWORD>(start >> 32), static_cast<DWORD>(start),
                                 bytes, nullptr);
    if (!base)
    {
        RaiseMappingFailure(GetLastError());
        return nullptr;
    }
    InterlockedIncrement(&g_mappedViews);
    // The caller gets an address inside the view, not its base; a zero size maps from start to the
    // mapping's end.
    void* address = static_cast<char*>(base) + (offset - start);
    CLockGuard lock(m_viewsLock);
    // Keyed by the address handed out, valued by the base, because UnmapViewOfFile needs the base.
    m_views.SetAt(address, base);
    return address;
}

void CFileMapping::UnmapView(void* address)
{
    void* base = nullptr;
    {
        CLockGuard lock(m_viewsLock);
        // A null or unknown address finds nothing and fails the check below.
        void** found = address ? m_views.Lookup(address) : nullptr;
        if (found)
        {
            base = *found;
            m_views.RemoveAll(address);
        }
    }
    if (!ZO_CHECK(base != nullptr))
        return;
    // The system call runs outside the lock; only the table is guarded.
    UnmapViewOfFile(base);
    InterlockedDecrement(&g_mappedViews);
}

int CFileMapping::GetViewCount() const
{
    CLockGuard lock(m_viewsLock);
    return m_views.GetCount();
}

void CFileMapping::FlushViews()
{
    CLockGuard lock(m_viewsLock);
    for (int i = m_views.GetFirstIndex(); i != -1; i = m_views.GetNextIndex(i))
        FlushViewOfFile(m_views.GetValueAt(i), 0);
}

void CFileMapping::UnmapAllViews()
{
    CLockGuard lock(m_viewsLock);
    for (int i = m_views.GetFirstIndex(); i != -1; i = m_views.GetNextIndex(i))
    {
        UnmapViewOfFile(m_views.GetValueAt(i));
        InterlockedDecrement(&g_mappedViews);
    }
    m_views.DeleteAll();
}

void CFileMapping::CloseMappingHandle()
{
    if (!m_mapping)
        return;
    CloseHandle(m_mapping);
    m_mapping = nullptr;
    InterlockedDecrement(&g_openMappings);
}

void CFileMapping::Close()
{
    UnmapAllViews();
    CloseMappingHandle();
    // Leaves m_file as nullptr, which Attach accepts.
    m_file = nullptr;
}

void CFileMapping::Resize(INT64 size)
{
    if (!ZO_CHECK(m_mapping != nullptr) || !ZO_CHECK(size >= 0))
        return;
    // Every address MapView returned is unmapped with the old handle; after a failed MakeMapping,
    // m_mapping stays null.
    UnmapAllViews();
    CloseMappingHandle();
    MakeMapping(size);
}

void CNonEmptyFileMapping::Resize(INT64 size)
{
    // Rejects zero as well as negative sizes before the base class checks anything.
    if (!ZO_CHECK(size > 0))
        return;
    CFileMapping::Resize(size);
}

CChunkFileMapping::~CChunkFileMapping() {}
