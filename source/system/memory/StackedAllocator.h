#pragma once
// The allocator stack: layers of allocators, each a table of operation slots.
//
// A request travels from the top layer down. Each layer either answers it or
// does its own part and passes it, unchanged in kind, to the layer below at the
// same operation code. The codes are fixed numbers that other code sends:
//   8 allocate, 12 get size, 16 free, 20 reallocate, 24 shutdown.
//
// The process-wide stack is built by its bootstrap layer on the first request:
// from the bottom, Allocator_Malloc, SizeHeaderFilter, FillFilter, MutexFilter.
// A block it hands out is laid out as [16-byte header][requested bytes]; the
// last 4 bytes of the header hold the requested size, so the size word is
// always the 4 bytes in front of the block and blocks stay 16-byte aligned.
//
// A stack is an AllocatorStack value, so tests can build their own next to the
// process's one. The memory lock of MutexFilter is process-wide: every stack
// with a mutex layer shares it. It guards what needs guarding: the layers
// below the filter that hold state (the default ones hold none, so their
// requests run without it) and a stack being changed (PushLayer on a stack,
// StackShutdown). It is never destroyed.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Memory {

// Operation codes.
enum : uint32_t {
    k_OpAllocate = 8,
    k_OpGetSize = 12,
    k_OpFree = 16,
    k_OpReallocate = 20,
    k_OpShutdown = 24,
};

struct AllocatorLayer;
struct AllocatorRequest;

// Every operation: answer the request (true on success) or pass it on.
using AllocatorOperation = bool (*)(AllocatorLayer* layer, AllocatorRequest* request);

// One layer: a copy of a static descriptor. A null slot in a descriptor is
// inherited from the layers below when the layer is pushed.
struct AllocatorLayer {
    const AllocatorLayer* identity;  // the static descriptor this layer was copied from
    AllocatorLayer* next;            // the layer below; null at the bottom
    AllocatorOperation allocate;     // code 8
    AllocatorOperation getSize;      // code 12
    AllocatorOperation free;         // code 16
    AllocatorOperation reallocate;   // code 20
    AllocatorOperation shutdown;     // code 24
};

static_assert(offsetof(AllocatorLayer, getSize) == offsetof(AllocatorLayer, allocate) + sizeof(AllocatorOperation) &&
                  offsetof(AllocatorLayer, free) == offsetof(AllocatorLayer, allocate) + 2 * sizeof(AllocatorOperation) &&
                  offsetof(AllocatorLayer, reallocate) == offsetof(AllocatorLayer, allocate) + 3 * sizeof(AllocatorOperation) &&
                  offsetof(AllocatorLayer, shutdown) == offsetof(AllocatorLayer, allocate) + 4 * sizeof(AllocatorOperation),
              "the operation slots follow each other in code order");

// One request, built on the caller's stack.
struct AllocatorRequest {
    uint32_t op;          // operation code (k_Op...)
    uint32_t reserved;    // not set
    uint64_t size;        // bytes wanted (allocate, reallocate); the answer of get size
    void* block;          // result of allocate and reallocate; the block to free, size or resize
    uint32_t flags;       // k_ZeroFill, k_DebugFill (Memory.h)
    const char* file;     // caller's source file
    uint32_t line;        // caller's line
    const char* tag;      // tag text, empty unless the caller names the allocation
    int32_t oldSize;      // -1 when not known (set by free and reallocate)
    void* oldBlock;       // set by reallocate
};

// The slot of `layer` for operation code `op`; null for an unknown code.
// The codes step through the five slots in order, one slot per 4.
inline AllocatorOperation* LayerSlot(AllocatorLayer* layer, uint32_t op) {
    uint32_t index = (op - k_OpAllocate) / 4;
    if (index > 4 || (op & 3) != 0)
        return nullptr;
    AllocatorOperation* slots = &layer->allocate;
    return slots + index;
}

// Calls `layer`'s own slot for the request's operation; false when there is none.
inline bool CallLayer(AllocatorLayer* layer, AllocatorRequest* request) {
    AllocatorOperation* slot = LayerSlot(layer, request->op);
    if (slot == nullptr || *slot == nullptr)
        return false;
    return (*slot)(layer, request);
}

// Passes the request to the layer below `layer` at the same operation; a layer
// with no layer below answers false.
inline bool PassOn(AllocatorLayer* layer, AllocatorRequest* request) {
    AllocatorLayer* next = layer->next;
    if (next == nullptr)
        return false;
    return CallLayer(next, request);
}

// The static descriptors of the default stack, bottom to top.
extern const AllocatorLayer Allocator_Malloc;  // malloc, realloc, free
extern const AllocatorLayer SizeHeaderFilter;  // the size word in front of each block
extern const AllocatorLayer FillFilter;        // zero and debug fills
extern const AllocatorLayer MutexFilter;       // the memory lock around everything below

// The bootstrap's operation for all five slots: builds the default stack on the
// stack whose bootstrap layer it is, then passes the request to the new top.
bool BuildDefaultStack(AllocatorLayer* layer, AllocatorRequest* request);

// The descriptor the bootstrap layer of every stack is a copy of.
extern const AllocatorLayer BootstrapDescriptor;

// Copies `descriptor` into a block from the process heap, puts it on top of
// `*top` and fills its null slots from the nearest lower layer that has the
// operation (slots no layer implements answer false). Returns false when the
// process heap has no room.
bool PushLayer(AllocatorLayer** top, const AllocatorLayer* descriptor);

// A stack: its top pointer and its bootstrap layer. A new stack's top is the
// bootstrap, so its first request of any kind builds the default layers.
struct AllocatorStack {
    AllocatorLayer bootstrap;
    std::atomic<AllocatorLayer*> top;

    constexpr AllocatorStack()
        : bootstrap{&BootstrapDescriptor, nullptr, &BuildDefaultStack, &BuildDefaultStack,
                    &BuildDefaultStack, &BuildDefaultStack, &BuildDefaultStack},
          top(&bootstrap) {}
    AllocatorStack(const AllocatorStack&) = delete;
    AllocatorStack& operator=(const AllocatorStack&) = delete;
};

// The process-wide stack behind the front end in Memory.h.
AllocatorStack& ProcessStack();

// PushLayer on a stack's top (for stacks assembled by hand: set top to null first).
bool PushLayer(AllocatorStack& stack, const AllocatorLayer* descriptor);

// Sends a request to the stack's top layer; false when the stack is shut down.
bool SendRequest(AllocatorStack& stack, AllocatorRequest* request);

// The front end on a given stack; the functions of Memory.h call these on ProcessStack().
void* StackAllocate(AllocatorStack& stack, uint64_t size, uint32_t flags, const char* file, int line,
                    const char* tag);
void StackFree(AllocatorStack& stack, void* block, uint32_t flags, const char* file, int line,
               const char* tag);
uint32_t StackGetSize(AllocatorStack& stack, void* block);

// Leaves the top null, then sends shutdown to the old top. A request that was
// already inside the stack finishes; a later one finds no stack. The process
// stack's layer copies are kept (a request may still be walking them); a
// private stack's are freed. A stack that was never built is just emptied.
void StackShutdown(AllocatorStack& stack);

// Fills `size` bytes at `block` as the flags ask: k_ZeroFill zero bytes,
// otherwise k_DebugFill 0xDD bytes, otherwise nothing.
void MemFill(void* block, uint64_t size, uint32_t flags);

} // namespace Memory
} // namespace Vestrane
