// The table of static locks, created in the order of EStaticLock before any other
// framework static and deleted in reverse order after all of them.
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
class CStaticLockTable
{
public:
    CStaticLockTable()
    {
        for (int i = 0; i < STATIC_LOCK_COUNT; ++i)
            InitializeCriticalSection(&m_locks[i]);
    }
    ~CStaticLockTable()
    {
        for (int i = STATIC_LOCK_COUNT - 1; i >= 0; --i)
            DeleteCriticalSection(&m_locks[i]);
    }
    CRITICAL_SECTION* Get(EStaticLock lock) { return &m_locks[lock]; }
    bool HeldByCallingThread(EStaticLock lock) const
    {
        return m_locks[lock].OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
    }
    bool HeldByCallingThread() const
    {
        // A critical section records its owner's thread id; only the owner writes its own
        // id there, so the comparison is exact without taking the section.
        HANDLE self = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
        for (int i = 0; i < STATIC_LOCK_COUNT; ++i)
        {
            if (m_locks[i].OwningThread == self)
                return true;
        }
        return false;
    }

private:
    CRITICAL_SECTION m_locks[STATIC_LOCK_COUNT];
};

CStaticLockTable g_staticLocks ZO_STATIC_ORDER(ZO_ORDER_STATIC_LOCKS);
}  // namespace

CRITICAL_SECTION* GetStaticLock(EStaticLock lock)
{
    return g_staticLocks.Get(lock);
}

bool HoldsAnyStaticLock()
{
    return g_staticLocks.HeldByCallingThread();
}

bool HoldsStaticLock(EStaticLock lock)
{
    return g_staticLocks.HeldByCallingThread(lock);
}
