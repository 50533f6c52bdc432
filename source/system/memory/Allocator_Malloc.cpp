// Allocator_Malloc: the bottom layer of the allocator stack, over the C
// runtime's malloc, realloc and free. It knows no sizes.

#include "system/memory/LayerWork.h"
#include "system/memory/StackedAllocator.h"

namespace Vestrane {
namespace Memory {
namespace {

bool MallocAllocate(AllocatorLayer*, AllocatorRequest* parms) { return LayerWork::MallocAllocate(parms); }

bool MallocGetSize(AllocatorLayer*, AllocatorRequest* parms) { return LayerWork::MallocGetSize(parms); }

bool MallocFree(AllocatorLayer*, AllocatorRequest* parms) { return LayerWork::MallocFree(parms); }

bool MallocReallocate(AllocatorLayer*, AllocatorRequest* parms) { return LayerWork::MallocReallocate(parms); }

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
