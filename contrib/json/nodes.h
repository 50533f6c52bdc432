#pragma once
// Where the element model keeps its small fixed parts: the value behind an
// element and an object's member nodes.
//
// While a document is read, its parts are cut one after another out of blocks
// that belong to that document alone, so a read costs one allocation per block
// rather than one or two per value, and the blocks go once the document's parts
// are gone. A block is given back when every part cut from it is freed, by
// whichever thread frees the last one; parts may be freed on any thread.
//
// Parts made at any other time (values built, copied, or converted by hand)
// are allocations of their own. A value moved out of a document takes its own
// allocations too (the element model asks HeldByDocument when it is moved), so
// a value kept after its document costs what it holds, not the blocks around
// it.

#include <cstddef>
#include <new>

namespace json {
namespace detail {

struct Block;

// What a thread holds of the document blocks. Plain values, so that they stay
// usable while the thread ends.
struct ThreadBlocks {
    bool reading = false;     // a document is being read on this thread
    bool ended = false;
    Block* held = nullptr;    // the block cut from last
    long long cut = 0;        // parts cut from it and not freed yet
    char* next = nullptr;     // room left in it while reading
    char* end = nullptr;
    std::size_t nextSize = 0; // the size of the next block taken
    // One block kept back from those given back on this thread, for its next
    // document: reading many small replies one after another then allocates
    // no block at all.
    Block* spare = nullptr;
};
inline thread_local ThreadBlocks t_blocks;

// Each part follows a word naming its block, null for a part that is an
// allocation of its own.
constexpr std::size_t kPartHeader = sizeof(Block*);
inline Block* BlockOf(const void* part) noexcept {
    return *(static_cast<Block* const*>(part) - 1);
}

void* CutPartFromNewBlock(std::size_t size);
void* AllocateOwnPart(std::size_t size);
void FreeOwnPart(void* part) noexcept;
void ReleasePart(Block* block) noexcept;

// A part of `size` bytes (aligned for any of the model's types): cut from the
// blocks of the document being read on this thread, else its own allocation.
inline void* AllocatePart(std::size_t size) {
    ThreadBlocks& blocks = t_blocks;
    if (!blocks.reading)
        return AllocateOwnPart(size);
    const std::size_t needed = kPartHeader + (size + kPartHeader - 1) / kPartHeader * kPartHeader;
    if (static_cast<std::size_t>(blocks.end - blocks.next) < needed)
        return CutPartFromNewBlock(size);
    char* header = blocks.next;
    blocks.next += needed;
    ++blocks.cut;
    *reinterpret_cast<Block**>(header) = blocks.held;
    return header + kPartHeader;
}

inline void FreePart(void* part) noexcept {
    if (part == nullptr)
        return;
    Block* block = BlockOf(part);
    if (block == nullptr) {
        FreeOwnPart(part);
        return;
    }
    ThreadBlocks& blocks = t_blocks;
    if (block == blocks.held) {
        // The block this thread holds: one cut fewer is one free less to count.
        --blocks.cut;
        return;
    }
    ReleasePart(block);
}

// True while a document is being read on this thread.
inline bool Reading() noexcept {
    return t_blocks.reading;
}

// True when `part` was cut from a document's blocks and no document is being
// read on this thread: a value holding it that is moved somewhere else should
// take an allocation of its own.
inline bool HeldByDocument(const void* part) noexcept {
    return part != nullptr && BlockOf(part) != nullptr && !t_blocks.reading;
}

// The blocks of one document, for the reader: from construction to
// destruction, parts made on this thread are cut from them. `textSize` sizes
// the first block.
class DocumentBlocks {
public:
    explicit DocumentBlocks(std::size_t textSize);
    ~DocumentBlocks();
    DocumentBlocks(const DocumentBlocks&) = delete;
    DocumentBlocks& operator=(const DocumentBlocks&) = delete;

private:
    bool m_outer;   // whether this thread was reading already (never, normally)
};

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
            FreePart(part);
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
