#include "system/lock/Time.h"
#include "system/lock/TimeSources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

using namespace Vestrane::Time;

namespace {

constexpr int64_t kSecond = 1000000000;

// ---- conversions ---------------------------------------------------------

TEST(Time, FromFileTimeClampsOutsideTheRangeThatFits) {
    struct Case {
        const char* name;
        uint64_t fileTime;
        Timestamp expected;
    };
    const Case kCases[] = {
        {"2000-01-01", 125911584000000000ull, 0},
        {"one tick later", 125911584000000001ull, 100},
        {"one tick earlier", 125911583999999999ull, -100},
        {"1601-01-01", 0, kTimestampMin},
        {"last that clamps low", 33677863631452241ull, kTimestampMin},
        {"first that fits", 33677863631452242ull, -9223372036854775800},
        {"last that fits", 218145304368547758ull, 9223372036854775800},
        {"first that clamps high", 218145304368547759ull, kTimestampMax},
        {"x100 would overflow", 200000000000000000ull, 7408841600000000000},
        {"largest file time", UINT64_MAX, kTimestampMax},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, FromFileTime(c.fileTime));
    }
}

TEST(Time, ToFileTimeRoundsDownToWholeTicks) {
    struct Case {
        Timestamp time;
        uint64_t expected;
    };
    const Case kCases[] = {
        {0, 125911584000000000ull},
        {99, 125911584000000000ull},
        {100, 125911584000000001ull},
        {-1, 125911583999999999ull},
        {-100, 125911583999999999ull},
        {-101, 125911583999999998ull},
        {kTimestampMin, 33677863631452241ull},
        {kTimestampMax, 218145304368547758ull},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(c.expected, ToFileTime(c.time));
        // Back again: the same time less its part below one tick, except where
        // the first tick clamps.
        if (c.time != kTimestampMin) {
            EXPECT_EQ(c.time - ((c.time % 100 + 100) % 100), FromFileTime(ToFileTime(c.time)));
        }
    }
}

TEST(Time, UnixTimeConversions) {
    struct Case {
        int64_t seconds;
        int64_t nanoseconds;
        Timestamp expected;
    };
    const Case kCases[] = {
        {946684800, 0, 0},
        {946684799, 999999999, -1},
        {0, 0, -946684800 * kSecond},
        {1709251200, 5, 762566400 * kSecond + 5},
        {INT64_MIN / 2, 0, kTimestampMin},
        {INT64_MAX / 2, 0, kTimestampMax},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(c.expected, FromUnixTime(c.seconds, c.nanoseconds));
        if (c.expected != kTimestampMin && c.expected != kTimestampMax) {
            int64_t seconds = 0, nanoseconds = 0;
            ToUnixTime(c.expected, &seconds, &nanoseconds);
            EXPECT_EQ(c.seconds, seconds);
            EXPECT_EQ(c.nanoseconds, nanoseconds);
        }
    }
}

// ---- calendar ------------------------------------------------------------

struct DateCase {
    const char* name;
    Timestamp time;
    Date date;   // year, month, day, h, m, s, ns, day of week, day of year
};

const DateCase kDateCases[] = {
    {"one ns before 2000", -1, {1999, 12, 31, 23, 59, 59, 999999999, 5, 364}},
    {"2000-01-01", 0, {2000, 1, 1, 0, 0, 0, 0, 6, 0}},
    {"smallest", kTimestampMin, {1707, 9, 22, 0, 12, 43, 145224192, 4, 264}},
    {"largest", kTimestampMax, {2292, 4, 10, 23, 47, 16, 854775807, 0, 100}},
    {"1 March 2000 (leap, /400)", 5184000 * kSecond, {2000, 3, 1, 0, 0, 0, 0, 3, 60}},
    {"1 March 2024 (leap)", 762566400 * kSecond, {2024, 3, 1, 0, 0, 0, 0, 5, 60}},
    {"1 March 1900 (not leap, /100)", -3150576000 * kSecond, {1900, 3, 1, 0, 0, 0, 0, 4, 59}},
    {"1 March 2100 (not leap, /100)", 3160857600 * kSecond, {2100, 3, 1, 0, 0, 0, 0, 1, 59}},
    {"29 Feb 2024 noon", (762566400 - 43200) * kSecond + 7, {2024, 2, 29, 12, 0, 0, 7, 4, 59}},
    {"31 Dec 2024 (leap)", (762566400 + 305 * 86400) * kSecond, {2024, 12, 31, 0, 0, 0, 0, 2, 365}},
};

void ExpectDate(const Date& expected, const Date& actual) {
    EXPECT_EQ(expected.year, actual.year);
    EXPECT_EQ(expected.month, actual.month);
    EXPECT_EQ(expected.day, actual.day);
    EXPECT_EQ(expected.hour, actual.hour);
    EXPECT_EQ(expected.minute, actual.minute);
    EXPECT_EQ(expected.second, actual.second);
    EXPECT_EQ(expected.nanosecond, actual.nanosecond);
    EXPECT_EQ(expected.dayOfWeek, actual.dayOfWeek);
    EXPECT_EQ(expected.dayOfYear, actual.dayOfYear);
}

TEST(Time, ToDate) {
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(c.name);
        Date date;
        ToDate(c.time, &date);
        ExpectDate(c.date, date);
    }
}

TEST(Time, FromDateInvertsToDate) {
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.time, FromDate(&c.date));
    }
    const Timestamp kSamples[] = {1, kTimestampMin + 1, kTimestampMax - 1, 123456789012345678,
                                  -987654321987654321, 86400 * kSecond - 1};
    for (Timestamp t : kSamples) {
        SCOPED_TRACE(t);
        Date date;
        ToDate(t, &date);
        EXPECT_EQ(t, FromDate(&date));
    }
}

TEST(Time, FromDateOutsideTheRangeOrInvalid) {
    struct Case {
        const char* name;
        Date date;
        Timestamp expected;
    };
    const Case kCases[] = {
        {"before 1601", {1600, 12, 31, 23, 59, 59, 0, 0, 0}, kTimestampMin},
        {"1601, before the range that fits", {1601, 1, 1, 0, 0, 0, 0, 0, 0}, kTimestampMin},
        {"first second of the range, before its start", {1707, 9, 22, 0, 12, 43, 145224191, 0, 0}, kTimestampMin},
        {"after the range that fits", {2292, 4, 10, 23, 47, 16, 854775808, 0, 0}, kTimestampMax},
        {"last second plus a large ns", {2292, 4, 10, 23, 47, 16, 999999999, 0, 0}, kTimestampMax},
        {"year 30827", {30827, 12, 31, 23, 59, 59, 0, 0, 0}, kTimestampMax},
        {"after year 30827", {30828, 1, 1, 0, 0, 0, 0, 0, 0}, kTimestampMax},
        {"30 February", {2024, 2, 30, 0, 0, 0, 0, 0, 0}, kTimestampMin},
        {"29 February 1900", {1900, 2, 29, 0, 0, 0, 0, 0, 0}, kTimestampMin},
        {"31 April", {2024, 4, 31, 0, 0, 0, 0, 0, 0}, kTimestampMin},
        {"month 13", {2024, 13, 1, 0, 0, 0, 0, 0, 0}, kTimestampMin},
        {"month 0", {2024, 0, 1, 0, 0, 0, 0, 0, 0}, kTimestampMin},
        {"day 0", {2024, 1, 0, 0, 0, 0, 0, 0, 0}, kTimestampMin},
        {"hour 24", {2024, 1, 1, 24, 0, 0, 0, 0, 0}, kTimestampMin},
        {"minute 60", {2024, 1, 1, 0, 60, 0, 0, 0, 0}, kTimestampMin},
        {"second 60", {2024, 1, 1, 0, 0, 60, 0, 0, 0}, kTimestampMin},
        {"negative nanosecond", {2024, 1, 1, 0, 0, 0, -1, 0, 0}, kTimestampMin},
        {"nanosecond 10^9", {2024, 1, 1, 0, 0, 0, 1000000000, 0, 0}, kTimestampMin},
        {"29 February 2000 is valid", {2000, 2, 29, 0, 0, 0, 0, 0, 0}, 59 * 86400 * kSecond},
        {"day of week and year are ignored", {2000, 1, 1, 0, 0, 1, 0, 3, 200}, kSecond},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, FromDate(&c.date));
    }
}

// ---- counters and the time base, with injected sources -------------------

struct FakeClock {
    bool hasCounter = true;
    int64_t frequency = 1000;
    std::atomic<int64_t> counter{0};
    std::deque<int64_t> counters;   // when not empty: readings in turn, the last one repeats
    bool calibrate = false;
    uint64_t fileTime = kFileTimeOf2000;
    std::deque<uint32_t> ticks;
    std::atomic<int> frequencyCalls{0};
    int frequencyDelayMs = 0;
};

FakeClock* g_clock = nullptr;

ClockSources g_fakeSources = {
    [](int64_t* frequency) {
        ++g_clock->frequencyCalls;
        if (g_clock->frequencyDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_clock->frequencyDelayMs));
        *frequency = g_clock->frequency;
        return g_clock->hasCounter;
    },
    [] {
        if (g_clock->counters.empty())
            return g_clock->counter.load();
        int64_t reading = g_clock->counters.front();
        if (g_clock->counters.size() > 1)
            g_clock->counters.pop_front();
        return reading;
    },
    [] {
        uint32_t reading = g_clock->ticks.front();
        if (g_clock->ticks.size() > 1)
            g_clock->ticks.pop_front();
        return reading;
    },
    [] { return g_clock->fileTime; },
    false,
};

class TimeSourcesTest : public testing::Test {
protected:
    void Install() {
        g_clock = &m_clock;
        g_fakeSources.calibrate = m_clock.calibrate;
        SetClockSources(&g_fakeSources);
    }
    void TearDown() override {
        SetClockSources(nullptr);
        g_clock = nullptr;
    }
    FakeClock m_clock;
};

TEST_F(TimeSourcesTest, TickCountExtendsAcrossWraps) {
    m_clock.ticks = {0xFFFFFFF0u, 0x10u, 0x20u, 0x20u, 0x5u};
    Install();
    const uint64_t kExpected[] = {0xFFFFFFF0ull, 0x100000010ull, 0x100000020ull, 0x100000020ull, 0x200000005ull};
    for (uint64_t expected : kExpected)
        EXPECT_EQ(expected, TickCount64());
}

// Readings from a clock that only moves forward never look like a wrap, however
// many threads read it at once: each reading must be taken in turn with the
// comparison against the previous one.
TEST(Time, TickCountFromManyThreadsNeverInventsAWrap) {
    static std::atomic<uint32_t> s_tick;
    s_tick = 0;
    ClockSources sources = SystemClockSources();
    sources.tickCount = [] { return s_tick.fetch_add(1); };
    SetClockSources(&sources);
    std::atomic<int> jumps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                if (TickCount64() >> 32 != 0)
                    ++jumps;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    SetClockSources(nullptr);
    EXPECT_EQ(0, jumps.load());
}

TEST_F(TimeSourcesTest, TrustedCounterDrivesNowAndTheCounters) {
    m_clock.frequency = 1000;   // one tick per millisecond
    m_clock.counter = 50000;
    m_clock.fileTime = kFileTimeOf2000 + 10 * 10000000ull;   // 2000-01-01 00:00:10
    Install();
    EXPECT_EQ(10 * kSecond, Now());   // builds the time base: the calibration pair
    m_clock.counter = 52500;
    m_clock.fileTime = 0;              // the system time is no longer read
    EXPECT_EQ(12500 * int64_t(1000000), Now());
    EXPECT_EQ(52500u, Milliseconds());
    EXPECT_EQ(52u, Seconds());
    EXPECT_EQ(1, m_clock.frequencyCalls.load());
}

TEST_F(TimeSourcesTest, WithoutACounterTheSystemTimeAndTickCountServe) {
    m_clock.hasCounter = false;
    m_clock.fileTime = kFileTimeOf2000 + 12345;
    m_clock.ticks = {7000u, 0x10u};
    Install();
    EXPECT_EQ(1234500, Now());
    EXPECT_EQ(7000u, Milliseconds());
    EXPECT_EQ(0x100000010ull / 1000, Seconds());
}

// The counter runs at 1000 ticks per second, so its readings are milliseconds:
// a trusted counter makes Milliseconds() the counter reading, an untrusted one
// the tick count.
TEST(Time, CalibrationTrustsTheCounterWhenOneTrialAgrees) {
    struct Case {
        const char* name;
        std::deque<uint32_t> ticks;      // the first reading, then one per counter reading
        std::deque<int64_t> counters;
        uint64_t milliseconds;
    };
    const Case kCases[] = {
        {"first trial agrees", {100, 100, 116, 132}, {5000, 5016, 5032}, 5032},
        {"three trials 50% off", {100, 116, 132, 148, 164}, {5000, 5024, 5048, 5072}, 164},
        {"third trial agrees", {100, 116, 132, 148, 164}, {5000, 5024, 5048, 5064}, 5064},
        {"counter stands still", {100, 116, 132, 148, 164}, {5000, 5000, 5000, 5000}, 164},
        {"error just below 0.1", {100, 200, 300}, {5000, 5111}, 5111},
        {"error just above 0.1", {100, 200, 300, 400, 500}, {5000, 5112, 5224, 5336}, 500},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        clock.calibrate = true;
        clock.ticks = c.ticks;
        clock.counters = c.counters;
        g_clock = &clock;
        g_fakeSources.calibrate = true;
        SetClockSources(&g_fakeSources);
        EXPECT_EQ(c.milliseconds, Milliseconds());
        SetClockSources(nullptr);
        g_clock = nullptr;
    }
}

TEST_F(TimeSourcesTest, TimeBaseIsBuiltOnceByRacingFirstCallers) {
    m_clock.frequencyDelayMs = 5;
    m_clock.counter = 1000;
    Install();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            if (Now() != 0)
                ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(1, m_clock.frequencyCalls.load());
    EXPECT_EQ(0, wrong.load());
}

// The module's shutdown leaves the time base alone: threads still running
// while the program exits go on reading the clock from it.
TEST_F(TimeSourcesTest, ShutdownKeepsTheTimeBase) {
    m_clock.counter = 1000;
    Install();
    EXPECT_EQ(0, Now());
    Shutdown();
    m_clock.counter = 4000;
    m_clock.fileTime = kFileTimeOf2000 + 10000000ull;   // one second: not looked at again
    EXPECT_EQ(3 * kSecond, Now());   // 3000 ticks at 1000 per second, from the same calibration
    EXPECT_EQ(1, m_clock.frequencyCalls.load());
}

// ---- the system's clock ----------------------------------------------------

TEST(Time, SystemClockAgreesWithTheRealTimeClock) {
    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    const Timestamp expected = FromUnixTime(real.tv_sec, real.tv_nsec);
    const Timestamp now = Now();
    EXPECT_LT(std::llabs(now - expected), 5 * kSecond);

    const uint64_t msBefore = Milliseconds();
    const uint64_t ticksBefore = TickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(Milliseconds() - msBefore, 30u);
    EXPECT_GE(TickCount64() - ticksBefore, 29u);   // whole-millisecond readings
    EXPECT_GE(Now() - now, 30 * 1000000);
    EXPECT_LE(Seconds(), Milliseconds() / 1000 + 1);
}

} // namespace
