// The clock: Timestamp conversions, the calendar, the time base and the
// monotonic counters.

#include "system/lock/Time.h"

#include "system/lock/Atomic.h"
#include "system/lock/TimeSources.h"

#include <atomic>
#include <cstdlib>

namespace Vestrane {
namespace Time {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 to 2000-01-01.
constexpr int64_t kDaysFrom1970To2000 = 10957;
// Seconds from 1970-01-01 to 2000-01-01.
constexpr int64_t kSecondsFrom1970To2000 = kDaysFrom1970To2000 * kSecondsPerDay;

// File times at or below this give the smallest Timestamp, above the largest
// the largest: the range whose nanosecond count fits in 64 bits.
constexpr uint64_t kFileTimeLowest = 33677863631452241ull;
constexpr uint64_t kFileTimeHighest = 218145304368547758ull;

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int64_t FloorDivide(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if ((value % divisor) != 0 && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

int64_t FloorModulo(int64_t value, int64_t divisor) {
    int64_t remainder = value % divisor;
    if (remainder != 0 && ((remainder < 0) != (divisor < 0)))
        remainder += divisor;
    return remainder;
}

Timestamp Clamp(__int128 value) {
    if (value < static_cast<__int128>(kTimestampMin))
        return kTimestampMin;
    if (value > static_cast<__int128>(kTimestampMax))
        return kTimestampMax;
    return static_cast<Timestamp>(value);
}

bool IsLeapYear(int64_t year) { return (year % 400) == 0 || ((year % 4) == 0 && (year % 100) != 0); }

int DaysInMonth(int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = FloorDivide(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
    days += 719468;
    const int64_t era = FloorDivide(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

// The time base: how counter readings become times. Built once, on first use,
// in static storage that is never freed: threads still running while the
// program exits read the clock after every module has shut down.
struct TimeBase {
    double nanosecondsPerTick;
    double microsecondsPerTick;
    double millisecondsPerTick;
    double secondsPerTick;
    bool counterTrusted;
    int64_t frequency;
    int64_t calibrationCounter;
    Timestamp calibrationTime;
};

std::atomic<const ClockSources*> s_sources{nullptr};
TimeBase s_timeBase;
Atomic::OneTimeInit s_timeBaseOnce;
TickExtender s_tickExtender;

const ClockSources& Sources() {
    const ClockSources* sources = s_sources.load(std::memory_order_acquire);
    return sources != nullptr ? *sources : SystemClockSources();
}

void BuildTimeBase(TimeBase* base) {
    const ClockSources& sources = Sources();
    *base = TimeBase{};
    int64_t frequency = 0;
    if (sources.counterFrequency(&frequency) && frequency > 0 &&
        (!sources.calibrate || CalibrateCounter(sources, frequency))) {
        base->counterTrusted = true;
        base->frequency = frequency;
        base->calibrationCounter = sources.counter();
        base->calibrationTime = FromFileTime(sources.systemFileTime());
        const double f = static_cast<double>(frequency);
        base->nanosecondsPerTick = 1e9 / f;
        base->microsecondsPerTick = 1e6 / f;
        base->millisecondsPerTick = 1e3 / f;
        base->secondsPerTick = 1.0 / f;
    }
}

// The time base, built on first use; published by the one-time record, so a
// reader never sees a partly built one.
const TimeBase* GetTimeBase() {
    Atomic::RunOnce(&s_timeBaseOnce, [] { BuildTimeBase(&s_timeBase); });
    return &s_timeBase;
}

} // namespace

bool CalibrateCounter(const ClockSources& sources, int64_t frequency) {
    if (frequency <= 0)
        return false;
    // Start on a tick boundary.
    const uint32_t first = sources.tickCount();
    uint32_t previousTick;
    int64_t previousCounter;
    do {
        previousTick = sources.tickCount();
        previousCounter = sources.counter();
    } while (previousTick == first);
    for (int trial = 0; trial < 3; ++trial) {
        uint32_t tick;
        int64_t counter;
        do {
            tick = sources.tickCount();
            counter = sources.counter();
        } while (tick == previousTick);
        const double counterSeconds = static_cast<double>(counter - previousCounter) / static_cast<double>(frequency);
        const double tickSeconds = static_cast<uint32_t>(tick - previousTick) / 1000.0;
        if (counterSeconds > 0) {
            const double error = (counterSeconds > tickSeconds ? counterSeconds - tickSeconds : tickSeconds - counterSeconds) /
                                 counterSeconds;
            if (error < 0.1)
                return true;
        }
        previousTick = tick;
        previousCounter = counter;
    }
    return false;
}

Timestamp FromFileTime(uint64_t fileTime) {
    // Compare before any arithmetic: fileTime x 100 does not fit in 64 bits
    // for most of the range.
    if (fileTime <= kFileTimeLowest)
        return kTimestampMin;
    if (fileTime > kFileTimeHighest)
        return kTimestampMax;
    return (static_cast<int64_t>(fileTime) - static_cast<int64_t>(kFileTimeOf2000)) * 100;
}

uint64_t ToFileTime(Timestamp time) {
    // Never negative: the smallest Timestamp is a file time of about 3.4e16.
    return static_cast<uint64_t>(FloorDivide(time, 100) + static_cast<int64_t>(kFileTimeOf2000));
}

Timestamp FromUnixTime(int64_t seconds, int64_t nanoseconds) {
    __int128 value = (static_cast<__int128>(seconds) - kSecondsFrom1970To2000) * kNanosecondsPerSecond + nanoseconds;
    return Clamp(value);
}

void ToUnixTime(Timestamp time, int64_t* seconds, int64_t* nanoseconds) {
    *seconds = FloorDivide(time, kNanosecondsPerSecond) + kSecondsFrom1970To2000;
    *nanoseconds = FloorModulo(time, kNanosecondsPerSecond);
}

void ToDate(Timestamp time, Date* date) {
    const int64_t seconds = FloorDivide(time, kNanosecondsPerSecond);
    const int64_t days = FloorDivide(seconds, kSecondsPerDay);
    const int64_t secondOfDay = seconds - days * kSecondsPerDay;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days + kDaysFrom1970To2000, &year, &month, &day);
    date->year = static_cast<int32_t>(year);
    date->month = month;
    date->day = day;
    date->hour = static_cast<int32_t>(secondOfDay / 3600);
    date->minute = static_cast<int32_t>((secondOfDay / 60) % 60);
    date->second = static_cast<int32_t>(secondOfDay % 60);
    date->nanosecond = static_cast<int32_t>(FloorModulo(time, kNanosecondsPerSecond));
    // 2000-01-01 was a Saturday.
    date->dayOfWeek = static_cast<int32_t>(FloorModulo(days + 6, 7));
    date->dayOfYear = kDaysBeforeMonth[month - 1] + day - 1 + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

Timestamp FromDate(const Date* date) {
    // The calendar range of file times: 1601 to 30827.
    if (date->year < 1601)
        return kTimestampMin;
    const bool valid = date->month >= 1 && date->month <= 12 && date->day >= 1 &&
                       date->day <= DaysInMonth(date->year, date->month) && date->hour >= 0 && date->hour < 24 &&
                       date->minute >= 0 && date->minute < 60 && date->second >= 0 && date->second < 60 &&
                       date->nanosecond >= 0 && date->nanosecond < kNanosecondsPerSecond;
    if (!valid)
        return kTimestampMin;
    if (date->year > 30827)
        return kTimestampMax;
    const int64_t days = DaysFromCivil(date->year, date->month, date->day) - kDaysFrom1970To2000;
    const int64_t seconds = days * kSecondsPerDay + date->hour * 3600 + date->minute * 60 + date->second;
    // Exact arithmetic, then clamp: adding the nanoseconds to a clamped or
    // nearly largest value must not overflow.
    return Clamp(static_cast<__int128>(seconds) * kNanosecondsPerSecond + date->nanosecond);
}

Timestamp Now() {
    const TimeBase* base = GetTimeBase();
    const ClockSources& sources = Sources();
    if (base->counterTrusted) {
        const int64_t elapsed = sources.counter() - base->calibrationCounter;
        return base->calibrationTime + static_cast<int64_t>(static_cast<double>(elapsed) * base->nanosecondsPerTick);
    }
    return FromFileTime(sources.systemFileTime());
}

uint64_t Milliseconds() {
    const TimeBase* base = GetTimeBase();
    if (base->counterTrusted)
        return static_cast<uint64_t>(static_cast<double>(Sources().counter()) * base->millisecondsPerTick);
    return TickCount64();
}

uint64_t Seconds() {
    const TimeBase* base = GetTimeBase();
    if (base->counterTrusted)
        return static_cast<uint64_t>(static_cast<double>(Sources().counter()) * base->secondsPerTick);
    return TickCount64() / 1000;
}

namespace {

void EnterGuard(TickExtender* extender) {
    while (Atomic::Increment(&extender->guard) != 1) {
        Atomic::Decrement(&extender->guard);
        Atomic::Yield();
    }
}

// The guard is held.
uint64_t Extend(TickExtender* extender, uint32_t reading) {
    if (reading < extender->previous)
        extender->high += uint64_t(1) << 32;
    extender->previous = reading;
    return extender->high + reading;
}

} // namespace

uint64_t ExtendTickCount(TickExtender* extender, uint32_t reading) {
    EnterGuard(extender);
    const uint64_t result = Extend(extender, reading);
    Atomic::Decrement(&extender->guard);
    return result;
}

uint64_t ReadExtendedTickCount(TickExtender* extender, uint32_t (*read)()) {
    EnterGuard(extender);
    const uint64_t result = Extend(extender, read());
    Atomic::Decrement(&extender->guard);
    return result;
}

uint64_t TickCount64() { return ReadExtendedTickCount(&s_tickExtender, Sources().tickCount); }

void Shutdown() {
    // Nothing to release: the time base lives in static storage, and threads
    // that outlive the modules still read it.
}

void SetClockSources(const ClockSources* sources) {
    s_sources.store(sources, std::memory_order_release);
    // The next use builds the time base from the new sources.
    Atomic::OneTimeInitReset(&s_timeBaseOnce);
    s_tickExtender.previous = 0;
    s_tickExtender.high = 0;
}

} // namespace Time
} // namespace Vestrane
