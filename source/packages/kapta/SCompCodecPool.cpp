// The per-thread codec work pool.

#include "packages/kapta/SCompCodecPool.h"

#include <new>

#include "system/debug/Assert.h"
#include "system/memory/Memory.h"
#include "system/thread/ThreadLocalStorage.h"

namespace System_SComp {
namespace CodecPoolAccess {

namespace {

Vestrane::TLSSlot s_poolSlot;

void* MakePool(void*) {
    CodecPool* pool = new CodecPool;
    pool->top = pool->block;
    return pool;
}

void DeletePool(void* value) {
    delete static_cast<CodecPool*>(value);
}

} // namespace

CodecPool* ForThisThread() {
    CodecPool* pool = static_cast<CodecPool*>(
        Vestrane::ThreadLocalStorage::GetOrCreate(s_poolSlot, &MakePool, nullptr, &DeletePool));
    VESTRANE_ASSERT_AT(pool != nullptr, "buffer", "", __FILE__, __LINE__);
    return pool;
}

void Reset(CodecPool* pool) {
    pool->top = pool->block;
}

void* Allocate(CodecPool* pool, size_t size) {
    VESTRANE_ASSERT_AT(pool != nullptr, "buffer", "", __FILE__, __LINE__);
    size_t rounded = (size + 15) & ~static_cast<size_t>(15);
    if (rounded < size)
        rounded = size;  // wrapped: let the core allocator refuse it
    size_t left = static_cast<size_t>(pool->block + CodecPool::k_Size - pool->top);
    if (rounded < left) {
        void* result = pool->top;
        pool->top += rounded;
        return result;
    }
    return Vestrane::Memory::Allocate(rounded, 0, __FILE__, __LINE__, "System_SComp::CodecPool");
}

void Free(CodecPool* pool, void* address) {
    if (address == nullptr)
        return;
    uint8_t* byte = static_cast<uint8_t*>(address);
    if (pool != nullptr && byte >= pool->block && byte < pool->block + CodecPool::k_Size)
        return;
    Vestrane::Memory::Free(address, 0, __FILE__, __LINE__, "System_SComp::CodecPool");
}

} // namespace CodecPoolAccess
} // namespace System_SComp
