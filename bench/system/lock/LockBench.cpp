// Mutex, event and clock costs against the standard library and the system
// clock they are built on.

#include "system/lock/Event.h"
#include "system/lock/Mutex.h"
#include "system/lock/Time.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

void BM_MutexEnterLeave(benchmark::State& state) {
    Vestrane::Lock::Mutex mutex;
    mutex.Init();
    for (auto _ : state) {
        Vestrane::Lock::MutexEnter(&mutex);
        Vestrane::Lock::MutexLeave(&mutex);
    }
}
BENCHMARK(BM_MutexEnterLeave);

void BM_StdMutexLockUnlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

void BM_StdRecursiveMutexLockUnlock(benchmark::State& state) {
    std::recursive_mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_StdRecursiveMutexLockUnlock);

// One round trip: this thread sets `ping` and waits for `pong`, which a
// partner thread sets after waiting for `ping`.
template <typename EventType>
void RoundTrip(benchmark::State& state) {
    EventType ping;
    EventType pong;
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        pthread_setname_np(pthread_self(), "bench partner");
        for (;;) {
            ping.Wait();
            if (stop.load())
                break;
            pong.Set();
        }
    });
    for (auto _ : state) {
        ping.Set();
        pong.Wait();
    }
    stop = true;
    ping.Set();
    partner.join();
}

void BM_EventRoundTrip(benchmark::State& state) { RoundTrip<Vestrane::Lock::Event>(state); }
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

// The same round trip over std::mutex, std::condition_variable and flags.
struct StdEvent {
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            signalled = true;
        }
        condition.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return signalled; });
        signalled = false;
    }
};

void BM_StdConditionRoundTrip(benchmark::State& state) { RoundTrip<StdEvent>(state); }
BENCHMARK(BM_StdConditionRoundTrip)->UseRealTime();

void BM_Now(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Vestrane::Time::Now());
}
BENCHMARK(BM_Now);

void BM_ClockGettimeRealtime(benchmark::State& state) {
    timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_REALTIME, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockGettimeRealtime);

void BM_Milliseconds(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Vestrane::Time::Milliseconds());
}
BENCHMARK(BM_Milliseconds);

void BM_ClockGettimeMonotonic(benchmark::State& state) {
    timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockGettimeMonotonic);

} // namespace

BENCHMARK_MAIN();
