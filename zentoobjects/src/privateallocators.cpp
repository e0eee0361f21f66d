// The private allocators (size-class pools and the private heap), the virtual-memory
// page source and the reserve of the memory exception.
#include "privateallocators.h"
#include "errors.h"
#include "frameworkseams.h"
#include "messagehandler.h"
#include "staticlocks.h"
#include "staticorder.h"
#include <cstdlib>
#include <new>

namespace
{
CVirtualMemoryManager g_virtualMemoryManager;

struct SAllocatorSet
{
    SAllocatorSet() : pool32(32), pool64(64), pool128(128), privateHeap(true) { InitializeCriticalSection(&lock); }
    ~SAllocatorSet() { DeleteCriticalSection(&lock); }

    CFixedSizeAllocator& PoolFor(int size) { return size <= 32 ? pool32 : size <= 64 ? pool64 : pool128; }
    static int ClassSize(int size) { return size <= 32 ? 32 : size <= 64 ? 64 : 128; }

    CRITICAL_SECTION lock;
    CFixedSizeAllocator pool32;
    CFixedSizeAllocator pool64;
    CFixedSizeAllocator pool128;
    CHeapManager privateHeap;
};

// Built in place by InitializeAllocators and torn down by DeinitializeAllocators, so
// that the set's lifetime is exactly the span between those two calls.
alignas(SAllocatorSet) unsigned char g_setStorage[sizeof(SAllocatorSet)];
SAllocatorSet* g_set = nullptr;

SAllocatorSet& AllocatorSet()
{
    if (!g_set)
        InitializeAllocators();  // a static object of an earlier stage asked first
    return *g_set;
}

class CAllocatorsLifetime
{
public:
    CAllocatorsLifetime()
    {
        if (!g_set)
            InitializeAllocators();
    }
    // The leak check and the heap's destruction may fail at exit: reported, never thrown.
    ~CAllocatorsLifetime() { RunNoThrow([] { DeinitializeAllocators(); }); }
};

// The reserve: 64 blocks for memory exceptions, independent of every heap.
constexpr size_t kReserveBlockSize = sizeof(void*);
struct SReserve
{
    CRITICAL_SECTION lock;
    bool lockReady;
    unsigned char used[kReserveSlots];
    void* storage[kReserveSlots];
};
SReserve g_reserve;

class CReserveLifetime
{
public:
    CReserveLifetime()
    {
        InitializeCriticalSection(&g_reserve.lock);
        g_reserve.lockReady = true;
    }
    ~CReserveLifetime()
    {
        g_reserve.lockReady = false;
        DeleteCriticalSection(&g_reserve.lock);
    }
};

CAllocatorsLifetime g_allocators ZO_STATIC_ORDER(ZO_ORDER_ALLOCATORS);
CReserveLifetime g_reserveLifetime ZO_STATIC_ORDER(ZO_ORDER_ALLOCATORS);

class CReserveLock
{
public:
    CReserveLock()
    {
        if (g_reserve.lockReady)
            EnterCriticalSection(&g_reserve.lock);
    }
    ~CReserveLock()
    {
        if (g_reserve.lockReady)
            LeaveCriticalSection(&g_reserve.lock);
    }
};

bool IsWindowsXpOrLater()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&version))
        return false;
#pragma GCC diagnostic pop
    return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1);
}
}  // namespace

// --- CVirtualMemoryManager ---

void* CVirtualMemoryManager::Alloc(size_t bytes)
{
    void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        GenerateMemoryError();
    return block;
}

void CVirtualMemoryManager::Free(void* block)
{
    ZO_CHECK_LAST_ERROR(VirtualFree(block, 0, MEM_RELEASE));
}

CVirtualMemoryManager* GetVirtualMemoryManager()
{
    return &g_virtualMemoryManager;
}

// --- the private allocators ---

void InitializeAllocators()
{
    if (g_set)
        return;
    SAllocatorSet* set = new (g_setStorage) SAllocatorSet();
    set->privateHeap.CreateHeap(0x20000);
    if (IsWindowsXpOrLater())
        set->privateHeap.EnableLowFragmentation();
    ZO_CHECK(set->privateHeap.GetHeap() != nullptr);
    g_set = set;
}

void DeinitializeAllocators()
{
    SAllocatorSet* set = g_set;
    if (!set)
        return;
    EnterCriticalSection(&set->lock);  // waits for an allocation in progress
    LeaveCriticalSection(&set->lock);
    set->pool32.Reset();
    set->pool64.Reset();
    set->pool128.Reset();
    if (set->privateHeap.GetHeap())
        set->privateHeap.DestroyHeap();
    g_set = nullptr;
    set->~SAllocatorSet();
}

void* PrivateAlloc(int size, int& granted)
{
    SAllocatorSet& set = AllocatorSet();
    if (size > 128)
    {
        granted = size;
        return set.privateHeap.Alloc(static_cast<size_t>(size));
    }
    void* block;
    {
        CLockGuard lock(&set.lock);  // a pool without a new page raises the memory error
        block = set.PoolFor(size).Alloc();
    }
    granted = SAllocatorSet::ClassSize(size);
    return block;
}

void PrivateFree(void* block, int size)
{
    if (!block || !g_set)
        return;  // after shut-down the pages and the heap are gone with their blocks
    if (size > 128)
    {
        g_set->privateHeap.Free(block);
        return;
    }
    CLockGuard lock(&g_set->lock);
    g_set->PoolFor(size).Free(block);
}

CHeapManager& GetPrivateHeapManager()
{
    return AllocatorSet().privateHeap;
}

// --- the reserve ---

void* AllocReserveBlock(size_t size)
{
    if (!ZO_CHECK(size == kReserveBlockSize))
        return nullptr;
    {
        CReserveLock lock;
        for (int i = 0; i < kReserveSlots; ++i)
        {
            if (!g_reserve.used[i])
            {
                g_reserve.used[i] = 1;
                return &g_reserve.storage[i];
            }
        }
    }
    if (!IsQuietSwitchOn())
        DisplayMessageBox(L"Not enough memory!", L"Zento Objects", MB_SYSTEMMODAL | MB_ICONHAND);
    abort();
}

void FreeReserveBlock(void* block)
{
    if (!block)
        return;
    CReserveLock lock;
    for (int i = 0; i < kReserveSlots; ++i)
    {
        if (&g_reserve.storage[i] == block)
        {
            if (ZO_CHECK(g_reserve.used[i] != 0))
                g_reserve.used[i] = 0;
            return;
        }
    }
    ZO_FAIL();
}
