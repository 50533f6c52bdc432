#pragma once
// Where the element model keeps its small fixed parts: the value behind an
// element and an object's member nodes. They are cut one after another out of
// blocks a thread takes in turn, so a document read costs one allocation per
// block rather than one or two per value. A block is given back once every
// part cut from it is freed, by whichever thread frees the last one; parts
// may be freed on any thread.
//
// One part still alive keeps its whole block (kBlockSize), so values kept for
// long from documents otherwise thrown away keep more memory than they use.

#include <cstddef>
#include <new>

namespace json {
namespace detail {

constexpr std::size_t kBlockSize = 16 * 1024;
// Larger parts are not cut from blocks (the model has none).
constexpr std::size_t kLargestPart = 256;

void* AllocatePart(std::size_t size);
void FreePart(void* part, std::size_t size) noexcept;

// The allocator of an object's member list.
template <typename T>
class PartAllocator {
public:
    using value_type = T;
    PartAllocator() noexcept = default;
    template <typename U>
    PartAllocator(const PartAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count == 1)
            return static_cast<T*>(AllocatePart(sizeof(T)));
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }
    void deallocate(T* part, std::size_t count) noexcept {
        if (count == 1)
            FreePart(part, sizeof(T));
        else
            ::operator delete(part);
    }

    template <typename U>
    bool operator==(const PartAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const PartAllocator<U>&) const noexcept { return false; }
};

} // namespace detail
} // namespace json
