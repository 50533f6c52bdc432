// Thread start for programs that report their crashes: linked into such a
// program (the launcher, the crash tests' helper), it stands in for the C
// library's pthread_create, so that every thread of the program, whoever
// starts it (std::thread, Qt's threads, other libraries), gets its
// alternate signal stack, and a stack overflow there still has room for its
// crash report. The stack is released when the thread ends.
//
// Not part of the core library: a program opts in by linking this file.
#include "system/debug/CrashHandler.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

// Releases the thread's alternate stack when the thread ends, also by
// pthread_exit.
struct CrashStackRelease {
    bool armed = false;
    ~CrashStackRelease() {
        if (armed)
            Vestrane::Debug::ReleaseThreadCrashStack();
    }
};
thread_local CrashStackRelease t_release;

void* StartThread(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    std::free(raw);
    Vestrane::Debug::PrepareThreadForCrashes();
    t_release.armed = true;
    return start.routine(start.argument);
}

CreateThread SystemCreateThread() {
    static std::atomic<CreateThread> s_create{nullptr};
    CreateThread create = s_create.load();
    if (create == nullptr) {
        create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
        s_create.store(create);
    }
    return create;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    const CreateThread create = SystemCreateThread();
    if (create == nullptr)
        return EAGAIN;
    ThreadStart* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr)
        return EAGAIN;
    start->routine = routine;
    start->argument = argument;
    const int result = create(thread, attributes, &StartThread, start);
    if (result != 0)
        std::free(start);
    return result;
}
