// One command's round trip through the backend, its command thread, the
// engine and an agent that answers at once, back to waitForResult; against
// the least such a trip can cost: two std::condition_variable hand-offs
// between the caller and one worker thread, in the same run.
//
// A burst of 100 results queued at once, taken as the flow's message loop
// takes them (waitForResult with its 3000 ms wait); against popping the same
// burst straight off the result queue.
//
// Counter: items_per_second (round trips, or results taken, per second).

#include "AgentClient.h"
#include "Backend.h"
#include "CommandResult.h"
#include "Engine.h"
#include "Game.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Answers every command at once with an empty result of its class.
class InstantAgent : public Corvana::AgentInterface {
public:
    bool execute(const Command& command, ResultHandle& handle) override {
        Corvana::makeResult<Corvana::LaunchResult>(command, handle)->setLaunched(true);
        return true;
    }
};

void BM_BackendRoundTrip(benchmark::State& state) {
    Corvana::Backend backend(std::unique_ptr<Corvana::Engine>(
        new Corvana::Engine(std::unique_ptr<Corvana::AgentInterface>(new InstantAgent))));
    const Corvana::Game game("Ashgrave_enUS");
    for (auto _ : state) {
        backend.launchGame(game);
        ResultHandle handle;
        while (!backend.waitForResult(&handle, 1000)) {
        }
        benchmark::DoNotOptimize(handle.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackendRoundTrip)->UseRealTime();

// The peer: the request goes to a worker and the answer comes back, each
// through a mutex and a condition variable.
void BM_TwoConditionVariableHandOffs(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable toWorker, toCaller;
    bool haveRequest = false, haveAnswer = false, stop = false;
    Command request, answer;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            toWorker.wait(lock, [&] { return haveRequest || stop; });
            if (stop)
                return;
            haveRequest = false;
            answer = request;
            haveAnswer = true;
            toCaller.notify_one();
        }
    });
    Command command;
    command.type = CommandType::Launch;
    command.uid = "Ashgrave_enUS";
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        request = command;
        haveRequest = true;
        toWorker.notify_one();
        toCaller.wait(lock, [&] { return haveAnswer; });
        haveAnswer = false;
        benchmark::DoNotOptimize(answer.type);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    toWorker.notify_one();
    worker.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoConditionVariableHandOffs)->UseRealTime();

constexpr int kBurst = 100;

void QueueBurst(Corvana::Engine& engine) {
    Command command;
    command.type = CommandType::Launch;
    command.uid = "Ashgrave_enUS";
    for (int i = 0; i < kBurst; ++i) {
        ResultHandle handle;
        Corvana::makeResult<Corvana::LaunchResult>(command, handle);
        engine.results().push(std::move(handle));
        engine.resultEvent().Set();
    }
}

void BM_ResultBurstThroughWaitForResult(benchmark::State& state) {
    Corvana::Backend backend(std::unique_ptr<Corvana::Engine>(
        new Corvana::Engine(std::unique_ptr<Corvana::AgentInterface>(new InstantAgent))));
    for (auto _ : state) {
        QueueBurst(backend.engine());
        int taken = 0;
        ResultHandle handle;
        while (taken < kBurst)
            taken += backend.waitForResult(&handle, 3000) ? 1 : 0;
        benchmark::DoNotOptimize(handle.get());
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ResultBurstThroughWaitForResult)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ResultBurstStraightOffTheQueue(benchmark::State& state) {
    Corvana::Engine engine(std::unique_ptr<Corvana::AgentInterface>(new InstantAgent));
    for (auto _ : state) {
        QueueBurst(engine);
        int taken = 0;
        ResultHandle handle;
        while (taken < kBurst)
            taken += engine.results().tryPop(handle) ? 1 : 0;
        engine.resultEvent().TimedWait(0);
        benchmark::DoNotOptimize(handle.get());
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ResultBurstStraightOffTheQueue)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
