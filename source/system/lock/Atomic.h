#pragma once
// Vestrane::Atomic: interlocked operations on 32-bit words, the re-entry guard
// AtomicCounterScope and the one-time initialisation helper.
//
// Every operation is a full barrier (sequentially consistent).

#include <atomic>
#include <cstdint>

namespace Vestrane {
namespace Atomic {

// Adds 1 / subtracts 1 and returns the new value.
inline int32_t Increment(int32_t* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline int32_t Decrement(int32_t* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }

// Stores `desired` when `*target` holds `expected`; true exactly when it did.
// A target holding another value is left unchanged.
inline bool CompareExchange(int32_t expected, int32_t desired, int32_t* target) {
    return __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// Gives up the rest of the time slice / sleeps about one millisecond.
void Yield();
void SleepOneMillisecond();

// One-time initialisation: the caller whose Increment of `counter` returns 1
// initialises and then sets `ready`; every other caller sleeps 1 ms at a time
// until `ready` is set. The counter is never decremented. A zero-filled record
// (the default) is "not yet initialised", so it can be a static.
struct OneTimeInit {
    int32_t counter = 0;
    std::atomic<bool> ready{false};
};

// True when the caller must initialise now (and then call OneTimeInitDone);
// false once another caller has finished (this call waits for that).
bool OneTimeInitBegin(OneTimeInit* once);
void OneTimeInitDone(OneTimeInit* once);

inline bool IsInitialized(const OneTimeInit* once) { return once->ready.load(std::memory_order_acquire); }

// Makes the record "not yet initialised" again, so that the next caller
// initialises anew. Nobody may be inside OneTimeInitBegin for it meanwhile.
inline void OneTimeInitReset(OneTimeInit* once) {
    once->ready.store(false, std::memory_order_release);
    __atomic_store_n(&once->counter, 0, __ATOMIC_SEQ_CST);
}

// Runs `init` exactly once for `once`; every caller returns after it has run.
template <typename Init>
void RunOnce(OneTimeInit* once, Init&& init) {
    if (IsInitialized(once))
        return;
    if (OneTimeInitBegin(once)) {
        init();
        OneTimeInitDone(once);
    }
}

} // namespace Atomic

// Increments `*counter` at construction and keeps the new value (the caller's
// nesting depth); decrements it at destruction. A re-entry guard.
class AtomicCounterScope {
public:
    explicit AtomicCounterScope(int32_t* counter) : m_counter(counter), m_value(Atomic::Increment(counter)) {}
    ~AtomicCounterScope() { Atomic::Decrement(m_counter); }
    int32_t Value() const { return m_value; }
    AtomicCounterScope(const AtomicCounterScope&) = delete;
    AtomicCounterScope& operator=(const AtomicCounterScope&) = delete;

private:
    int32_t* m_counter;
    int32_t m_value;
};

} // namespace Vestrane
