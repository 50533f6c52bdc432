#pragma once
// The sound module's one clock: every sleep and wait of the sound workers and
// Ogg feeders, the video clock and Sound::stopAll's wait go through it, and so
// do the mixer's position notifications. The system's clock sleeps and waits
// for real; a test replaces it with the null sink's virtual clock (NullSink.h),
// on which time moves only when the test advances the output, so delays and
// fades land at known samples.
//
// Same shape as the core clock's sources: a struct of function slots.

#include <cstdint>

namespace Vestrane {
namespace Lock {
struct Event;
}
} // namespace Vestrane

namespace Sound {

constexpr uint32_t k_WaitForever = 0xFFFFFFFFu;

struct Clock {
    // Milliseconds on a monotonic scale with an arbitrary origin.
    uint64_t (*milliseconds)();
    void (*sleep)(uint32_t milliseconds);
    // Waits until `event` is signalled (true, and the event is clear again) or
    // `milliseconds` pass (false); k_WaitForever waits without limit.
    bool (*wait)(Vestrane::Lock::Event* event, uint32_t milliseconds);
    // Signals `event` (auto-reset: a signal nobody waits for is kept once).
    void (*signal)(Vestrane::Lock::Event* event);
    // Forgets a kept signal of an event about to be destroyed.
    void (*forget)(Vestrane::Lock::Event* event);
    // Called on the creating thread just before a sound thread is created, and
    // by that thread as the very last thing it does with the sound module.
    void (*threadStarting)();
    void (*threadEnding)();
};

const Clock& SystemClock();
// The clock in use.
const Clock& GetClock();
// Replaces the clock (null: the system's). Only while no sound thread runs.
void SetClock(const Clock* clock);

} // namespace Sound
