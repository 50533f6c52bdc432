#pragma once
// The per-thread codec work pool: one block of 300,000 bytes per thread,
// handed out by bumping a top pointer. zlib and LZMA take their working
// memory from it; the top goes back to the start at the beginning of every
// zlib or LZMA call, so nothing served from it outlives one call. A request
// that does not fit comes from the core allocator instead.

#include <cstddef>
#include <cstdint>

namespace System_SComp {

struct CodecPool {
    static constexpr size_t k_Size = 300000;
    uint8_t* top;
    alignas(16) uint8_t block[k_Size];
};

namespace CodecPoolAccess {

// The calling thread's pool, made on first use and deleted when the thread ends.
CodecPool* ForThisThread();

// Puts the top back at the start of the block.
void Reset(CodecPool* pool);

// `size` bytes rounded up to 16 (the core allocator's alignment, which the
// codecs' own structures need), from the pool when they fit in what is left,
// else from the core allocator. Never null: a failed allocation is an assertion.
void* Allocate(CodecPool* pool, size_t size);

// Addresses inside the block are ignored; everything else goes back to the
// core allocator.
void Free(CodecPool* pool, void* address);

} // namespace CodecPoolAccess
} // namespace System_SComp
