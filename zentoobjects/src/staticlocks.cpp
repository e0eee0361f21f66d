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

private:
    CRITICAL_SECTION m_locks[STATIC_LOCK_COUNT];
};

CStaticLockTable g_staticLocks ZO_STATIC_ORDER(ZO_ORDER_STATIC_LOCKS);
}  // namespace

CRITICAL_SECTION* GetStaticLock(EStaticLock lock)
{
    return g_staticLocks.Get(lock);
}
