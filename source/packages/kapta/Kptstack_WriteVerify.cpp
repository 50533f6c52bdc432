// Kptstack_WriteVerify: every 1 MiB block written is read back from the layer
// below and its adler32 compared with that of the bytes given. Writes start
// at block boundaries; one that ends before the end of the file covers whole
// blocks.
//
// Block records come in groups of 32 blocks: a mask word (block 32g + r is
// bit 31 - r, set while the block's read-back is outstanding) and the 32
// blocks' adler32 values.
//
// Over a file opened through the page cache the read-back sees the page
// cache, not the disk.

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "KaptaLayers.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

using namespace WriteVerifyData;

constexpr uint32_t k_GroupWords = 33;
constexpr uint32_t k_ReadBackAlignment = 4096;

struct VerifyState {
    int64_t recordedSize;
    uint32_t* groups;  // groupCount groups of 33 words
    uint32_t groupCount;
    void* readBackMemory;
    uint8_t* readBack;  // 4 KiB-aligned, one block
};

VerifyState* StateOf(const LayerRequest* request) {
    return static_cast<VerifyState*>(request->handle->writeVerifyState);
}

void Record(VerifyState* state, uint64_t block, uint32_t checksum) {
    const uint32_t group = static_cast<uint32_t>(block / 32);
    if (group >= state->groupCount) {
        uint32_t count = state->groupCount ? state->groupCount : 1;
        while (count <= group)
            count *= 2;
        uint32_t* grown = static_cast<uint32_t*>(
            Vestrane::Memory::Allocate(size_t(count) * k_GroupWords * sizeof(uint32_t), Vestrane::Memory::k_ZeroFill));
        if (state->groups) {
            std::memcpy(grown, state->groups, size_t(state->groupCount) * k_GroupWords * sizeof(uint32_t));
            Vestrane::Memory::Free(state->groups);
        }
        state->groups = grown;
        state->groupCount = count;
    }
    uint32_t* words = state->groups + size_t(group) * k_GroupWords;
    const uint32_t r = static_cast<uint32_t>(block % 32);
    words[0] |= 1u << (31 - r);
    words[1 + r] = checksum;
}

void Clear(VerifyState* state, uint64_t block) {
    const uint32_t group = static_cast<uint32_t>(block / 32);
    if (group < state->groupCount)
        state->groups[size_t(group) * k_GroupWords] &= ~(1u << (31 - block % 32));
}

// Drops the records of blocks at and after the one holding `size`'s end.
void Cut(VerifyState* state, int64_t size) {
    const uint64_t firstGone = (static_cast<uint64_t>(size) + k_blockSize - 1) / k_blockSize;
    for (uint64_t group = firstGone / 32; group < state->groupCount; ++group) {
        uint32_t* words = state->groups + size_t(group) * k_GroupWords;
        for (uint32_t r = 0; r < 32; ++r) {
            if (group * 32 + r >= firstGone) {
                words[0] &= ~(1u << (31 - r));
                words[1 + r] = 0;
            }
        }
    }
}

void FreeState(VerifyState* state) {
    Vestrane::Memory::Free(state->groups);
    Vestrane::Memory::Free(state->readBackMemory);
    Vestrane::Memory::Free(state);
}

bool VerifyOpen(LayerDescriptor* layer, LayerRequest* request) {
    if (!Forward(layer, request))
        return false;
    FileHandle* handle = request->handle;
    if (handle->writeVerifyState)
        return true;
    int64_t size = 0;
    if (!SizeBelowOrClose(layer, request, &size))
        return false;
    VerifyState* state = static_cast<VerifyState*>(Vestrane::Memory::Allocate(sizeof(VerifyState), Vestrane::Memory::k_ZeroFill));
    state->recordedSize = size;
    handle->writeVerifyState = state;
    return true;
}

bool VerifyWrite(LayerDescriptor* layer, LayerRequest* request) {
    VerifyState* state = StateOf(request);
    const int64_t position = request->position;
    const int64_t amount = request->amount;
    if (!state || position < 0 || amount < 0 || position % k_blockSize)
        return false;
    const int64_t end = position + amount;
    if (static_cast<uint64_t>(end) > k_maxBlocks * k_blockSize)
        return false;
    if (end < state->recordedSize && amount % k_blockSize)
        return false;
    const uint8_t* data = static_cast<const uint8_t*>(request->buffer);
    if (!Forward(layer, request))
        return false;
    state->recordedSize = std::max(state->recordedSize, end);
    if (!state->readBack) {
        state->readBackMemory =
            Vestrane::Memory::Allocate(k_blockSize + k_ReadBackAlignment - 1, Vestrane::Memory::k_ZeroFill);
        state->readBack = reinterpret_cast<uint8_t*>(
            (reinterpret_cast<uintptr_t>(state->readBackMemory) + k_ReadBackAlignment - 1) &
            ~uintptr_t(k_ReadBackAlignment - 1));
    }
    for (int64_t at = position; at < end; at += k_blockSize) {
        const uint64_t block = static_cast<uint64_t>(at) / k_blockSize;
        const int64_t written = std::min<int64_t>(k_blockSize, end - at);
        const uint32_t expected = static_cast<uint32_t>(
            adler32(adler32(0, nullptr, 0), data + (at - position), static_cast<uInt>(written)));
        Record(state, block, expected);
        LayerRequest read = *request;
        read.operation = k_OpRead;
        read.buffer = state->readBack;
        read.position = at;
        read.amount = static_cast<int32_t>(std::min<int64_t>(k_blockSize, state->recordedSize - at));
        const int32_t wanted = read.amount;
        if (!SendBelow(layer, &read) || read.amount != wanted || wanted != written)
            return false;
        const uint32_t found = static_cast<uint32_t>(
            adler32(adler32(0, nullptr, 0), state->readBack, static_cast<uInt>(read.amount)));
        if (found != expected)
            return false;
        Clear(state, block);
    }
    return true;
}

bool VerifyGetSize(LayerDescriptor*, LayerRequest* request) {
    VerifyState* state = StateOf(request);
    if (!state)
        return false;
    request->position = state->recordedSize;
    return true;
}

bool VerifySetSize(LayerDescriptor* layer, LayerRequest* request) {
    VerifyState* state = StateOf(request);
    if (!state || request->position < 0)
        return false;
    const int64_t size = request->position;
    if (size == state->recordedSize)
        return true;
    Cut(state, size);
    state->recordedSize = size;
    return Forward(layer, request);
}

bool VerifyClose(LayerDescriptor* layer, LayerRequest* request) {
    if (VerifyState* state = StateOf(request)) {
        FreeState(state);
        request->handle->writeVerifyState = nullptr;
    }
    return Forward(layer, request);
}

struct Registration {
    Registration() { RegisterLayer(STACK_WRITEVERIFY, &Kptstack_WriteVerify); }
} s_registration;

} // namespace

const LayerDescriptor Kptstack_WriteVerify = {
    STACK_WRITEVERIFY, nullptr,
    {VerifyOpen, VerifyClose, nullptr, VerifyWrite, nullptr, VerifyGetSize, VerifySetSize, nullptr, nullptr, nullptr},
    "WriteVerify"};

} // namespace System_Kapta
