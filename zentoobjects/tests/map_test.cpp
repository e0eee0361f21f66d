// CMap and CMultiMap: map and multimap semantics over the hash table, value lifetimes,
// the key kinds and the allocation policies of nodes and slots.
#include "errorcapture.h"
#include "countingmanager.h"
#include "map.h"
#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <string>

namespace
{
// Each construction, copies included, adds one to s_live and each destruction takes one away, so
// s_live is the number of SCounted objects alive at any moment.
struct SCounted
{
    static int s_live;
    int value;
    SCounted(int v = 0) : value(v) { ++s_live; }
    SCounted(const SCounted& other) : value(other.value) { ++s_live; }
    // Assignment creates no object, so it leaves the count alone.
    SCounted& operator=(const SCounted& other) = default;
    ~SCounted() { --s_live; }
};
int SCounted::s_live = 0;

}  // namespace

// SetAt on a key already present replaces its value instead of adding a node, so "one" set twice
// still leaves two nodes. operator[] on the missing "three" yields a value that += 3 turns into 3,
// so it starts at zero.
TEST(Map, SetAtKeepsOneNodePerKey)
{
    CMap<CUnicodeString, int> map;
    map.SetAt(L"one", 1);
    map.SetAt(L"two", 2);
    map.SetAt(L"one", 11);
    EXPECT_EQ(2, map.GetCount());
    ASSERT_NE(nullptr, map.Lookup(L"one"));
    EXPECT_EQ(11, *map.Lookup(L"one"));
    EXPECT_EQ(nullptr, map.Lookup(L"three"));
    map[L"three"] += 3;
    EXPECT_EQ(3, *map.Lookup(L"three"));
    EXPECT_EQ(1, map.RemoveAll(L"two"));
    EXPECT_FALSE(map.Contains(L"two"));
    EXPECT_EQ(2, map.GetCount());
}

// With CNoCaseStringKeyKind, a second SetAt under another case replaces both the value and the
// stored spelling, so GetKeyAt returns "STARTUP", not "Startup".
TEST(Map, CaseInsensitiveKeysTakeTheNewSpelling)
{
    CMap<CUnicodeString, CUnicodeString, CNoCaseStringKeyKind> sections;
    sections.SetAt(L"Startup", L"a");
    sections.SetAt(L"STARTUP", L"b");
    ASSERT_EQ(1, sections.GetCount());
    int index = sections.Find(L"startup");
    ASSERT_NE(-1, index);
    EXPECT_EQ(CUnicodeString(L"STARTUP"), sections.GetKeyAt(index));
    EXPECT_EQ(CUnicodeString(L"b"), sections.GetValueAt(index));
}

// CPathKeyKind makes "C:/dir/" and "c:\DIR" one key: slash direction, letter case and a trailing
// separator do not count. A longer path such as "c:\DIR\x" is still another key.
TEST(Map, PathKeys)
{
    CMap<CUnicodeString, int, CPathKeyKind> files;
    files.SetAt(L"C:/dir/", 1);
    ASSERT_NE(nullptr, files.Lookup(L"c:\\DIR"));
    EXPECT_EQ(1, *files.Lookup(L"c:\\DIR"));
    EXPECT_EQ(nullptr, files.Lookup(L"c:\\DIR\\x"));
}

// Keys stored under the "C" locale are found under the other spellings of their case
// after the runtime's and the thread's locale change to ones with special cases (Turkish
// dotted and dotless i, German sharp s, Greek final sigma), and keys stored there are
// found back under "C": the fold never depends on the locale. Which spellings are one key
// is what the system's own case-insensitive comparison of names says.
TEST(Map, CaseInsensitiveAndPathKeysAcrossLocales)
{
    struct SKey
    {
        const wchar_t* stored;
        const wchar_t* looked;
    };
    const SKey keys[] = {{L"FILE.TXT", L"file.txt"},
                         {L"Stra\u00DFe", L"STRA\u00DFE"},
                         {L"\u039F\u0394\u039F\u03A3", L"\u03BF\u03B4\u03BF\u03C3"},
                         {L"\u03BF\u03B4\u03BF\u03C2", L"\u039F\u0394\u039F\u03C2"},
                         {L"FILE.TXT", L"F\u0130LE.TXT"},
                         {L"file.txt", L"f\u0131le.txt"},
                         {L"STRASSE", L"stra\u00DFe"}};
    // The expected answer for each pair comes from the system's ordinal case-insensitive
    // comparison. The test therefore does not fix which special-case spellings fold together.
    auto sameName = [](const wchar_t* left, const wchar_t* right) {
        return CompareStringOrdinal(left, -1, right, -1, TRUE) == CSTR_EQUAL;
    };
    struct SLocale
    {
        const char* runtime;
        LCID thread;
    };
    const SLocale locales[] = {{"Turkish", 0x041F}, {"German", 0x0407}, {"Greek", 0x0408}};
    LCID savedThread = GetThreadLocale();
    for (const SLocale& locale : locales)
    {
        for (const SKey& key : keys)
        {
            SCOPED_TRACE(std::string(locale.runtime) + " key " + std::to_string(&key - keys));
            bool same = sameName(key.stored, key.looked);
            // Each key is stored while the runtime locale is "C", so any hashing or folding done
            // on insert happens under "C".
            setlocale(LC_ALL, "C");
            CMap<CUnicodeString, int, CNoCaseStringKeyKind> names;
            CMap<CUnicodeString, int, CPathKeyKind> paths;
            names.SetAt(key.stored, 1);
            paths.SetAt(CUnicodeString(L"C:\\") + key.stored, 1);
            // Both the runtime locale and the thread locale change, so a fold that read either one
            // would show here.
            ASSERT_NE(nullptr, setlocale(LC_ALL, locale.runtime));
            SetThreadLocale(locale.thread);
            EXPECT_EQ(same, names.Lookup(key.looked) != nullptr);
            EXPECT_EQ(same, paths.Lookup(CUnicodeString(L"c:/") + key.looked) != nullptr);
            CMap<CUnicodeString, int, CNoCaseStringKeyKind> namesThere;
            namesThere.SetAt(key.looked, 1);
            // Restoring both locales before the reverse lookup also gives each later iteration and
            // test the starting locale state.
            setlocale(LC_ALL, "C");
            SetThreadLocale(savedThread);
            EXPECT_EQ(same, namesThere.Lookup(key.stored) != nullptr);
        }
    }
}

TEST(MultiMap, InsertCollectsSeveralValuesPerKey)
{
    CMultiMap<int, CUnicodeString> multi;
    multi.Insert(7, L"a");
    multi.Insert(38, L"other");  // the same home slot
    multi.Insert(7, L"b");
    multi.Insert(7, L"c");
    EXPECT_EQ(4, multi.GetCount());
    EXPECT_EQ(3, multi.CountOf(7));
    CUnicodeString values;
    // Find gives the first index holding the key, FindNext continues after a given index, and -1
    // ends the walk. The order among equal keys is not fixed, so the test checks only the length
    // and the letters.
    for (int i = multi.Find(7); i != -1; i = multi.FindNext(7, i))
        values += multi.GetValueAt(i);
    EXPECT_EQ(3, values.GetLength());
    EXPECT_NE(-1, values.Find(L'a'));
    EXPECT_NE(-1, values.Find(L'c'));
    EXPECT_EQ(3, multi.RemoveAll(7));
    EXPECT_EQ(1, multi.GetCount());
    EXPECT_EQ(CUnicodeString(L"other"), *multi.Lookup(38));
}

// The test covers every removal path: RemoveAll for one key, DeleteAll, FreeAll, and the map's
// destructor, which must destroy the value inserted last.
TEST(Map, ValuesAreDestroyedOnEveryWayOut)
{
    SCounted::s_live = 0;
    {
        CMap<int, SCounted> map;
        for (int i = 0; i < 100; ++i)
            map.Insert(i, SCounted(i));
        EXPECT_EQ(100, SCounted::s_live);
        map.RemoveAll(5);
        EXPECT_EQ(99, SCounted::s_live);
        map.DeleteAll();
        EXPECT_EQ(0, SCounted::s_live);
        for (int i = 0; i < 10; ++i)
            map.Insert(i, SCounted(i));
        map.FreeAll();
        EXPECT_EQ(0, SCounted::s_live);
        map.Insert(1, SCounted(1));
    }
    EXPECT_EQ(0, SCounted::s_live);
}

TEST(Map, IterationVisitsEveryNodeOnce)
{
    CMap<int, int> squares;
    for (int i = 0; i < 500; ++i)
        squares.SetAt(i, i * i);
    int visited = 0;
    long long sum = 0;
    // Every node is visited once: 500 visits, and a key sum of 0+1+...+499 = 124750, which would
    // differ if a key were skipped or repeated.
    for (int index = squares.GetFirstIndex(); index != -1; index = squares.GetNextIndex(index))
    {
        ++visited;
        EXPECT_EQ(squares.GetKeyAt(index) * squares.GetKeyAt(index), squares.GetValueAt(index));
        sum += squares.GetKeyAt(index);
    }
    EXPECT_EQ(500, visited);
    EXPECT_EQ(499LL * 500 / 2, sum);
}

// The counting manager is installed for the whole test. Tables with the process-heap and
// runtime-heap policies must not touch it, while the default policy must. Once both scopes end,
// frees must equal allocations.
TEST(MapPolicy, EachPolicyAllocatesWhereItSays)
{
    CCountingManager manager;
    CMemoryManagerSwitcher use(&manager);
    {
        CMap<int, int, CIntKeyKind, CProcessHeapPolicy> staticTable;
        CMap<int, int, CIntKeyKind, CRuntimeHeapPolicy> runtimeTable;
        for (int i = 0; i < 50; ++i)
        {
            staticTable.Insert(i, i);
            runtimeTable.Insert(i, i);
        }
        EXPECT_EQ(0, manager.allocations);
    }
    {
        CMap<int, int> managed;
        for (int i = 0; i < 50; ++i)
            managed.Insert(i, i);
        EXPECT_GT(manager.allocations, 0);
    }
    EXPECT_EQ(manager.allocations, manager.frees);
}

TEST(Map, AFailedAllocationLeavesTheTableUnchanged)
{
    // A manager that refuses after a number of blocks.
    class CRefusingManager : public CMemoryManager
    {
    public:
        void* Alloc(size_t bytes) override
        {
            // With allowed = 2, the checks see 2 and then 1 and succeed, and the third call sees 0
            // and raises the memory error.
            if (allowed-- <= 0)
                GenerateMemoryError();
            return malloc(bytes);
        }
        void Free(void* block) override { free(block); }
        int allowed = 0;
    } refusing;
    CMemoryManagerSwitcher use(&refusing);
    CMap<int, int> map;
    refusing.allowed = 2;  // the home slots and the first page
    map.Insert(1, 1);
    // These inserts need no new block, because sixteen nodes fit in the first page.
    for (int key = 2; key <= 16; ++key)
        map.Insert(key, key);
    EXPECT_EQ(16, map.GetCount());
    try
    {
        map.Insert(17, 17);  // needs a second page
        FAIL() << "no memory error";
    }
    catch (CException* exception)
    {
        // The error arrives as a heap-allocated exception pointer, which the catcher must delete.
        EXPECT_NE(nullptr, dynamic_cast<CMemoryException*>(exception));
        delete exception;
    }
    // The failed insert changed neither the count nor any entry, and raising the allowance lets
    // the same insert succeed.
    EXPECT_EQ(16, map.GetCount());
    EXPECT_EQ(nullptr, map.Lookup(17));
    for (int key = 1; key <= 16; ++key)
        EXPECT_EQ(key, *map.Lookup(key));
    refusing.allowed = 100;
    map.Insert(17, 17);
    EXPECT_EQ(17, *map.Lookup(17));
}
