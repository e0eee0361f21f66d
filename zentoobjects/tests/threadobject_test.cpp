// Per-thread values: each thread its own record, records of finished threads dropped at
// the next first use by another thread, the interface-language override of a new thread,
// values that a thread's fibers set.
#include "childprocess.h"
#include "errors.h"
#include "messagehandler.h"
#include "objects_testkit.h"
#include "resourcebase.h"
#include "threadobject.h"
#include <gtest/gtest.h>
#include <functional>

namespace
{
// Runs a function on a new thread and waits for it to end.
DWORD RunOnThread(const std::function<void()>& body, DWORD exitCode = 0)
{
    struct SStart
    {
        const std::function<void()>* body;
        DWORD exitCode;
    } start{&body, exitCode};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) WINAPI -> DWORD
        {
            SStart* s = static_cast<SStart*>(parameter);
            (*s->body)();
            return s->exitCode;
        },
        &start, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}
}  // namespace

TEST(ThreadObject, TwoThreadsEachReadBackTheirOwnValue)
{
    CThreadObject<int> value;
    HANDLE bothWrote = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG writers = 0;
    int readBack[2] = {0, 0};
    struct SWorker
    {
        CThreadObject<int>* value;
        HANDLE bothWrote;
        volatile LONG* writers;
        int own;
        int* readBack;
    } workers[2] = {{&value, bothWrote, &writers, 11, &readBack[0]}, {&value, bothWrote, &writers, 22, &readBack[1]}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i)
    {
        threads[i] = CreateThread(
            nullptr, 0,
            [](void* parameter) WINAPI -> DWORD
            {
                SWorker* w = static_cast<SWorker*>(parameter);
                w->value->Value() = w->own;
                if (InterlockedIncrement(w->writers) == 2)
                    SetEvent(w->bothWrote);
                WaitForSingleObject(w->bothWrote, INFINITE);  // both values exist at once
                *w->readBack = w->value->Value();
                return 0;
            },
            &workers[i], 0, nullptr);
    }
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(bothWrote);
    EXPECT_EQ(11, readBack[0]);
    EXPECT_EQ(22, readBack[1]);
    EXPECT_EQ(0, value.Value()) << "the main thread's own record starts at zero";
}

TEST(ThreadObject, RecordHoldsADuplicatedHandleOfItsThread)
{
    CThreadObject<int> value;
    SThreadRecord<int>& record = value.Get();
    ASSERT_NE(nullptr, record.thread);
    EXPECT_EQ(GetCurrentThreadId(), GetThreadId(record.thread));
    EXPECT_EQ(&record, &value.Get()) << "a second use finds the same record";
}

TEST(ThreadObject, SlotIndexesAreHandedOutOnceAtFirstUse)
{
    CThreadObject<int> first;
    CThreadObject<int> second;
    EXPECT_EQ(-1, first.GetSlotIndex());
    first.Value() = 1;
    second.Value() = 2;
    int firstSlot = first.GetSlotIndex();
    EXPECT_GE(firstSlot, 0);
    EXPECT_NE(firstSlot, second.GetSlotIndex());
    RunOnThread([&] { first.Value() = 3; });
    EXPECT_EQ(firstSlot, first.GetSlotIndex());
    EXPECT_EQ(1, first.Value());
    EXPECT_EQ(2, second.Value());
}

TEST(ThreadObject, FinishedThreadsRecordIsDroppedAtTheNextFirstUse)
{
    CThreadObject<int> value;
    value.Value() = 5;  // the main thread's record stays: its thread runs
    RunOnThread([&] { value.Value() = 7; });
    EXPECT_EQ(2, value.GetRecordCount()) << "the finished thread's record waits for the next first use";
    RunOnThread([&] { value.Value() = 9; });
    EXPECT_EQ(2, value.GetRecordCount()) << "the first thread's record is gone, the second thread's is new";
    EXPECT_EQ(5, value.Value());
}

TEST(ThreadObject, ThreadThatEndedWithTheStillActiveCodeIsDroppedToo)
{
    CThreadObject<int> value;
    value.Value() = 1;
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), RunOnThread([&] { value.Value() = 2; }, STILL_ACTIVE));
    RunOnThread([&] { value.Value() = 3; });
    EXPECT_EQ(2, value.GetRecordCount());
}

namespace
{
// The blocks in use on the process heap, where per-thread arrays and records live.
int CountProcessHeapBlocks()
{
    HANDLE heap = GetProcessHeap();
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry = {};
    int blocks = 0;
    while (HeapWalk(heap, &entry))
    {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            ++blocks;
    }
    HeapUnlock(heap);
    return blocks;
}
}  // namespace

// Each thread that uses a per-thread object gets an array and a record; a process that
// runs thread after thread keeps neither for the threads that ended.
TEST(ThreadObject, ThreadsThatEndedLeaveNothingBehind)
{
    CThreadObject<int> value;
    value.Value() = 1;
    RunOnThread([&] { value.Value() = 2; });  // the process heap has what a thread costs
    const int threads = 100;
    int before = CountProcessHeapBlocks();
    for (int i = 0; i < threads; ++i)
        RunOnThread([&] { value.Value() = 3; });
    int grown = CountProcessHeapBlocks() - before;
    EXPECT_LT(grown, threads / 4) << "blocks kept for " << threads << " ended threads";
    EXPECT_EQ(2, value.GetRecordCount());
    EXPECT_EQ(1, value.Value());
}

TEST(ThreadObject, NewThreadReadsMinusOneFromTheInterfaceLanguageOverride)
{
    CThreadObject<int>& languageOverride = GetInterfaceLanguageOverride();
    int saved = languageOverride.Value();
    languageOverride.Value() = 1;
    int seenByNewThread = 0;
    RunOnThread([&] { seenByNewThread = languageOverride.Value(); });
    EXPECT_EQ(-1, seenByNewThread);
    EXPECT_EQ(1, languageOverride.Value());
    languageOverride.Value() = saved;
}

TEST(ThreadObject, ValuesOfOtherTypesStartFromTheirInitialValue)
{
    struct STwoBytes
    {
        BYTE first;
        BYTE second;
    };
    CThreadObject<STwoBytes> flags;
    CThreadObject<void*> pointer;
    EXPECT_EQ(0, flags.Value().first);
    EXPECT_EQ(0, flags.Value().second);
    EXPECT_EQ(nullptr, pointer.Value());
    flags.Value().second = 1;
    STwoBytes seen = {9, 9};
    RunOnThread([&] { seen = flags.Value(); });
    EXPECT_EQ(0, seen.first);
    EXPECT_EQ(0, seen.second);
}

// --- fibers ---

namespace
{
// Runs a body in a new fiber of the calling thread, which must be a fiber already; the
// fiber is deleted when the body has run.
void RunInFiber(const std::function<void()>& body)
{
    struct SFiberStart
    {
        const std::function<void()>* body;
        void* caller;
    } start{&body, GetCurrentFiber()};
    void* fiber = CreateFiber(
        0,
        [](void* parameter) WINAPI
        {
            SFiberStart* s = static_cast<SFiberStart*>(parameter);
            (*s->body)();
            SwitchToFiber(s->caller);
        },
        &start);
    ASSERT_NE(nullptr, fiber);
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
}
}  // namespace

// The thread's values belong to the thread, not to the fiber that was running when they
// were made: the message handler, the language override, the error state and any value
// stay when the fiber is deleted, and when the thread turns back from a fiber into a thread.
TEST(ThreadObject, ValuesSetInAFiberStayWithTheThreadWhenTheFiberIsDeleted)
{
    CThreadObject<int> value;
    CRecordingHandler handler;
    int seen[2] = {};
    int language[2] = {};
    CMessageHandler* current[2] = {};
    bool noThrow[2] = {};
    RunOnThread(
        [&]
        {
            ConvertThreadToFiber(nullptr);
            CMessageHandlerSwitcher* switcher = nullptr;
            RunInFiber(
                [&]
                {
                    value.Value() = 7;  // the thread's first per-thread value
                    GetInterfaceLanguageOverride().Value() = 1;
                    switcher = new CMessageHandlerSwitcher(&handler, true);
                    SetNoThrowFlag(true);
                });
            seen[0] = value.Value();
            language[0] = GetInterfaceLanguageOverride().Value();
            current[0] = GetCurrentMessageHandler();
            noThrow[0] = IsNoThrowFlagSet();
            ConvertFiberToThread();
            seen[1] = value.Value();
            language[1] = GetInterfaceLanguageOverride().Value();
            current[1] = GetCurrentMessageHandler();
            noThrow[1] = IsNoThrowFlagSet();
            SetNoThrowFlag(false);
            delete switcher;
        });
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i == 0 ? "after the fiber was deleted" : "after the thread left its fibers");
        EXPECT_EQ(7, seen[i]);
        EXPECT_EQ(1, language[i]);
        EXPECT_EQ(&handler, current[i]);
        EXPECT_TRUE(noThrow[i]);
    }
}

// A fiber runs with the values of the thread that runs it: made on one thread and run on
// another, it reads and writes the second thread's values.
TEST(ThreadObject, AFiberMovedToAnotherThreadUsesThatThreadsValues)
{
    CThreadObject<int> value;
    void* fiber = nullptr;
    void* caller = nullptr;
    struct SMoved
    {
        CThreadObject<int>* value;
        void** caller;
        int seen;
    } moved{&value, &caller, -1};
    RunOnThread(
        [&]
        {
            ConvertThreadToFiber(nullptr);
            value.Value() = 1;
            fiber = CreateFiber(
                0,
                [](void* parameter) WINAPI
                {
                    SMoved* m = static_cast<SMoved*>(parameter);
                    m->seen = m->value->Value();
                    m->value->Value() = 5;
                    SwitchToFiber(*m->caller);
                },
                &moved);
            ConvertFiberToThread();
        });
    int ownAfter = -1;
    RunOnThread(
        [&]
        {
            value.Value() = 2;
            caller = ConvertThreadToFiber(nullptr);
            SwitchToFiber(fiber);
            DeleteFiber(fiber);
            ownAfter = value.Value();
            ConvertFiberToThread();
        });
    EXPECT_EQ(2, moved.seen);
    EXPECT_EQ(5, ownAfter);
}

// A thread that ends while a fiber it ran still exists leaves nothing behind, and
// deleting that fiber afterwards, on another thread, touches nothing of it.
TEST(ThreadObject, AThreadThatEndsBeforeItsFiberIsDeletedLeavesNothingBehind)
{
    CThreadObject<int> value;
    value.Value() = 1;
    struct SLeft
    {
        CThreadObject<int>* value;
        void* caller;
    };
    auto runAndLeaveAFiber = [&]
    {
        void* fiber = nullptr;
        RunOnThread(
            [&]
            {
                SLeft left{&value, ConvertThreadToFiber(nullptr)};
                fiber = CreateFiber(
                    0,
                    [](void* parameter) WINAPI
                    {
                        SLeft* l = static_cast<SLeft*>(parameter);
                        l->value->Value() = 3;
                        SwitchToFiber(l->caller);
                    },
                    &left);
                SwitchToFiber(fiber);
                ConvertFiberToThread();  // the thread's own fiber goes; the other stays
            });
        DeleteFiber(fiber);
    };
    runAndLeaveAFiber();  // the process heap has what a thread costs
    const int threads = 100;
    int before = CountProcessHeapBlocks();
    for (int i = 0; i < threads; ++i)
        runAndLeaveAFiber();
    int grown = CountProcessHeapBlocks() - before;
    EXPECT_LT(grown, threads / 4) << "blocks kept for " << threads << " ended threads";
    EXPECT_EQ(1, value.Value());
}

// Another thread deletes a fiber in which a running thread made its first value; the
// thread reads its values on. In a child process: losing them may crash.
TEST(ThreadObject, AFiberDeletedByAnotherThreadLeavesTheRunningThreadsValues)
{
    for (int run = 0; run < 3; ++run)
    {
        SChildResult child =
            RunChildProgram(L"zentoobjects_threadobject_child.exe", L"fiber-deleted-by-another-thread", true);
        EXPECT_EQ(0u, child.exitCode) << child.output;
        EXPECT_NE(std::string::npos, child.output.find("value 7 language 1 another 3")) << child.output;
        EXPECT_NE(std::string::npos, child.output.find("ended")) << child.output;
    }
}
