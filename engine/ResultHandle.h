#pragma once
// ResultHandle: the owner of at most one engine result.
//
// A handle is moved and swapped, never copied; releasing it (or destroying
// it) destroys the result and frees its block. Results are placed in a handle
// by the factory Corvana::makeResult, which swaps a fresh result into the
// caller's handle so that whatever the handle held before is released.
//
// Consumers read a handle by the reader's rule (Corvana::readResult): an
// empty handle is EngineException code 7, an error result rethrows the
// exception it stores, any other result reads as its class.

#include <new>
#include <type_traits>
#include <utility>

#include "CommandResult.h"

class ResultHandle {
public:
    ResultHandle() noexcept : m_size(0), m_result(nullptr) {}
    ~ResultHandle() { release(); }

    ResultHandle(ResultHandle&& other) noexcept : m_size(other.m_size), m_result(other.m_result) {
        other.m_size = 0;
        other.m_result = nullptr;
    }
    ResultHandle& operator=(ResultHandle&& other) noexcept {
        if (this != &other) {
            ResultHandle taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    ResultHandle(const ResultHandle&) = delete;
    ResultHandle& operator=(const ResultHandle&) = delete;

    void swap(ResultHandle& other) noexcept {
        std::swap(m_size, other.m_size);
        std::swap(m_result, other.m_result);
    }
    friend void swap(ResultHandle& a, ResultHandle& b) noexcept { a.swap(b); }

    // Destroys the result and frees its block; the handle is then empty.
    void release() noexcept;

    bool empty() const { return m_result == nullptr; }
    explicit operator bool() const { return m_result != nullptr; }
    // The result, or null; the handle keeps it.
    Corvana::CommandResult* get() const { return m_result; }
    // The byte size of the result's block (0 when empty).
    int size() const { return m_size; }

private:
    template <typename ResultT>
    friend ResultT* makeResultInHandle(const Command& command, ResultHandle& handle);

    static void* allocateBlock(int size);
    static void freeBlock(void* block) noexcept;

    int m_size;
    Corvana::CommandResult* m_result;
};

// The factory behind Corvana::makeResult.
template <typename ResultT>
ResultT* makeResultInHandle(const Command& command, ResultHandle& handle) {
    static_assert(std::is_base_of_v<Corvana::CommandResult, ResultT>, "not a result class");
    ResultHandle fresh;
    void* block = ResultHandle::allocateBlock(static_cast<int>(sizeof(ResultT)));
    ResultT* result;
    try {
        result = new (block) ResultT(command);
    } catch (...) {
        ResultHandle::freeBlock(block);
        throw;
    }
    fresh.m_size = static_cast<int>(sizeof(ResultT));
    fresh.m_result = result;
    handle.swap(fresh);
    return result;   // `fresh` now holds the previous result and releases it
}

namespace Corvana {

// Makes a ResultT for `command` (its fields at their initial values) in
// `handle`, releasing what the handle held, and returns it for filling.
template <typename ResultT>
ResultT* makeResult(const Command& command, ResultHandle& handle) {
    return makeResultInHandle<ResultT>(command, handle);
}

// The reader's rule, up to the class: throws EngineException code 7 for an
// empty handle and the stored exception for an error result.
const CommandResult& checkedResult(const ResultHandle& handle);

// A result as the class its command produces; EngineException code 7 for a
// result of another class.
template <typename ResultT>
ResultT& resultAs(CommandResult& result) {
    ResultT* typed = dynamic_cast<ResultT*>(&result);
    if (typed == nullptr)
        throw EngineException(EngineException::NoResult, "Unexpected result class");
    return *typed;
}
template <typename ResultT>
const ResultT& resultAs(const CommandResult& result) {
    return resultAs<ResultT>(const_cast<CommandResult&>(result));
}

// The reader's rule: the result as the class its command produces. A result
// of another class is EngineException code 7 as well.
template <typename ResultT>
ResultT& readResult(const ResultHandle& handle) {
    checkedResult(handle);
    return resultAs<ResultT>(*handle.get());
}

} // namespace Corvana
