// Per-thread values: the slot of the per-thread arrays, the slot counter, the
// process-wide list of arrays, and the records of CThreadObject.
#include "threadobject.h"
#include "debugtrace.h"
#include "errors.h"
#include "frameworkseams.h"
#include "staticorder.h"
#include <cstring>

namespace
{
DWORD g_threadArraySlot = TLS_OUT_OF_INDEXES;
LONG g_nextSlotIndex = 0;  // under the slot-counter lock

// Every array made for a thread, so that all of them are freed at exit.
CArray<SThreadArray*, CProcessHeapPolicy>* g_allThreadArrays = nullptr;

void* HeapAllocOrFail(size_t bytes)
{
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
    if (!block)
        GenerateMemoryError();
    return block;
}

void FreeThreadArray(SThreadArray* array)
{
    HeapFree(GetProcessHeap(), 0, array->items);
    HeapFree(GetProcessHeap(), 0, array);
}

// The end of the calling thread: its array leaves the list and is freed; the records it
// points at belong to the per-thread objects, which drop them once they find the thread
// finished. A fiber-local slot cannot tell this moment: its value belongs to the fiber that
// was running when it was set, and is released when that fiber is deleted, maybe by
// another thread while this one still runs.
void ReleaseEndingThreadArray()
{
    CLockGuard guard(LOCK_SLOT_COUNTER);
    if (g_threadArraySlot == TLS_OUT_OF_INDEXES || !g_allThreadArrays)
        return;
    SThreadArray* array = static_cast<SThreadArray*>(TlsGetValue(g_threadArraySlot));
    if (!array)
        return;
    TlsSetValue(g_threadArraySlot, nullptr);
    for (int i = g_allThreadArrays->GetCount() - 1; i >= 0; --i)
    {
        if ((*g_allThreadArrays)[i] != array)
            continue;
        g_allThreadArrays->RemoveAt(i);
        FreeThreadArray(array);
        return;
    }
}

// The loader calls the image's thread-local-storage callbacks on every thread that ends,
// in the thread itself, whatever fibers it ran: in a program and in a library alike.
void NTAPI ThreadEndCallback(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_DETACH)
        ReleaseEndingThreadArray();
}
}  // namespace

// Between the runtime's first and last entries, which the linker keeps in name order.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK g_zoThreadEndCallback =
    &ThreadEndCallback;

namespace
{
class CThreadArraySlot
{
public:
    CThreadArraySlot()
    {
        g_threadArraySlot = TlsAlloc();
        if (g_threadArraySlot == TLS_OUT_OF_INDEXES)
            TraceFormat(L"%s", L"Not enough TLS indices\n");
    }
    // The arrays of the threads still running are freed here (the program ends, or the
    // library that holds the framework is freed: its callback is no longer called).
    ~CThreadArraySlot()
    {
        CLockGuard guard(LOCK_SLOT_COUNTER);
        if (g_allThreadArrays)
        {
            for (int i = 0; i < g_allThreadArrays->GetCount(); ++i)
                FreeThreadArray((*g_allThreadArrays)[i]);
            g_allThreadArrays->~CArray();
            HeapFree(GetProcessHeap(), 0, g_allThreadArrays);
            g_allThreadArrays = nullptr;
        }
        if (g_threadArraySlot != TLS_OUT_OF_INDEXES)
            TlsFree(g_threadArraySlot);
        g_threadArraySlot = TLS_OUT_OF_INDEXES;
    }
};
CThreadArraySlot g_threadArraySlotOwner ZO_STATIC_ORDER(ZO_ORDER_THREAD_ARRAY_SLOT);

void RememberThreadArray(SThreadArray* array)
{
    CLockGuard guard(LOCK_SLOT_COUNTER);
    if (!g_allThreadArrays)
        g_allThreadArrays = new (HeapAllocOrFail(sizeof(*g_allThreadArrays))) CArray<SThreadArray*, CProcessHeapPolicy>();
    g_allThreadArrays->Add(array);
}

// The calling thread's array, made when missing, with room for index.
SThreadArray* GetThreadArrayFor(int index)
{
    SThreadArray* array = static_cast<SThreadArray*>(TlsGetValue(g_threadArraySlot));
    if (!array)
    {
        array = static_cast<SThreadArray*>(HeapAllocOrFail(sizeof(SThreadArray)));
        if (!ZO_CHECK_LAST_ERROR(TlsSetValue(g_threadArraySlot, array)))
        {
            HeapFree(GetProcessHeap(), 0, array);
            return nullptr;
        }
        RememberThreadArray(array);
    }
    // Grown under the lock that also guards the clearing of a destroyed object's slot in
    // every thread's array, so that clearing never writes into a block freed here.
    CLockGuard guard(LOCK_SLOT_COUNTER);
    if (index >= array->capacity)
    {
        int capacity = GrowArrayCapacity(array->capacity, index + 1);
        void** items = static_cast<void**>(HeapAllocOrFail(ArrayBlockBytes(capacity, sizeof(void*))));
        if (array->count > 0)
            memcpy(items, array->items, sizeof(void*) * array->count);
        HeapFree(GetProcessHeap(), 0, array->items);
        array->items = items;
        array->capacity = capacity;
    }
    if (index >= array->count)
        array->count = index + 1;  // the new entries are null (zeroed block)
    return array;
}

// No thread's array points at the records of a destroyed object any more.
void ForgetSlotInAllThreads(int index)
{
    CLockGuard guard(LOCK_SLOT_COUNTER);
    if (index < 0 || !g_allThreadArrays)
        return;
    for (int i = 0; i < g_allThreadArrays->GetCount(); ++i)
    {
        SThreadArray* array = (*g_allThreadArrays)[i];
        if (index < array->count)
            array->items[index] = nullptr;
    }
}

bool IsThreadFinished(HANDLE thread)
{
    DWORD exitCode = 0;
    if (!ZO_CHECK_LAST_ERROR(GetExitCodeThread(thread, &exitCode)))
        return false;
    // A thread that ended with the code 259 still reads as active; its handle is signalled.
    return exitCode != STILL_ACTIVE || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}
}  // namespace

DWORD GetThreadArraySlot()
{
    return g_threadArraySlot;
}

CThreadObjectBase::CThreadObjectBase(const void* initialValue, size_t valueSize, size_t handleOffset,
                                     void* fallbackRecord)
    : m_slotIndex(-1), m_initialValue(initialValue), m_valueSize(valueSize), m_handleOffset(handleOffset),
      m_fallbackRecord(fallbackRecord), m_destroyed(false)
{
}

CThreadObjectBase::~CThreadObjectBase()
{
    ForgetSlotInAllThreads(m_slotIndex);
    CLockGuard guard(m_lock);
    for (int i = m_records.GetCount() - 1; i >= 0; --i)
        CloseRecord(m_records[i]);
    m_records.FreeBuffer();
    // A static object may still be asked during the rest of the exit: it answers with its
    // fallback record from now on.
    m_destroyed = true;
}

int CThreadObjectBase::GetRecordCount()
{
    CLockGuard guard(m_lock);
    return m_records.GetCount();
}

void CThreadObjectBase::ResetAllValues()
{
    CLockGuard guard(m_lock);
    for (int i = 0; i < m_records.GetCount(); ++i)
        memcpy(m_records[i], m_initialValue, m_valueSize);
}

HANDLE& CThreadObjectBase::HandleOf(void* record) const
{
    return *reinterpret_cast<HANDLE*>(static_cast<char*>(record) + m_handleOffset);
}

void CThreadObjectBase::AssignSlotIndex()
{
    CLockGuard guard(m_lock);
    if (m_slotIndex != -1)
        return;
    CLockGuard counterGuard(LOCK_SLOT_COUNTER);
    m_slotIndex = g_nextSlotIndex++;
}

void CThreadObjectBase::CloseRecord(void* record)
{
    CloseHandle(HandleOf(record));
    HeapFree(GetProcessHeap(), 0, record);
}

void CThreadObjectBase::DropFinishedThreads()
{
    CLockGuard guard(m_lock);
    for (int i = m_records.GetCount() - 1; i >= 0; --i)
    {
        if (IsThreadFinished(HandleOf(m_records[i])))
        {
            CloseRecord(m_records[i]);
            m_records.RemoveAt(i);
        }
    }
}

void* CThreadObjectBase::NewRecord()
{
    void* record = HeapAllocOrFail(m_handleOffset + sizeof(HANDLE));
    memcpy(record, m_initialValue, m_valueSize);
    HANDLE thread = nullptr;
    if (!ZO_CHECK_LAST_ERROR(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                                             FALSE, DUPLICATE_SAME_ACCESS)))
    {
        HeapFree(GetProcessHeap(), 0, record);
        return nullptr;
    }
    HandleOf(record) = thread;
    return record;
}

void* CThreadObjectBase::MakeRecord()
{
    if (m_destroyed)
        return m_fallbackRecord;
    if (m_slotIndex == -1)
        AssignSlotIndex();
    if (!ZO_CHECK(g_threadArraySlot != TLS_OUT_OF_INDEXES))
        return m_fallbackRecord;
    DropFinishedThreads();
    void* record = NewRecord();
    if (!record)
        return m_fallbackRecord;
    SThreadArray* array = GetThreadArrayFor(m_slotIndex);
    if (!array)
    {
        CloseRecord(record);
        return m_fallbackRecord;
    }
    array->items[m_slotIndex] = record;
    CLockGuard guard(m_lock);
    m_records.Add(record);
    return record;
}
