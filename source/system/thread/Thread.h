#pragma once
// Threads of the core library.
//
// A thread is created from a procedure and an argument and gets a
// ThreadRecord. The record is reference counted: the creator holds one
// reference (dropped with Release) and the thread holds one (dropped when its
// procedure has returned), so it is freed exactly once by whichever side lets
// go last. Pool tasks (ThreadPool.h) use the same record type.
//
//   Vestrane::Thread::ThreadRecord* thread = nullptr;
//   if (Vestrane::Thread::Create(&Run, this, &thread, "Vestrane Log Thread")) {
//       ...
//       Vestrane::Thread::Join(thread);
//       Vestrane::Thread::Release(thread);
//   }
//
// Every thread is named for the operating system (names are cut to 15 bytes;
// a thread made without a name shows as "Unnamed Thread").

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Vestrane {
namespace Thread {

struct ThreadPoolWorker;
class ThreadPool;
} // namespace Thread
namespace Lock {
struct Event;
} // namespace Lock
namespace Thread {

struct OsThread;  // the operating system's handle of a thread (Thread_Linux.cpp)

// A thread's procedure; its result is the thread's exit code.
using ThreadProc = int (*)(void* argument);

// Processor affinity.
enum : int32_t {
    k_AffinityOneProcessor = 0,   // value = the processor's number
    k_AffinityAllProcessors = 1,  // every processor the process may use
};
struct Affinity {
    int32_t kind;
    int32_t value;
};

// Record states.
enum : int32_t {
    k_StateCreated = 0,
    k_StateRunning = 1,
    k_StateFinished = -1,
};

// Priority levels.
enum : int {
    k_PriorityIdle = 0,
    k_PriorityLowest = 1,
    k_PriorityBelowNormal = 2,
    k_PriorityNormal = 3,
    k_PriorityAboveNormal = 4,
    k_PriorityHighest = 5,
    k_PriorityTimeCritical = 6,
};

struct ThreadRecord {
    OsThread* handle;             // null for pool tasks and the main thread
    uint32_t threadId;            // the system's thread id; 0 for pool tasks
    Affinity affinity;
    void* argument;
    ThreadProc procedure;
    std::atomic<int32_t> state;   // k_State*
    std::atomic<int32_t> referenceCount;
    int32_t exitCode;             // the procedure's result
    ThreadPoolWorker* worker;     // task: the worker running it; worker thread: the worker it drives
    int32_t priority;             // the level last set (k_PriorityNormal at start)
    Lock::Event* done;            // pool task: set once it has finished; owned by the record
    char name[1];                 // copied at creation ("" when none), allocated inline
};

// Creates and starts a thread running procedure(argument). On success *out
// holds the creator's reference and true is returned; on failure *out is null.
// `flags` must be 0; `stackSize` 0 means the default.
bool Create(ThreadProc procedure, void* argument, ThreadRecord** out,
            const char* name = "", uint32_t flags = 0, uint32_t stackSize = 0);

// A zeroed record with the name copied, state created, two references, tracked.
ThreadRecord* AllocRecord(ThreadProc procedure, void* argument, const char* name);

// Starts the record's thread; true when it was created.
bool StartThread(ThreadRecord* record, uint32_t flags, uint32_t stackSize);

// Drops one reference; the last one closes the handle and frees the record.
// Null does nothing. Always true.
bool Release(ThreadRecord* record);

// Waits until the thread (or pool task) has finished. True at once for null or
// a finished record; false when the wait is impossible (a thread or pool task
// joining itself).
bool Join(ThreadRecord* record);

// Non-null and not finished.
bool IsRunning(const ThreadRecord* record);

// The calling thread's record: on a pool worker the record of the task it runs;
// the main thread's record on the main thread; null on a thread the core did
// not make.
ThreadRecord* GetCurrent();

// Priority levels 0-6, mapped to the system's scheduling priority relative to
// the one the process started with, which is normal (best effort: raising
// above normal usually needs privileges and then fails). A finished thread's
// priority and affinity can no longer be set.
bool SetPriority(ThreadRecord* record, int level);
void GetPriority(ThreadRecord* record, int* level);

// Kind 0: one processor 0 <= value < GetProcessorCount(); kind 1: all the
// processors the process may use. On success the pair is stored in the record.
bool SetAffinity(ThreadRecord* record, Affinity affinity);
// Copies the record's pair when it is valid by the same rules.
bool CopyAffinity(const ThreadRecord* record, Affinity* out);

// Names a thread of this process for the operating system and debuggers
// (cut to 15 bytes).
void SetDebuggerName(const char* name, uint32_t threadId);

// The calling thread's system id.
uint32_t CurrentThreadId();

// Sleeps; always true.
bool Sleep(uint32_t milliseconds);

// Writes "threadHandle=..., threadId=..., threadFunc=..., threadParam=..., name=\"...\"".
void Describe(const ThreadRecord* record, std::ostream& stream);

// Number of records alive (diagnostics and tests).
size_t LiveRecordCount();

// The module's one-time start (runs on first use; idempotent).
void Initialize();

// The "Vestrane::Thread" module's shutdown: runs the main thread's TLS
// destructors, frees its record and destroys the default pool.
void Shutdown();

} // namespace Thread
} // namespace Vestrane
