// Thread pools: workers handed one task at a time through a ready/wake pair of
// auto-reset events, and the process-wide default pool.
//
// A worker sets `ready` when it enters its loop and after each task, then
// waits for `wake`; a caller takes `ready`, stores the task and sets `wake`.
// Each task has a done event of its own, set when it has finished: joining a
// task waits for that, never for the worker, which may be on to the next task.
// Every worker, the first ones included, starts through the same thread start
// as any other core thread, so its thread has a record.

#include "system/thread/ThreadPool.h"

#include <new>

#include "system/debug/Assert.h"
#include "system/thread/ThreadInternal.h"

namespace Vestrane {
namespace Thread {
namespace {

constexpr const char k_WorkerName[] = "Vestrane Thread Pool Worker";

std::atomic<ThreadPool*> s_defaultPool{nullptr};

// Starts one worker thread for `pool` with the pool's affinity and notes the
// level and affinity it restores after each task. Null when it cannot start.
ThreadPoolWorker* StartWorker(ThreadPool* pool, Affinity affinity) {
    ThreadPoolWorker* worker = new (std::nothrow) ThreadPoolWorker();
    if (worker == nullptr)
        return nullptr;
    worker->pool = pool;
    worker->priority = k_PriorityNormal;
    worker->affinity = {k_AffinityAllProcessors, 0};
    ThreadRecord* record = AllocRecord(&ThreadPoolWorker::Run, worker, k_WorkerName);
    if (record == nullptr) {
        delete worker;
        return nullptr;
    }
    record->worker = worker;
    worker->thread = record;
    if (!StartThread(record, 0, 0)) {
        Internal::UntrackAndFree(record);
        delete worker;
        return nullptr;
    }
    Internal::MarkRunning(record);
    SetAffinity(record, affinity);
    GetPriority(record, &worker->priority);
    CopyAffinity(record, &worker->affinity);
    return worker;
}

// Stops a worker: lets it finish its task, ends its loop and joins its thread.
void DestroyWorker(ThreadPoolWorker* worker) {
    worker->wake.Set();
    worker->ready.Wait();
    if (worker->thread != nullptr) {
        VESTRANE_ASSERT_AT(worker->taskFunction.load() == nullptr, "taskFunction == NULL", "",
                           Internal::k_ThreadPoolsFile, 128);
        worker->wake.Set();
        Internal::OsJoin(worker->thread->handle);
        Release(worker->thread);
        worker->thread = nullptr;
    }
    delete worker;
}

} // namespace

int ThreadPoolWorker::Run(void* argument) {
    ThreadPoolWorker* worker = static_cast<ThreadPoolWorker*>(argument);
    for (;;) {
        worker->ready.Set();
        worker->wake.Wait();
        const ThreadProc procedure = worker->taskFunction.load();
        if (procedure == nullptr)
            break;
        ThreadRecord* task = worker->task.load();
        task->state.store(k_StateRunning);
        task->exitCode = procedure(worker->taskArgument);

        // The task may have changed the thread's priority or affinity.
        int level = worker->priority;
        GetPriority(worker->thread, &level);
        if (level != worker->priority)
            SetPriority(worker->thread, worker->priority);
        SetAffinity(worker->thread, worker->affinity);

        worker->task.store(nullptr);
        worker->taskFunction.store(nullptr);
        worker->taskArgument = nullptr;
        task->state.store(k_StateFinished);
        task->done->Set();
        Release(task);

        worker->pool->PutIdle(worker);
    }
    worker->ready.Set();
    return 0;
}

ThreadPool::ThreadPool(uint32_t initialWorkers, uint32_t maximumWorkers, Affinity affinity)
    : m_accepting(0), m_maximum(0), m_affinity(affinity) {
    Initialize();
    Lock::MutexInit(&m_lock);
    Lock::AutoLock lock(m_lock);
    // Non-zero while the pool accepts tasks; a pool that starts without
    // workers still accepts them (it makes its workers on demand).
    m_accepting.store(initialWorkers > 0 ? initialWorkers : 1);
    m_maximum = maximumWorkers;
    m_idle.reserve(initialWorkers);
    m_all.reserve(initialWorkers);
    for (uint32_t i = 0; i < initialWorkers; ++i) {
        ThreadPoolWorker* worker = StartWorker(this, m_affinity);
        if (worker == nullptr)
            break;
        m_idle.push_back(worker);
        m_all.push_back(worker);
    }
}

ThreadPool::~ThreadPool() {
    {
        Lock::AutoLock lock(m_lock);
        m_idle.clear();
        m_accepting.store(0);
    }
    for (ThreadPoolWorker* worker : m_all)
        DestroyWorker(worker);
    {
        Lock::AutoLock lock(m_lock);
        m_all.clear();
        m_idle.clear();
    }
    Lock::MutexDestroy(&m_lock);
}

void ThreadPool::PutIdle(ThreadPoolWorker* worker) {
    Lock::AutoLock lock(m_lock);
    m_idle.push_back(worker);
}

uint32_t ThreadPool::WorkerCount() {
    Lock::AutoLock lock(m_lock);
    return static_cast<uint32_t>(m_all.size());
}

uint32_t ThreadPool::IdleCount() {
    Lock::AutoLock lock(m_lock);
    return static_cast<uint32_t>(m_idle.size());
}

ThreadPoolWorker* GetWorker(ThreadPool* pool) {
    Lock::AutoLock lock(pool->m_lock);
    if (pool->m_accepting.load() == 0)
        return nullptr;
    if (!pool->m_idle.empty()) {
        ThreadPoolWorker* worker = pool->m_idle.back();
        pool->m_idle.pop_back();
        return worker;
    }
    if (pool->m_maximum != 0 && pool->m_all.size() >= pool->m_maximum)
        return nullptr;
    ThreadPoolWorker* worker = StartWorker(pool, pool->m_affinity);
    if (worker == nullptr)
        return nullptr;
    pool->m_all.push_back(worker);
    return worker;
}

bool RunOnPool(ThreadPool* pool, ThreadProc procedure, void* argument, ThreadRecord** task,
               uint32_t flags) {
    (void)flags;
    if (task != nullptr)
        *task = nullptr;
    if (procedure == nullptr)
        return false;
    if (pool == nullptr) {
        if (!CreateDefaultPool())
            return false;
        pool = s_defaultPool.load();
    }
    ThreadPoolWorker* worker = GetWorker(pool);
    if (worker == nullptr)
        return false;
    worker->ready.Wait();
    ThreadRecord* record = AllocRecord(procedure, argument, "");
    if (record != nullptr) {
        record->done = new (std::nothrow) Lock::Event();
        if (record->done == nullptr) {
            Internal::UntrackAndFree(record);
            record = nullptr;
        }
    }
    if (record == nullptr) {
        // Give the worker back untouched.
        pool->PutIdle(worker);
        worker->ready.Set();
        return false;
    }
    record->state.store(k_StateRunning);
    record->worker = worker;
    worker->thread->worker = worker;
    worker->task.store(record);
    worker->taskArgument = argument;
    worker->taskFunction.store(procedure);
    if (task != nullptr)
        *task = record;
    else
        Release(record);
    worker->wake.Set();
    return true;
}

bool RunOnPoolDetached(ThreadPool* pool, ThreadProc procedure, void* argument) {
    ThreadRecord* task = nullptr;
    if (!RunOnPool(pool, procedure, argument, &task))
        return false;
    Release(task);
    return true;
}

bool CreateDefaultPool() {
    if (s_defaultPool.load() != nullptr)
        return true;
    // Made outside every lock: a starting worker takes the thread registry's
    // lock while its pool's lock is held, so holding the registry's lock here
    // would take the two in the other order. When two first users race, the
    // one that loses destroys its pool.
    ThreadPool* pool = new (std::nothrow) ThreadPool(1, 0, {k_AffinityAllProcessors, 0});
    if (pool == nullptr)
        return false;
    ThreadPool* expected = nullptr;
    if (!s_defaultPool.compare_exchange_strong(expected, pool))
        delete pool;
    return true;
}

ThreadPool* GetDefaultPool() {
    return s_defaultPool.load();
}

// Join of a pool task (Thread.cpp): waits for the task's own done signal and
// gives it back for other joiners. The worker may have gone on to another task
// by then; that one is none of this join's business.
bool JoinTask(ThreadRecord* task) {
    if (task->state.load() < 0)
        return true;
    // The task itself would wait for its own end.
    ThreadPoolWorker* worker = task->worker;
    if (worker->task.load() == task && worker->thread->threadId == CurrentThreadId())
        return false;
    task->done->Wait();
    task->done->Set();
    return true;
}

void DestroyDefaultPool() {
    ThreadPool* pool = s_defaultPool.exchange(nullptr);
    delete pool;
}

} // namespace Thread
} // namespace Vestrane
