// Threads on Linux: pthreads, thread ids, names, nice values and affinity.
//
// A thread's handle keeps the pthread joinable until it is closed: any number
// of callers may wait for the thread (the first joins it, the others wait for
// that), also after it has ended; closing a handle nobody joined detaches the
// thread.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/debug/CrashHandler.h"
#include "system/thread/ThreadInternal.h"

namespace Vestrane {
namespace Thread {

struct OsThread {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool started;   // the new thread has published its id
    bool ending;    // the thread is past its procedure and about to end
    bool joining;   // a caller is in pthread_join
    bool joined;
};

namespace Internal {
namespace {

// Small stacks are raised to this: glibc carves the thread's static TLS (and
// sanitizers their shadow bookkeeping) out of the stack.
constexpr size_t k_MinimumStack = 512 * 1024;

cpu_set_t s_processCpus;
int s_processCpuCount;

// What the system shows for a thread made without a name (it would otherwise
// keep its creator's name).
constexpr char k_UnnamedThread[] = "Unnamed Thread";

// Cuts a name to the 15 bytes the system keeps, not inside a UTF-8 sequence.
void CutName(const char* name, char (&out)[16]) {
    size_t length = std::strlen(name);
    if (length > 15) {
        length = 15;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(out, name, length);
    out[length] = '\0';
}

void* Trampoline(void* argument) {
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    OsThread* handle = record->handle;
    char name[16];
    CutName(record->name[0] != '\0' ? record->name : k_UnnamedThread, name);
    pthread_setname_np(pthread_self(), name);
    pthread_mutex_lock(&handle->lock);
    record->threadId = OsCurrentThreadId();
    handle->started = true;
    pthread_cond_broadcast(&handle->changed);
    pthread_mutex_unlock(&handle->lock);
    // A stack overflow on this thread still gets its crash report.
    Debug::PrepareThreadForCrashes();
    // The record may be freed when ThreadEntry returns.
    const int exitCode = ThreadEntry(record);
    Debug::ReleaseThreadCrashStack();
    return reinterpret_cast<void*>(static_cast<intptr_t>(exitCode));
}

void FreeHandle(OsThread* handle) {
    pthread_cond_destroy(&handle->changed);
    pthread_mutex_destroy(&handle->lock);
    std::free(handle);
}

} // namespace

void OsCaptureProcessorSet() {
    CPU_ZERO(&s_processCpus);
    if (sched_getaffinity(0, sizeof s_processCpus, &s_processCpus) != 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &s_processCpus);
    }
    s_processCpuCount = CPU_COUNT(&s_processCpus);
}

bool OsStartThread(ThreadRecord* record, uint32_t stackSize) {
    OsThread* handle = static_cast<OsThread*>(std::calloc(1, sizeof(OsThread)));
    if (handle == nullptr)
        return false;
    pthread_mutex_init(&handle->lock, nullptr);
    pthread_cond_init(&handle->changed, nullptr);
    record->handle = handle;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize > 0) {
        size_t size = stackSize < k_MinimumStack ? k_MinimumStack : stackSize;
        pthread_attr_setstacksize(&attributes, size);
    }
    const int result = pthread_create(&handle->thread, &attributes, &Trampoline, record);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        record->handle = nullptr;
        FreeHandle(handle);
        return false;
    }
    // The thread exists: it may run its procedure (the state the new thread
    // waits for) while this side waits for its id.
    pthread_mutex_lock(&handle->lock);
    int32_t created = k_StateCreated;
    record->state.compare_exchange_strong(created, k_StateRunning);
    pthread_cond_broadcast(&handle->changed);
    while (!handle->started)
        pthread_cond_wait(&handle->changed, &handle->lock);
    pthread_mutex_unlock(&handle->lock);
    return true;
}

void OsWaitUntilRunning(ThreadRecord* record) {
    OsThread* handle = record->handle;
    if (handle == nullptr || record->state.load() != k_StateCreated)
        return;
    pthread_mutex_lock(&handle->lock);
    while (record->state.load() == k_StateCreated)
        pthread_cond_wait(&handle->changed, &handle->lock);
    pthread_mutex_unlock(&handle->lock);
}

void OsThreadEnding(OsThread* handle) {
    if (handle == nullptr)
        return;
    pthread_mutex_lock(&handle->lock);
    handle->ending = true;
    pthread_mutex_unlock(&handle->lock);
}

void OsSignalRunning(ThreadRecord* record) {
    OsThread* handle = record->handle;
    pthread_mutex_lock(&handle->lock);
    int32_t created = k_StateCreated;
    record->state.compare_exchange_strong(created, k_StateRunning);
    pthread_cond_broadcast(&handle->changed);
    pthread_mutex_unlock(&handle->lock);
}

bool OsJoin(OsThread* handle) {
    if (handle == nullptr)
        return false;
    pthread_mutex_lock(&handle->lock);
    if (handle->joined) {
        pthread_mutex_unlock(&handle->lock);
        return true;
    }
    if (pthread_equal(handle->thread, pthread_self())) {
        // A thread waiting for its own end would never return.
        pthread_mutex_unlock(&handle->lock);
        return false;
    }
    if (handle->joining) {
        while (!handle->joined)
            pthread_cond_wait(&handle->changed, &handle->lock);
        pthread_mutex_unlock(&handle->lock);
        return true;
    }
    handle->joining = true;
    pthread_mutex_unlock(&handle->lock);
    const int result = pthread_join(handle->thread, nullptr);
    pthread_mutex_lock(&handle->lock);
    handle->joining = false;
    handle->joined = result == 0;
    pthread_cond_broadcast(&handle->changed);
    pthread_mutex_unlock(&handle->lock);
    return result == 0;
}

void OsCloseHandle(OsThread* handle) {
    if (handle == nullptr)
        return;
    pthread_mutex_lock(&handle->lock);
    const bool detach = !handle->joined && !handle->joining;
    pthread_mutex_unlock(&handle->lock);
    if (detach)
        pthread_detach(handle->thread);
    FreeHandle(handle);
}

bool OsSetNice(uint32_t threadId, int nice) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0;
}

bool OsGetNice(uint32_t threadId, int* nice) {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    if (value == -1 && errno != 0)
        return false;
    *nice = value;
    return true;
}

bool OsSetAffinity(OsThread* handle, Affinity affinity) {
    if (handle == nullptr)
        return false;
    cpu_set_t set;
    if (affinity.kind == k_AffinityAllProcessors) {
        set = s_processCpus;
    } else {
        CPU_ZERO(&set);
        int seen = 0;
        bool found = false;
        for (int cpu = 0; cpu < CPU_SETSIZE && !found; ++cpu) {
            if (CPU_ISSET(cpu, &s_processCpus) && seen++ == affinity.value) {
                CPU_SET(cpu, &set);
                found = true;
            }
        }
        if (!found)
            return false;
    }
    // Only while the thread is surely alive: once it has ended the system may
    // take the call for the calling thread.
    pthread_mutex_lock(&handle->lock);
    const bool usable = !handle->ending && !handle->joined;
    const int result = usable ? pthread_setaffinity_np(handle->thread, sizeof set, &set) : ESRCH;
    pthread_mutex_unlock(&handle->lock);
    return result == 0;
}

void OsNameThread(const char* name, uint32_t threadId) {
    char cut[16];
    CutName(name, cut);
    if (threadId == OsCurrentThreadId()) {
        pthread_setname_np(pthread_self(), cut);
        return;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    const int file = open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return;
    ssize_t written = write(file, cut, std::strlen(cut));
    (void)written;
    close(file);
}

uint32_t OsCurrentThreadId() {
    return static_cast<uint32_t>(gettid());
}

void OsSleep(uint32_t milliseconds) {
    timespec remaining = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void OsYield() {
    sched_yield();
}

} // namespace Internal
} // namespace Thread
} // namespace Vestrane
