// Starting a process and learning of its exit, against posix_spawn + waitpid.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "system/process/Process.h"

extern char** environ;

namespace {

const char kProgram[] = "/bin/true";

void MarkEnded(void* parameter) {
    static_cast<std::atomic<bool>*>(parameter)->store(true);
}

// Launch with an exit callback, waiting for the callback: includes the exit
// watch's 250 ms poll.
void BM_LaunchAndWatchExit(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> ended{false};
        if (!Vestrane::Process::Launch(kProgram, "", MarkEnded, &ended)) {
            state.SkipWithError("launch failed");
            break;
        }
        while (!ended.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
BENCHMARK(BM_LaunchAndWatchExit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_PosixSpawnWaitpid(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_PosixSpawnWaitpid)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start alone, children left running: Launch (handed to the system through a
// middle process) against posix_spawn (reaped after the timed loop).
void BM_LaunchStartOnly(benchmark::State& state) {
    for (auto _ : state) {
        if (!Vestrane::Process::Launch(kProgram, "")) {
            state.SkipWithError("launch failed");
            break;
        }
    }
}
BENCHMARK(BM_LaunchStartOnly)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_PosixSpawnStartOnly(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    std::vector<pid_t> children;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_PosixSpawnStartOnly)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

} // namespace

BENCHMARK_MAIN();
