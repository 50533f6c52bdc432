// The packed block entry and hash entry tables.

#include "SFilePackedTables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SComp.h"
#include "SFileArchives.h"
#include "SFileConstants.h"
#include "SFileLimits.h"
#include "system/util/Hash.h"
#include "system/util/MD5.h"

namespace System_SFile {

namespace MD5 = Vestrane::Util::MD5;

namespace {

constexpr uint32_t k_HashEntrySignature = 0x1A544548u;
constexpr uint32_t k_BlockEntrySignature = 0x1A544542u;
constexpr uint32_t k_TableHeaderSize = 12;
constexpr uint32_t k_HashBodyHeader = 32;
constexpr uint32_t k_BlockBodyHeader = 76;

void Fail(const char* operation, const char* what) { PushTableError(operation, what); }

uint32_t BitLength(uint64_t v) {
    uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

uint64_t LowMask(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

} // namespace

// ---------------------------------------------------------------------------
// BitArray

void BitArray::Create(uint32_t bits, uint8_t fill) {
    m_numBits = bits;
    m_data.assign((static_cast<uint64_t>(bits) + 7) / 8, fill);
}

bool BitArray::Get(uint64_t start, uint32_t length, uint64_t* value) const {
    if (length > 64 || start > m_numBits || length > m_numBits - start)
        return false;
    uint64_t v = 0;
    uint32_t got = 0;
    uint64_t bit = start;
    while (got < length) {
        const uint32_t shift = static_cast<uint32_t>(bit & 7);
        uint32_t take = 8 - shift;
        if (take > length - got)
            take = length - got;
        const uint64_t part = (static_cast<uint64_t>(m_data[bit >> 3]) >> shift) & ((1u << take) - 1);
        v |= part << got;
        got += take;
        bit += take;
    }
    *value = v;
    return true;
}

bool BitArray::Set(uint64_t start, uint32_t length, uint64_t value) {
    if (length > 64 || start > m_numBits || length > m_numBits - start)
        return false;
    uint32_t done = 0;
    uint64_t bit = start;
    while (done < length) {
        const uint32_t shift = static_cast<uint32_t>(bit & 7);
        uint32_t take = 8 - shift;
        if (take > length - done)
            take = length - done;
        const uint8_t mask = static_cast<uint8_t>(((1u << take) - 1) << shift);
        const uint8_t part = static_cast<uint8_t>(((value >> done) << shift) & mask);
        uint8_t& byte = m_data[bit >> 3];
        byte = static_cast<uint8_t>((byte & ~mask) | part);
        done += take;
        bit += take;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The 64-bit name hash

uint64_t HashNameNew(const char* name) {
    const size_t length = std::strlen(name);
    char inlineCopy[260];
    ByteBuffer heapCopy;
    char* copy = inlineCopy;
    if (length > sizeof inlineCopy) {
        heapCopy.resize(length);
        copy = reinterpret_cast<char*>(heapCopy.data());
    }
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '/')
            c = '\\';
        copy[i] = c;
    }
    uint32_t primary = Constants::k_NewNameHashSeedPrimary;
    uint32_t secondary = Constants::k_NewNameHashSeedSecondary;
    Vestrane::Util::HashLittle2(copy, length, &primary, &secondary);
    return static_cast<uint64_t>(secondary) << 32 | primary;
}

// ---------------------------------------------------------------------------
// BlockEntryTable

BlockEntryTable::BlockEntryTable(uint32_t count, uint32_t archiveFlags)
    : m_numEntries(count), m_archiveFlags(archiveFlags) {
    if (archiveFlags & k_ArchiveCheckMD5Values)
        m_md5CheckData.Create(count, 0);
    AddAttributes(archiveFlags);
}

void BlockEntryTable::AddAttributes(uint32_t archiveFlags) {
    const uint32_t count = m_numEntries;
    if ((archiveFlags & k_ArchiveAttributeFileTime) && m_fileTimes.empty())
        m_fileTimes.assign(count, 0);
    if ((archiveFlags & k_ArchiveAttributeCRC32) && m_crcs.empty())
        m_crcs.assign(count, 0);
    if ((archiveFlags & k_ArchiveAttributeMD5) && m_md5s.empty())
        m_md5s.assign(static_cast<uint64_t>(count) * 16, 0);
    if ((archiveFlags & k_ArchiveAttributeDelta) && m_deltaBits.empty())
        m_deltaBits.assign((static_cast<uint64_t>(count) + 7) / 8, 0);
    m_archiveFlags |= archiveFlags & k_ArchiveAttributeMask;
}

bool BlockEntryTable::Build(const BlockEntry* entries, uint32_t count) {
    if (count != m_numEntries)
        return false;
    uint64_t maxOffset = 0, maxStored = 0, maxLogical = 0;
    m_uniqueFlags.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const BlockEntry& e = entries[i];
        if (static_cast<uint64_t>(e.offset) > maxOffset)
            maxOffset = static_cast<uint64_t>(e.offset);
        if (e.storedSize > maxStored)
            maxStored = e.storedSize;
        if (e.logicalSize > maxLogical)
            maxLogical = e.logicalSize;
        bool seen = false;
        for (uint32_t f : m_uniqueFlags)
            seen = seen || f == e.flags;
        if (!seen)
            m_uniqueFlags.push_back(e.flags);
    }
    m_layout = Layout();
    m_layout.length[OFFSET] = BitLength(maxOffset);
    m_layout.length[PHY_SIZE] = BitLength(maxLogical);
    m_layout.length[LOG_SIZE] = BitLength(maxStored);
    m_layout.length[FLAGS] = m_uniqueFlags.size() >= 2 ? BitLength(m_uniqueFlags.size()) : 0;
    m_layout.length[OLD_MD5_CHECK] = 0;
    uint32_t at = 0;
    for (int f = 0; f < k_FieldCount; ++f) {
        m_layout.offset[f] = at;
        at += m_layout.length[f];
    }
    m_layout.bitsPerEntry = at;
    const uint64_t bits = static_cast<uint64_t>(count) * at;
    if (bits > 0xFFFFFFFFu)
        return false;
    m_packedData.Create(static_cast<uint32_t>(bits), 0);
    for (uint32_t i = 0; i < count; ++i)
        if (!SetEntry(i, entries[i]))
            return false;
    return true;
}

bool BlockEntryTable::WriteField(uint32_t index, Field field, uint64_t value) {
    const uint32_t length = m_layout.length[field];
    if (length == 0)
        return value == 0;
    if (length < 64 && (value >> length) != 0)
        return false;
    return m_packedData.Set(static_cast<uint64_t>(index) * m_layout.bitsPerEntry + m_layout.offset[field], length,
                            value);
}

bool BlockEntryTable::SetEntry(uint32_t index, const BlockEntry& entry) {
    if (index >= m_numEntries || entry.offset < 0)
        return false;
    if (!WriteField(index, OFFSET, static_cast<uint64_t>(entry.offset)) ||
        !WriteField(index, PHY_SIZE, entry.logicalSize) || !WriteField(index, LOG_SIZE, entry.storedSize))
        return false;
    if (m_uniqueFlags.size() >= 2) {
        uint32_t which = 0;
        while (which < m_uniqueFlags.size() && m_uniqueFlags[which] != entry.flags)
            ++which;
        if (which == m_uniqueFlags.size() || !WriteField(index, FLAGS, which))
            return false;
    } else if (m_uniqueFlags.empty() || m_uniqueFlags[0] != entry.flags) {
        return false;
    }
    return true;
}

bool BlockEntryTable::GetEntry(uint32_t index, BlockEntry* entry) const {
    *entry = BlockEntry{};
    if (index >= m_numEntries || m_uniqueFlags.empty())
        return false;
    const uint64_t base = static_cast<uint64_t>(index) * m_layout.bitsPerEntry;
    uint64_t offset = 0, logical = 0, stored = 0;
    if (!m_packedData.Get(base + m_layout.offset[OFFSET], m_layout.length[OFFSET], &offset) ||
        !m_packedData.Get(base + m_layout.offset[PHY_SIZE], m_layout.length[PHY_SIZE], &logical) ||
        !m_packedData.Get(base + m_layout.offset[LOG_SIZE], m_layout.length[LOG_SIZE], &stored))
        return false;
    entry->offset = static_cast<int64_t>(offset);
    entry->logicalSize = logical;
    entry->storedSize = stored;
    if (m_uniqueFlags.size() == 1) {
        entry->flags = m_uniqueFlags[0];
    } else {
        uint64_t which = 0;
        if (!m_packedData.Get(base + m_layout.offset[FLAGS], m_layout.length[FLAGS], &which) ||
            which >= m_uniqueFlags.size())
            return false;
        entry->flags = m_uniqueFlags[which];
    }
    if (m_archiveFlags & k_ArchiveCheckMD5Values) {
        uint64_t checked = 0;
        m_md5CheckData.Get(index, 1, &checked);
        entry->md5Checked = static_cast<uint8_t>(checked);
    }
    if (!m_fileTimes.empty())
        entry->fileTime = m_fileTimes[index];
    if (!m_crcs.empty())
        entry->crc32 = m_crcs[index];
    if (!m_md5s.empty())
        std::memcpy(entry->md5, m_md5s.data() + static_cast<uint64_t>(index) * 16, 16);
    if (!m_deltaBits.empty())
        entry->delta = (m_deltaBits[index / 8] & (0x80 >> (index & 7))) ? 1 : 0;
    return true;
}

void BlockEntryTable::SetHashCheckWidth(uint32_t hashBits) {
    m_hashCheckBits = hashBits > 8 ? hashBits - 8 : 0;
    m_hashCheckData.Create(static_cast<uint32_t>(static_cast<uint64_t>(m_numEntries) * m_hashCheckBits), 0);
}

bool BlockEntryTable::SetHashCheck(uint32_t index, uint64_t check) {
    if (index >= m_numEntries || m_hashCheckBits == 0)
        return false;
    return m_hashCheckData.Set(static_cast<uint64_t>(index) * m_hashCheckBits, m_hashCheckBits, check);
}

bool BlockEntryTable::GetHashCheck(uint32_t index, uint64_t* check) const {
    if (index >= m_numEntries)
        return false;
    return m_hashCheckData.Get(static_cast<uint64_t>(index) * m_hashCheckBits, m_hashCheckBits, check);
}

bool BlockEntryTable::SetMD5Checked(uint32_t index, bool checked) {
    if (index >= m_numEntries || !(m_archiveFlags & k_ArchiveCheckMD5Values))
        return false;
    return m_md5CheckData.Set(index, 1, checked ? 1 : 0);
}

bool BlockEntryTable::SetFileTime(uint32_t index, uint64_t time) {
    if (index >= m_numEntries || m_fileTimes.empty())
        return false;
    m_fileTimes[index] = time;
    return true;
}

bool BlockEntryTable::SetCRC32(uint32_t index, uint32_t crc) {
    if (index >= m_numEntries || m_crcs.empty())
        return false;
    m_crcs[index] = crc;
    return true;
}

bool BlockEntryTable::SetMD5(uint32_t index, const uint8_t md5[16]) {
    if (index >= m_numEntries || m_md5s.empty())
        return false;
    std::memcpy(m_md5s.data() + static_cast<uint64_t>(index) * 16, md5, 16);
    return true;
}

bool BlockEntryTable::SetDelta(uint32_t index) {
    if (index >= m_numEntries || m_deltaBits.empty())
        return false;
    m_deltaBits[index / 8] = static_cast<uint8_t>(m_deltaBits[index / 8] | (0x80 >> (index & 7)));
    return true;
}

uint32_t BlockEntryTable::GetBlockTableBytes() const {
    return k_BlockBodyHeader + 4 * static_cast<uint32_t>(m_uniqueFlags.size()) + m_packedData.GetSize() +
           m_hashCheckData.GetSize();
}

bool BlockEntryTable::SaveBlockTableToBuffer(uint8_t* buffer, uint32_t size) const {
    const uint32_t bytes = GetBlockTableBytes();
    if (size < bytes)
        return false;
    uint8_t* p = buffer;
    Store32(p, bytes);
    Store32(p + 4, m_numEntries);
    Store32(p + 8, m_archiveFlags);
    Store32(p + 12, m_layout.bitsPerEntry);
    for (int f = 0; f < k_FieldCount; ++f) {
        Store32(p + 16 + 4 * f, m_layout.offset[f]);
        Store32(p + 36 + 4 * f, m_layout.length[f]);
    }
    Store32(p + 56, m_hashCheckBits);
    Store32(p + 60, 0);
    Store32(p + 64, m_hashCheckBits);
    Store32(p + 68, m_hashCheckData.GetSize());
    Store32(p + 72, static_cast<uint32_t>(m_uniqueFlags.size()));
    p += k_BlockBodyHeader;
    for (uint32_t f : m_uniqueFlags) {
        Store32(p, f);
        p += 4;
    }
    std::memcpy(p, m_packedData.Data(), m_packedData.GetSize());
    p += m_packedData.GetSize();
    if (m_hashCheckData.GetSize() > 0)
        std::memcpy(p, m_hashCheckData.Data(), m_hashCheckData.GetSize());
    p += m_hashCheckData.GetSize();
    return static_cast<uint32_t>(p - buffer) == bytes;
}

BlockEntryTable* UnpackBlockEntryTable(const uint8_t* body, uint32_t size, uint32_t archiveFlags,
                                       uint32_t maxEntries) {
    static const char k_Name[] = "System_SFile::UnpackBlockEntryTable";
    if (size < k_BlockBodyHeader || Load32(body) != size) {
        Fail(k_Name, "body size mismatch");
        return nullptr;
    }
    const uint32_t count = Load32(body + 4);
    if (count == 0 || count > Limits::k_MaxTableEntries) {
        Fail(k_Name, "entry count out of range");
        return nullptr;
    }
    // Each entry takes its attributes in memory however few bits it is
    // stored in.
    if (count > maxEntries) {
        Fail(k_Name, "more entries than the header counts");
        return nullptr;
    }
    BlockEntryTable::Layout layout;
    layout.bitsPerEntry = Load32(body + 12);
    for (int f = 0; f < BlockEntryTable::k_FieldCount; ++f) {
        layout.offset[f] = Load32(body + 16 + 4 * f);
        layout.length[f] = Load32(body + 36 + 4 * f);
        if (layout.length[f] > Limits::k_MaxFieldBits || layout.offset[f] > layout.bitsPerEntry ||
            layout.length[f] > layout.bitsPerEntry - layout.offset[f]) {
            Fail(k_Name, "field layout out of range");
            return nullptr;
        }
    }
    const uint32_t hashCheckBits = Load32(body + 56);
    const uint32_t hashCheckOffset = Load32(body + 60);
    const uint32_t hashCheckLength = Load32(body + 64);
    const uint32_t hashCheckBytes = Load32(body + 68);
    const uint32_t uniqueCount = Load32(body + 72);
    const uint64_t packedBits = static_cast<uint64_t>(count) * layout.bitsPerEntry;
    const uint64_t hashBits = static_cast<uint64_t>(count) * hashCheckBits;
    if (layout.bitsPerEntry > BlockEntryTable::k_FieldCount * Limits::k_MaxFieldBits ||
        layout.length[BlockEntryTable::OFFSET] == 0 || layout.length[BlockEntryTable::PHY_SIZE] == 0 ||
        layout.length[BlockEntryTable::LOG_SIZE] == 0 || layout.length[BlockEntryTable::OLD_MD5_CHECK] != 0 ||
        uniqueCount == 0 || uniqueCount > count ||
        (uniqueCount >= 2 && layout.length[BlockEntryTable::FLAGS] == 0) ||
        layout.length[BlockEntryTable::FLAGS] > 32 || hashCheckBits > Limits::k_MaxFieldBits ||
        hashCheckOffset != 0 || hashCheckLength != hashCheckBits || packedBits > 0xFFFFFFFFu ||
        hashBits > 0xFFFFFFFFu || (hashBits + 7) / 8 != hashCheckBytes) {
        Fail(k_Name, "layout out of range");
        return nullptr;
    }
    const uint64_t packedBytes = (packedBits + 7) / 8;
    const uint64_t expected = k_BlockBodyHeader + 4ull * uniqueCount + packedBytes + hashCheckBytes;
    if (expected != size) {
        Fail(k_Name, "body length mismatch");
        return nullptr;
    }
    BlockEntryTable* table = new BlockEntryTable(count, archiveFlags);
    table->m_layout = layout;
    const uint8_t* p = body + k_BlockBodyHeader;
    for (uint32_t i = 0; i < uniqueCount; ++i, p += 4)
        table->m_uniqueFlags.push_back(Load32(p));
    table->m_packedData.Create(static_cast<uint32_t>(packedBits), 0);
    std::memcpy(table->m_packedData.Data(), p, packedBytes);
    p += packedBytes;
    table->m_hashCheckBits = hashCheckBits;
    table->m_hashCheckData.Create(static_cast<uint32_t>(hashBits), 0);
    // A table with no hash checks has no bytes of them.
    if (hashCheckBytes > 0)
        std::memcpy(table->m_hashCheckData.Data(), p, hashCheckBytes);
    // Every stored flag index must name a flag word.
    if (uniqueCount >= 2) {
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t which = 0;
            table->m_packedData.Get(static_cast<uint64_t>(i) * layout.bitsPerEntry + layout.offset[BlockEntryTable::FLAGS],
                                    layout.length[BlockEntryTable::FLAGS], &which);
            if (which >= uniqueCount) {
                delete table;
                Fail(k_Name, "flag index out of range");
                return nullptr;
            }
        }
    }
    return table;
}

// ---------------------------------------------------------------------------
// HashEntryTable

HashEntryTable::HashEntryTable(uint32_t count, uint32_t hashBits)
    : m_count(count), m_tableSize(static_cast<uint32_t>(static_cast<uint64_t>(count) * 100 / 75)),
      m_indexBits(BitLength(count)) {
    SetHashBits(hashBits);
    m_slots.assign(m_tableSize, 0);
}

void HashEntryTable::SetHashBits(uint32_t bits) {
    m_hashBits = bits;
    m_andMask = LowMask(bits);
    m_orMask = bits ? 1ull << (bits - 1) : 0;
}

void HashEntryTable::EnsurePacked() {
    if (m_packedCreated)
        return;
    m_packedData.Create(static_cast<uint32_t>(static_cast<uint64_t>(m_tableSize) * m_indexBits), 0xFF);
    m_packedCreated = true;
}

uint64_t HashEntryTable::GetSlotIndex(uint32_t slot) const {
    uint64_t index = LowMask(m_indexBits);
    if (m_packedCreated)
        m_packedData.Get(static_cast<uint64_t>(slot) * m_indexBits, m_indexBits, &index);
    return index;
}

uint32_t HashEntryTable::Find(uint64_t nameHash, const BlockEntryTable& blocks) const {
    if (m_tableSize == 0 || !m_packedCreated)
        return k_NotFound;
    const uint64_t m = (nameHash & m_andMask) | m_orMask;
    const uint32_t start = static_cast<uint32_t>(m % m_tableSize);
    const uint8_t nameByte = static_cast<uint8_t>(m >> (m_hashBits - 8));
    const uint64_t check = m & (m_andMask >> 8);
    uint32_t slot = start;
    do {
        const uint8_t b = m_slots[slot];
        if (b == 0)
            break;
        if (b == nameByte) {
            uint64_t index = 0, stored = 0;
            if (m_packedData.Get(static_cast<uint64_t>(slot) * m_indexBits, m_indexBits, &index) &&
                index < blocks.GetNumEntries() && blocks.GetHashCheck(static_cast<uint32_t>(index), &stored) &&
                stored == check)
                return static_cast<uint32_t>(index);
        }
        if (++slot == m_tableSize)
            slot = 0;
    } while (slot != start);
    return k_NotFound;
}

bool HashEntryTable::Insert(uint64_t nameHash, uint32_t blockIndex, BlockEntryTable* blocks) {
    if (m_tableSize == 0 || blockIndex >= blocks->GetNumEntries() || blocks->GetHashCheckBits() == 0 ||
        (m_indexBits < 64 && (static_cast<uint64_t>(blockIndex) >> m_indexBits) != 0))
        return false;
    EnsurePacked();
    const uint64_t m = (nameHash & m_andMask) | m_orMask;
    const uint32_t start = static_cast<uint32_t>(m % m_tableSize);
    const uint8_t nameByte = static_cast<uint8_t>(m >> (m_hashBits - 8));
    const uint64_t check = m & (m_andMask >> 8);
    uint32_t slot = start;
    do {
        const uint8_t b = m_slots[slot];
        if (b == 0) {
            m_packedData.Set(static_cast<uint64_t>(slot) * m_indexBits, m_indexBits, blockIndex);
            m_slots[slot] = nameByte;
            return blocks->SetHashCheck(blockIndex, check);
        }
        if (b == nameByte) {
            uint64_t index = 0, stored = 0;
            if (m_packedData.Get(static_cast<uint64_t>(slot) * m_indexBits, m_indexBits, &index) &&
                index < blocks->GetNumEntries() && blocks->GetHashCheck(static_cast<uint32_t>(index), &stored) &&
                stored == check)
                return false;  // already present
        }
        if (++slot == m_tableSize)
            slot = 0;
    } while (slot != start);
    return false;
}

bool HashEntryTable::Widen(BlockEntryTable* blocks) {
    if (m_hashBits >= Limits::k_MaxHashBits)
        return false;
    m_packedData = BitArray();
    m_packedCreated = false;
    std::fill(m_slots.begin(), m_slots.end(), 0);
    SetHashBits(m_hashBits + 1);
    blocks->SetHashCheckWidth(m_hashBits);
    return true;
}

uint32_t HashEntryTable::GetHashEntryTableBytes() const {
    return k_HashBodyHeader + m_tableSize +
           static_cast<uint32_t>((static_cast<uint64_t>(m_tableSize) * m_indexBits + 7) / 8);
}

bool HashEntryTable::SaveHashEntryTableToBuffer(uint8_t* buffer, uint32_t size) const {
    const uint32_t bytes = GetHashEntryTableBytes();
    if (size < bytes)
        return false;
    const uint32_t packedBytes = static_cast<uint32_t>((static_cast<uint64_t>(m_tableSize) * m_indexBits + 7) / 8);
    Store32(buffer, bytes);
    Store32(buffer + 4, m_count);
    Store32(buffer + 8, m_tableSize);
    Store32(buffer + 12, m_hashBits);
    Store32(buffer + 16, m_indexBits);
    Store32(buffer + 20, 0);
    Store32(buffer + 24, m_indexBits);
    Store32(buffer + 28, packedBytes);
    uint8_t* p = buffer + k_HashBodyHeader;
    std::memcpy(p, m_slots.data(), m_tableSize);
    p += m_tableSize;
    if (m_packedCreated)
        std::memcpy(p, m_packedData.Data(), packedBytes);
    else
        std::memset(p, 0xFF, packedBytes);
    p += packedBytes;
    return static_cast<uint32_t>(p - buffer) == bytes;
}

HashEntryTable* LoadHashEntryTable(const uint8_t* body, uint32_t size, uint32_t blockCount) {
    static const char k_Name[] = "System_SFile::LoadHashEntryTable";
    if (size < k_HashBodyHeader || Load32(body) != size) {
        Fail(k_Name, "body size mismatch");
        return nullptr;
    }
    const uint32_t count = Load32(body + 4);
    const uint32_t tableSize = Load32(body + 8);
    const uint32_t hashBits = Load32(body + 12);
    const uint32_t indexBits = Load32(body + 16);
    const uint32_t indexOffset = Load32(body + 20);
    const uint32_t indexLength = Load32(body + 24);
    const uint32_t packedBytes = Load32(body + 28);
    if (count == 0 || count > Limits::k_MaxTableEntries ||
        tableSize != static_cast<uint64_t>(count) * 100 / 75 || tableSize == 0 ||
        hashBits < Limits::k_MinHashBits || hashBits > Limits::k_MaxHashBits || indexBits == 0 ||
        indexBits > Limits::k_MaxIndexBits || indexOffset != 0 || indexLength != indexBits ||
        (static_cast<uint64_t>(tableSize) * indexBits + 7) / 8 != packedBytes ||
        static_cast<uint64_t>(k_HashBodyHeader) + tableSize + packedBytes != size) {
        Fail(k_Name, "layout out of range");
        return nullptr;
    }
    HashEntryTable* table = new HashEntryTable(count, hashBits);
    table->m_indexBits = indexBits;
    std::memcpy(table->m_slots.data(), body + k_HashBodyHeader, tableSize);
    table->EnsurePacked();
    std::memcpy(table->m_packedData.Data(), body + k_HashBodyHeader + tableSize, packedBytes);
    for (uint32_t slot = 0; slot < tableSize; ++slot) {
        if (table->m_slots[slot] == 0)
            continue;
        uint64_t index = 0;
        table->m_packedData.Get(static_cast<uint64_t>(slot) * indexBits, indexBits, &index);
        if (index >= blockCount) {
            delete table;
            Fail(k_Name, "slot names a block entry that does not exist");
            return nullptr;
        }
    }
    return table;
}

// ---------------------------------------------------------------------------
// Building and the archive's stored tables

bool BuildHashEntryTable(Archive* archive, const std::vector<Vestrane::CoreString>& names) {
    BlockEntryTable* blocks = archive->newBlockTable;
    if (!blocks)
        return false;
    static const char* const k_Special[] = {"(signature)", "(listfile)", "(attributes)"};
    blocks->SetHashCheckWidth(64);
    HashEntryTable* table = new HashEntryTable(blocks->GetNumEntries(), 64);
    for (;;) {
        bool widen = false;
        bool failed = false;
        bool special[3] = {false, false, false};
        for (const Vestrane::CoreString& name : names) {
            for (int s = 0; s < 3; ++s)
                special[s] = special[s] || name == k_Special[s];
            const uint32_t slot = LookupHashTable(archive, name.c_str(), true);
            if (slot == k_NotFound) {
                failed = true;
                break;
            }
            if (!table->Insert(name.c_str(), archive->hashTable[slot].blockIndex, blocks)) {
                widen = true;
                break;
            }
        }
        for (int s = 0; s < 3 && !failed && !widen; ++s) {
            if (special[s])
                continue;
            const uint32_t slot = LookupHashTable(archive, k_Special[s], true);
            if (slot != k_NotFound && !table->Insert(k_Special[s], archive->hashTable[slot].blockIndex, blocks))
                widen = true;
        }
        if (failed || (widen && !table->Widen(blocks))) {
            delete table;
            return false;
        }
        if (!widen)
            break;
    }
    delete archive->newHashTable;
    archive->newHashTable = table;
    return true;
}

namespace {

// Reads one stored packed table: the 12-byte plain header, the enciphered and
// maybe compressed body; `body` receives the plain body.
bool ReadExtendedTable(Archive* archive, uint64_t position, uint64_t storedSize, uint32_t key, uint32_t signature,
                       const uint8_t* expectedMD5, ByteBuffer* body, bool* compressed) {
    static const char k_Name[] = "System_SFile::ReadExtendedTable";
    if (storedSize < k_TableHeaderSize || storedSize > Limits::k_MaxPackedBody + k_TableHeaderSize ||
        !InsideArchive(archive, position, storedSize)) {
        Fail(k_Name, "table size or position out of range");
        return false;
    }
    ByteBuffer stored(storedSize);
    if (!ReadTableRegion(archive, stored.data(), position, static_cast<uint32_t>(storedSize), expectedMD5))
        return false;
    if (Load32(stored.data()) != signature) {
        Fail(k_Name, "signature mismatch");
        return false;
    }
    const uint32_t bodySize = Load32(stored.data() + 8);
    const uint64_t storedBody = storedSize - k_TableHeaderSize;
    if (bodySize > Limits::k_MaxPackedBody || storedBody > bodySize ||
        static_cast<uint64_t>(bodySize) > (storedBody ? storedBody : 1) * Limits::k_MaxTableExpansion ||
        !Limits::TableSizeFits(storedBody, bodySize)) {
        Fail(k_Name, "body size out of range");
        return false;
    }
    DecipherBlock(stored.data() + k_TableHeaderSize, static_cast<uint32_t>(storedBody), key);
    *compressed = storedBody != bodySize;
    if (!*compressed) {
        body->assign(stored.begin() + k_TableHeaderSize, stored.end());
        return true;
    }
    body->resize(bodySize);
    uint32_t produced = bodySize;
    if (storedBody == 0 ||
        !System_SComp::Decompress(body->data(), &produced, stored.data() + k_TableHeaderSize,
                                  static_cast<uint32_t>(storedBody)) ||
        produced != bodySize) {
        Fail(k_Name, "decompression failed");
        return false;
    }
    return true;
}

bool WriteExtendedTable(Archive* archive, uint32_t signature, uint32_t key, const ByteBuffer& body,
                        uint32_t positionField, uint32_t sizeField, uint32_t md5Field, const char* failure) {
    ByteBuffer stored(k_TableHeaderSize + body.size());
    Store32(stored.data(), signature);
    Store32(stored.data() + 4, 1);
    Store32(stored.data() + 8, static_cast<uint32_t>(body.size()));
    std::memcpy(stored.data() + k_TableHeaderSize, body.data(), body.size());
    const uint32_t storedBody =
        StoreTable(archive, stored.data() + k_TableHeaderSize, static_cast<uint32_t>(body.size()), key);
    const uint64_t storedSize = k_TableHeaderSize + storedBody;
    const uint32_t md5BlockSize = GetMD5BlockSize(archive);
    const uint64_t position = TakeSpace(archive, storedSize, false);
    Store64(archive->header + positionField, position);
    Store64(archive->header + sizeField, storedSize);
    if (!archive->stream.write ||
        !archive->stream.write(archive->stream.context, stored.data(), position, static_cast<uint32_t>(storedSize))) {
        std::fputs(failure, stderr);
        return false;
    }
    MD5::Compute(archive->header + md5Field, stored.data(), storedSize);
    if (md5BlockSize > 0 &&
        !WriteTableMD5Blocks(archive, stored.data(), position + storedSize, storedSize, md5BlockSize)) {
        std::fputs(failure, stderr);
        return false;
    }
    return true;
}

} // namespace

bool ReadHashEntryTable(Archive* archive) {
    if (GetFormatVersion(archive) < 2 || !archive->newBlockTable)
        return false;
    const uint64_t position = Load64(archive->header + k_HdrHashEntryTablePos);
    const uint64_t size = GetFormatVersion(archive) >= 3 ? Load64(archive->header + k_HdrHashEntryTableSize) : 0;
    ByteBuffer body;
    bool compressed = false;
    if (!ReadExtendedTable(archive, position, size, HashTableKey(), k_HashEntrySignature,
                           archive->header + k_HdrHashEntryTableMD5, &body, &compressed))
        return false;
    HashEntryTable* table =
        LoadHashEntryTable(body.data(), static_cast<uint32_t>(body.size()), archive->newBlockTable->GetNumEntries());
    if (!table)
        return false;
    if (table->GetHashBits() - 8 != archive->newBlockTable->GetHashCheckBits()) {
        delete table;
        Fail("System_SFile::ReadHashEntryTable", "hash check width differs from the block entry table's");
        return false;
    }
    if (compressed)
        archive->compressTables = true;
    delete archive->newHashTable;
    archive->newHashTable = table;
    return true;
}

bool ReadBlockEntryTable(Archive* archive) {
    if (GetFormatVersion(archive) < 2)
        return false;
    const uint64_t position = Load64(archive->header + k_HdrBlockEntryTablePos);
    const uint64_t size = GetFormatVersion(archive) >= 3 ? Load64(archive->header + k_HdrBlockEntryTableSize) : 0;
    ByteBuffer body;
    bool compressed = false;
    if (!ReadExtendedTable(archive, position, size, BlockTableKey(), k_BlockEntrySignature,
                           archive->header + k_HdrBlockEntryTableMD5, &body, &compressed))
        return false;
    // At most the classic block table's entries, which the open has held to
    // what the archive's bytes can describe.
    BlockEntryTable* table = UnpackBlockEntryTable(body.data(), static_cast<uint32_t>(body.size()), archive->flags,
                                                   Load32(archive->header + k_HdrBlockCount));
    if (!table)
        return false;
    delete archive->newBlockTable;
    archive->newBlockTable = table;
    return true;
}

bool WriteHashEntryTable(Archive* archive) {
    if (!archive->newHashTable)
        return false;
    ByteBuffer body(archive->newHashTable->GetHashEntryTableBytes());
    if (!archive->newHashTable->SaveHashEntryTableToBuffer(body.data(), static_cast<uint32_t>(body.size()))) {
        std::fputs("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n", stderr);
        return false;
    }
    return WriteExtendedTable(archive, k_HashEntrySignature, HashTableKey(), body, k_HdrHashEntryTablePos,
                              k_HdrHashEntryTableSize, k_HdrHashEntryTableMD5,
                              "*** WriteArchiveChangesNew: writing hash table failed\n");
}

bool WriteBlockEntryTable(Archive* archive) {
    if (!archive->newBlockTable)
        return false;
    ByteBuffer body(archive->newBlockTable->GetBlockTableBytes());
    if (!archive->newBlockTable->SaveBlockTableToBuffer(body.data(), static_cast<uint32_t>(body.size()))) {
        std::fputs("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n", stderr);
        return false;
    }
    return WriteExtendedTable(archive, k_BlockEntrySignature, BlockTableKey(), body, k_HdrBlockEntryTablePos,
                              k_HdrBlockEntryTableSize, k_HdrBlockEntryTableMD5,
                              "*** WriteArchiveChangesNew: writing block table failed\n");
}

bool GetBlockEntry(const Archive* archive, uint32_t index, BlockEntry* entry) {
    if (archive->newBlockTable)
        return archive->newBlockTable->GetEntry(index, entry);
    if (index >= archive->blockTable.size())
        return false;
    *entry = archive->blockTable[index];
    return true;
}

bool StoreBlockEntry(Archive* archive, uint32_t index, const BlockEntry& entry) {
    if (archive->newBlockTable || index >= archive->blockTable.size())
        return false;
    archive->blockTable[index] = entry;
    return true;
}

namespace {

// Runs `packed` on the packed table when there is one, else `classic` on the
// classic entry.
template <typename Packed, typename Classic>
bool SetAttribute(Archive* archive, uint32_t index, uint32_t archiveFlag, Packed packed, Classic classic) {
    if (BlockEntryTable* table = archive->newBlockTable) {
        if (index >= table->GetNumEntries())
            return false;
        return (archive->flags & archiveFlag) ? packed(table) : true;
    }
    if (index >= archive->blockTable.size())
        return false;
    classic(archive->blockTable[index]);
    return true;
}

} // namespace

bool SetBlockFileTime(Archive* archive, uint32_t index, uint64_t time) {
    return SetAttribute(archive, index, k_ArchiveAttributeFileTime,
                        [&](BlockEntryTable* t) { return t->SetFileTime(index, time); },
                        [&](BlockEntry& e) { e.fileTime = time; });
}

bool SetBlockCRC32(Archive* archive, uint32_t index, uint32_t crc) {
    return SetAttribute(archive, index, k_ArchiveAttributeCRC32,
                        [&](BlockEntryTable* t) { return t->SetCRC32(index, crc); },
                        [&](BlockEntry& e) { e.crc32 = crc; });
}

bool SetBlockMD5(Archive* archive, uint32_t index, const uint8_t md5[16]) {
    return SetAttribute(archive, index, k_ArchiveAttributeMD5,
                        [&](BlockEntryTable* t) { return t->SetMD5(index, md5); },
                        [&](BlockEntry& e) { std::memcpy(e.md5, md5, 16); });
}

bool SetBlockMD5Checked(Archive* archive, uint32_t index, bool checked) {
    return SetAttribute(archive, index, k_ArchiveCheckMD5Values,
                        [&](BlockEntryTable* t) { return t->SetMD5Checked(index, checked); },
                        [&](BlockEntry& e) { e.md5Checked = checked ? 1 : 0; });
}

bool SetBlockDelta(Archive* archive, uint32_t index, bool delta) {
    // The packed delta bits are only ever set.
    return SetAttribute(archive, index, k_ArchiveAttributeDelta,
                        [&](BlockEntryTable* t) { return !delta || t->SetDelta(index); },
                        [&](BlockEntry& e) { e.delta = delta ? 1 : 0; });
}

} // namespace System_SFile
