#include "packages/streaming/Storage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "packages/streaming/Registry.h"
#include "packages/streaming/Transport.h"
#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/lock/Event.h"
#include "system/lock/Time.h"
#include "system/thread/Thread.h"
#include "system/using/Using.h"

namespace Vestrane {
namespace Storage {

namespace {

const char k_SourceFile[] = "source/packages/streaming/Storage.cpp";
const char k_ModuleName[] = "Vestrane::Streaming";
// The longest single fetch: without a layout and within a piece.
const int64_t k_FetchCap = int64_t(1) << 20;
// The writer has stored data synced every so often, so a close has little left to sync.
const int64_t k_WriterSyncBytes = int64_t(32) << 20;
// The longest a read waits for chunks other readers are fetching, and a write
// for chunks being stored (SetInFlightWait).
std::atomic<int32_t> g_InFlightWaitMs{120000};

using UnitMap = std::map<CoreString, StorageUnit*>;

std::atomic<int32_t> g_Spin{0};
std::atomic<bool> g_Initialized{false};
UnitMap* g_Units;
// Paths whose unit left the map and is being destroyed (a multiset: a path
// may be let go of again meanwhile, after the wait ran out).
std::multiset<CoreString> g_Releasing;
Lock::Mutex g_StorageLock;
Lock::Event* g_WriterEvent;
std::atomic<bool> g_WriterStop{false};
std::atomic<bool> g_WriterExited{false};
Thread::ThreadRecord* g_Writer;
DownloadStats g_Stats;
bool g_QuietStart = true;

class SpinGuard {
public:
    SpinGuard() {
        int32_t expected = 0;
        while (!g_Spin.compare_exchange_weak(expected, 1)) {
            expected = 0;
            Thread::Sleep(1);
        }
    }
    ~SpinGuard() { g_Spin.store(0); }
};

void ModuleShutdown() { Shutdown(); }

// The module's use, taken at the first start-up: its shutdown runs before the
// modules it depends on, whether or not the streaming layer was ever pushed.
// Made at run time, so it is let go before any static object of the modules
// it uses is destroyed.
struct ModuleUse {
    ModuleUse() {
        Using::Global().Register(k_ModuleName, &ModuleShutdown);
        const char* used[] = {"Vestrane::URL", "Vestrane::File", "Vestrane::Inode",
                              "Vestrane::Thread", "Vestrane::Time", "Vestrane::Memory"};
        for (const char* name : used)
            Using::AddDependency(k_ModuleName, name);
    }
    ~ModuleUse() { Using::Global().Release(k_ModuleName); }
};

void RegisterModule() { static ModuleUse use; }

int WriterMain(void*) {
    for (;;) {
        g_WriterEvent->Wait();
        if (g_WriterStop.load()) {
            g_WriterExited.store(true);
            return 0;
        }
        WritePending();
    }
}

void ReportProgress() {
    if (g_Stats.callback == nullptr || !g_Stats.enabled)
        return;
    if (g_QuietStart && Time::Milliseconds() - g_Stats.startMs < 5000)
        return;
    g_Stats.callback(g_Stats.words, g_Stats.totalBytes, g_Stats.Rate());
}

} // namespace

// ---------------------------------------------------------------------------
// Statistics

void DownloadStats::AddSample(int64_t bytes, int32_t milliseconds) {
    newest = (newest + 1) % k_Samples;
    ring[newest] = Sample{bytes, milliseconds};
    count = std::min(count + 1, k_Samples);
}

int64_t DownloadStats::Rate() const {
    if (count < 2)
        return 0;
    const Sample& latest = ring[newest];
    const Sample& oldest = ring[count < k_Samples ? 0 : (newest + 1) % k_Samples];
    const int64_t bytes = latest.bytes - oldest.bytes;
    const int64_t time = static_cast<int64_t>(latest.milliseconds) - oldest.milliseconds;
    if (bytes <= 0 || time <= 0)
        return 0;
    return bytes * 1000 / time;
}

// ---------------------------------------------------------------------------
// Sources

bool HttpSource::Read(void* buffer, int64_t offset, int64_t length) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(length, int64_t(1) << 30));
        Streaming::PieceLayout layout{0, 0};
        const bool hasLayout = Streaming::GetPieceLayout(m_key.c_str(), &layout);
        Streaming::Transport::TransportItem item;
        item.layout = hasLayout ? &layout : nullptr;
        item.uncPath = Streaming::GetServerUrl(m_key.c_str());
        item.retryCount = Streaming::GetMaxRetry(item.uncPath.c_str(), m_key.c_str());
        URL::DownloadResult result = URL::complete;
        if (!Streaming::Transport::Fetch(item, out, m_size, offset, piece, &result)) {
            if (result == URL::timedOut)
                Streaming::RestServer(item.uncPath.c_str(), m_key.c_str());
            Streaming::DeactivateServer(item.uncPath.c_str(), m_key.c_str());
            return false;
        }
        out += piece;
        offset += piece;
        length -= piece;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Units

StorageUnit::StorageUnit(const CoreString& key) : m_key(key) {}

StorageUnit::~StorageUnit() {
    delete m_backing;
    delete m_cache;
    delete m_http;
}

void StorageUnit::SetBackingStore(BackingStore* store, int64_t dataSize) {
    std::unique_lock<std::shared_mutex> hold(m_storeLock);
    delete m_backing;
    m_backing = store;
    // What was fetched for the old store (another size or tag) is not this one's.
    ++m_storeGeneration;
    {
        std::lock_guard<std::mutex> lock(m_chunkLock);
        m_queued.clear();
    }
    m_dataSize = dataSize;
    if (store != nullptr)
        m_chunkSize = store->ChunkSize();
}

void StorageUnit::MakeCacheSource() {
    std::unique_lock<std::shared_mutex> hold(m_storeLock);
    delete m_cache;
    m_cache = new CacheSource();
}

void StorageUnit::MakeHttpSource(const char* archiveKey, int64_t size) {
    std::unique_lock<std::shared_mutex> hold(m_storeLock);
    delete m_http;
    m_http = new HttpSource(archiveKey, size);
    if (m_backing == nullptr)
        m_dataSize = size;
}

bool StorageUnit::WriteRange(const void* buffer, int64_t offset, int32_t count) {
    std::shared_lock<std::shared_mutex> hold(m_storeLock);
    if (m_backing == nullptr)
        return false;
    if (buffer == nullptr || offset < 0 || count <= 0 || offset > m_dataSize - count)
        return m_backing->WriteRange(buffer, offset, count);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    const int64_t end = offset + count;
    const uint32_t first = static_cast<uint32_t>(offset / m_chunkSize);
    const uint32_t last = static_cast<uint32_t>((end - 1) / m_chunkSize);
    // Under the chunk lock throughout: no download of a chunk it touches is
    // kept, and the writer starts storing none, until both the part file and
    // the queued chunks have the bytes. A download under way is not waited
    // for: when it is kept it takes these bytes from the part file.
    std::unique_lock<std::mutex> lock(m_chunkLock);
    if (!WaitUntilNotStored(lock, first, last)) {
        lock.unlock();
        return StillStored("WriteRange - Unable to write", offset, count);
    }
    if (!m_backing->WriteRange(buffer, offset, count))
        return false;
    for (uint32_t chunk = first; chunk <= last; ++chunk) {
        auto queued = m_queued.find(chunk);
        if (queued == m_queued.end())
            continue;
        const int64_t start = int64_t(chunk) * m_chunkSize;
        const int64_t from = std::max(offset, start);
        const int64_t to = std::min(end, start + m_chunkSize);
        std::memcpy(queued->second.bytes + (from - start), bytes + (from - offset), static_cast<size_t>(to - from));
    }
    return true;
}

bool StorageUnit::MarkRangeRemote(int64_t offset, int64_t length) {
    std::shared_lock<std::shared_mutex> hold(m_storeLock);
    if (m_backing == nullptr)
        return false;
    const int64_t from = std::max<int64_t>(offset, 0);
    const int64_t end = std::min(from + std::max<int64_t>(length, 0), m_dataSize);
    if (end <= from)
        return m_backing->MarkRangeRemote(offset, length);
    const uint32_t first = static_cast<uint32_t>(from / m_chunkSize);
    const uint32_t last = static_cast<uint32_t>((end - 1) / m_chunkSize);
    // Under the chunk lock, so no download of these chunks is kept between
    // dropping their queued bytes and clearing their bits.
    std::unique_lock<std::mutex> lock(m_chunkLock);
    if (!WaitUntilNotStored(lock, first, last)) {
        lock.unlock();
        return StillStored("MarkRangeRemote - Unable to mark", from, end - from);
    }
    // Queued chunks are not served or stored any more (the writer skips them).
    m_queued.erase(m_queued.lower_bound(first), m_queued.upper_bound(last));
    return m_backing->MarkRangeRemote(offset, length);
}

bool StorageUnit::WaitUntilNotStored(std::unique_lock<std::mutex>& lock, uint32_t first, uint32_t last) {
    auto storing = [&] {
        for (auto queued = m_queued.lower_bound(first); queued != m_queued.end() && queued->first <= last; ++queued) {
            if (queued->second.storing)
                return true;
        }
        return false;
    };
    return m_chunkChanged.wait_for(lock, std::chrono::milliseconds(InFlightWait()), [&] { return !storing(); });
}

bool StorageUnit::StillStored(const char* what, int64_t offset, int64_t length) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Storage::StorageUnit::%s %lld bytes at %lld of %s: a chunk of them was still being stored after "
                  "%d ms",
                  what, static_cast<long long>(length), static_cast<long long>(offset), m_key.c_str(), InFlightWait());
    Debug::PushError(0, text, Debug::k_CategoryStreaming);
    return false;
}

bool StorageUnit::Fail(int64_t offset, int64_t length) {
    char text[512];
    std::snprintf(text, sizeof text, "Storage::StorageUnit::Read - Unable to read %lld bytes at %lld of %s",
                  static_cast<long long>(length), static_cast<long long>(offset), m_key.c_str());
    Debug::PushError(0, text, Debug::k_CategoryStreaming);
    return false;
}

bool StorageUnit::Read(int64_t offset, int64_t length, void* buffer) {
    if (buffer == nullptr || offset < 0 || length < 0)
        return Fail(offset, length);
    std::shared_lock<std::shared_mutex> hold(m_storeLock);
    if (offset > m_dataSize - length)
        return Fail(offset, length);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (m_backing == nullptr)
        return (m_http != nullptr && m_http->Read(out, offset, length)) || Fail(offset, length);
    if (m_backing->IsComplete())
        return m_backing->Read(out, offset, length) || Fail(offset, length);  // nothing to plan
    // One bound for the whole read, however many chunks it waits for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(InFlightWait());
    int64_t cursor = offset;
    int64_t remaining = length;
    int64_t writePos = 0;
    bool planned = false;
    ChunkRun run{0, 0, 0, false};
    while (remaining > 0) {
        if (!planned || run.offset + run.length <= cursor) {
            run = PlanRead(cursor, remaining);
            planned = true;
        }
        Step step = ClassifyStep(cursor, remaining, run);
        VESTRANE_ASSERT_AT(step.length <= remaining && step.length > 0, "chunk.length<=remaining && chunk.length>0",
                           "", k_SourceFile, __LINE__);
        VESTRANE_ASSERT_AT(writePos + step.length <= length && writePos + step.length > 0,
                           "writePos+chunk.length<=length && writePos+chunk.length > 0", "", k_SourceFile, __LINE__);
        if (!ReadStep(out + writePos, cursor, &step, deadline))
            return Fail(offset, length);
        cursor += step.length;
        writePos += step.length;
        remaining -= step.length;
    }
    return true;
}

ChunkRun StorageUnit::PlanRead(int64_t offset, int64_t length) {
    ChunkRun run{offset, length, 0, false};
    // The writer may store the first missing chunk between the two looks;
    // then it is not missing any more and the look starts again.
    for (;;) {
        run = ChunkRun{offset, length, 0, false};
        if (!m_backing->SkipPresentHead(&run)) {
            run.length = 0;
            break;
        }
        if (m_backing->MissingLength(&run))
            break;
    }
    if (m_cache != nullptr) {
        ChunkRun probe = run;
        m_cache->SkipPresentHead(&probe);
        m_cache->MissingLength(&probe);
    }
    if (run.length > 0)
        m_backing->AlignRange(&run);
    else
        run.offset = std::max(run.offset, offset + length);
    run.coversEnd = run.offset + run.length >= offset + length;
    return run;
}

// A missing step may have been fetched since it was planned: by this read (its
// chunks wait in the queue), by another reader (fetching it now, or done), or
// stored meanwhile. Only chunks nobody has are fetched (past the read's
// deadline, also those other readers are still fetching); the step may come
// out shorter, and the read goes on from where it ended.
bool StorageUnit::ReadStep(uint8_t* buffer, int64_t cursor, Step* step,
                           std::chrono::steady_clock::time_point deadline) {
    if (step->kind == StepKind::present)
        return m_backing->Read(buffer, cursor, step->length);
    std::shared_ptr<Fetch> claim;
    switch (ClaimStep(buffer, cursor, &step->length, &claim, deadline)) {
    case Claim::queued:
        return true;
    case Claim::stored:
        return m_backing->Read(buffer, cursor, step->length);
    case Claim::failed:
        return false;
    case Claim::fetch:
        break;
    }
    const Debug::ErrorEntry* top = Debug::ErrorStack();
    const int32_t depth = top != nullptr ? top->depth : -1;
    const bool ok = step->kind == StepKind::wholeChunks && step->length >= m_chunkSize
                        ? FetchFromSource(buffer, cursor, step->length, claim.get())
                        : FetchChunk(buffer, cursor, step->length, claim.get());
    if (!ok)
        FailClaim(claim.get(), cursor, step->length, depth);
    return ok;
}

StorageUnit::Claim StorageUnit::ClaimStep(uint8_t* buffer, int64_t cursor, int64_t* length,
                                          std::shared_ptr<Fetch>* claim,
                                          std::chrono::steady_clock::time_point deadline) {
    const int64_t chunkSize = m_chunkSize;
    const uint32_t first = static_cast<uint32_t>(cursor / chunkSize);
    const int64_t end = cursor + *length;
    // Every answer but a fetch is about the cursor's chunk alone.
    *length = std::min(end, (int64_t(first) + 1) * chunkSize) - cursor;
    auto isStored = [&](uint32_t chunk) { return m_backing->IsRangePresent(int64_t(chunk) * chunkSize, 1); };
    std::unique_lock<std::mutex> lock(m_chunkLock);
    std::shared_ptr<Fetch> waited;  // the other reader's fetch of the chunk
    bool pastDeadline = false;
    for (;;) {
        auto queued = m_queued.find(first);
        if (queued != m_queued.end()) {
            std::memcpy(buffer, queued->second.bytes + (cursor - int64_t(first) * chunkSize),
                        static_cast<size_t>(*length));
            return Claim::queued;
        }
        auto fetching = m_fetching.find(first);
        if (waited != nullptr && (fetching == m_fetching.end() || fetching->second != waited)) {
            // The fetch let go of the chunk: it was kept (stored by now, as it
            // is not queued), or the fetch failed, which is this read's failure too.
            if (waited->failedFrom <= first) {
                const Fetch failure = *waited;
                lock.unlock();
                if (failure.hasError)
                    Debug::PushError(failure.code, failure.text.c_str(), failure.category);
                return Claim::failed;
            }
            waited.reset();
        }
        if (fetching == m_fetching.end())
            break;
        waited = fetching->second;
        if (m_chunkChanged.wait_until(lock, deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            // Waited long enough: fetched alongside the other reader, whose claim it stays.
            auto still = m_fetching.find(first);
            if (still != m_fetching.end() && still->second == waited && m_queued.count(first) == 0) {
                pastDeadline = true;
                break;
            }
        }
    }
    if (isStored(first))
        return Claim::stored;
    // Whole chunks on from the first while nobody has them; past the
    // deadline also those others fetch (alongside: they stay theirs).
    *claim = std::make_shared<Fetch>();
    auto take = [&](uint32_t chunk) {
        if (m_fetching.count(chunk) == 0)
            m_fetching[chunk] = *claim;
    };
    uint32_t chunk = first;
    take(chunk);
    while ((int64_t(chunk) + 1) * chunkSize < end) {
        const uint32_t next = chunk + 1;
        if (m_queued.count(next) != 0 || isStored(next) || (!pastDeadline && m_fetching.count(next) != 0))
            break;
        take(next);
        chunk = next;
    }
    *length = std::min(end, (int64_t(chunk) + 1) * chunkSize) - cursor;
    return Claim::fetch;
}

void StorageUnit::SettleLocked(const Fetch* claim, int64_t offset, int64_t length) {
    if (claim == nullptr || length <= 0)
        return;
    const uint32_t first = static_cast<uint32_t>(offset / m_chunkSize);
    const uint32_t last = static_cast<uint32_t>((offset + length - 1) / m_chunkSize);
    for (uint32_t chunk = first; chunk <= last; ++chunk) {
        auto held = m_fetching.find(chunk);
        if (held != m_fetching.end() && held->second.get() == claim)
            m_fetching.erase(held);
    }
}

void StorageUnit::FailClaim(Fetch* claim, int64_t offset, int64_t length, int32_t depth) {
    const Debug::ErrorEntry* top = Debug::ErrorStack();
    const uint32_t first = static_cast<uint32_t>(offset / m_chunkSize);
    const uint32_t last = static_cast<uint32_t>((offset + length - 1) / m_chunkSize);
    {
        std::lock_guard<std::mutex> lock(m_chunkLock);
        if (top != nullptr && top->depth > depth) {
            claim->hasError = true;
            claim->code = top->code;
            claim->category = top->category;
            claim->text = top->text;
        }
        // The chunks kept before the failure were let go of already.
        for (uint32_t chunk = first; chunk <= last; ++chunk) {
            auto held = m_fetching.find(chunk);
            if (held != m_fetching.end() && held->second.get() == claim) {
                claim->failedFrom = std::min(claim->failedFrom, chunk);
                m_fetching.erase(held);
            }
        }
    }
    m_chunkChanged.notify_all();
}

StorageUnit::Step StorageUnit::ClassifyStep(int64_t cursor, int64_t remaining, const ChunkRun& run) {
    if (cursor < run.offset)
        return Step{StepKind::present, std::min(remaining, run.offset - cursor)};
    // The run may start before the cursor (aligned down): only its rest counts.
    int64_t length = std::min(remaining, run.offset + run.length - cursor);
    // The archive's short last chunk goes with the whole ones before it.
    if (cursor % m_chunkSize == 0 && length >= m_chunkSize)
        return Step{StepKind::wholeChunks, cursor + length == m_dataSize ? length : length - length % m_chunkSize};
    return Step{StepKind::partialChunk, std::min(length, m_chunkSize - cursor % m_chunkSize)};
}

bool StorageUnit::FetchFromSource(uint8_t* buffer, int64_t offset, int64_t length, const Fetch* claim) {
    VESTRANE_ASSERT_AT(offset % m_chunkSize == 0, "offset%chunksize==0", "", k_SourceFile, __LINE__);
    if (m_http == nullptr)
        return false;
    Streaming::PieceLayout layout{0, 0};
    const bool hasLayout = Streaming::GetPieceLayout(m_key.c_str(), &layout);
    StorageSystem& memory = GetStorageSystem();
    // One piece (and at most a bounded stretch) per fetch, in whole chunks: a
    // piece that ends inside a chunk is fetched on to that chunk's end (the
    // transport asks each piece for its part), so every chunk can be stored.
    for (int64_t done = 0; done < length;) {
        const int64_t start = offset + done;
        int64_t end = std::min(offset + length, start + k_FetchCap);
        if (hasLayout && layout.pieceSize > 0) {
            const int64_t pieceEnd = (start / layout.pieceSize + 1) * layout.pieceSize;
            end = std::min(end, (pieceEnd + m_chunkSize - 1) / m_chunkSize * m_chunkSize);
        }
        if (end != m_dataSize)
            end = start + std::max<int64_t>((end - start) / m_chunkSize, 1) * m_chunkSize;
        end = std::min(end, offset + length);
        const int64_t count = end - start;
        if (!m_http->Read(buffer + done, start, count))
            return false;
        // Without chunk memory (the writer is behind, syncing) they are stored at once.
        ChunkHandle handle = memory.Allocate(static_cast<int32_t>((count + m_chunkSize - 1) / m_chunkSize));
        const bool kept = KeepFetched(handle, buffer + done, start, static_cast<int32_t>(count), claim);
        if (handle.all != 0)
            memory.Free(handle);  // the queued writes keep their own references
        if (!kept)
            return false;
        done += count;
    }
    return true;
}

bool StorageUnit::FetchChunk(uint8_t* buffer, int64_t offset, int64_t length, const Fetch* claim) {
    if (m_http == nullptr)
        return false;
    ChunkRun info{offset, length, 0, false};
    m_backing->AlignRange(&info);
    VESTRANE_ASSERT_AT(info.length <= m_chunkSize, "info.length<=chunksize", "", k_SourceFile, __LINE__);
    StorageSystem& memory = GetStorageSystem();
    // Without chunk memory (the writer is behind, syncing) the chunk goes
    // through a buffer of this thread's own and is stored at once.
    ChunkHandle handle = memory.AllocateUpTo(1);
    std::vector<uint8_t> own(handle.all == 0 ? static_cast<size_t>(info.length) : 0);
    uint8_t* chunk = handle.all != 0 ? memory.Pointer(handle) : own.data();
    const bool ok = m_http->Read(chunk, info.offset, info.length) &&
                    KeepFetched(handle, chunk, info.offset, static_cast<int32_t>(info.length), claim);
    if (ok)
        std::memcpy(buffer, chunk + (offset - info.offset), static_cast<size_t>(length));
    if (handle.all != 0)
        memory.Free(handle);
    return ok;
}

void StorageUnit::CountDownloaded(int64_t length) {
    Lock::AutoLock hold(g_StorageLock);
    g_Stats.totalBytes += length;
    const uint64_t now = Time::Milliseconds();
    const int32_t relative = static_cast<int32_t>(now - g_Stats.startMs);
    if (g_Stats.count == 0 || relative - g_Stats.ring[g_Stats.newest].milliseconds > 100) {
        g_Stats.AddSample(g_Stats.totalBytes, relative);
        ReportProgress();
    }
}

bool StorageUnit::KeepFetched(ChunkHandle handle, uint8_t* bytes, int64_t offset, int32_t length,
                              const Fetch* claim) {
    VESTRANE_ASSERT_AT(offset % GetChunkSize() == 0, "logicalPosition%Vestrane::Storage::GetChunkSize()==0", "",
                       k_SourceFile, __LINE__);
    CountDownloaded(length);
    StorageSystem& memory = GetStorageSystem();
    uint8_t* inMemory = handle.all != 0 ? memory.Pointer(handle) : nullptr;
    const int64_t end = offset + length;
    const uint32_t first = static_cast<uint32_t>(offset / m_chunkSize);
    const uint32_t last = static_cast<uint32_t>((end - 1) / m_chunkSize);
    struct Run {
        int64_t offset;
        int64_t length;
        ChunkHandle queued;  // its pending write's reference to chunk memory
    };
    std::vector<Run> kept;  // stretches of chunks this fetch keeps
    bool whole = true;      // `bytes` holds what every chunk reads as
    {
        std::lock_guard<std::mutex> lock(m_chunkLock);
        for (uint32_t chunk = first; chunk <= last; ++chunk) {
            const int64_t start = int64_t(chunk) * m_chunkSize;
            const int64_t size = std::min<int64_t>(m_chunkSize, end - start);
            uint8_t* mine = bytes + (start - offset);
            auto queued = m_queued.find(chunk);
            if (queued != m_queued.end()) {
                std::memcpy(mine, queued->second.bytes, static_cast<size_t>(size));
                continue;
            }
            if (m_backing->IsRangePresent(start, size)) {
                whole = m_backing->Read(mine, start, size) && whole;
                continue;
            }
            // Bytes positional writes left in the chunk stay; should they be
            // unreadable the chunk is not kept, and a later read fetches it again.
            if (!m_backing->ApplyWrittenBytes(mine, start, size)) {
                whole = false;
                continue;
            }
            if (!kept.empty() && kept.back().offset + kept.back().length == start)
                kept.back().length += size;
            else
                kept.push_back(Run{start, size, ChunkHandle{0}});
        }
        for (Run& run : kept) {
            const int64_t at = run.offset - offset;
            const uint32_t count = static_cast<uint32_t>((run.length + m_chunkSize - 1) / m_chunkSize);
            uint8_t* source = bytes + at;
            if (inMemory != nullptr) {
                if (inMemory != bytes)
                    std::memcpy(inMemory + at, bytes + at, static_cast<size_t>(run.length));
                source = inMemory + at;
                run.queued = memory.SubHandle(handle, at, run.length);
            }
            // Readers find the chunks from now until they are stored: in chunk
            // memory until the writer is done with them, else in `bytes`
            // while this thread stores them.
            for (uint32_t i = 0; i < count; ++i)
                m_queued[static_cast<uint32_t>(run.offset / m_chunkSize) + i] =
                    QueuedChunk{source + int64_t(i) * m_chunkSize, run.queued, i, inMemory == nullptr};
        }
        SettleLocked(claim, offset, length);
    }
    m_chunkChanged.notify_all();
    for (const Run& run : kept) {
        if (inMemory != nullptr) {
            QueueWrite(nullptr, run.queued, run.offset, static_cast<int32_t>(run.length));
            continue;
        }
        m_backing->WriteChunks(bytes + (run.offset - offset), run.offset, static_cast<int32_t>(run.length));
        {
            std::lock_guard<std::mutex> lock(m_chunkLock);
            const uint32_t firstChunk = static_cast<uint32_t>(run.offset / m_chunkSize);
            const uint32_t count = static_cast<uint32_t>((run.length + m_chunkSize - 1) / m_chunkSize);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* chunk = bytes + (run.offset - offset) + int64_t(i) * m_chunkSize;
                auto queued = m_queued.find(firstChunk + i);
                if (queued != m_queued.end() && queued->second.bytes == chunk)
                    m_queued.erase(queued);
            }
        }
        m_chunkChanged.notify_all();
    }
    return whole;
}

bool StorageUnit::QueueWrite(void* owner, ChunkHandle handle, int64_t offset, int32_t length) {
    Lock::AutoLock hold(g_StorageLock);
    m_queue.push_back(PendingWrite{owner, handle, offset, length, m_storeGeneration});
    if (g_WriterEvent != nullptr)
        g_WriterEvent->Set();
    return true;
}

size_t StorageUnit::QueuedWrites() {
    Lock::AutoLock hold(g_StorageLock);
    return m_queue.size();
}

std::deque<PendingWrite> StorageUnit::QueueCopy() {
    Lock::AutoLock hold(g_StorageLock);
    return m_queue;
}

std::deque<PendingWrite> StorageUnit::TakeQueue() {
    Lock::AutoLock hold(g_StorageLock);
    return TakeQueueLocked();
}

std::deque<PendingWrite> StorageUnit::TakeQueueLocked() {
    std::deque<PendingWrite> taken;
    taken.swap(m_queue);
    return taken;
}

std::vector<std::pair<int64_t, int32_t>> StorageUnit::StartStore(const PendingWrite& write) {
    std::vector<std::pair<int64_t, int32_t>> runs;
    std::lock_guard<std::mutex> lock(m_chunkLock);
    const uint32_t first = static_cast<uint32_t>(write.offset / m_chunkSize);
    const int64_t end = write.offset + write.length;
    for (uint32_t i = 0; i < HandleCount(write.handle); ++i) {
        auto found = m_queued.find(first + i);
        if (found == m_queued.end() || found->second.handle.all != write.handle.all || found->second.index != i)
            continue;
        found->second.storing = true;
        const int64_t start = int64_t(first + i) * m_chunkSize;
        const int32_t size = static_cast<int32_t>(std::min<int64_t>(m_chunkSize, end - start));
        if (!runs.empty() && runs.back().first + runs.back().second == start)
            runs.back().second += size;
        else
            runs.emplace_back(start, size);
    }
    return runs;
}

int64_t StorageUnit::StoreWrite(BackingStore* store, const PendingWrite& write) {
    int64_t stored = 0;
    const std::vector<std::pair<int64_t, int32_t>> runs = StartStore(write);
    if (store != nullptr && write.store == m_storeGeneration) {
        const uint8_t* bytes = GetStorageSystem().Pointer(write.handle);
        for (const auto& run : runs) {
            if (store->WriteChunks(bytes + (run.first - write.offset), run.first, run.second))
                stored += run.second;
        }
    }
    FinishWrite(write);
    return stored;
}

void StorageUnit::FinishWrite(const PendingWrite& write) {
    {
        std::lock_guard<std::mutex> lock(m_chunkLock);
        const uint32_t first = static_cast<uint32_t>(write.offset / m_chunkSize);
        for (uint32_t i = 0; i < HandleCount(write.handle); ++i) {
            auto found = m_queued.find(first + i);
            if (found != m_queued.end() && found->second.handle.all == write.handle.all && found->second.index == i)
                m_queued.erase(found);
        }
    }
    m_chunkChanged.notify_all();
    GetStorageSystem().Free(write.handle);
}

void StorageUnit::Destroy() {
    std::deque<PendingWrite> left = TakeQueue();
    std::unique_lock<std::shared_mutex> hold(m_storeLock);
    for (const PendingWrite& cmd : left) {
        VESTRANE_ASSERT_AT(cmd.owner == nullptr, "cmd.request == NULL",
                           "Pending Write Request failed to acquire a reference to the associated StorageUnit",
                           k_SourceFile, __LINE__);
        // Downloaded bytes are worth keeping: store them rather than fetch them again.
        StoreWrite(m_backing, cmd);
    }
    delete m_backing;
    m_backing = nullptr;
    delete m_cache;
    m_cache = nullptr;
    delete m_http;
    m_http = nullptr;
}

// ---------------------------------------------------------------------------
// Module

void SetInFlightWait(int32_t milliseconds) { g_InFlightWaitMs.store(std::max(milliseconds, 0)); }
int32_t InFlightWait() { return g_InFlightWaitMs.load(); }

bool IsInitialized() { return g_Initialized.load(std::memory_order_acquire); }

bool Initialize() {
    SpinGuard spin;
    if (IsInitialized())
        return true;
    RegisterModule();
    if (!g_StorageLock.IsInitialized())
        g_StorageLock.Init();
    g_Units = new UnitMap();
    g_WriterEvent = new Lock::Event();
    g_WriterStop.store(false);
    g_WriterExited.store(false);
    GetStorageSystem().Create();
    g_Stats = DownloadStats();
    g_Stats.startMs = Time::Milliseconds();
    g_Initialized.store(true, std::memory_order_release);
    return true;
}

bool StartWriter() {
    SpinGuard spin;
    if (!IsInitialized() || g_Writer != nullptr)
        return false;
    g_WriterStop.store(false);
    g_WriterExited.store(false);
    return Thread::Create(&WriterMain, nullptr, &g_Writer, "Vestrane Storage Writer");
}

void WritePending() {
    if (!IsInitialized())
        return;
    struct Work {
        StorageUnit* unit;
        std::deque<PendingWrite> writes;
    };
    for (;;) {
        std::vector<Work> work;
        {
            Lock::AutoLock hold(g_StorageLock);
            for (auto& entry : *g_Units) {
                StorageUnit* unit = entry.second;
                std::deque<PendingWrite> writes = unit->TakeQueueLocked();
                if (writes.empty())
                    continue;
                unit->references.fetch_add(1);
                work.push_back(Work{unit, std::move(writes)});
            }
        }
        if (work.empty())
            return;
        for (Work& item : work) {
            item.unit->WithBackingStore([&](BackingStore* store) {
                // Stored (its bits set) before it leaves chunk memory, so a
                // reader always finds it in one or the other.
                for (const PendingWrite& write : item.writes)
                    item.unit->unsyncedBytes += item.unit->StoreWrite(store, write);
                PartialFile* partial = dynamic_cast<PartialFile*>(store);
                if (partial != nullptr && item.unit->unsyncedBytes >= k_WriterSyncBytes) {
                    // The long flush without the part file's lock, so readers
                    // checking presence or storing directly are not held up by
                    // it; the sync that writes the bits then has little to flush.
                    partial->SyncDataAhead();
                    partial->Sync();
                    item.unit->unsyncedBytes = 0;
                }
                return true;
            });
            ReleaseStorageUnit(item.unit);
        }
    }
}

void Shutdown() {
    SpinGuard spin;
    if (!IsInitialized())
        return;
    if (g_Units != nullptr && g_Writer != nullptr) {
        g_WriterStop.store(true);
        g_WriterEvent->Set();
        while (!g_WriterExited.load())
            Thread::Sleep(10);
        Thread::Join(g_Writer);
        Thread::Release(g_Writer);
        g_Writer = nullptr;
    }
    delete g_WriterEvent;
    g_WriterEvent = nullptr;
    PartialChunkTracker::ClearSaved();
    {
        Lock::AutoLock hold(g_StorageLock);
        VESTRANE_ASSERT_AT(g_Units == nullptr || g_Units->empty(), "!unitMap || unitMap->empty()", "", k_SourceFile,
                           __LINE__);
        delete g_Units;
        g_Units = nullptr;
    }
    VESTRANE_ASSERT_AT(GetStorageSystem().GetCurrentChunks() == 0, "check->GetCurrentChunks() == 0", "",
                       k_SourceFile, __LINE__);
    GetStorageSystem().Destroy();
    g_Initialized.store(false, std::memory_order_release);
}

StorageUnit* GetStorageUnit(const char* canonicalPath) {
    if (!IsInitialized() || canonicalPath == nullptr)
        return nullptr;
    CoreString key(canonicalPath);
    // A unit of the path still being let go (storing what it had queued,
    // closing its part file and lock) is waited for, so the new one opens
    // the part file after it and takes over its half chunks.
    const uint64_t until = Time::Milliseconds() + static_cast<uint64_t>(InFlightWait());
    for (;;) {
        {
            Lock::AutoLock hold(g_StorageLock);
            if (g_Releasing.count(key) == 0 || Time::Milliseconds() >= until)
                break;
        }
        Thread::Sleep(1);
    }
    Lock::AutoLock hold(g_StorageLock);
    if (g_Units == nullptr)
        return nullptr;
    auto found = g_Units->find(key);
    StorageUnit* unit;
    if (found != g_Units->end()) {
        unit = found->second;
    } else {
        unit = new StorageUnit(key);
        g_Units->emplace(key, unit);
    }
    unit->references.fetch_add(1);
    return unit;
}

void ReleaseStorageUnit(StorageUnit* unit) {
    if (unit == nullptr)
        return;
    {
        // Under the lock, so no GetStorageUnit can revive a unit being let go.
        Lock::AutoLock hold(g_StorageLock);
        if (unit->references.fetch_sub(1) != 1)
            return;
        if (g_Units != nullptr) {
            auto found = g_Units->find(unit->Key());
            if (found != g_Units->end() && found->second == unit)
                g_Units->erase(found);
        }
        g_Releasing.insert(unit->Key());
    }
    const CoreString key = unit->Key();
    unit->Destroy();
    delete unit;
    Lock::AutoLock hold(g_StorageLock);
    auto releasing = g_Releasing.find(key);
    if (releasing != g_Releasing.end())
        g_Releasing.erase(releasing);
}

bool HasUnit(const char* canonicalPath) {
    if (!IsInitialized() || canonicalPath == nullptr)
        return false;
    Lock::AutoLock hold(g_StorageLock);
    return g_Units != nullptr && g_Units->count(CoreString(canonicalPath)) != 0;
}

size_t UnitCount() {
    if (!IsInitialized())
        return 0;
    Lock::AutoLock hold(g_StorageLock);
    return g_Units != nullptr ? g_Units->size() : 0;
}

void SetProgressCallback(ProgressCallback callback, const uintptr_t words[4]) {
    Lock::AutoLock hold(g_StorageLock);
    g_Stats.callback = callback;
    g_Stats.enabled = callback != nullptr;
    for (int i = 0; i < 4; ++i)
        g_Stats.words[i] = words != nullptr ? words[i] : 0;
}

void SetQuietStart(bool quiet) {
    Lock::AutoLock hold(g_StorageLock);
    g_QuietStart = quiet;
}

int64_t GetTotalBytes() {
    Lock::AutoLock hold(g_StorageLock);
    return g_Stats.totalBytes;
}

} // namespace Storage

namespace Streaming {

bool IsStreamedPath(const char* canonicalPath) { return Storage::HasUnit(canonicalPath); }

} // namespace Streaming
} // namespace Vestrane
