// The clock's system sources: the boot-time counter (nanoseconds, keeps
// counting through suspend), the monotonic millisecond tick and the real-time
// clock as a file time.

#include "system/lock/TimeSources.h"

#include <ctime>

namespace Vestrane {
namespace Time {

namespace {

// File time of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;

bool CounterFrequency(int64_t* frequency) {
    timespec now;
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return false;
    *frequency = 1000000000;
    return true;
}

int64_t Counter() {
    timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint32_t TickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint64_t SystemFileTime() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds before 1970 (a badly set clock) still give a positive file time
    // down to 1601.
    return static_cast<uint64_t>(static_cast<int64_t>(kFileTimeOf1970) + static_cast<int64_t>(now.tv_sec) * 10000000 +
                                 now.tv_nsec / 100);
}

const ClockSources kSystemSources = {CounterFrequency, Counter, TickCount, SystemFileTime, false};

} // namespace

const ClockSources& SystemClockSources() { return kSystemSources; }

} // namespace Time
} // namespace Vestrane
