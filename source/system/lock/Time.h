#pragma once
// Vestrane::Time: the core library's clock.
//
// A Timestamp is a signed 64-bit count of nanoseconds since 2000-01-01
// 00:00:00 UTC. The smallest value stands for a time before the representable
// range (and for "never"), the largest for one after it. A file time is a
// count of 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.

#include <cstdint>

namespace Vestrane {
namespace Time {

typedef int64_t Timestamp;

constexpr Timestamp kTimestampMin = INT64_MIN;
constexpr Timestamp kTimestampMax = INT64_MAX;

// File time of 2000-01-01 00:00:00 UTC.
constexpr uint64_t kFileTimeOf2000 = 125911584000000000ull;

// Calendar form of a Timestamp, always UTC.
struct Date {
    int32_t year;
    int32_t month;        // 1-12
    int32_t day;          // 1-31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t nanosecond;   // 0-999999999
    int32_t dayOfWeek;    // 0 = Sunday
    int32_t dayOfYear;    // 0-based
};

// File time -> Timestamp, clamped to the smallest / largest Timestamp outside
// the range that fits.
Timestamp FromFileTime(uint64_t fileTime);
// Timestamp -> file time: floor(ns / 100) + kFileTimeOf2000.
uint64_t ToFileTime(Timestamp time);

// Seconds and nanoseconds since 1970-01-01 00:00:00 UTC (a system time) <->
// Timestamp, clamped like FromFileTime.
Timestamp FromUnixTime(int64_t seconds, int64_t nanoseconds);
void ToUnixTime(Timestamp time, int64_t* seconds, int64_t* nanoseconds);

void ToDate(Timestamp time, Date* date);
// Year, month, day, hour, minute, second and nanosecond of `date` (day of week
// and day of year are ignored), clamped to the smallest / largest Timestamp
// outside the range that fits. A date before 1601 gives the smallest
// Timestamp, one after 30827 the largest; an invalid date (month 13,
// 30 February, hour 24, second 60, nanosecond outside 0-999999999) gives the
// smallest Timestamp.
Timestamp FromDate(const Date* date);

// The current time.
Timestamp Now();
// Monotonic counters with an arbitrary origin, for intervals only.
uint64_t Milliseconds();
uint64_t Seconds();
// The system's 32-bit millisecond tick count extended to 64 bits.
uint64_t TickCount64();

// The Vestrane::Time module's shutdown callback. The time base stays: it
// lives in static storage, so a thread still reading the clock while the
// program exits never reads freed memory.
void Shutdown();

} // namespace Time
} // namespace Vestrane
