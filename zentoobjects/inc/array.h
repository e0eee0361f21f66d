// The framework's sequence containers of values: CArray, a growable array whose block
// comes from an allocation policy, and CFastArray, which keeps up to N elements in an
// inline buffer and moves to the heap only when it outgrows it.
#pragma once
#include "alloc.h"
#include "errors.h"
#include "frameworkseams.h"
#include <new>
#include <utility>

// Growth rules shared by every array of the framework. Each returns the new capacity
// for n needed elements when the capacity c is smaller.
int GrowArrayCapacity(int capacity, int needed);                             // step at least 8
int GrowFastArrayCapacity(int capacity, int needed, int inlineCount);        // step at least N
int GrowBitSetCapacity(int capacity, int needed);                            // step 1, then half
// Bytes of a block of count elements; raises the memory error when they do not fit in size_t.
size_t ArrayBlockBytes(int count, size_t elementSize);

namespace ArrayElements
{
// Moves count elements from source into raw storage at target and destroys the sources.
template <class T>
void Relocate(T* target, T* source, int count)
{
    for (int i = 0; i < count; ++i)
    {
        new (target + i) T(std::move(source[i]));
        source[i].~T();
    }
}

// Destroys from the last element to the first.
template <class T>
void DestroyBackwards(T* elements, int count)
{
    for (int i = count - 1; i >= 0; --i)
        elements[i].~T();
}

// Moves the elements at [from, count) down to start at index to (to < from), destroying
// the vacated tail.
template <class T>
void MoveDown(T* elements, int to, int from, int count)
{
    if (from == to)
        return;  // an empty run: moving an element onto itself may empty it
    for (int i = from; i < count; ++i)
        elements[to + (i - from)] = std::move(elements[i]);
    DestroyBackwards(elements + count - (from - to), from - to);
}
}  // namespace ArrayElements

// What every array of values shares: the element block, the count, the capacity and
// the operations on them. TDerived supplies the block: SetCapacity(n) and Grow(needed).
template <class TDerived, class T>
class CArrayElements
{
public:
    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_count == 0; }
    T* GetData() { return m_elements; }
    const T* GetData() const { return m_elements; }
    T& operator[](int index) { return m_elements[index]; }
    const T& operator[](int index) const { return m_elements[index]; }

    T& Add(const T& value)
    {
        if (m_count == m_capacity)
        {
            T copy(value);  // value may live in this array's block
            Self().Grow(m_count + 1);
            return *new (m_elements + m_count++) T(std::move(copy));
        }
        return *new (m_elements + m_count++) T(value);
    }

    // Grows with value-initialised (zero) elements, or drops the elements beyond n.
    void SetSize(int n)
    {
        if (!ZO_CHECK(n >= 0))
            return;
        if (n > m_count)
        {
            if (n > m_capacity)
                Self().Grow(n);
            for (int i = m_count; i < n; ++i)
                new (m_elements + i) T();
            m_count = n;
        }
        else if (n < m_count)
        {
            ArrayElements::DestroyBackwards(m_elements + n, m_count - n);
            m_count = n;
        }
    }

    void RemoveAt(int index, int count = 1)
    {
        if (!ZO_CHECK(index >= 0 && count >= 0 && index <= m_count - count))
            return;
        ArrayElements::MoveDown(m_elements, index, index + count, m_count);
        m_count -= count;
    }

    int Find(const T& value) const
    {
        for (int i = 0; i < m_count; ++i)
        {
            if (m_elements[i] == value)
                return i;
        }
        return -1;
    }

    void CopyTo(TDerived& other) const
    {
        if (&other == this)
            return;
        other.DeleteAll();
        if (other.m_capacity < m_count)
            other.SetCapacity(m_count);
        for (int i = 0; i < m_count; ++i)
            new (other.m_elements + i) T(m_elements[i]);
        other.m_count = m_count;
    }

    void DeleteAll()
    {
        int count = m_count;
        m_count = 0;
        ArrayElements::DestroyBackwards(m_elements, count);
    }

protected:
    CArrayElements(T* elements, int capacity) : m_count(0), m_capacity(capacity), m_elements(elements) {}
    ~CArrayElements() = default;
    CArrayElements(const CArrayElements&) = delete;
    CArrayElements& operator=(const CArrayElements&) = delete;

    // Moves the elements into storage of the given capacity and adopts it before the old
    // block goes back: a refused free then leaves the elements intact.
    T* AdoptStorage(T* storage, int capacity)
    {
        ArrayElements::Relocate(storage, m_elements, m_count);
        T* old = m_elements;
        m_elements = storage;
        m_capacity = capacity;
        return old;
    }

    int m_count;
    int m_capacity;
    T* m_elements;

private:
    TDerived& Self() { return static_cast<TDerived&>(*this); }
};

template <class T, class TPolicy = CCurrentManagerPolicy>
class CArray : public CArrayElements<CArray<T, TPolicy>, T>
{
    typedef CArrayElements<CArray<T, TPolicy>, T> Base;
    friend Base;
    using Base::m_capacity;
    using Base::m_count;
    using Base::m_elements;

public:
    CArray() : Base(nullptr, 0) {}
    CArray(const CArray& other) : CArray() { other.CopyTo(*this); }
    CArray& operator=(const CArray& other)
    {
        other.CopyTo(*this);
        return *this;
    }
    ~CArray()
    {
        RunNoThrow([this] { FreeBuffer(); });
    }

    // A block of exactly n elements; n must hold the elements there are.
    void SetCapacity(int n)
    {
        if (!ZO_CHECK(n >= m_count))
            return;
        T* block = n > 0 ? static_cast<T*>(TPolicy::Allocate(ArrayBlockBytes(n, sizeof(T)))) : nullptr;
        TPolicy::Free(this->AdoptStorage(block, n));
    }

    // Exchanges the contents of two arrays of the same policy.
    void Swap(CArray& other)
    {
        std::swap(m_count, other.m_count);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_elements, other.m_elements);
    }

    void FreeBuffer()
    {
        this->DeleteAll();
        T* block = m_elements;
        m_elements = nullptr;
        m_capacity = 0;
        TPolicy::Free(block);
    }

private:
    void Grow(int needed) { SetCapacity(GrowArrayCapacity(m_capacity, needed)); }
};

// Arrays whose block lives on the process heap: the framework's static tables that must
// outlive the memory managers.
template <class T>
using CProcessHeapArray = CArray<T, CProcessHeapPolicy>;

template <class T, int N>
class CFastArray : public CArrayElements<CFastArray<T, N>, T>
{
    static_assert(N > 0, "the inline buffer holds at least one element");
    typedef CArrayElements<CFastArray<T, N>, T> Base;
    friend Base;
    using Base::m_count;
    using Base::m_elements;

public:
    CFastArray() : Base(reinterpret_cast<T*>(m_inline), N) {}
    CFastArray(const CFastArray& other) : CFastArray() { other.CopyTo(*this); }
    CFastArray& operator=(const CFastArray& other)
    {
        other.CopyTo(*this);
        return *this;
    }
    ~CFastArray()
    {
        this->DeleteAll();
        if (!IsInline())
            RunNoThrow([this] { CCurrentManagerPolicy::Free(m_elements); });
    }

    bool IsInline() const { return m_elements == InlineElements(); }

    // Up to N elements go back into the inline buffer; more take a heap block of exactly n.
    void SetCapacity(int n)
    {
        if (!ZO_CHECK(n >= m_count))
            return;
        if (n <= N)
        {
            if (!IsInline())
                MoveTo(InlineElements(), N);
            return;
        }
        MoveTo(static_cast<T*>(CCurrentManagerPolicy::Allocate(ArrayBlockBytes(n, sizeof(T)))), n);
    }

private:
    T* InlineElements() { return reinterpret_cast<T*>(m_inline); }
    const T* InlineElements() const { return reinterpret_cast<const T*>(m_inline); }
    void Grow(int needed) { SetCapacity(GrowFastArrayCapacity(this->m_capacity, needed, N)); }

    void MoveTo(T* storage, int capacity)
    {
        const bool wasInline = IsInline();
        T* old = this->AdoptStorage(storage, capacity);
        CCurrentManagerPolicy::Free(wasInline ? nullptr : old);
    }

    alignas(T) unsigned char m_inline[N * sizeof(T)];
};
