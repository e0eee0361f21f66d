// Memory managers, the per-thread current manager, the blocks that name their manager,
// the allocation policies of containers, the fixed-size pool, the report channel of
// memory diagnostics and the allocation granularity. The private allocators are in
// privateallocators.h.
#pragma once
#include <windows.h>
#include <cstddef>

// The abstract allocator. Alloc never returns null: it raises the memory error.
class CMemoryManager
{
public:
    constexpr CMemoryManager() {}
    virtual ~CMemoryManager() {}
    virtual void* Alloc(size_t bytes) = 0;
    virtual void Free(void* block) = 0;
};

// The runtime heap (malloc and free); the default manager.
class CCrtMemoryManager : public CMemoryManager
{
public:
    constexpr CCrtMemoryManager() {}
    void* Alloc(size_t bytes) override;
    void Free(void* block) override;
};

// A private Win32 heap with block and byte counters and a leak report.
class CHeapManager : public CMemoryManager
{
public:
    explicit CHeapManager(bool allowDestroyWithBlocks);
    ~CHeapManager() override;
    CHeapManager(const CHeapManager&) = delete;
    CHeapManager& operator=(const CHeapManager&) = delete;

    void* Alloc(size_t bytes) override;
    void Free(void* block) override;

    // Creates the heap (HeapCreate, no options, no maximum); failure raises the memory error.
    void CreateHeap(SIZE_T initialSize);
    // Leak check, then HeapDestroy; a heap that may not be destroyed with blocks stays.
    void DestroyHeap();
    void CheckLeaks();
    void EnableLowFragmentation();

    HANDLE GetHeap() const { return m_heap; }
    LONG GetBlockCount() const { return m_blockCount; }
    LONG GetByteCount() const { return m_byteCount; }

private:
    HANDLE m_heap;
    bool m_allowDestroyWithBlocks;
    volatile LONG m_blockCount;
    volatile LONG m_byteCount;
};

CMemoryManager* GetDefaultMemoryManager();

// The thread's current manager (the default one when none was installed).
CMemoryManager* GetCurrentMemoryManager();
void SetCurrentMemoryManager(CMemoryManager* manager);

// Installs a manager for the thread and puts the previous one back when destroyed.
class CMemoryManagerSwitcher
{
public:
    explicit CMemoryManagerSwitcher(CMemoryManager* manager);
    ~CMemoryManagerSwitcher() { Restore(); }
    CMemoryManagerSwitcher(const CMemoryManagerSwitcher&) = delete;
    CMemoryManagerSwitcher& operator=(const CMemoryManagerSwitcher&) = delete;
    void Restore();

private:
    CMemoryManager* m_saved;
};

// Every block made through a manager for the framework's operator new and its
// containers starts with this header naming its maker. It is 8 bytes in the 32-bit
// program; on 64-bit it keeps the 16-byte alignment that the runtime's new promises.
struct SBlockHeader
{
    CMemoryManager* manager;
};
constexpr size_t kBlockHeaderSize = sizeof(void*) == 4 ? 8 : 16;

// Allocates from a manager with the header; FreeManagedBlock returns a block to its maker.
void* AllocManagedBlock(CMemoryManager* manager, size_t bytes);
void FreeManagedBlock(void* block);
CMemoryManager* GetBlockManager(const void* block);

// Allocation policies of container instances.
struct CCurrentManagerPolicy
{
    static void* Allocate(size_t bytes) { return AllocManagedBlock(GetCurrentMemoryManager(), bytes); }
    static void Free(void* block) { FreeManagedBlock(block); }
};
struct CProcessHeapPolicy
{
    static void* Allocate(size_t bytes);
    static void Free(void* block);
};
struct CRuntimeHeapPolicy
{
    static void* Allocate(size_t bytes);
    static void Free(void* block);
};

// Objects of process-wide structures (the in-memory file tree and its storage) come from
// the process heap: they outlive the memory manager of the thread that made them.
struct CProcessHeapObject
{
    static void* operator new(size_t size) { return CProcessHeapPolicy::Allocate(size); }
    static void operator delete(void* block) { CProcessHeapPolicy::Free(block); }
};

// A pool of equal blocks carved from pages of 64 KiB or more. It has no lock: its owner locks it.
class CFixedSizeAllocator
{
public:
    explicit CFixedSizeAllocator(size_t requestedSize);
    ~CFixedSizeAllocator();
    CFixedSizeAllocator(const CFixedSizeAllocator&) = delete;
    CFixedSizeAllocator& operator=(const CFixedSizeAllocator&) = delete;

    void* Alloc();
    void Free(void* block);
    // Forgets every block; the pages in use become spare pages.
    void Reset();

    size_t GetBlockSize() const { return m_blockSize; }
    size_t GetPayloadPerPage() const { return m_payloadPerPage; }
    size_t GetPageAllocationSize() const { return m_pageAllocationSize; }
    size_t GetBytesInUse() const { return m_bytesInUse; }
    bool UsesVirtualMemory() const;
    // Size of the link word(s) in front of each page's payload.
    static constexpr size_t kPageHeaderSize = 8;

private:
    struct SPage;
    struct SFreeBlock;
    void StartPage();

    CMemoryManager* m_pageSource;
    SFreeBlock* m_freeList;
    SPage* m_pagesInUse;
    SPage* m_sparePages;
    size_t m_carvedBytes;
    size_t m_freeBytes;
    size_t m_requestedSize;
    size_t m_blockSize;
    size_t m_payloadPerPage;
    size_t m_bytesInUse;
    size_t m_pageAllocationSize;
};

// The report channel of memory diagnostics (printf-style, wide).
void ReportMemoryError(const wchar_t* format, ...);

// The system's allocation granularity, read once per process (0 is a consistency failure).
DWORD GetAllocationGranularity();
