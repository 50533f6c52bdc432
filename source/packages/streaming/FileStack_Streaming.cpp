#include "packages/streaming/FileStack_Streaming.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "packages/streaming/PartialFile.h"
#include "packages/streaming/Registry.h"
#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/file/Inode.h"
#include "system/memory/Memory.h"
#include "system/string/Path.h"

namespace Vestrane {

using File::FileStackLayer;
using File::FileStackRequest;
using File::StreamRecord;

namespace FileStack_Streaming {

namespace {

const char k_SourceFile[] = "source/packages/streaming/FileStack_Streaming.cpp";

std::atomic<bool> g_StreamingEnabled{true};
std::atomic<bool> g_WritesAllowed{false};
std::atomic<bool> g_FlushOnClose{true};
std::mutex g_SourceLock;
Streaming::ManifestSource* g_ManifestSource;

struct StreamedFileMap {
    std::mutex mutex;
    std::map<CoreString, StreamRecord*> records;
};
std::mutex g_MapCreation;
StreamedFileMap* g_Map;

StreamedFileMap* Map() {
    std::lock_guard<std::mutex> lock(g_MapCreation);
    if (g_Map == nullptr)
        g_Map = new StreamedFileMap();
    return g_Map;
}

StreamingLink* LinkOf(StreamRecord* file) {
    return file != nullptr ? static_cast<StreamingLink*>(file->streamingLink) : nullptr;
}

StreamRecord* MakeRecord(const char* path, const CoreString& canonical) {
    const size_t length = std::strlen(path);
    void* block = Memory::Allocate(sizeof(StreamRecord) + length, Memory::k_ZeroFill);
    StreamRecord* record = new (block) StreamRecord();
    Path::CopyToBackslashes(path, record->path, static_cast<int>(length + 1));
    record->handle = -1;
    record->pendingPosition.store(-1);
    StreamingLink* link = new StreamingLink();
    link->unit = nullptr;
    link->canonicalPath = canonical;
    link->streamRefCount = 0;
    link->pendingOpens = 0;
    link->mutex.Init();
    record->streamingLink = link;
    return record;
}

void FreeRecord(StreamRecord* record) {
    StreamingLink* link = LinkOf(record);
    if (link != nullptr) {
        link->mutex.Destroy();
        delete link;
    }
    record->~StreamRecord();
    Memory::Free(record);
}

void FillStreamInfo(File::FileInfo* info, const char* name, int64_t size) {
    *info = File::FileInfo{};
    info->name = name;
    info->size = static_cast<uint64_t>(size);
    info->attributes = File::Attribute::normal;
    info->normal = true;
    info->kind = size > 0 ? File::Kind::file : File::Kind::directory;
}

// A copy of the registry's item for a path, when streaming is on (a new
// registration of the archive may replace the registry's own at any time).
bool ItemOf(const char* path, CoreString* canonical, Streaming::ArchiveItem* item) {
    if (!g_StreamingEnabled.load() || path == nullptr)
        return false;
    *canonical = Inode::GetCanonicalPath(path);
    if (canonical->empty())
        return false;
    return Streaming::CopyArchiveItem(canonical->c_str(), item);
}

int32_t TagOf(const Streaming::ArchiveItem* item) {
    return static_cast<int32_t>(std::strtoll(item->tagText.c_str(), nullptr, 10));
}

// The heavy part of an open: the unit and its part file. Called with the
// link's mutex held and no open yet.
bool OpenStorage(FileStackLayer* layer, FileStackRequest* request, StreamingLink* link,
                 const Streaming::ArchiveItem* item) {
    Storage::StorageUnit* unit = Storage::GetStorageUnit(link->canonicalPath.c_str());
    if (unit == nullptr)
        return false;
    const int32_t tag = TagOf(item);
    const int64_t size = item->size;
    const bool matches = unit->WithBackingStore(
        [&](Storage::BackingStore* store) { return store != nullptr && store->Matches(request->path, size, tag); });
    if (!matches) {
        // The old part file lets go of its lock before the new one takes it.
        unit->SetBackingStore(nullptr, 0);
        Storage::PartialFile* partial = Storage::OpenPartialFile(layer->next, request->path, size, tag);
        if (partial == nullptr) {
            Storage::ReleaseStorageUnit(unit);
            return false;
        }
        unit->SetBackingStore(partial, size);
        unit->MakeCacheSource();
        unit->MakeHttpSource(link->canonicalPath.c_str(), size);
    }
    link->unit = unit;
    return true;
}

// Drops an open in progress; frees the record when nothing holds it any more.
void EndPendingOpen(StreamedFileMap* map, StreamRecord* record) {
    StreamingLink* link = LinkOf(record);
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(map->mutex);
        Lock::AutoLock hold(link->mutex);
        --link->pendingOpens;
        if (link->pendingOpens == 0 && link->streamRefCount == 0) {
            auto found = map->records.find(link->canonicalPath);
            if (found != map->records.end() && found->second == record)
                map->records.erase(found);
            release = true;
        }
    }
    if (release)
        FreeRecord(record);
}

StreamRecord* StreamingOpen(FileStackLayer* layer, FileStackRequest* request, const CoreString& canonical,
                            const Streaming::ArchiveItem* item) {
    StreamedFileMap* map = Map();
    StreamRecord* record;
    {
        std::lock_guard<std::mutex> lock(map->mutex);
        auto found = map->records.find(canonical);
        if (found == map->records.end()) {
            record = MakeRecord(request->path, canonical);
            map->records.emplace(canonical, record);
        } else {
            record = found->second;
        }
        VESTRANE_ASSERT_AT(record != nullptr, "filedata", "", k_SourceFile, __LINE__);
        Lock::AutoLock hold(LinkOf(record)->mutex);
        ++LinkOf(record)->pendingOpens;
    }
    StreamingLink* link = LinkOf(record);
    bool opened = false;
    {
        // Only the record's mutex is held through the part file's retries.
        Lock::AutoLock hold(link->mutex);
        if (link->streamRefCount > 0 || OpenStorage(layer, request, link, item)) {
            if (link->streamRefCount == 0) {
                record->mode = File::Mode::read;
                FillStreamInfo(&record->info, record->path, item->size);
                record->infoValid.store(true);
            }
            ++link->streamRefCount;
            opened = true;
        }
    }
    EndPendingOpen(map, record);
    if (!opened) {
        Debug::PushError(0, "FileStack_Streaming::StreamingOpen - Unable to open the storage file",
                         Debug::k_CategoryStreaming);
        return nullptr;
    }
    return record;
}

// Holds a reference to a streamed file's unit for one operation.
class UnitUse {
public:
    explicit UnitUse(StreamRecord* file) {
        StreamingLink* link = LinkOf(file);
        if (link == nullptr)
            return;
        Lock::AutoLock hold(link->mutex);
        m_unit = link->unit;
        if (m_unit != nullptr)
            m_unit->references.fetch_add(1);
    }
    ~UnitUse() { Storage::ReleaseStorageUnit(m_unit); }
    Storage::StorageUnit* get() const { return m_unit; }
    UnitUse(const UnitUse&) = delete;
    UnitUse& operator=(const UnitUse&) = delete;

private:
    Storage::StorageUnit* m_unit = nullptr;
};

// ---------------------------------------------------------------------------
// Operations

bool StreamingLayerOpen(FileStackLayer* layer, FileStackRequest* request) {
    CoreString canonical;
    Streaming::ArchiveItem item;
    if (!ItemOf(request->path, &canonical, &item) || item.size <= 0)
        return File::ForwardToNext(layer, request);
    StreamRecord* record = StreamingOpen(layer, request, canonical, &item);
    if (record == nullptr)
        return false;
    request->file = record;
    return true;
}

bool StreamingLayerClose(FileStackLayer* layer, FileStackRequest* request) {
    StreamRecord* record = request->file;
    StreamingLink* link = LinkOf(record);
    if (link == nullptr)
        return File::ForwardToNext(layer, request);
    if (g_FlushOnClose.load())
        File::Flush(record);
    StreamedFileMap* map = Map();
    Storage::StorageUnit* unit = nullptr;
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(map->mutex);
        Lock::AutoLock hold(link->mutex);
        if (link->streamRefCount <= 0)
            return false;
        if (--link->streamRefCount > 0)
            return true;
        unit = link->unit;
        link->unit = nullptr;
        if (link->pendingOpens == 0) {
            auto found = map->records.find(link->canonicalPath);
            if (found != map->records.end() && found->second == record)
                map->records.erase(found);
            release = true;
        }
    }
    Storage::ReleaseStorageUnit(unit);
    if (release)
        FreeRecord(record);
    request->file = nullptr;
    return true;
}

// Names below and streamed, each once, in order; true for a directory.
using Collected = std::map<std::string, bool>;

bool CollectEntry(const File::DirectoryEntry* entry) {
    static_cast<Collected*>(entry->context)->emplace(entry->name, entry->isDirectory);
    return true;
}

bool StreamingLayerForEachEntry(FileStackLayer* layer, FileStackRequest* request) {
    if (!g_StreamingEnabled.load() || request->path == nullptr || request->callback == nullptr)
        return File::ForwardToNext(layer, request);
    Collected collected;
    FileStackRequest below = *request;
    below.callback = &CollectEntry;
    below.context = &collected;
    File::ForwardToNext(layer, &below);
    for (const CoreString& name : Streaming::ListStreamedFiles(request->path))
        collected.emplace(std::string(name.c_str()), false);
    for (const CoreString& name : Streaming::ListStreamedDirectories(request->path))
        collected.emplace(std::string(name.c_str()), true);
    for (const auto& entry : collected) {
        File::DirectoryEntry out{request->path, entry.first.c_str(), request->context, entry.second};
        if (!request->callback(&out))
            return false;
    }
    return true;
}

bool StreamingLayerExists(FileStackLayer* layer, FileStackRequest* request) {
    CoreString canonical;
    Streaming::ArchiveItem item;
    if (!ItemOf(request->path, &canonical, &item))
        return File::ForwardToNext(layer, request);
    File::FileInfo* info = request->info != nullptr ? request->info : &request->embeddedInfo;
    request->info = info;
    info->kind = item.size > 0 ? File::Kind::file : File::Kind::directory;
    return true;
}

bool StreamingLayerFlush(FileStackLayer* layer, FileStackRequest* request) {
    if (LinkOf(request->file) == nullptr)
        return File::ForwardToNext(layer, request);
    UnitUse use(request->file);
    if (use.get() == nullptr)
        return false;
    return use.get()->WithBackingStore([](Storage::BackingStore* store) {
        Storage::PartialFile* partial = dynamic_cast<Storage::PartialFile*>(store);
        return partial != nullptr && partial->Sync();
    });
}

bool StreamingLayerGetFileInfo(FileStackLayer* layer, FileStackRequest* request) {
    if (request->path != nullptr) {
        CoreString canonical;
        Streaming::ArchiveItem item;
        if (!ItemOf(request->path, &canonical, &item))
            return File::ForwardToNext(layer, request);
        File::FileInfo* info = request->info != nullptr ? request->info : &request->embeddedInfo;
        FillStreamInfo(info, request->path, item.size);
        request->info = info;
        return true;
    }
    StreamRecord* record = request->file;
    if (!File::ForwardToNext(layer, request))
        return false;
    UnitUse use(record);
    if (use.get() != nullptr && request->info != nullptr)
        request->info->size = static_cast<uint64_t>(use.get()->DataSize());
    return true;
}

bool StreamingLayerRead(FileStackLayer* layer, FileStackRequest* request) {
    if (LinkOf(request->file) != nullptr)
        return false;  // streamed files are read at offsets only
    return File::ForwardToNext(layer, request);
}

bool StreamingLayerReadFromOffset(FileStackLayer* layer, FileStackRequest* request) {
    if (LinkOf(request->file) == nullptr)
        return File::ForwardToNext(layer, request);
    UnitUse use(request->file);
    if (use.get() == nullptr)
        return false;
    return use.get()->Read(request->offset, request->count, request->buffer);
}

bool StreamingLayerWriteFromOffset(FileStackLayer* layer, FileStackRequest* request) {
    if (LinkOf(request->file) == nullptr)
        return File::ForwardToNext(layer, request);
    if (!g_WritesAllowed.load())
        return false;
    UnitUse use(request->file);
    if (use.get() == nullptr)
        return false;
    return use.get()->WriteRange(request->buffer, request->offset, static_cast<int32_t>(request->count));
}

bool StreamingLayerDelete(FileStackLayer* layer, FileStackRequest* request) {
    // An open streamed archive is kept; the caller learns it was not deleted.
    if (IsStreamed(request->path))
        return false;
    return File::ForwardToNext(layer, request);
}

bool StreamingLayerShutdown(FileStackLayer* layer, FileStackRequest* request) {
    Streaming::ShutdownStreaming();
    return File::ForwardToNext(layer, request);
}

constexpr FileStackLayer MakeStreamingLayer(const FileStackLayer* identity) {
    FileStackLayer layer{};
    layer.identity = identity;
    for (int i = 0; i < File::k_SlotCount; ++i)
        layer.slots[i] = &File::ForwardToNext;
    layer.slots[File::SlotIndex(File::k_OpClose)] = &StreamingLayerClose;
    layer.slots[File::SlotIndex(File::k_OpForEachEntry)] = &StreamingLayerForEachEntry;
    layer.slots[File::SlotIndex(File::k_OpExists)] = &StreamingLayerExists;
    layer.slots[File::SlotIndex(File::k_OpFlush)] = &StreamingLayerFlush;
    layer.slots[File::SlotIndex(File::k_OpGetFileInfo)] = &StreamingLayerGetFileInfo;
    layer.slots[File::SlotIndex(File::k_OpOpen)] = &StreamingLayerOpen;
    layer.slots[File::SlotIndex(File::k_OpRead)] = &StreamingLayerRead;
    layer.slots[File::SlotIndex(File::k_OpReadFromOffset)] = &StreamingLayerReadFromOffset;
    layer.slots[File::SlotIndex(File::k_OpDelete)] = &StreamingLayerDelete;
    layer.slots[File::SlotIndex(File::k_OpWriteFromOffset)] = &StreamingLayerWriteFromOffset;
    layer.slots[File::SlotIndex(File::k_OpShutdown)] = &StreamingLayerShutdown;
    return layer;
}

constexpr FileStackLayer g_StreamingLayer = MakeStreamingLayer(&g_StreamingLayer);

} // namespace

bool IsStreamed(const char* path) {
    if (!g_StreamingEnabled.load() || path == nullptr)
        return false;
    CoreString canonical = Inode::GetCanonicalPath(path);
    return !canonical.empty() && Streaming::IsStreamedPath(canonical.c_str());
}

} // namespace FileStack_Streaming

namespace Streaming {

using namespace FileStack_Streaming;

ManifestSource::~ManifestSource() = default;

const File::FileStackLayer* StreamingLayerDescriptor() { return &FileStack_Streaming::g_StreamingLayer; }

void SetStreamingEnabled(bool enabled) { g_StreamingEnabled.store(enabled); }
bool StreamingEnabled() { return g_StreamingEnabled.load(); }
void SetWritesAllowed(bool allowed) { g_WritesAllowed.store(allowed); }
bool WritesAllowed() { return g_WritesAllowed.load(); }
void SetFlushOnClose(bool flush) { g_FlushOnClose.store(flush); }

void SetManifestSource(ManifestSource* source) {
    std::lock_guard<std::mutex> lock(g_SourceLock);
    g_ManifestSource = source;
}

bool MarkRangeRemote(File::StreamRecord* file, int64_t offset, int64_t length) {
    UnitUse use(file);
    if (use.get() == nullptr)
        return false;
    return use.get()->MarkRangeRemote(offset, length);
}

bool IsStorageReadOnly(File::StreamRecord* file) {
    UnitUse use(file);
    if (use.get() == nullptr)
        return true;
    return use.get()->WithBackingStore(
        [](Storage::BackingStore* store) { return store == nullptr || store->IsReadOnly(); });
}

void ShutdownStreaming() {
    ManifestSource* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_SourceLock);
        source = g_ManifestSource;
        g_ManifestSource = nullptr;
    }
    if (source != nullptr) {
        g_StreamingEnabled.store(false);
        source->Release();
    }
    Storage::Shutdown();
    DestroyRegistry();
    StreamedFileMap* map = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_MapCreation);
        map = g_Map;
        g_Map = nullptr;
    }
    if (map == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(map->mutex);
        for (auto& entry : map->records) {
            VESTRANE_ASSERT_AT(LinkOf(entry.second)->streamRefCount == 0,
                               "iter->second->streaming->streamRefCount==0", "", k_SourceFile, __LINE__);
            FreeRecord(entry.second);
        }
        map->records.clear();
    }
    delete map;
}

} // namespace Streaming
} // namespace Vestrane
