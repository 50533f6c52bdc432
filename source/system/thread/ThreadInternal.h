#pragma once
// Shared state of the thread module and its operating-system seam.
// Used only by the files of source/system/thread.

#include <cstdint>

#include "system/lock/Mutex.h"
#include "system/thread/Thread.h"
#include "system/thread/ThreadLocalStorage.h"

namespace Vestrane {
namespace Thread {
namespace Internal {

// Source names used in assertion lines.
constexpr const char k_TLSFile[] = "source/system/thread/ThreadLocalStorage.cpp";
constexpr const char k_ThreadOSFile[] = "source/system/thread/Thread_Win32.cpp";
constexpr const char k_ThreadAPIFile[] = "source/system/thread/ThreadAPI.cpp";
constexpr const char k_ThreadPoolsFile[] = "source/system/thread/ThreadPools.cpp";

// The locks made by Initialize. They are never destroyed: thread exit and
// process exit hooks still take them after every module has shut down.
Lock::Mutex& TLSRegistryLock();
Lock::Mutex& ThreadRegistryLock();

// True when the calling thread has a thread record (a thread the core made,
// a pool worker or the main thread).
bool CallingThreadHasRecord();

// The start of every thread the core makes: runs in the new thread after the
// operating system's part has published the thread id; returns the exit code.
int ThreadEntry(ThreadRecord* record);

// Sets the record's state to running and lets its thread go on.
void MarkRunning(ThreadRecord* record);

// Unlinks a record from the live set and frees it.
void UntrackAndFree(ThreadRecord* record);

// ---- operating system: threads (Thread_Linux.cpp) ----

// Remembers the processors the process may use (at the module's start).
void OsCaptureProcessorSet();
// Starts a thread that runs ThreadEntry(record). Once the thread exists the
// record's state is running; before returning, record->handle and
// record->threadId are set and the thread has named itself.
bool OsStartThread(ThreadRecord* record, uint32_t stackSize);
// In the new thread: waits until the creator has marked the record running.
void OsWaitUntilRunning(ThreadRecord* record);
// In the thread, after its procedure and TLS destructors: from now on calls
// that act on the thread through its handle are refused.
void OsThreadEnding(OsThread* handle);
// Sets the state to running and wakes the thread waiting in OsWaitUntilRunning.
void OsSignalRunning(ThreadRecord* record);
// Waits for the thread's end; any number of callers; false for a self-join.
bool OsJoin(OsThread* handle);
// Releases the handle; a thread nobody joined is detached.
void OsCloseHandle(OsThread* handle);
// The scheduling "nice" value of a thread.
bool OsSetNice(uint32_t threadId, int nice);
bool OsGetNice(uint32_t threadId, int* nice);
// Binds a thread: kind 0 to the value-th processor the process may use,
// kind 1 to all of them.
bool OsSetAffinity(OsThread* handle, Affinity affinity);
void OsNameThread(const char* name, uint32_t threadId);
uint32_t OsCurrentThreadId();
void OsSleep(uint32_t milliseconds);
void OsYield();

// ---- operating system: thread-local keys (ThreadLocalStorage_Linux.cpp) ----

bool OsKeyCreate(uint32_t* key);  // false when the system has no key left
void OsKeyDelete(uint32_t key);
void OsKeySet(uint32_t key, void* value);
void* OsKeyGet(uint32_t key);
// Installs the hooks that run RunForeignDestructors for a thread as it exits
// (armed per thread by OsArmThreadExitHook) and for the exiting thread at
// process exit.
void OsInstallExitHooks();
void OsArmThreadExitHook();

} // namespace Internal
} // namespace Thread
} // namespace Vestrane
