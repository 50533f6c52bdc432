// The BSDIFF40 transform and its "BSD0" packing.
//
// BSDIFF40 buffer: "BSDIFF40", three 8-byte fields (control length,
// difference length, target size; only their low 4 bytes are read), then the
// control block of (x, y, z) triples, the difference block and the extra
// block. Numbers are sign-magnitude 32-bit words. Each triple adds x source
// bytes to x difference bytes, appends y extra bytes, and moves the source
// position by x + z.

#include <cstring>

#include "packages/util/Patch/Patch.h"
#include "packages/util/Patch/PatchFormat.h"
#include "system/memory/Memory.h"

namespace Vestrane {
namespace Patch {

namespace {

constexpr uint32_t k_BSDiffHeaderSize = 32;
constexpr uint32_t k_TripleSize = 12;
constexpr uint32_t k_LongestRun = 128;  // bytes one code can yield

// target[i] = difference[i] + the source byte at oldPosition + i, where that
// position lies inside the source.
void AddSource(uint8_t* target, const uint8_t* difference, uint32_t count, const uint8_t* source,
               uint32_t sourceLength, int64_t oldPosition) {
    int64_t begin = oldPosition < 0 ? -oldPosition : 0;
    int64_t end = static_cast<int64_t>(sourceLength) - oldPosition;
    if (begin > count)
        begin = count;
    if (end > count)
        end = count;
    if (end < begin)
        end = begin;
    // One pass over the part that has source bytes under it; plain copies around it.
    if (begin != 0)
        std::memcpy(target, difference, static_cast<size_t>(begin));
    const uint8_t* from = source + (oldPosition + begin);
    uint8_t* to = target + begin;
    const uint8_t* add = difference + begin;
    const size_t added = static_cast<size_t>(end - begin);
    for (size_t i = 0; i < added; ++i)
        to[i] = static_cast<uint8_t>(add[i] + from[i]);
    if (end != count)
        std::memcpy(target + end, difference + end, static_cast<size_t>(count - end));
}

} // namespace

bool ApplyBSDiff(const uint8_t* patch, uint32_t patchLength, uint8_t* target, uint32_t targetLength,
                 const uint8_t* source, uint32_t sourceLength) {
    if (patch == nullptr || patchLength < k_BSDiffHeaderSize || std::memcmp(patch, "BSDIFF40", 8) != 0)
        return false;
    const int64_t controlLength = Format::ReadSignMagnitude(patch + 8);
    const int64_t differenceLength = Format::ReadSignMagnitude(patch + 16);
    const int64_t targetSize = Format::ReadSignMagnitude(patch + 24);
    if (controlLength < 0 || differenceLength < 0 || targetSize != static_cast<int64_t>(targetLength))
        return false;
    const int64_t blocks = static_cast<int64_t>(patchLength) - k_BSDiffHeaderSize;
    if (controlLength + differenceLength > blocks)
        return false;  // the blocks pass the end of the patch
    const uint8_t* const control = patch + k_BSDiffHeaderSize;
    const uint8_t* const difference = control + controlLength;
    const uint8_t* const extra = difference + differenceLength;
    const int64_t extraLength = blocks - controlLength - differenceLength;

    int64_t controlPosition = 0, differencePosition = 0, extraPosition = 0;
    int64_t newPosition = 0, oldPosition = 0;
    while (newPosition < targetSize) {
        if (controlPosition + k_TripleSize > controlLength)
            return false;
        const int64_t x = Format::ReadSignMagnitude(control + controlPosition);
        const int64_t y = Format::ReadSignMagnitude(control + controlPosition + 4);
        const int64_t z = Format::ReadSignMagnitude(control + controlPosition + 8);
        controlPosition += k_TripleSize;
        if (x < 0 || y < 0)
            return false;

        if (newPosition + x > targetSize || differencePosition + x > differenceLength)
            return false;
        AddSource(target + newPosition, difference + differencePosition, static_cast<uint32_t>(x), source,
                  sourceLength, oldPosition);
        differencePosition += x;

        if (newPosition + x + y > targetSize || extraPosition + y > extraLength)
            return false;
        if (y != 0)
            std::memcpy(target + newPosition + x, extra + extraPosition, static_cast<size_t>(y));
        extraPosition += y;

        newPosition += x + y;
        oldPosition += x + z;
    }
    return controlPosition == controlLength && differencePosition == differenceLength && extraPosition == extraLength;
}

uint8_t* ExpandBSD0(const uint8_t* packed, uint32_t* length, uint32_t adjustment) {
    const uint32_t packedLength = *length;
    if (packed == nullptr || packedLength < 4)
        return nullptr;
    const uint32_t stored = Util::Load32(packed);
    if (stored < adjustment)
        return nullptr;
    const uint32_t unpacked = stored - adjustment;
    // No more than the codes can yield, so a forged length cannot ask for
    // more memory than the patch's own size warrants.
    if (static_cast<uint64_t>(unpacked) > static_cast<uint64_t>(packedLength - 4) * k_LongestRun)
        return nullptr;

    uint8_t* const raw = static_cast<uint8_t*>(
        Memory::Allocate(unpacked != 0 ? unpacked : 1, 0, __FILE__, __LINE__, "Vestrane::Patch::ExpandBSD0"));
    const uint8_t* input = packed + 4;
    const uint8_t* const inputEnd = packed + packedLength;
    uint32_t produced = 0;
    while (input < inputEnd) {
        const uint8_t code = *input++;
        uint32_t count = (code & 0x7Fu) + 1;
        if (count > unpacked - produced)
            count = unpacked - produced;
        if (code & 0x80) {
            if (count > static_cast<size_t>(inputEnd - input)) {
                Memory::Free(raw);
                return nullptr;  // literals past the end of the packed data
            }
            std::memcpy(raw + produced, input, count);
            input += count;
        } else {
            std::memset(raw + produced, 0, count);
        }
        produced += count;
    }
    if (produced != unpacked) {
        Memory::Free(raw);
        return nullptr;
    }
    *length = unpacked;
    return raw;
}

} // namespace Patch
} // namespace Vestrane
