#include "Mixer/NullSink.h"

#include "SoundClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>

namespace Sound {
namespace Mixer {

namespace {

// How long a sound thread may run without waiting on the clock before the
// sink gives up (a hang, not a slow machine).
constexpr std::chrono::seconds k_SettleLimit(60);

struct Waiter {
    Vestrane::Lock::Event* event;  // null for a sleep
    uint64_t deadline;             // frame; UINT64_MAX without limit
    bool woken = false;
    bool signalled = false;
};

// The virtual clock: one per process, installed by the NullSink.
struct VirtualClock {
    std::mutex mutex;
    std::condition_variable wake;     // waiters
    std::condition_variable settled;  // the advancing thread
    uint64_t frame = 0;
    uint32_t rate = 48000;
    int running = 0;                  // sound threads not waiting on the clock
    std::list<Waiter*> waiters;
    std::multiset<Vestrane::Lock::Event*> pending;  // signals nobody waited for

    uint64_t deadlineAfter(uint32_t milliseconds) const
    {
        if (milliseconds == k_WaitForever)
            return UINT64_MAX;
        return frame + (uint64_t(milliseconds) * rate + 999) / 1000;
    }

    bool waitOn(Vestrane::Lock::Event* event, uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (event) {
            auto found = pending.find(event);
            if (found != pending.end()) {
                pending.erase(found);
                return true;
            }
        }
        if (milliseconds == 0)
            return false;
        Waiter waiter{event, deadlineAfter(milliseconds)};
        waiters.push_back(&waiter);
        --running;
        settled.notify_all();
        wake.wait(hold, [&] { return waiter.woken; });
        waiters.remove(&waiter);
        return waiter.signalled;
    }

    void signal(Vestrane::Lock::Event* event)
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (Waiter* waiter : waiters) {
            if (!waiter->woken && waiter->event == event) {
                waiter->woken = waiter->signalled = true;
                ++running;
                wake.notify_all();
                return;
            }
        }
        if (pending.count(event) == 0)
            pending.insert(event);
    }

    // With the mutex held: wakes every waiter whose time has come.
    void wakeDueLocked()
    {
        bool any = false;
        for (Waiter* waiter : waiters) {
            if (!waiter->woken && waiter->deadline <= frame) {
                waiter->woken = true;
                ++running;
                any = true;
            }
        }
        if (any)
            wake.notify_all();
    }

    uint64_t nextDeadlineLocked() const
    {
        uint64_t next = UINT64_MAX;
        for (const Waiter* waiter : waiters)
            if (!waiter->woken)
                next = std::min(next, waiter->deadline);
        return next;
    }

    bool settleLocked(std::unique_lock<std::mutex>& hold)
    {
        return settled.wait_for(hold, k_SettleLimit, [&] { return running <= 0; });
    }
};

VirtualClock* s_clock = nullptr;

uint64_t VirtualMilliseconds()
{
    std::lock_guard<std::mutex> hold(s_clock->mutex);
    return s_clock->frame * 1000 / s_clock->rate;
}

void VirtualSleep(uint32_t milliseconds)
{
    if (milliseconds > 0)
        s_clock->waitOn(nullptr, milliseconds);
}

bool VirtualWait(Vestrane::Lock::Event* event, uint32_t milliseconds)
{
    return s_clock->waitOn(event, milliseconds);
}

void VirtualSignal(Vestrane::Lock::Event* event)
{
    s_clock->signal(event);
}

void VirtualForget(Vestrane::Lock::Event* event)
{
    std::lock_guard<std::mutex> hold(s_clock->mutex);
    s_clock->pending.erase(event);
}

void VirtualThreadStarting()
{
    std::lock_guard<std::mutex> hold(s_clock->mutex);
    ++s_clock->running;
}

void VirtualThreadEnding()
{
    std::lock_guard<std::mutex> hold(s_clock->mutex);
    --s_clock->running;
    s_clock->settled.notify_all();
}

const Clock k_VirtualClock = {&VirtualMilliseconds, &VirtualSleep, &VirtualWait,
                              &VirtualSignal, &VirtualForget, &VirtualThreadStarting,
                              &VirtualThreadEnding};

} // namespace

NullSink::NullSink(uint32_t rate) : m_rate(rate ? rate : 48000), m_mixer(Mixer::create(m_rate))
{
    s_clock = new VirtualClock;
    s_clock->rate = m_rate;
    m_mixer->setRecording(true);
    SetClock(&k_VirtualClock);
}

NullSink::~NullSink()
{
    SetClock(nullptr);
    m_mixer->release();
    delete s_clock;
    s_clock = nullptr;
}

bool NullSink::settle()
{
    std::unique_lock<std::mutex> hold(s_clock->mutex);
    return s_clock->settleLocked(hold);
}

bool NullSink::advance(uint64_t frames)
{
    std::vector<int16_t> block;
    uint64_t target;
    {
        std::lock_guard<std::mutex> hold(s_clock->mutex);
        target = s_clock->frame + frames;
    }
    for (;;) {
        uint64_t now, next;
        {
            std::unique_lock<std::mutex> hold(s_clock->mutex);
            if (!s_clock->settleLocked(hold))
                return false;
            now = s_clock->frame;
            if (now >= target)
                return true;
            next = std::min(target, s_clock->nextDeadlineLocked());
        }
        // Rendering signals notifications through the clock, so the clock's
        // lock is not held here.
        const uint64_t notification = m_mixer->framesUntilNotification();
        next = std::min(next, now + notification);
        const uint64_t count = std::max<uint64_t>(next - now, 1);
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(count, 1u << 20));
        block.resize(size_t(chunk) * 2);
        m_mixer->render(block.data(), chunk);
        {
            std::lock_guard<std::mutex> hold(s_clock->mutex);
            m_recorded.insert(m_recorded.end(), block.begin(), block.end());
            s_clock->frame = now + chunk;
            s_clock->wakeDueLocked();
        }
    }
}

bool NullSink::advanceMilliseconds(uint64_t milliseconds)
{
    // To the first frame at which the clock reads `milliseconds` more.
    const uint64_t target = ((VirtualMilliseconds() + milliseconds) * m_rate + 999) / 1000;
    const uint64_t now = frame();
    return advance(target > now ? target - now : 0);
}

uint64_t NullSink::frame() const
{
    std::lock_guard<std::mutex> hold(s_clock->mutex);
    return s_clock->frame;
}

uint64_t NullSink::milliseconds() const
{
    return VirtualMilliseconds();
}

std::vector<int16_t> NullSink::recorded() const
{
    std::lock_guard<std::mutex> hold(s_clock->mutex);
    return m_recorded;
}

int NullSink::activeThreads() const
{
    std::lock_guard<std::mutex> hold(s_clock->mutex);
    return s_clock->running;
}

std::thread NullSink::runAsSoundThread(std::function<void()> work)
{
    VirtualThreadStarting();
    return std::thread([work = std::move(work)] {
        work();
        VirtualThreadEnding();
    });
}

} // namespace Mixer
} // namespace Sound
