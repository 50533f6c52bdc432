// Allocator_Malloc: the bottom layer of the allocator stack, over the C
// runtime's malloc, realloc and free. It knows no sizes.

#include <cstdint>
#include <cstdlib>

#include "system/debug/Assert.h"
#include "system/memory/StackedAllocator.h"

namespace Vestrane {
namespace Memory {
namespace {

const char k_File[] = "source/system/memory/Allocator_Malloc.cpp";

bool MallocAllocate(AllocatorLayer*, AllocatorRequest* parms) {
    VESTRANE_ASSERT_AT(parms->size <= 0xFFFFFFFFu, "parms->size <= 0xFFFFFFFF",
                       "malloc cannot allocate a block this big", k_File, 32);
    parms->block = std::malloc(static_cast<size_t>(parms->size));
    return parms->block != nullptr;
}

bool MallocGetSize(AllocatorLayer*, AllocatorRequest* parms) {
    parms->size = UINT64_MAX;  // unknown
    return true;
}

bool MallocFree(AllocatorLayer*, AllocatorRequest* parms) {
    parms->oldSize = -1;
    std::free(parms->block);
    return parms->block != nullptr;
}

bool MallocReallocate(AllocatorLayer*, AllocatorRequest* parms) {
    VESTRANE_ASSERT_AT(parms->size <= 0xFFFFFFFFu, "parms->size <= 0xFFFFFFFF",
                       "realloc cannot allocate a block this big", k_File, 88);
    parms->oldSize = -1;
    parms->oldBlock = parms->block;
    parms->block = std::realloc(parms->block, static_cast<size_t>(parms->size));
    return parms->block != nullptr;
}

bool MallocShutdown(AllocatorLayer*, AllocatorRequest*) {
    return true;
}

} // namespace

const AllocatorLayer Allocator_Malloc = {
    &Allocator_Malloc, nullptr, &MallocAllocate, &MallocGetSize, &MallocFree, &MallocReallocate,
    &MallocShutdown,
};

} // namespace Memory
} // namespace Vestrane
