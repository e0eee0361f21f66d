// The framework's static locks: one critical section per process-wide service, built
// before every other static object of the framework and deleted after all of them.
#pragma once
#include <windows.h>

// In the order of their creation.
enum EStaticLock
{
    LOCK_ERROR,
    LOCK_MESSAGE_LIST,
    LOCK_MESSAGE_HANDLER,
    LOCK_CONSOLE_OUTPUT,
    LOCK_FILE_OUTPUT,
    LOCK_EVENT_LOG,
    LOCK_CACHED_SETTINGS,
    LOCK_SLOT_COUNTER,
    LOCK_FILE_SYSTEM,
    LOCK_CHARSET_POOL,
    LOCK_TEMP_FILES,
    LOCK_FRAMEWORK_STATE,
    LOCK_TITLE,
    LOCK_REGISTRY_PATH,
    // The extra module directory: taken around its copy only, so that a library search
    // (made under the message-handler lock, say) never waits for the framework-state lock.
    LOCK_MODULE_DIRECTORY,
    // The message log's writers: taken last, around the file's open, append and close only.
    LOCK_MESSAGE_LOG,
    // The class registry's maps: taken around a lookup or a change only, never around a
    // callback, a creator or a library load, so that naming, making and registering classes
    // (from another thread, or from a library's start-up code under the loader lock) never
    // waits for a start-up or shut-down, which hold the framework-state lock throughout.
    LOCK_CLASS_REGISTRY,
    STATIC_LOCK_COUNT
};

CRITICAL_SECTION* GetStaticLock(EStaticLock lock);
// Whether the calling thread holds one of the static locks. A thread that does must not
// wait for work of another thread that may take that lock.
bool HoldsAnyStaticLock();
// Whether the calling thread holds this static lock.
bool HoldsStaticLock(EStaticLock lock);

// A critical section owned by its object.
class CCriticalSection
{
public:
    CCriticalSection() { InitializeCriticalSection(&m_section); }
    ~CCriticalSection() { DeleteCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    CRITICAL_SECTION* Get() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// Holds a critical section from construction to destruction or Leave; Enter takes it
// again after a Leave (for work that must run without the lock in the middle).
class CLockGuard
{
public:
    explicit CLockGuard(CRITICAL_SECTION* section) : m_section(section), m_held(false) { Enter(); }
    explicit CLockGuard(EStaticLock lock) : CLockGuard(GetStaticLock(lock)) {}
    explicit CLockGuard(CCriticalSection& section) : CLockGuard(section.Get()) {}
    ~CLockGuard() { Leave(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

    void Enter()
    {
        if (m_held)
            return;
        EnterCriticalSection(m_section);
        m_held = true;
    }
    void Leave()
    {
        if (!m_held)
            return;
        m_held = false;
        LeaveCriticalSection(m_section);
    }

private:
    CRITICAL_SECTION* m_section;
    bool m_held;
};
