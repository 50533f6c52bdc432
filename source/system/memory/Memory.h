#pragma once
// The front end of the allocator stack: all memory of the core library comes
// from here and goes back through Free. The module that allocates frees.

#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Memory {

// Allocation flags.
enum : uint32_t {
    k_ZeroFill = 1,   // new bytes are zero
    k_Reserved = 2,   // accepted, no effect
    k_DebugFill = 4,  // new bytes 0xDD, freed blocks 0xBB
};

// Allocates `size` bytes. A failed allocation is an assertion: it never returns null.
void* Allocate(size_t size);
void* Allocate(size_t size, uint32_t flags);
void* Allocate(size_t size, uint32_t flags, const char* file, int line, const char* tag);

// Frees a block from Allocate; a null pointer does nothing.
void Free(void* block);
void Free(void* block, uint32_t flags);
void Free(void* block, uint32_t flags, const char* file, int line, const char* tag);

// The size requested for a block from Allocate.
uint32_t GetSize(void* block);

// The "Vestrane::Memory" module's shutdown: shuts the stack down and frees its layers.
void Shutdown();

} // namespace Memory
} // namespace Vestrane
