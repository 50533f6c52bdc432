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
// bytes hold the requested size.

const uint64_t k_HeaderSize = 16;

uint32_t ReadSizeWord(const void* block) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(block) - 4, sizeof word);
    return word;
}

void WriteSizeWord(void* block, uint32_t word) {
    std::memcpy(static_cast<uint8_t*>(block) - 4, &word, sizeof word);
}

void* StepBack(void* block) {
    return static_cast<uint8_t*>(block) - k_HeaderSize;
}

void* StepOver(void* block) {
    return static_cast<uint8_t*>(block) + k_HeaderSize;
}

// Allocate and reallocate.
bool SizeHeaderAllocate(AllocatorLayer* layer, AllocatorRequest* request) {
    bool reallocate = request->op == k_OpReallocate;
    bool resize = reallocate && request->block != nullptr;
    uint32_t oldWord = 0;
    if (resize) {
        oldWord = ReadSizeWord(request->block);
        request->block = StepBack(request->block);
    }

    uint64_t size = request->size;
    // A size within a header of the top of the range stays too big below.
    request->size = size > UINT64_MAX - k_HeaderSize ? UINT64_MAX : size + k_HeaderSize;
    bool ok = PassOn(layer, request);
    request->size = size;

    if (ok) {
        request->block = StepOver(request->block);
        WriteSizeWord(request->block, static_cast<uint32_t>(size));
    }
    if (reallocate) {
        // The layer below does not know the old size; ours is what the fill
        // layer above needs for the tail of a grown block.
        if (resize) {
            request->oldSize = static_cast<int32_t>(oldWord);
            if (request->oldBlock != nullptr)
                request->oldBlock = StepOver(request->oldBlock);
        } else {
            request->oldSize = 0;  // a new block: every byte is new
            request->oldBlock = nullptr;
        }
    }
    return ok;
}

bool SizeHeaderGetSize(AllocatorLayer*, AllocatorRequest* request) {
    request->size = ReadSizeWord(request->block);
    return true;
}

bool SizeHeaderFree(AllocatorLayer* layer, AllocatorRequest* request) {
    void* block = request->block;
    if (block == nullptr)
        return PassOn(layer, request);
    uint32_t word = ReadSizeWord(block);  // read while the block is still ours
    request->block = StepBack(block);
    bool ok = PassOn(layer, request);
    request->block = block;
    request->oldSize = static_cast<int32_t>(word);
    return ok;
}

// ---------------------------------------------------------------------------
// MutexFilter: everything below runs under the one process-wide memory lock,
// created on first use. The lock is recursive: a layer below may send a request
// through the whole stack again.

// The lock's storage never runs the mutex's destructor: static destructors of
// other modules still free memory after this file's statics would be gone.
// Shutdown deletes the lock.
union MemoryLockStorage {
    Lock::Mutex mutex;
    constexpr MemoryLockStorage() : mutex() {}
    ~MemoryLockStorage() {}
};

MemoryLockStorage g_memoryLock;
Atomic::OneTimeInit g_memoryLockOnce;

Lock::Mutex& MemoryLock() {
    if (!Atomic::IsInitialized(&g_memoryLockOnce) && Atomic::OneTimeInitBegin(&g_memoryLockOnce)) {
        Lock::MutexInit(&g_memoryLock.mutex);
        Atomic::OneTimeInitDone(&g_memoryLockOnce);
    }
    return g_memoryLock.mutex;
}

bool MutexLocked(AllocatorLayer* layer, AllocatorRequest* request) {
    Lock::Mutex& mutex = MemoryLock();
    VESTRANE_ASSERT_AT(mutex.debug != nullptr, "mutex.debug != NULL", "", k_File, __LINE__);
    Lock::MutexEnter(&mutex);
    bool ok = PassOn(layer, request);
    Lock::MutexLeave(&mutex);
    return ok;
}

bool MutexShutdown(AllocatorLayer* layer, AllocatorRequest* request) {
    // Only the process stack's shutdown deletes the lock: a private stack
    // shares it, and threads of the process may still be allocating.
    bool processStack = layer == g_processStack.top.load(std::memory_order_acquire);
    if (processStack && Atomic::IsInitialized(&g_memoryLockOnce)) {
        Lock::MutexDestroy(&g_memoryLock.mutex);
        g_memoryLock.mutex.debug = nullptr;
        // A later request creates the lock again.
        g_memoryLockOnce.ready.store(false, std::memory_order_release);
        __atomic_store_n(&g_memoryLockOnce.counter, 0, __ATOMIC_SEQ_CST);
    }
    return PassOn(layer, request);
}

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
    *top = layer;
    return true;
}

bool PushLayer(AllocatorStack& stack, const AllocatorLayer* descriptor) {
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
    AllocatorLayer* top = stack.top.load(std::memory_order_acquire);
    if (top == nullptr)
        return;
    if (top != &stack.bootstrap) {
        AllocatorRequest request = {};
        request.op = k_OpShutdown;
        request.file = k_File;
        request.tag = "";
        request.oldSize = -1;
        top->shutdown(top, &request);
    }
    stack.top.store(nullptr, std::memory_order_release);
    if (top != &stack.bootstrap)
        FreeLayers(top);
}

// ---------------------------------------------------------------------------
// The front end.

void* StackAllocate(AllocatorStack& stack, uint64_t size, uint32_t flags, const char* file, int line,
                    const char* tag) {
    AllocatorRequest request;
    FillRequest(&request, k_OpAllocate, size, nullptr, flags, file, static_cast<uint32_t>(line), tag);
    AllocatorLayer* top = stack.top.load(std::memory_order_acquire);
    bool ok = top != nullptr && top->allocate(top, &request);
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
