// Damaged archives opened for writing: changed table bytes and truncations.
// Whatever the damage, an open for writing, a change and a close leave every
// file that read before reading the same after, and the archive keeps about
// its size.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/Md5BlockArchive.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/StdioArchive.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"

namespace {

using namespace KaptaTest;
namespace VT = Vestrane::Test;

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t FileSize(const std::string& path) {
    Vestrane::File::FileInfo info;
    return Vestrane::File::GetFileInfo(path.c_str(), &info) ? static_cast<int64_t>(info.size) : -1;
}

bool Opens(const std::string& path) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
        return false;
    SFileCloseArchive(archive);
    return true;
}

// The files of `expected` that read whole from the archive at `path` opened
// with `flags`.
Contents Readable(const std::string& path, const Contents& expected, uint32_t flags) {
    Contents found;
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, flags, &archive))
        return found;
    for (const auto& item : expected) {
        Bytes data;
        if (ReadFile(archive, item.first, &data))
            found[item.first] = data;
    }
    SFileCloseArchive(archive);
    return found;
}

// What a session on a damaged archive does: opens it for writing, reads every
// file (a failed read goes to repair), adds one file when `add`, closes.
const std::string kAdded = "new\\added.bin";
const Bytes& AddedData() {
    static const Bytes data = MakeData(Kind::Text, 5000, 77);
    return data;
}

void RunSession(const std::string& path, const Contents& files, bool add) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive))
        return;
    for (const auto& item : files) {
        Bytes data;
        ReadFile(archive, item.first, &data);
    }
    if (add)
        AddFile(archive, kAdded, AddedData(), Kapta::KPT_COMPRESSED_SCOMP);
    SFileCloseArchive(archive);
}

// Every file that read before reads the same after; the archive grew by no
// more than its own size and the added file.
void ExpectNothingLost(const std::string& path, const Contents& files, const Contents& before, int64_t sizeBefore) {
    const Contents after = Readable(path, files, 0);
    for (const auto& item : before) {
        const auto found = after.find(item.first);
        EXPECT_TRUE(found != after.end() && found->second == item.second) << item.first << " read before, not after";
    }
    EXPECT_LE(FileSize(path), 2 * sizeBefore + static_cast<int64_t>(AddedData().size()));
}

struct Region {
    uint64_t position;
    uint64_t length;
};

// The stored bytes of one of the archive's files, found by name (special
// files too).
Region StoredRegion(const std::string& path, const char* name) {
    HSARCHIVE handle = nullptr;
    Region region{0, 0};
    if (!SFileOpenArchive(path.c_str(), 0, 0, &handle))
        return region;
    System_SFile::Archive* found = nullptr;
    HSARCHIVE foundHandle = nullptr;
    uint32_t index = System_SFile::k_NotFound;
    Vestrane::CoreString loose;
    if (System_SFile::FindFile(handle, name, nullptr, SFILE_FIND_INTERNAL, &foundHandle, &found, &index, &loose) ==
        System_SFile::k_FindInArchive) {
        System_SFile::BlockEntry entry{};
        if (System_SFile::GetBlockEntry(found, index, &entry))
            region = {static_cast<uint64_t>(entry.offset), entry.storedSize};
        System_SFile::CloseArchive(found);
    }
    SFileCloseArchive(handle);
    return region;
}

// The archive's table regions: hash table, block table, listfile and
// attributes.
std::vector<std::pair<std::string, Region>> TableRegions(const std::string& path, const Bytes& image) {
    using System_SFile::Load32;
    const uint64_t hashPos = Load32(image.data() + System_SFile::k_HdrHashTablePos);
    const uint64_t blockPos = Load32(image.data() + System_SFile::k_HdrBlockTablePos);
    const uint64_t blockCount = Load32(image.data() + System_SFile::k_HdrBlockCount);
    return {{"hash table", {hashPos, blockPos - hashPos}},
            {"block table", {blockPos, blockCount * 16}},
            {"listfile", StoredRegion(path, "(listfile)")},
            {"attributes", StoredRegion(path, "(attributes)")}};
}

// The damaged forms of one archive: two bytes changed at five places of each
// table region, and cuts through the file.
struct Damage {
    std::string what;
    Bytes image;
};

std::vector<Damage> Damages(const std::string& path) {
    const Bytes image = ReadBytes(path);
    std::vector<Damage> damages;
    for (const auto& region : TableRegions(path, image)) {
        if (region.second.length < 2)
            continue;
        for (uint64_t part : {0, 1, 2, 3, 4}) {
            const uint64_t at = region.second.position + (region.second.length - 2) * part / 4;
            Damage d{region.first + " bytes at " + std::to_string(at), image};
            d.image[at] ^= 0x5A;
            d.image[at + 1] ^= 0xA5;
            damages.push_back(d);
        }
    }
    for (uint64_t cut : {uint64_t(40), image.size() / 2, image.size() - 200, image.size() - 1}) {
        Damage d{"cut at " + std::to_string(cut), Bytes(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut))};
        damages.push_back(d);
    }
    return damages;
}

struct Kind_ {
    const char* name;
    uint32_t version;
    // Version 3 with an MD5 per 4096 bytes of every file and table, built
    // by hand with a listfile (no attributes).
    bool md5Blocks;
};

// The archive of `files` of this kind at `path`.
bool MakeKind(const Kind_& kind, const std::string& path, const Contents& files) {
    if (!kind.md5Blocks)
        return MakeArchive(path, kind.version, files);
    const Bytes image = Md5BlockImage(files);
    return !image.empty() && WriteFileBytes(path, image);
}

class DamagedArchive : public ::testing::TestWithParam<Kind_> {
protected:
    VT::TemporaryFolder folder{"kapta-damaged"};
};

// Two bytes of the enciphered block table changed: the entries after them
// decipher to garbage, some of them with the file bit and a run far past
// the archive's end. Adding a file must neither place anything after such a
// run nor lose the files whose entries are still sound.
TEST(DamagedArchiveWriting, ChangedBlockTableBytesNeitherGrowTheArchiveNorLoseAFile) {
    for (uint32_t version : {1u, 3u}) {
        SCOPED_TRACE(version);
        VT::TemporaryFolder folder{"kapta-damaged"};
        const std::string path = folder / "a.kpt";
        const Contents files = BeforeSession(12);
        ASSERT_TRUE(MakeArchive(path, version, files));
        Bytes image = ReadBytes(path);
        const uint64_t blockPos = System_SFile::Load32(image.data() + System_SFile::k_HdrBlockTablePos);
        const uint64_t blockCount = System_SFile::Load32(image.data() + System_SFile::k_HdrBlockCount);
        const uint64_t at = blockPos + blockCount * 16 * 2 / 3;
        image[at] ^= 0x5A;
        image[at + 1] ^= 0xA5;
        ASSERT_TRUE(WriteFileBytes(path, image));
        const Contents before = Readable(path, files, 0);
        ASSERT_GE(before.size(), 4u);
        ASSERT_LT(before.size(), files.size()) << "the damage must reach some entries";

        RunSession(path, files, true);

        ExpectNothingLost(path, files, before, static_cast<int64_t>(image.size()));
        const Contents added = Readable(path, {{kAdded, AddedData()}}, 0);
        EXPECT_EQ(added.size(), 1u) << "the new file was written back";
    }
}

// The sweep: every damage, with and without a change in the session.
TEST_P(DamagedArchive, NoDamageLosesAFileThatReadBefore) {
    const std::string path = folder / "sound.kpt";
    const Contents files = BeforeSession(12);
    ASSERT_TRUE(MakeKind(GetParam(), path, files));
    const std::string damaged = folder / "damaged.kpt";
    for (const Damage& d : Damages(path)) {
        for (bool add : {false, true}) {
            SCOPED_TRACE(d.what + (add ? ", a file added" : ", only read"));
            ASSERT_TRUE(WriteFileBytes(damaged, d.image));
            Vestrane::File::Delete((damaged + System_SFile::k_BackupSuffix).c_str());
            const bool opens = Opens(damaged);
            const Contents before = Readable(damaged, files, 0);
            RunSession(damaged, files, add);
            ExpectNothingLost(damaged, files, before, static_cast<int64_t>(d.image.size()));
            if (!opens) {
                EXPECT_TRUE(ReadBytes(damaged) == d.image) << "an archive that does not open is left as it is";
            }
        }
    }
}

// A version-1 archive ends where its 32-bit archive size can point: a file
// that would take it past 4 GiB is refused when it is created, so the
// session's write-back never has tables to put there, and the archive stays
// as it was, instead of a header whose size wrapped.
TEST(DamagedArchiveWriting, TablesNeverGoWhereTheHeaderCannotPoint) {
    VT::TemporaryFolder folder("kapta-limit");
    const std::string path = folder / "edge.kpt";
    FILE* out = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    System_SFile::Archive record;
    record.stream = {&StdioRead, &StdioWrite, out};
    System_SFile::Store16(record.header + System_SFile::k_HdrVersion, 1);
    ArchiveBuilder builder;
    record.sectorSize = builder.SectorSize();
    record.hashTable.assign(16, System_SFile::HashSlot{System_SFile::k_SlotEmpty, System_SFile::k_SlotEmpty, 0xFFFF,
                                                       0xFF, 0, System_SFile::k_SlotEmpty});
    FileSpec far;
    far.name = "far\\raw.bin";
    far.data = MakeData(Kind::Random, 9000, 3);
    // A sparse file: the last stored file lies just below 4 GiB.
    const uint64_t at = 0xFFFE0000ull;
    ASSERT_TRUE(StdioWrite(out, far.data.data(), at, static_cast<uint32_t>(far.data.size())));
    System_SFile::BlockEntry entry{};
    entry.offset = static_cast<int64_t>(at);
    entry.storedSize = entry.logicalSize = far.data.size();
    entry.flags = System_SFile::k_FileExists;
    record.blockTable.push_back(entry);
    ArchiveBuilder::PlaceName(&record, far.name, 0, 0);
    // The bytes below it are a file as well (never read here), so that no
    // free space is left below 4 GiB.
    System_SFile::BlockEntry filler{};
    filler.offset = System_SFile::HeaderSizeForVersion(1);
    filler.storedSize = filler.logicalSize = at - static_cast<uint64_t>(filler.offset);
    filler.flags = System_SFile::k_FileExists;
    record.blockTable.push_back(filler);
    ArchiveBuilder::PlaceName(&record, "filler.bin", 0, 1);
    record.writeCursor = at + far.data.size();
    bool high = false;
    ASSERT_TRUE(System_SFile::WriteHashTable(&record));
    ASSERT_TRUE(System_SFile::WriteBlockTable(&record, &high, true));
    ASSERT_TRUE(System_SFile::WriteArchiveHeader(&record));
    std::fclose(out);
    const Contents files = {{far.name, far.data}};
    ASSERT_EQ(Readable(path, files, 0).size(), 1u);

    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
    EXPECT_FALSE(AddFile(archive, "big.bin", MakeData(Kind::Random, 200000, 4), 0)) << "no room below 4 GiB";
    EXPECT_TRUE(SFileCloseArchive(archive));

    EXPECT_EQ(Readable(path, files, 0), files) << "the archive is as it was";
}

INSTANTIATE_TEST_SUITE_P(Versions, DamagedArchive,
                         ::testing::Values(Kind_{"v1", 1, false}, Kind_{"v3", 3, false},
                                           Kind_{"v3_md5_blocks", 3, true}),
                         [](const ::testing::TestParamInfo<Kind_>& info) { return std::string(info.param.name); });

} // namespace
