#pragma once
// Vestrane::Lock::Mutex: the core library's recursive mutex.
//
// A Mutex is a plain record {debug pointer; recursive pthread mutex}. The
// debug pointer is non-null from MutexInit until MutexDestroy, so a
// zero-filled static reads as "not initialised": entering or leaving such a
// mutex fails the assertion "mutex.debug != NULL" and ends the process instead
// of corrupting memory. The default constructor only zero-fills (constant
// initialisation, usable before main); the owner calls MutexInit before first
// use and MutexDestroy (or lets ~Mutex run) once. A static mutex that code run
// from other static destructors or atexit handlers still takes should be
// destroyed explicitly by its module's shutdown rather than left to ~Mutex.
//
// Nothing here allocates through the allocator stack, so the allocator itself
// can use it.

#include <pthread.h>

#include "system/debug/Assert.h"

namespace Vestrane {
namespace Lock {

struct Mutex {
    void* debug;              // non-null while initialised
    pthread_mutex_t handle;   // recursive

    constexpr Mutex() : debug(nullptr), handle{} {}
    ~Mutex();                 // MutexDestroy when still initialised
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Init();
    void Destroy();
    void Enter();
    void Leave();
    bool IsInitialized() const { return debug != nullptr; }
};

void MutexInit(Mutex* mutex);
// Destroys the mutex, then clears its debug pointer; does nothing to a mutex
// that is not initialised (so a second destroy is harmless).
void MutexDestroy(Mutex* mutex);

namespace Internal {
// The source named by the mutex's assertion lines.
constexpr const char k_MutexFile[] = "source/system/lock/Mutex_Win32.cpp";
// Reports a failed lock or unlock of the system mutex (never inlined: the
// fast paths stay small).
[[gnu::cold, gnu::noinline]] void ReportMutexFailure(const char* what);
} // namespace Internal

// Asserts "mutex.debug != NULL" (Mutex_Win32 line 41), then enters; recursive.
// Inline: entering and leaving cost what the system mutex costs.
inline void MutexEnter(Mutex* mutex) {
    VESTRANE_ASSERT_AT(mutex->debug != nullptr, "mutex.debug != NULL", "", Internal::k_MutexFile, 41);
    if (__builtin_expect(pthread_mutex_lock(&mutex->handle) != 0, 0))
        Internal::ReportMutexFailure("pthread_mutex_lock failed");
}

// Asserts "mutex.debug != NULL" (Mutex_Win32 line 79), then leaves.
inline void MutexLeave(Mutex* mutex) {
    VESTRANE_ASSERT_AT(mutex->debug != nullptr, "mutex.debug != NULL", "", Internal::k_MutexFile, 79);
    if (__builtin_expect(pthread_mutex_unlock(&mutex->handle) != 0, 0))
        Internal::ReportMutexFailure("pthread_mutex_unlock failed");
}

inline void Mutex::Init() { MutexInit(this); }
inline void Mutex::Destroy() { MutexDestroy(this); }
inline void Mutex::Enter() { MutexEnter(this); }
inline void Mutex::Leave() { MutexLeave(this); }

// Holds `mutex` for a scope when `take` is true; leaves only if it entered.
class ScopedLock {
public:
    ScopedLock(Mutex* mutex, bool take) : m_mutex(mutex), m_locked(take) {
        if (m_locked)
            MutexEnter(m_mutex);
    }
    ~ScopedLock() {
        if (m_locked)
            MutexLeave(m_mutex);
    }
    bool IsLocked() const { return m_locked; }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex* m_mutex;
    bool m_locked;
};

// Enters `mutex` at construction and leaves it at destruction, on every exit
// path including exception unwinding.
class AutoLock {
public:
    explicit AutoLock(Mutex* mutex) : m_mutex(mutex) { MutexEnter(m_mutex); }
    explicit AutoLock(Mutex& mutex) : m_mutex(&mutex) { MutexEnter(m_mutex); }
    ~AutoLock() { MutexLeave(m_mutex); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    Mutex* m_mutex;
};

} // namespace Lock
} // namespace Vestrane
