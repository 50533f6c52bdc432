#pragma once
// Bounds on what an archive's bytes may ask for. The allocator treats a failed
// allocation as fatal, so every count and size read from a file is held to
// these before it sizes anything.

#include <cstdint>

namespace System_SFile {
namespace Limits {

// Entries of any table: hash slots, block entries, packed entries.
constexpr uint64_t k_MaxTableEntries = 1u << 24;
// The largest sector shift: 512 << 15 = 16 MiB sectors.
constexpr uint32_t k_MaxSectorShift = 15;
// A compressed table may expand at most this much (deflate's own limit;
// tables are written with zlib).
constexpr uint64_t k_MaxTableExpansion = 1032;
// What a table read from the archive may take in memory: at most this many
// times the bytes it is stored in (a plain table takes exactly its bytes; a
// compressed one of real entries shrinks far less), and always up to
// k_TableBytesAlways, since a small archive may keep a large, mostly empty
// table (a hash table grown to 65536 slots for a few files). So a crafted
// archive's tables take a small multiple of its own size.
constexpr uint64_t k_TableRatioBound = 8;
constexpr uint64_t k_TableBytesAlways = 1u << 20;
// and all of an archive's tables together take at most this many bytes of
// memory per byte of the archive, and always up to k_TableMemoryAlways (room
// for 65536 entries and slots). A plain archive's tables take at most five
// times its size.
constexpr uint64_t k_TableMemoryPerArchiveByte = 8;
constexpr uint64_t k_TableMemoryAlways = 8u << 20;
inline bool TableSizeFits(uint64_t storedSize, uint64_t fullSize) {
    return fullSize <= k_TableBytesAlways || fullSize / k_TableRatioBound <= storedSize;
}
// MD5 blocks are larger than one digest.
constexpr uint32_t k_MinMD5BlockSize = 17;
// and at most 16 MiB: a verified read may hold two blocks in memory.
constexpr uint32_t k_MaxMD5BlockSize = 16u << 20;
// A file's table of block digests is read whole; it must fit one read.
constexpr uint64_t k_MaxMD5TableBytes = 0x7FFFFFF0u;
// Widths of packed fields.
constexpr uint32_t k_MaxFieldBits = 64;
constexpr uint32_t k_MinHashBits = 9;
constexpr uint32_t k_MaxHashBits = 64;
constexpr uint32_t k_MaxIndexBits = 32;
// The biggest packed table body accepted.
constexpr uint64_t k_MaxPackedBody = 1u << 30;

// What an open reads into memory is held to what the archive's own bytes can
// describe, so that a small crafted archive cannot ask for gigabytes:
// - block entries: this many, plus one for each byte of the archive (an
//   entry beyond these would describe a file of no bytes);
constexpr uint64_t k_EntriesWithoutBytes = 1u << 16;
// - hash slots: this many per block entry allowed (a table is sized at most
//   4/3 of its files, rounded up to a power of two);
constexpr uint64_t k_HashSlotsPerEntry = 4;
// - "(listfile)": a listed name of at most this many bytes with its line end
//   for every block entry and as many again, and never more than this;
constexpr uint64_t k_BytesPerListedName = 262;
constexpr uint64_t k_MaxListfileBytes = 256u << 20;
// - "(attributes)": only the blocks this library reads (CRC-32, time, MD5
//   and a 32-bit delta mark per entry) after the 8-byte header.
constexpr uint64_t k_AttributeBytesPerEntry = 4 + 8 + 16 + 4;

} // namespace Limits
} // namespace System_SFile
