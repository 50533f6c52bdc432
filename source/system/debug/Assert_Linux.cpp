// The operating-system side of the assertion handler.
#include "system/debug/AssertHandler.h"

#include "system/lock/Atomic.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

namespace Vestrane {
namespace Debug {
namespace Platform {

namespace {
void* EndProcessAfter(void* argument) {
    unsigned seconds = static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
    struct timespec wait = {static_cast<time_t>(seconds), 0};
    while (nanosleep(&wait, &wait) != 0) {
    }
    EndProcess();
}
} // namespace

void PauseBriefly() { Atomic::SleepOneMillisecond(); }

void EndProcess() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    sigset_t abortOnly;
    sigemptyset(&abortOnly);
    sigaddset(&abortOnly, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abortOnly, nullptr);
    // The signal itself first: abort() may first flush the standard streams
    // (some runtimes do), which waits forever for a stream whose lock the
    // reporting thread holds while its write is blocked.
    raise(SIGABRT);
    std::abort();
}

void EndProcessLater(unsigned seconds) {
    pthread_t thread;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attributes, &EndProcessAfter,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(seconds))) == 0)
        pthread_setname_np(thread, "Assert Watchdog");
    pthread_attr_destroy(&attributes);
}

bool IsDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
