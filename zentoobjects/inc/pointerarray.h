// CPointerArray: an array of owned pointers. Objects are destroyed when the array
// deletes their slots, empties itself or is destroyed; Detach hands one back instead.
#pragma once
#include "array.h"

template <class T, class TPolicy = CCurrentManagerPolicy>
class CPointerArray
{
public:
    CPointerArray() {}
    CPointerArray(const CPointerArray&) = delete;
    CPointerArray& operator=(const CPointerArray&) = delete;
    ~CPointerArray()
    {
        RunNoThrow([this] { FreeBuffer(); });
    }

    int GetCount() const { return m_pointers.GetCount(); }
    int GetCapacity() const { return m_pointers.GetCapacity(); }
    bool IsEmpty() const { return m_pointers.IsEmpty(); }
    T* operator[](int index) const { return m_pointers[index]; }
    int Find(const T* object) const { return m_pointers.Find(const_cast<T*>(object)); }

    // Takes ownership of the object.
    void Add(T* object) { m_pointers.Add(object); }
    void SetCapacity(int n) { m_pointers.SetCapacity(n); }

    // Takes the object at index out of the array without destroying it.
    T* Detach(int index)
    {
        if (!ZO_CHECK(index >= 0 && index < GetCount()))
            return nullptr;
        T* object = m_pointers[index];
        m_pointers.RemoveAt(index, 1);
        return object;
    }

    // Destroys the objects of the run [start, start + count) and closes the gap.
    void DeleteAt(int start, int count = 1)
    {
        if (!ZO_CHECK(0 <= start))
            return;
        if (!ZO_CHECK(start <= GetCount()))
            return;
        if (!ZO_CHECK(count >= 0))
            return;
        if (!ZO_CHECK(start <= GetCount() - count))
            return;
        for (int i = start; i < start + count; ++i)
        {
            T* object = m_pointers[i];
            m_pointers[i] = nullptr;  // the slot is empty before the destructor runs
            delete object;
        }
        m_pointers.RemoveAt(start, count);
    }

    void DeleteAll() { DeleteAt(0, GetCount()); }

    void FreeBuffer()
    {
        DeleteAll();
        m_pointers.FreeBuffer();
    }

private:
    CArray<T*, TPolicy> m_pointers;
};
