// libFuzzer target for everything that reads outside data in the codecs and
// the patch library: Decompress of every type byte, ApplyPatchBuffer, and
// (to catch encoder faults) a compress-decompress round trip.
//
// Input: byte 0 picks the entry point; bytes 1-2 give the capacity
// (little-endian). For a patch, bytes 3-4 give the source length and the
// source follows, then the patch.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packages/kapta/SComp.h"
#include "packages/util/Patch/Patch.h"
#include "system/util/Bits.h"

namespace {

using Vestrane::Util::Load16;

void FuzzDecompress(const uint8_t* data, size_t size, uint32_t capacity) {
    std::vector<uint8_t> destination(capacity ? capacity : 1);
    std::vector<uint8_t> source(data, data + size);
    source.reserve(1);
    uint32_t produced = capacity;
    if (System_SComp::Decompress(destination.data(), &produced, source.data(), static_cast<uint32_t>(size)) &&
        produced > capacity)
        std::abort();
}

void FuzzPatch(const uint8_t* data, size_t size, uint32_t capacity) {
    if (size < 2)
        return;
    uint32_t sourceLength = Load16(data);
    data += 2;
    size -= 2;
    if (sourceLength > size)
        sourceLength = static_cast<uint32_t>(size);
    std::vector<uint8_t> source(data, data + sourceLength);
    std::vector<uint8_t> patch(data + sourceLength, data + size);
    std::vector<uint8_t> target(capacity ? capacity : 1);
    source.reserve(1);
    patch.reserve(1);
    Vestrane::Patch::ApplyPatchBuffer(patch.data(), static_cast<uint32_t>(patch.size()), target.data(), capacity,
                                      source.data(), sourceLength);
}

void FuzzRoundTrip(const uint8_t* data, size_t size, bool slowCodecs) {
    using namespace System_SComp;
    static const Algorithm kFast[] = {{k_TypeSparse, 0}, {k_TypeZlib, 1}, {k_TypeSparseZlib, 2}};
    static const Algorithm kSlow[] = {{k_TypeLzma, 0}, {k_TypeBzip2, 0}, {k_TypeSparseBzip2, 0}};
    const uint32_t length = static_cast<uint32_t>(size);
    std::vector<uint8_t> buffer(data, data + size);
    buffer.reserve(1);
    uint32_t compressedSize = length;
    int needsChecksum = 0;
    if (!Compress(buffer.data(), &compressedSize, &needsChecksum, buffer.data(), length, 3, slowCodecs ? kSlow : kFast))
        std::abort();
    if (compressedSize > length || (compressedSize == length && std::memcmp(buffer.data(), data, size) != 0))
        std::abort();
    if (length == 0)
        return;
    std::vector<uint8_t> back(length);
    uint32_t produced = length;
    if (!Decompress(back.data(), &produced, buffer.data(), compressedSize) || produced != length ||
        std::memcmp(back.data(), data, size) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t selector = data[0];
    const uint32_t capacity = Load16(data + 1);
    data += 3;
    size -= 3;
    switch (selector % 4) {
    case 0: FuzzDecompress(data, size, capacity); break;
    case 1: FuzzPatch(data, size, capacity); break;
    case 2: FuzzRoundTrip(data, size, false); break;
    default: FuzzRoundTrip(data, size, true); break;
    }
    return 0;
}
