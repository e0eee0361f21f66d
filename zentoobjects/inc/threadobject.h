// CThreadObject: a value of its own for every thread. Each object takes a slot index
// from a process-wide counter at its first use; each thread keeps an array of record
// pointers in the framework's thread-local slot; a record holds the value and a
// duplicated handle of its thread and lives on the process heap, so per-thread state
// never depends on the thread's current memory manager. Records of finished threads
// are dropped when another thread makes its first record; a thread's array is freed when
// the thread ends. The values are the thread's, whatever fibers it runs: a fiber reads and
// writes those of the thread that runs it, and deleting a fiber changes none of them.
#pragma once
#include "array.h"
#include "staticlocks.h"
#include <windows.h>
#include <cstddef>
#include <type_traits>

// The record of one thread: the value first, then the thread's handle.
template <class T>
struct SThreadRecord
{
    T value;
    HANDLE thread;
};

// One thread's record pointers, indexed by slot index (null where it has no value yet).
struct SThreadArray
{
    int count;
    int capacity;
    void** items;
};

// The thread-local slot of the per-thread arrays; TLS_OUT_OF_INDEXES when none was left.
DWORD GetThreadArraySlot();

class CThreadObjectBase
{
public:
    CThreadObjectBase(const CThreadObjectBase&) = delete;
    CThreadObjectBase& operator=(const CThreadObjectBase&) = delete;

    // -1 until the first use.
    int GetSlotIndex() const { return m_slotIndex; }
    // The records made so far and not yet dropped.
    int GetRecordCount();
    // Every thread's value back to the initial value (the caller keeps other writers out).
    void ResetAllValues();

protected:
    // fallbackRecord serves every thread when no record can be made (a failed check that returns).
    CThreadObjectBase(const void* initialValue, size_t valueSize, size_t handleOffset, void* fallbackRecord);
    ~CThreadObjectBase();

    // The calling thread's record; a hit is one thread-local read and two comparisons.
    void* GetRecord()
    {
        const SThreadArray* array = static_cast<const SThreadArray*>(TlsGetValue(GetThreadArraySlot()));
        int index = m_slotIndex;
        if (array && index >= 0 && index < array->count && array->items[index])
            return array->items[index];
        return MakeRecord();
    }

private:
    void* MakeRecord();
    void AssignSlotIndex();
    void DropFinishedThreads();
    void* NewRecord();
    void CloseRecord(void* record);
    HANDLE& HandleOf(void* record) const;

    volatile LONG m_slotIndex;
    CArray<void*, CProcessHeapPolicy> m_records;
    CCriticalSection m_lock;
    const void* m_initialValue;
    size_t m_valueSize;
    size_t m_handleOffset;
    void* m_fallbackRecord;
    bool m_destroyed;
};

template <class T>
class CThreadObject : public CThreadObjectBase
{
    static_assert(std::is_trivially_copyable<T>::value, "per-thread values are copied as bytes");

public:
    explicit CThreadObject(const T& initialValue = T())
        : CThreadObjectBase(&m_initialValue, sizeof(T), offsetof(SThreadRecord<T>, thread), &m_fallbackRecord),
          m_initialValue(initialValue), m_fallbackRecord{initialValue, nullptr}
    {
    }

    SThreadRecord<T>& Get() { return *static_cast<SThreadRecord<T>*>(GetRecord()); }
    T& Value() { return Get().value; }

private:
    T m_initialValue;
    SThreadRecord<T> m_fallbackRecord;
};
