#include "packages/kapta/SFileArchives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/MemoryArchive.h"
#include "packages/kapta/SFileConstants.h"
#include "packages/kapta/SFilePackedTables.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"
#include "system/memory/StackedAllocator.h"
#include "system/util/MD5.h"

namespace {

using namespace System_SFile;
using Bytes = std::vector<uint8_t>;
namespace MD5 = Vestrane::Util::MD5;

std::string Hex(const uint8_t* p, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

// --- The constants ---------------------------------------------------------

struct SplitMix64 {
    uint64_t state;
    uint32_t Next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
};

TEST(ArchiveConstants, AreTheGeneratorsSequence) {
    SplitMix64 gen{Constants::k_ConstantsSeed};
    for (int row = 0; row < 5; ++row)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(Constants::k_CipherTable[row][i], gen.Next()) << row << "/" << i;
    const uint32_t named[] = {
        Constants::k_HashTableKey,       Constants::k_BlockTableKey,       Constants::k_NameHashStartA,
        Constants::k_NameHashStartB,     Constants::k_NameHashFactor,      Constants::k_NameHashAddend,
        Constants::k_CipherStart,        Constants::k_CipherPlainFactor,   Constants::k_CipherRunFactor,
        Constants::k_CipherAddend,       Constants::k_CipherKeyMix,        Constants::k_CipherKeyAddend,
        Constants::k_NewNameHashSeedPrimary, Constants::k_NewNameHashSeedSecondary};
    const bool odd[] = {false, false, false, false, true, false, false, true, true, false, false, false, false, false};
    for (size_t i = 0; i < sizeof named / sizeof named[0]; ++i)
        EXPECT_EQ(named[i], gen.Next() | (odd[i] ? 1u : 0u)) << i;
}

// Frozen answers: any change here breaks every archive ever written.
TEST(ArchiveConstants, GoldenAnswers) {
    Bytes table;
    for (int row = 0; row < 5; ++row)
        for (int i = 0; i < 256; ++i)
            for (int b = 0; b < 4; ++b)
                table.push_back(static_cast<uint8_t>(Constants::k_CipherTable[row][i] >> (8 * b)));
    uint8_t digest[16];
    MD5::Compute(digest, table.data(), table.size());
    EXPECT_EQ(Hex(digest, 16), "e486844fa85247e226bb20a274f2a25c");

    struct NameCase {
        const char* name;
        uint32_t hashes[4];
        uint64_t newHash;
    };
    const NameCase cases[] = {
        {"(listfile)", {2281277434u, 4186185857u, 3956163049u, 431497774u}, 6539467622448164194ull},
        {"Interface\\Glyphs\\Frame.blp", {2724374450u, 2195317989u, 244273070u, 2790025443u}, 7011701856648934558ull},
        {"sound/music/theme.ogg", {777590727u, 1614360066u, 1118417148u, 2036512778u}, 16849878300615935549ull},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t type = 0; type < 4; ++type)
            EXPECT_EQ(HashName(c.name, type), c.hashes[type]) << "type " << type;
        EXPECT_EQ(HashNameNew(c.name), c.newHash);
    }

    uint8_t fixed[32];
    for (int i = 0; i < 32; ++i)
        fixed[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t a[32], b[32];
    std::memcpy(a, fixed, 32);
    std::memcpy(b, fixed, 32);
    EncipherBlock(a, 32, HashTableKey());
    EncipherBlock(b, 32, BlockTableKey());
    EXPECT_EQ(Hex(a, 32), "f6502a091e8e9048132df4868d1ae0a8744e1f012d7b2e650664daa6b65ff813");
    EXPECT_EQ(Hex(b, 32), "df2f9ace580ead2a3de10307d063c3cac929b5c4696ddc22f26e36d7b53e7e44");
}

// --- Cipher, hash, table sizes ---------------------------------------------

TEST(TableCipher, RoundTripsAndLeavesTheTailAlone) {
    std::mt19937 random(7);
    for (uint32_t length : {0u, 3u, 4u, 6u, 17u, 64u, 1001u}) {
        SCOPED_TRACE(length);
        for (int round = 0; round < 8; ++round) {
            Bytes plain(length);
            for (uint8_t& b : plain)
                b = static_cast<uint8_t>(random());
            const uint32_t key = random();
            Bytes buffer = plain;
            EncipherBlock(buffer.data(), length, key);
            if (length >= 8) {
                EXPECT_NE(buffer, plain);
            }
            for (uint32_t i = length & ~3u; i < length; ++i)
                EXPECT_EQ(buffer[i], plain[i]) << "tail byte " << i;
            DecipherBlock(buffer.data(), length, key);
            EXPECT_EQ(buffer, plain);
        }
    }
}

TEST(ClassicNameHash, FoldsCaseAndSlashesOnly) {
    for (uint32_t type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(HashName("Data\\Maps\\Town.map", type), HashName("data/maps/TOWN.MAP", type));
        EXPECT_NE(HashName("Data\\Maps\\Town.map", type), HashName("Data\\Maps\\Town.map ", type));
        EXPECT_NE(HashName("a-b", type), HashName("a_b", type));
        EXPECT_EQ(HashName("", type), Constants::k_NameHashStartA);
    }
    EXPECT_NE(HashName("file", 0), HashName("file", 1));
    EXPECT_NE(HashName("file", 1), HashName("file", 2));
    EXPECT_NE(HashName("file", 2), HashName("file", 3));
}

TEST(HashTableSize, FollowsTheFileCount) {
    const struct { uint32_t files, slots; } cases[] = {
        {0, 4}, {3, 4}, {4, 8}, {24576, 32768}, {24577, 65536}, {40000, 65536},
        {65535, 65536}, {65536, 131072}, {70000, 131072},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashTableSizeForFiles(c.files), c.slots) << c.files;
}

TEST(MD5Blocks, SizeCountsOneDigestPerStartedBlock) {
    EXPECT_EQ(SizeWithMD5Blocks(0, 100), 100u);
    EXPECT_EQ(SizeWithMD5Blocks(64, 0), 0u);
    EXPECT_EQ(SizeWithMD5Blocks(64, 64), 80u);
    EXPECT_EQ(SizeWithMD5Blocks(64, 65), 97u);
}

// --- Archives built by the writers ------------------------------------------

struct FileSpec {
    std::string name;
    uint16_t locale;
    int64_t offset;
    uint32_t size;
};

struct Built {
    KaptaTest::MemoryBytes memory;
};

void PlaceName(Archive* archive, const std::string& name, uint16_t locale, uint32_t index) {
    const uint32_t n = static_cast<uint32_t>(archive->hashTable.size());
    uint32_t slot = HashName(name.c_str(), 0) & (n - 1);
    while (archive->hashTable[slot].blockIndex != k_SlotEmpty)
        slot = (slot + 1) & (n - 1);
    archive->hashTable[slot] = {HashName(name.c_str(), 1), HashName(name.c_str(), 2), locale, 0, 0, index};
}

// Writes a whole archive: header, tables at the end, as write-back lays them.
bool WriteArchive(KaptaTest::MemoryBytes* memory, uint32_t version, const std::vector<FileSpec>& files,
                  bool compress, uint32_t md5BlockSize = 0) {
    Archive archive;
    memory->Attach(&archive);
    Store16(archive.header + k_HdrVersion, static_cast<uint16_t>(version));
    if (version >= 3)
        Store32(archive.header + k_HdrMD5BlockSize, md5BlockSize);
    archive.compressTables = compress;
    uint64_t dataEnd = HeaderSizeForVersion(version);
    archive.hashTable.assign(HashTableSizeForFiles(static_cast<uint32_t>(files.size())),
                             HashSlot{k_SlotEmpty, k_SlotEmpty, 0xFFFF, 0xFF, 0, k_SlotEmpty});
    for (size_t i = 0; i < files.size(); ++i) {
        PlaceName(&archive, files[i].name, files[i].locale, static_cast<uint32_t>(i));
        BlockEntry e{};
        e.offset = files[i].offset;
        e.storedSize = e.logicalSize = files[i].size;
        e.flags = k_FileExists;
        archive.blockTable.push_back(e);
        if (static_cast<uint64_t>(e.offset) + e.storedSize > dataEnd && e.offset >= 0 && e.offset < (1ll << 32))
            dataEnd = static_cast<uint64_t>(e.offset) + e.storedSize;
    }
    archive.writeCursor = dataEnd;
    bool high = false;
    if (!WriteHashTable(&archive) || !WriteBlockTable(&archive, &high, true))
        return false;
    if (high && !WriteHighOffsetTable(&archive, true))
        return false;
    return WriteArchiveHeader(&archive);
}

bool OpenArchive(KaptaTest::MemoryBytes* memory, Archive* archive, uint64_t available = 0) {
    memory->Attach(archive);
    if (!available)
        available = memory->bytes.size();
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(memory->bytes.size(), k_HeaderImageSize));
    return ParseArchiveHeader(archive, memory->bytes.data(), length, available) && ReadHashTable(archive) &&
           ReadBlockTable(archive) && ReadHighOffsetTable(archive);
}

std::vector<FileSpec> SomeFiles(size_t count, int64_t base = 0x200) {
    std::vector<FileSpec> files;
    for (size_t i = 0; i < count; ++i)
        files.push_back({"dir/file" + std::to_string(i) + ".dat", 0, base + static_cast<int64_t>(i) * 100, 100});
    return files;
}

TEST(ArchiveHeader, WriterWritesTheVersionsSizeAndRefusesOthers) {
    const struct { uint32_t version; bool ok; uint32_t size; } cases[] = {
        {0, true, 32}, {1, true, 44}, {2, false, 0}, {3, true, 208}, {4, false, 0}, {0xFFFF, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        KaptaTest::MemoryBytes memory;
        Archive archive;
        memory.Attach(&archive);
        Store16(archive.header + k_HdrVersion, static_cast<uint16_t>(c.version));
        Store64(archive.header + k_HdrArchiveSize64, 0x1234);
        EXPECT_EQ(WriteArchiveHeader(&archive), c.ok);
        EXPECT_EQ(memory.bytes.size(), c.size);
        if (!c.ok)
            continue;
        EXPECT_EQ(Hex(memory.bytes.data(), 4), "4b50541a");
        EXPECT_EQ(Load32(memory.bytes.data() + k_HdrHeaderSize), c.size);
        EXPECT_EQ(Load32(memory.bytes.data() + k_HdrArchiveSize32), 0x1234u);
        EXPECT_EQ(Load16(memory.bytes.data() + k_HdrSectorShift), 3u);  // 4096-byte sectors
        if (c.version == 3) {
            uint8_t digest[16];
            MD5::Compute(digest, memory.bytes.data(), 0xC0);
            EXPECT_EQ(Hex(memory.bytes.data() + 0xC0, 16), Hex(digest, 16));
        }
    }
}

TEST(ArchiveHeader, ParserRefusesWhatCannotBeRead) {
    KaptaTest::MemoryBytes good;
    ASSERT_TRUE(WriteArchive(&good, 3, SomeFiles(3), false, 4096));
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t value;
        int width;
    };
    const Case cases[] = {
        {"signature", k_HdrSignature, 0x1A54504C, 4},
        {"header size not the version's", k_HdrHeaderSize, 44, 4},
        {"unknown version", k_HdrVersion, 4, 2},
        {"sector shift above 15", k_HdrSectorShift, 16, 2},
        {"hash count not a power of two", k_HdrHashCount, 6, 4},
        {"hash count above the limit", k_HdrHashCount, 1u << 25, 4},
        {"block count above the limit", k_HdrBlockCount, 0x01000001, 4},
        {"MD5 block size of 16", k_HdrMD5BlockSize, 16, 4},
        {"archive larger than the file", k_HdrArchiveSize64, 0x7FFFFFFF, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good.bytes;
        if (c.width == 2)
            Store16(bytes.data() + c.offset, static_cast<uint16_t>(c.value));
        else
            Store32(bytes.data() + c.offset, c.value);
        MD5::Compute(bytes.data() + 0xC0, bytes.data(), 0xC0);  // only the field is wrong
        Archive archive;
        EXPECT_FALSE(ParseArchiveHeader(&archive, bytes.data(), 208, bytes.size()));
    }
    Bytes bytes = good.bytes;
    bytes[0x30] ^= 1;
    Archive archive;
    EXPECT_FALSE(ParseArchiveHeader(&archive, bytes.data(), 208, bytes.size())) << "header MD5";
    EXPECT_FALSE(ParseArchiveHeader(&archive, good.bytes.data(), 208, 100)) << "header past the file";
    EXPECT_TRUE(ParseArchiveHeader(&archive, good.bytes.data(), 208, good.bytes.size()));
}

TEST(ClassicTables, RoundTripPlainAndCompressed) {
    for (uint32_t version : {0u, 1u, 3u}) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (compress ? " compressed" : " plain"));
            KaptaTest::MemoryBytes memory;
            const std::vector<FileSpec> files = SomeFiles(40);
            ASSERT_TRUE(WriteArchive(&memory, version, files, compress, version == 3 ? 512 : 0));
            Archive archive;
            ASSERT_TRUE(OpenArchive(&memory, &archive));
            EXPECT_EQ(archive.compressTables, compress);
            EXPECT_EQ(archive.hashTable.size(), 64u);
            ASSERT_EQ(archive.blockTable.size(), files.size());
            for (size_t i = 0; i < files.size(); ++i) {
                const uint32_t slot = LookupHashTable(&archive, files[i].name.c_str(), false);
                ASSERT_NE(slot, k_NotFound) << files[i].name;
                const BlockEntry& e = archive.blockTable[archive.hashTable[slot].blockIndex];
                EXPECT_EQ(e.offset, files[i].offset);
                EXPECT_EQ(e.storedSize, 100u);
                EXPECT_EQ(e.flags, k_FileExists);
            }
            EXPECT_EQ(LookupHashTable(&archive, "dir/absent.dat", true), k_NotFound);
            if (version == 3) {
                // The stored sizes written agree with the gaps the reader uses.
                EXPECT_EQ(Load64(archive.header + k_HdrHashTableSize),
                          Load32(archive.header + k_HdrBlockTablePos) - Load32(archive.header + k_HdrHashTablePos));
                EXPECT_EQ(Load64(archive.header + k_HdrBlockTableSize),
                          GetArchiveSize(&archive) - Load32(archive.header + k_HdrBlockTablePos));
            }
        }
    }
}

TEST(ClassicTables, HighOffsetsNeedVersionOne) {
    std::vector<FileSpec> files = SomeFiles(2);
    files[1].offset = 0x100000000ll + 0x40;
    KaptaTest::MemoryBytes v0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteArchive(&v0, 0, files, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "*** WriteBlockTable: archive is unable to support 64 bit offsets\n");

    // Version 1 keeps bits 32-47 in the high-offset table. The data is not
    // there, so the archive is read from a buffer sized to its tables.
    Archive writer;
    KaptaTest::MemoryBytes v1;
    v1.Attach(&writer);
    Store16(writer.header + k_HdrVersion, 1);
    writer.hashTable.assign(4, HashSlot{k_SlotEmpty, k_SlotEmpty, 0, 0, 0, k_SlotEmpty});
    for (size_t i = 0; i < files.size(); ++i) {
        PlaceName(&writer, files[i].name, 0, static_cast<uint32_t>(i));
        BlockEntry e{};
        e.offset = files[i].offset;
        e.storedSize = e.logicalSize = 100;
        e.flags = k_FileExists;
        writer.blockTable.push_back(e);
    }
    writer.writeCursor = 44;
    bool high = false;
    ASSERT_TRUE(WriteHashTable(&writer));
    ASSERT_TRUE(WriteBlockTable(&writer, &high, true));
    EXPECT_TRUE(high);
    ASSERT_TRUE(WriteHighOffsetTable(&writer, true));
    ASSERT_TRUE(WriteArchiveHeader(&writer));
    Archive reader;
    ASSERT_TRUE(OpenArchive(&v1, &reader));
    EXPECT_EQ(reader.blockTable[1].offset, files[1].offset);
    EXPECT_EQ(reader.blockTable[0].offset, files[0].offset);
}

TEST(ClassicTables, UnfinishedEntryIsNotWritten) {
    std::vector<FileSpec> files = SomeFiles(2);
    files[0].offset = -1;
    KaptaTest::MemoryBytes memory;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteArchive(&memory, 3, files, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** WriteArchiveChanges: writing block table failed\n");
}

TEST(ClassicTables, BytesAfterTheArchiveDoNotChangeItsTables) {
    KaptaTest::MemoryBytes memory;
    ASSERT_TRUE(WriteArchive(&memory, 1, SomeFiles(5), false));
    memory.bytes.resize(memory.bytes.size() + 300, 0xAB);  // a file that shrank, or padding
    Archive archive;
    ASSERT_TRUE(OpenArchive(&memory, &archive));
    EXPECT_FALSE(archive.compressTables);
    EXPECT_NE(LookupHashTable(&archive, "dir/file4.dat", false), k_NotFound);
}

// Rewrites a header field of a version-1 archive (it has no header MD5).
void Patch32(Bytes* bytes, uint32_t offset, uint32_t value) { Store32(bytes->data() + offset, value); }

TEST(ClassicTables, CraftedTablesFailCleanly) {
    KaptaTest::MemoryBytes base;
    ASSERT_TRUE(WriteArchive(&base, 1, SomeFiles(3), false));
    const uint32_t hashPos = Load32(base.bytes.data() + k_HdrHashTablePos);
    const uint32_t blockPos = Load32(base.bytes.data() + k_HdrBlockTablePos);

    struct Case {
        const char* what;
        void (*apply)(Bytes*, uint32_t hashPos, uint32_t blockPos);
    };
    const Case cases[] = {
        {"block table before the hash table",
         [](Bytes* b, uint32_t h, uint32_t) { Patch32(b, k_HdrBlockTablePos, h - 16); }},
        {"hash table before the header's end", [](Bytes* b, uint32_t, uint32_t) { Patch32(b, k_HdrHashTablePos, 8); }},
        {"block table past the archive",
         [](Bytes* b, uint32_t, uint32_t) { Patch32(b, k_HdrBlockTablePos, 0x7FFFFFF0); }},
        {"more slots than the gap holds uncompressed",
         [](Bytes* b, uint32_t, uint32_t) { Patch32(b, k_HdrHashCount, 1u << 20); }},
        {"more block entries than their stored bytes",
         [](Bytes* b, uint32_t, uint32_t) { Patch32(b, k_HdrBlockCount, 1u << 24); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KaptaTest::MemoryBytes memory;
        memory.bytes = base.bytes;
        c.apply(&memory.bytes, hashPos, blockPos);
        Archive archive;
        EXPECT_FALSE(OpenArchive(&memory, &archive));
    }
}

// The largest core allocation made on this thread since the last reset.
thread_local uint64_t t_largestAllocation = 0;

bool NoteAllocation(Vestrane::Memory::AllocatorLayer* layer, Vestrane::Memory::AllocatorRequest* request) {
    if (request->size > t_largestAllocation)
        t_largestAllocation = request->size;
    return Vestrane::Memory::PassOn(layer, request);
}

const Vestrane::Memory::AllocatorLayer kLargestLayer = {
    &kLargestLayer, nullptr, &NoteAllocation, nullptr, nullptr, &NoteAllocation, nullptr};

TEST(ClassicTables, CraftedCountsAllocateNothingLarge) {
    Vestrane::Memory::Free(Vestrane::Memory::Allocate(16));  // the allocator stack is built
    ASSERT_TRUE(Vestrane::Memory::PushLayer(Vestrane::Memory::ProcessStack(), &kLargestLayer));
    KaptaTest::MemoryBytes base;
    ASSERT_TRUE(WriteArchive(&base, 1, SomeFiles(3), false));
    const struct { const char* what; uint32_t offset; uint32_t value; } cases[] = {
        {"16M block entries in 48 stored bytes", k_HdrBlockCount, 1u << 24},
        {"1M hash slots in a 64-byte gap", k_HdrHashCount, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KaptaTest::MemoryBytes memory;
        memory.bytes = base.bytes;
        Patch32(&memory.bytes, c.offset, c.value);
        t_largestAllocation = 0;
        Archive archive;
        EXPECT_FALSE(OpenArchive(&memory, &archive));
        EXPECT_LT(t_largestAllocation, 1u << 20);
    }
}

// A slot whose block index is out of range, written enciphered as a writer
// would; a removed file's tombstone reads.
TEST(ClassicTables, SlotIndexMustNameABlockEntry) {
    struct Case {
        uint32_t index;
        bool opens;
    };
    for (const Case c : {Case{3u, false}, Case{0x7FFFFFFFu, false}, Case{k_SlotDeleted, true}}) {
        const uint32_t index = c.index;
        SCOPED_TRACE(index);
        KaptaTest::MemoryBytes memory;
        ASSERT_TRUE(WriteArchive(&memory, 1, SomeFiles(3), false));
        Archive archive;
        ASSERT_TRUE(OpenArchive(&memory, &archive));
        uint32_t used = 0;
        while (archive.hashTable[used].blockIndex == k_SlotEmpty)
            ++used;
        archive.hashTable[used].blockIndex = index;
        archive.writeCursor = Load32(archive.header + k_HdrHashTablePos);
        ASSERT_TRUE(WriteHashTable(&archive));
        Archive again;
        EXPECT_EQ(OpenArchive(&memory, &again), c.opens);
    }
}

TEST(ClassicTables, MD5MismatchFails) {
    KaptaTest::MemoryBytes memory;
    ASSERT_TRUE(WriteArchive(&memory, 3, SomeFiles(3), false, 512));
    const uint32_t hashPos = Load32(memory.bytes.data() + k_HdrHashTablePos);
    memory.bytes[hashPos + 5] ^= 0x10;
    Archive archive;
    EXPECT_FALSE(OpenArchive(&memory, &archive));
    const Vestrane::Debug::ErrorEntry* top = Vestrane::Debug::ErrorStack();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->code, 104);
}

TEST(ClassicLookup, LocaleFallbackAndDeletedSlots) {
    Archive archive;
    archive.hashTable.assign(8, HashSlot{k_SlotEmpty, k_SlotEmpty, 0, 0, 0, k_SlotEmpty});
    archive.blockTable.resize(4);
    PlaceName(&archive, "music.ogg", 0, 0);       // neutral
    PlaceName(&archive, "music.ogg", 0x407, 1);   // deDE
    PlaceName(&archive, "speech.ogg", 0x409, 2);  // enUS only
    archive.locale = 0x40C;  // frFR: no slot of its own
    const uint32_t neutral = LookupHashTable(&archive, "music.ogg", true);
    ASSERT_NE(neutral, k_NotFound);
    EXPECT_EQ(archive.hashTable[neutral].blockIndex, 0u);
    EXPECT_EQ(LookupHashTable(&archive, "music.ogg", false), k_NotFound);
    EXPECT_EQ(LookupHashTable(&archive, "speech.ogg", true), k_NotFound);
    archive.locale = 0x407;
    EXPECT_EQ(archive.hashTable[LookupHashTable(&archive, "MUSIC.OGG", false)].blockIndex, 1u);

    // A deleted slot before a name does not end the probe.
    Archive probe;
    probe.hashTable.assign(4, HashSlot{k_SlotEmpty, k_SlotEmpty, 0, 0, 0, k_SlotEmpty});
    probe.blockTable.resize(2);
    const uint32_t start = HashName("a.txt", 0) & 3;
    probe.hashTable[start] = {1, 2, 0, 0, 0, k_SlotDeleted};
    PlaceName(&probe, "a.txt", 0, 1);
    const uint32_t found = LookupHashTable(&probe, "a.txt", false);
    ASSERT_NE(found, k_NotFound);
    EXPECT_EQ(probe.hashTable[found].blockIndex, 1u);
}

} // namespace
