// Thread start and join against std::thread, and the round trip of one task
// through a pool (hand-off, run, join).

#include <benchmark/benchmark.h>

#include <thread>

#include "system/thread/Thread.h"
#include "system/thread/ThreadPool.h"

namespace {

namespace Thread = Vestrane::Thread;

int Nothing(void*) {
    return 0;
}

void BM_ThreadCreateJoin(benchmark::State& state) {
    for (auto _ : state) {
        Thread::ThreadRecord* record = nullptr;
        if (!Thread::Create(&Nothing, nullptr, &record, "bench")) {
            state.SkipWithError("Create failed");
            break;
        }
        Thread::Join(record);
        Thread::Release(record);
    }
}
BENCHMARK(BM_ThreadCreateJoin)->UseRealTime();

void BM_StdThreadCreateJoin(benchmark::State& state) {
    for (auto _ : state) {
        std::thread thread([] { benchmark::DoNotOptimize(Nothing(nullptr)); });
        thread.join();
    }
}
BENCHMARK(BM_StdThreadCreateJoin)->UseRealTime();

void BM_PoolTaskRoundTrip(benchmark::State& state) {
    Thread::ThreadPool pool(1, 0, {Thread::k_AffinityAllProcessors, 0});
    for (auto _ : state) {
        Thread::ThreadRecord* task = nullptr;
        if (!Thread::RunOnPool(&pool, &Nothing, nullptr, &task)) {
            state.SkipWithError("RunOnPool failed");
            break;
        }
        Thread::Join(task);
        Thread::Release(task);
    }
}
BENCHMARK(BM_PoolTaskRoundTrip)->UseRealTime();

void BM_PoolTaskDetached(benchmark::State& state) {
    Thread::ThreadPool pool(1, 0, {Thread::k_AffinityAllProcessors, 0});
    for (auto _ : state) {
        if (!Thread::RunOnPoolDetached(&pool, &Nothing, nullptr)) {
            state.SkipWithError("RunOnPoolDetached failed");
            break;
        }
    }
}
BENCHMARK(BM_PoolTaskDetached)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
