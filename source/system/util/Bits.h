#pragma once
// Little-endian word access and rotation for the hashes.

#include <cstdint>

namespace Vestrane {
namespace Util {

// The 32-bit little-endian word at `p`, read byte by byte (any alignment).
inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes `v` at `p` as a 32-bit little-endian word.
inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Rotates `x` left by `n` bits, 0 < n < 32.
inline uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace Util
} // namespace Vestrane
