// Thread pools: tasks with their own records, growth and its maximum, joining
// tasks, destruction while busy, and the default pool.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "system/lock/Event.h"
#include "system/thread/Thread.h"
#include "system/thread/ThreadLocalStorage.h"
#include "system/thread/ThreadPool.h"
#include "ThreadTestSupport.h"

namespace Thread = Vestrane::Thread;
namespace TLS = Vestrane::ThreadLocalStorage;
using Vestrane::Lock::Event;

namespace {

const Thread::Affinity kAll = {Thread::k_AffinityAllProcessors, 0};

using ThreadTest::OsThreadName;

// A task that reports its start, waits for `go` and records what it saw.
struct Task {
    Event started;
    Event go;
    std::atomic<bool> finished{false};
    Thread::ThreadRecord* current = nullptr;
    uint32_t threadId = 0;
    int exitCode = 0;

    static int Run(void* argument) {
        Task* self = static_cast<Task*>(argument);
        self->current = Thread::GetCurrent();
        self->threadId = Thread::CurrentThreadId();
        self->started.Set();
        self->go.Wait();
        Thread::Sleep(20);
        self->finished = true;
        return self->exitCode;
    }
};

TEST(ThreadPool, TaskHasItsOwnRecordAndJoinWaitsForIt) {
    Thread::ThreadPool pool(1, 0, kAll);
    Task task;
    task.exitCode = 7;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::RunOnPool(&pool, &Task::Run, &task, &record));
    ASSERT_NE(nullptr, record);
    task.started.Wait();
    EXPECT_TRUE(Thread::IsRunning(record));
    // Inside the task: the task's record, run by a worker, not the worker's own.
    EXPECT_EQ(record, task.current);
    ASSERT_NE(nullptr, record->worker);
    EXPECT_NE(record, record->worker->thread);
    EXPECT_EQ(record->worker->thread->threadId, task.threadId);
    EXPECT_EQ("Vestrane Thread", OsThreadName(task.threadId));

    task.go.Set();
    ASSERT_TRUE(Thread::Join(record));
    EXPECT_TRUE(task.finished);
    EXPECT_FALSE(Thread::IsRunning(record));
    EXPECT_EQ(7, record->exitCode);
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
}

TEST(ThreadPool, AWorkerIsReusedOnceIdle) {
    Thread::ThreadPool pool(1, 0, kAll);
    uint32_t ids[2] = {};
    for (uint32_t& id : ids) {
        Task task;
        task.go.Set();
        Thread::ThreadRecord* record = nullptr;
        ASSERT_TRUE(Thread::RunOnPool(&pool, &Task::Run, &task, &record));
        ASSERT_TRUE(Thread::Join(record));
        Thread::Release(record);
        id = task.threadId;
        // The worker goes back on the idle list just after its task ends.
        for (int i = 0; i < 10000 && pool.IdleCount() == 0; ++i)
            Thread::Sleep(1);
        EXPECT_EQ(1u, pool.IdleCount());
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(1u, pool.WorkerCount());
}

// Joining a task waits for that task only. Here the one worker takes a second
// task B as soon as A ends; B waits for the joiner of A to come back, so a
// join that waited for the worker instead of its task would hold B (and
// itself) until B gives up. Several rounds: who is woken first is the
// system's choice.
TEST(ThreadPool, JoinWaitsForItsTaskNotForTheWorkersNext) {
    Thread::ThreadPool pool(1, 1, kAll);
    struct Gate {
        static int WaitThenReturn(void* argument) {
            static_cast<Event*>(argument)->Wait();
            return 0;
        }
    };
    struct Next {
        Event joined;
        std::atomic<bool> gaveUp{false};
        static int Run(void* argument) {
            Next* self = static_cast<Next*>(argument);
            if (self->joined.TimedWait(5000) == nullptr)
                self->gaveUp = true;
            return 0;
        }
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Event gate;
        Next next;
        // The worker goes back on the idle list just after its last task ends.
        Thread::ThreadRecord* first = nullptr;
        while (!Thread::RunOnPool(&pool, &Gate::WaitThenReturn, &gate, &first))
            Thread::Sleep(0);
        std::thread joiner([&] {
            EXPECT_TRUE(Thread::Join(first));
            next.joined.Set();
        });
        Thread::Sleep(5);  // the joiner is most likely waiting by now
        gate.Set();
        Thread::ThreadRecord* second = nullptr;
        while (!Thread::RunOnPool(&pool, &Next::Run, &next, &second))
            Thread::Sleep(0);
        joiner.join();
        ASSERT_TRUE(Thread::Join(second));
        EXPECT_FALSE(next.gaveUp) << "the join of the first task waited for the second";
        Thread::Release(first);
        Thread::Release(second);
        if (next.gaveUp)
            break;
    }
}

TEST(ThreadPool, GrowsWhileBusyUpToItsMaximum) {
    struct Case {
        const char* name;
        uint32_t initial;
        uint32_t maximum;
        bool secondAccepted;
        uint32_t workersAfter;
    };
    const Case kCases[] = {
        {"no maximum: a second worker", 1, 0, true, 2},
        {"maximum reached: refused", 1, 1, false, 1},
        {"no initial worker: made on demand", 0, 0, true, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Thread::ThreadPool pool(c.initial, c.maximum, kAll);
        EXPECT_EQ(c.initial, pool.WorkerCount());
        Task first;
        Task second;
        Thread::ThreadRecord* firstRecord = nullptr;
        Thread::ThreadRecord* secondRecord = nullptr;
        ASSERT_TRUE(Thread::RunOnPool(&pool, &Task::Run, &first, &firstRecord));
        first.started.Wait();
        EXPECT_EQ(c.secondAccepted, Thread::RunOnPool(&pool, &Task::Run, &second, &secondRecord));
        EXPECT_EQ(c.workersAfter, pool.WorkerCount());
        if (c.secondAccepted) {
            second.started.Wait();
            EXPECT_NE(first.threadId, second.threadId);
            second.go.Set();
            Thread::Join(secondRecord);
        } else {
            EXPECT_EQ(nullptr, secondRecord);
        }
        first.go.Set();
        Thread::Join(firstRecord);
        Thread::Release(firstRecord);
        Thread::Release(secondRecord);
    }
}

TEST(ThreadPool, DestructionWaitsForTheRunningTaskAndJoinsEveryWorker) {
    const size_t before = Thread::LiveRecordCount();
    Task task;
    {
        Thread::ThreadPool pool(2, 0, kAll);
        ASSERT_TRUE(Thread::RunOnPoolDetached(&pool, &Task::Run, &task));
        task.started.Wait();
        task.go.Set();
    }
    EXPECT_TRUE(task.finished);
    EXPECT_EQ(before, Thread::LiveRecordCount());
}

// Workers, the first ones included, are core threads: their values do not use
// the foreign table and are destroyed once when the worker ends.
TEST(ThreadPool, WorkerValuesBelongToACoreThread) {
    static Vestrane::TLSSlot slot;
    static std::atomic<int> destroyed{0};
    destroyed = 0;
    ASSERT_TRUE(TLS::AllocSlotOnce(slot, [](void*) { destroyed.fetch_add(1); }));
    static int value;
    const int foreignBefore = TLS::ForeignEntryCount();
    std::atomic<int> foreignDuring{-1};
    {
        Thread::ThreadPool pool(1, 0, kAll);
        Thread::ThreadRecord* record = nullptr;
        ASSERT_TRUE(Thread::RunOnPool(&pool, [](void* argument) {
            TLS::SetValue(slot, &value);
            static_cast<std::atomic<int>*>(argument)->store(TLS::ForeignEntryCount());
            return 0;
        }, &foreignDuring, &record));
        Thread::Join(record);
        Thread::Release(record);
        EXPECT_EQ(0, destroyed.load());
    }
    EXPECT_EQ(foreignBefore, foreignDuring.load());
    EXPECT_EQ(1, destroyed.load());
}

TEST(ThreadPool, RunOnPoolRefusesANullProcedure) {
    Thread::ThreadPool pool(1, 0, kAll);
    Thread::ThreadRecord* record = reinterpret_cast<Thread::ThreadRecord*>(1);
    EXPECT_FALSE(Thread::RunOnPool(&pool, nullptr, nullptr, &record));
    EXPECT_EQ(nullptr, record);
}

// The default pool is made by the first task without a pool, with one worker;
// a second task while the first runs gets a second worker; the module's
// shutdown destroys it. In a child process: the shutdown is final.
TEST(ThreadPoolDeathTest, DefaultPoolIsMadeOnFirstUseAndGrows) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            bool ok = Thread::GetDefaultPool() == nullptr;
            static Task first;
            static Task second;
            ok = ok && Thread::RunOnPoolDetached(nullptr, &Task::Run, &first);
            Thread::ThreadPool* pool = Thread::GetDefaultPool();
            ok = ok && pool != nullptr && pool->WorkerCount() == 1;
            first.started.Wait();
            ok = ok && Thread::RunOnPoolDetached(nullptr, &Task::Run, &second);
            ok = ok && pool->WorkerCount() == 2;
            second.started.Wait();
            ok = ok && OsThreadName(first.threadId) == "Vestrane Thread";
            first.go.Set();
            second.go.Set();
            Thread::Shutdown();
            ok = ok && first.finished && second.finished && Thread::GetDefaultPool() == nullptr;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}


// Threads racing to make the default pool all end up on one pool, and every
// task they hand it runs.
TEST(ThreadPoolDeathTest, RacingFirstUsersShareOneDefaultPool) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            static std::atomic<int> ran{0};
            std::atomic<bool> go{false};
            std::atomic<int> refused{0};
            std::vector<std::thread> users;
            for (int i = 0; i < 8; ++i) {
                users.emplace_back([&] {
                    while (!go.load()) {
                    }
                    Thread::ThreadRecord* record = nullptr;
                    if (!Thread::RunOnPool(nullptr, [](void*) { ran.fetch_add(1); return 0; },
                                           nullptr, &record)) {
                        refused.fetch_add(1);
                        return;
                    }
                    Thread::Join(record);
                    Thread::Release(record);
                });
            }
            go.store(true);
            for (std::thread& user : users)
                user.join();
            bool ok = refused.load() == 0 && ran.load() == 8 && Thread::GetDefaultPool() != nullptr;
            Thread::Shutdown();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
