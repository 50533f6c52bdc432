#include "SoundClock.h"

#include "system/lock/Event.h"
#include "system/lock/Time.h"
#include "system/thread/Thread.h"

#include <atomic>

namespace Sound {

namespace {

uint64_t SystemMilliseconds()
{
    return Vestrane::Time::Milliseconds();
}

void SystemSleep(uint32_t milliseconds)
{
    Vestrane::Thread::Sleep(milliseconds);
}

bool SystemWait(Vestrane::Lock::Event* event, uint32_t milliseconds)
{
    if (milliseconds == k_WaitForever) {
        event->Wait();
        return true;
    }
    return event->TimedWait(milliseconds) != nullptr;
}

void SystemSignal(Vestrane::Lock::Event* event)
{
    event->Set();
}

void NoThreadHook() {}

void SystemForget(Vestrane::Lock::Event*) {}

const Clock k_SystemClock = {&SystemMilliseconds, &SystemSleep, &SystemWait,
                             &SystemSignal, &SystemForget, &NoThreadHook,
                             &NoThreadHook};

std::atomic<const Clock*> s_clock{&k_SystemClock};

} // namespace

const Clock& SystemClock()
{
    return k_SystemClock;
}

const Clock& GetClock()
{
    return *s_clock.load(std::memory_order_acquire);
}

void SetClock(const Clock* clock)
{
    s_clock.store(clock ? clock : &k_SystemClock, std::memory_order_release);
}

} // namespace Sound
