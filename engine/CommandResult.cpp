#include "CommandResult.h"

#include "ResultHandle.h"
#include "system/memory/Memory.h"

namespace Corvana {

CommandResult::~CommandResult() = default;

const CommandResult& checkedResult(const ResultHandle& handle) {
    const CommandResult* result = handle.get();
    if (result == nullptr)
        throw EngineException(EngineException::NoResult);
    if (result->isError())
        EngineException::rethrowStored(*result);
    return *result;
}

} // namespace Corvana

void ResultHandle::release() noexcept {
    if (m_result == nullptr)
        return;
    // The block starts at the most derived object, whichever class it is.
    void* block = dynamic_cast<void*>(m_result);
    m_result->~CommandResult();
    freeBlock(block);
    m_result = nullptr;
    m_size = 0;
}

void* ResultHandle::allocateBlock(int size) {
    return Vestrane::Memory::Allocate(static_cast<size_t>(size), 0, __FILE__, __LINE__, "ResultHandle");
}

void ResultHandle::freeBlock(void* block) noexcept {
    Vestrane::Memory::Free(block, 0, __FILE__, __LINE__, "ResultHandle");
}
