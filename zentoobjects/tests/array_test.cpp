// CArray, CFastArray and CPointerArray: growth rules, element lifetimes, allocation
// policies and the bounds checks of DeleteAt.
#include "UnicodeString.h"
#include "array.h"
#include "countingmanager.h"
#include "errorcapture.h"
#include "errors.h"
#include "dynamicbitset.h"
#include "map.h"
#include "pointerarray.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// Counts live instances so that tests see every construction and destruction.
struct SCounted
{
    static int s_live;
    int value;
    SCounted(int v = 0) : value(v) { ++s_live; }
    SCounted(const SCounted& other) : value(other.value) { ++s_live; }
    SCounted& operator=(const SCounted& other) = default;
    ~SCounted() { --s_live; }
    bool operator==(const SCounted& other) const { return value == other.value; }
};
int SCounted::s_live = 0;

// Records the order in which owned objects are destroyed.
struct SOwned
{
    static std::vector<int>* s_destroyed;
    int id;
    explicit SOwned(int i) : id(i) {}
    ~SOwned() { s_destroyed->push_back(id); }
};
std::vector<int>* SOwned::s_destroyed = nullptr;

// An element whose move assignment empties its source even when that is itself, as the
// move assignment of some library types does.
struct SEmptiedBySelfMove
{
    int value;
    SEmptiedBySelfMove(int v = 0) : value(v) {}
    SEmptiedBySelfMove(const SEmptiedBySelfMove&) = default;
    SEmptiedBySelfMove& operator=(const SEmptiedBySelfMove&) = default;
    SEmptiedBySelfMove(SEmptiedBySelfMove&& other) : value(other.value) { other.value = 0; }
    SEmptiedBySelfMove& operator=(SEmptiedBySelfMove&& other)
    {
        value = other.value;
        other.value = 0;
        return *this;
    }
};

// A policy that refuses to free one block, as HeapFree may refuse one: the refusal is an
// internal error raised from the free.
struct CRefusingFreePolicy
{
    static bool s_refuseNext;
    static void* Allocate(size_t bytes) { return malloc(bytes); }
    static void Free(void* block)
    {
        free(block);
        if (block && s_refuseNext)
        {
            s_refuseNext = false;
            ZO_FAIL();
        }
    }
};
bool CRefusingFreePolicy::s_refuseNext = false;

// A memory manager that refuses its next free in the same way.
class CRefusingManager : public CMemoryManager
{
public:
    void* Alloc(size_t bytes) override { return malloc(bytes); }
    void Free(void* block) override
    {
        free(block);
        if (block && refuseNext)
        {
            refuseNext = false;
            ZO_FAIL();
        }
    }
    bool refuseNext = false;
};

}  // namespace

TEST(ArrayGrowth, AddingOneByOneGivesTheCapacitySeries)
{
    CArray<int> array;
    std::vector<int> capacities;
    for (int i = 0; i < 60; ++i)
    {
        array.Add(i);
        if (capacities.empty() || capacities.back() != array.GetCapacity())
            capacities.push_back(array.GetCapacity());
    }
    EXPECT_EQ((std::vector<int>{8, 16, 24, 36, 54, 81}), capacities);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(i, array[i]);
}

TEST(ArrayGrowth, RulesAsTables)
{
    struct SCase
    {
        int capacity, needed, array, fast16, bitSet;
    } cases[] = {
        {0, 1, 8, 16, 1},     {0, 10, 10, 16, 10},  {8, 9, 16, 24, 12},       {16, 17, 24, 32, 24},
        {54, 55, 81, 81, 81}, {1, 4, 9, 17, 4},     {3, 4, 11, 19, 4},        {4, 5, 12, 20, 6},
        {512, 513, 768, 768, 768},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " needed " << c.needed);
        EXPECT_EQ(c.array, GrowArrayCapacity(c.capacity, c.needed));
        EXPECT_EQ(c.fast16, GrowFastArrayCapacity(c.capacity, c.needed, 16));
        EXPECT_EQ(c.bitSet, GrowBitSetCapacity(c.capacity, c.needed));
    }
}

TEST(ArrayGrowth, CapacityBeyondA32BitCountIsAMemoryError)
{
    try
    {
        GrowArrayCapacity(0x7FFFFFF0, 0x7FFFFFF1);
        FAIL() << "no memory error";
    }
    catch (CException* exception)
    {
        EXPECT_NE(nullptr, dynamic_cast<CMemoryException*>(exception));
        delete exception;
    }
}

TEST(Array, SetSizeZeroFillsAndShrinks)
{
    CArray<int> array;
    array.SetSize(10);
    EXPECT_EQ(10, array.GetCount());
    EXPECT_EQ(10, array.GetCapacity());  // the shortfall exceeds the minimum step
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(0, array[i]);
    array[3] = 7;
    array.SetSize(4);
    EXPECT_EQ(4, array.GetCount());
    EXPECT_EQ(10, array.GetCapacity());
    array.SetSize(6);
    EXPECT_EQ(7, array[3]);
    EXPECT_EQ(0, array[4]);
}

TEST(Array, ElementsAreConstructedAndDestroyedInPlace)
{
    SCounted::s_live = 0;
    {
        CArray<SCounted> array;
        for (int i = 0; i < 20; ++i)
            array.Add(SCounted(i));
        EXPECT_EQ(20, SCounted::s_live);
        array.RemoveAt(5, 3);
        EXPECT_EQ(17, SCounted::s_live);
        EXPECT_EQ(4, array[4].value);
        EXPECT_EQ(8, array[5].value);
        EXPECT_EQ(19, array[16].value);
        array.SetSize(10);
        EXPECT_EQ(10, SCounted::s_live);
        array.DeleteAll();
        EXPECT_EQ(0, SCounted::s_live);
        EXPECT_GT(array.GetCapacity(), 0);  // the block stays
        array.Add(SCounted(1));
    }
    EXPECT_EQ(0, SCounted::s_live);
}

TEST(Array, AddOfItsOwnElementWhileGrowing)
{
    CArray<CUnicodeString> array;
    for (int i = 0; i < 8; ++i)
        array.Add(CUnicodeString::FromInt(i));
    array.Add(array[0]);  // the source moves with the block
    EXPECT_EQ(CUnicodeString(L"0"), array[8]);
}

TEST(Array, FindGivesTheFirstMatch)
{
    CArray<int> array;
    EXPECT_EQ(-1, array.Find(1));
    for (int value : {4, 5, 4})
        array.Add(value);
    EXPECT_EQ(0, array.Find(4));
    EXPECT_EQ(1, array.Find(5));
    EXPECT_EQ(-1, array.Find(6));
}

TEST(Array, CopyToSizesTheTargetExactlyAndSharesStrings)
{
    CArray<CUnicodeString> source;
    source.Add(L"alpha");
    source.Add(L"beta");
    source.Add(L"gamma");
    CArray<CUnicodeString> target;
    target.SetCapacity(1);
    target.Add(L"old");
    source.CopyTo(target);
    ASSERT_EQ(3, target.GetCount());
    EXPECT_EQ(3, target.GetCapacity());
    EXPECT_TRUE(target[1].SharesBodyWith(source[1]));

    source.CopyTo(source);
    EXPECT_EQ(3, source.GetCount());
    EXPECT_EQ(CUnicodeString(L"gamma"), source[2]);

    CArray<CUnicodeString> large;
    large.SetSize(20);
    source.CopyTo(large);
    EXPECT_EQ(3, large.GetCount());
    EXPECT_EQ(20, large.GetCapacity());  // a larger block is kept
}

TEST(Array, SetCapacityBelowTheCountChangesNothing)
{
    CErrorCapture reportMode(false);
    CArray<int> array;
    array.SetSize(5);
    array.SetCapacity(3);
    EXPECT_EQ(1u, reportMode.Shown().size());
    EXPECT_EQ(5, array.GetCount());
    EXPECT_EQ(8, array.GetCapacity());
}

TEST(Array, FreeBufferReleasesTheBlock)
{
    CArray<int> array;
    array.SetSize(3);
    array.FreeBuffer();
    EXPECT_EQ(0, array.GetCount());
    EXPECT_EQ(0, array.GetCapacity());
    EXPECT_EQ(nullptr, array.GetData());
}

TEST(ArrayPolicy, CurrentManagerBlocksReturnToTheirMaker)
{
    CCountingManager manager;
    CArray<int>* array;
    {
        CMemoryManagerSwitcher use(&manager);
        array = new CArray<int>;
        array->SetSize(3);
    }
    EXPECT_EQ(2, manager.allocations);  // the array object and its block
    EXPECT_EQ(&manager, GetBlockManager(array->GetData()));
    delete array;  // on the default manager: both blocks still go back to their maker
    EXPECT_EQ(2, manager.frees);
}

TEST(ArrayPolicy, ProcessHeapArraysUseTheProcessHeap)
{
    CCountingManager manager;
    CMemoryManagerSwitcher use(&manager);
    CProcessHeapArray<int> array;
    array.SetSize(100);
    EXPECT_EQ(0, manager.allocations);
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, array.GetData()), 100 * sizeof(int));
}

TEST(ArrayPolicy, ARefusedFreeLeavesTheGrownArrayIntact)
{
    CArray<CUnicodeString, CRefusingFreePolicy> array;
    for (int i = 0; i < 8; ++i)
        array.Add(CUnicodeString::FromInt(i));
    CRefusingFreePolicy::s_refuseNext = true;
    EXPECT_INTERNAL_ERROR(array.Add(L"8"), "array_test");
    ASSERT_EQ(8, array.GetCount());
    EXPECT_EQ(16, array.GetCapacity());  // the new block was adopted before the free
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(CUnicodeString::FromInt(i), array[i]);
    array.Add(L"8");
    EXPECT_EQ(9, array.GetCount());
}

TEST(Array, RemovingAnEmptyRunMovesNothing)
{
    CArray<SEmptiedBySelfMove> array;
    CFastArray<SEmptiedBySelfMove, 4> fast;
    for (int i = 1; i <= 3; ++i)
    {
        array.Add(SEmptiedBySelfMove(i));
        fast.Add(SEmptiedBySelfMove(i));
    }
    array.RemoveAt(1, 0);
    fast.RemoveAt(0, 0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(i + 1, array[i].value);
        EXPECT_EQ(i + 1, fast[i].value);
    }
    array.RemoveAt(0, 1);  // a real run still moves the tail down
    EXPECT_EQ(2, array.GetCount());
    EXPECT_EQ(2, array[0].value);
    EXPECT_EQ(3, array[1].value);
}

TEST(FastArray, MovesBetweenInlineBufferAndHeap)
{
    CCountingManager manager;
    CMemoryManagerSwitcher use(&manager);
    CFastArray<wchar_t, 512> units;
    units.SetSize(512);
    EXPECT_TRUE(units.IsInline());
    EXPECT_EQ(0, manager.allocations);
    for (int i = 0; i < 512; ++i)
        units[i] = static_cast<wchar_t>(L'a' + i % 26);

    units.SetSize(513);
    EXPECT_FALSE(units.IsInline());
    EXPECT_EQ(1024, units.GetCapacity());
    EXPECT_EQ(1, manager.allocations);
    EXPECT_EQ(L'a' + 511 % 26, units[511]);

    units.SetSize(100);
    units.SetCapacity(100);
    EXPECT_TRUE(units.IsInline());
    EXPECT_EQ(512, units.GetCapacity());
    EXPECT_EQ(1, manager.frees);
    EXPECT_EQ(L'a' + 99 % 26, units[99]);

    units.SetCapacity(600);
    EXPECT_FALSE(units.IsInline());
    EXPECT_EQ(600, units.GetCapacity());
}

TEST(FastArray, AddingBeyondTheInlineBufferTakesAtLeastTwiceItsSize)
{
    SCounted::s_live = 0;
    {
        CFastArray<SCounted, 4> array;
        for (int i = 0; i < 5; ++i)
            array.Add(SCounted(i));
        EXPECT_FALSE(array.IsInline());
        EXPECT_EQ(8, array.GetCapacity());
        EXPECT_EQ(5, SCounted::s_live);
        CFastArray<SCounted, 4> copy(array);
        EXPECT_EQ(4, copy[4].value);
        EXPECT_EQ(10, SCounted::s_live);
    }
    EXPECT_EQ(0, SCounted::s_live);
}

TEST(PointerArray, DeleteAtDestroysTheRunAndClosesTheGap)
{
    std::vector<int> destroyed;
    SOwned::s_destroyed = &destroyed;
    {
        CPointerArray<SOwned> array;
        for (int i = 0; i < 6; ++i)
            array.Add(new SOwned(i));
        array.DeleteAt(1, 2);
        EXPECT_EQ((std::vector<int>{1, 2}), destroyed);
        ASSERT_EQ(4, array.GetCount());
        EXPECT_EQ(3, array[1]->id);
        SOwned* kept = array.Detach(0);
        EXPECT_EQ(0, kept->id);
        delete kept;
        destroyed.clear();
    }
    EXPECT_EQ((std::vector<int>{3, 4, 5}), destroyed);
}

TEST(PointerArray, BadRunsAreInternalErrorsAndRemoveNothing)
{
    CErrorCapture throwing(true);
    std::vector<int> destroyed;
    SOwned::s_destroyed = &destroyed;
    CPointerArray<SOwned> array;
    for (int i = 0; i < 3; ++i)
        array.Add(new SOwned(i));
    struct SRun
    {
        int start, count;
    } runs[] = {{-1, 1}, {4, 0}, {0, -1}, {2, 2}};
    for (const SRun& run : runs)
    {
        SCOPED_TRACE(testing::Message() << "start " << run.start << " count " << run.count);
        try
        {
            array.DeleteAt(run.start, run.count);
            ADD_FAILURE() << "no internal error";
        }
        catch (CException* exception)
        {
            CInternalError* error = dynamic_cast<CInternalError*>(exception);
            ASSERT_NE(nullptr, error);
            EXPECT_NE(nullptr, wcsstr(error->GetSourceFile(), L"pointerarray.h"));
            delete exception;
        }
        EXPECT_EQ(3, array.GetCount());
        EXPECT_TRUE(destroyed.empty());
    }
    CErrorCapture reportMode(false);
    array.DeleteAt(2, 2);
    EXPECT_EQ(1u, reportMode.Shown().size());
    EXPECT_EQ(3, array.GetCount());
}

// A destructor never throws: a free refused while a container is destroyed is reported
// and the program goes on. Watched in a child, as a throw would end the test program.
namespace
{
// Destroys one container of each kind while its free is refused; exits with 0 when the
// program got through all of them with one report each.
void DestroyContainersWithRefusedFrees()
{
    CErrorCapture capture(true);
    CRefusingManager manager;
    {
        CArray<CUnicodeString, CRefusingFreePolicy> array;
        array.Add(L"a");
        CRefusingFreePolicy::s_refuseNext = true;
    }
    {
        CPointerArray<int, CRefusingFreePolicy> pointers;
        pointers.Add(new int(1));
        CRefusingFreePolicy::s_refuseNext = true;
    }
    {
        CMap<int, int, CIntKeyKind, CRefusingFreePolicy> map;
        map.SetAt(1, 2);
        CRefusingFreePolicy::s_refuseNext = true;
    }
    {
        CMemoryManagerSwitcher use(&manager);
        CArray<int> plain;
        plain.Add(1);
        manager.refuseNext = true;
    }
    {
        CMemoryManagerSwitcher use(&manager);
        CFastArray<int, 2> fast;
        for (int i = 0; i < 3; ++i)
            fast.Add(i);
        manager.refuseNext = true;
    }
    {
        CMemoryManagerSwitcher use(&manager);
        CDynamicBitSet bits;
        bits.Set(100);
        manager.refuseNext = true;
    }
    fprintf(stderr, "went on with %d reports\n", static_cast<int>(capture.Shown().size()));
    exit(capture.Shown().size() == 6 ? 0 : 1);
}
}  // namespace

using ContainerDestructorDeathTest = ::testing::Test;

TEST(ContainerDestructorDeathTest, ARefusedFreeIsReportedAndTheProgramGoesOn)
{
    EXPECT_EXIT(DestroyContainersWithRefusedFrees(), ::testing::ExitedWithCode(0), "went on with 6 reports");
}
