#pragma once
// Chunk memory: 128 chunks of 16 KiB between the readers that download and the
// writer that stores. A handle names a run of chunks in 14 bits (start in bits
// 0-6, count in bits 7-13; 0 is none). Each chunk has a marker: 0 free, 1
// allocated, 2 also held by a pending write; Free lowers it by one.

#include <cstdint>

#include "system/lock/Mutex.h"

namespace Vestrane {
namespace Storage {

constexpr int32_t k_MemoryChunks = 128;
constexpr int32_t k_MaxRunChunks = 127;

union ChunkHandle {
    uint16_t all;
    struct {
        uint16_t start : 7;
        uint16_t length : 7;
    } m;
};

inline ChunkHandle MakeHandle(uint32_t start, uint32_t count) {
    ChunkHandle handle;
    handle.all = static_cast<uint16_t>((start & 0x7F) | ((count & 0x7F) << 7));
    return handle;
}
inline uint32_t HandleStart(ChunkHandle handle) { return handle.all & 0x7F; }
inline uint32_t HandleCount(ChunkHandle handle) { return (handle.all >> 7) & 0x7F; }

class StorageSystem {
public:
    constexpr StorageSystem() {}
    ~StorageSystem();
    StorageSystem(const StorageSystem&) = delete;
    StorageSystem& operator=(const StorageSystem&) = delete;

    // Makes the memory (idempotent).
    void Create();
    // Frees it; every marker must be 0.
    void Destroy();

    ChunkHandle Allocate(int32_t count);
    ChunkHandle AllocateUpTo(int32_t count);
    // A second reference to the chunks of [offset, offset + length) of `handle`.
    ChunkHandle SubHandle(ChunkHandle handle, int64_t offset, int64_t length);
    void Free(ChunkHandle handle);
    uint8_t* Pointer(ChunkHandle handle);

    int32_t GetCurrentChunks();
    int32_t GetPeakChunks();
    uint8_t Marker(int32_t index);

private:
    int32_t FindFreeRun(int32_t wanted, int32_t from, int32_t* start);
    ChunkHandle Take(int32_t start, int32_t count);

    uint8_t* m_memory = nullptr;
    uint8_t m_markers[k_MemoryChunks] = {};
    Lock::Mutex m_mutex;
    int32_t m_highest = 0;
    int32_t m_largest = 0;
    int64_t m_total = 0;
    int32_t m_current = 0;
    int32_t m_peak = 0;
};

StorageSystem& GetStorageSystem();

} // namespace Storage
} // namespace Vestrane
