// FillFilter: fills new bytes as the request's flags ask (zero, or 0xDD) and
// overwrites blocks freed with the debug flag with 0xBB.

#include <cstdint>
#include <cstring>

#include "system/debug/Assert.h"
#include "system/memory/LayerWork.h"
#include "system/memory/Memory.h"
#include "system/memory/StackedAllocator.h"

namespace Vestrane {
namespace Memory {
namespace {

const char k_File[] = "source/system/memory/CommonFilters.cpp";

bool FillAllocate(AllocatorLayer* layer, AllocatorRequest* request) {
    return LayerWork::FillAllocate(request, [layer](AllocatorRequest* r) { return PassOn(layer, r); });
}

bool FillReallocate(AllocatorLayer* layer, AllocatorRequest* request) {
    return LayerWork::FillReallocate(request, [layer](AllocatorRequest* r) { return PassOn(layer, r); });
}

bool FillFree(AllocatorLayer* layer, AllocatorRequest* request) {
    // The size comes from this layer down (a lock above is already held).
    return LayerWork::FillFree(
        request, [layer](AllocatorRequest* r) { return CallLayer(layer, r); },
        [layer](AllocatorRequest* r) { return PassOn(layer, r); });
}

} // namespace

void MemFill(void* block, uint64_t size, uint32_t flags) {
    VESTRANE_ASSERT_AT(size <= 0xFFFFFFFFu, "size <= 0xFFFFFFFF",
                       "MemFill currently cannot handle a block this big", k_File, 40);
    if ((flags & k_ZeroFill) != 0)
        std::memset(block, 0, static_cast<size_t>(size));
    else if ((flags & k_DebugFill) != 0)
        std::memset(block, 0xDD, static_cast<size_t>(size));
}

const AllocatorLayer FillFilter = {
    &FillFilter, nullptr, &FillAllocate, nullptr, &FillFree, &FillReallocate, nullptr,
};

} // namespace Memory
} // namespace Vestrane
