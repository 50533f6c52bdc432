#pragma once
// Little-endian reads and the BSDIFF40 number form shared by the patch
// library's files.

#include <cstdint>

namespace Vestrane {
namespace Patch {
namespace Format {

inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A sign-magnitude word: bit 31 is the sign, bits 0-30 the magnitude.
inline int64_t ReadSignMagnitude(const uint8_t* p) {
    const uint32_t word = ReadU32(p);
    const int64_t magnitude = word & 0x7FFFFFFFu;
    return (word & 0x80000000u) ? -magnitude : magnitude;
}

} // namespace Format
} // namespace Patch
} // namespace Vestrane
