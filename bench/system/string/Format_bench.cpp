// The core formatter against the C library's snprintf for a few typical
// formats: plain text with a string and an int, a typical log line,
// positional arguments, and 64-bit integers.

#include "system/string/Format.h"

#include <benchmark/benchmark.h>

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
