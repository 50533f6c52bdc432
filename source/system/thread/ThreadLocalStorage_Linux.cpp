// Thread-local keys on Linux: pthread keys without destructors, and the hooks
// that destroy foreign threads' values.
//
// The slots' own keys have no destructor (the core destroys values itself, so a
// key destructor would destroy them twice). One extra key has a destructor: it
// is set non-null on every foreign thread that enters a value in the foreign
// table, and its destructor runs RunForeignDestructors for that thread as it
// exits. It is made first, so it runs before the system clears any other key
// of the exiting thread. Process exit (which runs no key destructors for the
// exiting thread) is covered by an atexit handler.

#include <pthread.h>

#include <cstdint>
#include <cstdlib>

#include "system/thread/ThreadInternal.h"
#include "system/thread/ThreadLocalStorage.h"

namespace Vestrane {
namespace Thread {
namespace Internal {
namespace {

pthread_key_t s_exitHookKey;
bool s_exitHookReady;

void ThreadExitHook(void*) {
    ThreadLocalStorage::RunForeignDestructors(OsCurrentThreadId());
}

void ProcessExitHook() {
    ThreadLocalStorage::RunForeignDestructors(OsCurrentThreadId());
}

} // namespace

bool OsKeyCreate(uint32_t* key) {
    pthread_key_t created;
    if (pthread_key_create(&created, nullptr) != 0)
        return false;
    *key = static_cast<uint32_t>(created);
    return true;
}

void OsKeyDelete(uint32_t key) {
    pthread_key_delete(static_cast<pthread_key_t>(key));
}

void OsKeySet(uint32_t key, void* value) {
    pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

void* OsKeyGet(uint32_t key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

void OsInstallExitHooks() {
    s_exitHookReady = pthread_key_create(&s_exitHookKey, &ThreadExitHook) == 0;
    std::atexit(&ProcessExitHook);
}

void OsArmThreadExitHook() {
    if (s_exitHookReady && pthread_getspecific(s_exitHookKey) == nullptr)
        pthread_setspecific(s_exitHookKey, reinterpret_cast<void*>(1));
}

} // namespace Internal
} // namespace Thread
} // namespace Vestrane
