// Log lines per second against spdlog (a file sink, flushed after every line,
// a time-stamp pattern like ours) and plain fprintf + fflush to a file.

#include <stdlib.h>

// spdlog and fmt compiled into this program, so that it needs no link setting.
#define SPDLOG_HEADER_ONLY
#define FMT_HEADER_ONLY
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
