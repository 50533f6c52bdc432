// The archive module's state and its registration.

#include "KaptaModule.h"

#include <cstring>
#include <new>
#include <vector>

#include "system/lock/Atomic.h"
#include "system/lock/Processor.h"
#include "system/process/ProcessInfo.h"
#include "system/using/Using.h"

namespace Vestrane {
namespace Kapta {

namespace {

struct WorkerList {
    Lock::Mutex lock;
    std::vector<WorkerRecord*, Memory::AllocSTL<WorkerRecord*>> workers;
    uint32_t coresPerPackage;
};

struct ModuleState {
    ArchiveMap archives;
    Lock::Mutex archiveListLock;
    Settings settings;
    Lock::Mutex looseFileLock;
    WorkerList workerList;
};

Atomic::OneTimeInit s_once;
ModuleState* s_state = nullptr;
std::atomic<int32_t> s_constructions{0};

void Construct() {
    void* room = Memory::Allocate(sizeof(ModuleState), Memory::k_ZeroFill);
    ModuleState* state = new (room) ModuleState();
    state->archiveListLock.Init();
    std::memset(&state->settings, 0, sizeof state->settings);
    state->settings.baseDirectoryKnown =
        Process::GetExecutableDirectory(state->settings.baseDirectory, k_BaseDirectorySize);
    if (!state->settings.baseDirectoryKnown)
        state->settings.baseDirectory[0] = '\0';
    state->looseFileLock.Init();
    state->workerList.lock.Init();
    Thread::DetectProcessor();
    Thread::CountProcessorCores();
    state->workerList.coresPerPackage = Thread::GetCoresPerPackage();
    s_state = state;
    s_constructions.fetch_add(1, std::memory_order_relaxed);
}

ModuleState* State() {
    Atomic::RunOnce(&s_once, Construct);
    return s_state;
}

void Destroy(ModuleState* state) {
    WorkerList& list = state->workerList;
    for (WorkerRecord* worker : list.workers) {
        worker->running.store(false, std::memory_order_release);
        worker->stop.Set();
        Thread::Join(worker->thread);
        Thread::Release(worker->thread);
        Lock::EventDestroy(&worker->stop);
        Lock::EventDestroy(&worker->second);
        worker->~WorkerRecord();
        Memory::Free(worker);
    }
    list.workers.clear();
    list.lock.Destroy();
    state->looseFileLock.Destroy();
    state->archiveListLock.Destroy();
    state->~ModuleState();
    Memory::Free(state);
}

// Holds the module's use from static construction to exit; the core already
// registered its dependencies.
Using::UsingRegistration s_registration("Vestrane::Kapta", &ShutdownModule);

} // namespace

ArchiveMap* GetArchiveMap() { return &State()->archives; }
Lock::Mutex* GetArchiveListLock() { return &State()->archiveListLock; }
Settings* GetSettings() { return &State()->settings; }
Lock::Mutex* GetLooseFileLock() { return &State()->looseFileLock; }

void SetVerifyMD5OnRead(uint32_t on) { GetSettings()->verifyMD5OnRead = on; }
void SetMD5FailureCallback(MD5FailureCallback callback) { GetSettings()->md5FailureCallback = callback; }
void SetSkipExtraAttributes(bool skip) { GetSettings()->skipExtraAttributes = skip; }
void SetNoSecondRead(bool noSecondRead) { GetSettings()->noSecondRead = noSecondRead; }
void SetRepairDisabled(bool disabled) { GetSettings()->repairDisabled = disabled; }

WorkerRecord* NewWorkerRecord() {
    void* room = Memory::Allocate(sizeof(WorkerRecord), Memory::k_ZeroFill);
    WorkerRecord* worker = new (room) WorkerRecord();
    worker->thread = nullptr;
    worker->running.store(true, std::memory_order_release);
    return worker;
}

void AddWorker(WorkerRecord* worker) {
    WorkerList& list = State()->workerList;
    Lock::AutoLock hold(&list.lock);
    list.workers.push_back(worker);
}

uint32_t GetWorkerCoresPerPackage() { return State()->workerList.coresPerPackage; }

void ShutdownModule() {
    if (!Atomic::IsInitialized(&s_once))
        return;
    ModuleState* state = s_state;
    s_state = nullptr;
    Destroy(state);
    Atomic::OneTimeInitReset(&s_once);
}

int32_t GetStateConstructionCount() { return s_constructions.load(std::memory_order_relaxed); }

} // namespace Kapta
} // namespace Vestrane
