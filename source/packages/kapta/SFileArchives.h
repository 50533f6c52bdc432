#pragma once
// The archive header, the table cipher, the classic name hash and the classic
// hash, block and high-offset tables: reading them from an archive's bytes
// with their MD5 checks and writing them back.
//
// Every on-disk field goes through the core's little-endian helpers; nothing
// here lays a struct over file bytes. All size arithmetic is 64-bit and every
// count, size and position read from a file is bounded (SFileLimits.h) before
// it sizes an allocation or a loop.

#include <cstddef>
#include <cstdint>

#include "SFileArchive.h"
#include "SFileSpace.h"
#include "system/util/Bits.h"

namespace System_SFile {

// Header fields (offsets into the header image).
enum : uint32_t {
    k_HeaderSignature = 0x1A54504Bu,
    k_HdrSignature = 0x00,
    k_HdrHeaderSize = 0x04,
    k_HdrArchiveSize32 = 0x08,
    k_HdrVersion = 0x0C,
    k_HdrSectorShift = 0x0E,
    k_HdrHashTablePos = 0x10,
    k_HdrBlockTablePos = 0x14,
    k_HdrHashCount = 0x18,
    k_HdrBlockCount = 0x1C,
    k_HdrHighOffsetPos = 0x20,
    k_HdrHashTablePosHigh = 0x28,
    k_HdrBlockTablePosHigh = 0x2A,
    k_HdrArchiveSize64 = 0x2C,
    k_HdrBlockEntryTablePos = 0x34,
    k_HdrHashEntryTablePos = 0x3C,
    k_HdrHashTableSize = 0x44,
    k_HdrBlockTableSize = 0x4C,
    k_HdrHighOffsetSize = 0x54,
    k_HdrHashEntryTableSize = 0x5C,
    k_HdrBlockEntryTableSize = 0x64,
    k_HdrMD5BlockSize = 0x6C,
    k_HdrBlockTableMD5 = 0x70,
    k_HdrHashTableMD5 = 0x80,
    k_HdrHighOffsetMD5 = 0x90,
    k_HdrBlockEntryTableMD5 = 0xA0,
    k_HdrHashEntryTableMD5 = 0xB0,
    k_HdrHeaderMD5 = 0xC0,
};

// Little-endian access to file bytes: the core's.
using Vestrane::Util::Load16;
using Vestrane::Util::Load32;
using Vestrane::Util::Load64;
using Vestrane::Util::Store16;
using Vestrane::Util::Store32;
using Vestrane::Util::Store64;

// Pushes error 104 (category 4) with the text "operation - what": how every
// header and table reader reports bytes it refuses.
void PushTableError(const char* operation, const char* what);

// The header size of a format version: 32, 44, 68, 208; 0 for an unknown one.
uint32_t HeaderSizeForVersion(uint32_t version);

// Checks the header bytes at the start of an archive and copies them into
// `archive->header` (zero past the header size), setting its end from the
// archive size. `available` is the number of bytes from the header's position
// to the end of its file; `bytes` holds min(available, 208) of them. Fails,
// with error 104 pushed, on: a wrong signature; an unknown version or a
// header size not the version's; a header or an archive reaching past the
// file; a sector shift above 15; a hash count neither 0 nor a power of two,
// or either count above the table limit; an MD5 block size from 1 to 16; a
// version-3 header whose MD5 at 0xC0 does not match its first 192 bytes.
bool ParseArchiveHeader(Archive* archive, const uint8_t* bytes, uint32_t length, uint64_t available);

// The 64-bit archive size of the image (low 32 bits alone before version 2).
uint64_t GetArchiveSize(const Archive* archive);
// The most block entries and hash slots this archive's bytes can describe
// (SFileLimits.h), and the longest listfile it may hold.
uint64_t BlockEntryBound(const Archive* archive);
uint64_t HashSlotBound(const Archive* archive);
uint64_t ListfileBound(const Archive* archive);
uint32_t GetFormatVersion(const Archive* archive);
// How far from the archive's start its bytes may reach so that its header
// can point at every table and at its end: 32 bits before version 2 (whose
// archive size field has 32), 48 bits from version 2 on (table positions
// with 16 high bits). Space accounting keeps every run within it.
uint64_t FormatReach(const Archive* archive);
uint32_t GetMD5BlockSize(const Archive* archive);
uint64_t GetHashTablePosition(const Archive* archive);
uint64_t GetBlockTablePosition(const Archive* archive);

// The classic name hash: type 0 the start slot, 1 check A, 2 check B, 3 the
// file key. A-Z fold to a-z's case and '/' to '\'.
uint32_t HashName(const char* name, uint32_t type);

// The table cipher, in place over whole 32-bit words; a tail of 1 to 3 bytes
// is left as it is.
void EncipherBlock(void* buffer, uint32_t length, uint32_t key);
void DecipherBlock(void* buffer, uint32_t length, uint32_t key);

// Table keys.
uint32_t HashTableKey();
uint32_t BlockTableKey();

// Hash slots for f files: 32768-65535 files give 65536, otherwise the smallest
// power of two of at least floor(4f / 3), and at least 4.
uint32_t HashTableSizeForFiles(uint32_t files);
uint32_t HashTableSizeForFiles(const Archive* archive);

// s plus one 16-byte MD5 per started b-byte block; s when b or s is 0.
uint64_t SizeWithMD5Blocks(uint32_t blockSize, uint64_t size);

// The slots of `name`'s probe chain that carry its checks, in probe order,
// deleted ones passed over; none for a table whose size is not a power of
// two, or no name. A slot changed behind the probe is read as it is now.
class NameProbe {
public:
    NameProbe(const Archive* archive, const char* name);
    // The next such slot's index; k_NotFound once the chain has ended.
    uint32_t Next();

private:
    const Archive* m_archive;
    uint32_t m_mask = 0;
    uint32_t m_slot = 0;
    uint32_t m_left = 0;
    uint32_t m_checkA = 0;
    uint32_t m_checkB = 0;
};

// The classic lookup: the slot index of `name`, or k_NotFound. With the
// fallback a slot of the neutral locale or platform answers when no exact
// one does.
uint32_t LookupHashTable(const Archive* archive, const char* name, bool allowNeutralFallback);
// As LookupHashTable, among the slots whose block entry is a file (has
// k_FileExists): while a file is being created under a name (its entry not
// published) the name may have a second slot, and the live one answers.
uint32_t LookupLiveSlot(const Archive* archive, const char* name, bool allowNeutralFallback);

// True when `length` bytes at archive position `position` lie inside the
// tables area [header size, archive size].
bool InsideArchive(const Archive* archive, uint64_t position, uint64_t length);

// Reads `length` bytes at an archive position; with an MD5 block size set the
// bytes must match `expectedMD5`: a mismatch in streamed storage is
// downloaded again (unless repair is off), any other fails.
bool ReadTableRegion(Archive* archive, void* destination, uint64_t position, uint32_t length,
                     const uint8_t* expectedMD5);

// Reads a classic table of `fullSize` bytes stored in `storedSize` bytes at
// `position`: deciphered, then decompressed when the sizes differ. `scratch`
// is grown as needed. Sizes are bounded first.
bool ReadClassicTable(Archive* archive, void* destination, std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>* scratch,
                      uint64_t storedSize, uint64_t fullSize, uint64_t position, uint32_t key,
                      const uint8_t* expectedMD5);

// The classic tables of the header image. They fill archive->hashTable and
// archive->blockTable (positions without their high bits; ReadHighOffsetTable
// adds them). Each fails cleanly on bytes that do not fit the header.
bool ReadHashTable(Archive* archive);
bool ReadBlockTable(Archive* archive);
bool ReadHighOffsetTable(Archive* archive);

// Compresses with zlib (when the archive's tables were found compressed and
// it shrinks them) and enciphers a serialised table's `length` bytes in
// place; returns the stored size.
uint32_t StoreTable(Archive* archive, uint8_t* bytes, uint32_t length, uint32_t key);

bool WriteHashTable(Archive* archive);
bool WriteBlockTable(Archive* archive, bool* needsHighOffsets, bool takeNewSpace);
bool WriteHighOffsetTable(Archive* archive, bool takeNewSpace);
// One MD5 per started block of the buffer, written at `position`. The block
// size must be above 16.
bool WriteTableMD5Blocks(Archive* archive, const void* buffer, uint64_t position, uint64_t length,
                         uint32_t md5BlockSize);
// Writes the header image's first header-size bytes at position 0. Versions
// 0, 1 and 3 only; any other fails (it never ends the process).
bool WriteArchiveHeader(Archive* archive);

} // namespace System_SFile
