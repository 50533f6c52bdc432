#include "system/lock/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Vestrane::Lock::Event;

namespace {

// Sequences on one thread: 'S' sets, '0' is TimedWait(0) expecting a clear
// event, '1' is TimedWait(0) expecting the signal.
TEST(Event, AutoResetOnOneThread) {
    struct Case {
        const char* name;
        const char* steps;
    };
    const Case kCases[] = {
        {"created clear", "0"},
        {"set persists until one wait takes it", "S10"},
        {"setting a set event does not count twice", "SS10"},
        {"set again after the reset", "S1S10"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Event event;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            SCOPED_TRACE(step - c.steps);
            if (*step == 'S')
                event.Set();
            else
                EXPECT_EQ(*step == '1' ? &event : nullptr, event.TimedWait(0));
        }
    }
}

TEST(Event, WaitTakesASignalSetBefore) {
    Event event;
    event.Set();
    event.Wait();
    EXPECT_EQ(nullptr, event.TimedWait(0));
}

TEST(Event, SetReleasesAThreadBlockedInWait) {
    Event event;
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        event.Wait();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    event.Set();
    waiter.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(nullptr, event.TimedWait(0));   // the waiter consumed it
}

TEST(Event, TimedWaitIsReleasedBySetFromAnotherThread) {
    Event event;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_EQ(&event, event.TimedWait(60000));
    setter.join();
}

TEST(Event, TimedWaitOnAClearEventTimesOutAfterTheTime) {
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, event.TimedWait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// True once the thread `tid` of this process sleeps in the kernel (state 'S'),
// which for a thread whose next step is a wait means it is blocked in it.
bool WaitUntilAsleep(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int attempt = 0; attempt < 60000; ++attempt) {
        char line[512] = {};
        FILE* file = std::fopen(path.c_str(), "r");
        if (file != nullptr) {
            std::fgets(line, sizeof(line), file);
            std::fclose(file);
        }
        const char* end = std::strrchr(line, ')');   // the name may hold spaces
        if (end != nullptr && end[1] == ' ' && end[2] == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A set while a thread is blocked releases that thread and leaves the event
// clear, so a second set right after it is kept for the thread's next wait
// instead of being merged into the first.
TEST(Event, TwoSetsWhileAThreadWaitsAreBothSeen) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Event event;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> setsDone{false};
        Event* second = nullptr;
        std::thread waiter([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            event.Wait();
            while (!setsDone.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            second = event.TimedWait(0);
        });
        while (tid.load() == 0)
            std::this_thread::yield();
        EXPECT_TRUE(WaitUntilAsleep(tid.load()));
        event.Set();
        event.Set();
        setsDone = true;
        waiter.join();
        EXPECT_EQ(&event, second);
        EXPECT_EQ(nullptr, event.TimedWait(0));
    }
}

// Each Set releases at most one waiter: with 4 waiters and 4 sets spaced out,
// every waiter is released exactly once and no signal is left over.
TEST(Event, EachSignalReleasesOneWaiter) {
    Event event;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            event.Wait();
            ++released;
        });
    for (int i = 1; i <= 4; ++i) {
        event.Set();
        // Wait (generously) until one more waiter has taken it.
        for (int spin = 0; spin < 60000 && released.load() < i; ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(i, released.load());
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(nullptr, event.TimedWait(0));
}

TEST(EventDeathTest, UseOfADestroyedEventEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    Event event;
    Vestrane::Lock::EventDestroy(&event);
    EXPECT_DEATH(event.Set(), "Event_Win32.cpp\\(54\\).*success");
    EXPECT_DEATH(event.Wait(), "Event_Win32.cpp\\(71\\).*result == WAIT_OBJECT_0");
    EXPECT_DEATH(event.TimedWait(0), "Event_Win32.cpp\\(78\\).*WAIT_TIMEOUT");
    EXPECT_DEATH(Vestrane::Lock::EventDestroy(&event), "Event_Win32.cpp\\(47\\).*success");
}

} // namespace
