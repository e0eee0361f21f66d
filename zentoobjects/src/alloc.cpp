// The memory managers, the per-thread current manager, the framework's operator new
// and delete, the allocation policies, the fixed-size pool and the leak report.
#include "alloc.h"
#include "UnicodeString.h"
#include "array.h"
#include "errors.h"
#include "frameworkseams.h"
#include "messagehandler.h"
#include "privateallocators.h"
#include "staticorder.h"
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <new>

namespace
{
// The default manager. Blocks it owns are made and freed with malloc and free directly, so this
// object is never needed before its constructor runs or after its destructor.
CCrtMemoryManager g_crtManager;

// TLS_OUT_OF_INDEXES until the slot exists (and when none is left): every thread then
// uses the default manager.
DWORD g_currentManagerSlot = TLS_OUT_OF_INDEXES;

// Owns the TLS slot that holds each thread's current manager. The slot exists only between this
// object's construction and destruction; before and after, every thread gets the default manager.
class CCurrentManagerSlot
{
public:
    CCurrentManagerSlot()
    {
        g_currentManagerSlot = TlsAlloc();
        if (g_currentManagerSlot == TLS_OUT_OF_INDEXES)
            OutputDebugStringW(L"Not enough TLS indices\n");
    }
    ~CCurrentManagerSlot()
    {
        if (g_currentManagerSlot != TLS_OUT_OF_INDEXES)
            TlsFree(g_currentManagerSlot);
        // Reset so that calls made after destruction fall back to the default manager instead of
        // using a freed index.
        g_currentManagerSlot = TLS_OUT_OF_INDEXES;
    }
};
CCurrentManagerSlot g_slot ZO_STATIC_ORDER(ZO_ORDER_MEMORY_SLOT);

// The header sits directly before the payload, so both kinds of managed block find their manager
// the same way.
SBlockHeader* HeaderOf(const void* block)
{
    return reinterpret_cast<SBlockHeader*>(const_cast<char*>(static_cast<const char*>(block) - kBlockHeaderSize));
}

// Blocks whose alignment exceeds the header's keep the start of their allocation in
// the word in front of the header.
void* AllocAlignedManagedBlock(size_t bytes, size_t alignment)
{
    CMemoryManager* manager = GetCurrentMemoryManager();
    // Room before the payload for the header and for the word that holds the raw start, one
    // pointer before the header.
    size_t front = kBlockHeaderSize + sizeof(void*);
    if (bytes > SIZE_MAX - front - alignment)
        GenerateMemoryError();
    char* raw = static_cast<char*>(manager->Alloc(bytes + front + alignment));
    if (!raw)
        GenerateMemoryError();
    // Rounds up to the alignment, which std::align_val_t guarantees is a power of two. With front
    // 16, alignment 64 and raw 0x1000: (0x1000 + 16 + 63) & ~63 = 0x1040. The payload is therefore
    // at least front bytes past raw and at most front + alignment - 1, so everything fits in the
    // allocated size.
    uintptr_t payload = (reinterpret_cast<uintptr_t>(raw) + front + alignment - 1) & ~(uintptr_t)(alignment - 1);
    char* block = reinterpret_cast<char*>(payload);
    HeaderOf(block)->manager = manager;
    // The aligned free path reads this word back to find the start of the allocation.
    reinterpret_cast<void**>(block - kBlockHeaderSize)[-1] = raw;
    return block;
}

void FreeAlignedManagedBlock(void* block)
{
    if (!block)
        return;
    CMemoryManager* manager = HeaderOf(block)->manager;
    // Only blocks made by AllocAlignedManagedBlock have this word, so the aligned delete forms
    // must never receive blocks from the plain forms, and the reverse.
    void* raw = reinterpret_cast<void**>(static_cast<char*>(block) - kBlockHeaderSize)[-1];
    manager->Free(raw);
}

DWORD ReadAllocationGranularity()
{
    // Cached after the first call. It stays zero only if the system reported zero, and then it is
    // asked again next time.
    static DWORD s_granularity = 0;
    if (s_granularity == 0)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        s_granularity = info.dwAllocationGranularity;
    }
    return s_granularity;
}
}  // namespace

DWORD GetAllocationGranularity()
{
    DWORD granularity = ReadAllocationGranularity();
    ZO_CHECK(granularity != 0);
    return granularity;
}

// --- the default manager and the current manager ---

void* CCrtMemoryManager::Alloc(size_t bytes)
{
    void* block = malloc(bytes);
    if (!block)
        GenerateMemoryError();
    return block;
}

void CCrtMemoryManager::Free(void* block)
{
    free(block);
}

CMemoryManager* GetDefaultMemoryManager()
{
    return &g_crtManager;
}

CMemoryManager* GetCurrentMemoryManager()
{
    if (g_currentManagerSlot == TLS_OUT_OF_INDEXES)
        return &g_crtManager;
    // Threads that never set a manager read null here, which means the default manager.
    CMemoryManager* manager = static_cast<CMemoryManager*>(TlsGetValue(g_currentManagerSlot));
    return manager ? manager : &g_crtManager;
}

void SetCurrentMemoryManager(CMemoryManager* manager)
{
    if (g_currentManagerSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(g_currentManagerSlot, manager == &g_crtManager ? nullptr : manager);
}

// Saves the manager that was current before switching, so that Restore can put it back.
CMemoryManagerSwitcher::CMemoryManagerSwitcher(CMemoryManager* manager) : m_saved(GetCurrentMemoryManager())
{
    SetCurrentMemoryManager(manager);
}

void CMemoryManagerSwitcher::Restore()
{
    SetCurrentMemoryManager(m_saved);
}

// --- blocks with the manager header ---

void* AllocManagedBlock(CMemoryManager* manager, size_t bytes)
{
    // Guards against overflow when adding the header size; a size that cannot fit raises the
    // memory error instead of wrapping.
    if (bytes > SIZE_MAX - kBlockHeaderSize)
        GenerateMemoryError();
    // The default manager is called directly: it must work before any constructor and
    // after every destructor of static objects.
    void* raw = manager == &g_crtManager ? malloc(bytes + kBlockHeaderSize) : manager->Alloc(bytes + kBlockHeaderSize);
    if (!raw)
        GenerateMemoryError();
    // The manager is written at the raw start and the caller receives the bytes after it.
    // FreeManagedBlock steps back over the header.
    static_cast<SBlockHeader*>(raw)->manager = manager;
    return static_cast<char*>(raw) + kBlockHeaderSize;
}

void FreeManagedBlock(void* block)
{
    if (!block)
        return;
    SBlockHeader* header = HeaderOf(block);
    // Mirrors AllocManagedBlock: a block of the default manager goes straight to free.
    if (header->manager == &g_crtManager)
        free(header);
    else
        header->manager->Free(header);
}

CMemoryManager* GetBlockManager(const void* block)
{
    return HeaderOf(block)->manager;
}

// --- global operator new and delete: every block returns to the manager that made it ---

void* operator new(size_t bytes)
{
    // A block is charged to the manager current at the time of the call. Delete reads the header,
    // so the block may be freed while a different manager is current.
    return AllocManagedBlock(GetCurrentMemoryManager(), bytes);
}

void* operator new[](size_t bytes)
{
    return AllocManagedBlock(GetCurrentMemoryManager(), bytes);
}

// The nothrow forms turn the memory error into null. The error object comes from the
// reserve and must go back to it, or a few dozen failures would exhaust the reserve.
namespace
{
template <class TAllocate>
void* NullOnMemoryError(TAllocate allocate) noexcept
{
    // CException* errors are deleted, and any other exception also becomes null, so the noexcept
    // forms never throw.
    try
    {
        return allocate();
    }
    catch (CException* error)
    {
        delete error;
        return nullptr;
    }
    catch (...)
    {
        return nullptr;
    }
}
}  // namespace

void* operator new(size_t bytes, const std::nothrow_t&) noexcept
{
    return NullOnMemoryError([bytes] { return AllocManagedBlock(GetCurrentMemoryManager(), bytes); });
}

void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept
{
    // The array form uses the same managed block as the single form, so delete[] frees it through
    // the same header.
    return operator new(bytes, tag);
}

void* operator new(size_t bytes, std::align_val_t alignment)
{
    return AllocAlignedManagedBlock(bytes, static_cast<size_t>(alignment));
}

void* operator new[](size_t bytes, std::align_val_t alignment)
{
    return AllocAlignedManagedBlock(bytes, static_cast<size_t>(alignment));
}

void* operator new(size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NullOnMemoryError([bytes, alignment]
                             { return AllocAlignedManagedBlock(bytes, static_cast<size_t>(alignment)); });
}

void* operator new[](size_t bytes, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
    return operator new(bytes, alignment, tag);
}

void operator delete(void* block) noexcept { FreeManagedBlock(block); }
void operator delete[](void* block) noexcept { FreeManagedBlock(block); }
void operator delete(void* block, size_t) noexcept { FreeManagedBlock(block); }
void operator delete[](void* block, size_t) noexcept { FreeManagedBlock(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { FreeManagedBlock(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { FreeManagedBlock(block); }
void operator delete(void* block, std::align_val_t) noexcept { FreeAlignedManagedBlock(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAlignedManagedBlock(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { FreeAlignedManagedBlock(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { FreeAlignedManagedBlock(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAlignedManagedBlock(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAlignedManagedBlock(block); }

// --- allocation policies without header ---

void* CProcessHeapPolicy::Allocate(size_t bytes)
{
    // No header is used: a block from this policy must be freed only by this policy's Free.
    void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!block)
        GenerateMemoryError();
    return block;
}

void CProcessHeapPolicy::Free(void* block)
{
    // A null block is ignored; a HeapFree failure is reported through the last-error check.
    if (block)
        ZO_CHECK_LAST_ERROR(HeapFree(GetProcessHeap(), 0, block));
}

void* CRuntimeHeapPolicy::Allocate(size_t bytes)
{
    void* block = malloc(bytes);
    if (!block)
        GenerateMemoryError();
    return block;
}

void CRuntimeHeapPolicy::Free(void* block)
{
    free(block);
}

// --- CHeapManager ---

namespace
{
struct SBusyHeapEntry
{
    void* address;
    size_t size;
};
typedef CArray<SBusyHeapEntry, CRuntimeHeapPolicy> CBusyHeapEntries;

class CHeapLockGuard
{
public:
    explicit CHeapLockGuard(HANDLE heap) : m_heap(heap) {}
    // Constructed only after HeapLock has succeeded, so the unlock runs on every exit from the
    // walk, including a throw from entries.Add.
    ~CHeapLockGuard() { HeapUnlock(m_heap); }
    CHeapLockGuard(const CHeapLockGuard&) = delete;
    CHeapLockGuard& operator=(const CHeapLockGuard&) = delete;

private:
    HANDLE m_heap;
};

// The busy entries, read under the heap's lock. They are reported after it is released:
// a report may wait for its reader (a message box), and other threads keep allocating.
void CollectBusyEntries(HANDLE heap, CBusyHeapEntries& entries)
{
    if (!ZO_CHECK_LAST_ERROR(HeapLock(heap)))
        return;
    CHeapLockGuard unlock(heap);
    // A zeroed entry, with null lpData, starts the walk. HeapWalk fails when the walk runs out of
    // entries, and that ends the loop.
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heap, &entry))
    {
        // Free and region entries are skipped: only blocks still allocated count as leaks.
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            entries.Add(SBusyHeapEntry{entry.lpData, entry.cbData});
    }
}
}  // namespace

CHeapManager::CHeapManager(bool allowDestroyWithBlocks)
    : m_heap(nullptr), m_allowDestroyWithBlocks(allowDestroyWithBlocks), m_blockCount(0), m_byteCount(0)
{
}

// A destructor may not throw: a failed check of the heap is reported instead.
CHeapManager::~CHeapManager()
{
    if (!m_heap)
        return;
    try
    {
        // DestroyHeap runs the leak check, which may throw through the check macros or the report.
        DestroyHeap();
    }
    catch (CException* error)
    {
        ReportExceptionNoThrow(error);
    }
}

void CHeapManager::CreateHeap(SIZE_T initialSize)
{
    if (!ZO_CHECK(m_heap == nullptr))
        return;
    m_heap = HeapCreate(0, initialSize, 0);
    if (!m_heap)
        GenerateMemoryError();
}

void CHeapManager::DestroyHeap()
{
    if (!ZO_CHECK(m_heap != nullptr))
        return;
    // Reports first. When blocks remain and destroying with blocks is not allowed, the heap is
    // kept and m_heap stays set.
    CheckLeaks();
    if (m_blockCount != 0 && !m_allowDestroyWithBlocks)
        return;
    if (!ZO_CHECK_LAST_ERROR(HeapDestroy(m_heap)))
        return;
    m_heap = nullptr;
    // The heap and every block in it are gone, so the counters start again from zero.
    InterlockedExchange(&m_blockCount, 0);
    InterlockedExchange(&m_byteCount, 0);
}

void* CHeapManager::Alloc(size_t bytes)
{
    // Without a heap (before CreateHeap or after DestroyHeap) this raises the memory error like a
    // failed HeapAlloc.
    void* block = m_heap ? HeapAlloc(m_heap, 0, bytes) : nullptr;
    if (!block)
        GenerateMemoryError();
    // The counters are interlocked because several threads may allocate from one manager.
    InterlockedExchangeAdd(&m_byteCount, static_cast<LONG>(bytes));
    InterlockedIncrement(&m_blockCount);
    return block;
}

void CHeapManager::Free(void* block)
{
    if (!block)
        return;
    if (!ZO_CHECK(m_heap != nullptr))
        return;
    SIZE_T size = HeapSize(m_heap, 0, block);
    // HeapSize returns (SIZE_T)-1 on failure. The byte count is then left as it is, but the block
    // count still drops.
    if (size != static_cast<SIZE_T>(-1))
        InterlockedExchangeAdd(&m_byteCount, -static_cast<LONG>(size));
    HeapFree(m_heap, 0, block);
    InterlockedDecrement(&m_blockCount);
}

void CHeapManager::EnableLowFragmentation()
{
    if (!ZO_CHECK(m_heap != nullptr))
        return;
    // The value 2 asks the system for the low-fragmentation heap. A failure is ignored and the
    // heap keeps working as before.
    ULONG lowFragmentationHeap = 2;
    HeapSetInformation(m_heap, HeapCompatibilityInformation, &lowFragmentationHeap, sizeof(lowFragmentationHeap));
}

void CHeapManager::CheckLeaks()
{
    if (!ZO_CHECK(m_heap != nullptr))
        return;
    if (m_blockCount == 0)
        return;
    // The report's own allocations (the entry list, the formatted text) go to the default manager,
    // not to the heap being examined.
    CMemoryManagerSwitcher useDefault(GetDefaultMemoryManager());
    if (IsDebugFlagSet(DEBUG_FLAG_LIST_UNDELETED_BLOCKS))
    {
        CBusyHeapEntries entries;
        CollectBusyEntries(m_heap, entries);
        for (int i = 0; i < entries.GetCount(); ++i)
            ReportMemoryError(L"Undeleted memory block in heap manager. Address: 0x%p. Size: %u bytes\n",
                              entries[i].address, static_cast<unsigned>(entries[i].size));
    }
    if (IsDebugFlagSet(DEBUG_FLAG_SHOW_HEAP_MEMORY_LEAKS))
    {
        CUnicodeString text;
        text.Format(L"Internal error: memory leak.\n\nHeap 0x%p ( CHeapManager object at %s ) is not empty.",
                    m_heap, FormatAddressWithModule(this).GetString());
        // Cancel breaks into the debugger; OK carries on.
        if (DisplayMessageBox(text, L"Zento Objects", MB_OKCANCEL | MB_ICONHAND) == IDCANCEL)
            DebugBreak();
    }
}

// --- CFixedSizeAllocator ---

struct CFixedSizeAllocator::SPage
{
    SPage* next;
#if !defined(_WIN64)
    DWORD zero;
#endif
};

struct CFixedSizeAllocator::SFreeBlock
{
    SFreeBlock* next;
};

// Pages come from the default manager unless a page is at least the allocation granularity; then
// they come from the virtual memory manager.
CFixedSizeAllocator::CFixedSizeAllocator(size_t requestedSize)
    : m_pageSource(GetDefaultMemoryManager()), m_freeList(nullptr), m_pagesInUse(nullptr), m_sparePages(nullptr),
      m_carvedBytes(0), m_freeBytes(0), m_requestedSize(requestedSize > 0 ? requestedSize : 1), m_bytesInUse(0)
{
    // Blocks of no bytes count as one byte each: the count in use decides when the pool
    // resets, and it must not reach 0 while a block is still out.
    size_t minimum = requestedSize < sizeof(SFreeBlock) ? sizeof(SFreeBlock) : requestedSize;
    if (minimum < 4)
        minimum = 4;
    static_assert(sizeof(SPage) <= kPageHeaderSize, "the page header holds the page link");
    // At least one free-list link and at least 4 bytes, rounded up to a multiple of 8. On a 64-bit
    // build a request of 3 gives 8, and a request of 20 gives 24.
    m_blockSize = (minimum + 7) & ~static_cast<size_t>(7);
    size_t usable = 65536 - kPageHeaderSize;
    // A whole number of blocks per page, or a single block when it is larger than a page. A
    // request of 100000 gives a 100000-byte payload and a page of 100000 plus the header.
    m_payloadPerPage = m_blockSize * ((usable > m_blockSize ? usable : m_blockSize) / m_blockSize);
    size_t pageBytes = m_payloadPerPage + kPageHeaderSize;
    m_pageAllocationSize = pageBytes > 65536 ? pageBytes : 65536;
    DWORD granularity = ReadAllocationGranularity();
    if (!ZO_CHECK(granularity != 0))
        return;
    if (m_pageAllocationSize >= granularity)
        m_pageSource = GetVirtualMemoryManager();
}

CFixedSizeAllocator::~CFixedSizeAllocator()
{
    // Reset puts every page in use onto the spare list, so this loop returns every page to its
    // source.
    Reset();
    while (m_sparePages)
    {
        SPage* page = m_sparePages;
        m_sparePages = page->next;
        RunNoThrow([this, page] { m_pageSource->Free(page); });
    }
}

bool CFixedSizeAllocator::UsesVirtualMemory() const
{
    return m_pageSource == GetVirtualMemoryManager();
}

void CFixedSizeAllocator::StartPage()
{
    // Spare pages are reused before new ones are asked for; a reused page's old contents are never
    // read.
    SPage* page = m_sparePages;
    if (page)
    {
        m_sparePages = page->next;
    }
    else
    {
        page = static_cast<SPage*>(m_pageSource->Alloc(m_pageAllocationSize));
#if !defined(_WIN64)
        // Set only when a page first comes from its source; reused pages keep the zero they
        // already have.
        page->zero = 0;
#endif
    }
    page->next = m_pagesInUse;
    m_pagesInUse = page;
    m_carvedBytes = 0;
}

void* CFixedSizeAllocator::Alloc()
{
    // Freed blocks are reused last in, first out, before new ones are carved from the current
    // page.
    if (m_freeList)
    {
        SFreeBlock* block = m_freeList;
        m_freeList = block->next;
        m_freeBytes -= m_requestedSize;
        m_bytesInUse += m_requestedSize;
        return block;
    }
    // A page source without memory raises the memory error here, before anything is counted.
    if (!m_pagesInUse || m_carvedBytes + m_blockSize > m_payloadPerPage)
        StartPage();
    m_bytesInUse += m_requestedSize;
    char* block = reinterpret_cast<char*>(m_pagesInUse) + kPageHeaderSize + m_carvedBytes;
    m_carvedBytes += m_blockSize;
    return block;
}

void CFixedSizeAllocator::Free(void* block)
{
    if (!block)
        return;
    SFreeBlock* freed = static_cast<SFreeBlock*>(block);
    // The freed block's first bytes now hold the free-list link, which is why a block is never
    // smaller than SFreeBlock.
    freed->next = m_freeList;
    m_freeList = freed;
    m_freeBytes += m_requestedSize;
    m_bytesInUse -= m_requestedSize;
    // With 10-byte requests and two blocks out, the count goes 20, then 10, then 0. At 0 the whole
    // pool resets, and the next Alloc starts a page again.
    if (m_bytesInUse == 0)
        Reset();
}

void CFixedSizeAllocator::Reset()
{
    // The free list points into pages that are becoming spare, so it is dropped rather than kept.
    m_freeList = nullptr;
    m_freeBytes = 0;
    m_carvedBytes = 0;
    m_bytesInUse = 0;
    while (m_pagesInUse)
    {
        SPage* page = m_pagesInUse;
        m_pagesInUse = page->next;
        page->next = m_sparePages;
        m_sparePages = page;
    }
}

// --- the report channel ---

void ReportMemoryError(const wchar_t* format, ...)
{
    wchar_t inlineBuffer[512];
    wchar_t* text = inlineBuffer;
    size_t room = 512;
    for (;;)
    {
        va_list args;
        va_start(args, format);
        // Given room - 1 characters so the terminator always fits. It returns a negative count
        // when the text is cut short.
        int written = _vsnwprintf(text, room - 1, format, args);
        va_end(args);
        // written is at most room - 1 here, so the terminator is in range.
        if (written >= 0 && static_cast<size_t>(written) < room)
        {
            text[written] = 0;
            break;
        }
        // The argument list was used up by the first pass, so it is started again for each further
        // pass.
        va_start(args, format);
        int needed = _vscwprintf(format, args);
        va_end(args);
        // Text of 1 << 20 characters or more is not grown further; what already fits is reported.
        if (needed < 0 || room >= (1u << 20))
        {
            text[room - 1] = 0;  // an encoding error or an absurd length: report what fits
            break;
        }
        // At least doubled each time. A need of 700 characters with 512 of room gives max(701,
        // 1024) = 1024.
        room = static_cast<size_t>(needed) + 1 > room * 2 ? static_cast<size_t>(needed) + 1 : room * 2;
        if (text != inlineBuffer)
            free(text);
        // malloc is used directly, so the report does not depend on any manager. A memory error is
        // often the very thing being reported.
        text = static_cast<wchar_t*>(malloc(room * sizeof(wchar_t)));
        if (!text)
        {
            // No memory for the whole text: report the part that fits.
            text = inlineBuffer;
            va_start(args, format);
            // Without the larger buffer, the first 511 characters are reported.
            _vsnwprintf(text, 511, format, args);
            va_end(args);
            text[511] = 0;
            break;
        }
    }
    // The debug flag chooses between a message box, where Cancel breaks into the debugger, and the
    // debugger's output.
    if (IsDebugFlagSet(DEBUG_FLAG_REPORT_MEMORY_ERROR_IN_BOX))
    {
        if (DisplayMessageBox(text, L"Zento Objects", MB_OKCANCEL | MB_ICONHAND) == IDCANCEL)
            DebugBreak();
    }
    else
    {
        OutputDebugStringW(text);
    }
    if (text != inlineBuffer)
        free(text);
}
