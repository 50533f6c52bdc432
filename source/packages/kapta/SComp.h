#pragma once
// System_SComp: the archive's compression dispatcher.
//
// Compress turns one buffer into a smaller self-describing one: byte 0 names
// the codec (or the chain of two codecs) that made it and the rest is that
// codec's payload. Data no listed codec shrinks by two bytes or more is stored
// unchanged, with no type byte; a reader tells it apart only because its size
// equals the expected size, so Decompress must be given the exact expected
// size as its capacity.
//
// Nothing here starts a thread or takes a lock: every call works on the
// caller's stack and the calling thread's work pool (SCompCodecPool.h), so any
// thread may call at any time.

#include <cstdint>

namespace System_SComp {

// Type bytes, also the codes of algorithm lists.
enum : uint8_t {
    k_TypeZlib = 0x02,
    k_TypeImplode = 0x08,        // decode only: the compressor never shrinks
    k_TypeBzip2 = 0x10,
    k_TypeLzma = 0x12,
    k_TypeSparse = 0x20,
    k_TypeSparseZlib = 0x22,     // sparse, then zlib (decoded zlib first)
    k_TypeSparseBzip2 = 0x30,    // sparse, then bzip2 (decoded bzip2 first)
};

// One entry of an algorithm list. The level is read by zlib only: 1 selects
// zlib's level 9, 2 its level 1, anything else zlib's default.
struct Algorithm {
    uint8_t type;
    uint8_t level;
};

// Compresses `sourceSize` bytes into `destination`, whose capacity
// `*destinationSize` must be at least the source size (the buffers may be
// the same or overlap). Every entry of the list is tried; the shortest result
// wins, a later entry winning a tie. On success `*destinationSize` is the
// result's length and `*needsChecksum` is 0 when the chosen codec carries its
// own check (zlib, bzip2, LZMA) and 1 otherwise (stored, sparse, chains).
// An unknown type in the list pushes an error (code = the type, category 4)
// and fails, leaving the destination undefined. A 0-byte source is stored.
// Null arguments and a capacity below the source size are internal checks.
bool Compress(void* destination, uint32_t* destinationSize, int* needsChecksum, const void* source,
              uint32_t sourceSize, uint32_t algorithmCount, const Algorithm* algorithms);

// Decompresses into `destination` of capacity `*destinationSize` (the
// expected uncompressed length); on success `*destinationSize` is the
// produced length. A source as long as the capacity is taken as stored.
// A capacity below the source size or an empty source pushes error 87;
// an unknown type byte pushes an error with the type as code; a corrupt
// payload fails without an error entry. Allocates at most one temporary of
// the capacity, so callers bound the capacity they pass.
bool Decompress(void* destination, uint32_t* destinationSize, const void* source, uint32_t sourceSize);

// The two codec shapes.
//
// A compressor gets the capacity in `*destinationSize`; it writes the
// result's length there, or leaves the capacity (or writes the source length)
// when it could not make the data smaller.
using Compressor = void (*)(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                            uint32_t sourceSize, uint8_t level);
// A decompressor gets the capacity in `*destinationSize` and writes the
// produced length there on success. The buffers never overlap.
using Decompressor = bool (*)(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                              uint32_t sourceSize);

// The compressor of each single-stage type, in the order the dispatcher
// knows them.
struct CompressorEntry {
    uint32_t type;
    Compressor compress;
};
constexpr int k_CompressorCount = 5;
extern const CompressorEntry CompressorTable[k_CompressorCount];

// Runs one or two decompressors, each output the next one's input, with the
// full capacity for every stage; the result ends in `destination`. A null
// first stage fails. `source` may overlap `destination`.
bool RunDecompressChain(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                        uint32_t sourceSize, const Decompressor chain[2]);

// The codecs (SCompSparse.cpp, SCompZlib.cpp, SCompBzip2.cpp, SCompLzma.cpp,
// SCompExplode.cpp).
void SparseCompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                    uint32_t sourceSize, uint8_t level);
bool SparseDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                      uint32_t sourceSize);
void ZlibCompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                  uint32_t sourceSize, uint8_t level);
bool ZlibDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                    uint32_t sourceSize);
void Bzip2Compress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                   uint32_t sourceSize, uint8_t level);
bool Bzip2Decompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                     uint32_t sourceSize);
void LzmaCompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                  uint32_t sourceSize, uint8_t level);
bool LzmaDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                    uint32_t sourceSize);
void ImplodeCompressStub(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                         uint32_t sourceSize, uint8_t level);
bool ImplodeDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                       uint32_t sourceSize);

} // namespace System_SComp
