// Threads: records, creation, the thread start, joining, priorities, affinity
// and the module's start and shutdown.

#include "system/thread/Thread.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "system/debug/Assert.h"
#include "system/lock/Event.h"
#include "system/lock/Mutex.h"
#include "system/lock/Processor.h"
#include "system/thread/ThreadInternal.h"
#include "system/thread/ThreadLocalStorage.h"
#include "system/thread/ThreadPool.h"

namespace Vestrane {
namespace Thread {

// Defined in ThreadPool.cpp.
bool JoinTask(ThreadRecord* task);
void DestroyDefaultPool();

namespace {

// 0 not started, 1 starting, 2 started.
std::atomic<int> s_startState{0};
std::atomic<uint32_t> s_startingThread{0};

// The module's locks live in raw storage so that no static destructor ever
// destroys them: exit hooks take them after everything else has shut down.
alignas(Lock::Mutex) unsigned char s_tlsLockStorage[sizeof(Lock::Mutex)];
alignas(Lock::Mutex) unsigned char s_threadLockStorage[sizeof(Lock::Mutex)];
Lock::Mutex* s_tlsLock;
Lock::Mutex* s_threadLock;

TLSSlot s_currentThread;             // the calling thread's record; no destructor
ThreadRecord* s_mainRecord;
std::set<ThreadRecord*>* s_liveRecords;  // guarded by the thread registry lock

// Priority levels 0-6 as steps of the scheduling nice value from the nice
// value the process started with, which is the normal level: a process started
// at a lower priority keeps its threads' levels relative to it.
constexpr int k_NiceStepOfLevel[7] = {19, 10, 5, 0, -5, -10, -20};
int s_baseNice;  // set by Initialize

int NiceOfLevel(int level) {
    const int nice = s_baseNice + k_NiceStepOfLevel[level];
    return nice < -20 ? -20 : nice > 19 ? 19 : nice;
}

void TrackRecord(ThreadRecord* record) {
    Lock::AutoLock lock(*s_threadLock);
    if (s_liveRecords == nullptr)
        s_liveRecords = new std::set<ThreadRecord*>();
    s_liveRecords->insert(record);
}

void UntrackRecord(ThreadRecord* record) {
    Lock::AutoLock lock(*s_threadLock);
    if (s_liveRecords == nullptr)
        return;
    s_liveRecords->erase(record);
    if (s_liveRecords->empty()) {
        delete s_liveRecords;
        s_liveRecords = nullptr;
    }
}

void FreeRecord(ThreadRecord* record) {
    delete record->done;
    record->~ThreadRecord();
    std::free(record);
}

bool AffinityIsValid(Affinity affinity) {
    if (affinity.kind == k_AffinityOneProcessor)
        return affinity.value >= 0 && static_cast<uint32_t>(affinity.value) < GetProcessorCount();
    return affinity.kind == k_AffinityAllProcessors;
}

} // namespace

namespace Internal {

Lock::Mutex& TLSRegistryLock() {
    Initialize();
    return *s_tlsLock;
}

Lock::Mutex& ThreadRegistryLock() {
    Initialize();
    return *s_threadLock;
}

bool CallingThreadHasRecord() {
    if (!TLSSlotIsAllocated(s_currentThread))
        return false;
    return OsKeyGet(~s_currentThread.slot.load(std::memory_order_acquire)) != nullptr;
}

int ThreadEntry(ThreadRecord* record) {
    ThreadLocalStorage::SetValue(s_currentThread, record);
    OsWaitUntilRunning(record);
    record->exitCode = record->procedure(record->argument);
    ThreadLocalStorage::RunThreadDestructors();
    ThreadLocalStorage::SetValue(s_currentThread, nullptr);
    const int32_t exitCode = record->exitCode;
    OsThreadEnding(record->handle);
    record->state.store(k_StateFinished);
    Release(record);
    return exitCode;
}

void MarkRunning(ThreadRecord* record) {
    // Only from created: the start may have let the thread go on already, and
    // it may even have finished.
    if (record->state.load() != k_StateCreated)
        return;
    if (record->handle != nullptr) {
        OsSignalRunning(record);
    } else {
        int32_t created = k_StateCreated;
        record->state.compare_exchange_strong(created, k_StateRunning);
    }
}

void UntrackAndFree(ThreadRecord* record) {
    UntrackRecord(record);
    FreeRecord(record);
}

} // namespace Internal

void Initialize() {
    if (s_startState.load(std::memory_order_acquire) == 2)
        return;
    const uint32_t self = Internal::OsCurrentThreadId();
    int expected = 0;
    if (s_startState.compare_exchange_strong(expected, 1)) {
        s_startingThread.store(self);
        s_tlsLock = new (s_tlsLockStorage) Lock::Mutex();
        Lock::MutexInit(s_tlsLock);
        s_threadLock = new (s_threadLockStorage) Lock::Mutex();
        Lock::MutexInit(s_threadLock);
        Internal::OsCaptureProcessorSet();
        if (!Internal::OsGetNice(self, &s_baseNice))
            s_baseNice = 0;
        Internal::OsInstallExitHooks();
        ThreadLocalStorage::AllocSlot(s_currentThread, nullptr);
        s_mainRecord = AllocRecord(nullptr, nullptr, "");
        VESTRANE_ASSERT(s_mainRecord != nullptr);
        s_mainRecord->threadId = self;
        s_mainRecord->state.store(k_StateRunning);
        s_mainRecord->referenceCount.store(1);
        ThreadLocalStorage::SetValue(s_currentThread, s_mainRecord);
        s_startState.store(2, std::memory_order_release);
        return;
    }
    // A call made by the start itself (it allocates a slot) goes through.
    if (s_startingThread.load() == self)
        return;
    while (s_startState.load(std::memory_order_acquire) != 2)
        Internal::OsYield();
}

ThreadRecord* AllocRecord(ThreadProc procedure, void* argument, const char* name) {
    Initialize();
    const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
    void* memory = std::calloc(1, sizeof(ThreadRecord) + nameLength);
    if (memory == nullptr)
        return nullptr;
    ThreadRecord* record = new (memory) ThreadRecord();
    record->affinity = {k_AffinityAllProcessors, 0};
    record->argument = argument;
    record->procedure = procedure;
    record->state.store(k_StateCreated);
    record->referenceCount.store(2);
    record->priority = k_PriorityNormal;
    if (nameLength > 0)
        std::memcpy(record->name, name, nameLength);
    record->name[nameLength] = '\0';
    TrackRecord(record);
    return record;
}

bool StartThread(ThreadRecord* record, uint32_t flags, uint32_t stackSize) {
    // No creation flags are supported: the core has no resume operation.
    if (record == nullptr || flags != 0)
        return false;
    return Internal::OsStartThread(record, stackSize);
}

bool Create(ThreadProc procedure, void* argument, ThreadRecord** out, const char* name, uint32_t flags,
            uint32_t stackSize) {
    Initialize();
    if (out != nullptr)
        *out = nullptr;
    if (procedure == nullptr)
        return false;
    ThreadRecord* record = AllocRecord(procedure, argument, name);
    if (record == nullptr)
        return false;
    if (!StartThread(record, flags, stackSize)) {
        Internal::UntrackAndFree(record);
        return false;
    }
    Internal::MarkRunning(record);
    if (out != nullptr)
        *out = record;
    else
        Release(record);  // nobody keeps the creator's reference
    return true;
}

bool Release(ThreadRecord* record) {
    if (record == nullptr)
        return true;
    if (record->referenceCount.fetch_sub(1) == 1) {
        if (record->handle != nullptr)
            Internal::OsCloseHandle(record->handle);
        Internal::UntrackAndFree(record);
    }
    return true;
}

bool Join(ThreadRecord* record) {
    if (record == nullptr || record->state.load() < 0)
        return true;
    ThreadPoolWorker* worker = record->worker;
    if (worker == nullptr || worker->thread == record) {
        if (record->handle == nullptr)
            return false;
        return Internal::OsJoin(record->handle);
    }
    return JoinTask(record);
}

bool IsRunning(const ThreadRecord* record) {
    return record != nullptr && record->state.load() >= 0;
}

ThreadRecord* GetCurrent() {
    Initialize();
    ThreadRecord* record = static_cast<ThreadRecord*>(ThreadLocalStorage::GetValue(s_currentThread));
    if (record != nullptr && record->worker != nullptr && record->worker->thread == record) {
        if (ThreadRecord* task = record->worker->task.load())
            return task;
    }
    return record;
}

bool SetPriority(ThreadRecord* record, int level) {
    if (record == nullptr || level < k_PriorityIdle || level > k_PriorityTimeCritical)
        return false;
    if (record->handle == nullptr || record->threadId == 0 || record->state.load() < 0)
        return false;
    if (!Internal::OsSetNice(record->threadId, NiceOfLevel(level)))
        return false;
    record->priority = level;
    return true;
}

void GetPriority(ThreadRecord* record, int* level) {
    if (record == nullptr || level == nullptr || record->handle == nullptr || record->threadId == 0 ||
        record->state.load() < 0)
        return;
    int nice = 0;
    if (!Internal::OsGetNice(record->threadId, &nice))
        return;
    // Near the ends of the nice range several levels share one value: the
    // level last set wins.
    if (NiceOfLevel(record->priority) == nice) {
        *level = record->priority;
        return;
    }
    for (int i = k_PriorityIdle; i <= k_PriorityTimeCritical; ++i) {
        if (NiceOfLevel(i) == nice) {
            *level = i;
            return;
        }
    }
}

bool SetAffinity(ThreadRecord* record, Affinity affinity) {
    if (record == nullptr || !AffinityIsValid(affinity) || record->handle == nullptr ||
        record->state.load() < 0)
        return false;
    if (!Internal::OsSetAffinity(record->handle, affinity))
        return false;
    record->affinity = affinity;
    return true;
}

bool CopyAffinity(const ThreadRecord* record, Affinity* out) {
    if (record == nullptr || out == nullptr || !AffinityIsValid(record->affinity))
        return false;
    *out = record->affinity;
    return true;
}

void SetDebuggerName(const char* name, uint32_t threadId) {
    if (name == nullptr || name[0] == '\0' || threadId == 0)
        return;
    Internal::OsNameThread(name, threadId);
}

uint32_t CurrentThreadId() {
    return Internal::OsCurrentThreadId();
}

bool Sleep(uint32_t milliseconds) {
    Internal::OsSleep(milliseconds);
    return true;
}

void Describe(const ThreadRecord* record, std::ostream& stream) {
    if (record == nullptr)
        return;
    // Pointers at their full width, upper-case hexadecimal.
    char text[160];
    std::snprintf(text, sizeof text,
                  "threadHandle=%016" PRIXPTR ", threadId=%u, threadFunc=%016" PRIXPTR
                  ", threadParam=%016" PRIXPTR ", name=",
                  reinterpret_cast<uintptr_t>(record->handle), record->threadId,
                  reinterpret_cast<uintptr_t>(record->procedure),
                  reinterpret_cast<uintptr_t>(record->argument));
    stream << text << '"' << record->name << '"';
}

size_t LiveRecordCount() {
    Lock::AutoLock lock(Internal::ThreadRegistryLock());
    return s_liveRecords != nullptr ? s_liveRecords->size() : 0;
}

void Shutdown() {
    if (s_startState.load(std::memory_order_acquire) != 2)
        return;
    // The main thread's values and record; only reachable from the main
    // thread (a shutdown run elsewhere leaves them, rather than leave the main
    // thread's slot pointing at a freed record).
    if (s_mainRecord != nullptr && ThreadLocalStorage::GetValue(s_currentThread) == s_mainRecord) {
        ThreadLocalStorage::RunThreadDestructors();
        ThreadLocalStorage::SetValue(s_currentThread, nullptr);
        Internal::UntrackAndFree(s_mainRecord);
        s_mainRecord = nullptr;
        // The leak report lists the records of its report set, which nothing
        // fills: it prints nothing.
    }
    DestroyDefaultPool();
}

} // namespace Thread
} // namespace Vestrane
