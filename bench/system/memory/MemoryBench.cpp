// The allocator stack's front end against the C runtime's malloc and free,
// one thread and eight threads at once.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "system/memory/Memory.h"

namespace {

void BM_StackAllocateFree(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* block = Vestrane::Memory::Allocate(size);
        benchmark::DoNotOptimize(block);
        Vestrane::Memory::Free(block);
    }
}

void BM_MallocFree(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

// Sixty-four blocks held at once, then freed: fewer hits in malloc's
// per-thread cache.
const int k_Batch = 64;

void BM_StackBatch(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    void* blocks[k_Batch];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = Vestrane::Memory::Allocate(size);
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            Vestrane::Memory::Free(block);
    }
    state.SetItemsProcessed(state.iterations() * k_Batch);
}

void BM_MallocBatch(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    void* blocks[k_Batch];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = std::malloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            std::free(block);
    }
    state.SetItemsProcessed(state.iterations() * k_Batch);
}

#define VESTRANE_MEMORY_BENCH(name) \
    BENCHMARK(name)->Arg(16)->Arg(256)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime()

VESTRANE_MEMORY_BENCH(BM_StackAllocateFree);
VESTRANE_MEMORY_BENCH(BM_MallocFree);
VESTRANE_MEMORY_BENCH(BM_StackBatch);
VESTRANE_MEMORY_BENCH(BM_MallocBatch);

} // namespace

BENCHMARK_MAIN();
