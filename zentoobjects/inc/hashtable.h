// CHashTable: the framework's one hash container. Open addressing over a slot array of
// prime size; keys whose home slot is taken spill into groups of four overflow slots
// appended behind the home slots and reached through tagged links; nodes are carved
// from pages of a node pool. CHashSet keeps keys alone; CMap (map.h) keys and values.
//
// Slot words: 0 empty; even: the address of a node; odd: (i << 1) | 1, a link to the
// overflow group that begins at slot i. Slots 0 .. size - 1 are the home slots; a home
// slot holds nothing, a node or a link; slots 0 to 2 of a group hold nodes or nothing;
// slot 3 holds a node, nothing or the link to the chain's next group. Slot words are
// pointer-sized (32-bit in the 32-bit program).
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "paths.h"
#include <cstring>
#include <new>

// The first of the 27 table sizes that is not below n; beyond the last one an internal
// error, and then 2147483647.
int GetHashTablePrime(int atLeast);
// The largest number of slots, overflow groups included, that a table of this size uses.
int GetHashTableSlotLimit(int size);

// h = h * 33 + c over the code units up to the first NUL.
unsigned HashString(const wchar_t* text);
// The same over the invariant upper case of each unit (casefold.h), so that a key hashes
// alike under every runtime locale.
unsigned HashStringNoCase(const wchar_t* text);
// Trailing separators ignored, '/' taken as '\', every other unit upper-cased (invariant),
// a long-path prefix left out: equal for the paths ComparePaths (paths.h) finds equal.
unsigned HashPath(const wchar_t* path);
// Equal under the same fold as HashStringNoCase.
bool EqualStringsNoCase(const CUnicodeString& left, const CUnicodeString& right);

// Key kinds: the hash and the equality of a table's keys.
struct CStringKeyKind
{
    typedef CUnicodeString KeyType;
    static unsigned Hash(const CUnicodeString& key) { return HashString(key); }
    static bool Equal(const CUnicodeString& left, const CUnicodeString& right)
    {
        return left.GetLength() == right.GetLength() &&
               memcmp(left.GetString(), right.GetString(), sizeof(wchar_t) * left.GetLength()) == 0;
    }
};

struct CNoCaseStringKeyKind
{
    typedef CUnicodeString KeyType;
    static unsigned Hash(const CUnicodeString& key) { return HashStringNoCase(key); }
    static bool Equal(const CUnicodeString& left, const CUnicodeString& right)
    {
        return EqualStringsNoCase(left, right);
    }
};

struct CPathKeyKind
{
    typedef CUnicodeString KeyType;
    static unsigned Hash(const CUnicodeString& key) { return HashPath(key); }
    static bool Equal(const CUnicodeString& left, const CUnicodeString& right)
    {
        return ComparePaths(left, right) == 0;
    }
};

struct CIntKeyKind
{
    typedef int KeyType;
    static unsigned Hash(int key) { return static_cast<unsigned>(key); }
    static bool Equal(int left, int right) { return left == right; }
};

// Pointers as hash keys, compared by address.
template <class T>
struct CPointerKeyKind
{
    typedef T* KeyType;
    static unsigned Hash(const T* key)
    {
        unsigned long long word = reinterpret_cast<UINT_PTR>(key);
        return static_cast<unsigned>(word ^ (word >> 16) ^ (word >> 32));
    }
    static bool Equal(const T* left, const T* right) { return left == right; }
};

// The key kind a key type gets unless the table names one.
template <class TKey>
struct CDefaultKeyKind;
template <>
struct CDefaultKeyKind<CUnicodeString>
{
    typedef CStringKeyKind Type;
};
template <>
struct CDefaultKeyKind<int>
{
    typedef CIntKeyKind Type;
};

typedef UINT_PTR HashSlotWord;

// The node of a set: the key alone.
template <class TKey>
struct SSetNode
{
    explicit SSetNode(const TKey& k) : key(k) {}
    TKey key;
};

template <class TNode, class TKeyKind, class TPolicy = CCurrentManagerPolicy>
class CHashTable
{
public:
    typedef typename TKeyKind::KeyType KeyType;
    typedef CArray<HashSlotWord, TPolicy> SlotArray;

    // Nodes hold at least the free-list link, stay aligned for it and for their own
    // fields, and so keep slot words even.
    static constexpr size_t kNodeAlignment = alignof(TNode) > sizeof(void*) ? alignof(TNode) : sizeof(void*);
    static constexpr size_t kNodeSize =
        ((sizeof(TNode) > sizeof(void*) ? sizeof(TNode) : sizeof(void*)) + (kNodeAlignment - 1)) &
        ~(kNodeAlignment - 1);
    static constexpr size_t kMaxPageBytes = 0x100000;

    explicit CHashTable(int sizeHint = 0)
        : m_count(0), m_size(0), m_initialSize(GetHashTablePrime(sizeHint)), m_page(nullptr), m_freeList(nullptr),
          m_pageUsed(0), m_nextPageBytes(16 * kNodeSize)
    {
        size_t wanted = static_cast<size_t>(sizeHint > 0 ? sizeHint : 0) * kNodeSize;
        while (m_nextPageBytes < wanted && m_nextPageBytes * 2 <= kMaxPageBytes)
            m_nextPageBytes *= 2;
    }
    CHashTable(const CHashTable&) = delete;
    CHashTable& operator=(const CHashTable&) = delete;
    ~CHashTable()
    {
        RunNoThrow([this] { FreeAll(); });
    }

    int GetCount() const { return m_count; }
    int GetSize() const { return m_size; }
    int GetInitialSize() const { return m_initialSize; }
    int GetSlotCount() const { return m_slots.GetCount(); }
    HashSlotWord GetSlotWord(int index) const { return m_slots[index]; }
    size_t GetNextPageBytes() const { return m_nextPageBytes; }
    size_t GetCurrentPageBytes() const { return m_page ? m_page->capacity : 0; }

    // The node in a slot; null for an empty slot or a link.
    TNode* GetNodeAt(int index) const
    {
        HashSlotWord word = m_slots[index];
        return word == 0 || IsLink(word) ? nullptr : reinterpret_cast<TNode*>(word);
    }

    // Slot index of a node whose key is equal, -1 when there is none.
    int Find(const KeyType& key) const
    {
        if (m_slots.IsEmpty())
            return -1;
        return FindFrom(key, ChainStart(m_slots, m_size, TKeyKind::Hash(key)));
    }

    // The next node of the same key behind slot index (multimaps), -1 when there is none.
    int FindNext(const KeyType& key, int index) const
    {
        return FindFrom(key, ChainNext(m_slots, m_size, index));
    }

    // Adds a node built from the key and the rest of the node's fields, even when an
    // equal key is present.
    template <class... TRest>
    TNode& InsertNode(const KeyType& key, const TRest&... rest)
    {
        if (m_slots.IsEmpty())
        {
            m_slots.SetSize(m_initialSize);
            m_size = m_initialSize;
        }
        unsigned hash = TKeyKind::Hash(key);
        int slot = FindFree(m_slots, m_size, hash);
        if (slot == -1)
            slot = MakeRoom(hash);
        void* storage = TakeNode();
        TNode* node;
        try
        {
            node = new (storage) TNode(key, rest...);
        }
        catch (...)
        {
            ReturnNode(storage);
            throw;
        }
        m_slots[slot] = reinterpret_cast<HashSlotWord>(node);
        ++m_count;
        return *node;
    }

    // Destroys every node whose key is equal; returns how many there were.
    int RemoveAll(const KeyType& key)
    {
        if (m_slots.IsEmpty())
            return 0;
        const KeyType removed(key);  // key may be one of the nodes' own keys
        int count = 0;
        for (int i = ChainStart(m_slots, m_size, TKeyKind::Hash(removed)); i != -1; i = ChainNext(m_slots, m_size, i))
        {
            TNode* node = GetNodeAt(i);
            if (node && TKeyKind::Equal(node->key, removed))
            {
                m_slots[i] = 0;
                --m_count;
                DestroyNode(node);
                ++count;
            }
        }
        return count;
    }

    // Destroys every node and drops the overflow groups; the pages stay with the pool.
    void DeleteAll()
    {
        DestroyAllNodes();
        m_slots.SetSize(m_size);
        for (int i = 0; i < m_size; ++i)
            m_slots[i] = 0;
    }

    // Destroys every node and frees the slots and every page.
    void FreeAll()
    {
        DestroyAllNodes();
        m_slots.FreeBuffer();
        m_size = 0;
        while (m_page)
        {
            SNodePage* page = m_page;
            m_page = page->previous;
            TPolicy::Free(page);
        }
        m_freeList = nullptr;
        m_pageUsed = 0;
        m_nextPageBytes = 16 * kNodeSize;
    }

    // Iteration over the slots that hold nodes: -1 at the end.
    int GetFirstIndex() const { return NextNodeIndex(0); }
    int GetNextIndex(int index) const { return NextNodeIndex(index + 1); }

private:
    struct SNodePage
    {
        SNodePage* previous;
        size_t capacity;  // bytes of nodes behind this header
    };

    static bool IsLink(HashSlotWord word) { return (word & 1) != 0; }
    static HashSlotWord MakeLink(int index) { return (static_cast<HashSlotWord>(index) << 1) | 1; }
    static int Follow(const SlotArray& slots, int index)
    {
        return IsLink(slots[index]) ? static_cast<int>(slots[index] >> 1) : index;
    }

    // The first slot of the chain of a hash.
    static int ChainStart(const SlotArray& slots, int size, unsigned hash)
    {
        if (!ZO_CHECK(size != 0))
            return -1;
        return Follow(slots, static_cast<int>(hash % static_cast<unsigned>(size)));
    }

    // The slot after index on its chain: a home slot and slot 3 of a group end it.
    static int ChainNext(const SlotArray& slots, int size, int index)
    {
        if (index < size || (index - size + 1) % 4 == 0)
            return -1;
        return Follow(slots, index + 1);
    }

    int FindFrom(const KeyType& key, int index) const
    {
        for (; index != -1; index = ChainNext(m_slots, m_size, index))
        {
            TNode* node = GetNodeAt(index);
            if (node && TKeyKind::Equal(node->key, key))
                return index;
        }
        return -1;
    }

    // The place for a new node on the chain of hash: its first empty slot, else a new
    // group appended behind the others when the slot limit allows; -1 otherwise.
    static int FindFree(SlotArray& slots, int size, unsigned hash)
    {
        if (slots.IsEmpty())
            return -1;
        int last = -1;
        for (int i = ChainStart(slots, size, hash); i != -1; i = ChainNext(slots, size, i))
        {
            if (slots[i] == 0)
                return i;
            if (!ZO_CHECK(!IsLink(slots[i])))
                return -1;
            last = i;
        }
        if (last == -1 || slots.GetCount() + 4 > GetHashTableSlotLimit(size))
            return -1;
        int group = slots.GetCount();
        slots.SetSize(group + 4);
        slots[group] = slots[last];
        slots[last] = MakeLink(group);
        return group + 1;
    }

    // A table whose chain is full is compacted while it holds less than a quarter of its
    // size in elements, and grows to the next prime otherwise.
    int MakeRoom(unsigned hash)
    {
        if (m_count + 1 < m_size / 4)
        {
            Rehash(m_size);
            int slot = FindFree(m_slots, m_size, hash);
            if (slot != -1)
                return slot;
        }
        for (;;)
        {
            Rehash(m_size + 1);
            int slot = FindFree(m_slots, m_size, hash);
            if (slot != -1)
                return slot;
        }
    }

    void Rehash(int atLeast)
    {
        for (int size = GetHashTablePrime(atLeast);; size = GetHashTablePrime(size + 1))
        {
            SlotArray slots;
            slots.SetSize(size);
            if (PlaceAllNodes(slots, size))
            {
                m_slots.Swap(slots);
                m_size = size;
                return;
            }
        }
    }

    bool PlaceAllNodes(SlotArray& slots, int size) const
    {
        for (int i = GetFirstIndex(); i != -1; i = GetNextIndex(i))
        {
            int slot = FindFree(slots, size, TKeyKind::Hash(GetNodeAt(i)->key));
            if (slot == -1)
                return false;
            slots[slot] = m_slots[i];
        }
        return true;
    }

    int NextNodeIndex(int index) const
    {
        for (; index < m_slots.GetCount(); ++index)
        {
            if (m_slots[index] != 0 && !IsLink(m_slots[index]))
                return index;
        }
        return -1;
    }

    void* TakeNode()
    {
        if (m_freeList)
        {
            void* node = m_freeList;
            m_freeList = *static_cast<void**>(node);
            return node;
        }
        if (!m_page || m_page->capacity < m_pageUsed + kNodeSize)
            StartPage();
        void* node = reinterpret_cast<char*>(m_page + 1) + m_pageUsed;
        m_pageUsed += kNodeSize;
        return node;
    }

    void StartPage()
    {
        size_t capacity = m_nextPageBytes;
        SNodePage* page = static_cast<SNodePage*>(TPolicy::Allocate(sizeof(SNodePage) + capacity));
        page->previous = m_page;
        page->capacity = capacity;
        m_page = page;
        m_pageUsed = 0;
        size_t next = capacity * 2 < kMaxPageBytes ? capacity * 2 : kMaxPageBytes;
        m_nextPageBytes = next > kNodeSize ? next : kNodeSize;
    }

    void ReturnNode(void* node)
    {
        *static_cast<void**>(node) = m_freeList;
        m_freeList = node;
    }

    void DestroyNode(TNode* node)
    {
        node->~TNode();
        ReturnNode(node);
    }

    void DestroyAllNodes()
    {
        for (int i = GetFirstIndex(); i != -1; i = GetNextIndex(i))
        {
            TNode* node = GetNodeAt(i);
            m_slots[i] = 0;
            DestroyNode(node);
        }
        m_count = 0;
    }

    SlotArray m_slots;
    int m_count;
    int m_size;
    int m_initialSize;
    SNodePage* m_page;
    void* m_freeList;
    size_t m_pageUsed;
    size_t m_nextPageBytes;
};

// A set of keys. FindOrInsert lets equal keys share one stored copy.
template <class TKey, class TKeyKind = typename CDefaultKeyKind<TKey>::Type, class TPolicy = CCurrentManagerPolicy>
class CHashSet
{
public:
    typedef CHashTable<SSetNode<TKey>, TKeyKind, TPolicy> TableType;

    explicit CHashSet(int sizeHint = 0) : m_table(sizeHint) {}

    int GetCount() const { return m_table.GetCount(); }
    bool Contains(const TKey& key) const { return m_table.Find(key) != -1; }
    int Find(const TKey& key) const { return m_table.Find(key); }
    const TKey& GetKeyAt(int index) const { return m_table.GetNodeAt(index)->key; }

    const TKey& Insert(const TKey& key) { return m_table.InsertNode(key).key; }

    // The stored key equal to key, inserted first when there is none.
    const TKey& FindOrInsert(const TKey& key)
    {
        int index = m_table.Find(key);
        return index != -1 ? GetKeyAt(index) : Insert(key);
    }

    // A present key takes the new spelling; otherwise the key is inserted.
    const TKey& Set(const TKey& key)
    {
        int index = m_table.Find(key);
        if (index == -1)
            return Insert(key);
        TKey& stored = m_table.GetNodeAt(index)->key;
        stored = key;
        return stored;
    }

    int RemoveAll(const TKey& key) { return m_table.RemoveAll(key); }
    void DeleteAll() { m_table.DeleteAll(); }
    void FreeAll() { m_table.FreeAll(); }

    int GetFirstIndex() const { return m_table.GetFirstIndex(); }
    int GetNextIndex(int index) const { return m_table.GetNextIndex(index); }
    const TableType& GetTable() const { return m_table; }

private:
    TableType m_table;
};
