// FillFilter: fills new bytes as the request's flags ask (zero, or 0xDD) and
// overwrites blocks freed with the debug flag with 0xBB.

#include <cstdint>
#include <cstring>

#include "system/debug/Assert.h"
#include "system/memory/Memory.h"
#include "system/memory/StackedAllocator.h"

namespace Vestrane {
namespace Memory {
namespace {

const char k_File[] = "source/system/memory/CommonFilters.cpp";

bool FillAllocate(AllocatorLayer* layer, AllocatorRequest* request) {
    if (!PassOn(layer, request))
        return false;
    MemFill(request->block, request->size, request->flags);
    return true;
}

bool FillReallocate(AllocatorLayer* layer, AllocatorRequest* request) {
    if (!PassOn(layer, request))
        return false;
    if (request->oldSize >= 0 && request->size > static_cast<uint64_t>(request->oldSize)) {
        uint64_t oldSize = static_cast<uint64_t>(request->oldSize);
        MemFill(static_cast<uint8_t*>(request->block) + oldSize, request->size - oldSize,
                request->flags);
    }
    return true;
}

bool FillFree(AllocatorLayer* layer, AllocatorRequest* request) {
    if ((request->flags & k_DebugFill) != 0 && request->block != nullptr) {
        // The size comes from this layer down (the lock above is already held).
        // A layer below that cannot tell the size leaves the block as it is.
        AllocatorRequest sizeRequest = {};
        sizeRequest.op = k_OpGetSize;
        sizeRequest.block = request->block;
        sizeRequest.file = request->file;
        sizeRequest.line = request->line;
        sizeRequest.tag = request->tag;
        sizeRequest.oldSize = -1;
        if (CallLayer(layer, &sizeRequest) && sizeRequest.size <= 0xFFFFFFFFu)
            std::memset(request->block, 0xBB, static_cast<size_t>(sizeRequest.size));
    }
    return PassOn(layer, request);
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
