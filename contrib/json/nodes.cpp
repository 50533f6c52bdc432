#include "json/nodes.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace json {
namespace detail {

// A block starts with its count and size; the parts follow, each after a
// header word naming its block (null for a part that is an allocation of its
// own), so a part finds its block, whatever the block's size.
//
// The count starts at kHeld when a thread takes the block for a document. The
// thread counts its cuts itself and, when it lets the block go, takes off
// kHeld less the parts it cut; every freed part takes off one (a part freed on
// the thread that holds its block is taken off the thread's count instead).
// Whoever brings the count to zero gives the block back.
//
// A thread holds the block it cut from last until it reads its next document
// (or ends), so freeing the document it just read costs no atomic operation;
// it never cuts parts of another document from it.
struct Block {
    std::atomic<std::int64_t> count;
    std::size_t size;
};

namespace {

constexpr std::int64_t kHeld = std::int64_t(1) << 40;
constexpr std::size_t kPartAlign = 8;
constexpr std::size_t kHeader = kPartHeader;
constexpr std::size_t kFirstPart = (sizeof(Block) + kPartAlign - 1) / kPartAlign * kPartAlign;
static_assert(kHeader == kPartAlign, "a part's header keeps the part aligned");
// A document's blocks: the first sized by its text (a read takes about five
// bytes of parts per byte of text), doubling up to kLargestBlock.
constexpr std::size_t kSmallestBlock = 512;
constexpr std::size_t kLargestBlock = 64 * 1024;
constexpr std::size_t kPartsPerTextByte = 5;

void GiveBack(Block* block) noexcept;

void Release(Block* block, std::int64_t parts) noexcept {
    if (block->count.fetch_sub(parts, std::memory_order_acq_rel) == parts) {
        block->~Block();
        GiveBack(block);
    }
}

void LetHeld(ThreadBlocks& blocks) noexcept {
    if (blocks.held != nullptr) {
        Block* left = blocks.held;
        blocks.held = nullptr;
        blocks.next = blocks.end = nullptr;
        Release(left, kHeld - blocks.cut);
    }
}

// Lets the thread's blocks go when it ends.
struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() {
        ThreadBlocks& blocks = t_blocks;
        blocks.ended = true;
        LetHeld(blocks);
        std::free(blocks.spare);
        blocks.spare = nullptr;
    }
};
thread_local ThreadEnd t_end;

void GiveBack(Block* block) noexcept {
    ThreadBlocks& blocks = t_blocks;
    // The block given back last is kept (one per thread, so at most
    // kLargestBlock): most often the one allocated last, whose place at the
    // top of the heap keeps the heap from being trimmed under the next
    // document.
    if (!blocks.ended && block->size <= kLargestBlock) {
        t_end.armed = true;   // the thread frees its spare when it ends
        std::free(blocks.spare);
        blocks.spare = block;
        return;
    }
    std::free(block);
}

std::size_t RoundUp(std::size_t size, std::size_t to) {
    return (size + to - 1) / to * to;
}

void TakeBlock(ThreadBlocks& blocks, std::size_t needed) {
    std::size_t size = blocks.nextSize;
    if (size < kFirstPart + needed)
        size = RoundUp(kFirstPart + needed, kSmallestBlock);
    void* memory = nullptr;
    if (blocks.spare != nullptr && blocks.spare->size >= size && blocks.spare->size <= 2 * size) {
        memory = blocks.spare;
        size = blocks.spare->size;
        blocks.spare = nullptr;
    } else {
        memory = std::malloc(size);
        if (memory == nullptr)
            throw std::bad_alloc();
    }
    LetHeld(blocks);
    if (!blocks.ended)
        t_end.armed = true;   // the thread lets its blocks go when it ends
    blocks.held = new (memory) Block{{kHeld}, size};
    blocks.next = static_cast<char*>(memory) + kFirstPart;
    blocks.end = static_cast<char*>(memory) + size;
    blocks.cut = 0;
    blocks.nextSize = size * 2 < kLargestBlock ? size * 2 : kLargestBlock;
}

} // namespace

DocumentBlocks::DocumentBlocks(std::size_t textSize) {
    ThreadBlocks& blocks = t_blocks;
    m_outer = blocks.reading;
    if (m_outer)
        return;
    // A new document never shares a block with the one before it.
    LetHeld(blocks);
    std::size_t first = textSize < kLargestBlock / kPartsPerTextByte ? textSize * kPartsPerTextByte : kLargestBlock;
    blocks.nextSize = first < kSmallestBlock ? kSmallestBlock : RoundUp(first, 256);
    blocks.reading = true;
}

DocumentBlocks::~DocumentBlocks() {
    if (m_outer)
        return;
    ThreadBlocks& blocks = t_blocks;
    blocks.reading = false;
    blocks.next = blocks.end = nullptr;   // held, but nothing more is cut from it
}

void* CutPartFromNewBlock(std::size_t size) {
    ThreadBlocks& blocks = t_blocks;
    TakeBlock(blocks, kHeader + RoundUp(size, kPartAlign));
    return AllocatePart(size);
}

void* AllocateOwnPart(std::size_t size) {
    void* memory = std::malloc(kHeader + size);
    if (memory == nullptr)
        throw std::bad_alloc();
    *static_cast<Block**>(memory) = nullptr;
    return static_cast<char*>(memory) + kHeader;
}

void FreeOwnPart(void* part) noexcept {
    std::free(static_cast<char*>(part) - kHeader);
}

void ReleasePart(Block* block) noexcept {
    Release(block, 1);
}

} // namespace detail
} // namespace json
