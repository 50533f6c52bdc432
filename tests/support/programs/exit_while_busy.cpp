// Test helper: threads that allocate through the core allocator and read the
// clock without pause while main returns, so that the core modules shut down
// under them. argv[1]: milliseconds before main returns (default 50).
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "system/lock/Time.h"
#include "system/memory/Memory.h"
#include "system/thread/Thread.h"

namespace {

std::atomic<int> g_started{0};

void Busy(unsigned seed) {
    g_started.fetch_add(1);
    volatile uint64_t sink = 0;
    for (;;) {
        seed = seed * 1103515245u + 12345u;
        const size_t size = 1 + (seed >> 8) % 512;
        void* block = Vestrane::Memory::Allocate(size, (seed & 1) ? uint32_t{Vestrane::Memory::k_ZeroFill} : 0u);
        std::memset(block, static_cast<int>(seed), size);
        sink = sink + static_cast<uint64_t>(Vestrane::Time::Now()) + Vestrane::Time::Milliseconds();
        Vestrane::Memory::Free(block, (seed & 2) ? uint32_t{Vestrane::Memory::k_DebugFill} : 0u);
    }
}

void* Foreign(void* argument) {
    Busy(static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument)));
    return nullptr;
}

int Core(void* argument) {
    Busy(static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const long ms = argc > 1 ? atol(argv[1]) : 50;
    const int kForeign = 4;
    const int kCore = 2;
    for (int i = 0; i < kForeign; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &Foreign, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1))) != 0)
            return 2;
        pthread_detach(thread);
    }
    for (int i = 0; i < kCore; ++i) {
        if (!Vestrane::Thread::Create(&Core, reinterpret_cast<void*>(static_cast<uintptr_t>(100 + i)), nullptr,
                                      "exit test"))
            return 2;
    }
    while (g_started.load() < kForeign + kCore) {
    }
    timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    return 0;
}
