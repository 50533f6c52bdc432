#pragma once
// The front end of the allocator stack: all memory of the core library comes
// from here and goes back through Free. The module that allocates frees.
//
// Every call builds one request and hands it to the top layer of the
// process-wide stack (see StackedAllocator.h). The stack builds itself on the
// first request of the process, so these calls work during static construction.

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
// Blocks are 16-byte aligned.
void* Allocate(size_t size);
void* Allocate(size_t size, uint32_t flags);
void* Allocate(size_t size, uint32_t flags, const char* file, int line, const char* tag);

// Frees a block from Allocate; a null pointer does nothing.
void Free(void* block);
void Free(void* block, uint32_t flags);
void Free(void* block, uint32_t flags, const char* file, int line, const char* tag);

// The size requested for a block from Allocate.
uint32_t GetSize(void* block);

// The "Vestrane::Memory" module's shutdown: shuts the stack down. A request
// already inside it finishes; afterwards Allocate and GetSize assert and Free
// does nothing.
void Shutdown();

// Frees, through Free, every node after `head` of a singly linked chain whose
// first word is the next pointer, and sets the head's next pointer to null.
void FreeChain(void* head);

// Copies `length` bytes; overlapping ranges are handled.
void Copy(void* destination, const void* source, size_t length);

// Sets `length` bytes to `value`.
void Fill(void* buffer, size_t length, uint8_t value);

} // namespace Memory
} // namespace Vestrane
