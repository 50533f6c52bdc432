#pragma once
// Part files: a streamed archive's bytes at their own offsets, followed by a
// chunk bitfield and a 24-byte trailer (all numbers little-endian):
//
//   [0, D)          the archive's bytes; bytes of missing chunks are undefined
//   [D, D+B)        bitfield: chunk i present when bit (1 << (i & 7)) of byte i >> 3 is set
//   D+B             "ptv3"
//   D+B+4           u32 3
//   D+B+8           u32 tag
//   D+B+12          u64 D
//   D+B+20          u32 chunk size C
//
// with N = ceil(D / C) chunks and B = ceil(N / 8). The file is exactly
// D + B + 24 bytes; a file of exactly D bytes is a complete archive without
// trailer. Beside it, path + ".lock" marks the one process that may write: a
// part file whose lock another process holds is read-only in fact (reads of
// present chunks only, nothing written).

#include <atomic>
#include <cstdint>

#include "packages/streaming/Bitfield.h"
#include "packages/streaming/PartialChunkTracker.h"
#include "system/file/File.h"
#include "system/lock/Mutex.h"
#include "system/memory/CoreString.h"

namespace Vestrane {
namespace Storage {

constexpr int32_t k_ChunkSize = 16384;
constexpr int32_t k_TrailerSize = 24;
// The largest archive a part file may hold (its bitfield is then 32 MiB).
constexpr int64_t k_MaxDataSize = int64_t(1) << 42;

inline int32_t GetChunkSize() { return k_ChunkSize; }

// A range of the storage. coversEnd is used when planning reads.
struct ChunkRun {
    int64_t offset;
    int64_t length;
    int32_t chunkCount;
    bool coversEnd;
};

// A source of storage bytes.
class StorageSource {
public:
    virtual ~StorageSource();
    virtual bool Read(void* buffer, int64_t offset, int64_t length) = 0;
    virtual bool SkipPresentHead(ChunkRun* run) = 0;
    virtual bool MissingLength(ChunkRun* run) = 0;
    virtual void AlignRange(ChunkRun* run) = 0;
};

// A source that also stores.
class BackingStore : public StorageSource {
public:
    virtual int32_t ChunkSize() = 0;
    virtual int64_t GetPresentBytes() = 0;
    virtual bool WriteChunks(const void* buffer, int64_t offset, int32_t count) = 0;
    virtual bool FlushBitfield() = 0;
    virtual void Close() = 0;
    virtual bool WriteRange(const void* buffer, int64_t offset, int32_t count) = 0;
    virtual void MarkRangePresent(int64_t offset, int32_t count) = 0;
    virtual bool IsRangePresent(int64_t offset, int64_t length) = 0;
    virtual int64_t PresentBytes(int64_t offset, int64_t length) = 0;
    virtual bool MarkRangeRemote(int64_t offset, int64_t length) = 0;
    virtual bool IsComplete() = 0;
    virtual bool IsReadOnly() = 0;
    virtual bool FindMissingRun(int64_t offset, int64_t length, ChunkRun* run) = 0;
    virtual bool Matches(const char* path, int64_t dataSize, int32_t tag) = 0;
    // Copies over `bytes`, archive bytes [offset, offset + length), what
    // positional writes left in chunks that are still missing (the parts the
    // partial-chunk tracker holds), so a download of those chunks keeps them.
    // False when they could not be read.
    virtual bool ApplyWrittenBytes(void* bytes, int64_t offset, int64_t length) = 0;
};

// The lock file of a part file: held open with no sharing while this process
// may write.
struct PartFileLock {
    std::atomic<File::StreamRecord*> stream{nullptr};  // null when not held
    CoreString path;                                   // part file path + ".lock"

    // Opens the lock file (read, write, create, no sharing); true when held.
    bool TryAcquire();
    // The lock file's last write is older than the threshold (seconds), or it is gone.
    bool IsStale(int64_t thresholdSeconds);
    // Closes the lock file and deletes it unless another stream took it meanwhile.
    void Release();
};

// Sleeps, clocks and the bitfield write interval, replaceable for tests.
struct PartFileHooks {
    void (*sleep)(uint32_t milliseconds);
    uint64_t (*milliseconds)();      // monotonic
    Time::Timestamp (*now)();        // wall clock, for the lock file's times
    uint32_t bitfieldIntervalMs;     // least time between bitfield writes while writing
};
const PartFileHooks& SystemPartFileHooks();
const PartFileHooks& GetPartFileHooks();
// Null restores the system's. Not thread-safe: set before part files are used.
void SetPartFileHooks(const PartFileHooks* hooks);

// The sleeps between the open attempts of a part file.
constexpr int k_OpenAttempts = 11;
extern const uint32_t k_OpenRetrySleeps[k_OpenAttempts];

class PartialFile : public BackingStore {
public:
    PartialFile(int64_t dataSize, int32_t tag, File::StreamRecord* file, const char* path, PartFileLock* lock);
    ~PartialFile() override;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool Read(void* buffer, int64_t offset, int64_t length) override;
    bool SkipPresentHead(ChunkRun* run) override;
    bool MissingLength(ChunkRun* run) override;
    void AlignRange(ChunkRun* run) override;

    int32_t ChunkSize() override { return m_chunkSize; }
    int64_t GetPresentBytes() override;
    bool WriteChunks(const void* buffer, int64_t offset, int32_t count) override;
    bool FlushBitfield() override;
    void Close() override;
    bool WriteRange(const void* buffer, int64_t offset, int32_t count) override;
    void MarkRangePresent(int64_t offset, int32_t count) override;
    bool IsRangePresent(int64_t offset, int64_t length) override;
    int64_t PresentBytes(int64_t offset, int64_t length) override;
    bool MarkRangeRemote(int64_t offset, int64_t length) override;
    bool IsComplete() override { return m_complete.load(std::memory_order_acquire); }
    bool IsReadOnly() override { return m_lock.stream.load(std::memory_order_acquire) == nullptr; }
    bool FindMissingRun(int64_t offset, int64_t length, ChunkRun* run) override;
    bool Matches(const char* path, int64_t dataSize, int32_t tag) override;
    bool ApplyWrittenBytes(void* bytes, int64_t offset, int64_t length) override;

    // The bitfield and the data to disk; true for a read-only file (nothing to store).
    bool Sync();
    // The data written so far to disk without holding the part file's lock, so
    // reads and writes go on meanwhile; no bits are written. A Sync after it
    // has little left to wait for. The caller keeps the part file open.
    bool SyncDataAhead();

    // Opening steps (used by OpenPartialFile).
    bool Validate();
    void SetOpen() { m_open = true; }
    // Hands the lock back to the opener (a failed attempt keeps it for the next).
    void DetachLock(PartFileLock* lock);

    int64_t DataSize() const { return m_dataSize; }
    int32_t Tag() const { return m_tag; }
    uint32_t ChunkCount() const { return m_chunkCount; }
    const char* CanonicalPath() const { return m_canonicalPath.c_str(); }
    // The in-memory bit of a chunk.
    bool IsChunkPresent(uint32_t chunk) const;
    // The dirty range, -1/-1 when clean (tests).
    void GetDirtyRange(int64_t* first, int64_t* last);

private:
    // False with what was wrong (`reason`, a sentence part) when the file is not
    // this archive's part file or cannot be read as one.
    bool ReadHeader(int64_t fileSize, CoreString* reason);
    bool RebuildHeader();
    void ResetBitfield(bool allSet);
    bool IsAllPresent() const;
    bool WriteBitfieldRange(uint32_t firstChunk, uint32_t lastChunk);
    bool FlushBitfieldLocked();
    // Takes the lock again when it is free and stale; merges what the other
    // writer left on disk. False while another process holds it.
    bool EnsureWritable();
    void MarkRangePresentLocked(int64_t offset, int64_t count);
    // The partial-chunk tracker, made (taking over what was saved) on first use.
    PartialChunkTracker* Tracker();
    void SetChunkBit(uint32_t chunk);
    void Widen(uint32_t first, uint32_t last);
    void ChunkRange(int64_t offset, int64_t length, uint32_t* first, uint32_t* last) const;
    // The first chunk from `chunk` to `last` that is missing, or last + 1.
    uint32_t SkipPresent(uint32_t chunk, uint32_t last) const;

    int32_t m_chunkSize;
    int64_t m_dataSize;
    int32_t m_tag;
    uint32_t m_chunkCount;
    File::StreamRecord* m_file;
    PartFileLock m_lock;
    CoreString m_canonicalPath;
    Bitfield* m_onDisk;
    PartialChunkTracker* m_tracker;
    bool m_open;
    std::atomic<bool> m_complete;
    int64_t m_dirtyFirst;
    int64_t m_dirtyLast;
    uint64_t m_lastFlush;
    bool m_unsynced = false;  // data written since the part file was last synced
    // Guards the plain fields above: the writer, readers writing directly and
    // the streaming layer's writes all reach them.
    Lock::Mutex m_mutex;
};

// The log (class 0) that tells of part files found damaged and started afresh.
constexpr char k_StorageLogName[] = "Logs/streaming.log";

// Opens the part file of an archive through `layer` (the layer below the
// streaming layer): creates its directories, takes the lock when it can, and
// tries up to 11 times with the sleeps above. Null when every attempt failed.
PartialFile* OpenPartialFile(File::FileStackLayer* layer, const char* path, int64_t dataSize, int32_t tag);

} // namespace Storage

namespace Streaming {
// Creates the directories of `path` (its part up to the last separator).
bool CreatePathDirectories(const char* path);
} // namespace Streaming

} // namespace Vestrane
