// The filter layers defined beside the operating-system layer: the timing
// filter, which slows reads down to a fixed rate, and the read-only filter,
// which refuses writes. The system pushes neither by itself.
#include <atomic>
#include <chrono>

#include "system/file/FileStack.h"
#include "system/thread/Thread.h"

namespace Vestrane {
namespace File {

namespace {

// Timing filter constants: bytes per second, extra milliseconds per read.
const int64_t k_TimingRate = 56888;
const int32_t k_TimingLatency = 0;
const int64_t k_DebtFloor = -1000000000;   // ns
const int64_t k_DebtSleepFloor = 10000000; // ns; no sleep at or below
const int64_t k_NanosecondsPerMillisecond = 1000000;

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepMilliseconds(uint32_t milliseconds) { Thread::Sleep(milliseconds); }

std::atomic<TimingClock> g_Clock{&SteadyNanoseconds};
std::atomic<TimingSleep> g_Sleep{&SleepMilliseconds};
std::atomic<int64_t> g_Debt{0};

bool TimedRead(FileStackLayer* layer, FileStackRequest* request) {
    TimingClock clock = g_Clock.load(std::memory_order_relaxed);
    TimingSleep sleep = g_Sleep.load(std::memory_order_relaxed);
    int64_t before = clock();
    bool result = ForwardToNext(layer, request);
    int64_t measured = clock() - before;
    if (k_TimingLatency >= 1)
        sleep(static_cast<uint32_t>(k_TimingLatency));
    uint32_t bytes = result ? request->count : 0;
    int64_t owed = static_cast<int64_t>(static_cast<double>(bytes) / static_cast<double>(k_TimingRate) * 1e9) -
                   measured;
    // One atomic update of the process-wide debt decides how long to sleep.
    int64_t current = g_Debt.load(std::memory_order_relaxed);
    int64_t next;
    int64_t sleepMilliseconds;
    do {
        next = current + owed;
        if (next < k_DebtFloor)
            next = k_DebtFloor;
        sleepMilliseconds = 0;
        if (next > k_DebtSleepFloor) {
            sleepMilliseconds = next / k_NanosecondsPerMillisecond;
            next -= sleepMilliseconds * k_NanosecondsPerMillisecond;
        }
    } while (!g_Debt.compare_exchange_weak(current, next, std::memory_order_relaxed));
    if (sleepMilliseconds > 0)
        sleep(static_cast<uint32_t>(sleepMilliseconds));
    return result;
}

bool AnswerTrue(FileStackLayer*, FileStackRequest*) { return true; }
bool AnswerFalse(FileStackLayer*, FileStackRequest*) { return false; }

constexpr FileStackLayer MakeFilter(const FileStackLayer* identity) {
    FileStackLayer layer{};
    layer.identity = identity;
    for (int i = 0; i < k_SlotCount; ++i)
        layer.slots[i] = &ForwardToNext;
    return layer;
}

constexpr FileStackLayer MakeTimingFilter(const FileStackLayer* identity) {
    FileStackLayer layer = MakeFilter(identity);
    layer.slots[SlotIndex(k_OpRead)] = &TimedRead;
    layer.slots[SlotIndex(k_OpReadFromOffset)] = &TimedRead;
    layer.slots[SlotIndex(k_OpShutdown)] = &AnswerTrue;
    return layer;
}

constexpr FileStackLayer MakeReadOnlyFilter(const FileStackLayer* identity) {
    FileStackLayer layer = MakeFilter(identity);
    layer.slots[SlotIndex(k_OpWrite)] = &AnswerFalse;
    layer.slots[SlotIndex(k_OpWriteFromOffset)] = &AnswerFalse;
    return layer;
}

constexpr FileStackLayer g_TimingFilter = MakeTimingFilter(&g_TimingFilter);
constexpr FileStackLayer g_ReadOnlyFilter = MakeReadOnlyFilter(&g_ReadOnlyFilter);

} // namespace

const FileStackLayer* TimingFilterDescriptor() { return &g_TimingFilter; }

const FileStackLayer* ReadOnlyFilterDescriptor() { return &g_ReadOnlyFilter; }

void SetTimingFilterHooks(TimingClock clock, TimingSleep sleep) {
    g_Clock.store(clock != nullptr ? clock : &SteadyNanoseconds);
    g_Sleep.store(sleep != nullptr ? sleep : &SleepMilliseconds);
}

int64_t GetTimingDebt() { return g_Debt.load(); }

void SetTimingDebt(int64_t nanoseconds) { g_Debt.store(nanoseconds); }

} // namespace File
} // namespace Vestrane
