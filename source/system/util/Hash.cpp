// FNV-1a without case and lookup3's hashlittle2.
#include "system/util/Hash.h"

#include "system/util/Bits.h"

namespace Vestrane {
namespace Util {

namespace {

const uint32_t k_FnvBasis = 0x811C9DC5u;
const uint32_t k_FnvPrime = 16777619u;

inline uint32_t UpperAscii(uint8_t b) { return (b >= 'a' && b <= 'z') ? b - ('a' - 'A') : b; }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= Rotate(c, 4);  c += b;
    b -= a; b ^= Rotate(a, 6);  a += c;
    c -= b; c ^= Rotate(b, 8);  b += a;
    a -= c; a ^= Rotate(c, 16); c += b;
    b -= a; b ^= Rotate(a, 19); a += c;
    c -= b; c ^= Rotate(b, 4);  b += a;
}

inline void FinalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= Rotate(b, 14);
    a ^= c; a -= Rotate(c, 11);
    b ^= a; b -= Rotate(a, 25);
    c ^= b; c -= Rotate(b, 16);
    a ^= c; a -= Rotate(c, 4);
    b ^= a; b -= Rotate(a, 14);
    c ^= b; c -= Rotate(b, 24);
}

} // namespace

uint32_t FNV1aNoCase(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t hash = k_FnvBasis;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ UpperAscii(p[i])) * k_FnvPrime;
    return hash;
}

uint32_t FNV1aNoCaseString(const char* text) {
    uint32_t hash = k_FnvBasis;
    if (text == nullptr)
        return hash;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p)
        hash = (hash ^ UpperAscii(*p)) * k_FnvPrime;
    return hash;
}

// The key is read as little-endian words assembled from single bytes, so the
// aligned and unaligned cases give the same results and no byte past the end
// of the key is ever read.
void HashLittle2(const void* key, size_t length, uint32_t* primary, uint32_t* secondary) {
    const uint8_t* k = static_cast<const uint8_t*>(key);
    uint32_t a, b, c;
    a = b = c = 0xDEADBEEFu + static_cast<uint32_t>(length) + *primary;
    c += *secondary;

    while (length > 12) {
        a += Load32(k);
        b += Load32(k + 4);
        c += Load32(k + 8);
        Mix(a, b, c);
        length -= 12;
        k += 12;
    }

    switch (length) {
    case 12: c += static_cast<uint32_t>(k[11]) << 24; [[fallthrough]];
    case 11: c += static_cast<uint32_t>(k[10]) << 16; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    case 0:
        *primary = c;
        *secondary = b;
        return;
    }

    FinalMix(a, b, c);
    *primary = c;
    *secondary = b;
}

} // namespace Util
} // namespace Vestrane
