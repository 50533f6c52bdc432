// Kptstack_Cache: four 1 MiB blocks of a file in memory, most recently used
// first, so many small transfers become whole-block transfers below. Runs
// of whole blocks bypass the cache in one request, and so does the rest of a
// read that ends at the end of the file.
//
// Two sizes are kept: the logical size (the file as the layers above see it)
// and the disk size (how much of it the layer below holds). A dirty block is
// written back, min(1 MiB, logical size - block position) bytes, when it is
// evicted, flushed, closed, or overlapped by a direct transfer.

#include <algorithm>
#include <cstring>

#include "KaptaLayers.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

using namespace CacheData;

struct Slot {
    int64_t position;  // -1: empty
    bool dirty;
    uint8_t* data;
};

struct CacheState {
    int64_t logicalSize;
    int64_t diskSize;
    void* memory;        // the block memory, made on first use
    Slot slots[k_slotCount];  // front: most recently used
};

constexpr size_t k_MemoryBytes = size_t(k_slotCount) * k_blockSize + k_bufferAlignment - 1;

CacheState* StateOf(const LayerRequest* request) { return static_cast<CacheState*>(request->handle->cacheState); }

int64_t BlockOf(int64_t position) { return position - position % k_blockSize; }

void MoveToFront(CacheState* state, int index) {
    const Slot slot = state->slots[index];
    for (int i = index; i > 0; --i)
        state->slots[i] = state->slots[i - 1];
    state->slots[0] = slot;
}

void MoveToBack(CacheState* state, int index) {
    const Slot slot = state->slots[index];
    for (int i = index; i < k_slotCount - 1; ++i)
        state->slots[i] = state->slots[i + 1];
    state->slots[k_slotCount - 1] = slot;
}

void FreeMemory(CacheState* state) {
    Vestrane::Memory::Free(state->memory);
    state->memory = nullptr;
    for (Slot& slot : state->slots)
        slot = Slot{-1, false, nullptr};
}

void MakeMemory(CacheState* state) {
    state->memory = Vestrane::Memory::Allocate(k_MemoryBytes, Vestrane::Memory::k_ZeroFill);
    const uintptr_t base =
        (reinterpret_cast<uintptr_t>(state->memory) + k_bufferAlignment - 1) & ~uintptr_t(k_bufferAlignment - 1);
    for (int i = 0; i < k_slotCount; ++i)
        state->slots[i] = Slot{-1, false, reinterpret_cast<uint8_t*>(base) + size_t(i) * k_blockSize};
}

bool WriteBack(LayerDescriptor* layer, const LayerRequest* from, CacheState* state, Slot* slot) {
    if (slot->position < 0 || !slot->dirty)
        return true;
    const int64_t left = state->logicalSize - slot->position;
    if (left <= 0) {  // the file was cut before this block
        slot->dirty = false;
        return true;
    }
    int32_t amount = static_cast<int32_t>(std::min<int64_t>(k_blockSize, left));
    const int32_t wanted = amount;
    if (!ForwardTransfer(layer, from, k_OpWrite, slot->data, slot->position, &amount))
        return false;  // stays dirty
    slot->dirty = false;
    state->diskSize = std::max(state->diskSize, slot->position + wanted);
    return true;
}

// Every dirty block in [from, to), in file order; all of them when to < 0.
bool WriteBackRange(LayerDescriptor* layer, const LayerRequest* request, CacheState* state, int64_t from,
                    int64_t to) {
    if (!state->memory)
        return true;
    Slot* order[k_slotCount];
    for (int i = 0; i < k_slotCount; ++i)
        order[i] = &state->slots[i];
    std::sort(order, order + k_slotCount, [](const Slot* a, const Slot* b) { return a->position < b->position; });
    bool ok = true;
    for (Slot* slot : order) {
        if (slot->position < 0)
            continue;
        if (to >= 0 && (slot->position + k_blockSize <= from || slot->position >= to))
            continue;
        ok = WriteBack(layer, request, state, slot) && ok;
    }
    return ok;
}

// The slot holding block `position`, filled and moved to the front; null
// when an eviction or the fill failed.
Slot* GetBlock(LayerDescriptor* layer, const LayerRequest* request, CacheState* state, int64_t position,
               bool forWriting) {
    if (!state->memory)
        MakeMemory(state);
    for (int i = 0; i < k_slotCount; ++i) {
        if (state->slots[i].position == position) {
            MoveToFront(state, i);
            state->slots[0].dirty |= forWriting;
            return &state->slots[0];
        }
    }
    Slot* victim = &state->slots[k_slotCount - 1];
    if (!WriteBack(layer, request, state, victim))
        return nullptr;
    victim->position = -1;
    victim->dirty = false;
    int64_t onDisk = state->diskSize - position;
    onDisk = std::max<int64_t>(0, std::min<int64_t>(onDisk, k_blockSize));
    int32_t got = static_cast<int32_t>(onDisk);
    if (got > 0 && !ForwardTransfer(layer, request, k_OpRead, victim->data, position, &got))
        return nullptr;
    if (got < 0)
        got = 0;
    std::memset(victim->data + got, 0, k_blockSize - static_cast<size_t>(got));
    victim->position = position;
    victim->dirty = forWriting;
    MoveToFront(state, k_slotCount - 1);
    return &state->slots[0];
}

void RangeError() {
    Vestrane::Debug::SetLastErrorCode(10);
    Vestrane::Debug::PushError(10, "IOAlignUnit::Read - Range Error", 1);
}

bool CacheOpen(LayerDescriptor* layer, LayerRequest* request) {
    if (!Forward(layer, request))
        return false;
    FileHandle* handle = request->handle;
    if (handle->cacheState)
        return true;
    int64_t size = 0;
    if (!SizeBelowOrClose(layer, request, &size))
        return false;
    CacheState* state = static_cast<CacheState*>(Vestrane::Memory::Allocate(sizeof(CacheState), Vestrane::Memory::k_ZeroFill));
    state->logicalSize = state->diskSize = size;
    state->memory = nullptr;
    for (Slot& slot : state->slots)
        slot = Slot{-1, false, nullptr};
    handle->cacheState = state;
    return true;
}

// A direct read inside the file that the file below answered short: the
// range's cached blocks were written back first, so what the file below does
// not hold yet lies before a block still cached further on, and is zeros.
void FillBeyondTheFile(uint8_t* out, int32_t got, int64_t wanted) {
    const int64_t have = std::max<int64_t>(0, got);
    if (have < wanted)
        std::memset(out + have, 0, static_cast<size_t>(wanted - have));
}

bool CacheRead(LayerDescriptor* layer, LayerRequest* request) {
    CacheState* state = StateOf(request);
    if (!state || request->amount < 0 || request->position < 0)
        return false;
    int64_t position = request->position;
    if (request->amount == 0 || position == state->logicalSize) {
        request->amount = 0;
        return true;
    }
    if (position > state->logicalSize) {
        RangeError();
        return false;
    }
    const int64_t amount = std::min<int64_t>(request->amount, state->logicalSize - position);
    uint8_t* out = static_cast<uint8_t*>(request->buffer);
    int64_t done = 0;
    // A start inside a block: that block's part, from the cache.
    if (position % k_blockSize) {
        const int64_t block = BlockOf(position);
        const int64_t take = std::min<int64_t>(amount, block + k_blockSize - position);
        Slot* slot = GetBlock(layer, request, state, block, false);
        if (!slot)
            return false;
        std::memcpy(out, slot->data + (position - block), static_cast<size_t>(take));
        done = take;
    }
    int64_t rest = amount - done;
    int64_t at = position + done;
    if (rest > 0 && at + rest == state->logicalSize) {
        // The rest reaches the end of the file: one direct read.
        if (!WriteBackRange(layer, request, state, at, at + rest))
            return false;
        int32_t got = static_cast<int32_t>(rest);
        if (!ForwardTransfer(layer, request, k_OpRead, out + done, at, &got))
            return false;
        FillBeyondTheFile(out + done, got, rest);
        done += rest;
    } else if (rest > 0) {
        const int64_t whole = rest - rest % k_blockSize;
        if (whole > 0) {
            if (!WriteBackRange(layer, request, state, at, at + whole))
                return false;
            int32_t got = static_cast<int32_t>(whole);
            if (!ForwardTransfer(layer, request, k_OpRead, out + done, at, &got))
                return false;
            FillBeyondTheFile(out + done, got, whole);
            done += whole;
            at += whole;
            rest -= whole;
        }
        if (rest > 0) {
            Slot* slot = GetBlock(layer, request, state, at, false);
            if (!slot)
                return false;
            std::memcpy(out + done, slot->data, static_cast<size_t>(rest));
            done += rest;
        }
    }
    request->amount = static_cast<int32_t>(done);
    return true;
}

bool CacheWrite(LayerDescriptor* layer, LayerRequest* request) {
    CacheState* state = StateOf(request);
    if (!state || request->amount < 0 || request->position < 0)
        return false;
    const int64_t position = request->position;
    const int64_t amount = request->amount;
    const uint8_t* in = static_cast<const uint8_t*>(request->buffer);
    int64_t done = 0;
    if (position % k_blockSize) {
        const int64_t block = BlockOf(position);
        const int64_t take = std::min<int64_t>(amount, block + k_blockSize - position);
        Slot* slot = GetBlock(layer, request, state, block, true);
        if (!slot)
            return false;
        std::memcpy(slot->data + (position - block), in, static_cast<size_t>(take));
        done = take;
        state->logicalSize = std::max(state->logicalSize, position + done);
    }
    const int64_t at = position + done;
    const int64_t whole = (amount - done) - (amount - done) % k_blockSize;
    if (whole > 0) {
        int32_t wrote = static_cast<int32_t>(whole);
        if (!ForwardTransfer(layer, request, k_OpWrite, const_cast<uint8_t*>(in + done), at, &wrote))
            return false;  // the cached copies of these blocks stay as they were
        // The run replaced these blocks below: their cached copies go.
        if (state->memory) {
            for (int i = k_slotCount - 1; i >= 0; --i) {
                Slot& slot = state->slots[i];
                if (slot.position >= at && slot.position < at + whole) {
                    slot.position = -1;
                    slot.dirty = false;
                    MoveToBack(state, i);
                }
            }
        }
        done += whole;
        state->logicalSize = std::max(state->logicalSize, at + whole);
        state->diskSize = std::max(state->diskSize, at + whole);
    }
    if (done < amount) {
        const int64_t block = position + done;
        Slot* slot = GetBlock(layer, request, state, block, true);
        if (!slot)
            return false;
        std::memcpy(slot->data, in + done, static_cast<size_t>(amount - done));
        state->logicalSize = std::max(state->logicalSize, position + amount);
    }
    return true;
}

bool CacheFlush(LayerDescriptor* layer, LayerRequest* request) {
    CacheState* state = StateOf(request);
    const bool written = !state || WriteBackRange(layer, request, state, 0, -1);
    const bool flushed = Forward(layer, request);
    return written && flushed;
}

bool CacheClose(LayerDescriptor* layer, LayerRequest* request) {
    bool written = true;
    if (CacheState* state = StateOf(request)) {
        written = WriteBackRange(layer, request, state, 0, -1);
        FreeMemory(state);
        Vestrane::Memory::Free(state);
        request->handle->cacheState = nullptr;
    }
    // The layers below always close, whatever the write-back gave.
    const bool closed = Forward(layer, request);
    return written && closed;
}

bool CacheGetSize(LayerDescriptor*, LayerRequest* request) {
    CacheState* state = StateOf(request);
    if (!state)
        return false;
    request->position = state->logicalSize;
    return true;
}

bool CacheSetSize(LayerDescriptor* layer, LayerRequest* request) {
    CacheState* state = StateOf(request);
    if (!state || request->position < 0)
        return false;
    const int64_t size = request->position;
    if (state->memory && size < state->logicalSize) {
        for (int i = k_slotCount - 1; i >= 0; --i) {
            Slot& slot = state->slots[i];
            if (slot.position < 0)
                continue;
            if (slot.position >= size) {
                slot.position = -1;
                slot.dirty = false;
                MoveToBack(state, i);
            } else if (size < slot.position + k_blockSize) {
                std::memset(slot.data + (size - slot.position), 0,
                            static_cast<size_t>(slot.position + k_blockSize - size));
            }
        }
    }
    if (!Forward(layer, request))
        return false;
    state->logicalSize = size;
    // The layer below now holds exactly `size` bytes.
    state->diskSize = size;
    return true;
}

bool CachePurge(LayerDescriptor* layer, LayerRequest* request) {
    if (CacheState* state = StateOf(request))
        FreeMemory(state);
    return Forward(layer, request);
}

struct Registration {
    Registration() { RegisterLayer(STACK_CACHE, &Kptstack_Cache); }
} s_registration;

} // namespace

const LayerDescriptor Kptstack_Cache = {
    STACK_CACHE, nullptr,
    {CacheOpen, CacheClose, CacheRead, CacheWrite, CacheFlush, CacheGetSize, CacheSetSize, nullptr, nullptr,
     CachePurge},
    "Cache"};

} // namespace System_Kapta
