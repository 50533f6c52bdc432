// The writers and the space accounting, on an archive whose bytes live in
// memory; sectored files are read back here by the sector format itself, so
// the layout is pinned independently of the readers.

#include "packages/kapta/KaptaWriteHandlers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packages/kapta/Corpus.h"
#include "packages/kapta/KaptaStacks.h"
#include "packages/kapta/SComp.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFileSpace.h"
#include "system/debug/ErrorStack.h"

namespace {

using namespace System_Kapta;
using namespace System_SFile;
using Bytes = std::vector<uint8_t>;
using KaptaTest::Kind;
using KaptaTest::MakeData;

constexpr uint32_t k_SingleUnit = 0x01000000u;
constexpr uint32_t k_Checksums = 0x04000000u;
constexpr uint32_t k_Zlib = 0x0200u;

// Archive bytes in memory, safe for several writer threads; the Nth write
// from now on can be made to fail.
struct LockedBytes {
    std::mutex lock;
    Bytes bytes;
    int writes = 0;
    int failAt = -1;

    static bool Read(void* context, void* buffer, uint64_t position, uint32_t length) {
        LockedBytes* self = static_cast<LockedBytes*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        if (position > self->bytes.size() || length > self->bytes.size() - position)
            return false;
        std::memcpy(buffer, self->bytes.data() + position, length);
        return true;
    }
    static bool Write(void* context, const void* buffer, uint64_t position, uint32_t length) {
        LockedBytes* self = static_cast<LockedBytes*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        if (self->writes++ == self->failAt)
            return false;
        if (self->bytes.size() < position + length)
            self->bytes.resize(position + length);
        std::memcpy(self->bytes.data() + position, buffer, length);
        return true;
    }
};

struct TestArchive {
    Archive archive;
    LockedBytes memory;

    explicit TestArchive(uint32_t version = 1, uint32_t md5BlockSize = 0) {
        Store16(archive.header + k_HdrVersion, static_cast<uint16_t>(version));
        Store32(archive.header + k_HdrHeaderSize, HeaderSizeForVersion(version));
        Store32(archive.header + k_HdrMD5BlockSize, md5BlockSize);
        archive.flags = k_ArchiveWritePermission;
        archive.sectorSize = 4096;
        archive.stream = {&LockedBytes::Read, &LockedBytes::Write, &memory};
        archive.writeCursor = HeaderSizeForVersion(version);
    }
    // A new entry as a create makes it, with its writer.
    HSFILE Create(uint64_t size, uint32_t flags, uint32_t* index = nullptr, uint32_t openFlags = 0) {
        EXPECT_TRUE(ReserveSpace(&archive, size));
        BlockEntry entry{};
        entry.offset = -1;
        entry.logicalSize = size;
        entry.flags = flags;
        uint32_t at;
        {
            Vestrane::Lock::ScopedLock hold(&archive.lock, true);
            archive.blockTable.push_back(entry);
            at = static_cast<uint32_t>(archive.blockTable.size() - 1);
        }
        if (index)
            *index = at;
        return BuildWriteStack(&archive, "dir\\file.bin", &entry, at, openFlags);
    }
    BlockEntry Entry(uint32_t index) {
        Vestrane::Lock::ScopedLock hold(&archive.lock, true);
        return archive.blockTable[index];
    }
    Bytes Stored(const BlockEntry& e) {
        std::lock_guard<std::mutex> hold(memory.lock);
        return Bytes(memory.bytes.begin() + e.offset, memory.bytes.begin() + e.offset + e.storedSize);
    }
};

// Reads a finished sectored entry by the format: the offset table (or the
// single unit), each sector decoded to its length.
bool ReadSectored(TestArchive& t, const BlockEntry& e, Bytes* out, std::vector<uint32_t>* table = nullptr) {
    const Bytes stored = t.Stored(e);
    out->assign(e.logicalSize, 0);
    if (e.logicalSize == 0)
        return true;
    std::vector<uint32_t> entries;
    uint32_t n, sectorSize = t.archive.sectorSize;
    if (e.flags & k_SingleUnit) {
        n = 1;
        sectorSize = static_cast<uint32_t>(e.logicalSize);
        entries = {0, static_cast<uint32_t>(e.storedSize), static_cast<uint32_t>(e.storedSize)};
    } else {
        n = static_cast<uint32_t>((e.logicalSize - 1) / sectorSize + 1);
        if (stored.size() < (n + 2) * 4)
            return false;
        for (uint32_t i = 0; i < n + 2; ++i)
            entries.push_back(Load32(stored.data() + i * 4));
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (entries[i + 1] <= entries[i] || entries[i + 1] > stored.size())
            return false;
        uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(sectorSize, e.logicalSize - uint64_t(i) * sectorSize));
        uint32_t produced = length;
        if (!System_SComp::Decompress(out->data() + uint64_t(i) * sectorSize, &produced, stored.data() + entries[i],
                                      entries[i + 1] - entries[i]) ||
            produced != length)
            return false;
    }
    if (table)
        *table = entries;
    return true;
}

std::vector<uint32_t> Checksums(TestArchive& t, const BlockEntry& e, const std::vector<uint32_t>& table) {
    const uint32_t n = static_cast<uint32_t>(table.size() - 2);
    if (table[n + 1] == table[n])
        return {};
    const Bytes stored = t.Stored(e);
    std::vector<uint8_t> words(n * 4);
    uint32_t produced = n * 4;
    EXPECT_TRUE(System_SComp::Decompress(words.data(), &produced, stored.data() + table[n], table[n + 1] - table[n]));
    EXPECT_EQ(produced, n * 4);
    std::vector<uint32_t> sums(n);
    for (uint32_t i = 0; i < n; ++i)
        sums[i] = Load32(words.data() + i * 4);
    return sums;
}

bool WriteInChunks(HSFILE file, const Bytes& data, size_t chunk) {
    for (size_t at = 0; at < data.size(); at += chunk) {
        const size_t now = std::min(chunk, data.size() - at);
        if (!HSFileWrite(file, data.data() + at, static_cast<int64_t>(at), static_cast<int32_t>(now)))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

TEST(SpaceAccounting, OverheadOfReserveTakeAndTrim) {
    struct Case {
        uint32_t md5BlockSize;
        uint64_t size;
        uint64_t accounted;
    };
    const Case kCases[] = {
        {4096, 10000, 10048}, {4096, 4096, 4112}, {4096, 4097, 4129}, {4096, 1, 17}, {4096, 0, 0},
        {0, 10000, 10000},    {0, 4097, 4097},    {0, 1, 1},           {0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.md5BlockSize) + " " + std::to_string(c.size));
        TestArchive t(3, c.md5BlockSize);
        const uint64_t start = t.archive.writeCursor;
        ASSERT_TRUE(ReserveSpace(&t.archive, c.size));
        EXPECT_EQ(t.archive.reservedBytes, c.accounted);
        const uint64_t position = TakeSpace(&t.archive, c.size, false);
        EXPECT_EQ(position, start);
        EXPECT_EQ(t.archive.writeCursor, start + c.accounted);
        EXPECT_EQ(t.archive.reservedBytes, 0u);
        // Trimming moves the cursor only while the run is the last one placed.
        TakeSpace(&t.archive, 100, true);
        TrimSpace(&t.archive, static_cast<int64_t>(position), c.size, 0, false);
        EXPECT_EQ(t.archive.writeCursor, start + c.accounted + 100);
        TrimSpace(&t.archive, static_cast<int64_t>(start + c.accounted), 100, 0, true);
        TrimSpace(&t.archive, static_cast<int64_t>(position), c.size, 0, false);
        EXPECT_EQ(t.archive.writeCursor, start);
        TrimSpace(&t.archive, -1, 0, 5, true);
        EXPECT_EQ(t.archive.writeCursor, start);
    }
}

TEST(SpaceAccounting, FreeSpaceHasAFloorAndTheCursorOne) {
    TestArchive v0(0);
    const uint64_t room = FreeSpace(&v0.archive);
    EXPECT_EQ(room, 0xFFFFFFFFull - 32 - 65536);
    EXPECT_FALSE(ReserveSpace(&v0.archive, room + 1));
    ASSERT_TRUE(ReserveSpace(&v0.archive, room));
    EXPECT_EQ(FreeSpace(&v0.archive), 0u);
    // Past the limit the room is 0, never a wrapped "unlimited".
    v0.archive.writeCursor = 0xFFFFFFF0ull;
    EXPECT_EQ(FreeSpace(&v0.archive), 0u);
    EXPECT_FALSE(ReserveSpace(&v0.archive, 1));
    // Version 1 points no further: its archive size has 32 bits too.
    TestArchive v1(1);
    EXPECT_EQ(FreeSpace(&v1.archive), 0xFFFFFFFFull - 44 - 65536);
    TestArchive v3(3);
    EXPECT_EQ(FreeSpace(&v3.archive), 0xFFFFFFFFFFFFull - 208 - 65536);

    // The floor holds whether the cursor is set or trimmed.
    TestArchive t;
    t.archive.writeCursorFloor = 1000;
    t.archive.writeCursor = ~0ull;
    EXPECT_EQ(TakeSpace(&t.archive, 10, true), 1000u);
    TrimSpace(&t.archive, 1000, 10, 0, true);
    EXPECT_EQ(t.archive.writeCursor, 1000u);
    t.archive.writeCursor = 500;
    EXPECT_EQ(TakeSpace(&t.archive, 10, true), 1000u);
}

// A prepared archive of version 1 (header 44 bytes, 1000 bytes) whose
// block table holds the runs of `runs` ({offset, length}); its tables lie
// at 900 (hash, 4 slots) and 964 (block), in the tail.
void PrepareWithRuns(TestArchive& t, const std::vector<std::pair<uint64_t, uint64_t>>& runs, uint64_t tail) {
    for (const auto& run : runs) {
        BlockEntry e{};
        e.offset = static_cast<int64_t>(run.first);
        e.storedSize = e.logicalSize = run.second;
        e.flags = k_FileExists;
        t.archive.blockTable.push_back(e);
    }
    Store32(t.archive.header + k_HdrHashTablePos, 900);
    Store32(t.archive.header + k_HdrHashCount, 4);
    Store32(t.archive.header + k_HdrBlockTablePos, 964);
    Store32(t.archive.header + k_HdrBlockCount, static_cast<uint32_t>(runs.size()));
    t.archive.end = 1000;
    t.archive.writeCursor = ~0ull;
    PrepareSpace(&t.archive, 44, tail);
}

TEST(SpaceAccounting, FreeRunsFromTheBlockTableBestFitAndKeptRuns) {
    // Files at [100, 200), [300, 350) and [600, 900), the old tables at
    // [900, 1000); the tail (in the backup) starts at 600. Free: [44, 100),
    // [200, 300), [350, 600), and the tables' bytes: the cursor is at 900.
    TestArchive t;
    PrepareWithRuns(t, {{100, 100}, {300, 50}, {600, 300}}, 600);
    EXPECT_EQ(t.archive.writeCursor, 900u);
    EXPECT_EQ(FreeBytes(&t.archive), 56u + 100 + 250);
    // Best fit: the smallest run that holds the size.
    EXPECT_EQ(TakeSpace(&t.archive, 90, true), 200u);
    EXPECT_EQ(TakeSpace(&t.archive, 56, true), 44u);
    EXPECT_EQ(TakeSpace(&t.archive, 300, true), 900u);  // nothing holds it: the cursor
    EXPECT_EQ(t.archive.writeCursor, 1200u);
    // A run the tables on disk use below the tail stays until write-back;
    // one in the tail is free at once, and runs merge.
    ReleaseRun(&t.archive, 100, 100, true);
    EXPECT_EQ(FreeBytes(&t.archive), 10u + 250);
    ReleaseRun(&t.archive, 600, 300, true);
    EXPECT_EQ(TakeSpace(&t.archive, 550, true), 350u);
    // The cursor comes back over what is freed at its edge.
    TrimSpace(&t.archive, 900, 300, 0, true);
    EXPECT_EQ(t.archive.writeCursor, 900u);
    EXPECT_EQ(FreeBytes(&t.archive), 10u);
}

TEST(SpaceAccounting, ARunAnOpenFileReadsIsFreedWhenItCloses) {
    TestArchive t;
    PrepareWithRuns(t, {{100, 100}}, 100);
    PinRun(&t.archive, 100);
    PinRun(&t.archive, 100);
    ReleaseRun(&t.archive, 100, 100, true);
    EXPECT_EQ(TakeSpace(&t.archive, 100, true), 200u);
    UnpinRun(&t.archive, 100);
    EXPECT_EQ(TakeSpace(&t.archive, 100, true), 300u);
    UnpinRun(&t.archive, 100);
    EXPECT_EQ(TakeSpace(&t.archive, 100, true), 44u);  // merged with [44, 100)
}

TEST(SpaceAccounting, AnInPlaceRewriteHasTheRoomUpToTheNextRunInUse) {
    // [100, 200) kept (below the tail 400), [250, 300) and [400, 500) not.
    TestArchive t;
    PrepareWithRuns(t, {{100, 100}, {250, 50}, {400, 100}}, 400);
    EXPECT_EQ(RoomForRewrite(&t.archive, 100, 100, true), 150u);  // up to the file at 250
    // Shrunk in place, a kept run stays its own: it may grow back.
    ASSERT_TRUE(ResizeInPlace(&t.archive, 100, 100, 10, true));
    EXPECT_EQ(RoomForRewrite(&t.archive, 100, 10, true), 150u);
    EXPECT_EQ(TakeSpace(&t.archive, 50, true), 200u);
    EXPECT_EQ(RoomForRewrite(&t.archive, 100, 10, true), 100u);
    // A run in the tail shrinks for good; grown, it takes the free bytes
    // that follow it, up to the cursor and past it.
    ASSERT_TRUE(ResizeInPlace(&t.archive, 400, 100, 40, true));
    EXPECT_EQ(RoomForRewrite(&t.archive, 250, 50, true), 150u);  // its own, then [300, 400)
    EXPECT_EQ(RoomForRewrite(&t.archive, 400, 40, true), ~0ull);
    ASSERT_TRUE(ResizeInPlace(&t.archive, 400, 40, 700, true));
    EXPECT_EQ(t.archive.writeCursor, 1100u);
    EXPECT_FALSE(ResizeInPlace(&t.archive, 250, 50, 200, true));  // the run at 400 is in use
}

// A rewrite moved to a new run was promised nothing at its open: it promises
// its run when it takes it and settles only that, leaving what other files
// were promised.
TEST(SpaceAccounting, AMovedRewriteSettlesOnlyItsOwnPromise) {
    for (uint32_t flags : {0u, k_Zlib}) {
        SCOPED_TRACE(flags);
        TestArchive t;
        const Bytes data = MakeData(Kind::Random, 6000, 5);
        uint32_t index;
        HSFILE file = t.Create(data.size(), flags, &index);
        ASSERT_TRUE(WriteInChunks(file, data, 6000));
        FreeHSFILE(file);
        ASSERT_EQ(t.archive.reservedBytes, 0u);
        HSFILE pending = t.Create(50000, 0);  // promised, not written yet
        ASSERT_EQ(t.archive.reservedBytes, 50000u);
        const BlockEntry old = t.Entry(index);
        HSFILE moved = BuildWriteStack(&t.archive, "dir\\file.bin", &old, index, 0);
        ASSERT_NE(moved, nullptr);
        const Bytes text = MakeData(Kind::Text, 6000, 6);
        ASSERT_TRUE(HSFileWrite(moved, text.data(), 0, 6000));
        FreeHSFILE(moved);
        EXPECT_EQ(t.archive.reservedBytes, 50000u);
        EXPECT_NE(t.Entry(index).offset, old.offset);
        FreeHSFILE(pending);
        EXPECT_EQ(t.archive.reservedBytes, 0u);
    }
}

TEST(RawWriter, SequentialChunksFinishTheEntry) {
    TestArchive t;
    const Bytes data = MakeData(Kind::Random, 10000, 3);
    uint32_t index;
    HSFILE file = t.Create(data.size(), 0, &index);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(HSFileWrite(file, data.data(), 0, 4000));
    EXPECT_FALSE(HSFileWrite(file, data.data(), 3000, 100));  // out of sequence
    EXPECT_FALSE(HSFileWrite(file, data.data(), 5000, 100));
    EXPECT_EQ(t.Entry(index).flags & k_FileExists, 0u);
    ASSERT_TRUE(HSFileWrite(file, data.data() + 4000, 4000, 6000));
    EXPECT_FALSE(HSFileWrite(file, data.data(), 10000, 1));  // past the size
    EXPECT_EQ(t.archive.writeCursor, 44u + 10000);
    EXPECT_EQ(t.archive.reservedBytes, 0u);
    // Published when its writer finishes, not before.
    EXPECT_EQ(t.Entry(index).flags & k_FileExists, 0u);
    EXPECT_TRUE(FreeHSFILE(file));
    const BlockEntry e = t.Entry(index);
    EXPECT_EQ(e.flags & k_FileExists, k_FileExists);
    EXPECT_EQ(e.storedSize, 10000u);
    EXPECT_EQ(e.offset, 44);
    EXPECT_EQ(t.Stored(e), data);
    EXPECT_EQ(t.archive.references, 0);
}

TEST(RawWriter, FewerBytesShrinkTheFileAndNothingWrittenIsAnEmptyEntry) {
    TestArchive t;
    const Bytes data = MakeData(Kind::Text, 3000);
    uint32_t first, second;
    HSFILE file = t.Create(8000, 0, &first);
    ASSERT_TRUE(HSFileWrite(file, data.data(), 0, 3000));
    FreeHSFILE(file);
    BlockEntry e = t.Entry(first);
    EXPECT_EQ(e.flags & k_FileExists, k_FileExists);
    EXPECT_EQ(e.logicalSize, 3000u);
    EXPECT_EQ(e.storedSize, 3000u);
    EXPECT_EQ(t.archive.writeCursor, 44u + 3000);  // the unused space given back
    EXPECT_EQ(t.Stored(e), data);

    // Not the last one placed: the cursor stays.
    HSFILE a = t.Create(5000, 0, &first);
    HSFILE b = t.Create(100, 0, &second);
    ASSERT_TRUE(HSFileWrite(a, data.data(), 0, 10));
    ASSERT_TRUE(HSFileWrite(b, data.data(), 0, 100));
    const uint64_t cursor = t.archive.writeCursor;
    FreeHSFILE(a);
    EXPECT_EQ(t.archive.writeCursor, cursor);
    EXPECT_EQ(t.Entry(first).logicalSize, 10u);
    FreeHSFILE(b);

    // Nothing written: no bytes, no trim, the reservation back.
    const size_t before = t.memory.bytes.size();
    const uint64_t cursorBefore = t.archive.writeCursor;
    HSFILE empty = t.Create(700, 0, &first);
    EXPECT_EQ(t.archive.reservedBytes, 700u);
    FreeHSFILE(empty);
    e = t.Entry(first);
    EXPECT_EQ(e.flags & k_FileExists, k_FileExists);
    EXPECT_EQ(e.offset, 0);
    EXPECT_EQ(e.storedSize, 0u);
    EXPECT_EQ(e.logicalSize, 0u);
    EXPECT_EQ(t.archive.reservedBytes, 0u);
    EXPECT_EQ(t.archive.writeCursor, cursorBefore);
    EXPECT_EQ(t.memory.bytes.size(), before);
}

TEST(SectorWriter, LayoutChecksumsAndRoundTripInAnyChunking) {
    // Three compressible sectors and one random one.
    Bytes data = MakeData(Kind::Text, 3 * 4096);
    const Bytes noise = MakeData(Kind::Random, 4096, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    for (size_t chunk : {size_t(1) << 20, size_t(4096), size_t(1000), size_t(4097), size_t(1)}) {
        SCOPED_TRACE(chunk);
        TestArchive t;
        uint32_t index;
        HSFILE file = t.Create(data.size(), k_Zlib | k_Checksums, &index);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(WriteInChunks(file, data, chunk));
        FreeHSFILE(file);
        const BlockEntry e = t.Entry(index);
        ASSERT_EQ(e.flags & k_FileExists, k_FileExists);
        EXPECT_EQ(e.flags & k_SingleUnit, 0u);
        Bytes back;
        std::vector<uint32_t> table;
        ASSERT_TRUE(ReadSectored(t, e, &back, &table));
        EXPECT_EQ(back, data);
        ASSERT_EQ(table.size(), 6u);
        EXPECT_EQ(table[0], 24u);
        EXPECT_EQ(e.storedSize, table[5]);
        EXPECT_EQ(t.archive.writeCursor, 44u + e.storedSize);
        EXPECT_EQ(t.archive.reservedBytes, 0u);
        const std::vector<uint32_t> sums = Checksums(t, e, table);
        ASSERT_EQ(sums.size(), 4u);
        EXPECT_EQ(sums[0] | sums[1] | sums[2], 0u);
        const uint32_t adler = static_cast<uint32_t>(adler32(1, noise.data(), 4096));
        EXPECT_EQ(sums[3], adler ? adler : 0xFFFFFFFFu);
    }
}

TEST(SectorWriter, OneSectorIsASingleUnit) {
    for (uint64_t size : {uint64_t(1), uint64_t(100), uint64_t(4096)}) {
        SCOPED_TRACE(size);
        TestArchive t;
        const Bytes data = MakeData(Kind::Text, size);
        uint32_t index;
        HSFILE file = t.Create(size, k_Zlib | k_Checksums, &index);
        ASSERT_TRUE(WriteInChunks(file, data, 37));
        FreeHSFILE(file);
        const BlockEntry e = t.Entry(index);
        EXPECT_EQ(e.flags & (k_SingleUnit | k_Checksums | k_FileExists), k_SingleUnit | k_FileExists);
        Bytes one(size);
        uint32_t produced = static_cast<uint32_t>(size);
        const Bytes stored = t.Stored(e);
        ASSERT_TRUE(System_SComp::Decompress(one.data(), &produced, stored.data(), static_cast<uint32_t>(stored.size())));
        EXPECT_EQ(one, data);
    }
}

TEST(SectorWriter, FewerBytesThanAnnouncedAndNothingWritten) {
    struct Case {
        uint64_t announced;
        uint64_t written;
    };
    // Shrinking within the first sector makes a single unit; past it the
    // offsets written so far stay.
    const Case kCases[] = {{20000, 100}, {20000, 4096}, {20000, 9000}, {20000, 8192}, {5000, 4097}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.announced) + " " + std::to_string(c.written));
        TestArchive t;
        const Bytes data = MakeData(Kind::HalfSparse, c.written, 5);
        uint32_t index;
        HSFILE file = t.Create(c.announced, k_Zlib | k_Checksums, &index);
        ASSERT_TRUE(WriteInChunks(file, data, 3000));
        EXPECT_TRUE(FreeHSFILE(file));
        const BlockEntry e = t.Entry(index);
        ASSERT_EQ(e.flags & k_FileExists, k_FileExists);
        EXPECT_EQ(e.logicalSize, c.written);
        Bytes back;
        ASSERT_TRUE(ReadSectored(t, e, &back));
        EXPECT_EQ(back, data);
        EXPECT_EQ(t.archive.reservedBytes, 0u);
        EXPECT_EQ(t.archive.writeCursor, 44u + e.storedSize);
    }
    TestArchive t;
    uint32_t index;
    HSFILE file = t.Create(20000, k_Zlib, &index);
    FreeHSFILE(file);
    const BlockEntry e = t.Entry(index);
    EXPECT_EQ(e.flags & k_FileExists, k_FileExists);
    EXPECT_EQ(e.offset, 0);
    EXPECT_EQ(e.storedSize, 0u);
    EXPECT_EQ(e.logicalSize, 0u);
    EXPECT_TRUE(t.memory.bytes.empty());
    EXPECT_EQ(t.archive.reservedBytes, 0u);
    EXPECT_EQ(t.archive.writeCursor, 44u);
}

TEST(SectorWriter, AFailedTableWriteFinishesNothingAndGivesTheCursorBack) {
    const Bytes data = MakeData(Kind::Text, 10000);
    // Writes: three sectors in one batch (0), the offset table (1).
    for (int failAt : {0, 1}) {
        SCOPED_TRACE(failAt);
        TestArchive t;
        t.memory.failAt = failAt;
        uint32_t index;
        HSFILE file = t.Create(data.size(), k_Zlib, &index);
        EXPECT_FALSE(HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
        EXPECT_FALSE(FreeHSFILE(file) && (t.Entry(index).flags & k_FileExists));
        EXPECT_EQ(t.Entry(index).flags & k_FileExists, 0u);
        EXPECT_EQ(t.archive.reservedBytes, 0u);
        EXPECT_EQ(t.archive.writeCursor, 44u);
        // The token is free again: another sectored file goes through.
        HSFILE next = t.Create(data.size(), k_Zlib, &index);
        ASSERT_TRUE(HSFileWrite(next, data.data(), 0, static_cast<int32_t>(data.size())));
        FreeHSFILE(next);
        EXPECT_EQ(t.Entry(index).offset, 44);
    }
}

TEST(WriterHandlers, NegativeAmountsFailAndDoNotAbort) {
    TestArchive t;
    for (uint32_t flags : {0u, k_Zlib}) {
        HSFILE file = t.Create(100, flags);
        uint8_t byte = 0;
        EXPECT_FALSE(file->handle->ioHandler->WriteData(&byte, 0, -1));
        FreeHSFILE(file);
    }
}

TEST(InPlaceWriters, RunsThatDoNotFitFailAndChangeNothing) {
    TestArchive t;
    // An existing sectored file of random data.
    const Bytes original = MakeData(Kind::Random, 9000, 2);
    uint32_t index;
    HSFILE file = t.Create(original.size(), k_Zlib, &index);
    ASSERT_TRUE(WriteInChunks(file, original, 9000));
    FreeHSFILE(file);
    const BlockEntry old = t.Entry(index);
    // A file right behind it: the room of its rewrites ends there.
    HSFILE next = t.Create(100, 0);
    ASSERT_TRUE(HSFileWrite(next, original.data(), 0, 100));
    FreeHSFILE(next);

    // Only one write at 0, of at most the logical size; text fits where
    // random data was and replaces it.
    const Bytes text = MakeData(Kind::Text, 9001);
    const Bytes more = MakeData(Kind::Random, 9000, 77);
    HSFILE inPlace = BuildWriteStack(&t.archive, "dir\\file.bin", &old, index, k_OpenInPlace);
    ASSERT_NE(inPlace, nullptr);
    EXPECT_FALSE(HSFileWrite(inPlace, text.data(), 1, 10));
    EXPECT_FALSE(HSFileWrite(inPlace, text.data(), 0, 9001));
    EXPECT_EQ(t.Entry(index).storedSize, old.storedSize);
    ASSERT_TRUE(HSFileWrite(inPlace, text.data(), 0, 9000));
    FreeHSFILE(inPlace);
    BlockEntry e = t.Entry(index);
    EXPECT_EQ(e.offset, old.offset);
    EXPECT_LT(e.storedSize, old.storedSize);
    Bytes back;
    ASSERT_TRUE(ReadSectored(t, e, &back));
    EXPECT_EQ(back, Bytes(text.begin(), text.begin() + 9000));

    // The bytes it gave up go to a new file, so random data does not fit
    // text's space any more: nothing changes.
    uint32_t fillerIndex;
    const uint64_t freed = old.storedSize - e.storedSize;
    HSFILE filler = t.Create(freed, 0, &fillerIndex);
    ASSERT_TRUE(HSFileWrite(filler, original.data(), 0, static_cast<int32_t>(freed)));
    FreeHSFILE(filler);
    ASSERT_EQ(t.Entry(fillerIndex).offset, e.offset + static_cast<int64_t>(e.storedSize));
    const BlockEntry small = e;
    const Bytes smallBytes = t.memory.bytes;
    inPlace = BuildWriteStack(&t.archive, "dir\\file.bin", &small, index, k_OpenInPlace);
    EXPECT_FALSE(HSFileWrite(inPlace, more.data(), 0, 9000));
    FreeHSFILE(inPlace);
    e = t.Entry(index);
    EXPECT_EQ(e.storedSize, small.storedSize);
    EXPECT_EQ(e.logicalSize, small.logicalSize);
    EXPECT_EQ(t.memory.bytes, smallBytes);

    // Raw in place: longer than the logical size fails.
    uint32_t rawIndex;
    HSFILE raw = t.Create(50, 0, &rawIndex);
    ASSERT_TRUE(HSFileWrite(raw, original.data(), 0, 50));
    FreeHSFILE(raw);
    const BlockEntry rawEntry = t.Entry(rawIndex);
    raw = BuildWriteStack(&t.archive, "raw", &rawEntry, rawIndex, k_OpenInPlace);
    EXPECT_FALSE(HSFileWrite(raw, original.data(), 0, 51));
    ASSERT_TRUE(HSFileWrite(raw, text.data(), 0, 30));
    FreeHSFILE(raw);
    e = t.Entry(rawIndex);
    EXPECT_EQ(e.offset, rawEntry.offset);
    EXPECT_EQ(e.logicalSize, 30u);
    EXPECT_EQ(Bytes(t.Stored(e)), Bytes(text.begin(), text.begin() + 30));
}

TEST(SectoredWriterToken, TwoThreadsGetSeparateRunsAndOneThreadCannotInterleave) {
    TestArchive t;
    constexpr int k_Files = 8;
    std::vector<uint32_t> indices(2 * k_Files);
    std::vector<Bytes> contents(2 * k_Files);
    std::atomic<int> failures{0};
    auto writer = [&](int thread) {
        for (int i = 0; i < k_Files; ++i) {
            const int slot = thread * k_Files + i;
            contents[slot] = MakeData(i % 2 ? Kind::Text : Kind::Random, 5000 + 3001 * i, slot);
            HSFILE file = t.Create(contents[slot].size(), k_Zlib | k_Checksums, &indices[slot]);
            if (!WriteInChunks(file, contents[slot], 1500) || !FreeHSFILE(file))
                ++failures;
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (int slot = 0; slot < 2 * k_Files; ++slot) {
        const BlockEntry e = t.Entry(indices[slot]);
        ASSERT_EQ(e.flags & k_FileExists, k_FileExists);
        Bytes back;
        ASSERT_TRUE(ReadSectored(t, e, &back));
        EXPECT_EQ(back, contents[slot]);
        runs.push_back({static_cast<uint64_t>(e.offset), e.offset + e.storedSize});
    }
    std::sort(runs.begin(), runs.end());
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_LE(runs[i - 1].second, runs[i].first);

    // One thread, two sectored files at once: the second fails cleanly, the
    // first finishes; a raw file cannot be placed meanwhile either.
    const Bytes data = MakeData(Kind::Text, 9000);
    uint32_t first, second, raw;
    HSFILE one = t.Create(data.size(), k_Zlib, &first);
    HSFILE two = t.Create(data.size(), k_Zlib, &second);
    HSFILE plain = t.Create(10, 0, &raw);
    ASSERT_TRUE(HSFileWrite(one, data.data(), 0, 5000));
    EXPECT_FALSE(HSFileWrite(two, data.data(), 0, 5000));
    EXPECT_FALSE(HSFileWrite(plain, data.data(), 0, 10));
    // Finished on another thread, which gives the token back.
    std::thread closer([&] {
        EXPECT_TRUE(HSFileWrite(one, data.data() + 5000, 5000, 4000));
        FreeHSFILE(one);
    });
    closer.join();
    FreeHSFILE(two);
    EXPECT_TRUE(HSFileWrite(plain, data.data(), 0, 10));
    FreeHSFILE(plain);
    EXPECT_EQ(t.Entry(second).flags & k_FileExists, 0u);
    Bytes back;
    ASSERT_TRUE(ReadSectored(t, t.Entry(first), &back));
    EXPECT_EQ(back, data);
    EXPECT_GE(static_cast<uint64_t>(t.Entry(raw).offset), t.Entry(first).offset + t.Entry(first).storedSize);
}

TEST(SectorWriter, LargeWritesCompressInBoundedBatches) {
    // 6 MiB in one call: several batches, each its own raw write.
    TestArchive t;
    const Bytes data = MakeData(Kind::SparseText, 6u << 20, 4);
    uint32_t index;
    HSFILE file = t.Create(data.size(), k_Zlib, &index);
    ASSERT_TRUE(HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
    FreeHSFILE(file);
    EXPECT_GE(t.memory.writes, 6);
    Bytes back;
    ASSERT_TRUE(ReadSectored(t, t.Entry(index), &back));
    EXPECT_TRUE(back == data);
}

} // namespace
