#pragma once
// The BSDIFF40 number form shared by the patch library's files; plain
// little-endian words are read with the core's Load16 and Load32.

#include <cstdint>

#include "system/util/Bits.h"

namespace Vestrane {
namespace Patch {
namespace Format {

// A sign-magnitude word: bit 31 is the sign, bits 0-30 the magnitude.
inline int64_t ReadSignMagnitude(const uint8_t* p) {
    const uint32_t word = Util::Load32(p);
    const int64_t magnitude = word & 0x7FFFFFFFu;
    return (word & 0x80000000u) ? -magnitude : magnitude;
}

} // namespace Format
} // namespace Patch
} // namespace Vestrane
