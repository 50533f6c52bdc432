// The listfile cache, known names and "(attributes)".

#include "packages/kapta/SFileListfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packages/kapta/SFileArchives.h"

namespace {

using namespace System_SFile;
using Names = std::vector<std::string>;

Names NamesOf(const Listfile& listfile) {
    Names names;
    for (const char* name : listfile.Names())
        names.push_back(name);
    return names;
}

TEST(Listfile, LineEndsSplitNames) {
    struct Case {
        std::string text;
        Names names;
    };
    const Case kCases[] = {
        {"a\r\nb\nc", {"a", "b"}},
        {"a\r\rb\r", {"a", "", "b"}},
        {"", {}},
        {"no line end", {}},
        {"\n", {""}},
        {"x\r\n\r\n", {"x", ""}},
        {"x\n\ry\r\n", {"x", "", "y"}},
        {"dir\\file.txt\r\nother/name\r\n", {"dir\\file.txt", "other/name"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        Listfile listfile;
        listfile.Load(c.text.data(), c.text.size());
        EXPECT_EQ(NamesOf(listfile), c.names);
    }
}

TEST(Listfile, AddedNamesFillBuffersAndOverlongOnesAreRefused) {
    Listfile listfile;
    const std::string text = "first\r\n";
    listfile.Load(text.data(), text.size());
    const std::string long1(200000, 'a'), long2(200000, 'b');
    const char* one = listfile.AddName(long1.c_str());
    const char* two = listfile.AddName(long2.c_str());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(std::string(one), long1);
    EXPECT_EQ(std::string(two), long2);
    EXPECT_EQ(std::string(listfile.AddName("short")), "short");
    EXPECT_EQ(listfile.AddName(std::string(k_ListfileBufferSize - 1, 'x').c_str()), nullptr);
    EXPECT_NE(listfile.AddName(std::string(k_ListfileBufferSize - 2, 'x').c_str()), nullptr);
    EXPECT_EQ(NamesOf(listfile).size(), 5u);
    EXPECT_EQ(NamesOf(listfile)[0], "first");
}

TEST(Listfile, EnumerationMarksTheSpecialNames) {
    Listfile listfile;
    const std::string text = "a\r\n(listfile)\r\nb\r\n(Attributes)\r\n";
    listfile.Load(text.data(), text.size());
    Names names;
    std::vector<bool> special;
    for (const Listfile::Item& item : listfile.Enumerate()) {
        names.push_back(item.name);
        special.push_back(item.special);
    }
    EXPECT_EQ(names, (Names{"a", "(listfile)", "b", "(Attributes)", "(signature)", "(attributes)"}));
    EXPECT_EQ(special, (std::vector<bool>{false, true, false, false, true, true}));
}

// A hash slot for `name` at its start slot (or the next free one).
void PutSlot(Archive* archive, const char* name, uint32_t blockIndex) {
    const uint32_t count = static_cast<uint32_t>(archive->hashTable.size());
    uint32_t at = HashName(name, 0) & (count - 1);
    while (archive->hashTable[at].blockIndex != k_SlotEmpty)
        at = (at + 1) & (count - 1);
    archive->hashTable[at] = {HashName(name, 1), HashName(name, 2), 0, 0, 0, blockIndex};
}

TEST(Listfile, ResolvingAgainstTheHashTable) {
    Archive archive;
    archive.hashTable.assign(16, HashSlot{k_SlotEmpty, k_SlotEmpty, 0xFFFF, 0xFF, 0xFF, k_SlotEmpty});
    PutSlot(&archive, "a.txt", 0);
    PutSlot(&archive, "Dir\\B.txt", 1);
    PutSlot(&archive, "(listfile)", 2);
    archive.listfile.cache = new Listfile;
    const std::string text = "a.txt\r\ndir/b.txt\r\nmissing.txt\r\n(listfile)\r\n";
    archive.listfile.cache->Load(text.data(), text.size());

    testing::internal::CaptureStderr();
    EXPECT_TRUE(ResolveListfileNames(&archive, "test.kpt"));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, "Listfile references unknown file \"missing.txt\"!\n");
    ASSERT_EQ(archive.knownNames.size(), 4u);
    const std::vector<KnownName> known(archive.knownNames.begin(), archive.knownNames.end());
    // Sorted ignoring case; the special file carries no index.
    // The listfile's own line resolves like any name (preparation for
    // writing drops it with the file).
    EXPECT_STREQ(known[0].name, "(listfile)");
    EXPECT_EQ(known[0].blockIndex, 2u);
    EXPECT_STREQ(known[1].name, "(listfile)");
    EXPECT_EQ(known[1].blockIndex, k_NotFound);
    EXPECT_STREQ(known[2].name, "a.txt");
    EXPECT_EQ(known[2].blockIndex, 0u);
    EXPECT_STREQ(known[3].name, "dir/b.txt");
    EXPECT_EQ(known[3].blockIndex, 1u);

    // A slot no name reaches makes the listfile incomplete.
    PutSlot(&archive, "unnamed", 3);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ResolveListfileNames(&archive, "test.kpt"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Archive \"test.kpt\" has an incomplete listfile!\n"),
              std::string::npos);
    EXPECT_FALSE(archive.listfileComplete);
}

TEST(Listfile, WrittenTextHasEachNameOnceSortedWithCRLF) {
    Archive archive;
    archive.listfile.cache = new Listfile;
    const char* names[] = {"b.txt", "A.txt", "a.TXT", "b.txt", "(listfile)", "c\\d"};
    const uint32_t indices[] = {1, 0, 0, 1, k_NotFound, 2};
    for (int i = 0; i < 6; ++i)
        AddKnownName(&archive, archive.listfile.cache->AddName(names[i]), indices[i]);
    ByteVector text;
    BuildListfileText(&archive, &text);
    EXPECT_EQ(std::string(text.begin(), text.end()), "A.txt\r\nb.txt\r\nc\\d\r\n");
    RemoveKnownName(&archive, "A.TXT");
    BuildListfileText(&archive, &text);
    EXPECT_EQ(std::string(text.begin(), text.end()), "b.txt\r\nc\\d\r\n");
}

// Names added in any order, removed by name or by their pair, before and
// after many of them were added: the text written has the rest in order.
TEST(Listfile, NamesAddedAndRemovedInAnyOrderAreWrittenInOrder) {
    for (int count : {10, 3000}) {
        SCOPED_TRACE(count);
        Archive archive;
        archive.listfile.cache = new Listfile;
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back("dir\\f" + std::to_string(100000 + i));
        for (int i = count - 1; i >= 0; --i)
            AddKnownName(&archive, archive.listfile.cache->AddName(names[i].c_str()), static_cast<uint32_t>(i));
        // A second pair of one name (a replacement in flight) loses only
        // the pair asked for.
        AddKnownName(&archive, archive.listfile.cache->AddName("DIR/F100003"), 9999999);
        RemoveKnownName(&archive, "dir\\f100003", 3);
        RemoveKnownName(&archive, "DIR\\F100001");
        RemoveKnownName(&archive, names[count - 1].c_str(), static_cast<uint32_t>(count - 1));
        ByteVector text;
        BuildListfileText(&archive, &text);
        std::string expected;
        for (int i = 0; i < count - 1; ++i)
            if (i != 1)
                expected += (i == 3 ? std::string("DIR/F100003") : names[i]) + "\r\n";
        EXPECT_EQ(std::string(text.begin(), text.end()), expected);
        EXPECT_EQ(KnownNameCount(&archive), static_cast<uint64_t>(count - 2));
    }
}

ByteVector AttributesOf(uint32_t flags, uint32_t dataBytes) {
    ByteVector bytes(8 + dataBytes, 0);
    Store32(bytes.data(), 100);
    Store32(bytes.data() + 4, flags);
    return bytes;
}

TEST(Attributes, StoredSizesAgainstTheFlags) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t entries;
        uint32_t dataBytes;
        bool accepted;
    };
    const Case kCases[] = {
        {"CRCs of 3 exactly", 1, 3, 12, true},
        {"CRCs of 3 with 4 more", 1, 3, 16, false},
        {"CRCs of 3, a byte short", 1, 3, 11, false},
        {"unknown flag allows more", 0x11, 3, 16, true},
        {"unknown flag still needs the blocks", 0x11, 3, 11, false},
        {"delta as bits", 8, 10, (10 + 6) / 8, true},
        {"delta as words", 8, 10, 40, true},
        {"delta neither form", 8, 10, 7, false},
        {"all four", 15, 5, 4 * 5 + 8 * 5 + 16 * 5 + 1, true},
        {"header only", 0, 5, 0, true},
        {"past 512 per entry", 0x10, 1, 513, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const ByteVector bytes = AttributesOf(c.flags, c.dataBytes);
        AttributeLayout layout;
        EXPECT_EQ(ParseAttributesLayout(bytes.data(), bytes.size(), c.entries, &layout), c.accepted);
    }
    AttributeLayout layout;
    const uint8_t few[7] = {};
    EXPECT_FALSE(ParseAttributesLayout(few, sizeof few, 3, &layout));
}

TEST(Attributes, ValuesSurviveEncodingAndAllZeroWritesNothing) {
    std::vector<BlockEntry> entries(9);
    std::memset(entries.data(), 0, entries.size() * sizeof(BlockEntry));
    ByteVector bytes;
    EXPECT_EQ(EncodeAttributes(entries.data(), 9, &bytes), 0u);
    EXPECT_TRUE(bytes.empty());
    for (uint32_t i = 0; i < 9; ++i) {
        entries[i].crc32 = i % 3 ? 0x1000 + i : 0;
        entries[i].fileTime = 0x0102030405060708ull * i;
        entries[i].md5[i] = static_cast<uint8_t>(i + 1);
        entries[i].delta = i % 4 == 1 || i == 8;
        entries[i].md5Checked = 1;
    }
    EXPECT_EQ(EncodeAttributes(entries.data(), 9, &bytes), 15u);
    // N = 10 with the attributes file's own entry; the delta block in bits.
    EXPECT_EQ(bytes.size(), 8u + 28 * 10 + 2);
    EXPECT_LE(bytes.size(), AttributesRoom(9));
    EXPECT_EQ(bytes[8 + 280], 0x44);  // entries 1 and 5
    EXPECT_EQ(bytes[8 + 281], 0x80);  // entry 8

    Archive archive;
    archive.blockTable.assign(10, BlockEntry{});
    for (BlockEntry& e : archive.blockTable)
        e.md5Checked = 1;
    ASSERT_TRUE(ApplyAttributes(&archive, bytes.data(), bytes.size(), 10));
    for (uint32_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(archive.blockTable[i].crc32, entries[i].crc32);
        EXPECT_EQ(archive.blockTable[i].fileTime, entries[i].fileTime);
        EXPECT_EQ(std::memcmp(archive.blockTable[i].md5, entries[i].md5, 16), 0);
        EXPECT_EQ(archive.blockTable[i].delta, entries[i].delta);
        EXPECT_EQ(archive.blockTable[i].md5Checked, 0);
    }
    EXPECT_EQ(archive.blockTable[9].crc32, 0u);
}

} // namespace
