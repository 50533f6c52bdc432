// The mutex over a recursive pthread mutex.

#include "system/lock/Mutex.h"

#include "system/debug/Assert.h"

namespace Vestrane {
namespace Lock {

namespace {

// What an initialised mutex's debug pointer points at.
char s_initialisedMark;

} // namespace

Mutex::~Mutex() {
    if (debug != nullptr)
        MutexDestroy(this);
}

void MutexInit(Mutex* mutex) {
    pthread_mutexattr_t attributes;
    int result = pthread_mutexattr_init(&attributes);
    if (result == 0) {
        result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        if (result == 0)
            result = pthread_mutex_init(&mutex->handle, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    VESTRANE_ASSERT_MSG(result == 0, "pthread_mutex_init failed");
    mutex->debug = &s_initialisedMark;
}

void MutexDestroy(Mutex* mutex) {
    if (mutex->debug == nullptr)
        return;
    pthread_mutex_destroy(&mutex->handle);
    mutex->debug = nullptr;
}

namespace Internal {

void ReportMutexFailure(const char* what) {
    VESTRANE_ASSERT_AT(false, "result == 0", what, __FILE__, __LINE__);
}

} // namespace Internal

} // namespace Lock
} // namespace Vestrane
