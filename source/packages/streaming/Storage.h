#pragma once
// Storage units: one per streamed archive, joining its part file (the backing
// store) with its sources. A read takes present chunks from the part file and
// fetches missing ones from the HTTP source; fetched chunks pass through chunk
// memory and a queue of pending writes to the storage writer, which stores them.
//
// The storage module keeps the units by canonical path under the storage lock,
// which also guards every unit's queue and the download statistics.
//
// Start-up (Initialize) makes the module's state; the writer thread ("Vestrane
// Storage Writer") is started separately (StartWriter) by the program that
// wants queued chunks stored in the background; WritePending stores them on
// the calling thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "packages/streaming/ChunkMemory.h"
#include "packages/streaming/PartialFile.h"
#include "system/memory/CoreString.h"

namespace Vestrane {
namespace Storage {

// Downloads through the transport from a server the registry chooses.
class HttpSource : public StorageSource {
public:
    HttpSource(const char* archiveKey, int64_t archiveSize) : m_key(archiveKey), m_size(archiveSize) {}
    bool Read(void* buffer, int64_t offset, int64_t length) override;
    bool SkipPresentHead(ChunkRun*) override { return false; }
    bool MissingLength(ChunkRun*) override { return false; }
    void AlignRange(ChunkRun*) override {}

private:
    CoreString m_key;
    int64_t m_size;
};

// A placeholder: holds nothing.
class CacheSource : public StorageSource {
public:
    bool Read(void*, int64_t, int64_t) override { return false; }
    bool SkipPresentHead(ChunkRun*) override { return false; }
    bool MissingLength(ChunkRun*) override { return false; }
    void AlignRange(ChunkRun*) override {}
};

struct PendingWrite {
    void* owner;  // always null here
    ChunkHandle handle;
    int64_t offset;
    int32_t length;
    uint32_t store;  // the backing store it was fetched for: a later one does not store it
};

class StorageUnit {
public:
    explicit StorageUnit(const CoreString& key);
    ~StorageUnit();
    StorageUnit(const StorageUnit&) = delete;
    StorageUnit& operator=(const StorageUnit&) = delete;

    bool Read(int64_t offset, int64_t length, void* buffer);

    // Each replaces (and destroys) what the unit held before.
    void SetBackingStore(BackingStore* store, int64_t dataSize);
    void MakeCacheSource();
    void MakeHttpSource(const char* archiveKey, int64_t size);

    // The backing store, held shared so it cannot be swapped while it is used.
    // The callback runs with the store (possibly null); its result is returned.
    template <typename Use>
    auto WithBackingStore(Use&& use) {
        std::shared_lock<std::shared_mutex> hold(m_storeLock);
        return use(m_backing);
    }
    // A positional write to the part file. Once it returns true, every later
    // read of those bytes gives them, whatever downloads do: chunks waiting in
    // the queue get its bytes too, and a download of a chunk it wrote part of
    // (under way now or later) keeps them when it is kept. A chunk the writer
    // (or a reader short of chunk memory) is storing is waited for, at most
    // InFlightWait(); after that the write fails and nothing is written.
    bool WriteRange(const void* buffer, int64_t offset, int32_t count);

    int64_t DataSize() const { return m_dataSize; }
    const CoreString& Key() const { return m_key; }

    std::atomic<int32_t> references{0};

    // Bytes the writer stored since it last had them synced (the writer's own).
    int64_t unsyncedBytes = 0;

    // Queues a chunk-memory run for the writer; the handle (a reference of its
    // own) is the queue's from now on. Readers find the run's chunks already
    // (KeepFetched entered them under the chunk lock).
    bool QueueWrite(void* owner, ChunkHandle handle, int64_t offset, int32_t length);
    // Stores queued writes that the writer has not reached (the unit is going away).
    void Destroy();

    // The queue of pending writes, under the storage lock: these take it themselves ...
    size_t QueuedWrites();
    std::deque<PendingWrite> QueueCopy();  // (tests) the handles are not referenced again
    std::deque<PendingWrite> TakeQueue();
    // ... and this one is for a caller that holds it.
    std::deque<PendingWrite> TakeQueueLocked();
    // Stores a write taken from the queue in `store` (when it was fetched for
    // it), only its chunks still queued as it left them (a range marked for
    // download again drops them), then lets go of it; the bytes stored.
    int64_t StoreWrite(BackingStore* store, const PendingWrite& write);

    // Marks a range for download again: its chunks' bits are cleared and their
    // queued downloads dropped, so the next read fetches them. Waits for a
    // chunk being stored as a write does, and fails likewise.
    bool MarkRangeRemote(int64_t offset, int64_t length);

private:
    enum class StepKind { present, wholeChunks, partialChunk };
    struct Step {
        StepKind kind;
        int64_t length;
    };
    // What a missing step turned out to be once the chunk lock was taken.
    // failed: the fetch of another reader that it waited for failed.
    enum class Claim { queued, stored, fetch, failed };
    // One reader's fetch of the chunks it claimed, shared with the readers
    // waiting on them; under the chunk lock.
    struct Fetch {
        // The first chunk the fetch failed to deliver (with every later one of
        // the claim); none while it goes well.
        uint32_t failedFrom = UINT32_MAX;
        // The fetcher's error-stack entry of the failure, when it pushed one.
        bool hasError = false;
        int32_t code = 0;
        int32_t category = 0;
        CoreString text;
    };
    // A chunk fetched and kept but not yet stored: where its bytes are, in
    // chunk memory (a pending write's) or in the buffer of a reader that
    // stores it itself (no chunk memory was free).
    struct QueuedChunk {
        uint8_t* bytes;        // the chunk's first byte
        ChunkHandle handle;    // the pending write's; none for a reader's own store
        uint32_t index;        // the chunk's place in the handle's run
        bool storing = false;  // being stored: its bytes are not changed
    };

    ChunkRun PlanRead(int64_t offset, int64_t length);
    Step ClassifyStep(int64_t cursor, int64_t remaining, const ChunkRun& run);
    // Both fetch, count and keep what they fetched; each chunk kept is let go
    // of by `claim` at once (one fetched alongside another reader stays that
    // reader's claim).
    bool FetchFromSource(uint8_t* buffer, int64_t offset, int64_t length, const Fetch* claim);
    bool FetchChunk(uint8_t* buffer, int64_t offset, int64_t length, const Fetch* claim);
    bool ReadStep(uint8_t* buffer, int64_t cursor, Step* step, std::chrono::steady_clock::time_point deadline);
    // Under the chunk lock: waits until no chunk from `first` to `last` is
    // being stored, at most InFlightWait(); false when one still is.
    bool WaitUntilNotStored(std::unique_lock<std::mutex>& lock, uint32_t first, uint32_t last);
    // The writer is about to store a write it took from the queue: the runs of
    // its chunks still queued as it left them, whose bytes are left as they
    // are until FinishWrite.
    std::vector<std::pair<int64_t, int32_t>> StartStore(const PendingWrite& write);
    // A write taken from the queue is done with (stored or not): its chunks
    // stop being served from chunk memory and its handle is freed.
    void FinishWrite(const PendingWrite& write);
    // Looks at the chunk at `cursor` under the chunk lock: a queued chunk is copied
    // out (`*length` cut to it); one another reader fetches is waited for, until
    // it is queued or stored, or its fetch failed (that failure is pushed on this
    // thread's error stack), or the read's `deadline` passed; a stored one is
    // left to the part file. Otherwise the chunks from the cursor on are taken
    // for fetching (`*claim`), up to `*length` and the first one that is not
    // missing; past the deadline the chunks other readers fetch are fetched
    // alongside them (not claimed).
    Claim ClaimStep(uint8_t* buffer, int64_t cursor, int64_t* length, std::shared_ptr<Fetch>* claim,
                    std::chrono::steady_clock::time_point deadline);
    // The chunks of [offset, offset + length) that `claim` still holds are let
    // go of (under the chunk lock).
    void SettleLocked(const Fetch* claim, int64_t offset, int64_t length);
    // The fetch of `claim` failed from `offset` on: its waiters learn that
    // failure (with the error this thread pushed above `depth`) and the rest of
    // the claim is let go of.
    void FailClaim(Fetch* claim, int64_t offset, int64_t length, int32_t depth);
    bool Fail(int64_t offset, int64_t length);
    // Pushes the error of a write or mark (`what`) refused because a chunk of
    // its range stayed in its store past the wait; false.
    bool StillStored(const char* what, int64_t offset, int64_t length);
    // Keeps the whole chunks [offset, offset + length) just downloaded into
    // `bytes` (counted in the statistics), and lets go of them in `claim`.
    // Under the chunk lock, chunk by chunk: one that is queued or stored
    // meanwhile (fetched alongside by another reader, or written whole) is
    // not kept again, and `bytes` gets what it holds; in the others the bytes
    // positional writes left in the part file go over the download. Those are
    // queued for the writer through `handle` (chunk memory for the run, which
    // may be `bytes` itself), or without one stored at once from `bytes`. True
    // when `bytes` then holds what every chunk reads as (false: the part file
    // could not be read for one).
    bool KeepFetched(ChunkHandle handle, uint8_t* bytes, int64_t offset, int32_t length, const Fetch* claim);
    // Adds downloaded bytes to the statistics and reports progress.
    void CountDownloaded(int64_t length);

    CoreString m_key;
    int64_t m_dataSize = 0;
    int32_t m_chunkSize = k_ChunkSize;
    std::shared_mutex m_storeLock;
    BackingStore* m_backing = nullptr;
    uint32_t m_storeGeneration = 0;  // counts the backing stores the unit had
    CacheSource* m_cache = nullptr;
    HttpSource* m_http = nullptr;

    // Under the storage lock.
    std::deque<PendingWrite> m_queue;

    // The chunk lock guards the chunks between their fetch and their store: the
    // ones being fetched and the ones queued. Taken with the store lock held or
    // alone. Under it the storage lock is never taken; the part file's own
    // lock (presence, the bytes of positional writes, a positional write) and
    // chunk memory's are.
    std::mutex m_chunkLock;
    std::condition_variable m_chunkChanged;
    std::map<uint32_t, std::shared_ptr<Fetch>> m_fetching;
    std::map<uint32_t, QueuedChunk> m_queued;
};

// Progress reports: the four caller words, the total bytes and the rate.
using ProgressCallback = void (*)(const uintptr_t words[4], int64_t totalBytes, int64_t bytesPerSecond);

struct DownloadStats {
    static constexpr int k_Samples = 51;
    struct Sample {
        int64_t bytes;
        int32_t milliseconds;
    };

    uintptr_t words[4] = {};
    int64_t totalBytes = 0;
    uint64_t startMs = 0;
    Sample ring[k_Samples] = {};
    int32_t newest = -1;
    int32_t count = 0;
    ProgressCallback callback = nullptr;
    bool enabled = false;

    void AddSample(int64_t bytes, int32_t milliseconds);
    // Bytes per second between the oldest and the newest sample; 0 without bytes or time between them.
    int64_t Rate() const;
};

// The longest a read waits, in all, for chunks other readers are fetching (it
// then fetches them itself), and the longest a positional write waits for
// chunks being stored (it then fails). 120000 ms unless changed.
void SetInFlightWait(int32_t milliseconds);
int32_t InFlightWait();

bool IsInitialized();
// The storage's start-up: unit map, storage lock, writer event, chunk memory.
// Idempotent; the writer is not started.
bool Initialize();
bool StartWriter();
// Stores every queued write on the calling thread.
void WritePending();
// Stops the writer and frees the module's state; nothing may be open.
// Idempotent.
void Shutdown();

StorageUnit* GetStorageUnit(const char* canonicalPath);
void ReleaseStorageUnit(StorageUnit* unit);
// The unit map holds the path (under the storage lock).
bool HasUnit(const char* canonicalPath);
// Units in the map (tests).
size_t UnitCount();

// Registers the progress callback with its four caller words; null turns reports off.
void SetProgressCallback(ProgressCallback callback, const uintptr_t words[4]);
// Progress is not reported during the first 5000 ms of the statistics (on by default).
void SetQuietStart(bool quiet);
int64_t GetTotalBytes();

} // namespace Storage

namespace Streaming {
// The storage is initialised and its unit map holds the path.
bool IsStreamedPath(const char* canonicalPath);
} // namespace Streaming

} // namespace Vestrane
