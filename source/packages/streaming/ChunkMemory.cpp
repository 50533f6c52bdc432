#include "packages/streaming/ChunkMemory.h"

#include <algorithm>

#include "packages/streaming/PartialFile.h"
#include "system/debug/Assert.h"
#include "system/memory/Memory.h"

namespace Vestrane {
namespace Storage {

namespace {

const char k_SourceFile[] = "source/packages/streaming/ChunkMemory.cpp";

StorageSystem g_StorageSystem;

void CheckHandle(ChunkHandle handle) {
    VESTRANE_ASSERT_AT(handle.all != 0, "handle.all!=0", "", k_SourceFile, __LINE__);
}

} // namespace

StorageSystem& GetStorageSystem() { return g_StorageSystem; }

StorageSystem::~StorageSystem() {
    if (m_memory != nullptr) {
        Memory::Free(m_memory);
        m_memory = nullptr;
    }
    m_mutex.Destroy();
}

void StorageSystem::Create() {
    if (!m_mutex.IsInitialized())
        m_mutex.Init();
    Lock::AutoLock hold(m_mutex);
    if (m_memory == nullptr)
        m_memory = static_cast<uint8_t*>(Memory::Allocate(static_cast<size_t>(k_MemoryChunks) * k_ChunkSize));
}

void StorageSystem::Destroy() {
    if (!m_mutex.IsInitialized())
        return;
    {
        Lock::AutoLock hold(m_mutex);
        for (int32_t i = 0; i < k_MemoryChunks; ++i)
            VESTRANE_ASSERT_AT(m_markers[i] == 0, "allocationMarkers[i]==0", "", k_SourceFile, __LINE__);
        Memory::Free(m_memory);
        m_memory = nullptr;
    }
}

int32_t StorageSystem::FindFreeRun(int32_t wanted, int32_t from, int32_t* start) {
    int32_t i = from;
    while (i < k_MemoryChunks && m_markers[i] != 0)
        ++i;
    *start = i;
    int32_t length = 0;
    while (i < k_MemoryChunks && m_markers[i] == 0 && length < wanted) {
        ++length;
        ++i;
    }
    return length;
}

ChunkHandle StorageSystem::Take(int32_t start, int32_t count) {
    for (int32_t i = start; i < start + count; ++i)
        m_markers[i] = 1;
    m_highest = std::max(m_highest, start + count - 1);
    m_largest = std::max(m_largest, count);
    m_total += count;
    m_current += count;
    m_peak = std::max(m_peak, m_current);
    return MakeHandle(static_cast<uint32_t>(start), static_cast<uint32_t>(count));
}

ChunkHandle StorageSystem::Allocate(int32_t count) {
    ChunkHandle none{};
    if (count <= 0 || count > k_MaxRunChunks)
        return none;
    Lock::AutoLock hold(m_mutex);
    if (m_memory == nullptr)
        return none;
    for (int32_t from = 0; from < k_MemoryChunks;) {
        int32_t start = 0;
        const int32_t length = FindFreeRun(count, from, &start);
        if (length == count)
            return Take(start, count);
        from = start + std::max(length, 1);
    }
    return none;
}

ChunkHandle StorageSystem::AllocateUpTo(int32_t count) {
    ChunkHandle none{};
    if (count <= 0)
        return none;
    count = std::min(count, k_MaxRunChunks);
    Lock::AutoLock hold(m_mutex);
    if (m_memory == nullptr)
        return none;
    int32_t bestStart = -1;
    int32_t bestLength = 0;
    for (int32_t from = 0; from < k_MemoryChunks;) {
        int32_t start = 0;
        const int32_t length = FindFreeRun(count, from, &start);
        if (length == count)
            return Take(start, count);
        if (length > bestLength) {
            bestLength = length;
            bestStart = start;
        }
        from = start + std::max(length, 1);
    }
    return bestLength > 0 ? Take(bestStart, bestLength) : none;
}

ChunkHandle StorageSystem::SubHandle(ChunkHandle handle, int64_t offset, int64_t length) {
    CheckHandle(handle);
    VESTRANE_ASSERT_AT(offset % k_ChunkSize == 0, "offset%Vestrane::Storage::GetChunkSize()==0", "", k_SourceFile,
                       __LINE__);
    const int64_t chunkOffset = offset / k_ChunkSize;
    const int64_t chunkCount = (length + k_ChunkSize - 1) / k_ChunkSize;
    ChunkHandle none{};
    if (chunkCount <= 0)
        return none;
    VESTRANE_ASSERT_AT(static_cast<uint32_t>(chunkOffset + chunkCount) <= HandleCount(handle) && chunkOffset >= 0,
                       "((uint32)(chunkOffset+chunkCount))<=handle.m.length && chunkOffset >=0", "", k_SourceFile,
                       __LINE__);
    ChunkHandle sub = MakeHandle(HandleStart(handle) + static_cast<uint32_t>(chunkOffset),
                                 static_cast<uint32_t>(chunkCount));
    Lock::AutoLock hold(m_mutex);
    for (uint32_t i = 0; i < HandleCount(sub); ++i) {
        uint8_t& marker = m_markers[HandleStart(sub) + i];
        VESTRANE_ASSERT_AT(marker >= 1 && marker <= 2,
                           "allocationMarkers[subHandle.m.start+i]>=1 && allocationMarkers[subHandle.m.start+i]<=2",
                           "", k_SourceFile, __LINE__);
        ++marker;
    }
    return sub;
}

void StorageSystem::Free(ChunkHandle handle) {
    CheckHandle(handle);
    Lock::AutoLock hold(m_mutex);
    for (uint32_t i = 0; i < HandleCount(handle); ++i) {
        uint8_t& marker = m_markers[HandleStart(handle) + i];
        VESTRANE_ASSERT_AT(marker != 0, "allocationMarkers[handle.m.start+i]!=0", "", k_SourceFile, __LINE__);
        if (--marker == 0)
            --m_current;
    }
}

uint8_t* StorageSystem::Pointer(ChunkHandle handle) {
    CheckHandle(handle);
    return m_memory + static_cast<size_t>(HandleStart(handle)) * k_ChunkSize;
}

int32_t StorageSystem::GetCurrentChunks() {
    if (!m_mutex.IsInitialized())
        return 0;
    Lock::AutoLock hold(m_mutex);
    return m_current;
}

int32_t StorageSystem::GetPeakChunks() {
    Lock::AutoLock hold(m_mutex);
    return m_peak;
}

uint8_t StorageSystem::Marker(int32_t index) {
    Lock::AutoLock hold(m_mutex);
    return m_markers[index];
}

} // namespace Storage
} // namespace Vestrane
