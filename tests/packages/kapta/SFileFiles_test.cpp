// Files of an archive opened through SFileOpenFileEx for writing: rewrites
// of existing files (moved or in place, any size) and files read while the
// archive that holds them is still open for writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "packages/kapta/ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/MemoryArchive.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFilePackedTables.h"
#include "support/FileText.h"
#include "system/debug/ErrorStack.h"
#include "support/TemporaryFolder.h"
#include "system/util/MD5.h"

namespace {

using namespace KaptaTest;
using Bytes = std::vector<uint8_t>;
namespace VT = Vestrane::Test;

constexpr uint32_t kScomp = Kapta::KPT_COMPRESSED_SCOMP;
constexpr uint32_t kRewrite = SFILE_OPEN_FILE_WRITE;
constexpr uint32_t kRewriteInPlace = SFILE_OPEN_FILE_WRITE | SFILE_OPEN_FILE_IN_PLACE;

// Opens an existing file with `openFlags`, gives it `data` (its size set
// first when it changes) and closes file and archive; true when every call
// answered true.
bool Rewrite(const std::string& path, const std::string& name, uint32_t openFlags, const Bytes& data,
             bool setSize) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive))
        return false;
    HSFILE file = nullptr;
    bool ok = SFileOpenFileEx(archive, name.c_str(), nullptr, openFlags, &file) == 1;
    if (ok && setSize)
        ok = System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data.size()));
    if (ok && !data.empty())
        ok = System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size()));
    ok = SFileCloseFile(file) && ok;
    return SFileCloseArchive(archive) && ok;
}

// The image of a version 3 archive holding `name` with `data` and a
// listfile naming it, each file's blocks carrying an MD5 per
// `md5BlockSize` bytes.
Bytes MD5ArchiveImage(const std::string& name, const Bytes& data, uint32_t md5BlockSize) {
    ArchiveBuilder builder;
    builder.version = 3;
    builder.md5BlockSize = md5BlockSize;
    FileSpec spec;
    spec.name = name;
    spec.data = data;
    FileSpec listfile;
    listfile.name = "(listfile)";
    const std::string names = name + "\r\n";
    listfile.data.assign(names.begin(), names.end());
    builder.files = {spec, listfile};
    return builder.Build();
}

TEST(ArchiveRewrite, ARewriteKeepsItsNeighboursAndItsNewSize) {
    struct Case {
        const char* what;
        uint32_t entryFlags;
        uint32_t openFlags;
        Kind kind;
        size_t size;
    };
    // one.txt starts as 30,000 bytes of text.
    const Case cases[] = {
        {"sectored, moved, same size, less compressible", kScomp, kRewrite, Kind::Random, 30000},
        {"sectored, moved, larger", kScomp, kRewrite, Kind::Text, 70000},
        {"sectored, moved, smaller", kScomp, kRewrite, Kind::Random, 9000},
        {"raw, moved, larger", 0, kRewrite, Kind::Random, 50000},
        {"raw, moved, smaller", 0, kRewrite, Kind::Random, 1000},
        {"sectored, in place, less compressible", kScomp, kRewriteInPlace, Kind::Random, 30000},
        {"sectored, in place, larger", kScomp, kRewriteInPlace, Kind::Text, 70000},
        {"sectored, in place, smaller", kScomp, kRewriteInPlace, Kind::Text, 9000},
        {"raw, in place, larger", 0, kRewriteInPlace, Kind::Random, 50000},
        {"raw, in place, smaller", 0, kRewriteInPlace, Kind::Random, 1000},
        // Opened for writing and closed: the file stays as it was.
        {"sectored, nothing written", kScomp, kRewrite, Kind::Text, 0},
        {"raw, nothing written", 0, kRewrite, Kind::Text, 0},
    };
    for (uint32_t version : {1u, 3u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version));
            VT::TemporaryFolder folder("kptrewrite");
            const std::string path = folder / "a.kpt";
            Contents before;
            before["one.txt"] = MakeData(Kind::Text, 30000, 1);
            before["two.txt"] = MakeData(Kind::Random, 20000, 2);
            before["three.txt"] = MakeData(Kind::Text, 5000, 3);
            {
                HSARCHIVE archive = nullptr;
                ASSERT_TRUE(SFileCreateArchive(path.c_str(), version, 3, SFILE_OPEN_KEEP_MD5 | SFILE_OPEN_KEEP_CRC32,
                                               &archive));
                // In this order, so that two.txt lies right behind one.txt.
                for (const char* name : {"one.txt", "two.txt", "three.txt"})
                    ASSERT_TRUE(AddFile(archive, name, before[name], c.entryFlags));
                ASSERT_TRUE(SFileCloseArchive(archive));
            }
            const Bytes data = MakeData(c.kind, c.size, 7);
            const bool answered = Rewrite(path, "one.txt", c.openFlags, data, c.size != 30000 && c.size != 0);
            const bool inPlace = (c.openFlags & SFILE_OPEN_FILE_IN_PLACE) != 0;
            if (!inPlace) {
                EXPECT_TRUE(answered);
            }
            Contents after = before;
            if (answered && !data.empty())
                after["one.txt"] = data;
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
            for (const auto& item : after) {
                Bytes got;
                EXPECT_TRUE(ReadFile(archive, item.first, &got)) << item.first;
                EXPECT_TRUE(got == item.second) << item.first << ": " << got.size() << " bytes";
                // The sums the archive keeps are the new content's.
                EXPECT_TRUE(FoundByMD5(archive, item.first, item.second)) << item.first;
            }
            SFileCloseArchive(archive);
        }
}

// A file created, written and closed in an archive still open for writing
// reads back at once, before anything is written back; the files that were
// there before read on while other threads add files.
TEST(ArchiveWriting, AWrittenFileReadsBeforeWriteBack) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t md5BlockSize;  // 0: created through the API
    };
    const Case cases[] = {
        {"raw", 0, 0},
        {"sectored", kScomp, 0},
        {"raw, MD5 blocks", 0, 4096},
        {"sectored, MD5 blocks", kScomp, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t flags = c.flags;
        VT::TemporaryFolder folder("kptreadback");
        const std::string path = folder / "a.kpt";
        const Bytes old = MakeData(Kind::Text, 20000, 1);
        if (c.md5BlockSize) {
            ASSERT_TRUE(WriteFileBytes(path, MD5ArchiveImage("old.txt", old, c.md5BlockSize)));
        } else {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
            ASSERT_TRUE(AddFile(archive, "old.txt", old, flags));
            // Created here: read back in the same session.
            Bytes got;
            EXPECT_TRUE(ReadFile(archive, "old.txt", &got));
            EXPECT_TRUE(got == old) << got.size() << " bytes";
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
        constexpr int kWriters = 8;
        constexpr int kFilesEach = 6;
        std::atomic<int> writersLeft{kWriters};
        std::atomic<int> failedWrites{0};
        std::atomic<int> failedReadsOfNew{0};
        std::atomic<int> failedReadsOfOld{0};
        std::atomic<int> readsOfOld{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w)
            threads.emplace_back([&, w] {
                for (int i = 0; i < kFilesEach; ++i) {
                    const std::string name = "new" + std::to_string(w) + "_" + std::to_string(i) + ".bin";
                    const Bytes data = MakeData(i % 2 ? Kind::Text : Kind::Random, 3000 + 1700 * i, 100 * w + i);
                    if (!AddFile(archive, name, data, flags, 2000)) {
                        ++failedWrites;
                        continue;
                    }
                    Bytes got;
                    if (!ReadFile(archive, name, &got) || got != data)
                        ++failedReadsOfNew;
                }
                --writersLeft;
            });
        threads.emplace_back([&] {
            while (writersLeft > 0) {
                Bytes got;
                if (!ReadFile(archive, "old.txt", &got) || got != old)
                    ++failedReadsOfOld;
                ++readsOfOld;
            }
        });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(failedWrites, 0);
        EXPECT_EQ(failedReadsOfNew, 0);
        EXPECT_EQ(failedReadsOfOld, 0) << "of " << readsOfOld;
        ASSERT_TRUE(SFileCloseArchive(archive));
        // And after write-back.
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        for (int w = 0; w < kWriters; ++w)
            for (int i = 0; i < kFilesEach; ++i) {
                const std::string name = "new" + std::to_string(w) + "_" + std::to_string(i) + ".bin";
                Bytes got;
                EXPECT_TRUE(ReadFile(archive, name, &got) &&
                            got == MakeData(i % 2 ? Kind::Text : Kind::Random, 3000 + 1700 * i, 100 * w + i))
                    << name;
            }
        SFileCloseArchive(archive);
    }
}

// "(attributes)" holds a delta mark for every entry but its own: (N + 6) / 8
// bytes. Every entry count loads, the ones where that block ends right
// after the last file's bit included (N = 1, 9, 17); the MD5s applied with
// the marks find their files.
TEST(ArchiveAttributes, DeltaMarksLoadForEveryEntryCount) {
    for (uint32_t n : {1u, 2u, 8u, 9u, 10u, 17u}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        VT::TemporaryFolder folder("kptattributes");
        const std::string path = folder / "a.kpt";
        ArchiveBuilder builder;
        // N - 1 files, the last one the listfile when there is room for it.
        std::string names;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            FileSpec f;
            if (i + 2 == n && n > 2) {
                f.name = "(listfile)";
                f.data.assign(names.begin(), names.end());
            } else {
                f.name = "file" + std::to_string(i) + ".bin";
                f.data = MakeData(Kind::Random, 100 + 37 * i, i + 1);
                names += f.name + "\r\n";
            }
            builder.files.push_back(f);
        }
        Bytes attributes(8, 0);
        attributes[0] = 100;
        attributes[4] = 0x4 | 0x8;
        std::vector<std::array<uint8_t, 16>> digests(n);
        for (uint32_t i = 0; i + 1 < n; ++i)
            Vestrane::Util::MD5::Compute(digests[i].data(), builder.files[i].data.data(), builder.files[i].data.size());
        for (const auto& d : digests)
            attributes.insert(attributes.end(), d.begin(), d.end());
        // Every file marked but the first.
        Bytes marks((n + 6) / 8, 0);
        for (uint32_t i = 1; i + 1 < n; ++i)
            marks[i / 8] |= static_cast<uint8_t>(0x80u >> (i & 7));
        attributes.insert(attributes.end(), marks.begin(), marks.end());
        FileSpec own;
        own.name = "(attributes)";
        own.data = attributes;
        builder.files.push_back(own);
        ASSERT_TRUE(WriteFileBytes(path, builder.Build()));

        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const FileSpec& f = builder.files[i];
            if (f.name == "(listfile)")
                continue;
            HSFILE file = nullptr;
            EXPECT_EQ(SFileOpenFileEx(archive, f.name.c_str(), digests[i].data(), 0, &file), 1) << f.name;
            SFileCloseFile(file);
        }
        SFileCloseArchive(archive);
    }
}

// The CRC-32s "(attributes)" holds, by block index; empty without a CRC block.
std::vector<uint32_t> StoredCRCs(HSARCHIVE archive) {
    Bytes bytes;
    if (!ReadFile(archive, "(attributes)", &bytes) || bytes.size() < 8 || !(bytes[4] & 1))
        return {};
    std::vector<uint32_t> crcs;
    for (size_t at = 8; at + 4 <= bytes.size() && crcs.size() < (bytes.size() - 8) / 4; at += 4)
        crcs.push_back(System_SFile::Load32(bytes.data() + at));
    return crcs;
}

// The attributes an archive keeps come from its creator's or opener's flags
// and from the "(attributes)" it already has. Files written get their CRC-32
// and MD5, which write-back stores, and a lookup by MD5 finds them with
// classic and packed tables alike.
TEST(ArchiveAttributes, WrittenFilesGetTheirSumsAndAreFoundByThem) {
    Contents files;
    files["raw.bin"] = MakeData(Kind::Random, 7000, 1);
    files["text.txt"] = MakeData(Kind::Text, 30000, 2);
    for (uint32_t version : {1u, 3u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        VT::TemporaryFolder folder("kptsums");
        const std::string path = folder / "a.kpt";
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), version, 3, SFILE_OPEN_KEEP_MD5 | SFILE_OPEN_KEEP_CRC32,
                                       &archive));
        ASSERT_TRUE(AddFile(archive, "raw.bin", files["raw.bin"], 0));
        ASSERT_TRUE(AddFile(archive, "text.txt", files["text.txt"], kScomp));
        ASSERT_TRUE(SFileCloseArchive(archive));

        for (uint32_t openFlags : {0u, static_cast<uint32_t>(SFILE_OPEN_PACKED_TABLES)}) {
            SCOPED_TRACE(openFlags ? "packed tables" : "classic tables");
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, openFlags, &archive));
            for (const auto& f : files) {
                EXPECT_TRUE(FoundByMD5(archive, f.first, f.second)) << f.first;
                EXPECT_FALSE(FoundByMD5(archive, f.first, Bytes{1, 2, 3})) << f.first;
            }
            // Both files' CRC-32s are stored (in block order).
            const std::vector<uint32_t> crcs = StoredCRCs(archive);
            for (const auto& f : files) {
                const uint32_t crc = static_cast<uint32_t>(crc32(0, f.second.data(), static_cast<uInt>(f.second.size())));
                EXPECT_NE(std::find(crcs.begin(), crcs.end(), crc), crcs.end()) << f.first;
            }
            SFileCloseArchive(archive);
        }

        // Opened again for writing, without flags: "(attributes)" says
        // what the archive keeps, and a file added gets it too.
        const Bytes more = MakeData(Kind::Text, 12000, 3);
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
        ASSERT_TRUE(AddFile(archive, "more.txt", more, kScomp));
        ASSERT_TRUE(SFileCloseArchive(archive));
        for (uint32_t openFlags : {0u, static_cast<uint32_t>(SFILE_OPEN_PACKED_TABLES)}) {
            SCOPED_TRACE(openFlags ? "packed tables, added" : "classic tables, added");
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, openFlags, &archive));
            EXPECT_TRUE(FoundByMD5(archive, "more.txt", more));
            EXPECT_TRUE(FoundByMD5(archive, "raw.bin", files["raw.bin"]));
            SFileCloseArchive(archive);
        }
    }
}

// A created archive with no files takes files when opened again, whatever
// is asked of it first; an archive whose tables do not load takes none,
// whatever is asked of it first, and keeps its bytes.
TEST(ArchiveWriting, AnEmptyArchiveTakesFilesAndABrokenOneNone) {
    const Bytes data = MakeData(Kind::Text, 5000, 4);
    for (uint32_t version : {0u, 1u, 3u})
        for (bool lookUpFirst : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (lookUpFirst ? ", looked up first" : ""));
            VT::TemporaryFolder folder("kptempty");
            const std::string path = folder / "a.kpt";
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), version, 3, 0, &archive));
            ASSERT_TRUE(SFileCloseArchive(archive));
            const std::string empty = VT::ReadFile(path);

            testing::internal::CaptureStderr();
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            HSFILE file = nullptr;
            if (lookUpFirst) {
                EXPECT_EQ(SFileOpenFile(archive, "one.txt", 0, &file), 0);
            }
            EXPECT_TRUE(AddFile(archive, "one.txt", data, kScomp)) << SFileGetLastError();
            EXPECT_TRUE(SFileCloseArchive(archive));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
            Bytes got;
            EXPECT_TRUE(ReadFile(archive, "one.txt", &got) && got == data);
            SFileCloseArchive(archive);

            // No hash table.
            std::string image = empty;
            std::fill(image.begin() + System_SFile::k_HdrHashCount, image.begin() + System_SFile::k_HdrHashCount + 4,
                      '\0');
            ASSERT_TRUE(WriteFileBytes(path, Bytes(image.begin(), image.end())));
            // (A version-3 header carries its own MD5: it is refused at
            // once.)
            testing::internal::CaptureStderr();
            if (SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive)) {
                if (lookUpFirst) {
                    EXPECT_EQ(SFileOpenFile(archive, "one.txt", 0, &file), 0);
                }
                SFileSetLastError(0);
                EXPECT_FALSE(AddFile(archive, "one.txt", data, kScomp));
                EXPECT_NE(SFileGetLastError(), 0u);
                EXPECT_FALSE(AddFile(archive, "two.txt", data, kScomp));
                SFileCloseArchive(archive);
            } else {
                EXPECT_EQ(version, 3u);
            }
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(VT::ReadFile(path) == image) << "the archive is left as it was";
        }
}

// A small archive whose compressed block table claims many entries: what
// the archive's bytes can describe loads, more is refused before anything is
// sized by it, and the process goes on.
Bytes ArchiveClaiming(uint32_t blockEntries, const Bytes& data, uint32_t hashSlots = 4096) {
    MemoryBytes memory;
    System_SFile::Archive archive;
    memory.Attach(&archive);
    System_SFile::Store16(archive.header + System_SFile::k_HdrVersion, 1);
    archive.sectorSize = 4096;
    archive.compressTables = true;
    archive.hashTable.assign(hashSlots, System_SFile::HashSlot{System_SFile::k_SlotEmpty, System_SFile::k_SlotEmpty,
                                                               0xFFFF, 0xFF, 0, System_SFile::k_SlotEmpty});
    const uint64_t start = System_SFile::HeaderSizeForVersion(1);
    memory.bytes.resize(start);
    MemoryBytes::Write(&memory, data.data(), start, static_cast<uint32_t>(data.size()));
    archive.blockTable.assign(blockEntries, System_SFile::BlockEntry{});
    System_SFile::BlockEntry& e = archive.blockTable[0];
    e.offset = static_cast<int64_t>(start);
    e.storedSize = e.logicalSize = data.size();
    e.flags = System_SFile::k_FileExists;
    ArchiveBuilder::PlaceName(&archive, "real.txt", 0, 0);
    archive.writeCursor = start + data.size();
    bool high = false;
    if (!System_SFile::WriteHashTable(&archive) || !System_SFile::WriteBlockTable(&archive, &high, true) ||
        !System_SFile::WriteArchiveHeader(&archive))
        return {};
    return memory.bytes;
}

// Tables load into memory a small multiple of the bytes they are stored in
// (plain tables exactly, compressed ones by a ratio bound) and always up to
// 1 MiB each: a small archive keeps a large, mostly empty table. A table
// claiming more fails the open cleanly, however many entries the archive's
// size alone would allow.
TEST(ArchiveBounds, MoreEntriesThanTheArchiveCanDescribeAreRefused) {
    const Bytes small = MakeData(Kind::Text, 3000, 5);
    const Bytes large = MakeData(Kind::Random, 1200000, 6);
    struct Case {
        const char* what;
        const Bytes* data;
        uint32_t blockEntries;
        uint32_t hashSlots;
        bool loads;
    };
    const Case cases[] = {
        {"50,000 entries, compressed", &small, 50000, 4096, true},
        {"65,536 mostly empty hash slots, compressed", &small, 1, 65536, true},
        {"2^19 entries in a small archive", &small, 1u << 19, 4096, false},
        // As many as one entry per archive byte, and four slots each.
        {"an entry per byte of a larger archive", &large, 65536 + 1200000, 4096, false},
        {"four hash slots per byte of a larger archive", &large, 1, 1u << 22, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kptbounds");
        const std::string path = folder / "a.kpt";
        const Bytes image = ArchiveClaiming(c.blockEntries, *c.data, c.hashSlots);
        ASSERT_FALSE(image.empty());
        ASSERT_LT(image.size(), c.data->size() + 256u * 1024);
        ASSERT_TRUE(WriteFileBytes(path, image));
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        testing::internal::CaptureStderr();
        Bytes got;
        const bool read = ReadFile(archive, "real.txt", &got);
        const std::string printed = testing::internal::GetCapturedStderr();
        if (c.loads) {
            EXPECT_TRUE(read && got == *c.data);
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(printed.find("Unable to read archive "), std::string::npos) << printed;
        }
        SFileCloseArchive(archive);
    }
}

// A version 3 archive holding "real.txt" with `data` in classic tables of
// one entry, and packed tables beside them. Unless `crafted`, the block entry
// table is the writer's; else it claims `packedEntries` entries of three bits
// each and no hash checks, all zero, so that compressed it is a few hundred
// bytes.
Bytes PackedArchiveClaiming(uint32_t packedEntries, bool crafted, const Bytes& data) {
    MemoryBytes memory;
    System_SFile::Archive archive;
    memory.Attach(&archive);
    System_SFile::Store16(archive.header + System_SFile::k_HdrVersion, 3);
    archive.sectorSize = 4096;
    archive.compressTables = true;
    archive.hashTable.assign(4, System_SFile::HashSlot{System_SFile::k_SlotEmpty, System_SFile::k_SlotEmpty, 0xFFFF,
                                                       0xFF, 0, System_SFile::k_SlotEmpty});
    const uint64_t start = System_SFile::HeaderSizeForVersion(3);
    memory.bytes.resize(start);
    MemoryBytes::Write(&memory, data.data(), start, static_cast<uint32_t>(data.size()));
    System_SFile::BlockEntry e{};
    e.offset = static_cast<int64_t>(start);
    e.storedSize = e.logicalSize = data.size();
    e.flags = System_SFile::k_FileExists;
    archive.blockTable.assign(1, e);
    ArchiveBuilder::PlaceName(&archive, "real.txt", 0, 0);
    archive.writeCursor = start + data.size();
    archive.newBlockTable = new System_SFile::BlockEntryTable(1, 0);
    if (!archive.newBlockTable->Build(archive.blockTable.data(), 1) ||
        !System_SFile::BuildHashEntryTable(&archive, {Vestrane::CoreString("real.txt")}) ||
        !System_SFile::WriteHashEntryTable(&archive))
        return {};
    if (crafted) {
        // OFFSET, PHY_SIZE and LOG_SIZE of 1 bit each and no hash checks.
        const uint64_t packedBytes = (3ull * packedEntries + 7) / 8;
        Bytes body(76 + 4 + packedBytes, 0);
        System_SFile::Store32(body.data(), static_cast<uint32_t>(body.size()));
        System_SFile::Store32(body.data() + 4, packedEntries);
        System_SFile::Store32(body.data() + 12, 3);
        for (uint32_t f = 0; f < 3; ++f) {
            System_SFile::Store32(body.data() + 16 + 4 * f, f);
            System_SFile::Store32(body.data() + 36 + 4 * f, 1);
        }
        System_SFile::Store32(body.data() + 72, 1);
        System_SFile::Store32(body.data() + 76, System_SFile::k_FileExists);
        delete archive.newBlockTable;
        archive.newBlockTable =
            System_SFile::UnpackBlockEntryTable(body.data(), static_cast<uint32_t>(body.size()), 0, packedEntries);
        if (!archive.newBlockTable)
            return {};
    }
    bool high = false;
    if (!System_SFile::WriteBlockEntryTable(&archive) || !System_SFile::WriteHashTable(&archive) ||
        !System_SFile::WriteBlockTable(&archive, &high, true) || !System_SFile::WriteArchiveHeader(&archive))
        return {};
    return memory.bytes;
}

// Kilobytes of a "/proc/self/status" line ("VmHWM:", "VmRSS:"); 0 when absent.
uint64_t StatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::strtoull(line.c_str() + field.size(), nullptr, 10);
    return 0;
}

// Runs `work` in a child process: what it answered and the bytes the
// child's resident memory grew by at its peak (~0 when it did not report).
struct ChildRun {
    uint64_t answer = 0;
    uint64_t peakGrowth = ~0ull;
};
ChildRun RunInChild(const std::function<uint64_t()>& work) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The child's peak starts at what it holds from its parent.
        const uint64_t before = StatusKilobytes("VmHWM:");
        const uint64_t answer = work();
        const uint64_t peak = StatusKilobytes("VmHWM:");
        const uint64_t out[2] = {answer, (peak > before ? peak - before : 0) * 1024};
        _exit(write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    uint64_t in[2] = {0, ~0ull};
    if (child > 0 && read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in)) {
        run.answer = in[0];
        run.peakGrowth = in[1];
    }
    close(fds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return run;
}

// Whether an entry of the calling thread's error stack newer than the one
// whose text is `marker` mentions `text`.
bool ErrorSince(const char* marker, const char* text) {
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e; e = e->next) {
        if (std::strcmp(e->text, marker) == 0)
            return false;
        if (std::strstr(e->text, text))
            return true;
    }
    return false;
}

// A packed block entry table is held to the entries the header counts (the
// classic block table's, which is held to the archive's bytes): each entry
// takes its attributes' 28 bytes in memory however few bits it is stored in,
// so a table of a few hundred stored bytes claiming millions of entries is
// refused, with an error entry, before anything is sized by it; the archive
// then opens on its classic tables. Its true count loads as ever, and so
// does a table that keeps no hash checks (no bytes of them to copy).
TEST(ArchiveBounds, APackedBlockTableHoldsNoMoreEntriesThanTheHeaderCounts) {
    const Bytes data = MakeData(Kind::Text, 3000, 5);
    // The most entries of three bits a 1 MiB table body holds.
    const uint32_t many = (1u << 20) - 80;
    // What the child answers: the file reads, the packed block table is
    // refused for its count, a packed table failed to load.
    constexpr uint64_t k_Read = 1, k_Refused = 2, k_PackedError = 4;
    struct Case {
        const char* what;
        uint32_t packedEntries;
        bool crafted;
        uint64_t answer;
    };
    const Case cases[] = {
        {"the header's one entry", 1, false, k_Read},
        // Loads, and then fails beside a hash entry table of other checks.
        {"one entry of no hash checks", 1, true, k_Read | k_PackedError},
        {"two entries for the header's one", 2, true, k_Read | k_Refused | k_PackedError},
        {"millions of entries in a few hundred bytes", many / 3 * 8, true, k_Read | k_Refused | k_PackedError},
    };
    const uint32_t flags = SFILE_OPEN_PACKED_TABLES | SFILE_OPEN_KEEP_MD5 | SFILE_OPEN_KEEP_CRC32 |
                           SFILE_OPEN_KEEP_FILE_TIME | SFILE_OPEN_KEEP_DELTA;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kptpackedbounds");
        const std::string path = folder / "a.kpt";
        const Bytes image = PackedArchiveClaiming(c.packedEntries, c.crafted, data);
        ASSERT_FALSE(image.empty());
        ASSERT_LT(image.size(), 16u * 1024);
        ASSERT_TRUE(WriteFileBytes(path, image));
        const ChildRun run = RunInChild([&]() -> uint64_t {
            static const char k_Marker[] = "before the packed archive opens";
            Vestrane::Debug::PushError(1, k_Marker, Vestrane::Debug::k_CategoryArchive);
            HSARCHIVE archive = nullptr;
            if (!SFileOpenArchive(path.c_str(), 0, flags, &archive))
                return 0;
            Bytes got;
            uint64_t answer = ReadFile(archive, "real.txt", &got) && got == data ? k_Read : 0;
            SFileCloseArchive(archive);
            if (ErrorSince(k_Marker, "UnpackBlockEntryTable - more entries than the header counts"))
                answer |= k_Refused;
            if (ErrorSince(k_Marker, "EntryTable"))
                answer |= k_PackedError;
            return answer;
        });
        EXPECT_EQ(run.answer, c.answer);
        // The table body read (1 MiB at most) and the library's own use.
        EXPECT_LT(run.peakGrowth, 16u << 20) << "peak growth " << (run.peakGrowth >> 10) << " KiB for an archive of "
                                             << image.size() << " bytes";
    }
}

// An archive of raw files whose "(attributes)" holds their MD5s; the bytes
// of `corrupt` are changed after the MD5 was taken.
Bytes ArchiveWithMD5s(const Contents& files, const std::string& corrupt, bool packed) {
    ArchiveBuilder builder;
    builder.version = packed ? 3 : 1;
    builder.packed = packed;
    std::string names;
    Bytes md5s;
    for (const auto& f : files) {
        FileSpec spec;
        spec.name = f.first;
        spec.data = f.second;
        uint8_t digest[16];
        Vestrane::Util::MD5::Compute(digest, f.second.data(), f.second.size());
        md5s.insert(md5s.end(), digest, digest + 16);
        if (f.first == corrupt)
            spec.data[spec.data.size() / 2] ^= 0x20;
        builder.files.push_back(spec);
        names += f.first + "\r\n";
    }
    FileSpec listfile;
    listfile.name = "(listfile)";
    listfile.data.assign(names.begin(), names.end());
    builder.files.push_back(listfile);
    Bytes attributes(8, 0);
    attributes[0] = 100;
    attributes[4] = 0x4;
    attributes.insert(attributes.end(), md5s.begin(), md5s.end());
    attributes.resize(attributes.size() + 2 * 16, 0);  // the listfile's and its own
    FileSpec own;
    own.name = "(attributes)";
    own.data = attributes;
    builder.files.push_back(own);
    return builder.Build();
}

// MD5 checking on read: asked for when the archive is opened, with the
// module's setting on. A file whose bytes do not match the MD5 its
// attributes hold fails its read; the others read, each on its own handle
// on eight threads at once.
TEST(ArchiveAttributes, MD5sAreCheckedOnReadWhenAskedFor) {
    Contents files;
    for (int i = 0; i < 8; ++i)
        files["file" + std::to_string(i) + ".bin"] = MakeData(i % 2 ? Kind::Text : Kind::Random, 9000 + 1000 * i, i);
    const std::string bad = "file3.bin";
    uint32_t& setting = Vestrane::Kapta::GetSettings()->verifyMD5OnRead;
    const uint32_t before = setting;
    for (bool packed : {false, true})
        for (bool asked : {false, true}) {
            SCOPED_TRACE(std::string(packed ? "packed" : "classic") + (asked ? ", checked" : ", unchecked"));
            VT::TemporaryFolder folder("kptmd5read");
            const std::string path = folder / "a.kpt";
            ASSERT_TRUE(WriteFileBytes(path, ArchiveWithMD5s(files, bad, packed)));
            setting = 1;
            HSARCHIVE archive = nullptr;
            const uint32_t flags = (packed ? static_cast<uint32_t>(SFILE_OPEN_PACKED_TABLES) : 0u) |
                                   (asked ? static_cast<uint32_t>(SFILE_OPEN_CHECK_MD5) : 0u);
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, flags, &archive));
            std::atomic<int> failed{0};
            std::vector<std::thread> threads;
            for (const auto& f : files)
                threads.emplace_back([&, name = f.first, data = f.second] {
                    // Only the bad file fails, and only when checked.
                    Bytes got;
                    const bool read = ReadFile(archive, name, &got);
                    if (read != (name != bad || !asked) || (read && name != bad && got != data))
                        ++failed;
                });
            for (std::thread& t : threads)
                t.join();
            EXPECT_EQ(failed, 0);
            // A file checked once reads unchecked after; the bad one stays
            // checked.
            Bytes got;
            EXPECT_TRUE(ReadFile(archive, "file1.bin", &got) && got == files["file1.bin"]);
            EXPECT_EQ(ReadFile(archive, bad, &got), !asked);
            SFileCloseArchive(archive);
            setting = before;
        }
}

// Closing a file says whether what was written was saved: a finish that
// fails, or the write-back the file's close runs when it holds the archive's
// last reference, fails the close.
TEST(ArchiveWriting, AFileCloseReportsAFailedFinishOrWriteBack) {
    const Bytes data = MakeData(Kind::Text, 30000, 6);
    ASSERT_TRUE(Vestrane::File::PushLayer(FaultLayer()));
    for (bool lastReference : {false, true}) {
        SCOPED_TRACE(lastReference ? "the file holds the archive's last reference" : "a failed finish");
        VT::TemporaryFolder folder("kptclose");
        const std::string path = folder / "a.kpt";
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
        HSFILE file = nullptr;
        ASSERT_TRUE(SFileCreateFile(archive, "one.txt", data.size(), kScomp, &file));
        // Half of it: the close writes the rest of the sectors and the table.
        ASSERT_TRUE(System_Kapta::HSFileWrite(file, data.data(), 0, 10000));
        if (lastReference) {
            ASSERT_TRUE(System_Kapta::HSFileWrite(file, data.data() + 10000, 10000, 20000));
            EXPECT_TRUE(SFileCloseArchive(archive));
        }
        testing::internal::CaptureStderr();
        ArmFaults(0, false);
        EXPECT_FALSE(SFileCloseFile(file));
        ArmFaults(-1, false);
        testing::internal::GetCapturedStderr();
        if (!lastReference) {
            SFileCloseArchive(archive);
        }
    }
    Vestrane::File::PopLayer(FaultLayer());
}

// The packed tables an archive opened with them builds from its classic ones
// take their names from "(listfile)": text after its last line end is no
// name, so a listfile that ends inside a name does not cover the table, and
// the classic hash table stays for lookups.
TEST(ArchiveListfile, TextAfterTheLastLineEndNamesNothing) {
    for (const std::string& text : {std::string("a.txt\r\nb.txt\r\n"), std::string("a.txt\r\nb.txt")}) {
        const bool complete = text.back() == '\n';
        SCOPED_TRACE(complete ? "ended" : "not ended");
        VT::TemporaryFolder folder("kptlistfile");
        const std::string path = folder / "a.kpt";
        ArchiveBuilder builder;
        builder.version = 3;
        for (const char* name : {"a.txt", "b.txt"}) {
            FileSpec f;
            f.name = name;
            f.data = MakeData(Kind::Text, 300, 1);
            builder.files.push_back(f);
        }
        FileSpec listfile;
        listfile.name = "(listfile)";
        listfile.data.assign(text.begin(), text.end());
        builder.files.push_back(listfile);
        ASSERT_TRUE(WriteFileBytes(path, builder.Build()));
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_PACKED_TABLES, &archive));
        Bytes got;
        EXPECT_TRUE(ReadFile(archive, "a.txt", &got));
        EXPECT_TRUE(ReadFile(archive, "b.txt", &got));
        const System_SFile::Archive* record = System_SFile::GetArchivePtr(archive, false);
        ASSERT_NE(record->newBlockTable, nullptr);
        EXPECT_EQ(record->hashTable.empty(), complete);
        SFileCloseArchive(archive);
    }
}

// In an archive with MD5 blocks a file opened to be changed reads through its
// verification view like any other: a block whose bytes do not match its
// digest fails the read.
TEST(ArchiveRewrite, AFileOpenedForWritingReadsVerified) {
    const Bytes data = MakeData(Kind::Random, 20000, 9);
    for (uint32_t openFlags : {0u, kRewrite, kRewriteInPlace}) {
        SCOPED_TRACE(openFlags);
        VT::TemporaryFolder folder("kptmd5rewrite");
        const std::string path = folder / "a.kpt";
        Bytes image = MD5ArchiveImage("one.bin", data, 4096);
        const auto at = std::search(image.begin(), image.end(), data.begin(), data.end());
        ASSERT_NE(at, image.end());
        *(at + 10000) ^= 0x40;  // inside the third block
        ASSERT_TRUE(WriteFileBytes(path, image));
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFileEx(archive, "one.bin", nullptr, openFlags, &file), 1);
        Bytes got(4096);
        uint32_t read = 0;
        // The first block is sound; the third is not.
        EXPECT_TRUE(SFileReadFile(file, got.data(), 4096, &read));
        EXPECT_TRUE(SFileSetFilePointer(file, 8192));
        EXPECT_FALSE(SFileReadFile(file, got.data(), 4096, &read));
        SFileCloseFile(file);
        SFileCloseArchive(archive);
    }
}

// An empty compressed file given content by a rewrite (its size set, then its
// bytes written) is stored in sectors like its flags say, whether it was
// created empty in this session or found empty in the archive.
TEST(ArchiveRewrite, AnEmptyCompressedFileRewrittenIsStoredInSectors) {
    const Bytes data = MakeData(Kind::Text, 10000, 4);
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "found empty" : "created empty");
        VT::TemporaryFolder folder("kptempty");
        const std::string path = folder / "a.kpt";
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
        HSFILE file = nullptr;
        ASSERT_TRUE(SFileCreateFile(archive, "empty.txt", 0, kScomp, &file));
        if (reopened) {
            ASSERT_TRUE(SFileCloseFile(file));
            ASSERT_TRUE(SFileCloseArchive(archive));
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            ASSERT_EQ(SFileOpenFileEx(archive, "empty.txt", nullptr, kRewrite, &file), 1);
        }
        EXPECT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data.size())));
        EXPECT_TRUE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
        EXPECT_TRUE(SFileCloseFile(file));
        ASSERT_TRUE(SFileCloseArchive(archive));
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        Bytes got;
        EXPECT_TRUE(ReadFile(archive, "empty.txt", &got) && got == data);
        SFileCloseArchive(archive);
    }
}

} // namespace

namespace {

// A handle opened before its file was rewritten under it (in place, or
// replaced by a file placed in its space) reads its own generation or fails
// cleanly, never a mix of old and new bytes; and its failed read purges
// nothing, though another archive of the set holds the old file: the new
// file stays.
TEST(ArchiveRewrite, AStaleHandleNeverReadsAMixNorLosesTheNewFile) {
    enum class How { InPlace, Replaced };
    struct Case {
        const char* what;
        bool sectored;
        How how;
    };
    const Case cases[] = {
        {"raw, in place", false, How::InPlace},
        {"sectored, in place", true, How::InPlace},
        {"raw, replaced in the space it had", false, How::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kpt-stale");
        const std::string a = folder / "a.kpt", b = folder / "b.kpt";
        // The new content fits the old space (in place): its first sectors
        // shrink, so the later ones move down over the old ones.
        const Bytes old = MakeData(c.sectored ? Kind::HalfSparse : Kind::Random, 20000, 1);
        Bytes fresh = c.sectored ? old : MakeData(Kind::Random, 20000, 2);
        if (c.sectored)
            std::fill(fresh.begin(), fresh.begin() + 8192, 0);
        const uint32_t flags = c.sectored ? kScomp : 0;
        for (const std::string& path : {a, b}) {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
            ASSERT_TRUE(AddFile(archive, "x.bin", old, flags));
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        HSARCHIVE cache = nullptr, other = nullptr;
        ASSERT_TRUE(SFileOpenArchive(a.c_str(), 0, SFILE_OPEN_WRITE, &cache));
        ASSERT_TRUE(SFileOpenArchive(b.c_str(), 0, 0, &other));
        // Replaced: the file is written in this session first, so that it is
        // the last one placed and its replacement takes its space.
        if (c.how == How::Replaced) {
            ASSERT_TRUE(AddFile(cache, "x.bin", old, flags | Kapta::KPT_ADD_REPLACE));
        }
        HSFILE stale = nullptr;
        ASSERT_EQ(SFileOpenFile(cache, "x.bin", 0, &stale), 1);
        Bytes head(100);
        uint32_t got = 0;
        ASSERT_TRUE(SFileReadFile(stale, head.data(), 100, &got));
        ASSERT_TRUE(std::equal(head.begin(), head.end(), old.begin()));

        if (c.how == How::InPlace) {
            HSFILE writer = nullptr;
            ASSERT_EQ(SFileOpenFileEx(cache, "x.bin", nullptr,
                                      System_Kapta::k_OpenWrite | System_Kapta::k_OpenInPlace, &writer),
                      1);
            ASSERT_TRUE(System_Kapta::HSFileWrite(writer, fresh.data(), 0, static_cast<int32_t>(fresh.size())));
            ASSERT_TRUE(SFileCloseFile(writer));
        } else {
            ASSERT_TRUE(AddFile(cache, "x.bin", fresh, flags | Kapta::KPT_ADD_REPLACE));
        }

        Bytes rest(old.size() - 100);
        const bool read = SFileReadFile(stale, rest.data(), static_cast<uint32_t>(rest.size()), &got);
        EXPECT_TRUE(!read || (got == rest.size() && std::equal(rest.begin(), rest.end(), old.begin() + 100)))
            << "a stale read gives the old bytes or fails";
        SFileCloseFile(stale);

        Bytes now;
        EXPECT_TRUE(ReadFile(cache, "x.bin", &now) && now == fresh) << "the rewritten file is still there";
        EXPECT_TRUE(SFileCloseArchive(cache));
        SFileCloseArchive(other);
        ASSERT_TRUE(SFileOpenArchive(a.c_str(), 0, 0, &cache));
        EXPECT_TRUE(ReadFile(cache, "x.bin", &now) && now == fresh) << "and after write-back";
        SFileCloseArchive(cache);
    }
}

} // namespace
