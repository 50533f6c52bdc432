#pragma once
// The archive library's process-wide state: the map of open archives and its
// lock, the loose-file lock, the settings and a list of worker threads.
//
// The state is made by the first accessor call on any thread and destroyed by
// ShutdownModule when the module registry shuts "Vestrane::Kapta" down; a
// later accessor makes a fresh one. Nothing may use the state while it is
// being shut down.

#include <atomic>
#include <cstdint>
#include <map>

#include "system/lock/Event.h"
#include "system/lock/Mutex.h"
#include "system/memory/CoreString.h"
#include "system/thread/Thread.h"

namespace System_SFile {
struct Archive;
}

namespace Vestrane {
namespace Kapta {

// Called with the file name and a report when an MD5 check on read fails.
using MD5FailureCallback = void (*)(const char* fileName, const char* report);

// Room for the base directory. Longer executable folders leave it empty and
// `baseDirectoryKnown` false: loose files are then not looked up at all,
// never relative to the working directory.
constexpr int k_BaseDirectorySize = 1024;

struct Settings {
    uint32_t flags;
    char baseDirectory[k_BaseDirectorySize];
    bool baseDirectoryKnown;
    uint32_t verifyMD5OnRead;
    MD5FailureCallback md5FailureCallback;
    bool skipExtraAttributes;
    bool noSecondRead;
    bool repairDisabled;
};

using ArchiveMap = std::map<CoreString, System_SFile::Archive*, std::less<CoreString>,
                            Memory::AllocSTL<std::pair<const CoreString, System_SFile::Archive*>>>;

// A worker a user of the library adds. Its thread must end once `stop` is
// set (shutdown joins it without a time-out). The list owns the record and
// its thread reference once added.
struct WorkerRecord {
    Thread::ThreadRecord* thread;
    Lock::Event stop;
    Lock::Event second;
    std::atomic<bool> running;
};

// Accessors: each makes the state first when there is none.
ArchiveMap* GetArchiveMap();
Lock::Mutex* GetArchiveListLock();
Settings* GetSettings();
Lock::Mutex* GetLooseFileLock();

// Setters for users of the library (the library itself changes nothing).
void SetVerifyMD5OnRead(uint32_t on);
void SetMD5FailureCallback(MD5FailureCallback callback);
void SetSkipExtraAttributes(bool skip);
void SetNoSecondRead(bool noSecondRead);
void SetRepairDisabled(bool disabled);

// Makes a worker record with both events created and `running` set; the
// thread is started by the caller (its argument may be the record) and
// stored in `thread` before AddWorker.
WorkerRecord* NewWorkerRecord();
void AddWorker(WorkerRecord* worker);

// The processor facts the worker list keeps.
uint32_t GetWorkerCoresPerPackage();

// Stops and joins the workers and destroys the state; a later accessor call
// makes a fresh one. The module registry calls it.
void ShutdownModule();

// How many states were made so far (tests).
int32_t GetStateConstructionCount();

} // namespace Kapta
} // namespace Vestrane
