// The mutex over a recursive pthread mutex.

#include "system/lock/Mutex.h"

#include "system/debug/Assert.h"

namespace Vestrane {
namespace Lock {

namespace {

// What an initialised mutex's debug pointer points at.
char s_initialisedMark;

const char* const kMutexFile = "source/system/lock/Mutex_Win32.cpp";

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

void MutexEnter(Mutex* mutex) {
    VESTRANE_ASSERT_AT(mutex->debug != nullptr, "mutex.debug != NULL", "", kMutexFile, 41);
    int result = pthread_mutex_lock(&mutex->handle);
    VESTRANE_ASSERT_MSG(result == 0, "pthread_mutex_lock failed");
}

void MutexLeave(Mutex* mutex) {
    VESTRANE_ASSERT_AT(mutex->debug != nullptr, "mutex.debug != NULL", "", kMutexFile, 79);
    int result = pthread_mutex_unlock(&mutex->handle);
    VESTRANE_ASSERT_MSG(result == 0, "pthread_mutex_unlock failed");
}

} // namespace Lock
} // namespace Vestrane
