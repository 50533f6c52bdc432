// The allocator stack: the front end, layer pushing, the bootstrap that builds
// the default stack, the size-header layer and the mutex layer.

#include "system/memory/StackedAllocator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "system/debug/Assert.h"
#include "system/lock/Atomic.h"
#include "system/lock/Mutex.h"
#include "system/memory/LayerWork.h"
#include "system/memory/Memory.h"
#include "system/using/Using.h"

namespace Vestrane {
namespace Memory {
namespace {

const char k_File[] = "source/system/memory/StackedAllocator.cpp";

const uint32_t k_OpCodes[] = {k_OpAllocate, k_OpGetSize, k_OpFree, k_OpReallocate, k_OpShutdown};

AllocatorStack g_processStack;

static_assert(std::is_standard_layout<AllocatorStack>::value,
              "the bootstrap layer leads its stack");
static_assert(offsetof(AllocatorStack, bootstrap) == 0, "the bootstrap layer leads its stack");

// An operation no layer of a stack implements.
bool Unanswered(AllocatorLayer*, AllocatorRequest*) {
    return false;
}

// Fills a front-end request: operation `op` on `block` or for `size` bytes,
// made at file:line; the old size is not known.
void FillRequest(AllocatorRequest* request, uint32_t op, uint64_t size, void* block, uint32_t flags,
                 const char* file, uint32_t line, const char* tag) {
    request->op = op;
    request->size = size;
    request->block = block;
    request->flags = flags;
    request->file = file;
    request->line = line;
    request->tag = tag;
    request->oldSize = -1;
    request->oldBlock = nullptr;
}

// Frees the layer copies from `top` down.
void FreeLayers(AllocatorLayer* top) {
    while (top != nullptr) {
        AllocatorLayer* next = top->next;
        std::free(top);
        top = next;
    }
}

// The process stack's use of the module, held until the end of the process:
// the allocator is the last user to let go of "Vestrane::Memory".
void RegisterProcessUse() {
    static Vestrane::Using::UsingRegistration s_use("Vestrane::Memory");
    (void)s_use;
}

// ---------------------------------------------------------------------------
// SizeHeaderFilter: a 16-byte header in front of every block, whose last four
// bytes hold the requested size (LayerWork.h).

bool SizeHeaderAllocate(AllocatorLayer* layer, AllocatorRequest* request) {
    return LayerWork::SizeHeaderAllocate(request, [layer](AllocatorRequest* r) { return PassOn(layer, r); });
}

bool SizeHeaderGetSize(AllocatorLayer*, AllocatorRequest* request) {
    return LayerWork::SizeHeaderGetSize(request);
}

bool SizeHeaderFree(AllocatorLayer* layer, AllocatorRequest* request) {
    return LayerWork::SizeHeaderFree(request, [layer](AllocatorRequest* r) { return PassOn(layer, r); });
}

// ---------------------------------------------------------------------------
// MutexFilter: the process-wide memory lock, created on first use, around the
// layers below that hold state. The default layers hold none (the C runtime's
// allocator is thread-safe), so their requests pass without the lock; a stack
// with a layer of another kind below the filter runs every request under it.
// The lock is recursive: a layer below may send a request through the whole
// stack again. Changing a stack (pushing a layer, shutting it down) also
// holds it.

// The lock's storage never runs the mutex's destructor and the lock is never
// destroyed: threads of the process may still be allocating while the
// modules shut down, and static destructors of other modules still free
// memory after this file's statics would be gone.
union MemoryLockStorage {
    Lock::Mutex mutex;
    constexpr MemoryLockStorage() : mutex() {}
    ~MemoryLockStorage() {}
};

MemoryLockStorage g_memoryLock;
Atomic::OneTimeInit g_memoryLockOnce;

Lock::Mutex& MemoryLock() {
    Atomic::RunOnce(&g_memoryLockOnce, [] { Lock::MutexInit(&g_memoryLock.mutex); });
    return g_memoryLock.mutex;
}

// True when every layer below `layer` is one of the default ones, which keep
// no state of their own.
bool BelowHoldsNoState(const AllocatorLayer* layer) {
    for (const AllocatorLayer* below = layer->next; below != nullptr; below = below->next) {
        const AllocatorLayer* kind = below->identity;
        if (kind != &Allocator_Malloc && kind != &SizeHeaderFilter && kind != &FillFilter)
            return false;
    }
    return true;
}

bool MutexLocked(AllocatorLayer* layer, AllocatorRequest* request) {
    Lock::Mutex& mutex = MemoryLock();
    VESTRANE_ASSERT_AT(mutex.debug != nullptr, "mutex.debug != NULL", "", k_File, __LINE__);
    Lock::MutexEnter(&mutex);
    bool ok = PassOn(layer, request);
    Lock::MutexLeave(&mutex);
    return ok;
}

// A mutex layer over layers that hold no state passes requests on as they
// are (decided when it is pushed: nothing is ever pushed below a layer).
bool MutexPassOn(AllocatorLayer* layer, AllocatorRequest* request) {
    return PassOn(layer, request);
}

// A mutex layer over exactly FillFilter, SizeHeaderFilter and Allocator_Malloc
// (the default stack) does their three parts itself, in their order, rather
// than through three more calls by slot: the same work, the same answers and
// the same assertions.
bool DefaultAllocate(AllocatorLayer*, AllocatorRequest* request) {
    return LayerWork::FillAllocate(request, [](AllocatorRequest* r) {
        return LayerWork::SizeHeaderAllocate(r, &LayerWork::MallocAllocate);
    });
}

bool DefaultReallocate(AllocatorLayer*, AllocatorRequest* request) {
    return LayerWork::FillReallocate(request, [](AllocatorRequest* r) {
        return LayerWork::SizeHeaderAllocate(r, &LayerWork::MallocReallocate);
    });
}

bool DefaultGetSize(AllocatorLayer*, AllocatorRequest* request) {
    return LayerWork::SizeHeaderGetSize(request);
}

bool DefaultFree(AllocatorLayer*, AllocatorRequest* request) {
    return LayerWork::FillFree(request, &LayerWork::SizeHeaderGetSize, [](AllocatorRequest* r) {
        return LayerWork::SizeHeaderFree(r, &LayerWork::MallocFree);
    });
}

// Whether the layers below `layer` are the default ones, in their order.
bool BelowIsTheDefaultStack(const AllocatorLayer* layer) {
    const AllocatorLayer* const kinds[] = {&FillFilter, &SizeHeaderFilter, &Allocator_Malloc};
    const AllocatorLayer* below = layer->next;
    for (const AllocatorLayer* kind : kinds) {
        if (below == nullptr || below->identity != kind)
            return false;
        below = below->next;
    }
    return below == nullptr;
}

bool MutexShutdown(AllocatorLayer* layer, AllocatorRequest* request) {
    // The lock stays: a request that was already inside the stack when the
    // shutdown began may still take it.
    return PassOn(layer, request);
}

// Layer copies of the process stack that a shutdown took out of use. They are
// kept, not freed: a request that read the top before the shutdown may still
// be walking them. Each shutdown adds one entry (the process normally has one).
struct RetiredLayers {
    AllocatorLayer* top;
    RetiredLayers* older;
};
RetiredLayers* g_retiredLayers;

} // namespace

const AllocatorLayer SizeHeaderFilter = {
    &SizeHeaderFilter, nullptr, &SizeHeaderAllocate, &SizeHeaderGetSize, &SizeHeaderFree,
    &SizeHeaderAllocate, nullptr,
};

const AllocatorLayer MutexFilter = {
    &MutexFilter, nullptr, &MutexLocked, &MutexLocked, &MutexLocked, &MutexLocked, &MutexShutdown,
};

const AllocatorLayer BootstrapDescriptor = {
    &BootstrapDescriptor, nullptr, &BuildDefaultStack, &BuildDefaultStack, &BuildDefaultStack,
    &BuildDefaultStack, &BuildDefaultStack,
};

// ---------------------------------------------------------------------------
// Building stacks.

bool PushLayer(AllocatorLayer** top, const AllocatorLayer* descriptor) {
    // Layer copies come from the process heap, never from a stack.
    AllocatorLayer* layer = static_cast<AllocatorLayer*>(std::malloc(sizeof(AllocatorLayer)));
    if (layer == nullptr)
        return false;
    *layer = *descriptor;
    layer->identity = descriptor;
    layer->next = *top;
    for (uint32_t op : k_OpCodes) {
        AllocatorOperation* slot = LayerSlot(layer, op);
        if (*slot != nullptr)
            continue;
        for (AllocatorLayer* below = layer->next; below != nullptr && *slot == nullptr;
             below = below->next)
            *slot = *LayerSlot(below, op);
        if (*slot == nullptr)
            *slot = &Unanswered;
    }
    // The mutex layer takes its lock only over layers that hold state.
    if (descriptor == &MutexFilter && BelowIsTheDefaultStack(layer)) {
        layer->allocate = &DefaultAllocate;
        layer->getSize = &DefaultGetSize;
        layer->free = &DefaultFree;
        layer->reallocate = &DefaultReallocate;
    } else if (descriptor == &MutexFilter && BelowHoldsNoState(layer)) {
        layer->allocate = &MutexPassOn;
        layer->getSize = &MutexPassOn;
        layer->free = &MutexPassOn;
        layer->reallocate = &MutexPassOn;
    }
    *top = layer;
    return true;
}

bool PushLayer(AllocatorStack& stack, const AllocatorLayer* descriptor) {
    Lock::AutoLock lock(MemoryLock());
    AllocatorLayer* top = stack.top.load(std::memory_order_acquire);
    if (!PushLayer(&top, descriptor))
        return false;
    stack.top.store(top, std::memory_order_release);
    return true;
}

bool BuildDefaultStack(AllocatorLayer* layer, AllocatorRequest* request) {
    AllocatorStack* stack = reinterpret_cast<AllocatorStack*>(layer);

    AllocatorLayer* built = nullptr;
    bool ok = PushLayer(&built, &Allocator_Malloc) && PushLayer(&built, &SizeHeaderFilter) &&
              PushLayer(&built, &FillFilter) && PushLayer(&built, &MutexFilter);
    if (!ok) {
        FreeLayers(built);
        return false;
    }

    // Two first requests racing each build a stack; the first to publish wins.
    AllocatorLayer* expected = &stack->bootstrap;
    if (stack->top.compare_exchange_strong(expected, built, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        if (stack == &g_processStack)
            RegisterProcessUse();
    } else {
        FreeLayers(built);
        built = expected;  // the winner's top, or null after a shutdown
        if (built == nullptr)
            return false;
    }
    return CallLayer(built, request);
}

AllocatorStack& ProcessStack() {
    return g_processStack;
}

bool SendRequest(AllocatorStack& stack, AllocatorRequest* request) {
    AllocatorLayer* top = stack.top.load(std::memory_order_acquire);
    if (top == nullptr)
        return false;
    return CallLayer(top, request);
}

void StackShutdown(AllocatorStack& stack) {
    Lock::AutoLock lock(MemoryLock());
    // From here on a new request finds no stack; one already inside goes on
    // through the layers, which stay valid.
    AllocatorLayer* top = stack.top.exchange(nullptr, std::memory_order_acq_rel);
    if (top == nullptr || top == &stack.bootstrap)
        return;
    AllocatorRequest request = {};
    request.op = k_OpShutdown;
    request.file = k_File;
    request.tag = "";
    request.oldSize = -1;
    top->shutdown(top, &request);
    if (&stack != &g_processStack) {
        // A stack of its own: its owner has no request in flight.
        FreeLayers(top);
        return;
    }
    RetiredLayers* retired = static_cast<RetiredLayers*>(std::malloc(sizeof(RetiredLayers)));
    if (retired == nullptr)
        return;  // the layers stay unreferenced, still never freed
    retired->top = top;
    retired->older = g_retiredLayers;
    g_retiredLayers = retired;
}

// ---------------------------------------------------------------------------
// The front end.

void* StackAllocate(AllocatorStack& stack, uint64_t size, uint32_t flags, const char* file, int line,
                    const char* tag) {
    AllocatorLayer* top = stack.top.load(std::memory_order_acquire);
    // The default top's operation is called by name, so the compiler can
    // inline it: the same call as through the slot, without the jump, and a
    // request that lives in registers.
    if (top != nullptr && top->allocate == &DefaultAllocate) {
        AllocatorRequest request;
        FillRequest(&request, k_OpAllocate, size, nullptr, flags, file, static_cast<uint32_t>(line), tag);
        const bool ok = DefaultAllocate(top, &request);
        VESTRANE_ASSERT_AT(ok, "false", "allocation failed", k_File, 168);
        return request.block;
    }
    AllocatorRequest request;
    FillRequest(&request, k_OpAllocate, size, nullptr, flags, file, static_cast<uint32_t>(line), tag);
    const bool ok = top != nullptr && top->allocate(top, &request);
    VESTRANE_ASSERT_AT(ok, "false", "allocation failed", k_File, 168);
    return request.block;
}

void StackFree(AllocatorStack& stack, void* block, uint32_t flags, const char* file, int line,
               const char* tag) {
    if (block == nullptr)
        return;
    AllocatorLayer* top = stack.top.load(std::memory_order_acquire);
    if (top == nullptr)
        return;
    if (top->free == &DefaultFree) {
        AllocatorRequest request;
        FillRequest(&request, k_OpFree, 0, block, flags, file, static_cast<uint32_t>(line), tag);
        DefaultFree(top, &request);
        return;
    }
    AllocatorRequest request;
    FillRequest(&request, k_OpFree, 0, block, flags, file, static_cast<uint32_t>(line), tag);
    top->free(top, &request);
}

uint32_t StackGetSize(AllocatorStack& stack, void* block) {
    AllocatorRequest request;
    FillRequest(&request, k_OpGetSize, 0, block, 0, k_File, 273, "");
    AllocatorLayer* top = stack.top.load(std::memory_order_acquire);
    bool ok = top != nullptr && top->getSize(top, &request);
    VESTRANE_ASSERT_AT(ok, "false", "get size failed", k_File, 277);
    return static_cast<uint32_t>(request.size);
}

void* Allocate(size_t size) {
    return StackAllocate(g_processStack, size, 0, k_File, 147, "");
}

void* Allocate(size_t size, uint32_t flags) {
    return StackAllocate(g_processStack, size, flags, k_File, 152, "");
}

void* Allocate(size_t size, uint32_t flags, const char* file, int line, const char* tag) {
    return StackAllocate(g_processStack, size, flags, file, line, tag);
}

void Free(void* block) {
    StackFree(g_processStack, block, 0, k_File, 187, "");
}

void Free(void* block, uint32_t flags) {
    StackFree(g_processStack, block, flags, k_File, 192, "");
}

void Free(void* block, uint32_t flags, const char* file, int line, const char* tag) {
    StackFree(g_processStack, block, flags, file, line, tag);
}

uint32_t GetSize(void* block) {
    return StackGetSize(g_processStack, block);
}

void Shutdown() {
    StackShutdown(g_processStack);
}

void FreeChain(void* head) {
    if (head == nullptr)
        return;
    void* node;
    std::memcpy(&node, head, sizeof node);
    while (node != nullptr) {
        void* next;
        std::memcpy(&next, node, sizeof next);
        Free(node);
        node = next;
    }
    node = nullptr;
    std::memcpy(head, &node, sizeof node);
}

void Copy(void* destination, const void* source, size_t length) {
    uintptr_t d = reinterpret_cast<uintptr_t>(destination);
    uintptr_t s = reinterpret_cast<uintptr_t>(source);
    bool overlap = d < s + length && s < d + length;
    if (overlap)
        std::memmove(destination, source, length);
    else if (length != 0)
        std::memcpy(destination, source, length);
}

void Fill(void* buffer, size_t length, uint8_t value) {
    if (length != 0)
        std::memset(buffer, value, length);
}

} // namespace Memory
} // namespace Vestrane
