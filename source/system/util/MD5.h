#pragma once
// MD5 message digest (RFC 1321) and its digest helpers.
// Pure functions over caller memory; nothing here allocates.

#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Util {
namespace MD5 {

constexpr size_t k_DigestSize = 16;
constexpr size_t k_HexLength = 32;

struct Digest {
    uint8_t bytes[k_DigestSize];
};

struct MD5Context {
    uint32_t bitCountLow;
    uint32_t bitCountHigh;
    uint32_t state[4];
    uint8_t buffer[64];
};

// Starts a digest.
void Init(MD5Context* context);
// Adds `length` bytes; a length of 0 changes nothing.
void Update(MD5Context* context, const void* data, size_t length);
// Pads, writes the 16-byte digest and leaves the context spent.
void Final(MD5Context* context, uint8_t digest[k_DigestSize]);
void Final(MD5Context* context, Digest* digest);

// Init + Update + Final.
void Compute(uint8_t digest[k_DigestSize], const void* data, size_t length);
void Compute(Digest* digest, const void* data, size_t length);

// True when the 16 bytes are identical.
bool Equal(const uint8_t a[k_DigestSize], const uint8_t b[k_DigestSize]);
bool Equal(const Digest& a, const Digest& b);

// 0 when identical, else the sign of the first differing byte (unsigned).
int Compare(const uint8_t a[k_DigestSize], const uint8_t b[k_DigestSize]);
int Compare(const Digest& a, const Digest& b);

// Writes 32 upper-case hexadecimal characters and a NUL. False (and nothing
// written) when `size` is 32 or less.
bool ToHex(const uint8_t digest[k_DigestSize], char* buffer, size_t size);
bool ToHex(const Digest& digest, char* buffer, size_t size);

// Reads a text of exactly 32 hexadecimal characters of either case (any other
// character counts as 0). A null text or one of another length leaves the
// digest untouched.
void FromHex(uint8_t digest[k_DigestSize], const char* text);
void FromHex(Digest* digest, const char* text);

} // namespace MD5
} // namespace Util
} // namespace Vestrane
