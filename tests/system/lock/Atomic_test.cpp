#include "system/lock/Atomic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

using namespace Vestrane;

namespace {

TEST(Atomic, IncrementAndDecrementReturnTheNewValue) {
    struct Case {
        int32_t start;
        int32_t afterIncrement;
        int32_t afterDecrement;   // of the start value
    };
    const Case kCases[] = {
        {0, 1, -1},
        {-1, 0, -2},
        {41, 42, 40},
        {INT32_MAX - 1, INT32_MAX, INT32_MAX - 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.start);
        int32_t word = c.start;
        EXPECT_EQ(c.afterIncrement, Atomic::Increment(&word));
        EXPECT_EQ(c.afterIncrement, word);
        word = c.start;
        EXPECT_EQ(c.afterDecrement, Atomic::Decrement(&word));
        EXPECT_EQ(c.afterDecrement, word);
    }
}

TEST(Atomic, CompareExchangeStoresOnlyOnAMatch) {
    struct Case {
        const char* name;
        int32_t target;
        int32_t expected;
        int32_t desired;
        bool stored;
    };
    const Case kCases[] = {
        {"match", 5, 5, 9, true},
        {"other value", 6, 5, 9, false},
        {"match zero", 0, 0, -1, true},
        {"desired equals target but expected differs", 9, 5, 9, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int32_t target = c.target;
        EXPECT_EQ(c.stored, Atomic::CompareExchange(c.expected, c.desired, &target));
        EXPECT_EQ(c.stored ? c.desired : c.target, target);
    }
}

TEST(Atomic, IncrementsFromManyThreadsAreNotLost) {
    int32_t word = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                Atomic::Increment(&word);
                Atomic::Increment(&word);
                Atomic::Decrement(&word);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(8 * 50000, word);
}

TEST(Atomic, CounterScopeKeepsTheNestingDepth) {
    int32_t depth = 0;
    {
        AtomicCounterScope outer(&depth);
        EXPECT_EQ(1, outer.Value());
        {
            AtomicCounterScope inner(&depth);
            EXPECT_EQ(2, inner.Value());
            EXPECT_EQ(2, depth);
        }
        EXPECT_EQ(1, depth);
    }
    EXPECT_EQ(0, depth);
}

// Every caller returns only after the one initialiser has finished, and the
// initialiser runs once however many threads race for it.
TEST(Atomic, OneTimeInitRunsOnceAndOthersWaitForIt) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Atomic::OneTimeInit once;
        std::atomic<int> runs{0};
        int value = 0;   // written by the initialiser, read by everyone after
        std::atomic<int> sawValue{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                Atomic::RunOnce(&once, [&] {
                    ++runs;
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    value = 42;
                });
                if (value == 42)
                    ++sawValue;
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(1, runs.load());
        EXPECT_EQ(8, sawValue.load());
        EXPECT_TRUE(Atomic::IsInitialized(&once));
    }
}

TEST(Atomic, OneTimeInitBeginAsksOnlyTheFirstCaller) {
    Atomic::OneTimeInit once;
    EXPECT_FALSE(Atomic::IsInitialized(&once));
    ASSERT_TRUE(Atomic::OneTimeInitBegin(&once));
    Atomic::OneTimeInitDone(&once);
    EXPECT_FALSE(Atomic::OneTimeInitBegin(&once));
    EXPECT_TRUE(Atomic::IsInitialized(&once));
}

} // namespace
