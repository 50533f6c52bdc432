#pragma once
// The shared non-cryptographic hashes: a case-insensitive FNV-1a for tables
// keyed by names, and the published lookup3 hash used by archive name tables.
// Pure functions over caller memory; nothing here allocates.

#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Util {

// FNV-1a (basis 0x811C9DC5, prime 16777619) over the bytes upper-cased in the
// C locale.
uint32_t FNV1aNoCase(const void* data, size_t length);
// The same over a NUL-terminated text; a null text hashes as the empty one.
uint32_t FNV1aNoCaseString(const char* text);

// lookup3's hashlittle2: two 32-bit hashes of `key` in one pass, seeded with
// the incoming *primary and *secondary; results written back to both.
// Reads exactly `length` bytes of the key, aligned or not.
void HashLittle2(const void* key, size_t length, uint32_t* primary, uint32_t* secondary);

} // namespace Util
} // namespace Vestrane
