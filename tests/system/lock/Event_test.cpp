#include "system/lock/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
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
