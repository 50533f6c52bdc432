// The archive header, the table cipher, the classic name hash and the classic
// tables.

#include "SFileArchives.h"

#include <cstdio>
#include <cstring>

#include "KaptaModule.h"
#include "SComp.h"
#include "SFileConstants.h"
#include "SFileLimits.h"
#include "SFilePackedTables.h"
#include "SFileRepair.h"
#include "system/debug/ErrorStack.h"
#include "system/string/Format.h"
#include "system/util/MD5.h"

namespace System_SFile {

using Vestrane::Debug::PushError;
namespace MD5 = Vestrane::Util::MD5;
using ByteVector = std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>;

namespace {

constexpr int32_t k_ErrorReadFailed = 104;

void Fail(const char* operation, const char* what) { PushTableError(operation, what); }

uint8_t FoldClassic(uint8_t c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(c - 'a' + 'A');
    if (c == '/')
        return '\\';
    return c;
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A classic table of `fullSize` bytes stored in `storedSize` at `position`:
// no larger stored than full, no more expansion than deflate can give, and
// inside the archive. Checked before anything is allocated for it.
bool ClassicSizesFit(const Archive* archive, uint64_t storedSize, uint64_t fullSize, uint64_t position) {
    if (fullSize == 0 && storedSize == 0)
        return true;
    return storedSize <= fullSize && storedSize != 0 && fullSize <= Limits::k_MaxTableEntries * 16 &&
           fullSize <= storedSize * Limits::k_MaxTableExpansion && Limits::TableSizeFits(storedSize, fullSize) &&
           InsideArchive(archive, position, storedSize);
}

} // namespace

void PushTableError(const char* operation, const char* what) {
    char text[256];
    std::snprintf(text, sizeof text, "%s - %s", operation, what);
    PushError(k_ErrorReadFailed, text, Vestrane::Debug::k_CategoryArchive);
}

bool InsideArchive(const Archive* archive, uint64_t position, uint64_t length) {
    const uint64_t headerSize = Load32(archive->header + k_HdrHeaderSize);
    const uint64_t size = GetArchiveSize(archive);
    return position >= headerSize && position <= size && length <= size - position;
}

Archive::Archive() {
    std::memset(header, 0, sizeof header);
    lock.Init();
}

Archive::~Archive() {
    delete newHashTable;
    delete newBlockTable;
    lock.Destroy();
}

uint32_t HeaderSizeForVersion(uint32_t version) {
    switch (version) {
    case 0: return 32;
    case 1: return 44;
    case 2: return 68;
    case 3: return 208;
    default: return 0;
    }
}

bool ParseArchiveHeader(Archive* archive, const uint8_t* bytes, uint32_t length, uint64_t available) {
    static const char k_Name[] = "System_SFile::ParseArchiveHeader";
    if (length < 32 || available < 32) {
        Fail(k_Name, "header truncated");
        return false;
    }
    if (Load32(bytes + k_HdrSignature) != k_HeaderSignature) {
        Fail(k_Name, "not an archive header");
        return false;
    }
    const uint32_t headerSize = Load32(bytes + k_HdrHeaderSize);
    const uint32_t version = Load16(bytes + k_HdrVersion);
    const uint32_t expected = HeaderSizeForVersion(version);
    if (expected == 0 || headerSize != expected) {
        Fail(k_Name, "unknown format version or header size");
        return false;
    }
    if (headerSize > length || headerSize > available) {
        Fail(k_Name, "header reaches past the file");
        return false;
    }
    if (Load16(bytes + k_HdrSectorShift) > Limits::k_MaxSectorShift) {
        Fail(k_Name, "sector shift out of range");
        return false;
    }
    const uint32_t hashCount = Load32(bytes + k_HdrHashCount);
    const uint32_t blockCount = Load32(bytes + k_HdrBlockCount);
    if ((hashCount != 0 && !IsPowerOfTwo(hashCount)) || hashCount > Limits::k_MaxTableEntries ||
        blockCount > Limits::k_MaxTableEntries) {
        Fail(k_Name, "table count out of range");
        return false;
    }
    uint64_t archiveSize = Load32(bytes + k_HdrArchiveSize32);
    if (version >= 2)
        archiveSize = Load64(bytes + k_HdrArchiveSize64);
    if (archiveSize < headerSize || archiveSize > available) {
        Fail(k_Name, "archive size out of range");
        return false;
    }
    if (version >= 3) {
        const uint32_t md5BlockSize = Load32(bytes + k_HdrMD5BlockSize);
        if (md5BlockSize != 0 && md5BlockSize < Limits::k_MinMD5BlockSize) {
            Fail(k_Name, "MD5 block size out of range");
            return false;
        }
        uint8_t digest[MD5::k_DigestSize];
        MD5::Compute(digest, bytes, k_HdrHeaderMD5);
        if (!MD5::Equal(digest, bytes + k_HdrHeaderMD5)) {
            Fail(k_Name, "header MD5 mismatch");
            return false;
        }
    }
    std::memset(archive->header, 0, sizeof archive->header);
    std::memcpy(archive->header, bytes, headerSize);
    // The image always carries the 64-bit size, whatever the version.
    Store64(archive->header + k_HdrArchiveSize64, archiveSize);
    archive->end = archive->start + static_cast<int64_t>(archiveSize);
    archive->sectorSize = 512u << Load16(bytes + k_HdrSectorShift);
    return true;
}

uint64_t GetArchiveSize(const Archive* archive) {
    if (GetFormatVersion(archive) >= 2 || Load64(archive->header + k_HdrArchiveSize64) != 0)
        return Load64(archive->header + k_HdrArchiveSize64);
    return Load32(archive->header + k_HdrArchiveSize32);
}

uint64_t BlockEntryBound(const Archive* archive) {
    const uint64_t bound = Limits::k_EntriesWithoutBytes + GetArchiveSize(archive);
    return bound < Limits::k_MaxTableEntries ? bound : Limits::k_MaxTableEntries;
}

uint64_t HashSlotBound(const Archive* archive) {
    const uint64_t bound = Limits::k_HashSlotsPerEntry * BlockEntryBound(archive);
    return bound < Limits::k_MaxTableEntries ? bound : Limits::k_MaxTableEntries;
}

uint64_t ListfileBound(const Archive* archive) {
    const uint64_t entries = Load32(archive->header + k_HdrBlockCount);
    uint64_t bound = Limits::k_BytesPerListedName * (entries + Limits::k_EntriesWithoutBytes);
    // A listfile is read whole: held, like the tables, to a small multiple
    // of the archive's bytes.
    const uint64_t expanded = Limits::k_TableBytesAlways + GetArchiveSize(archive) * Limits::k_TableRatioBound;
    if (expanded < bound)
        bound = expanded;
    return bound < Limits::k_MaxListfileBytes ? bound : Limits::k_MaxListfileBytes;
}

uint32_t GetFormatVersion(const Archive* archive) { return Load16(archive->header + k_HdrVersion); }

uint64_t FormatReach(const Archive* archive) {
    return GetFormatVersion(archive) < 2 ? 0xFFFFFFFFull : 0xFFFFFFFFFFFFull;
}

uint32_t GetMD5BlockSize(const Archive* archive) {
    return GetFormatVersion(archive) >= 3 ? Load32(archive->header + k_HdrMD5BlockSize) : 0;
}

uint64_t GetHashTablePosition(const Archive* archive) {
    return static_cast<uint64_t>(Load16(archive->header + k_HdrHashTablePosHigh)) << 32 |
           Load32(archive->header + k_HdrHashTablePos);
}

uint64_t GetBlockTablePosition(const Archive* archive) {
    return static_cast<uint64_t>(Load16(archive->header + k_HdrBlockTablePosHigh)) << 32 |
           Load32(archive->header + k_HdrBlockTablePos);
}

uint32_t HashName(const char* name, uint32_t type) {
    const uint32_t* row = Constants::k_CipherTable[type & 3];
    uint32_t a = Constants::k_NameHashStartA;
    uint32_t b = Constants::k_NameHashStartB;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p; ++p) {
        const uint8_t c = FoldClassic(*p);
        a = (a + b) ^ row[c];
        b = c + b * Constants::k_NameHashFactor + a + Constants::k_NameHashAddend;
    }
    return a;
}

namespace {

template <bool Encipher>
void RunCipher(void* buffer, uint32_t length, uint32_t key) {
    const uint32_t* row = Constants::k_CipherTable[4];
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t running = Constants::k_CipherStart;
    for (uint32_t words = length / 4; words; --words, p += 4) {
        const uint32_t entry = row[key & 0xFF];
        const uint32_t mask = running + key + entry;
        const uint32_t input = Load32(p);
        const uint32_t output = input ^ mask;  // the same XOR both ways
        Store32(p, output);
        const uint32_t plainWord = Encipher ? input : output;
        running = plainWord * Constants::k_CipherPlainFactor + running * Constants::k_CipherRunFactor + entry +
                  Constants::k_CipherAddend;
        key = Vestrane::Util::Rotate(key ^ Constants::k_CipherKeyMix, Constants::k_CipherKeyRotation) +
              Constants::k_CipherKeyAddend;
    }
}

} // namespace

void EncipherBlock(void* buffer, uint32_t length, uint32_t key) { RunCipher<true>(buffer, length, key); }
void DecipherBlock(void* buffer, uint32_t length, uint32_t key) { RunCipher<false>(buffer, length, key); }

uint32_t HashTableKey() { return Constants::k_HashTableKey; }
uint32_t BlockTableKey() { return Constants::k_BlockTableKey; }

uint32_t HashTableSizeForFiles(uint32_t files) {
    if (files >= 32768 && files <= 65535)
        return 65536;
    const uint64_t wanted = static_cast<uint64_t>(files) * 4 / 3;
    uint64_t size = 4;
    while (size < wanted)
        size <<= 1;
    return size > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(size);
}

uint32_t HashTableSizeForFiles(const Archive* archive) {
    return HashTableSizeForFiles(static_cast<uint32_t>(archive->blockTable.size()));
}

uint64_t SizeWithMD5Blocks(uint32_t blockSize, uint64_t size) {
    if (blockSize == 0 || size == 0)
        return size;
    return size + ((size - 1) / blockSize + 1) * MD5::k_DigestSize;
}

NameProbe::NameProbe(const Archive* archive, const char* name) : m_archive(archive) {
    const uint32_t n = static_cast<uint32_t>(archive->hashTable.size());
    if (!name || n == 0 || !IsPowerOfTwo(n))
        return;
    m_mask = n - 1;
    m_slot = HashName(name, 0) & m_mask;
    m_left = n;
    m_checkA = HashName(name, 1);
    m_checkB = HashName(name, 2);
}

uint32_t NameProbe::Next() {
    while (m_left > 0) {
        const uint32_t at = m_slot;
        m_slot = (m_slot + 1) & m_mask;
        --m_left;
        const HashSlot& s = m_archive->hashTable[at];
        if (s.blockIndex == k_SlotEmpty)
            break;
        if (s.blockIndex != k_SlotDeleted && s.checkA == m_checkA && s.checkB == m_checkB)
            return at;
    }
    m_left = 0;
    return k_NotFound;
}

namespace {

// The classic probe for `name`: the slot of an exact locale and platform
// match, else with the fallback one of the neutral ones; `counts` decides
// which slots take part.
template <typename Counts>
uint32_t ProbeHashTable(const Archive* archive, const char* name, bool allowNeutralFallback, Counts counts) {
    uint32_t candidate = k_NotFound;
    NameProbe probe(archive, name);
    for (uint32_t slot = probe.Next(); slot != k_NotFound; slot = probe.Next()) {
        const HashSlot& s = archive->hashTable[slot];
        if (!counts(s))
            continue;
        if (s.locale == archive->locale && s.platform == archive->platform)
            return slot;
        if (allowNeutralFallback && (s.locale == 0 || s.locale == archive->locale) &&
            (s.platform == 0 || s.platform == archive->platform))
            candidate = slot;
    }
    return candidate;
}

} // namespace

uint32_t LookupHashTable(const Archive* archive, const char* name, bool allowNeutralFallback) {
    return ProbeHashTable(archive, name, allowNeutralFallback, [](const HashSlot&) { return true; });
}

uint32_t LookupLiveSlot(const Archive* archive, const char* name, bool allowNeutralFallback) {
    return ProbeHashTable(archive, name, allowNeutralFallback, [archive](const HashSlot& s) {
        BlockEntry entry;
        return GetBlockEntry(archive, s.blockIndex, &entry) && (entry.flags & k_FileExists);
    });
}

bool ReadTableRegion(Archive* archive, void* destination, uint64_t position, uint32_t length,
                     const uint8_t* expectedMD5) {
    static const char k_Name[] = "System_SFile::ReadTableRegion";
    if (!archive->stream.read || !archive->stream.read(archive->stream.context, destination, position, length)) {
        Fail(k_Name, "read failed");
        return false;
    }
    if (GetMD5BlockSize(archive) == 0 || !expectedMD5)
        return true;
    uint8_t digest[MD5::k_DigestSize];
    MD5::Compute(digest, destination, length);
    if (MD5::Equal(digest, expectedMD5))
        return true;
    // A region of an archive in streamed storage is downloaded again.
    if (!Vestrane::Kapta::GetSettings()->repairDisabled && archive->m_hsfile &&
        Vestrane::Kapta::KptRepairOnDemandErrorHandler::HandleLoadAndVerify(
            archive->m_hsfile, destination, archive->start + static_cast<int64_t>(position),
            static_cast<int32_t>(length), expectedMD5))
        return true;
    Fail(k_Name, "MD5 mismatch");
    return false;
}

bool ReadClassicTable(Archive* archive, void* destination, ByteVector* scratch, uint64_t storedSize,
                      uint64_t fullSize, uint64_t position, uint32_t key, const uint8_t* expectedMD5) {
    static const char k_Name[] = "System_SFile::ReadClassicTable";
    if (fullSize == 0 && storedSize == 0)
        return true;
    if (!ClassicSizesFit(archive, storedSize, fullSize, position)) {
        Fail(k_Name, "table size or position out of range");
        return false;
    }
    if (storedSize == fullSize) {
        if (!ReadTableRegion(archive, destination, position, static_cast<uint32_t>(fullSize), expectedMD5))
            return false;
        DecipherBlock(destination, static_cast<uint32_t>(fullSize), key);
        return true;
    }
    scratch->resize(storedSize);
    if (!ReadTableRegion(archive, scratch->data(), position, static_cast<uint32_t>(storedSize), expectedMD5))
        return false;
    DecipherBlock(scratch->data(), static_cast<uint32_t>(storedSize), key);
    uint32_t produced = static_cast<uint32_t>(fullSize);
    if (!System_SComp::Decompress(destination, &produced, scratch->data(), static_cast<uint32_t>(storedSize)) ||
        produced != fullSize) {
        Fail(k_Name, "decompression failed");
        return false;
    }
    return true;
}

bool ReadHashTable(Archive* archive) {
    static const char k_Name[] = "System_SFile::ReadHashTable";
    const uint32_t count = Load32(archive->header + k_HdrHashCount);
    const uint32_t blockCount = Load32(archive->header + k_HdrBlockCount);
    if (count > Limits::k_MaxTableEntries || blockCount > Limits::k_MaxTableEntries) {
        Fail(k_Name, "table count out of range");
        return false;
    }
    const uint32_t hashPos32 = Load32(archive->header + k_HdrHashTablePos);
    const uint32_t blockPos32 = Load32(archive->header + k_HdrBlockTablePos);
    const uint64_t fullSize = static_cast<uint64_t>(count) * 16;
    if (blockPos32 < hashPos32 && count != 0) {
        Fail(k_Name, "block table placed before the hash table");
        return false;
    }
    const uint64_t storedSize = count ? blockPos32 - hashPos32 : 0;
    if (!ClassicSizesFit(archive, storedSize, fullSize, GetHashTablePosition(archive))) {
        Fail(k_Name, "table size or position out of range");
        return false;
    }
    ByteVector raw(fullSize), scratch;
    const uint8_t* md5 = archive->header + k_HdrHashTableMD5;
    if (!ReadClassicTable(archive, raw.data(), &scratch, storedSize, fullSize, GetHashTablePosition(archive),
                          HashTableKey(), md5))
        return false;
    if (storedSize != fullSize)
        archive->compressTables = true;
    archive->hashTable.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + i * 16;
        HashSlot& s = archive->hashTable[i];
        s.checkA = Load32(p);
        s.checkB = Load32(p + 4);
        s.locale = Load16(p + 8);
        s.platform = p[10];
        s.reserved = 0;
        s.blockIndex = Load32(p + 12);
        // A removed file's slot stays as a tombstone (0xFFFFFFFE) so lookups
        // probe past it.
        if (s.blockIndex < k_SlotDeleted && s.blockIndex >= blockCount) {
            archive->hashTable.clear();
            Fail(k_Name, "slot names a block entry that does not exist");
            return false;
        }
    }
    return true;
}

bool ReadBlockTable(Archive* archive) {
    static const char k_Name[] = "System_SFile::ReadBlockTable";
    const uint32_t count = Load32(archive->header + k_HdrBlockCount);
    if (count > Limits::k_MaxTableEntries) {
        Fail(k_Name, "table count out of range");
        return false;
    }
    const uint32_t blockPos32 = Load32(archive->header + k_HdrBlockTablePos);
    const uint64_t highPos = GetFormatVersion(archive) >= 1 ? Load64(archive->header + k_HdrHighOffsetPos) : 0;
    // The end is the record's, not the file's: bytes after a shrunk archive
    // must not make its table look compressed.
    const uint32_t tableEnd = highPos != 0 ? static_cast<uint32_t>(highPos)
                                           : static_cast<uint32_t>(archive->end - archive->start);
    const uint64_t fullSize = static_cast<uint64_t>(count) * 16;
    if (tableEnd < blockPos32 && count != 0) {
        Fail(k_Name, "block table stored size out of range");
        return false;
    }
    const uint64_t storedSize = count ? tableEnd - blockPos32 : 0;
    if (!ClassicSizesFit(archive, storedSize, fullSize, GetBlockTablePosition(archive))) {
        Fail(k_Name, "table size or position out of range");
        return false;
    }
    ByteVector raw(fullSize), scratch;
    if (!ReadClassicTable(archive, raw.data(), &scratch, storedSize, fullSize, GetBlockTablePosition(archive),
                          BlockTableKey(), archive->header + k_HdrBlockTableMD5))
        return false;
    archive->blockTable.assign(count, BlockEntry{});
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + i * 16;
        BlockEntry& e = archive->blockTable[i];
        e.offset = Load32(p);
        e.storedSize = Load32(p + 4);
        e.logicalSize = Load32(p + 8);
        e.flags = Load32(p + 12);
    }
    return true;
}

bool ReadHighOffsetTable(Archive* archive) {
    static const char k_Name[] = "System_SFile::ReadHighOffsetTable";
    if (GetFormatVersion(archive) < 1)
        return true;
    const uint64_t position = Load64(archive->header + k_HdrHighOffsetPos);
    if (position == 0)
        return true;
    const uint64_t length = archive->blockTable.size() * 2;
    if (length == 0)
        return true;
    if (!InsideArchive(archive, position, length)) {
        Fail(k_Name, "table position out of range");
        return false;
    }
    ByteVector raw(length);
    if (!ReadTableRegion(archive, raw.data(), position, static_cast<uint32_t>(length),
                         archive->header + k_HdrHighOffsetMD5))
        return false;
    for (size_t i = 0; i < archive->blockTable.size(); ++i)
        archive->blockTable[i].offset += static_cast<int64_t>(Load16(raw.data() + i * 2)) << 32;
    return true;
}

namespace {

// Whether the header can still point at a table there and at the archive's
// end.
bool HeaderCanPointTo(const Archive* archive, uint64_t position, uint64_t length) {
    const uint64_t limit = FormatReach(archive);
    return position <= limit && length <= limit - position;
}

bool WriteAt(Archive* archive, const void* buffer, uint64_t position, uint64_t length) {
    if (length > 0xFFFFFFFFu)
        return false;
    return archive->stream.write &&
           archive->stream.write(archive->stream.context, buffer, position, static_cast<uint32_t>(length));
}

// The archive ends where its last used byte does: a table placed in a free
// run below other tables or files ends nothing.
void SetArchiveSizeAfterTable(Archive* archive, uint64_t tableEnd) {
    const uint64_t cursor = CurrentWriteCursor(archive);
    const uint64_t size = cursor > tableEnd ? cursor : tableEnd;
    Store64(archive->header + k_HdrArchiveSize64, size);
    archive->end = archive->start + static_cast<int64_t>(size);
}

} // namespace

uint32_t StoreTable(Archive* archive, uint8_t* bytes, uint32_t length, uint32_t key) {
    uint32_t stored = length;
    if (archive->compressTables && stored > 0) {
        const System_SComp::Algorithm zlib = {System_SComp::k_TypeZlib, 0};
        int needsChecksum = 0;
        uint32_t capacity = stored;
        if (System_SComp::Compress(bytes, &capacity, &needsChecksum, bytes, stored, 1, &zlib))
            stored = capacity;
    }
    EncipherBlock(bytes, stored, key);
    return stored;
}

bool WriteHashTable(Archive* archive) {
    const uint64_t count = archive->hashTable.size();
    const uint64_t fullSize = count * 16;
    // The classic tables go at the cursor, one after the other: a reader
    // takes the hash table's stored length from where the block table
    // starts.
    const uint64_t position = TakeSpaceAtCursor(archive, fullSize, false);
    ByteVector buffer(fullSize);
    for (uint64_t i = 0; i < count; ++i) {
        const HashSlot& s = archive->hashTable[i];
        uint8_t* p = buffer.data() + i * 16;
        Store32(p, s.checkA);
        Store32(p + 4, s.checkB);
        Store16(p + 8, s.locale);
        p[10] = s.platform;
        p[11] = 0;
        Store32(p + 12, s.blockIndex);
    }
    const uint32_t stored = StoreTable(archive, buffer.data(), static_cast<uint32_t>(buffer.size()), HashTableKey());
    if (!HeaderCanPointTo(archive, position, stored) || count > 0xFFFFFFFFu ||
        !WriteAt(archive, buffer.data(), position, stored)) {
        std::fputs("*** WriteArchiveChanges: writing hash table failed\n", stderr);
        return false;
    }
    MD5::Compute(archive->header + k_HdrHashTableMD5, buffer.data(), stored);
    TrimSpace(archive, static_cast<int64_t>(position), SizeWithOverhead(archive, fullSize), stored, true);
    Store32(archive->header + k_HdrHashTablePos, static_cast<uint32_t>(position));
    Store16(archive->header + k_HdrHashTablePosHigh, static_cast<uint16_t>(position >> 32));
    Store32(archive->header + k_HdrHashCount, static_cast<uint32_t>(count));
    Store64(archive->header + k_HdrHashTableSize, stored);
    return true;
}

bool WriteBlockTable(Archive* archive, bool* needsHighOffsets, bool takeNewSpace) {
    const uint64_t count = archive->blockTable.size();
    const uint64_t fullSize = count * 16;
    const uint64_t position =
        takeNewSpace ? TakeSpaceAtCursor(archive, fullSize, false) : GetBlockTablePosition(archive);
    ByteVector buffer(fullSize);
    bool high = false;
    bool negative = false;
    for (uint64_t i = 0; i < count; ++i) {
        const BlockEntry& e = archive->blockTable[i];
        if (e.offset < 0)
            negative = true;
        const uint64_t offset = static_cast<uint64_t>(e.offset);
        if (offset >> 32)
            high = true;
        uint8_t* p = buffer.data() + i * 16;
        Store32(p, static_cast<uint32_t>(offset));
        Store32(p + 4, static_cast<uint32_t>(e.storedSize));
        Store32(p + 8, static_cast<uint32_t>(e.logicalSize));
        Store32(p + 12, e.flags);
    }
    if (needsHighOffsets)
        *needsHighOffsets = high;
    if (high && GetFormatVersion(archive) == 0) {
        std::fputs("*** WriteBlockTable: archive is unable to support 64 bit offsets\n", stderr);
        return false;
    }
    const uint32_t stored = StoreTable(archive, buffer.data(), static_cast<uint32_t>(buffer.size()), BlockTableKey());
    // A position still at -1 belongs to a file whose write never finished.
    if (negative || !HeaderCanPointTo(archive, position, stored) || count > 0xFFFFFFFFu ||
        !WriteAt(archive, buffer.data(), position, stored)) {
        std::fputs("*** WriteArchiveChanges: writing block table failed\n", stderr);
        return false;
    }
    MD5::Compute(archive->header + k_HdrBlockTableMD5, buffer.data(), stored);
    TrimSpace(archive, static_cast<int64_t>(position), SizeWithOverhead(archive, fullSize), stored, true);
    Store32(archive->header + k_HdrBlockTablePos, static_cast<uint32_t>(position));
    Store16(archive->header + k_HdrBlockTablePosHigh, static_cast<uint16_t>(position >> 32));
    Store32(archive->header + k_HdrBlockCount, static_cast<uint32_t>(count));
    Store64(archive->header + k_HdrBlockTableSize, stored);
    SetArchiveSizeAfterTable(archive, position + stored);
    return true;
}

bool WriteHighOffsetTable(Archive* archive, bool takeNewSpace) {
    const uint64_t count = archive->blockTable.size();
    const uint64_t length = count * 2;
    const uint64_t position =
        takeNewSpace ? TakeSpaceAtCursor(archive, length, false) : Load64(archive->header + k_HdrHighOffsetPos);
    ByteVector buffer(length);
    for (uint64_t i = 0; i < count; ++i)
        Store16(buffer.data() + i * 2, static_cast<uint16_t>(static_cast<uint64_t>(archive->blockTable[i].offset) >> 32));
    if (!HeaderCanPointTo(archive, position, length) || !WriteAt(archive, buffer.data(), position, length)) {
        std::fputs("*** WriteArchiveChanges: writing extended block table failed\n", stderr);
        return false;
    }
    MD5::Compute(archive->header + k_HdrHighOffsetMD5, buffer.data(), length);
    TrimSpace(archive, static_cast<int64_t>(position), SizeWithOverhead(archive, length), length, true);
    Store64(archive->header + k_HdrHighOffsetPos, position);
    Store64(archive->header + k_HdrHighOffsetSize, length);
    SetArchiveSizeAfterTable(archive, position + length);
    return true;
}

bool WriteTableMD5Blocks(Archive* archive, const void* buffer, uint64_t position, uint64_t length,
                         uint32_t md5BlockSize) {
    if (md5BlockSize <= MD5::k_DigestSize || length == 0)
        return false;
    const uint64_t blocks = (length - 1) / md5BlockSize + 1;
    ByteVector digests(blocks * MD5::k_DigestSize);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint64_t begin = i * md5BlockSize;
        const uint64_t size = length - begin < md5BlockSize ? length - begin : md5BlockSize;
        MD5::Compute(digests.data() + i * MD5::k_DigestSize, p + begin, size);
    }
    return WriteAt(archive, digests.data(), position, digests.size());
}

bool WriteArchiveHeader(Archive* archive) {
    static const char k_Name[] = "System_SFile::WriteArchiveHeader";
    const uint32_t sectorSize = archive->sectorSize;
    uint32_t shift = 0;
    while (shift <= Limits::k_MaxSectorShift && (512u << shift) < sectorSize)
        ++shift;
    if (shift > Limits::k_MaxSectorShift || (512u << shift) != sectorSize) {
        Fail(k_Name, "sector size is not 512 times a power of two");
        return false;
    }
    const uint32_t version = GetFormatVersion(archive);
    if (version == 2 || HeaderSizeForVersion(version) == 0) {
        Fail(k_Name, "this format version cannot be written");
        return false;
    }
    const uint32_t headerSize = HeaderSizeForVersion(version);
    uint8_t image[k_HeaderImageSize];
    std::memcpy(image, archive->header, sizeof image);
    Store32(image + k_HdrSignature, k_HeaderSignature);
    Store32(image + k_HdrHeaderSize, headerSize);
    Store32(image + k_HdrArchiveSize32, static_cast<uint32_t>(Load64(image + k_HdrArchiveSize64)));
    Store16(image + k_HdrSectorShift, static_cast<uint16_t>(shift));
    if (version >= 3)
        MD5::Compute(image + k_HdrHeaderMD5, image, k_HdrHeaderMD5);
    std::memcpy(archive->header, image, sizeof image);
    if (!WriteAt(archive, image, 0, headerSize)) {
        Fail(k_Name, "write failed");
        return false;
    }
    return true;
}

} // namespace System_SFile
