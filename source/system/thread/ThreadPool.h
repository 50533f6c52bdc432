#pragma once
// Pools of worker threads that run one task at a time.
//
// A task gets a ThreadRecord like a thread: Join waits for it, Release drops
// the caller's reference, and GetCurrent inside the task returns the task's
// record. The process-wide default pool (one worker at start, no maximum, all
// processors) is made by the first RunOnPool without a pool and destroyed by
// the thread module's shutdown.

#include <atomic>
#include <cstdint>
#include <vector>

#include "system/lock/Event.h"
#include "system/lock/Mutex.h"
#include "system/thread/Thread.h"

namespace Vestrane {
namespace Thread {

struct ThreadPoolWorker {
    ThreadRecord* thread;          // the worker's own thread
    ThreadPool* pool;
    Lock::Event wake;
    Lock::Event ready;
    std::atomic<ThreadRecord*> task;  // the task it runs; null when idle
    std::atomic<ThreadProc> taskFunction;
    void* taskArgument;
    int priority;                  // read when the worker started
    Affinity affinity;             // read when the worker started

    // The worker loop (the worker thread's procedure; argument = the worker).
    static int Run(void* worker);
};

class ThreadPool {
public:
    // Starts `initialWorkers` workers named "Vestrane Thread Pool Worker";
    // `maximumWorkers` 0 means no limit.
    ThreadPool(uint32_t initialWorkers, uint32_t maximumWorkers, Affinity affinity);
    // Stops accepting tasks, waits for running tasks and joins every worker.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Number of workers started so far, and of those idle (tests and diagnostics).
    uint32_t WorkerCount();
    uint32_t IdleCount();

private:
    friend ThreadPoolWorker* GetWorker(ThreadPool* pool);
    friend bool RunOnPool(ThreadPool*, ThreadProc, void*, ThreadRecord**, uint32_t);
    friend struct ThreadPoolWorker;

    // Puts a worker back on the idle list.
    void PutIdle(ThreadPoolWorker* worker);

    std::atomic<uint32_t> m_accepting;
    uint32_t m_maximum;
    Lock::Mutex m_lock;
    std::vector<ThreadPoolWorker*> m_idle;
    std::vector<ThreadPoolWorker*> m_all;
    Affinity m_affinity;
};

// An idle worker, or a new one; null when the pool does not accept tasks, its
// maximum is reached or a worker cannot be started.
ThreadPoolWorker* GetWorker(ThreadPool* pool);

// Runs procedure(argument) on a worker of `pool` (the default pool when null).
// *task receives the task's record with the caller's reference (Release it).
bool RunOnPool(ThreadPool* pool, ThreadProc procedure, void* argument,
               ThreadRecord** task, uint32_t flags = 0);

// RunOnPool, then releases the caller's reference at once.
bool RunOnPoolDetached(ThreadPool* pool, ThreadProc procedure, void* argument);

// Makes the default pool unless it exists: 1 worker, no maximum, all processors.
bool CreateDefaultPool();

// The default pool; null until it is made.
ThreadPool* GetDefaultPool();

} // namespace Thread
} // namespace Vestrane
