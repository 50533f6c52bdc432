#include "packages/kapta/SFilePackedTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/MemoryArchive.h"
#include "packages/kapta/SFileArchives.h"

namespace {

using namespace System_SFile;
using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* p, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

TEST(BitArray, EveryWidthRoundTripsAtUnalignedStarts) {
    std::mt19937_64 random(3);
    for (uint32_t width = 1; width <= 64; ++width) {
        SCOPED_TRACE(width);
        BitArray bits(width * 9 + 13, 0xFF);
        std::vector<uint64_t> values;
        for (uint32_t i = 0; i < 9; ++i) {
            const uint64_t v = width == 64 ? random() : random() & ((1ull << width) - 1);
            values.push_back(v);
            ASSERT_TRUE(bits.Set(5 + i * width, width, v));
        }
        for (uint32_t i = 0; i < 9; ++i) {
            uint64_t got = 0;
            ASSERT_TRUE(bits.Get(5 + i * width, width, &got));
            EXPECT_EQ(got, values[i]);
        }
        uint64_t edge = 0;
        EXPECT_TRUE(bits.Get(0, 5, &edge));
        EXPECT_EQ(edge, 0x1Fu) << "bits before the first field untouched";
    }
    BitArray small(20, 0);
    uint64_t v = 0;
    EXPECT_FALSE(small.Get(15, 6, &v));
    EXPECT_FALSE(small.Set(15, 6, 1));
    EXPECT_FALSE(small.Get(0, 65, &v));
    EXPECT_FALSE(small.Get(0xFFFFFFFFFFFFFFF0ull, 32, &v));
    EXPECT_TRUE(small.Get(14, 6, &v));
}

TEST(NewNameHash, FoldsAndHashesTheWholeName) {
    EXPECT_EQ(HashNameNew("Data/Maps/Town.MAP"), HashNameNew("data\\maps\\town.map"));
    EXPECT_NE(HashNameNew("data\\a"), HashNameNew("data\\b"));
    // Two names that agree on their first 300 characters still differ.
    const std::string prefix(300, 'x');
    EXPECT_NE(HashNameNew((prefix + "1.dat").c_str()), HashNameNew((prefix + "2.dat").c_str()));
}

BlockEntry Entry(int64_t offset, uint64_t stored, uint64_t logical, uint32_t flags) {
    BlockEntry e{};
    e.offset = offset;
    e.storedSize = stored;
    e.logicalSize = logical;
    e.flags = flags;
    return e;
}

TEST(BlockEntryTable, KnownAnswer) {
    const BlockEntry entries[] = {Entry(0x20, 0x10, 0x30, 0x80000000), Entry(0x30, 5, 5, 0x80000000),
                                  Entry(0x35, 0, 0, 0x80000200)};
    BlockEntryTable table(3, 0);
    ASSERT_TRUE(table.Build(entries, 3));
    const BlockEntryTable::Layout& layout = table.GetLayout();
    EXPECT_EQ(layout.bitsPerEntry, 19u);
    const uint32_t lengths[] = {6, 6, 5, 2, 0};
    const uint32_t offsets[] = {0, 6, 12, 17, 19};
    for (int f = 0; f < BlockEntryTable::k_FieldCount; ++f) {
        EXPECT_EQ(layout.length[f], lengths[f]) << f;
        EXPECT_EQ(layout.offset[f], offsets[f]) << f;
    }
    EXPECT_EQ(Hex(table.GetPackedData().Data(), table.GetPackedData().GetSize()), "20 0c 81 8b 42 0d 80 00");
    table.SetHashCheckWidth(64);
    EXPECT_EQ(table.GetBlockTableBytes(), 113u);

    Bytes body(table.GetBlockTableBytes());
    ASSERT_TRUE(table.SaveBlockTableToBuffer(body.data(), static_cast<uint32_t>(body.size())));
    EXPECT_EQ(UnpackBlockEntryTable(body.data(), static_cast<uint32_t>(body.size()), 0, 2), nullptr)
        << "more entries than the caller allows";
    BlockEntryTable* back = UnpackBlockEntryTable(body.data(), static_cast<uint32_t>(body.size()), 0, 3);
    ASSERT_NE(back, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
        BlockEntry e;
        ASSERT_TRUE(back->GetEntry(i, &e));
        EXPECT_EQ(e.offset, entries[i].offset);
        EXPECT_EQ(e.storedSize, entries[i].storedSize);
        EXPECT_EQ(e.logicalSize, entries[i].logicalSize);
        EXPECT_EQ(e.flags, entries[i].flags);
    }
    delete back;

    // One flag word for all: no FLAGS field at all.
    const BlockEntry same[] = {Entry(0x20, 0x10, 0x30, 0x80000000), Entry(0x30, 5, 5, 0x80000000)};
    BlockEntryTable one(2, 0);
    ASSERT_TRUE(one.Build(same, 2));
    EXPECT_EQ(one.GetLayout().length[BlockEntryTable::FLAGS], 0u);
    BlockEntry e;
    ASSERT_TRUE(one.GetEntry(1, &e));
    EXPECT_EQ(e.flags, 0x80000000u);
}

TEST(HashEntryTable, SizesFollowTheCount) {
    const struct { uint32_t count, slots, indexBits, body; } cases[] = {
        {1, 1, 1, 34}, {3, 4, 2, 37}, {10, 13, 4, 52}, {100, 133, 7, 282},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        HashEntryTable table(c.count, 64);
        EXPECT_EQ(table.GetTableSize(), c.slots);
        EXPECT_EQ(table.GetIndexBits(), c.indexBits);
        EXPECT_EQ(table.GetHashEntryTableBytes(), c.body);
    }
    HashEntryTable three(3, 64);
    EXPECT_EQ(three.GetSlotIndex(2), 3u) << "a free slot reads as all ones";
}

// A block entry table of `count` entries ready for names.
std::unique_ptr<BlockEntryTable> Blocks(uint32_t count) {
    std::vector<BlockEntry> entries;
    for (uint32_t i = 0; i < count; ++i)
        entries.push_back(Entry(0x100 + i * 16, 16, 16, 0x80000000));
    auto table = std::make_unique<BlockEntryTable>(count, 0);
    EXPECT_TRUE(table->Build(entries.data(), count));
    table->SetHashCheckWidth(64);
    return table;
}

TEST(HashEntryTable, FindInsertAndDuplicates) {
    auto blocks = Blocks(2);
    HashEntryTable table(2, 64);  // 2 slots for 2 names: full after both
    ASSERT_TRUE(table.Insert("first.txt", 0, blocks.get()));
    ASSERT_TRUE(table.Insert("second.txt", 1, blocks.get()));
    EXPECT_FALSE(table.Insert("FIRST.TXT", 1, blocks.get())) << "a duplicate is refused";
    EXPECT_EQ(table.FindName("first.txt", *blocks), 0u);
    EXPECT_EQ(table.FindName("Second.txt", *blocks), 1u);
    EXPECT_EQ(table.FindName("third.txt", *blocks), k_NotFound) << "absent in a full table";

    Bytes body(table.GetHashEntryTableBytes());
    ASSERT_TRUE(table.SaveHashEntryTableToBuffer(body.data(), static_cast<uint32_t>(body.size())));
    HashEntryTable* back = LoadHashEntryTable(body.data(), static_cast<uint32_t>(body.size()), 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->FindName("second.txt", *blocks), 1u);
    EXPECT_EQ(back->FindName("third.txt", *blocks), k_NotFound);
    delete back;
}

TEST(HashEntryTable, LongNamesWithOnePrefixAreTwoFiles) {
    const std::string prefix = "data\\" + std::string(290, 'n');
    auto blocks = Blocks(2);
    HashEntryTable table(2, 64);
    ASSERT_TRUE(table.Insert((prefix + "a").c_str(), 0, blocks.get()));
    ASSERT_TRUE(table.Insert((prefix + "b").c_str(), 1, blocks.get()));
    EXPECT_EQ(table.FindName((prefix + "b").c_str(), *blocks), 1u);
}

// Bodies that must not load. Each starts from a good body and breaks one
// thing.
TEST(PackedTables, CraftedBodiesFailToLoad) {
    const BlockEntry entries[] = {Entry(0x20, 0x10, 0x30, 0x80000000), Entry(0x30, 5, 5, 0x80000000),
                                  Entry(0x35, 0, 0, 0x80000200)};
    BlockEntryTable blocks(3, 0);
    ASSERT_TRUE(blocks.Build(entries, 3));
    blocks.SetHashCheckWidth(64);
    HashEntryTable names(3, 64);
    ASSERT_TRUE(names.Insert("a", 0, &blocks));
    ASSERT_TRUE(names.Insert("b", 2, &blocks));
    Bytes blockBody(blocks.GetBlockTableBytes()), hashBody(names.GetHashEntryTableBytes());
    ASSERT_TRUE(blocks.SaveBlockTableToBuffer(blockBody.data(), static_cast<uint32_t>(blockBody.size())));
    ASSERT_TRUE(names.SaveHashEntryTableToBuffer(hashBody.data(), static_cast<uint32_t>(hashBody.size())));

    struct Case {
        const char* what;
        bool blockTable;
        std::function<void(Bytes*)> apply;
    };
    const Case cases[] = {
        {"block: truncated", true, [](Bytes* b) { b->resize(60); }},
        {"block: size field differs", true, [](Bytes* b) { Store32(b->data(), 200); }},
        {"block: no entries", true, [](Bytes* b) { Store32(b->data() + 4, 0); }},
        {"block: field of 200 bits", true,
         [](Bytes* b) { Store32(b->data() + 36, 200); Store32(b->data() + 12, 213); }},
        {"block: field past the entry", true, [](Bytes* b) { Store32(b->data() + 16 + 8, 18); }},
        {"block: count x bits past 32 bits", true,
         [](Bytes* b) { Store32(b->data() + 4, 0x00FFFFFF); Store32(b->data() + 12, 300); }},
        {"block: flag index past the flag words", true, [](Bytes* b) { (*b)[76 + 8 + 2] |= 0x06; }},
        {"block: unique count zero", true, [](Bytes* b) { Store32(b->data() + 72, 0); }},
        {"block: two flags without a FLAGS field", true, [](Bytes* b) { Store32(b->data() + 36 + 12, 0); }},
        {"block: hash check of 70 bits", true, [](Bytes* b) { Store32(b->data() + 56, 70); Store32(b->data() + 64, 70); }},
        {"hash: truncated", false, [](Bytes* b) { b->resize(20); }},
        {"hash: no entries", false, [](Bytes* b) { Store32(b->data() + 4, 0); }},
        {"hash: 8 hash bits", false, [](Bytes* b) { Store32(b->data() + 12, 8); }},
        {"hash: 65 hash bits", false, [](Bytes* b) { Store32(b->data() + 12, 65); }},
        {"hash: 33 index bits", false, [](Bytes* b) { Store32(b->data() + 16, 33); Store32(b->data() + 24, 33); }},
        {"hash: slot count not the entries'", false, [](Bytes* b) { Store32(b->data() + 8, 5); }},
        {"hash: packed bytes wrong", false, [](Bytes* b) { Store32(b->data() + 28, 2); }},
        {"hash: index past the block entries", false,
         [](Bytes* b) {
             for (uint32_t s = 0; s < 4; ++s)
                 (*b)[32 + s] = 0x80;  // every slot occupied; free ones hold index 3
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes body = c.blockTable ? blockBody : hashBody;
        c.apply(&body);
        if (c.blockTable) {
            BlockEntryTable* t = UnpackBlockEntryTable(body.data(), static_cast<uint32_t>(body.size()), 0, 3);
            EXPECT_EQ(t, nullptr);
            delete t;
        } else {
            HashEntryTable* t = LoadHashEntryTable(body.data(), static_cast<uint32_t>(body.size()), 3);
            EXPECT_EQ(t, nullptr);
            delete t;
        }
    }
}

// An archive with classic tables for the names, laid out by the writers.
struct ClassicArchive {
    KaptaTest::MemoryBytes memory;
    Archive archive;
    ClassicArchive(const std::vector<std::string>& names, uint32_t version = 3) {
        memory.Attach(&archive);
        Store16(archive.header + k_HdrVersion, static_cast<uint16_t>(version));
        Store32(archive.header + k_HdrMD5BlockSize, 64);
        archive.hashTable.assign(HashTableSizeForFiles(static_cast<uint32_t>(names.size())),
                                 HashSlot{k_SlotEmpty, k_SlotEmpty, 0, 0, 0, k_SlotEmpty});
        const uint32_t n = static_cast<uint32_t>(archive.hashTable.size());
        for (uint32_t i = 0; i < names.size(); ++i) {
            uint32_t slot = HashName(names[i].c_str(), 0) & (n - 1);
            while (archive.hashTable[slot].blockIndex != k_SlotEmpty)
                slot = (slot + 1) & (n - 1);
            archive.hashTable[slot] = {HashName(names[i].c_str(), 1), HashName(names[i].c_str(), 2), 0, 0, 0, i};
            archive.blockTable.push_back(Entry(0x200 + i * 10, 10, 20, i % 3 ? 0x80000000 : 0x80000200));
        }
        archive.writeCursor = 0x200 + names.size() * 10;
    }
};

TEST(PackedTables, BuildWriteAndReadBack) {
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i)
        names.push_back("art\\tex" + std::to_string(i) + ".blp");
    names.push_back("(listfile)");
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        ClassicArchive built(names);
        built.archive.compressTables = compress;
        built.archive.newBlockTable = new BlockEntryTable(static_cast<uint32_t>(names.size()), 0);
        ASSERT_TRUE(built.archive.newBlockTable->Build(built.archive.blockTable.data(),
                                                       static_cast<uint32_t>(names.size())));
        std::vector<Vestrane::CoreString> list;
        for (size_t i = 0; i + 1 < names.size(); ++i)
            list.emplace_back(names[i].c_str());
        ASSERT_TRUE(BuildHashEntryTable(&built.archive, list));
        ASSERT_TRUE(WriteHashTable(&built.archive));
        bool high = false;
        ASSERT_TRUE(WriteBlockTable(&built.archive, &high, true));
        ASSERT_TRUE(WriteBlockEntryTable(&built.archive));
        ASSERT_TRUE(WriteHashEntryTable(&built.archive));
        Store64(built.archive.header + k_HdrArchiveSize64, built.archive.writeCursor);
        ASSERT_TRUE(WriteArchiveHeader(&built.archive));

        Archive read;
        built.memory.Attach(&read);
        ASSERT_TRUE(ParseArchiveHeader(&read, built.memory.bytes.data(), 208, built.memory.bytes.size()));
        ASSERT_TRUE(ReadBlockEntryTable(&read));
        ASSERT_TRUE(ReadHashEntryTable(&read));
        // The block entry table's regular fields shrink under zlib.
        const uint64_t storedBlockTable = Load64(read.header + k_HdrBlockEntryTableSize);
        if (compress)
            EXPECT_LT(storedBlockTable, 12u + read.newBlockTable->GetBlockTableBytes());
        else
            EXPECT_EQ(storedBlockTable, 12u + read.newBlockTable->GetBlockTableBytes());
        for (size_t i = 0; i < names.size(); ++i) {
            const uint32_t index = read.newHashTable->FindName(names[i].c_str(), *read.newBlockTable);
            ASSERT_EQ(index, i) << names[i];
            BlockEntry e;
            ASSERT_TRUE(GetBlockEntry(&read, index, &e));
            EXPECT_EQ(e.offset, static_cast<int64_t>(0x200 + i * 10));
            EXPECT_EQ(e.logicalSize, 20u);
            EXPECT_EQ(e.flags, i % 3 ? 0x80000000u : 0x80000200u);
        }
        EXPECT_EQ(read.newHashTable->FindName("art\\absent.blp", *read.newBlockTable), k_NotFound);

        // A flipped stored byte fails the MD5 check.
        const uint64_t at = Load64(read.header + k_HdrHashEntryTablePos) + 20;
        built.memory.bytes[at] ^= 0x40;
        Archive damaged;
        built.memory.Attach(&damaged);
        ASSERT_TRUE(ParseArchiveHeader(&damaged, built.memory.bytes.data(), 208, built.memory.bytes.size()));
        ASSERT_TRUE(ReadBlockEntryTable(&damaged));
        EXPECT_FALSE(ReadHashEntryTable(&damaged));
        EXPECT_EQ(damaged.newHashTable, nullptr);
    }
}

TEST(PackedTables, ArchiveLevelAttributesReachEitherTable) {
    ClassicArchive built({"a.txt", "b.txt", "c.txt"});
    const uint8_t md5[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(SetBlockCRC32(&built.archive, 1, 0xCAFEF00D));
    ASSERT_TRUE(SetBlockMD5(&built.archive, 1, md5));
    EXPECT_FALSE(SetBlockCRC32(&built.archive, 3, 1)) << "past the table";
    BlockEntry e;
    ASSERT_TRUE(GetBlockEntry(&built.archive, 1, &e));
    EXPECT_EQ(e.crc32, 0xCAFEF00Du);
    EXPECT_EQ(e.md5[15], 16);

    built.archive.flags = k_ArchiveAttributeCRC32 | k_ArchiveAttributeMD5 | k_ArchiveAttributeFileTime |
                          k_ArchiveCheckMD5Values | k_ArchiveAttributeDelta;
    built.archive.newBlockTable = new BlockEntryTable(3, built.archive.flags);
    ASSERT_TRUE(built.archive.newBlockTable->Build(built.archive.blockTable.data(), 3));
    EXPECT_FALSE(StoreBlockEntry(&built.archive, 0, e)) << "packed entries are rebuilt, not edited";
    ASSERT_TRUE(SetBlockCRC32(&built.archive, 2, 77));
    ASSERT_TRUE(SetBlockMD5(&built.archive, 2, md5));
    ASSERT_TRUE(SetBlockFileTime(&built.archive, 2, 0x1122334455667788ull));
    ASSERT_TRUE(SetBlockMD5Checked(&built.archive, 2, true));
    ASSERT_TRUE(SetBlockDelta(&built.archive, 2, true));
    EXPECT_FALSE(SetBlockDelta(&built.archive, 3, true));
    ASSERT_TRUE(GetBlockEntry(&built.archive, 2, &e));
    EXPECT_EQ(e.crc32, 77u);
    EXPECT_EQ(e.md5[0], 1);
    EXPECT_EQ(e.fileTime, 0x1122334455667788ull);
    EXPECT_EQ(e.md5Checked, 1);
    EXPECT_EQ(e.delta, 1);
    ASSERT_TRUE(GetBlockEntry(&built.archive, 1, &e));
    EXPECT_EQ(e.delta, 0) << "entry 1's delta bit untouched";
    EXPECT_EQ(e.offset, 0x200 + 10);
}

TEST(PackedTables, BuildFailsForANameMissingFromTheClassicTable) {
    ClassicArchive built({"a.txt", "b.txt"});
    built.archive.newBlockTable = new BlockEntryTable(2, 0);
    ASSERT_TRUE(built.archive.newBlockTable->Build(built.archive.blockTable.data(), 2));
    const std::vector<Vestrane::CoreString> list = {"a.txt", "missing.txt", "b.txt"};
    EXPECT_FALSE(BuildHashEntryTable(&built.archive, list));
    EXPECT_EQ(built.archive.newHashTable, nullptr);
    EXPECT_NE(LookupHashTable(&built.archive, "b.txt", true), k_NotFound) << "classic lookups still work";
}

} // namespace
