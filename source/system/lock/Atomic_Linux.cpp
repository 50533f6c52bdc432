// Sleeping and yielding for the spin-waits built on the atomics.

#include "system/lock/Atomic.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace Vestrane {
namespace Atomic {

void Yield() { sched_yield(); }

void SleepOneMillisecond() {
    timespec duration = {0, 1000000L};
    while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {
    }
}

} // namespace Atomic
} // namespace Vestrane
