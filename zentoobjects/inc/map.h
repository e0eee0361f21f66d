// CMap and CMultiMap: keys with values in the nodes of a CHashTable. A map keeps one
// node per key through SetAt; Insert adds a node even when the key is present, which
// is how the multimap collects several values under one key.
#pragma once
#include "hashtable.h"

// The node of a map: the key followed by the value.
template <class TKey, class TValue>
struct SMapNode
{
    SMapNode(const TKey& k) : key(k), value() {}
    SMapNode(const TKey& k, const TValue& v) : key(k), value(v) {}
    TKey key;
    TValue value;
};

template <class TKey, class TValue, class TKeyKind = typename CDefaultKeyKind<TKey>::Type,
          class TPolicy = CCurrentManagerPolicy>
class CMap
{
public:
    typedef CHashTable<SMapNode<TKey, TValue>, TKeyKind, TPolicy> TableType;

    explicit CMap(int sizeHint = 0) : m_table(sizeHint) {}

    int GetCount() const { return m_table.GetCount(); }
    bool IsEmpty() const { return m_table.GetCount() == 0; }
    int Find(const TKey& key) const { return m_table.Find(key); }
    bool Contains(const TKey& key) const { return m_table.Find(key) != -1; }

    // The value of the first node of the key; null when there is none.
    TValue* Lookup(const TKey& key)
    {
        int index = m_table.Find(key);
        return index == -1 ? nullptr : &m_table.GetNodeAt(index)->value;
    }
    const TValue* Lookup(const TKey& key) const { return const_cast<CMap*>(this)->Lookup(key); }

    // Adds a node even when the key is present.
    TValue& Insert(const TKey& key, const TValue& value) { return m_table.InsertNode(key, value).value; }

    // The key's node takes the new spelling of the key and the value; a new key is inserted.
    TValue& SetAt(const TKey& key, const TValue& value)
    {
        int index = m_table.Find(key);
        if (index == -1)
            return Insert(key, value);
        SMapNode<TKey, TValue>* node = m_table.GetNodeAt(index);
        node->key = key;
        node->value = value;
        return node->value;
    }

    // The key's value, inserted as a default value when the key is absent.
    TValue& operator[](const TKey& key)
    {
        int index = m_table.Find(key);
        return index != -1 ? m_table.GetNodeAt(index)->value : m_table.InsertNode(key).value;
    }

    int RemoveAll(const TKey& key) { return m_table.RemoveAll(key); }
    void DeleteAll() { m_table.DeleteAll(); }
    void FreeAll() { m_table.FreeAll(); }

    // Iteration over the nodes: slot indexes, -1 at the end.
    int GetFirstIndex() const { return m_table.GetFirstIndex(); }
    int GetNextIndex(int index) const { return m_table.GetNextIndex(index); }
    const TKey& GetKeyAt(int index) const { return m_table.GetNodeAt(index)->key; }
    TValue& GetValueAt(int index) { return m_table.GetNodeAt(index)->value; }
    const TValue& GetValueAt(int index) const { return m_table.GetNodeAt(index)->value; }

    const TableType& GetTable() const { return m_table; }

protected:
    TableType m_table;
};

// A map that holds several values per key.
template <class TKey, class TValue, class TKeyKind = typename CDefaultKeyKind<TKey>::Type,
          class TPolicy = CCurrentManagerPolicy>
class CMultiMap : public CMap<TKey, TValue, TKeyKind, TPolicy>
{
public:
    explicit CMultiMap(int sizeHint = 0) : CMap<TKey, TValue, TKeyKind, TPolicy>(sizeHint) {}

    // The next node of the key behind index, -1 when there is none.
    int FindNext(const TKey& key, int index) const { return this->m_table.FindNext(key, index); }

    int CountOf(const TKey& key) const
    {
        int count = 0;
        for (int index = this->Find(key); index != -1; index = FindNext(key, index))
            ++count;
        return count;
    }
};
