// Threads: records and their single free, joining, the current thread's
// record, names, affinity and priorities.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/lock/Event.h"
#include "system/lock/Processor.h"
#include "system/thread/Thread.h"
#include "system/thread/ThreadPool.h"
#include "ThreadTestSupport.h"

namespace Thread = Vestrane::Thread;
using Vestrane::Lock::Event;

namespace {

using ThreadTest::OsThreadName;

// A thread body that waits for `go`, records what it saw and returns `exitCode`.
struct Worker {
    Event go;
    Event started;
    int exitCode = 0;
    std::atomic<bool> finished{false};
    Thread::ThreadRecord* current = nullptr;
    std::string osName;

    static int Run(void* argument) {
        Worker* self = static_cast<Worker*>(argument);
        self->current = Thread::GetCurrent();
        self->osName = OsThreadName(Thread::CurrentThreadId());
        self->started.Set();
        self->go.Wait();
        self->finished = true;
        return self->exitCode;
    }
};

TEST(Thread, ExitCodeAndTheRecordIsFreedOnceWhicheverSideLetsGoLast) {
    struct Case {
        const char* name;
        bool releaseBeforeEnd;
        uint32_t stackSize;
    };
    const Case kCases[] = {
        {"creator releases first", true, 0},
        {"thread ends first", false, 0},
        {"small stack", false, 0x10000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t before = Thread::LiveRecordCount();
        Worker worker;
        worker.exitCode = 7;
        Thread::ThreadRecord* record = nullptr;
        ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, "exit code", 0, c.stackSize));
        ASSERT_NE(nullptr, record);
        worker.started.Wait();
        EXPECT_TRUE(Thread::IsRunning(record));
        EXPECT_EQ(before + 1, Thread::LiveRecordCount());
        if (c.releaseBeforeEnd) {
            Thread::Release(record);
            worker.go.Set();
        } else {
            worker.go.Set();
            ASSERT_TRUE(Thread::Join(record));
            EXPECT_FALSE(Thread::IsRunning(record));
            EXPECT_EQ(7, record->exitCode);
            Thread::Release(record);
        }
        // The thread drops its reference as it ends.
        for (int i = 0; i < 10000 && Thread::LiveRecordCount() != before; ++i)
            Thread::Sleep(1);
        EXPECT_EQ(before, Thread::LiveRecordCount());
    }
}

TEST(Thread, JoinReturnsOnceTheThreadHasEnded) {
    EXPECT_TRUE(Thread::Join(nullptr));

    Worker worker;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, "join"));
    // Several joiners at once; each returns only after the thread has ended.
    std::vector<std::thread> joiners;
    std::atomic<int> sawFinished{0};
    for (int i = 0; i < 3; ++i) {
        joiners.emplace_back([&] {
            if (Thread::Join(record) && worker.finished)
                sawFinished.fetch_add(1);
        });
    }
    worker.started.Wait();
    Thread::Sleep(20);
    EXPECT_EQ(0, sawFinished.load());
    worker.go.Set();
    for (std::thread& joiner : joiners)
        joiner.join();
    EXPECT_EQ(3, sawFinished.load());
    // A finished record joins at once, also again.
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
}

TEST(Thread, ASelfJoinFailsInsteadOfHanging) {
    struct SelfJoin {
        static int Run(void*) { return Thread::Join(Thread::GetCurrent()) ? 1 : 2; }
    };
    for (bool onPool : {false, true}) {
        SCOPED_TRACE(onPool ? "pool task" : "thread");
        Thread::ThreadPool pool(1, 0, {Thread::k_AffinityAllProcessors, 0});
        Thread::ThreadRecord* record = nullptr;
        if (onPool)
            ASSERT_TRUE(Thread::RunOnPool(&pool, &SelfJoin::Run, nullptr, &record));
        else
            ASSERT_TRUE(Thread::Create(&SelfJoin::Run, nullptr, &record, "self join"));
        ASSERT_TRUE(Thread::Join(record));
        EXPECT_EQ(2, record->exitCode);
        Thread::Release(record);
    }
}

TEST(Thread, GetCurrentByKindOfThread) {
    Thread::ThreadRecord* main = Thread::GetCurrent();
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(nullptr, main->handle);
    EXPECT_STREQ("", main->name);
    EXPECT_TRUE(Thread::IsRunning(main));

    Worker worker;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, "current"));
    worker.go.Set();
    ASSERT_TRUE(Thread::Join(record));
    EXPECT_EQ(record, worker.current);
    Thread::Release(record);

    Thread::ThreadRecord* foreign = main;
    std::thread thread([&] { foreign = Thread::GetCurrent(); });
    thread.join();
    EXPECT_EQ(nullptr, foreign);
}

TEST(Thread, NamesAreVisibleToTheSystemCutTo15Bytes) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case kCases[] = {
        {"short", "short"},
        {"exactly15chars!", "exactly15chars!"},
        {"Vestrane Thread Pool Worker", "Vestrane Thread"},
        {"Corvana Backend Internal Command Thread", "Corvana Backend"},
        {"", "Unnamed Thread"},  // not the creator's name
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Worker worker;
        Thread::ThreadRecord* record = nullptr;
        ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, c.name));
        EXPECT_STREQ(c.name, record->name);
        EXPECT_NE(0u, record->threadId);
        worker.go.Set();
        ASSERT_TRUE(Thread::Join(record));
        EXPECT_EQ(c.expected, worker.osName);
        Thread::Release(record);
    }
}

TEST(Thread, SetDebuggerNameNamesAnotherThread) {
    Worker worker;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, "before"));
    worker.started.Wait();
    Thread::SetDebuggerName("Vestrane Log Thread", record->threadId);
    EXPECT_EQ("Vestrane Log Th", OsThreadName(record->threadId));
    worker.go.Set();
    Thread::Join(record);
    Thread::Release(record);
}

TEST(Thread, AffinityAcceptsOnlyProcessorsTheProcessHas) {
    const int32_t count = static_cast<int32_t>(Thread::GetProcessorCount());
    struct Case {
        const char* name;
        Thread::Affinity affinity;
        bool accepted;
    };
    const Case kCases[] = {
        {"one processor: the first", {Thread::k_AffinityOneProcessor, 0}, true},
        {"one processor: the count itself", {Thread::k_AffinityOneProcessor, count}, false},
        {"one processor: negative", {Thread::k_AffinityOneProcessor, -1}, false},
        {"all processors", {Thread::k_AffinityAllProcessors, 0}, true},
        {"unknown kind", {5, 0}, false},
    };
    Worker worker;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, "affinity"));
    const Thread::Affinity marker = {Thread::k_AffinityAllProcessors, 0};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Thread::SetAffinity(record, marker));
        EXPECT_EQ(c.accepted, Thread::SetAffinity(record, c.affinity));
        Thread::Affinity stored = {-1, -1};
        ASSERT_TRUE(Thread::CopyAffinity(record, &stored));
        const Thread::Affinity expected = c.accepted ? c.affinity : marker;
        EXPECT_EQ(expected.kind, stored.kind);
        EXPECT_EQ(expected.value, stored.value);
    }
    // Neither the main thread's record nor a missing one has a thread to bind.
    EXPECT_FALSE(Thread::SetAffinity(nullptr, marker));
    EXPECT_FALSE(Thread::SetAffinity(Thread::GetCurrent(), marker));
    worker.go.Set();
    Thread::Join(record);
    Thread::Release(record);
}

TEST(Thread, PriorityLevels) {
    Worker worker;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, "priority"));
    worker.started.Wait();

    int level = -1;
    Thread::GetPriority(record, &level);
    EXPECT_EQ(Thread::k_PriorityNormal, level);
    for (int bad : {-1, 7}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Thread::SetPriority(record, bad));
    }
    // Lowering is always allowed; it reads back as the level set.
    ASSERT_TRUE(Thread::SetPriority(record, Thread::k_PriorityBelowNormal));
    Thread::GetPriority(record, &level);
    EXPECT_EQ(Thread::k_PriorityBelowNormal, level);
    EXPECT_EQ(Thread::k_PriorityBelowNormal, record->priority);
    // Raising needs privileges: either it works or nothing changes.
    const bool raised = Thread::SetPriority(record, Thread::k_PriorityHighest);
    Thread::GetPriority(record, &level);
    EXPECT_EQ(raised ? Thread::k_PriorityHighest : Thread::k_PriorityBelowNormal, level);
    EXPECT_EQ(level, record->priority);

    worker.go.Set();
    Thread::Join(record);
    // A finished thread has no priority to set.
    EXPECT_FALSE(Thread::SetPriority(record, Thread::k_PriorityIdle));
    Thread::Release(record);
}

// Once a thread has ended, binding it or changing its priority is refused and
// touches no other thread (the system would take an ended thread's binding for
// the caller's own).
TEST(Thread, AnEndedThreadIsNeitherBoundNorReprioritised) {
    cpu_set_t callerBefore;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof callerBefore, &callerBefore));
    struct Quick {
        static int Run(void*) { return 0; }
    };
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Quick::Run, nullptr, &record, "quick"));
    // Not joined: wait until the system has let the thread go.
    const std::string task = "/proc/self/task/" + std::to_string(record->threadId);
    struct stat info;
    for (int i = 0; i < 10000 && (Thread::IsRunning(record) || stat(task.c_str(), &info) == 0); ++i)
        Thread::Sleep(1);
    ASSERT_FALSE(Thread::IsRunning(record));
    ASSERT_NE(0, stat(task.c_str(), &info));

    EXPECT_FALSE(Thread::SetAffinity(record, {Thread::k_AffinityOneProcessor, 0}));
    EXPECT_FALSE(Thread::SetPriority(record, Thread::k_PriorityIdle));
    cpu_set_t callerAfter;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof callerAfter, &callerAfter));
    EXPECT_TRUE(CPU_EQUAL(&callerBefore, &callerAfter));
    sched_setaffinity(0, sizeof callerBefore, &callerBefore);
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
}

// A process started at a lower priority: its threads start at the normal level
// and the other levels keep their steps from there. Runs the priority test in
// a child copy of this program started with a higher nice value.
TEST(Thread, PriorityLevelsAreRelativeToTheProcessPriority) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(0, errno);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        setpriority(PRIO_PROCESS, 0, nice + 5 > 19 ? 19 : nice + 5);
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=Thread.PriorityLevels", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(Thread, DescribeWritesHandleIdProcedureArgumentAndName) {
    Worker worker;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Worker::Run, &worker, &record, "described"));
    std::ostringstream text;
    Thread::Describe(record, text);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "threadHandle=[0-9A-F]{16}, threadId=%u, threadFunc=[0-9A-F]{16}, "
                  "threadParam=%016llX, name=\"described\"",
                  record->threadId, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&worker)));
    EXPECT_TRUE(std::regex_match(text.str(), std::regex(expected))) << text.str();
    worker.go.Set();
    Thread::Join(record);
    Thread::Release(record);
}

TEST(Thread, CreateRefusesWhatItCannotRun) {
    const size_t before = Thread::LiveRecordCount();
    Thread::ThreadRecord* record = reinterpret_cast<Thread::ThreadRecord*>(1);
    EXPECT_FALSE(Thread::Create(nullptr, nullptr, &record, "no procedure"));
    EXPECT_EQ(nullptr, record);
    record = reinterpret_cast<Thread::ThreadRecord*>(1);
    EXPECT_FALSE(Thread::Create(&Worker::Run, nullptr, &record, "flags", 4));
    EXPECT_EQ(nullptr, record);
    EXPECT_EQ(before, Thread::LiveRecordCount());
}

} // namespace
