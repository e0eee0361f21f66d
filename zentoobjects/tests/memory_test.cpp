// Memory managers, block headers, pools, the private allocators, the reserve and the leak report.
#include "UnicodeString.h"
#include "alloc.h"
#include "charset.h"
#include "countingmanager.h"
#include "debugoutput.h"
#include "errorcapture.h"
#include "frameworkseams.h"
#include "privateallocators.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>
#include <vector>

namespace
{
struct SPayload
{
    int values[4];
};
}  // namespace

TEST(PrivateAllocators, GrantedSizes)
{
    struct SCase
    {
        int size;
        int granted;
    };
    const SCase cases[] = {{1, 32}, {32, 32}, {33, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 129}, {5000, 5000}};
    for (const SCase& c : cases)
    {
        int granted = 0;
        void* block = PrivateAlloc(c.size, granted);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(granted, c.granted) << c.size;
        memset(block, 0xAB, granted);  // the whole granted size is usable
        PrivateFree(block, granted);
    }
}

TEST(PrivateAllocators, LargeBlocksComeFromThePrivateHeap)
{
    CHeapManager& heap = GetPrivateHeapManager();
    LONG blocks = heap.GetBlockCount();
    LONG bytes = heap.GetByteCount();
    int granted = 0;
    void* block = PrivateAlloc(1000, granted);
    EXPECT_EQ(heap.GetBlockCount(), blocks + 1);
    EXPECT_GE(heap.GetByteCount(), bytes + 1000);
    PrivateFree(block, granted);
    EXPECT_EQ(heap.GetBlockCount(), blocks);
    EXPECT_EQ(heap.GetByteCount(), bytes);
}

TEST(PrivateAllocators, StringBodiesUseTheSizeClasses)
{
    CUnicodeString text(L"twenty-one characters");
    EXPECT_EQ(text.GetGrantedBytes(), 64);
    CUnicodeString large(std::wstring(100, L'x').c_str());
    EXPECT_EQ(large.GetGrantedBytes(), 214);
}

TEST(PrivateAllocators, ManyThreadsAllocateAndFreeConcurrently)
{
    const int kThreads = 4;
    HANDLE threads[kThreads];
    for (HANDLE& thread : threads)
    {
        thread = CreateThread(
            nullptr, 0,
            [](void*) WINAPI -> DWORD
            {
                for (int round = 0; round < 2000; ++round)
                {
                    std::vector<std::pair<void*, int>> blocks;
                    for (int size : {8, 40, 100, 300})
                    {
                        int granted = 0;
                        void* block = PrivateAlloc(size, granted);
                        memset(block, round & 0xFF, size);
                        blocks.push_back({block, granted});
                    }
                    for (auto& block : blocks)
                        PrivateFree(block.first, block.second);
                }
                return 0;
            },
            nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (HANDLE thread : threads)
        CloseHandle(thread);
}

namespace
{
// Reserves the free address space of a 32-bit process, so that no new page can be had.
class CAddressSpaceFiller
{
public:
    CAddressSpaceFiller()
    {
        m_regions.reserve(4096);
        for (SIZE_T size = static_cast<SIZE_T>(1) << 30; size >= 0x10000; size /= 2)
        {
            while (m_regions.size() < m_regions.capacity())
            {
                void* region = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
                if (!region)
                    break;
                m_regions.push_back(region);
            }
        }
    }
    ~CAddressSpaceFiller()
    {
        for (void* region : m_regions)
            VirtualFree(region, 0, MEM_RELEASE);
    }
    CAddressSpaceFiller(const CAddressSpaceFiller&) = delete;
    CAddressSpaceFiller& operator=(const CAddressSpaceFiller&) = delete;

private:
    std::vector<void*> m_regions;
};

// Runs the allocation until the memory error comes while no address space is left;
// false when it never came.
template <class TAllocate>
bool AllocateUntilMemoryError(TAllocate allocateOne, int most)
{
    CAddressSpaceFiller filler;
    return RaisesMemoryError(
        [&]
        {
            for (int i = 0; i < most; ++i)
                allocateOne();
        });
}

// Whether another thread can run the routine (within a limit, so that a held lock fails
// the test instead of hanging it).
bool AnotherThreadRuns(LPTHREAD_START_ROUTINE routine)
{
    HANDLE other = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
    if (!other)
        return false;
    bool ended = WaitForSingleObject(other, 30000) == WAIT_OBJECT_0;
    CloseHandle(other);
    return ended;
}
}  // namespace

TEST(PrivateAllocators, PoolsWithoutANewPageLeaveTheirLocksFree)
{
    // When a pool finds no page for a new block, the memory error leaves its lock free:
    // other threads go on allocating small blocks afterwards.
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "only a 32-bit address space can be filled here";
    const int kMostBlocks = 1 << 20;
    std::vector<void*> blocks;
    blocks.reserve(kMostBlocks);
    EXPECT_TRUE(AllocateUntilMemoryError(
        [&]
        {
            int granted = 0;
            blocks.push_back(PrivateAlloc(24, granted));
        },
        kMostBlocks));
    for (void* block : blocks)
        PrivateFree(block, 32);
    EXPECT_TRUE(AnotherThreadRuns(
        [](void*) WINAPI -> DWORD
        {
            int granted = 0;
            PrivateFree(PrivateAlloc(24, granted), granted);
            return 0;
        }));

    // The page pool of the character sets: each set takes a page per block of members.
    const int kMostSets = 1 << 12;
    std::vector<CUnicodeSet> sets(kMostSets);
    int filled = 0;
    EXPECT_TRUE(AllocateUntilMemoryError(
        [&]
        {
            for (int page = 0; page < CUnicodeSet::kPageCount; ++page)
                sets[filled].Add(static_cast<wchar_t>(page * 1024));
            ++filled;
        },
        kMostSets));
    sets.clear();
    EXPECT_TRUE(AnotherThreadRuns(
        [](void*) WINAPI -> DWORD
        {
            CUnicodeSet set;
            set.Add(L'x');
            return set.Contains(L'x') ? 0 : 1;
        }));
}

TEST(FixedSizeAllocator, Geometry)
{
    struct SCase
    {
        size_t requested;
        size_t blockSize;
        size_t payload;
        size_t pageBytes;
        size_t blocksPerPage;
    };
    const SCase cases[] = {
        {1, 8, 65528, 65536, 8191},         {32, 32, 65504, 65536, 2047},
        {64, 64, 65472, 65536, 1023},       {128, 128, 65408, 65536, 511},
        {70000, 70000, 70000, 70008, 1},    {100, 104, 65520, 65536, 630},
    };
    for (const SCase& c : cases)
    {
        CFixedSizeAllocator pool(c.requested);
        EXPECT_EQ(pool.GetBlockSize(), c.blockSize) << c.requested;
        EXPECT_EQ(pool.GetPayloadPerPage(), c.payload) << c.requested;
        EXPECT_EQ(pool.GetPageAllocationSize(), c.pageBytes) << c.requested;
        EXPECT_EQ(pool.GetPayloadPerPage() / pool.GetBlockSize(), c.blocksPerPage) << c.requested;
        EXPECT_TRUE(pool.UsesVirtualMemory()) << c.requested;
    }
}

TEST(FixedSizeAllocator, CarvesReusesAndResets)
{
    CFixedSizeAllocator pool(32);
    char* first = static_cast<char*>(pool.Alloc());
    char* second = static_cast<char*>(pool.Alloc());
    EXPECT_EQ(second - first, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 65536, CFixedSizeAllocator::kPageHeaderSize);
    EXPECT_EQ(pool.GetBytesInUse(), 64u);

    pool.Free(first);
    EXPECT_EQ(pool.Alloc(), first);  // the free list first
    pool.Free(first);
    pool.Free(second);  // nothing in use: the pool resets
    EXPECT_EQ(pool.GetBytesInUse(), 0u);
    char* again = static_cast<char*>(pool.Alloc());
    EXPECT_EQ(again, first);  // carved from the beginning of the spare page
    pool.Free(again);
}

TEST(FixedSizeAllocator, StartsANewPageWhenOneIsFull)
{
    CFixedSizeAllocator pool(128);
    std::set<uintptr_t> pages;
    std::vector<void*> blocks;
    for (int i = 0; i < 512; ++i)
    {
        blocks.push_back(pool.Alloc());
        pages.insert(reinterpret_cast<uintptr_t>(blocks.back()) & ~static_cast<uintptr_t>(0xFFFF));
    }
    EXPECT_EQ(pages.size(), 2u);  // 511 blocks a page
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (void* block : blocks)
        pool.Free(block);
    EXPECT_EQ(pool.GetBytesInUse(), 0u);
}

// A pool of blocks of no bytes counts its blocks all the same: freeing one of two must
// not reset the pool and hand out the other one again while it is in use.
TEST(FixedSizeAllocator, BlocksOfNoBytesStayApartWhileInUse)
{
    CFixedSizeAllocator pool(0);
    void* first = pool.Alloc();
    void* second = pool.Alloc();
    pool.Free(first);
    void* third = pool.Alloc();
    void* fourth = pool.Alloc();
    std::set<void*> live = {second, third, fourth};
    EXPECT_EQ(live.size(), 3u);
    pool.Free(second);
    pool.Free(third);
    pool.Free(fourth);
    EXPECT_EQ(pool.GetBytesInUse(), 0u);
    EXPECT_EQ(pool.Alloc(), first);  // all free again: the pool was reset
}

TEST(MemoryManagers, BlocksReturnToTheManagerThatMadeThem)
{
    CCountingManager a;
    CCountingManager b;
    // volatile: the compiler may not pair and drop the allocations.
    SPayload* volatile single;
    int* volatile array;
    {
        CMemoryManagerSwitcher useA(&a);
        EXPECT_EQ(GetCurrentMemoryManager(), &a);
        single = new SPayload();
        array = new int[10];
    }
    EXPECT_EQ(a.allocations, 2);
    EXPECT_EQ(GetBlockManager(single), &a);
    EXPECT_EQ(GetBlockManager(array), &a);
    {
        CMemoryManagerSwitcher useB(&b);
        delete single;
        delete[] array;
    }
    EXPECT_EQ(a.frees, 2);
    EXPECT_EQ(b.allocations, 0);
    EXPECT_EQ(b.frees, 0);
}

TEST(MemoryManagers, AlignedBlocksKeepTheirMaker)
{
    struct alignas(64) SAligned
    {
        char bytes[64];
    };
    CCountingManager a;
    SAligned* volatile block;
    {
        CMemoryManagerSwitcher useA(&a);
        block = new SAligned();
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    delete block;
    EXPECT_EQ(a.allocations, 1);
    EXPECT_EQ(a.frees, 1);
}

TEST(MemoryManagers, DefaultBlocksCarryTheHeaderAndTheDefaultManager)
{
    int* volatile value = new int(5);
    EXPECT_EQ(GetBlockManager(value), GetDefaultMemoryManager());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % kBlockHeaderSize, 0u);
    delete value;
    EXPECT_EQ(kBlockHeaderSize, sizeof(void*) == 4 ? 8u : 16u);
}

TEST(MemoryManagers, SwitchersNestAndRestore)
{
    CCountingManager a;
    CCountingManager b;
    CMemoryManager* outer = GetCurrentMemoryManager();
    EXPECT_EQ(outer, GetDefaultMemoryManager());
    {
        CMemoryManagerSwitcher useA(&a);
        {
            CMemoryManagerSwitcher useB(&b);
            EXPECT_EQ(GetCurrentMemoryManager(), &b);
        }
        EXPECT_EQ(GetCurrentMemoryManager(), &a);
    }
    EXPECT_EQ(GetCurrentMemoryManager(), outer);
}

TEST(MemoryManagers, TheCurrentManagerIsPerThreadAndBlocksMayBeFreedElsewhere)
{
    static CCountingManager a;
    static int* block = nullptr;
    CMemoryManagerSwitcher useA(&a);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void*) WINAPI -> DWORD
        {
            // This thread still uses the default manager; it frees a block of manager a.
            bool isDefault = GetCurrentMemoryManager() == GetDefaultMemoryManager();
            delete block;
            return isDefault ? 0 : 1;
        },
        nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    block = new int(1);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    DWORD result = 1;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(a.frees, 1);
}

TEST(MemoryManagers, FailedNothrowAllocationsGiveNullAndKeepTheReserve)
{
    // Each failure raises the memory error, whose object comes from the reserve: the
    // nothrow forms must give it back, or the reserve runs dry and the process ends.
    volatile size_t hopeless = SIZE_MAX / 2;
    struct alignas(64) SAligned
    {
        char bytes[64];
    };
    for (int i = 0; i < 2 * kReserveSlots; ++i)
    {
        ASSERT_EQ(nullptr, new (std::nothrow) char[hopeless]) << "attempt " << i;
        ASSERT_EQ(nullptr, operator new(hopeless, std::nothrow)) << "attempt " << i;
        ASSERT_EQ(nullptr, new (std::nothrow) SAligned[hopeless / 64]) << "attempt " << i;
    }
    std::vector<void*> blocks;
    for (int i = 0; i < kReserveSlots; ++i)
        blocks.push_back(AllocReserveBlock(sizeof(void*)));
    for (void* block : blocks)
        FreeReserveBlock(block);
}

TEST(HeapManager, CountsBlocksAndBytes)
{
    CHeapManager heap(true);
    heap.CreateHeap(0x10000);
    void* first = heap.Alloc(100);
    void* second = heap.Alloc(28);
    EXPECT_EQ(heap.GetBlockCount(), 2);
    EXPECT_EQ(heap.GetByteCount(), 128);
    heap.Free(first);
    heap.Free(nullptr);
    EXPECT_EQ(heap.GetBlockCount(), 1);
    EXPECT_EQ(heap.GetByteCount(), 28);
    heap.Free(second);
    EXPECT_EQ(heap.GetByteCount(), 0);
}

TEST(HeapManager, LeakReportNamesUndeletedBlocksWhenAsked)
{
    DWORD savedFlags = GetDebugFlags();
    CHeapManager heap(true);
    heap.CreateHeap(0x10000);
    void* leaked = heap.Alloc(24);
    {
        CDebugOutputCapture capture;
        SetDebugFlags(0);
        heap.CheckLeaks();
        EXPECT_EQ(capture.Text(), "");
    }
    {
        CDebugOutputCapture capture;
        SetDebugFlags(DEBUG_FLAG_LIST_UNDELETED_BLOCKS);
        heap.CheckLeaks();
        SetDebugFlags(savedFlags);
        char expected[128];  // the runtime's own %p, as the report uses
        _snprintf(expected, sizeof(expected), "Undeleted memory block in heap manager. Address: 0x%p. Size: 24 bytes\n",
                 leaked);
        EXPECT_NE(capture.Text().find(expected), std::string::npos) << capture.Text();
    }
    heap.DestroyHeap();  // allowed with blocks remaining
    EXPECT_EQ(heap.GetHeap(), nullptr);
    EXPECT_EQ(heap.GetBlockCount(), 0);
}

TEST(HeapManager, TheLeakReportLeavesTheHeapToOtherThreads)
{
    // A report may wait for its reader (a message box): meanwhile other threads still
    // allocate from the heap. Each reported line asks another thread to do so.
    static CHeapManager* s_heap = nullptr;
    static volatile LONG s_otherThreadDone = 0;
    static volatile LONG s_reports = 0;
    static HANDLE s_other = nullptr;
    CHeapManager heap(true);
    heap.CreateHeap(0x10000);
    heap.Alloc(24);
    s_heap = &heap;
    PVOID handler = AddVectoredExceptionHandler(
        1,
        [](EXCEPTION_POINTERS* pointers) WINAPI -> LONG
        {
            DWORD code = pointers->ExceptionRecord->ExceptionCode;
            if (code != 0x40010006 && code != 0x4001000A)
                return EXCEPTION_CONTINUE_SEARCH;
            if (InterlockedIncrement(&s_reports) == 1)
            {
                s_other = CreateThread(
                    nullptr, 0,
                    [](void*) WINAPI -> DWORD
                    {
                        s_heap->Free(s_heap->Alloc(16));
                        InterlockedExchange(&s_otherThreadDone, 1);
                        return 0;
                    },
                    nullptr, 0, nullptr);
                WaitForSingleObject(s_other, 30000);  // a limit, so that a regression fails instead of hanging
            }
            return EXCEPTION_CONTINUE_EXECUTION;
        });
    DWORD savedFlags = GetDebugFlags();
    SetDebugFlags(DEBUG_FLAG_LIST_UNDELETED_BLOCKS);
    heap.CheckLeaks();
    SetDebugFlags(savedFlags);
    RemoveVectoredExceptionHandler(handler);
    EXPECT_GE(s_reports, 1);
    EXPECT_EQ(1, s_otherThreadDone);
    ASSERT_NE(nullptr, s_other);
    WaitForSingleObject(s_other, INFINITE);  // it ends once the heap is free again
    CloseHandle(s_other);
    heap.DestroyHeap();
}

TEST(HeapManager, AHeapThatMustBeEmptyIsKeptWhileBlocksRemain)
{
    CHeapManager heap(false);
    heap.CreateHeap(0x10000);
    void* block = heap.Alloc(16);
    heap.DestroyHeap();
    EXPECT_NE(heap.GetHeap(), nullptr);
    heap.Free(block);
    heap.DestroyHeap();
    EXPECT_EQ(heap.GetHeap(), nullptr);
}

TEST(HeapManager, NoReportWithoutLeaks)
{
    DWORD savedFlags = GetDebugFlags();
    CHeapManager heap(true);
    heap.CreateHeap(0x10000);
    heap.Free(heap.Alloc(10));
    CDebugOutputCapture capture;
    SetDebugFlags(DEBUG_FLAG_LIST_UNDELETED_BLOCKS);
    heap.CheckLeaks();
    SetDebugFlags(savedFlags);
    EXPECT_EQ(capture.Text(), "");
}

TEST(MemoryReports, LongReportsAreComplete)
{
    CDebugOutputCapture capture;
    std::wstring piece(2000, L'r');
    ReportMemoryError(L"[%s]", piece.c_str());
    EXPECT_EQ(capture.Text(), "[" + std::string(2000, 'r') + "]");
}

TEST(Reserve, ServesSixtyFourBlocks)
{
    std::vector<void*> blocks;
    for (int i = 0; i < kReserveSlots; ++i)
        blocks.push_back(AllocReserveBlock(sizeof(void*)));
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kReserveSlots));
    EXPECT_EQ(distinct.count(nullptr), 0u);
    FreeReserveBlock(blocks[10]);
    EXPECT_EQ(AllocReserveBlock(sizeof(void*)), blocks[10]);  // a freed slot serves again
    for (void* block : blocks)
        FreeReserveBlock(block);
    FreeReserveBlock(nullptr);
}

using ReserveDeathTest = ::testing::Test;

TEST(ReserveDeathTest, TheSixtyFifthBlockEndsTheProcess)
{
    SetQuietSwitch(true);
    EXPECT_DEATH(
        {
            for (int i = 0; i <= kReserveSlots; ++i)
                AllocReserveBlock(sizeof(void*));
        },
        "");
    SetQuietSwitch(false);
}

TEST(ReserveDeathTest, InvalidFreesAreInternalErrors)
{
    int notReserve = 0;
    EXPECT_INTERNAL_ERROR(FreeReserveBlock(&notReserve), "privateallocators");
    void* block = AllocReserveBlock(sizeof(void*));
    FreeReserveBlock(block);
    EXPECT_INTERNAL_ERROR(FreeReserveBlock(block), "privateallocators");
    EXPECT_INTERNAL_ERROR(AllocReserveBlock(3), "privateallocators");
}
