// Log lines per second against spdlog (a file sink, flushed after every line,
// a time-stamp pattern like ours) and plain fprintf + fflush to a file, and
// ours and spdlog taking turns on 1 and 8 threads.

#include <stdlib.h>

// spdlog and fmt compiled into this program, so that it needs no link setting.
#define SPDLOG_HEADER_ONLY
#define FMT_HEADER_ONLY
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "system/log/Log.h"

namespace {

const char kText[] = "a log line of ordinary length, with a number and a word";

std::string& Folder() {
    static std::string folder = [] {
        char pattern[] = "/tmp/vestrane-log-bench-XXXXXX";
        std::string made = mkdtemp(pattern);
        return made + "/";
    }();
    return folder;
}

void BM_LogWrite(benchmark::State& state) {
    if (state.thread_index() == 0)
        Vestrane::Log::SetClassOption(0, Vestrane::Log::k_OptionDirectory, Folder().c_str());
    int i = 0;
    for (auto _ : state)
        Vestrane::Log::Write(4, "bench.log", "%d %s\n", i++, kText);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWrite)->Threads(1)->Threads(8)->UseRealTime();

// The peer: one logger shared by all threads (its sink takes a lock), UTC
// time stamps, a flush per line.
spdlog::logger& Peer() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        auto made = spdlog::basic_logger_mt("bench", Folder() + "spdlog.log");
        made->set_pattern("%H:%M:%S.%e %v", spdlog::pattern_time_type::utc);
        made->flush_on(spdlog::level::trace);
        return made;
    }();
    return *logger;
}

void BM_SpdlogWrite(benchmark::State& state) {
    spdlog::logger& peer = Peer();
    int i = 0;
    for (auto _ : state)
        peer.info("{} {}", i++, kText);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogWrite)->Threads(1)->Threads(8)->UseRealTime();

// `threads` threads writing `lines` lines each, ours or the peer's, released
// together; the time from their release until the last one is done.
std::chrono::steady_clock::duration Turn(int threads, int lines, bool peer) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> go{false};
    std::vector<std::thread> crew;
    for (int t = 0; t < threads; ++t) {
        crew.emplace_back([&go, lines, peer] {
            while (!go.load())
                std::this_thread::yield();
            if (peer) {
                spdlog::logger& logger = Peer();
                for (int i = 0; i < lines; ++i)
                    logger.info("{} {}", i, kText);
            } else {
                for (int i = 0; i < lines; ++i)
                    Vestrane::Log::Write(4, "bench.log", "%d %s\n", i, kText);
            }
        });
    }
    Clock::time_point start = Clock::now();
    go.store(true);
    for (std::thread& t : crew)
        t.join();
    return Clock::now() - start;
}

// Ours and the peer taking turns within each iteration, on the same number
// of threads, so that both see the same load on the machine; "ratio" is our
// throughput over the peer's.
void BM_Alternating(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int k_Lines = 2000;
    Vestrane::Log::SetClassOption(0, Vestrane::Log::k_OptionDirectory, Folder().c_str());
    std::chrono::steady_clock::duration ours{}, peer{};
    for (auto _ : state) {
        ours += Turn(threads, k_Lines, false);
        peer += Turn(threads, k_Lines, true);
    }
    const double oursSeconds = std::chrono::duration<double>(ours).count();
    const double peerSeconds = std::chrono::duration<double>(peer).count();
    if (oursSeconds > 0 && peerSeconds > 0) {
        const double lines = static_cast<double>(state.iterations()) * threads * k_Lines;
        state.counters["ours_lines/s"] = lines / oursSeconds;
        state.counters["spdlog_lines/s"] = lines / peerSeconds;
        state.counters["ratio"] = peerSeconds / oursSeconds;
    }
}
BENCHMARK(BM_Alternating)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

FILE* g_plain = nullptr;

// The baseline: one shared FILE, a line and a flush per write.
void BM_FprintfFflush(benchmark::State& state) {
    static FILE* plain = g_plain = fopen((Folder() + "plain.log").c_str(), "ae");
    int i = 0;
    for (auto _ : state) {
        fprintf(plain, "%d %s\n", i++, kText);
        fflush(plain);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflush)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Vestrane::Log::CloseIdleFiles(true);
    spdlog::shutdown();
    if (g_plain)
        fclose(g_plain);
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
