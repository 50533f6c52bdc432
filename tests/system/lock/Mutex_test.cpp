#include "system/lock/Mutex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

using Vestrane::Lock::AutoLock;
using Vestrane::Lock::Mutex;
using Vestrane::Lock::MutexDestroy;
using Vestrane::Lock::MutexEnter;
using Vestrane::Lock::MutexInit;
using Vestrane::Lock::MutexLeave;
using Vestrane::Lock::ScopedLock;

namespace {

// A mutex that is held by some thread: another thread's trylock fails.
bool HeldElsewhere(Mutex* mutex) {
    bool held = false;
    std::thread probe([&] {
        held = pthread_mutex_trylock(&mutex->handle) != 0;
        if (!held)
            pthread_mutex_unlock(&mutex->handle);
    });
    probe.join();
    return held;
}

TEST(Mutex, IsRecursiveAndReleasedAfterAsManyLeaves) {
    Mutex mutex;
    MutexInit(&mutex);
    MutexEnter(&mutex);
    MutexEnter(&mutex);
    MutexLeave(&mutex);
    EXPECT_TRUE(HeldElsewhere(&mutex));
    MutexLeave(&mutex);
    EXPECT_FALSE(HeldElsewhere(&mutex));
    MutexDestroy(&mutex);
    EXPECT_EQ(nullptr, mutex.debug);
}

TEST(Mutex, ExcludesOtherThreads) {
    Mutex mutex;
    mutex.Init();
    int64_t counter = 0;   // deliberately not atomic: only the mutex protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                AutoLock lock(&mutex);
                counter = counter + 1;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(8 * 20000, counter);
}

TEST(Mutex, ScopedLockEntersOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool take;
    };
    const Case kCases[] = {{"take", true}, {"do not take", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Mutex mutex;
        mutex.Init();
        {
            ScopedLock lock(&mutex, c.take);
            EXPECT_EQ(c.take, lock.IsLocked());
            EXPECT_EQ(c.take, HeldElsewhere(&mutex));
        }
        EXPECT_FALSE(HeldElsewhere(&mutex));
    }
}

TEST(Mutex, AutoLockLeavesOnException) {
    Mutex mutex;
    mutex.Init();
    try {
        AutoLock lock(mutex);
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(HeldElsewhere(&mutex));
}

TEST(Mutex, DestructorDestroysAndSecondDestroyIsHarmless) {
    alignas(Mutex) unsigned char storage[sizeof(Mutex)];
    Mutex* mutex = new (storage) Mutex;
    mutex->Init();
    MutexDestroy(mutex);
    MutexDestroy(mutex);
    mutex->~Mutex();
    EXPECT_EQ(nullptr, mutex->debug);
}

TEST(MutexDeathTest, UninitialisedOrDestroyedMutexEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* name;
        bool enter;            // else leave
        bool initThenDestroy;  // else zero-filled
        const char* where;
    };
    const Case kCases[] = {
        {"enter zeroed", true, false, "Mutex_Win32.cpp\\(41\\)"},
        {"leave zeroed", false, false, "Mutex_Win32.cpp\\(79\\)"},
        {"enter destroyed", true, true, "Mutex_Win32.cpp\\(41\\)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        static Mutex zeroed;   // a zero-filled static, as modules declare them
        std::memset(static_cast<void*>(&zeroed), 0, sizeof(zeroed));
        if (c.initThenDestroy) {
            zeroed.Init();
            zeroed.Destroy();
        }
        const std::string pattern = std::string(c.where) + ".*mutex.debug != NULL";
        if (c.enter)
            EXPECT_DEATH(MutexEnter(&zeroed), pattern);
        else
            EXPECT_DEATH(MutexLeave(&zeroed), pattern);
    }
}

} // namespace
