#pragma once
// The clock's sources, replaceable so that the time base, the counters and the
// tick-count extension can be driven with chosen readings.

#include <cstdint>

namespace Vestrane {
namespace Time {

struct ClockSources {
    // Counter frequency in ticks per second; false when there is no counter.
    bool (*counterFrequency)(int64_t* frequency);
    // Current counter reading.
    int64_t (*counter)();
    // The system's 32-bit millisecond tick count (wraps).
    uint32_t (*tickCount)();
    // The current system time as a file time (100 ns ticks since 1601).
    uint64_t (*systemFileTime)();
    // Whether the counter must first be measured against the tick count
    // before it is trusted (the system's counter needs no such check).
    bool calibrate;
};

// Measures the counter (`frequency` ticks per second) against the tick count:
// after the tick count first changes, up to 3 trials each wait for the next
// change and compare the elapsed counter time with the elapsed tick time. True
// as soon as one trial's error |counter - tick| / counter is below 0.1.
bool CalibrateCounter(const ClockSources& sources, int64_t frequency);

// The operating system's sources.
const ClockSources& SystemClockSources();

// Replaces the sources (null: the system's) and drops the time base so that
// the next use builds it from the new ones. Not thread-safe: for tests.
void SetClockSources(const ClockSources* sources);

// The 64-bit extension of a wrapping 32-bit tick count: a reading smaller than
// the previous one adds 2^32 to the high part. `guard` serialises updates.
struct TickExtender {
    int32_t guard = 0;
    uint32_t previous = 0;
    uint64_t high = 0;
};
// Extends a reading the caller took. Readings from several threads must reach
// it in the order they were taken, or a later reading seen first makes the
// earlier one look like a wrap.
uint64_t ExtendTickCount(TickExtender* extender, uint32_t reading);
// Takes the reading from `read` while holding the guard, so concurrent callers
// see the readings in order.
uint64_t ReadExtendedTickCount(TickExtender* extender, uint32_t (*read)());

} // namespace Time
} // namespace Vestrane
