#pragma once
// What each default layer does with a request, apart from how it reaches the
// layer below. Used by the layers' own operations (which pass on through the
// stack) and by the mutex layer over exactly the default layers, which does the
// three layers' parts in one routine instead of three calls through slots. Used
// only by the files of source/system/memory.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/debug/Assert.h"
#include "system/memory/Memory.h"
#include "system/memory/StackedAllocator.h"

namespace Vestrane {
namespace Memory {
namespace LayerWork {

constexpr const char k_MallocFile[] = "source/system/memory/Allocator_Malloc.cpp";

// ---- Allocator_Malloc: the C runtime's allocator, which knows no sizes.

inline bool MallocAllocate(AllocatorRequest* parms) {
    VESTRANE_ASSERT_AT(parms->size <= 0xFFFFFFFFu, "parms->size <= 0xFFFFFFFF",
                       "malloc cannot allocate a block this big", k_MallocFile, 32);
    parms->block = std::malloc(static_cast<size_t>(parms->size));
    return parms->block != nullptr;
}

inline bool MallocGetSize(AllocatorRequest* parms) {
    parms->size = UINT64_MAX;  // unknown
    return true;
}

inline bool MallocFree(AllocatorRequest* parms) {
    parms->oldSize = -1;
    std::free(parms->block);
    return parms->block != nullptr;
}

inline bool MallocReallocate(AllocatorRequest* parms) {
    VESTRANE_ASSERT_AT(parms->size <= 0xFFFFFFFFu, "parms->size <= 0xFFFFFFFF",
                       "realloc cannot allocate a block this big", k_MallocFile, 88);
    parms->oldSize = -1;
    parms->oldBlock = parms->block;
    parms->block = std::realloc(parms->block, static_cast<size_t>(parms->size));
    return parms->block != nullptr;
}

// ---- SizeHeaderFilter: a 16-byte header in front of every block, whose last
// four bytes hold the requested size.

constexpr uint64_t k_HeaderSize = 16;

inline uint32_t ReadSizeWord(const void* block) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(block) - 4, sizeof word);
    return word;
}

inline void WriteSizeWord(void* block, uint32_t word) {
    std::memcpy(static_cast<uint8_t*>(block) - 4, &word, sizeof word);
}

// Allocate and reallocate; `below` sends the request on.
template <typename Below>
inline bool SizeHeaderAllocate(AllocatorRequest* request, Below below) {
    const bool reallocate = request->op == k_OpReallocate;
    const bool resize = reallocate && request->block != nullptr;
    uint32_t oldWord = 0;
    if (resize) {
        oldWord = ReadSizeWord(request->block);
        request->block = static_cast<uint8_t*>(request->block) - k_HeaderSize;
    }

    const uint64_t size = request->size;
    // A size within a header of the top of the range stays too big below.
    request->size = size > UINT64_MAX - k_HeaderSize ? UINT64_MAX : size + k_HeaderSize;
    const bool ok = below(request);
    request->size = size;

    if (ok) {
        request->block = static_cast<uint8_t*>(request->block) + k_HeaderSize;
        WriteSizeWord(request->block, static_cast<uint32_t>(size));
    }
    if (reallocate) {
        // The layer below does not know the old size; ours is what the fill
        // layer above needs for the tail of a grown block.
        if (resize) {
            request->oldSize = static_cast<int32_t>(oldWord);
            if (request->oldBlock != nullptr)
                request->oldBlock = static_cast<uint8_t*>(request->oldBlock) + k_HeaderSize;
        } else {
            request->oldSize = 0;  // a new block: every byte is new
            request->oldBlock = nullptr;
        }
    }
    return ok;
}

inline bool SizeHeaderGetSize(AllocatorRequest* request) {
    request->size = ReadSizeWord(request->block);
    return true;
}

template <typename Below>
inline bool SizeHeaderFree(AllocatorRequest* request, Below below) {
    void* block = request->block;
    if (block == nullptr)
        return below(request);
    const uint32_t word = ReadSizeWord(block);  // read while the block is still ours
    request->block = static_cast<uint8_t*>(block) - k_HeaderSize;
    const bool ok = below(request);
    request->block = block;
    request->oldSize = static_cast<int32_t>(word);
    return ok;
}

// ---- FillFilter: new bytes as the flags ask, 0xBB over blocks freed with the
// debug flag.

template <typename Below>
inline bool FillAllocate(AllocatorRequest* request, Below below) {
    if (!below(request))
        return false;
    // MemFill does nothing else for a block it can handle without a fill flag.
    if ((request->flags & (k_ZeroFill | k_DebugFill)) != 0 || request->size > 0xFFFFFFFFu)
        MemFill(request->block, request->size, request->flags);
    return true;
}

template <typename Below>
inline bool FillReallocate(AllocatorRequest* request, Below below) {
    if (!below(request))
        return false;
    if (request->oldSize >= 0 && request->size > static_cast<uint64_t>(request->oldSize)) {
        const uint64_t oldSize = static_cast<uint64_t>(request->oldSize);
        MemFill(static_cast<uint8_t*>(request->block) + oldSize, request->size - oldSize, request->flags);
    }
    return true;
}

// `sizeOf` answers a get-size request from this layer down; a layer below that
// cannot tell the size leaves the block as it is.
template <typename SizeOf, typename Below>
inline bool FillFree(AllocatorRequest* request, SizeOf sizeOf, Below below) {
    if ((request->flags & k_DebugFill) != 0 && request->block != nullptr) {
        AllocatorRequest sizeRequest = {};
        sizeRequest.op = k_OpGetSize;
        sizeRequest.block = request->block;
        sizeRequest.file = request->file;
        sizeRequest.line = request->line;
        sizeRequest.tag = request->tag;
        sizeRequest.oldSize = -1;
        if (sizeOf(&sizeRequest) && sizeRequest.size <= 0xFFFFFFFFu)
            std::memset(request->block, 0xBB, static_cast<size_t>(sizeRequest.size));
    }
    return below(request);
}

} // namespace LayerWork
} // namespace Memory
} // namespace Vestrane
