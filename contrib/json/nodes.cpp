#include "json/nodes.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace json {
namespace detail {

namespace {

// A block starts with its count; the parts follow. Blocks are aligned to
// their size, so a part finds its block from its own address.
//
// The count starts at kHeld while a thread cuts from the block; the thread
// counts its cuts itself and, when it moves to another block (or ends), takes
// off kHeld less the parts it cut. Every freed part takes off one (a part
// freed by the thread still cutting from its block is taken off its own count
// of cuts instead). Whoever brings the count to zero frees the block.
struct Block {
    std::atomic<std::int64_t> count;
};

constexpr std::int64_t kHeld = std::int64_t(1) << 40;
constexpr std::size_t kPartAlign = 16;
constexpr std::size_t kFirstPart = (sizeof(Block) + kPartAlign - 1) / kPartAlign * kPartAlign;

void Release(Block* block, std::int64_t parts) noexcept {
    if (block->count.fetch_sub(parts, std::memory_order_acq_rel) == parts) {
        block->~Block();
        std::free(block);
    }
}

struct Cutter {
    Block* block = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::int64_t cut = 0;

    ~Cutter() { Let(); }

    void Let() noexcept {
        if (block != nullptr) {
            Block* left = block;
            block = nullptr;
            next = end = nullptr;
            Release(left, kHeld - cut);
        }
    }

    void Take() {
        void* memory = std::aligned_alloc(kBlockSize, kBlockSize);
        if (memory == nullptr)
            throw std::bad_alloc();
        Let();
        block = new (memory) Block{kHeld};
        next = static_cast<char*>(memory) + kFirstPart;
        end = static_cast<char*>(memory) + kBlockSize;
        cut = 0;
    }
};

thread_local Cutter t_cutter;

} // namespace

void* AllocatePart(std::size_t size) {
    if (size > kLargestPart)
        return ::operator new(size);
    size = (size + kPartAlign - 1) / kPartAlign * kPartAlign;
    Cutter& cutter = t_cutter;
    if (static_cast<std::size_t>(cutter.end - cutter.next) < size)
        cutter.Take();
    void* part = cutter.next;
    cutter.next += size;
    ++cutter.cut;
    return part;
}

void FreePart(void* part, std::size_t size) noexcept {
    if (part == nullptr)
        return;
    if (size > kLargestPart) {
        ::operator delete(part);
        return;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(part);
    Block* block = reinterpret_cast<Block*>(address & ~(std::uintptr_t(kBlockSize) - 1));
    Cutter& cutter = t_cutter;
    if (block == cutter.block) {
        // Still this thread's block: one cut fewer is one free less to count.
        --cutter.cut;
        return;
    }
    Release(block, 1);
}

} // namespace detail
} // namespace json
