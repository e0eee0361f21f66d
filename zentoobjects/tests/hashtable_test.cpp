// CHashTable and CHashSet: table sizes, the slot layout of home slots and overflow
// groups, growth and compaction, removal inside chains, the node pool and the key kinds.
#include "errorcapture.h"
#include "hashtable.h"
#include "map.h"
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace
{
// A table of plain int keys, used by the tests that inspect slot words and node positions
// directly.
typedef CHashTable<SSetNode<int>, CIntKeyKind> CIntTable;

// A slot word is a link when its low bit is set, and the target slot sits in the bits above it, so
// a link to slot 31 reads (31 << 1) | 1 = 63.
bool IsLinkTo(const CIntTable& table, int slot, int target)
{
    return table.GetSlotWord(slot) == ((static_cast<HashSlotWord>(target) << 1) | 1);
}

int KeyAt(const CIntTable& table, int slot)
{
    return table.GetNodeAt(slot)->key;
}
}  // namespace

TEST(HashTablePrimes, TheTableOfSizes)
{
    // Each expected size is returned for every request from one above the previous size up to the
    // size itself.
    const int primes[] = {31,       53,       97,        193,       389,       769,       1543,
                          3079,     6151,     12289,     24593,     49157,     98317,     196613,
                          393241,   786433,   1572869,   3145739,   6291469,   12582917,  25165843,
                          50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};
    EXPECT_EQ(31, GetHashTablePrime(0));
    int previous = 0;
    for (int prime : primes)
    {
        EXPECT_EQ(prime, GetHashTablePrime(previous + 1));
        EXPECT_EQ(prime, GetHashTablePrime(prime));
        previous = prime;
    }
}

TEST(HashTablePrimes, BeyondTheLastIsAnInternalError)
{
    CErrorCapture reportMode(false);
    // The request lies past the last size in the table; the call still returns a value, and the
    // one report shown names the source file.
    EXPECT_EQ(2147483647, GetHashTablePrime(1610612742));
    ASSERT_EQ(1u, reportMode.Shown().size());
    EXPECT_NE(-1, reportMode.Shown()[0].text.Find(L"hashtable.cpp"));
}

TEST(HashTablePrimes, SlotLimitIsSizePlusHalfRoundedUpToGroups)
{
    // The limit adds half the size in integer division, rounded up to whole groups of four slots:
    // 31 + 16 = 47, 53 + 28 = 81, and 97 + 48 because 97 / 2 = 48 is already a multiple of four.
    EXPECT_EQ(47, GetHashTableSlotLimit(31));
    EXPECT_EQ(81, GetHashTableSlotLimit(53));
    EXPECT_EQ(97 + 48, GetHashTableSlotLimit(97));
}

TEST(HashTable, FirstInsertionAllocatesThirtyOneHomeSlots)
{
    CIntTable table;
    EXPECT_EQ(0, table.GetSlotCount());
    EXPECT_EQ(0, table.GetSize());
    EXPECT_EQ(-1, table.Find(7));
    // Nothing is allocated until the first insertion; Find returns the slot index of the node,
    // which for key 7 is its home slot 7.
    table.InsertNode(7);
    EXPECT_EQ(31, table.GetSize());
    EXPECT_EQ(31, table.GetSlotCount());
    EXPECT_EQ(7, table.Find(7));
}

TEST(HashTable, ACollisionMovesBothKeysIntoTheFirstGroup)
{
    CIntTable table;
    table.InsertNode(5);
    table.InsertNode(36);  // 36 mod 31 = 5
    // Home slot 5 turns into a link to slot 31, and one group of four slots (31 to 34) is
    // appended; both keys move into it in insertion order, and the unused slot 33 stays zero.
    EXPECT_EQ(35, table.GetSlotCount());
    EXPECT_EQ(63u, table.GetSlotWord(5));
    EXPECT_EQ(5, KeyAt(table, 31));
    EXPECT_EQ(36, KeyAt(table, 32));
    EXPECT_EQ(0u, table.GetSlotWord(33));
    EXPECT_EQ(31, table.Find(5));
    EXPECT_EQ(32, table.Find(36));
    EXPECT_EQ(-1, table.Find(67));
}

TEST(HashTable, LongChainsLinkGroupThroughTheirLastSlot)
{
    CIntTable table;
    for (int i = 0; i < 5; ++i)
        table.InsertNode(2 + 31 * i);
    EXPECT_TRUE(IsLinkTo(table, 2, 31));
    EXPECT_TRUE(IsLinkTo(table, 34, 35));
    EXPECT_EQ(2 + 31 * 3, KeyAt(table, 35));  // the last slot's node moved ahead
    EXPECT_EQ(2 + 31 * 4, KeyAt(table, 36));
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(-1, table.Find(2 + 31 * i)) << i;
}

TEST(HashTable, RemovalInsideAChainKeepsLaterKeysAndReusesTheSlot)
{
    CIntTable table;
    for (int key : {1, 32, 63})
        table.InsertNode(key);
    // The removed key's slot is emptied rather than the chain being closed up, so 63 stays at slot
    // 33, and a later key of residue 1 (94) reuses slot 32 without a new group.
    EXPECT_EQ(1, table.RemoveAll(32));
    EXPECT_EQ(0u, table.GetSlotWord(32));
    EXPECT_EQ(2, table.GetCount());
    EXPECT_EQ(33, table.Find(63));
    EXPECT_EQ(-1, table.Find(32));
    table.InsertNode(94);
    EXPECT_EQ(32, table.Find(94));
    EXPECT_EQ(35, table.GetSlotCount());
}

// Four chains of two keys take all four groups a table of 31 may have; removing two
// of them leaves the groups behind. Then a new collision finds no room.
class HashTableFullChain : public testing::Test
{
protected:
    // Four chains of two keys bring the slot count to 31 + 4 * 4 = 47, the limit for size 31. Key
    // 5 then takes its free home slot, so a later 36 (also residue 5) needs a group that cannot be
    // added.
    void Fill(int removedChains)
    {
        for (int residue = 1; residue <= 4; ++residue)
        {
            table.InsertNode(residue);
            table.InsertNode(residue + 31);
        }
        ASSERT_EQ(47, table.GetSlotCount());
        // Chains are removed from residue 4 downward, and their groups stay allocated.
        for (int residue = 4; residue > 4 - removedChains; --residue)
        {
            table.RemoveAll(residue);
            table.RemoveAll(residue + 31);
        }
        table.InsertNode(5);
    }
    void ExpectAllFound(const std::set<int>& keys)
    {
        for (int key : keys)
            EXPECT_NE(-1, table.Find(key)) << key;
        EXPECT_EQ(static_cast<int>(keys.size()), table.GetCount());
    }
    CIntTable table;
};

TEST_F(HashTableFullChain, HoldingSevenElementsGrowsToTheNextPrime)
{
    // Chains 1, 2 and 3 plus key 5 leave seven keys; the colliding 36 then makes the table grow to
    // the next prime, 53.
    Fill(1);
    ASSERT_EQ(7, table.GetCount());
    table.InsertNode(36);
    EXPECT_EQ(53, table.GetSize());
    ExpectAllFound({1, 32, 2, 33, 3, 34, 5, 36});
}

TEST_F(HashTableFullChain, HoldingFiveElementsIsCompactedInPlace)
{
    // With only five keys the table keeps size 31, and rebuilding it keeps groups for the live
    // chains alone.
    Fill(2);
    ASSERT_EQ(5, table.GetCount());
    table.InsertNode(36);
    EXPECT_EQ(31, table.GetSize());
    EXPECT_EQ(43, table.GetSlotCount());  // groups for the chains of 1, 2 and 5 only
    ExpectAllFound({1, 32, 2, 33, 5, 36});
}

TEST(HashTable, AgreesWithAReferenceMultisetUnderRandomWork)
{
    CIntTable table;
    std::multiset<int> reference;
    std::mt19937 random(12345);
    for (int step = 0; step < 20000; ++step)
    {
        // Half of the keys are multiples of 31 and so all share home slot 0, which builds and
        // breaks long chains alongside the spread keys.
        int key = static_cast<int>(random() % 3000) * (random() % 2 ? 31 : 1);
        if (random() % 3 == 0)
        {
            // RemoveAll returns how many equal keys it removed, the same count multiset::erase
            // gives.
            EXPECT_EQ(static_cast<int>(reference.erase(key)), table.RemoveAll(key));
        }
        else
        {
            table.InsertNode(key);
            reference.insert(key);
        }
        // After every step, the slot count must stay within the limit for the current size.
        ASSERT_LE(table.GetSlotCount(), GetHashTableSlotLimit(table.GetSize()));
    }
    ASSERT_EQ(static_cast<int>(reference.size()), table.GetCount());
    std::multiset<int> seen;
    // GetFirstIndex and GetNextIndex visit every stored node, and -1 ends the walk.
    for (int i = table.GetFirstIndex(); i != -1; i = table.GetNextIndex(i))
        seen.insert(KeyAt(table, i));
    EXPECT_EQ(reference, seen);
    for (int key = 0; key < 3000 * 31; key += 7)
    {
        int count = 0;
        // Find followed by FindNext walks all duplicates of one key, so the count must match the
        // multiset's.
        for (int i = table.Find(key); i != -1; i = table.FindNext(key, i))
            ++count;
        ASSERT_EQ(static_cast<int>(reference.count(key)), count) << key;
    }
}

TEST(HashTableNodePool, PagesStartAtSixteenNodesAndCoverTheHint)
{
    typedef CHashTable<SMapNode<int, int>, CIntKeyKind> CPairTable;
    // A node of two ints is 8 bytes, so each page size divides by 8 into a node count.
    static_assert(CPairTable::kNodeSize == 8, "8-byte nodes");
    CPairTable hinted(50);
    // The hint of 50 gives the first size at or above it, 53, and a first page of 512 bytes (64
    // nodes), enough for 50 nodes.
    EXPECT_EQ(53, hinted.GetInitialSize());
    EXPECT_EQ(512u, hinted.GetNextPageBytes());
    hinted.InsertNode(1, 2);
    EXPECT_EQ(53, hinted.GetSize());
    EXPECT_EQ(512u, hinted.GetCurrentPageBytes());
    // Once that page is in use, the next page doubles to 1024 bytes.
    EXPECT_EQ(1024u, hinted.GetNextPageBytes());

    CPairTable plain;
    // Without a hint the first page holds 16 nodes, 16 * 8 = 128 bytes, so the seventeenth insert
    // takes a second page of 256 bytes.
    EXPECT_EQ(128u, plain.GetNextPageBytes());
    for (int i = 0; i < 17; ++i)
        plain.InsertNode(i, i);
    EXPECT_EQ(256u, plain.GetCurrentPageBytes());
    EXPECT_EQ(512u, plain.GetNextPageBytes());

    CPairTable huge(1 << 20);
    // A hint of 2^20 nodes gets a first page of 0x100000 bytes, which holds 131072 nodes; the page
    // does not grow to cover the whole hint.
    EXPECT_EQ(0x100000u, huge.GetNextPageBytes());
}

TEST(HashTableNodePool, DeleteAllReusesTheFreedNodes)
{
    CIntTable table;
    std::set<const void*> nodes;
    // Every key is a multiple of 31, so all of them share one chain.
    for (int key = 0; key < 40; ++key)
        nodes.insert(&table.InsertNode(key * 31));
    size_t pageBytes = table.GetCurrentPageBytes();
    table.DeleteAll();
    EXPECT_EQ(0, table.GetCount());
    // DeleteAll keeps the pages and the home slots but drops the groups; the keys inserted again
    // get the same node addresses and no new page.
    EXPECT_EQ(table.GetSize(), table.GetSlotCount());
    for (int key = 0; key < 40; ++key)
        EXPECT_EQ(1u, nodes.count(&table.InsertNode(key))) << key;
    EXPECT_EQ(pageBytes, table.GetCurrentPageBytes());
    table.FreeAll();
    EXPECT_EQ(0, table.GetSize());
    EXPECT_EQ(0, table.GetSlotCount());
    // FreeAll returns the table to its unallocated state and the next page to 16 nodes; the table
    // is still usable afterwards.
    EXPECT_EQ(16 * CIntTable::kNodeSize, table.GetNextPageBytes());
    table.InsertNode(3);
    EXPECT_EQ(3, table.Find(3));
}

TEST(HashKeys, StringHashes)
{
    // The no-case hash agrees with the plain hash of the upper-case spelling, and the empty string
    // hashes to 0.
    EXPECT_EQ(73030u, HashString(L"ABC"));
    EXPECT_EQ(73030u, HashStringNoCase(L"abc"));
    EXPECT_EQ(73030u, HashStringNoCase(L"aBc"));
    EXPECT_NE(73030u, HashString(L"abc"));
    EXPECT_EQ(0u, HashString(L""));
    // Path hashes ignore case, the difference between '/' and '\', and trailing separators; a lone
    // separator hashes like the empty path.
    EXPECT_EQ(HashPath(L"C:\\DIR"), HashPath(L"C:/dir/"));
    EXPECT_EQ(HashPath(L"c:\\DIR"), HashPath(L"C:/dir//"));
    EXPECT_EQ(0u, HashPath(L"\\"));
}

TEST(HashKeys, PathComparison)
{
    struct SCase
    {
        const wchar_t* left;
        const wchar_t* right;
        bool equal;
    } cases[] = {
        {L"C:/dir/", L"c:\\DIR", true}, {L"C:\\a\\", L"C:\\a", true}, {L"C:\\", L"C:", true},
        {L"\\", L"", true},             {L"a\\\\b", L"a\\b", false},  {L"a/b", L"a\\c", false},
        {L"abc", L"ab", false},
    };
    for (const SCase& c : cases)
    {
        // The trace shows the pair in narrow form, so a failing case can be told apart.
        SCOPED_TRACE(testing::Message() << "'" << CUnicodeString(c.left).ToNarrow(0).GetString() << "' against '"
                                        << CUnicodeString(c.right).ToNarrow(0).GetString() << "'");
        // Each comparison is checked both ways; equal paths must also hash alike, while a doubled
        // separator inside a path counts as a difference.
        EXPECT_EQ(c.equal, ComparePaths(c.left, c.right) == 0);
        EXPECT_EQ(c.equal, ComparePaths(c.right, c.left) == 0);
        if (c.equal)
        {
            EXPECT_EQ(HashPath(c.left), HashPath(c.right));
        }
    }
    EXPECT_LT(ComparePaths(L"a\\b", L"ab"), 0);  // a separator sorts as '\'
}

TEST(HashSet, PathKeysTakeTheLatestSpelling)
{
    CHashSet<CUnicodeString, CPathKeyKind> paths;
    paths.Set(L"C:/dir/");
    // Set returns the stored key, which takes the latest spelling while the count stays one.
    const CUnicodeString& stored = paths.Set(L"c:\\DIR");
    EXPECT_EQ(1, paths.GetCount());
    EXPECT_EQ(CUnicodeString(L"c:\\DIR"), stored);
    EXPECT_TRUE(paths.Contains(L"C:\\Dir\\"));
    EXPECT_FALSE(paths.Contains(L"C:\\Dir2"));
}

TEST(HashSet, FindOrInsertSharesOneStoredCopy)
{
    CHashSet<CUnicodeString> strings;
    CUnicodeString first = strings.FindOrInsert(CUnicodeString(L"shared text"));
    CUnicodeString second = strings.FindOrInsert(CUnicodeString(L"shared text"));
    // The second FindOrInsert returns the string already stored, so both copies share one body.
    EXPECT_TRUE(first.SharesBodyWith(second));
    EXPECT_EQ(1, strings.GetCount());
    strings.FindOrInsert(L"Shared text");
    EXPECT_EQ(2, strings.GetCount());  // ordinal keys
}

TEST(HashSet, CaseInsensitiveKeys)
{
    CHashSet<CUnicodeString, CNoCaseStringKeyKind> names;
    names.Insert(L"Alpha");
    EXPECT_TRUE(names.Contains(L"ALPHA"));
    EXPECT_TRUE(names.Contains(L"alpha"));
    EXPECT_FALSE(names.Contains(L"alph"));
    // With this key kind, RemoveAll matches regardless of case and returns how many keys it
    // removed.
    EXPECT_EQ(1, names.RemoveAll(L"aLPHA"));
    EXPECT_EQ(0, names.GetCount());
}
