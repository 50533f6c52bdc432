// One-time initialisation over an interlocked counter and a ready flag.

#include "system/lock/Atomic.h"

namespace Vestrane {
namespace Atomic {

bool OneTimeInitBegin(OneTimeInit* once) {
    if (IsInitialized(once))
        return false;
    if (Increment(&once->counter) == 1)
        return true;
    while (!IsInitialized(once))
        SleepOneMillisecond();
    return false;
}

void OneTimeInitDone(OneTimeInit* once) { once->ready.store(true, std::memory_order_release); }

} // namespace Atomic
} // namespace Vestrane
