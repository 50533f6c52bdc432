#pragma once
// The packed tables: the block entry table, which keeps every block entry in
// the fewest bits its largest values need, and the hash entry table, which
// maps a 64-bit name hash to a block index with one name byte per slot.
//
// A table loaded from an archive is checked whole at load (widths, counts,
// every stored index), so lookups on it never leave its buffers.

#include <cstdint>
#include <vector>

#include "SFileArchive.h"

namespace System_SFile {

using ByteBuffer = std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>;

// Bits of any width, least significant first: bit k is bit (k & 7) of byte
// k >> 3. Reads and writes outside the array fail.
class BitArray {
public:
    BitArray() = default;
    BitArray(uint32_t bits, uint8_t fill) { Create(bits, fill); }
    void Create(uint32_t bits, uint8_t fill);
    // At most 64 bits at a time.
    bool Get(uint64_t start, uint32_t length, uint64_t* value) const;
    bool Set(uint64_t start, uint32_t length, uint64_t value);
    uint32_t GetNumBits() const { return m_numBits; }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_data.size()); }
    const uint8_t* Data() const { return m_data.data(); }
    uint8_t* Data() { return m_data.data(); }

private:
    ByteBuffer m_data;
    uint32_t m_numBits = 0;
};

// The 64-bit name hash: lookup3's two-value form over the whole name with
// A-Z lowered and '/' turned into '\'; (second << 32) | first.
uint64_t HashNameNew(const char* name);

class BlockEntryTable {
public:
    enum Field { OFFSET, PHY_SIZE, LOG_SIZE, FLAGS, OLD_MD5_CHECK, k_FieldCount };
    struct Layout {
        uint32_t bitsPerEntry = 0;
        uint32_t offset[k_FieldCount] = {};
        uint32_t length[k_FieldCount] = {};
    };

    BlockEntryTable(uint32_t count, uint32_t archiveFlags);

    // Works out the layout from the entries and packs them all
    // (RebuildBlockEntryTable). `count` must be the table's.
    bool Build(const BlockEntry* entries, uint32_t count);

    bool GetEntry(uint32_t index, BlockEntry* entry) const;
    bool SetEntry(uint32_t index, const BlockEntry& entry);

    // The hash check of an entry: the low (hash bits - 8) bits of its name's
    // slot value, written by the hash entry table.
    void SetHashCheckWidth(uint32_t hashBits);
    bool SetHashCheck(uint32_t index, uint64_t check);
    bool GetHashCheck(uint32_t index, uint64_t* check) const;
    uint32_t GetHashCheckBits() const { return m_hashCheckBits; }

    // Gives the table the attribute vectors `archiveFlags` name that it has
    // not got yet (zero-filled).
    void AddAttributes(uint32_t archiveFlags);

    bool SetMD5Checked(uint32_t index, bool checked);
    bool SetFileTime(uint32_t index, uint64_t time);
    bool SetCRC32(uint32_t index, uint32_t crc);
    bool SetMD5(uint32_t index, const uint8_t md5[16]);
    bool SetDelta(uint32_t index);

    uint32_t GetBlockTableBytes() const;
    bool SaveBlockTableToBuffer(uint8_t* buffer, uint32_t size) const;

    uint32_t GetNumEntries() const { return m_numEntries; }
    const Layout& GetLayout() const { return m_layout; }
    const std::vector<uint32_t, Vestrane::Memory::AllocSTL<uint32_t>>& GetUniqueFlags() const { return m_uniqueFlags; }
    const BitArray& GetPackedData() const { return m_packedData; }

private:
    friend BlockEntryTable* UnpackBlockEntryTable(const uint8_t*, uint32_t, uint32_t, uint32_t);
    bool WriteField(uint32_t index, Field field, uint64_t value);

    uint32_t m_numEntries;
    uint32_t m_archiveFlags;
    Layout m_layout;
    std::vector<uint32_t, Vestrane::Memory::AllocSTL<uint32_t>> m_uniqueFlags;
    BitArray m_packedData;
    uint32_t m_hashCheckBits = 0;
    BitArray m_hashCheckData;
    BitArray m_md5CheckData;
    std::vector<uint64_t, Vestrane::Memory::AllocSTL<uint64_t>> m_fileTimes;
    std::vector<uint32_t, Vestrane::Memory::AllocSTL<uint32_t>> m_crcs;
    ByteBuffer m_md5s;
    ByteBuffer m_deltaBits;
};

// Reads a block entry table body; null (error 104 pushed) when it does not
// parse, breaks a bound or holds more than `maxEntries` entries. The
// archive's flags choose the attribute vectors.
BlockEntryTable* UnpackBlockEntryTable(const uint8_t* body, uint32_t size, uint32_t archiveFlags,
                                       uint32_t maxEntries);

class HashEntryTable {
public:
    HashEntryTable(uint32_t count, uint32_t hashBits);

    // The block index of a name hash, or k_NotFound.
    uint32_t Find(uint64_t nameHash, const BlockEntryTable& blocks) const;
    uint32_t FindName(const char* name, const BlockEntryTable& blocks) const { return Find(HashNameNew(name), blocks); }
    // Fails on a duplicate, a full table or an index the block table lacks.
    bool Insert(uint64_t nameHash, uint32_t blockIndex, BlockEntryTable* blocks);
    bool Insert(const char* name, uint32_t blockIndex, BlockEntryTable* blocks) {
        return Insert(HashNameNew(name), blockIndex, blocks);
    }
    // One more hash bit: clears the table and widens the block table's checks.
    bool Widen(BlockEntryTable* blocks);

    uint32_t GetHashEntryTableBytes() const;
    bool SaveHashEntryTableToBuffer(uint8_t* buffer, uint32_t size) const;

    uint32_t GetCount() const { return m_count; }
    uint32_t GetTableSize() const { return m_tableSize; }
    uint32_t GetHashBits() const { return m_hashBits; }
    uint32_t GetIndexBits() const { return m_indexBits; }
    // The index stored in a slot (all ones when free).
    uint64_t GetSlotIndex(uint32_t slot) const;

private:
    friend HashEntryTable* LoadHashEntryTable(const uint8_t*, uint32_t, uint32_t);
    void SetHashBits(uint32_t bits);
    void EnsurePacked();

    uint32_t m_count;
    uint32_t m_tableSize;
    uint32_t m_hashBits = 0;
    uint64_t m_andMask = 0;
    uint64_t m_orMask = 0;
    uint32_t m_indexBits;
    ByteBuffer m_slots;
    BitArray m_packedData;
    bool m_packedCreated = false;
};

// Reads a hash entry table body; null (error 104 pushed) when it does not
// parse or an occupied slot names a block index at or above `blockCount`.
HashEntryTable* LoadHashEntryTable(const uint8_t* body, uint32_t size, uint32_t blockCount);

// Builds the hash entry table from the classic table and the names given (the
// listfile's), plus the special files that exist. Needs archive->newBlockTable.
// A listfile name missing from the classic table fails the build and leaves
// the archive as it was.
bool BuildHashEntryTable(Archive* archive, const std::vector<Vestrane::CoreString>& names);

// The stored packed tables at the header's positions, with their checks.
bool ReadHashEntryTable(Archive* archive);
bool ReadBlockEntryTable(Archive* archive);
bool WriteHashEntryTable(Archive* archive);
bool WriteBlockEntryTable(Archive* archive);

// The archive-level block entry: the packed table's when there is one.
bool GetBlockEntry(const Archive* archive, uint32_t index, BlockEntry* entry);
// Replaces a classic entry (packed tables are rebuilt, never edited).
bool StoreBlockEntry(Archive* archive, uint32_t index, const BlockEntry& entry);
// Attribute setters: the packed table's vectors when there is one (each only
// when the archive keeps that attribute), else the classic entry's field.
// False for an index past the table.
bool SetBlockFileTime(Archive* archive, uint32_t index, uint64_t time);
bool SetBlockCRC32(Archive* archive, uint32_t index, uint32_t crc);
bool SetBlockMD5(Archive* archive, uint32_t index, const uint8_t md5[16]);
bool SetBlockMD5Checked(Archive* archive, uint32_t index, bool checked);
bool SetBlockDelta(Archive* archive, uint32_t index, bool delta);

} // namespace System_SFile
