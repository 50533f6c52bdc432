// Test helper: installs the crash handler and then fails on purpose.
//
//   crash_helper <way> [reporter]
//
// The handler is configured as the launcher configures it ("Vestrane
// Launcher", project 14/3, build 888), with `reporter` as the error
// reporter's path (none when missing). Ways to fail:
//   null-read          reads address 0 on the main thread
//   divide-by-zero     an integer division by zero
//   uncaught-exception throws an exception nobody catches
//   thread-overflow    overflows the stack of a thread the core started
//   std-thread-overflow overflows the stack of a std::thread
//   early-thread-overflow overflows the stack of a std::thread started
//                      before the handler was installed
//   nested-fault       null read; a report callback of its own reads address 0 too
//   no-symbolizer      null read with a symbolizer that cannot be loaded
//   allocator-fault    null read while the allocator's lock is held
//   loader-lock-fault  null read while the dynamic loader's lock is held
//   plugin-fault       null read in the plug-in $VESTRANE_CRASH_PLUGIN, opened
//                      after the handler was installed
//   after-shutdown     null read after the debug module's shutdown; every load
//                      of the symbolizer appends "load <process id>" to
//                      $VESTRANE_SYMBOLIZER_RECORD (and fails, error 126)
//   assertion          a failed assertion (no crash report)
//   abort              abort()
//   double-free        frees a block twice (the C library's heap check aborts)
//   stack-protector    the stack protector's failure routine (it aborts)
//   wait               prints "ready" and waits for a signal from outside
// The faults are made in assembly so that no sanitizer catches them first.
// $VESTRANE_CRASH_TIME_LIMIT, when set, is the report's time limit in milliseconds.
#include "system/debug/Assert.h"
#include "system/debug/CrashHandler.h"
#include "system/debug/Debug.h"
#include "system/thread/Thread.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern "C" [[noreturn]] void __stack_chk_fail();

namespace {

using namespace Vestrane;

__attribute__((noinline)) int ReadNull() {
    int value;
    asm volatile("movl 0, %0" : "=r"(value)::"memory");
    return value;
}

__attribute__((noinline)) int DivideByZero(int dividend, int divisor) {
    int quotient;
    asm volatile("cltd\n\tidivl %2" : "=a"(quotient) : "a"(dividend), "r"(divisor) : "edx", "cc");
    return quotient;
}

// Recursion without end is the point: it overflows the stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Used after the call, so the call cannot become a jump.
    return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

int OverflowStack(void*) { return Recurse(0); }

void FaultInCallback(Debug::ErrorReport*) { ReadNull(); }

bool FailingSymbolizer(int* error) {
    *error = 126;
    return false;
}

bool RecordingSymbolizer(int* error) {
    const char* path = std::getenv("VESTRANE_SYMBOLIZER_RECORD");
    const int file = path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    if (file >= 0) {
        char line[32];
        const int length = std::snprintf(line, sizeof line, "load %d\n", static_cast<int>(getpid()));
        ssize_t written = write(file, line, static_cast<size_t>(length));
        (void)written;
        close(file);
    }
    *error = 126;
    return false;
}

volatile int g_zero = 0;

// Called for each module with the loader's lock held. It keeps a frame of
// its own (the read is no tail call), so that the report can name it.
__attribute__((noinline)) int FaultOnModule(dl_phdr_info*, size_t, void*) {
    const int value = ReadNull();
    asm volatile("" ::: "memory");
    return value;
}

ssize_t FaultingWrite(void*, const char*, size_t) { return ReadNull(); }

// The allocator's statistics are printed with its lock held: printed to a
// stream whose writing faults, they fault inside the allocator.
int FaultInAllocator() {
    cookie_io_functions_t faulting = {nullptr, &FaultingWrite, nullptr, nullptr};
    std::FILE* stream = fopencookie(nullptr, "w", faulting);
    if (stream == nullptr)
        return 4;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    stderr = stream;
    malloc_stats();
    return 5;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const char* way = argv[1];
    if (std::strcmp(way, "no-symbolizer") == 0)
        Debug::SetSymbolizerLoader(&FailingSymbolizer);
    if (std::strcmp(way, "after-shutdown") == 0)
        Debug::SetSymbolizerLoader(&RecordingSymbolizer);

    // Running before the install, it overflows its stack once the handler is there.
    static std::atomic<bool> s_earlyRuns{false};
    static std::atomic<bool> s_overflowNow{false};
    std::thread early;
    if (std::strcmp(way, "early-thread-overflow") == 0) {
        early = std::thread([] {
            s_earlyRuns.store(true);
            while (!s_overflowNow.load())
                usleep(1000);
            OverflowStack(nullptr);
        });
        while (!s_earlyRuns.load())
            usleep(1000);
    }

    Debug::CrashConfig config;
    Debug::InitCrashConfig(&config, "Vestrane Launcher", Debug::MakeProjectId(14, 3), 888);
    if (argc > 2)
        std::snprintf(config.reporterPath, sizeof config.reporterPath, "%s", argv[2]);
    if (!Debug::InstallCrashHandler(config))
        return 3;
    if (const char* limit = std::getenv("VESTRANE_CRASH_TIME_LIMIT"))
        Debug::SetCrashReportTimeLimit(static_cast<unsigned>(std::atoi(limit)));

    if (std::strcmp(way, "null-read") == 0 || std::strcmp(way, "no-symbolizer") == 0)
        return ReadNull();
    if (std::strcmp(way, "plugin-fault") == 0) {
        const char* path = std::getenv("VESTRANE_CRASH_PLUGIN");
        void* plugin = path != nullptr ? dlopen(path, RTLD_NOW) : nullptr;
        void* function = plugin != nullptr ? dlsym(plugin, "PluginReadNull") : nullptr;
        if (function == nullptr)
            return 4;
        return reinterpret_cast<int (*)()>(function)();
    }
    if (std::strcmp(way, "loader-lock-fault") == 0)
        return dl_iterate_phdr(&FaultOnModule, nullptr);
    if (std::strcmp(way, "allocator-fault") == 0)
        return FaultInAllocator();
    if (std::strcmp(way, "divide-by-zero") == 0)
        return DivideByZero(7, g_zero);
    if (std::strcmp(way, "uncaught-exception") == 0)
        throw std::runtime_error("nobody catches this");
    if (std::strcmp(way, "nested-fault") == 0) {
        Debug::RegisterCrashCallback(&FaultInCallback, nullptr);
        return ReadNull();
    }
    if (std::strcmp(way, "thread-overflow") == 0) {
        Thread::ThreadRecord* thread = nullptr;
        if (!Thread::Create(&OverflowStack, nullptr, &thread, "Overflowing"))
            return 4;
        Thread::Join(thread);
        return 5;
    }
    if (std::strcmp(way, "after-shutdown") == 0) {
        Debug::Shutdown();
        return ReadNull();
    }
    if (std::strcmp(way, "abort") == 0)
        std::abort();
    if (std::strcmp(way, "double-free") == 0) {
        void* volatile block = std::malloc(24);
        std::free(block);
        std::free(block);
        return 4;
    }
    if (std::strcmp(way, "stack-protector") == 0)
        __stack_chk_fail();
    if (std::strcmp(way, "std-thread-overflow") == 0) {
        std::thread overflowing([] { OverflowStack(nullptr); });
        overflowing.join();
        return 5;
    }
    if (early.joinable()) {
        s_overflowNow.store(true);
        early.join();
        return 5;
    }
    if (std::strcmp(way, "assertion") == 0) {
        VESTRANE_ASSERT(g_zero == 1);
        return 6;
    }
    if (std::strcmp(way, "wait") == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    return 2;
}
