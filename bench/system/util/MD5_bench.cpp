// MD5 throughput beside a memcpy of the same size (the machine's memory
// bandwidth for that size): compare the two bytes_per_second figures.
#include "system/util/Hash.h"
#include "system/util/MD5.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Data(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return data;
}

void BM_MD5(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data = Data(size);
    uint8_t digest[16];
    for (auto _ : state) {
        Vestrane::Util::MD5::Compute(digest, data.data(), data.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source = Data(size);
    std::vector<uint8_t> target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_HashLittle2(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data = Data(size);
    for (auto _ : state) {
        uint32_t primary = 0, secondary = 0;
        Vestrane::Util::HashLittle2(data.data(), size, &primary, &secondary);
        benchmark::DoNotOptimize(primary);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// 64 KiB: a download piece or archive block; 16 MiB: beyond the caches.
BENCHMARK(BM_MD5)->Arg(4096)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_HashLittle2)->Arg(32)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
