#pragma once
// The LZMA glue under type 0x12: a 14-byte payload header over a raw LZMA
// stream with no end marker.
//
//   0   1  0 (filter byte; anything else is refused)
//   1   5  coder properties: 0x5D (lc 3, lp 0, pb 2), then the dictionary
//          size, little-endian
//   6   8  uncompressed length, little-endian (not consulted when decoding)
//   14     the stream
//
// The encoder and decoder are the LZMA SDK's; they take their memory through
// the allocator passed to each call, so no process-wide state is involved.

#include <cstddef>
#include <cstdint>

namespace System_SComp {

constexpr size_t k_LzmaHeaderSize = 14;

// Memory for one encode or decode: Allocate(context, size) never returns null
// for the codec pool and the core allocator (a failure is an assertion); a
// null result is still reported as a failure.
struct LzmaAllocator {
    void* (*allocate)(void* context, size_t size);
    void (*free)(void* context, void* address);
    void* context;
};

// Results of LzmaMemEncode.
enum : int {
    k_LzmaEncodeDone = 0,
    k_LzmaEncodeNoRoom = 1,   // the output did not fit the capacity
    k_LzmaEncodeFailed = -1,
};

// The dictionary size for a source: the smallest power of two above its
// length, at most 2^26; 1 for an empty source.
uint32_t LzmaDictionarySize(uint64_t sourceSize);

// Encodes `sourceSize` bytes into a payload of at most `capacity` bytes;
// `*produced` is its length (0xFFFFFFFF when that does not fit 32 bits).
int LzmaMemEncode(const uint8_t* source, uint64_t sourceSize, uint8_t* destination, uint64_t capacity,
                  uint32_t* produced, const LzmaAllocator& allocator);

// Decodes a payload into at most `capacity` bytes; `*produced` is the
// decoder's output count (0 on failure). Fails on a payload of 13 bytes or
// fewer, a non-zero first byte, bad properties or a corrupt or short stream.
bool LzmaMemDecode(const uint8_t* source, size_t sourceSize, uint8_t* destination, size_t capacity,
                   size_t* produced, const LzmaAllocator& allocator);

} // namespace System_SComp
