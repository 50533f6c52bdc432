// The alternate signal stacks of the crash handler on Linux: one per thread,
// with a guard page below, so that a stack overflow still has room for its
// report; and the bounds of each thread's own stack, recorded with it (a
// fault in the guard zone below them is a stack overflow).
#include "system/debug/CrashHandler.h"
#include "system/debug/CrashHandler_Linux.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Vestrane {
namespace Debug {

namespace {

constexpr size_t k_AlternateStackSize = 256 * 1024;

// The calling thread's alternate stack and the bounds of its own stack.
struct ThreadStacks {
    void* alternate;        // the mapping, guard page included
    size_t alternateSize;
    uint64_t stackLow;      // lowest usable address of the thread's stack
    uint64_t stackHigh;     // just above its highest
    uint64_t guardSize;
};
thread_local ThreadStacks t_stacks;

} // namespace

namespace Linux {

bool InStackGuard(uint64_t address) {
    if (t_stacks.stackLow == 0)
        return false;
    const uint64_t guard = t_stacks.guardSize > 65536 ? t_stacks.guardSize : 65536;
    return address + guard >= t_stacks.stackLow && address < t_stacks.stackLow + 4096;
}

} // namespace Linux

void PrepareThreadForCrashes() {
    // Also before the handler is installed: a thread started then may
    // overflow its stack once it is there.
    if (t_stacks.alternate != nullptr)
        return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = k_AlternateStackSize + page;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    // A guard page below, so that an overflow of the handler itself faults.
    mprotect(mapping, page, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = k_AlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, size);
        return;
    }
    t_stacks.alternate = mapping;
    t_stacks.alternateSize = size;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        size_t stackSize = 0;
        size_t guard = 0;
        if (pthread_attr_getstack(&attributes, &low, &stackSize) == 0) {
            t_stacks.stackLow = reinterpret_cast<uintptr_t>(low);
            t_stacks.stackHigh = t_stacks.stackLow + stackSize;
        }
        if (pthread_attr_getguardsize(&attributes, &guard) == 0)
            t_stacks.guardSize = guard;
        pthread_attr_destroy(&attributes);
    }
}

void ReleaseThreadCrashStack() {
    if (t_stacks.alternate == nullptr)
        return;
    stack_t stack = {};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    munmap(t_stacks.alternate, t_stacks.alternateSize);
    t_stacks.alternate = nullptr;
    t_stacks.stackLow = 0;
    t_stacks.stackHigh = 0;
}

bool CurrentThreadStacks(ThreadStackBounds* bounds) {
    *bounds = ThreadStackBounds{};
    if (t_stacks.alternate != nullptr) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        bounds->alternateLow = reinterpret_cast<uintptr_t>(t_stacks.alternate) + page;
        bounds->alternateHigh = reinterpret_cast<uintptr_t>(t_stacks.alternate) + t_stacks.alternateSize;
    }
    if (t_stacks.stackHigh != 0) {
        bounds->low = t_stacks.stackLow;
        bounds->high = t_stacks.stackHigh;
        return true;
    }
    // Looking the stack up may allocate (the main thread's reads the memory
    // map): never inside a report.
    if (Linux::ReportingOnThisThread())
        return false;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return false;
    void* low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 && size > 0;
    pthread_attr_destroy(&attributes);
    if (known) {
        bounds->low = reinterpret_cast<uintptr_t>(low);
        bounds->high = bounds->low + size;
    }
    return known;
}

} // namespace Debug
} // namespace Vestrane
