// Kptstack_Align: makes unbuffered OS I/O possible by bouncing transfers
// whose buffer address or length is not aligned through an aligned 1 MiB
// buffer. Lengths are padded up to the alignment, so the OS file may grow
// past the file's logical size; Close cuts it back.
//
// Padding is zeros, or the bytes already there: a padded write that would
// reach over bytes of the file after its end reads that unit first, so a
// short write in the middle of a file leaves the following bytes as they
// were. Positions are passed on as given: under unbuffered I/O callers keep
// them aligned.

#include <algorithm>
#include <cstring>
#include <limits>

#include "KaptaLayers.h"
#include "system/debug/Assert.h"
#include "system/file/FileStack.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

using AlignData::k_alignedBufferSize;

struct AlignState {
    void* raw;
    uint8_t* aligned;
    uint32_t mask;
    int64_t logicalSize;
    // Where the padding this layer wrote behind the logical size ends (0:
    // none); the file below holds it until Close cuts it off.
    int64_t paddingEnd;
};

AlignState* StateOf(const LayerRequest* request) { return static_cast<AlignState*>(request->handle->alignState); }

bool Aligned(const AlignState* state, const void* buffer, int64_t amount) {
    return ((reinterpret_cast<uintptr_t>(buffer) | static_cast<uint64_t>(amount)) & state->mask) == 0;
}

uint32_t Padded(const AlignState* state, uint32_t length) { return (length + state->mask) & ~state->mask; }

bool AlignOpen(LayerDescriptor* layer, LayerRequest* request) {
    if (!Forward(layer, request))
        return false;
    FileHandle* handle = request->handle;
    handle->position = 0;
    if (handle->alignState)
        return true;
    int64_t size = 0;
    if (!SizeBelowOrClose(layer, request, &size))
        return false;
    const uint32_t mask = DirectIOAlignmentMask(handle->stream ? handle->stream->handle : -1);
    VESTRANE_ASSERT_AT(mask <= 0xFFFF, "data->m_alignmentMask <= 0xFFFF", "", "Kptstack_Align", 101);
    AlignState* state = static_cast<AlignState*>(Vestrane::Memory::Allocate(sizeof(AlignState), 0));
    state->mask = mask;
    state->raw = Vestrane::Memory::Allocate(size_t(mask) + k_alignedBufferSize, 0);
    state->aligned =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(state->raw) + mask) & ~uintptr_t(mask));
    state->logicalSize = size;
    state->paddingEnd = 0;
    handle->alignState = state;
    return true;
}

bool AlignRead(LayerDescriptor* layer, LayerRequest* request) {
    AlignState* state = StateOf(request);
    if (!state || request->amount < 0)
        return false;
    // The file ends at its logical size: the padding this layer's unit
    // writes left behind it (cut off only at Close) is no part of it.
    const int64_t inFile = state->paddingEnd > state->logicalSize
                               ? std::max<int64_t>(0, state->logicalSize - request->position)
                               : std::numeric_limits<int32_t>::max();
    if (Aligned(state, request->buffer, request->amount)) {
        if (!Forward(layer, request))
            return false;
        request->amount = static_cast<int32_t>(std::min<int64_t>(std::max(0, request->amount), inFile));
        return true;
    }
    uint8_t* out = static_cast<uint8_t*>(request->buffer);
    const int64_t position = request->position;
    const int64_t amount = std::min<int64_t>(request->amount, inFile);
    int64_t copied = 0;
    bool ok = true;
    while (copied < amount) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(k_alignedBufferSize, amount - copied));
        const uint32_t readAmount = Padded(state, chunk);
        VESTRANE_ASSERT_AT(readAmount <= k_alignedBufferSize, "readAmount <= AlignData::k_alignedBufferSize", "",
                           "Kptstack_Align", 194);
        int32_t got = static_cast<int32_t>(readAmount);
        if (!ForwardTransfer(layer, request, k_OpRead, state->aligned, position + copied, &got)) {
            ok = false;
            break;
        }
        const uint32_t take = std::min<uint32_t>(chunk, static_cast<uint32_t>(std::max(0, got)));
        std::memcpy(out + copied, state->aligned, take);
        copied += take;
        if (take < chunk)
            break;
    }
    request->position = position;
    request->amount = static_cast<int32_t>(copied);
    return ok;
}

bool AlignWrite(LayerDescriptor* layer, LayerRequest* request) {
    AlignState* state = StateOf(request);
    if (!state || request->amount < 0)
        return false;
    const int64_t position = request->position;
    const int64_t amount = request->amount;
    if (Aligned(state, request->buffer, amount)) {
        if (!Forward(layer, request))
            return false;
        state->logicalSize = std::max(state->logicalSize, position + amount);
        return true;
    }
    const uint8_t* in = static_cast<const uint8_t*>(request->buffer);
    int64_t done = 0;
    bool ok = true;
    while (done < amount) {
        const int64_t at = position + done;
        const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(k_alignedBufferSize, amount - done));
        const uint32_t writeAmount = Padded(state, chunk);
        VESTRANE_ASSERT_AT(writeAmount <= k_alignedBufferSize, "writeAmount <= AlignData::k_alignedBufferSize", "",
                           "Kptstack_Align", 267);
        // The padding keeps what the file holds there, zeros past its end.
        int32_t kept = 0;
        if (writeAmount > chunk && at + chunk < state->logicalSize) {
            kept = static_cast<int32_t>(writeAmount);
            if (!ForwardTransfer(layer, request, k_OpRead, state->aligned, at, &kept)) {
                ok = false;
                break;
            }
            kept = std::max(0, kept);
        }
        if (static_cast<uint32_t>(kept) < writeAmount)
            std::memset(state->aligned + kept, 0, writeAmount - static_cast<uint32_t>(kept));
        std::memcpy(state->aligned, in + done, chunk);
        int32_t wrote = static_cast<int32_t>(writeAmount);
        if (!ForwardTransfer(layer, request, k_OpWrite, state->aligned, at, &wrote)) {
            ok = false;
            break;
        }
        done += chunk;
        state->logicalSize = std::max(state->logicalSize, at + chunk);
        state->paddingEnd = std::max(state->paddingEnd, at + writeAmount);
    }
    request->position = position;
    request->amount = static_cast<int32_t>(amount);
    return ok;
}

bool AlignGetSize(LayerDescriptor*, LayerRequest* request) {
    AlignState* state = StateOf(request);
    if (!state)
        return false;
    request->position = state->logicalSize;
    return true;
}

bool AlignSetSize(LayerDescriptor* layer, LayerRequest* request) {
    AlignState* state = StateOf(request);
    const int64_t size = request->position;
    if (!state || size < 0 || size >= 0x100000000ll)
        return false;
    state->logicalSize = size;
    request->position = (size + state->mask) & ~int64_t(state->mask);
    state->paddingEnd = request->position;
    const bool ok = Forward(layer, request);
    request->position = size;
    return ok;
}

bool AlignClose(LayerDescriptor* layer, LayerRequest* request) {
    bool cut = true;
    if (AlignState* state = StateOf(request)) {
        // Cut the padding off while the file is still open.
        int64_t osSize = 0;
        if (!ForwardSize(layer, request, k_OpGetSize, &osSize))
            cut = false;
        else if (osSize > state->logicalSize) {
            int64_t size = state->logicalSize;
            cut = ForwardSize(layer, request, k_OpSetSize, &size);
        }
        Vestrane::Memory::Free(state->raw);
        Vestrane::Memory::Free(state);
        request->handle->alignState = nullptr;
    }
    const bool closed = Forward(layer, request);
    return cut && closed;
}

struct Registration {
    Registration() { RegisterLayer(STACK_ALIGN, &Kptstack_Align); }
} s_registration;

} // namespace

const LayerDescriptor Kptstack_Align = {
    STACK_ALIGN, nullptr,
    {AlignOpen, AlignClose, AlignRead, AlignWrite, nullptr, AlignGetSize, AlignSetSize, nullptr, nullptr, nullptr},
    "Align"};

} // namespace System_Kapta
