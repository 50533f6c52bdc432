#pragma once
// AllocSTL: the standard-library allocator of the core library. Containers and
// strings of the core library get their memory from the allocator stack
// through it. It holds no state; all instances compare equal.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "system/memory/Memory.h"

namespace Vestrane {
namespace Memory {

template <typename T>
class AllocSTL {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    template <typename U>
    struct rebind {
        using other = AllocSTL<U>;
    };

    AllocSTL() noexcept = default;
    template <typename U>
    AllocSTL(const AllocSTL<U>&) noexcept {}

    T* allocate(std::size_t count) {
        // A count whose byte size does not fit asks for the largest size there
        // is, which the stack refuses with its "too big" assertion instead of
        // handing out a short block.
        std::size_t bytes = count > std::numeric_limits<std::size_t>::max() / sizeof(T)
                                ? std::numeric_limits<std::size_t>::max()
                                : count * sizeof(T);
        return static_cast<T*>(Allocate(bytes, 0, "Allocator_STL.h", 71, ""));
    }

    void deallocate(T* block, std::size_t) noexcept {
        Free(block, 0, "Allocator_STL.h", 90, "");
    }

    std::size_t max_size() const noexcept {
        // The stack's largest block: 4 GiB less one byte, less its header.
        return (std::size_t{0xFFFFFFFFu} - 16) / sizeof(T);
    }
};

template <typename T, typename U>
bool operator==(const AllocSTL<T>&, const AllocSTL<U>&) noexcept {
    return true;
}

template <typename T, typename U>
bool operator!=(const AllocSTL<T>&, const AllocSTL<U>&) noexcept {
    return false;
}

} // namespace Memory
} // namespace Vestrane
