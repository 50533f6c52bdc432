// The core formatter against the C library's snprintf for a few typical
// formats: plain text with a string and an int, a typical log line,
// positional arguments, and 64-bit integers.

#include "system/string/Format.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace String = Vestrane::String;

namespace {

const char* const k_Name = "data/archive.kpt";
const long long k_Offset = 1LL << 40;

int Positional(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = String::FormatPositional(buffer, size, format, args);
    va_end(args);
    return result;
}

// Plain: "%s" and "%d".
void BM_Plain_snprintf(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), "Open - %s %d", k_Name, 87));
        benchmark::ClobberMemory();
    }
}
void BM_Plain_FormatPositional(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Positional(buffer, sizeof(buffer), "Open - %s %d", k_Name, 87));
        benchmark::ClobberMemory();
    }
}
void BM_Plain_FormatBuffer(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(String::FormatBuffer(buffer, "Open - %s %d", k_Name, 87));
        benchmark::ClobberMemory();
    }
}

// Positional: the arguments used in another order.
void BM_Positional_snprintf(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), "%2$s: error %1$d in %3$s", 5,
                                          "Read", k_Name));
        benchmark::ClobberMemory();
    }
}
void BM_Positional_FormatPositional(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Positional(buffer, sizeof(buffer), "%2$s: error %1$d in %3$s", 5,
                                            "Read", k_Name));
        benchmark::ClobberMemory();
    }
}
void BM_Positional_FormatBuffer(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            String::FormatBuffer(buffer, "%2$s: error %1$d in %3$s", 5, "Read", k_Name));
        benchmark::ClobberMemory();
    }
}

// A typical log line: a source position, an operation, a count and a rate.
#define LOG_LINE_FORMAT "%s(%d) : %s - %u bytes in %.2f s\n"
#define LOG_LINE_ARGUMENTS "d:/src/Download.cpp", 404, "Read", 65536u, 1.25

void BM_LogLine_snprintf(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), LOG_LINE_FORMAT, LOG_LINE_ARGUMENTS));
        benchmark::ClobberMemory();
    }
}
void BM_LogLine_FormatPositional(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Positional(buffer, sizeof(buffer), LOG_LINE_FORMAT, LOG_LINE_ARGUMENTS));
        benchmark::ClobberMemory();
    }
}
void BM_LogLine_FormatBuffer(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(String::FormatBuffer(buffer, LOG_LINE_FORMAT, LOG_LINE_ARGUMENTS));
        benchmark::ClobberMemory();
    }
}

// 64-bit integers.
void BM_Int64_snprintf(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), "Read - %s %lld %lld", k_Name,
                                          k_Offset, k_Offset + 4096));
        benchmark::ClobberMemory();
    }
}
void BM_Int64_FormatPositional(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Positional(buffer, sizeof(buffer), "Read - %s %lld %lld", k_Name,
                                            k_Offset, k_Offset + 4096));
        benchmark::ClobberMemory();
    }
}
void BM_Int64_FormatBuffer(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            String::FormatBuffer(buffer, "Read - %s %lld %lld", k_Name, k_Offset, k_Offset + 4096));
        benchmark::ClobberMemory();
    }
}

// The same formats, snprintf and FormatBuffer taking turns within each
// iteration, so that both see the same load on the machine; "ratio" is
// FormatBuffer's throughput over snprintf's.
template <typename Peer, typename Ours>
void Alternate(benchmark::State& state, Peer peer, Ours ours) {
    using Clock = std::chrono::steady_clock;
    const int k_Turn = 1000;
    Clock::duration peerTime{}, oursTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < k_Turn; ++i) {
            peer();
            benchmark::ClobberMemory();
        }
        Clock::time_point t1 = Clock::now();
        for (int i = 0; i < k_Turn; ++i) {
            ours();
            benchmark::ClobberMemory();
        }
        Clock::time_point t2 = Clock::now();
        peerTime += t1 - t0;
        oursTime += t2 - t1;
    }
    const double oursSeconds = std::chrono::duration<double>(oursTime).count();
    if (oursSeconds > 0)
        state.counters["ratio"] = std::chrono::duration<double>(peerTime).count() / oursSeconds;
}

void BM_Alternating_Plain(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    Alternate(state, [&] { benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), "Open - %s %d", k_Name, 87)); },
              [&] { benchmark::DoNotOptimize(String::FormatBuffer(buffer, "Open - %s %d", k_Name, 87)); });
}
void BM_Alternating_Positional(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    Alternate(
        state,
        [&] { benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), "%2$s: error %1$d in %3$s", 5, "Read", k_Name)); },
        [&] { benchmark::DoNotOptimize(String::FormatBuffer(buffer, "%2$s: error %1$d in %3$s", 5, "Read", k_Name)); });
}
void BM_Alternating_LogLine(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    Alternate(state,
              [&] { benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), LOG_LINE_FORMAT, LOG_LINE_ARGUMENTS)); },
              [&] { benchmark::DoNotOptimize(String::FormatBuffer(buffer, LOG_LINE_FORMAT, LOG_LINE_ARGUMENTS)); });
}
void BM_Alternating_Int64(benchmark::State& state) {
    char buffer[String::k_FormatBufferSize];
    Alternate(
        state,
        [&] {
            benchmark::DoNotOptimize(
                snprintf(buffer, sizeof(buffer), "Read - %s %lld %lld", k_Name, k_Offset, k_Offset + 4096));
        },
        [&] {
            benchmark::DoNotOptimize(
                String::FormatBuffer(buffer, "Read - %s %lld %lld", k_Name, k_Offset, k_Offset + 4096));
        });
}

BENCHMARK(BM_Alternating_Plain)->UseRealTime();
BENCHMARK(BM_Alternating_Positional)->UseRealTime();
BENCHMARK(BM_Alternating_LogLine)->UseRealTime();
BENCHMARK(BM_Alternating_Int64)->UseRealTime();

} // namespace

BENCHMARK(BM_Plain_snprintf);
BENCHMARK(BM_Plain_FormatPositional);
BENCHMARK(BM_Plain_FormatBuffer);
BENCHMARK(BM_Positional_snprintf);
BENCHMARK(BM_Positional_FormatPositional);
BENCHMARK(BM_Positional_FormatBuffer);
BENCHMARK(BM_LogLine_snprintf);
BENCHMARK(BM_LogLine_FormatPositional);
BENCHMARK(BM_LogLine_FormatBuffer);
BENCHMARK(BM_Int64_snprintf);
BENCHMARK(BM_Int64_FormatPositional);
BENCHMARK(BM_Int64_FormatBuffer);

BENCHMARK_MAIN();
