// Child process of the per-thread value tests: a thread whose first per-thread value is
// made in a fiber that another thread deletes while the thread goes on. Prints what the
// thread reads back afterwards and ends with 0; a thread that lost its values may crash.
//
// usage: zentoobjects_threadobject_child fiber-deleted-by-another-thread
#include "resourcebase.h"
#include "threadobject.h"
#include <cstdio>
#include <cstring>

namespace
{
struct SShared
{
    CThreadObject<int>* value;
    void* threadFiber;
    void* fiber;
    HANDLE fiberRan;
    HANDLE fiberDeleted;
};

void WINAPI FiberBody(void* parameter)
{
    SShared* shared = static_cast<SShared*>(parameter);
    shared->value->Value() = 7;
    GetInterfaceLanguageOverride().Value() = 1;
    SwitchToFiber(shared->threadFiber);
}

// Blocks of the sizes a thread's array and its items take, filled with ones: whatever the
// heap freed in those sizes is handed out again and no longer reads as it did.
void FillFreedBlocks()
{
    for (SIZE_T size = 8; size <= 512; size += 4)
    {
        for (int i = 0; i < 8; ++i)
        {
            void* block = HeapAlloc(GetProcessHeap(), 0, size);
            if (block)
                memset(block, 0xFF, size);
        }
    }
}

DWORD WINAPI ThreadBody(void* parameter)
{
    SShared* shared = static_cast<SShared*>(parameter);
    shared->threadFiber = ConvertThreadToFiber(nullptr);
    shared->fiber = CreateFiber(0, &FiberBody, shared);
    SwitchToFiber(shared->fiber);
    SetEvent(shared->fiberRan);
    WaitForSingleObject(shared->fiberDeleted, INFINITE);
    FillFreedBlocks();
    int value = shared->value->Value();
    int language = GetInterfaceLanguageOverride().Value();
    CThreadObject<int> another;
    another.Value() = 3;
    printf("value %d language %d another %d\n", value, language, another.Value());
    fflush(stdout);
    ConvertFiberToThread();
    return 0;
}

int FiberDeletedByAnotherThread()
{
    CThreadObject<int> value;
    SShared shared = {&value, nullptr, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, &ThreadBody, &shared, 0, nullptr);
    WaitForSingleObject(shared.fiberRan, INFINITE);
    DeleteFiber(shared.fiber);
    SetEvent(shared.fiberDeleted);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    printf("ended\n");
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "fiber-deleted-by-another-thread") == 0)
        return FiberDeletedByAnotherThread();
    return 2;
}
