// In-place rewrites of an archive's files: a refused one writes nothing, the
// sums kept for a rewritten file are its new bytes', and the bytes a rewrite
// overwrites go into the backup first, so that a kill or a power loss at any
// write leaves every file with its old or its new content.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/BackupImage.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/Md5BlockArchive.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFileModify.h"
#include "packages/kapta/SessionProgram.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/util/MD5.h"

namespace {

using namespace KaptaTest;
using Bytes = std::vector<uint8_t>;
namespace VT = Vestrane::Test;

constexpr uint32_t kScomp = Kapta::KPT_COMPRESSED_SCOMP;
constexpr uint32_t kRewriteInPlace = SFILE_OPEN_FILE_WRITE | SFILE_OPEN_FILE_IN_PLACE;

std::string Slice(const std::string& bytes, uint64_t from, uint64_t to) {
    return bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// Where the archive's files end: the first special file's position.
uint64_t TailOf(const std::string& path) {
    HSARCHIVE handle = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &handle))
        return 0;
    System_SFile::Archive* archive = System_SFile::GetArchivePtr(handle, false);
    System_SFile::LoadTables(archive);
    const uint64_t tail = System_SFile::BackupTailPosition(archive);
    SFileCloseArchive(handle);
    return tail;
}

// An in-place rewrite whose new bytes do not fit the file's space is
// refused before anything is written: sectors, offset table, checksum table
// and per-block MD5s are measured first. The file keeps its old bytes, and
// no byte of the archive's files changes.
TEST(InPlaceRewrite, ARefusedRewriteChangesNoByte) {
    struct Case {
        const char* what;
        uint32_t md5BlockSize;
        bool checksums;       // a checksum table stored
        uint32_t extraFlags;  // entry flags besides those of the table
        Kind oldKind;
        size_t newSize;       // of random bytes, which do not compress
    };
    // Random old bytes of a file whose flags call for sector checksums, with
    // none stored: the new sectors fit exactly, the checksum table they need
    // does not.
    const uint32_t sums = System_SFile::k_FileSectorChecksums;
    const Case cases[] = {
        {"MD5 blocks, sectors fit, checksum table does not", 4096, false, sums, Kind::Random, 20000},
        {"no MD5 blocks, sectors fit, checksum table does not", 0, false, sums, Kind::Random, 20000},
        {"MD5 blocks, sectors do not fit", 4096, true, 0, Kind::Text, 20000},
        {"no MD5 blocks, sectors do not fit", 0, false, 0, Kind::Text, 20000},
        {"MD5 blocks, a smaller file that does not fit", 4096, false, 0, Kind::Text, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kptrefused");
        const std::string path = folder / "a.kpt";
        const Bytes old = MakeData(c.oldKind, 20000, 1);
        const Bytes other = MakeData(Kind::Random, 7000, 2);
        ArchiveBuilder builder;
        builder.version = 3;
        builder.md5BlockSize = c.md5BlockSize;
        FileSpec f;
        f.name = "f.bin";
        f.data = old;
        f.codecs = {{System_SComp::k_TypeZlib, 0}};
        f.checksums = c.checksums;
        f.extraFlags = c.extraFlags;
        FileSpec g;
        g.name = "g.bin";
        g.data = other;
        FileSpec listfile;
        listfile.name = "(listfile)";
        const std::string names = "f.bin\r\ng.bin\r\n";
        listfile.data.assign(names.begin(), names.end());
        builder.files = {f, g, listfile};
        ASSERT_TRUE(WriteFileBytes(path, builder.Build()));
        const std::string before = VT::ReadFile(path);
        const uint64_t tail = TailOf(path);
        const uint64_t header = System_SFile::HeaderSizeForVersion(3);
        ASSERT_GT(tail, header);

        const Bytes data = MakeData(Kind::Random, c.newSize, 9);
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFileEx(archive, "f.bin", nullptr, kRewriteInPlace, &file), 1);
        EXPECT_FALSE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
        // The handle reads the old bytes on, as every other does before
        // write-back and after it.
        Bytes got(old.size());
        uint32_t read = 0;
        EXPECT_TRUE(SFileSetFilePointer(file, 0) &&
                    SFileReadFile(file, got.data(), static_cast<uint32_t>(got.size()), &read) && got == old);
        SFileCloseFile(file);
        EXPECT_TRUE(ReadFile(archive, "f.bin", &got) && got == old);
        EXPECT_TRUE(SFileCloseArchive(archive));
        EXPECT_TRUE(Slice(VT::ReadFile(path), header, tail) == Slice(before, header, tail));
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        EXPECT_TRUE(ReadFile(archive, "f.bin", &got) && got == old);
        EXPECT_TRUE(ReadFile(archive, "g.bin", &got) && got == other);
        SFileCloseArchive(archive);
    }
}

// Reads through a write handle before the rewrite feed nothing into the
// sums: the MD5 an archive keeps for a file is that of the bytes it holds
// when its handle closes, whatever was read before.
TEST(InPlaceRewrite, ReadsThroughAWriteHandleLeaveTheSumsOfTheNewBytes) {
    struct Case {
        const char* what;
        uint32_t entryFlags;
        uint32_t openFlags;
        size_t readFirst;  // bytes read before writing
        size_t newSize;
        bool setSize;  // the new size announced before the write
    };
    const Case cases[] = {
        {"raw, moved, part read", 0, SFILE_OPEN_FILE_WRITE, 4096, 30000, false},
        {"raw, moved, all read", 0, SFILE_OPEN_FILE_WRITE, 30000, 30000, false},
        {"sectored, moved, part read", kScomp, SFILE_OPEN_FILE_WRITE, 4096, 30000, false},
        {"sectored, moved, all read", kScomp, SFILE_OPEN_FILE_WRITE, 30000, 30000, false},
        {"raw, in place, part read", 0, kRewriteInPlace, 4096, 30000, false},
        {"raw, in place, all read", 0, kRewriteInPlace, 30000, 30000, false},
        {"raw, in place, smaller", 0, kRewriteInPlace, 0, 20000, true},
        {"sectored, in place, part read", kScomp, kRewriteInPlace, 4096, 30000, false},
        {"sectored, in place, all read", kScomp, kRewriteInPlace, 30000, 30000, false},
        {"sectored, in place, smaller", kScomp, kRewriteInPlace, 30000, 20000, true},
        // Fewer bytes than the file had, its size never set: the file ends
        // where the writes ended.
        {"raw, moved, written short", 0, SFILE_OPEN_FILE_WRITE, 4096, 20000, false},
        {"sectored, moved, written short", kScomp, SFILE_OPEN_FILE_WRITE, 4096, 20000, false},
        {"raw, in place, written short", 0, kRewriteInPlace, 4096, 20000, false},
        {"sectored, in place, written short", kScomp, kRewriteInPlace, 4096, 20000, false},
    };
    uint32_t& setting = Vestrane::Kapta::GetSettings()->verifyMD5OnRead;
    const uint32_t saved = setting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kptsums");
        const std::string path = folder / "a.kpt";
        // Text with letters strewn in: the new bytes, with fewer of them,
        // compress better, so they fit in place.
        Bytes old = MakeData(Kind::Text, 30000);
        for (size_t i = 0; i < old.size(); i += 97)
            old[i] = static_cast<uint8_t>('A' + i % 26);
        Bytes data = MakeData(Kind::Text, c.newSize);
        for (size_t i = 0; i < data.size(); i += 991)
            data[i] = static_cast<uint8_t>('a' + i % 26);
        {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, SFILE_OPEN_KEEP_MD5 | SFILE_OPEN_KEEP_CRC32, &archive));
            ASSERT_TRUE(AddFile(archive, "one.txt", old, c.entryFlags));
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, "one.txt", nullptr, c.openFlags, &file), 1);
            if (c.readFirst) {
                Bytes head(c.readFirst);
                uint32_t got = 0;
                EXPECT_TRUE(SFileReadFile(file, head.data(), static_cast<uint32_t>(head.size()), &got));
                EXPECT_TRUE(Bytes(old.begin(), old.begin() + static_cast<long>(c.readFirst)) == head);
            }
            if (c.setSize) {
                ASSERT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data.size())));
            }
            EXPECT_TRUE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
            EXPECT_TRUE(SFileCloseFile(file));
            // Before write-back and after it.
            EXPECT_TRUE(FoundByMD5(archive, "one.txt", data));
            EXPECT_TRUE(SFileCloseArchive(archive));
        }
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_CHECK_MD5, &archive));
        EXPECT_TRUE(FoundByMD5(archive, "one.txt", data));
        EXPECT_FALSE(FoundByMD5(archive, "one.txt", old));
        setting = 1;
        Bytes got;
        EXPECT_TRUE(ReadFile(archive, "one.txt", &got) && got == data);
        setting = saved;
        SFileCloseArchive(archive);
    }
}

// ---------------------------------------------------------------------------
// Kills and power losses

// The archives the crash tests start from, holding BeforeSession(8) with
// their MD5s kept: version 1 made through the API, and version 3 with an
// MD5 per 4096-byte block, its files signed by a first session.
std::string PristineImage(const VT::TemporaryFolder& folder, uint32_t version) {
    const Contents files = BeforeSession(8);
    const std::string path = folder / ("pristine" + std::to_string(version) + ".kpt");
    if (version == 1) {
        EXPECT_TRUE(MakeArchive(path, 1, files, k_InPlaceArchiveFlags | SFILE_CREATE_REPLACE));
        return VT::ReadFile(path);
    }
    EXPECT_TRUE(WriteFileBytes(path, Md5BlockImage(files)));
    HSARCHIVE archive = nullptr;
    EXPECT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE | k_InPlaceArchiveFlags, &archive));
    for (const auto& item : files) {
        if (item.second.empty())
            continue;
        HSFILE file = nullptr;
        EXPECT_EQ(SFileOpenFileEx(archive, item.first.c_str(), nullptr, SFILE_OPEN_FILE_WRITE, &file), 1);
        EXPECT_TRUE(System_Kapta::HSFileWrite(file, item.second.data(), 0, static_cast<int32_t>(item.second.size())));
        EXPECT_TRUE(SFileCloseFile(file));
    }
    EXPECT_TRUE(SFileCloseArchive(archive));
    return VT::ReadFile(path);
}

// What a crash asks of the archive at `path`: it opens (restored from its
// backup when its write-back never finished), every file of either set it
// holds reads as one of its two versions and a lookup by the MD5 of what it
// reads finds it, and a file both sets hold is there.
testing::AssertionResult OldOrNew(const std::string& path, const Contents& first, const Contents& second) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
        return testing::AssertionFailure() << "the archive does not open";
    testing::AssertionResult result = testing::AssertionSuccess();
    Contents names = first;
    names.insert(second.begin(), second.end());
    for (const auto& item : names) {
        const auto a = first.find(item.first), b = second.find(item.first);
        const bool inBoth = a != first.end() && b != second.end();
        HSFILE file = nullptr;
        if (SFileOpenFile(archive, item.first.c_str(), 0, &file) != 1) {
            if (inBoth)
                result = testing::AssertionFailure() << item.first << " is gone (error " << SFileGetLastError() << ")";
            continue;
        }
        SFileCloseFile(file);
        Bytes data;
        const bool read = ReadFile(archive, item.first, &data);
        const bool oneOfThem = (a != first.end() && data == a->second) || (b != second.end() && data == b->second);
        if (!read || !oneOfThem)
            result = testing::AssertionFailure() << item.first << " reads " << (read ? "other bytes" : "nothing");
        else if (!data.empty() && !FoundByMD5(archive, item.first, data))
            result = testing::AssertionFailure() << item.first << " is not found by its MD5";
    }
    SFileCloseArchive(archive);
    return result;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// How many counted operations a whole session takes on `image`.
int OperationsOf(const VT::TemporaryFolder& folder, const std::string& image, bool inPlace) {
    const std::string path = folder / "count.kpt";
    WriteBytes(path, image);
    if (!Vestrane::File::PushLayer(FaultLayer()))
        return 0;
    ArmFaults(-1, false);
    const bool ran = inPlace ? RunInPlaceSession(path) : RunSession(path);
    const int total = Plan().operations.load();
    Vestrane::File::PopLayer(FaultLayer());
    EXPECT_TRUE(ran);
    return total;
}

// A process rewriting files in place (and adding, replacing and removing
// others) is killed at every one of its writes, flushes and size changes in
// turn: each time every file reads as its old or its new content.
TEST(InPlaceCrashSafety, AKillAtAnyWriteLeavesEveryFileOldOrNew) {
    VT::TemporaryFolder folder("kptinplacekill");
    const Contents before = BeforeSession(8);
    const Contents after = AfterInPlaceSession(before);
    for (uint32_t version : {1u, 3u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string image = PristineImage(folder, version);
        const int total = OperationsOf(folder, image, true);
        ASSERT_GT(total, 10);
        for (int n = 0; n <= total; ++n) {
            SCOPED_TRACE("killed at operation " + std::to_string(n) + " of " + std::to_string(total));
            const std::string path = folder / ("k" + std::to_string(n) + ".kpt");
            WriteBytes(path, image);
            const int status = RunSessionProgram({"inplace", path, std::to_string(n)});
            EXPECT_EQ(status, n < total ? -SIGKILL : 0);
            EXPECT_TRUE(OldOrNew(path, before, after));
            std::remove(path.c_str());
        }
    }
}

// The power goes at every write point of an in-place session and of a moved
// one: the writes not yet synced are kept, dropped or torn at 512-byte
// sectors in any order (by the seed), and every file still reads as its old
// or its new content.
TEST(InPlaceCrashSafety, APowerLossAtAnyWriteLeavesEveryFileOldOrNew) {
    VT::TemporaryFolder folder("kptpowerloss");
    const Contents before = BeforeSession(8);
    struct Sweep {
        const char* session;
        uint32_t version;
    };
    for (const Sweep& sweep : {Sweep{"inplace", 3}, Sweep{"inplace", 1}, Sweep{"session", 1}}) {
        const bool inPlace = std::string(sweep.session) == "inplace";
        SCOPED_TRACE(std::string(sweep.session) + ", version " + std::to_string(sweep.version));
        const Contents after = inPlace ? AfterInPlaceSession(before) : AfterSession(before);
        const std::string image = PristineImage(folder, sweep.version);
        const int total = OperationsOf(folder, image, inPlace);
        ASSERT_GT(total, 10);
        for (int n = 0; n < total; ++n) {
            const uint32_t seed = 7919u * static_cast<uint32_t>(n) + sweep.version;
            SCOPED_TRACE("power cut at operation " + std::to_string(n) + " of " + std::to_string(total) + ", seed " +
                         std::to_string(seed));
            const std::string path = folder / ("p" + std::to_string(n) + ".kpt");
            WriteBytes(path, image);
            EXPECT_EQ(RunSessionProgram({"power", path, std::to_string(n), std::to_string(seed), sweep.session}), -SIGKILL);
            const bool unfinished = VT::ReadFile(path).compare(0, 4, std::string(4, '\0')) == 0 &&
                                    Vestrane::File::IsFile((path + ".writeCacheBackup").c_str());
            if (unfinished && n % 6 == 0) {
                // The power goes again while the opener restores it.
                const std::string copy = VT::ReadFile(path), backup = VT::ReadFile(path + ".writeCacheBackup");
                for (int m = 0;; ++m) {
                    WriteBytes(path, copy);
                    WriteBytes(path + ".writeCacheBackup", backup);
                    if (RunSessionProgram({"power", path, std::to_string(m), std::to_string(seed + m), "open"}) == 0)
                        break;
                    EXPECT_TRUE(OldOrNew(path, before, after)) << "restore cut at " << m;
                    ASSERT_LT(m, 50);
                }
            }
            EXPECT_TRUE(OldOrNew(path, before, after));
            std::remove(path.c_str());
            std::remove((path + ".writeCacheBackup").c_str());
        }
    }
}

// Every write, flush and size change of an in-place session fails in turn
// (from there on, as a full disk does, or that one alone): the session may
// end half done, and a rewrite that failed after its first byte rolls the
// archive back, but every file reads as its old or its new content.
TEST(InPlaceCrashSafety, EveryFailedWriteLeavesEveryFileOldOrNew) {
    VT::TemporaryFolder folder("kptinplacefault");
    const Contents before = BeforeSession(8);
    const Contents after = AfterInPlaceSession(before);
    const std::string image = PristineImage(folder, 3);
    const int total = OperationsOf(folder, image, true);
    ASSERT_TRUE(Vestrane::File::PushLayer(FaultLayer()));
    for (bool once : {false, true})
        for (int n = 0; n < total; ++n) {
            SCOPED_TRACE(std::string(once ? "only operation " : "from operation ") + std::to_string(n) + " of " +
                         std::to_string(total) + " failing");
            const std::string path = folder / ("f" + std::to_string(n) + ".kpt");
            WriteBytes(path, image);
            ArmFaults(n, false, once);
            testing::internal::CaptureStderr();
            RunInPlaceSession(path);
            testing::internal::GetCapturedStderr();
            ArmFaults(-1, false);
            EXPECT_TRUE(OldOrNew(path, before, after));
            std::remove(path.c_str());
            std::remove((path + ".writeCacheBackup").c_str());
        }
    Vestrane::File::PopLayer(FaultLayer());
}

// Kills at random points of many in-place sessions one after another on
// the same archive: each session starts from what the last one left.
TEST(InPlaceCrashSafety, KillsAtRandomPointsOfRepeatedSessions) {
    VT::TemporaryFolder folder("kptinplacerandom");
    const Contents before = BeforeSession(8);
    const Contents after = AfterInPlaceSession(before);
    const std::string image = PristineImage(folder, 3);
    const int total = OperationsOf(folder, image, true);
    std::mt19937 random(20261225);
    const std::string path = folder / "a.kpt";
    WriteBytes(path, image);
    for (int run = 0; run < 30; ++run) {
        const int n = static_cast<int>(random() % static_cast<uint32_t>(total + total / 4));
        SCOPED_TRACE("run " + std::to_string(run) + ", killed at operation " + std::to_string(n));
        const int status = RunSessionProgram({"inplace", path, std::to_string(n)});
        EXPECT_TRUE(status == -SIGKILL || status == 0 || status == 5) << status;
        ASSERT_TRUE(OldOrNew(path, before, after));
    }
}

// A smaller in-place rewrite gives up none of the file's room for good: a
// later one of the old size fits again, and one may grow into free runs
// behind the file, never into the next file.
TEST(InPlaceRewrite, ASmallerRewriteKeepsTheFilesRoom) {
    for (uint32_t entryFlags : {0u, kScomp}) {
        SCOPED_TRACE(entryFlags ? "sectored" : "raw");
        VT::TemporaryFolder folder("kptroom");
        const std::string path = folder / "a.kpt";
        const Bytes big = MakeData(Kind::Random, 30000, 1);
        const Bytes small = MakeData(Kind::Random, 10000, 2);
        const Bytes neighbour = MakeData(Kind::Text, 5000, 3);
        {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, k_InPlaceArchiveFlags, &archive));
            ASSERT_TRUE(AddFile(archive, "one.bin", big, entryFlags));
            ASSERT_TRUE(AddFile(archive, "two.txt", neighbour, entryFlags));
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        // Smaller, then the old size again, in one session and across two.
        for (bool oneSession : {true, false}) {
            SCOPED_TRACE(oneSession ? "one session" : "two sessions");
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE | k_InPlaceArchiveFlags, &archive));
            for (const Bytes* data : {&small, &big}) {
                HSFILE file = nullptr;
                ASSERT_EQ(SFileOpenFileEx(archive, "one.bin", nullptr, kRewriteInPlace, &file), 1);
                EXPECT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data->size())));
                EXPECT_TRUE(System_Kapta::HSFileWrite(file, data->data(), 0, static_cast<int32_t>(data->size())));
                EXPECT_TRUE(SFileCloseFile(file));
                if (!oneSession && data == &small) {
                    ASSERT_TRUE(SFileCloseArchive(archive));
                    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE | k_InPlaceArchiveFlags, &archive));
                }
            }
            // Larger than the room: refused, the neighbour untouched.
            const Bytes larger = MakeData(Kind::Random, 31000, 4);
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, "one.bin", nullptr, kRewriteInPlace, &file), 1);
            EXPECT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(larger.size())));
            EXPECT_FALSE(System_Kapta::HSFileWrite(file, larger.data(), 0, static_cast<int32_t>(larger.size())));
            SFileCloseFile(file);
            ASSERT_TRUE(SFileCloseArchive(archive));
            const Contents expected = {{"one.bin", big}, {"two.txt", neighbour}};
            EXPECT_TRUE(OldOrNew(path, expected, expected));
        }
    }
}

// ---------------------------------------------------------------------------
// What the restoring open trusts

// The archives of the restore tests: raw files side by side, version 1.
Contents FourFiles() {
    return {{"f0.bin", MakeData(Kind::Random, 6000, 11)},
            {"f1.bin", MakeData(Kind::Random, 7000, 12)},
            {"f2.bin", MakeData(Kind::Random, 8000, 13)},
            {"f3.bin", MakeData(Kind::Random, 5000, 14)}};
}
Contents ThreeOtherFiles() {
    return {{"f1.bin", MakeData(Kind::Random, 9000, 21)},
            {"f2.bin", MakeData(Kind::Random, 3000, 22)},
            {"f3.bin", MakeData(Kind::Random, 6500, 23)}};
}

struct StoredRun {
    int64_t offset;  // the archive starts at 0: file positions
    uint64_t size;
};

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Pristine {
    Bytes bytes;
    std::map<std::string, StoredRun> runs;
    uint64_t tail;
};

Pristine MakeRawArchive(const std::string& path, const Contents& files) {
    HSARCHIVE handle = nullptr;
    EXPECT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, k_InPlaceArchiveFlags, &handle));
    for (const auto& item : files)
        EXPECT_TRUE(AddFile(handle, item.first, item.second, 0));
    EXPECT_TRUE(SFileCloseArchive(handle));
    Pristine pristine;
    pristine.bytes = ToBytes(VT::ReadFile(path));
    EXPECT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    System_SFile::Archive* archive = System_SFile::GetArchivePtr(handle, false);
    EXPECT_TRUE(System_SFile::LoadTables(archive));
    for (const auto& item : files) {
        const uint32_t slot = System_SFile::LookupHashTable(archive, item.first.c_str(), true);
        const System_SFile::BlockEntry& e = archive->blockTable[archive->hashTable[slot].blockIndex];
        pristine.runs[item.first] = {e.offset, e.storedSize};
    }
    pristine.tail = System_SFile::BackupTailPosition(archive);
    SFileCloseArchive(handle);
    return pristine;
}

Bytes Slice(const Bytes& bytes, const StoredRun& run) {
    return Bytes(bytes.begin() + run.offset, bytes.begin() + run.offset + static_cast<long>(run.size));
}

void Flip(Bytes* bytes, size_t at) { (*bytes)[at] ^= 0x10; }

// What a kill leaves of a session that rewrote f1 and f2 in place (f2
// through one handle, first to half its size, then whole): the archive and
// its backup as they lie on disk just before the write-back.
struct Unfinished {
    Pristine pristine;
    Bytes archive;
    Bytes backup;
};

Unfinished KilledInPlaceSession(const VT::TemporaryFolder& folder, const std::string& name, const Contents& files) {
    const std::string path = folder / name;
    Unfinished u;
    u.pristine = MakeRawArchive(path, files);
    HSARCHIVE archive = nullptr;
    EXPECT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE | k_InPlaceArchiveFlags, &archive));
    EXPECT_TRUE(RewriteInPlace(archive, "f1.bin", MakeData(Kind::Random, files.at("f1.bin").size(), 99)));
    HSFILE file = nullptr;
    EXPECT_EQ(SFileOpenFileEx(archive, "f2.bin", nullptr, kRewriteInPlace, &file), 1);
    for (const size_t size : {files.at("f2.bin").size() / 2, files.at("f2.bin").size()}) {
        const Bytes data = MakeData(Kind::Random, size, 98);
        EXPECT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(size)));
        EXPECT_TRUE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(size)));
    }
    EXPECT_TRUE(SFileCloseFile(file));
    u.archive = ToBytes(VT::ReadFile(path));
    u.backup = ToBytes(VT::ReadFile(path + ".writeCacheBackup"));
    EXPECT_TRUE(SFileCloseArchive(archive));
    return u;
}

// Opens `archive` beside `backup` (none when empty) in a fresh folder: when
// `restored`, the archive must come back byte for byte as `pristine` and the
// backup go; otherwise the open must fail with a clear error and leave both
// files as they were.
testing::AssertionResult OpenAfterKill(const Bytes& archive, const Bytes& backup, bool restored,
                                       const Bytes& pristine) {
    VT::TemporaryFolder folder("kptrestore");
    const std::string path = folder / "a.kpt";
    const std::string backupPath = path + ".writeCacheBackup";
    WriteFileBytes(path, archive);
    WriteFileBytes(backupPath, backup);
    HSARCHIVE handle = nullptr;
    const bool opened = SFileOpenArchive(path.c_str(), 0, 0, &handle);
    const Vestrane::Debug::ErrorEntry* top = Vestrane::Debug::ErrorStack();
    const std::string error = top && top->text ? top->text : "";
    const uint32_t code = SFileGetLastError();
    if (opened)
        SFileCloseArchive(handle);
    // A size far from both is not read back.
    const uint64_t size = std::filesystem::file_size(path);
    if (size != archive.size() && size != pristine.size())
        return testing::AssertionFailure() << "the archive file is now " << size << " bytes";
    const Bytes now = ToBytes(VT::ReadFile(path));
    if (restored) {
        if (!opened)
            return testing::AssertionFailure() << "not restored: " << error;
        if (now != pristine)
            return testing::AssertionFailure() << "restored to other bytes";
        if (Vestrane::File::IsFile(backupPath.c_str()))
            return testing::AssertionFailure() << "the backup is still there";
        return testing::AssertionSuccess();
    }
    if (opened)
        return testing::AssertionFailure() << "the archive opened" << (now == pristine ? ", restored" : ", changed");
    if (code != 1006 || error.rfind("SFileOpenArchive - " + path + " - ", 0) != 0)
        return testing::AssertionFailure() << "error " << code << ": " << error;
    if (now != archive || ToBytes(VT::ReadFile(backupPath)) != backup)
        return testing::AssertionFailure() << "a file changed: " << error;
    return testing::AssertionSuccess() << error;
}

// A backup is checked against its archive and its journal checked whole
// before a byte is restored: a record past the archive as it was prepared,
// over another file's run, or damaged before the journal's last record, and
// the backup of another archive are refused, with both files left as they
// are. A torn last record is dropped: its rewrite never wrote.
TEST(RestoringOpen, ABackupIsCheckedBeforeAnyByteIsRestored) {
    VT::TemporaryFolder folder("kpttrust");
    const Unfinished u = KilledInPlaceSession(folder, "a.kpt", FourFiles());
    const Unfinished other = KilledInPlaceSession(folder, "b.kpt", ThreeOtherFiles());
    const std::vector<JournalEntry> entries = JournalEntries(u.backup);
    // The opening record, f1's, then f2's.
    ASSERT_GE(entries.size(), 3u);
    ASSERT_EQ(entries[1].position, u.pristine.runs.at("f1.bin").offset);
    const uint32_t tag = entries[0].tag;
    const uint32_t next = entries.back().sequence + 1;
    const StoredRun f3 = u.pristine.runs.at("f3.bin");
    auto journal = [&](const std::function<void(std::vector<JournalEntry>*)>& change) {
        std::vector<JournalEntry> changed = entries;
        change(&changed);
        return WithJournal(u.backup, changed);
    };
    auto flipped = [&](size_t at) {
        Bytes backup = u.backup;
        Flip(&backup, at);
        return backup;
    };
    auto further = [&](int64_t position, const Bytes& saved) {
        return journal([&](std::vector<JournalEntry>* e) { e->push_back({0, next, position, tag, saved}); });
    };
    const Bytes f3Bytes = Slice(u.pristine.bytes, f3);
    Bytes torn = further(f3.offset, f3Bytes);
    torn.resize(torn.size() - 1000);
    Bytes headless = further(f3.offset, f3Bytes);
    std::fill(headless.begin() + static_cast<long>(headless.size() - Align32(32 + f3Bytes.size())),
              headless.begin() + static_cast<long>(headless.size() - Align32(32 + f3Bytes.size()) + 32), 0);
    // f1's record as two: the second starts inside f1's run, as a writer
    // that saves each version from where the last one stopped writes them.
    const Bytes splitJournal = journal([](std::vector<JournalEntry>* e) {
        JournalEntry rest = (*e)[1];
        const size_t half = rest.bytes.size() / 2;
        rest.position += static_cast<int64_t>(half);
        rest.bytes.erase(rest.bytes.begin(), rest.bytes.begin() + static_cast<long>(half));
        (*e)[1].bytes.resize(half);
        e->insert(e->begin() + 2, rest);
        for (size_t i = 0; i < e->size(); ++i)
            (*e)[i].sequence = static_cast<uint32_t>(i);
    });
    Bytes lost = u.backup;
    std::fill(lost.begin() + static_cast<long>(entries[0].at), lost.begin() + static_cast<long>(entries[0].at) + 32, 0);
    struct Case {
        const char* what;
        Bytes backup;
        bool restored;
    };
    const Case cases[] = {
        {"as written", u.backup, true},
        {"a record that starts inside its file's run", splitJournal, true},
        {"a flipped byte in the first record's bytes", flipped(entries[1].at + 32 + 5), false},
        {"a flipped byte in the first record's head", flipped(entries[1].at + 9), false},
        {"the opening record's head lost", lost, false},
        {"a flipped byte in the tail", flipped(32 + 44 + 3), false},
        {"a further record at 2^40", further(int64_t{1} << 40, Bytes(4096, 7)), false},
        {"a further record at 2^62", further(int64_t{1} << 62, Bytes(4096, 7)), false},
        {"the first record reaching over the next file's run",
         journal([](std::vector<JournalEntry>* e) { (*e)[1].bytes.insert((*e)[1].bytes.end(), 100, 0xEE); }), false},
        {"the backup of another archive", other.backup, false},
        {"a torn last record", torn, true},
        {"a last record whose head never landed", headless, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(OpenAfterKill(u.archive, c.backup, c.restored, u.pristine.bytes));
    }
}

// Backups written before the journal had an opening record: the same checks
// as far as such a backup allows. What a legacy record saves past the
// archive's end is left out (that writer saved up to the file's end).
TEST(RestoringOpen, LegacyJournalsAreReadAsSafelyAsTheyCanBe) {
    VT::TemporaryFolder folder("kptlegacy");
    const Pristine p = MakeRawArchive(folder / "a.kpt", FourFiles());
    const Pristine q = MakeRawArchive(folder / "b.kpt", ThreeOtherFiles());
    const StoredRun f1 = p.runs.at("f1.bin"), f2 = p.runs.at("f2.bin"), f3 = p.runs.at("f3.bin");
    ASSERT_EQ(f1.offset + static_cast<int64_t>(f1.size), f2.offset) << "f1 and f2 lie side by side";
    // What the kill left: a zero signature, the tail written over, f1 and f2
    // rewritten in place.
    Bytes broken = p.bytes;
    std::fill(broken.begin(), broken.begin() + 4, 0);
    std::fill(broken.begin() + static_cast<long>(p.tail), broken.end(), 0xAB);
    for (const StoredRun& run : {f1, f2})
        std::fill(broken.begin() + run.offset, broken.begin() + run.offset + static_cast<long>(run.size), 0xCD);
    const int64_t end = static_cast<int64_t>(p.bytes.size());
    auto backup = [&](const std::vector<Bytes>& records) {
        Bytes b = BackupOf(p.bytes, 0, 44, static_cast<int64_t>(p.tail), end);
        for (const Bytes& r : records)
            b.insert(b.end(), r.begin(), r.end());
        return b;
    };
    const Bytes r1 = LegacyRecord(f1.offset, Slice(p.bytes, f1));
    const Bytes r2 = LegacyRecord(f2.offset, Slice(p.bytes, f2));
    Bytes r1Flipped = r1, r1Length = r1;
    Flip(&r1Flipped, 24 + 10);
    Flip(&r1Length, 5);
    Bytes r1Over = Slice(p.bytes, f1);
    r1Over.insert(r1Over.end(), 100, 0xEE);
    Bytes r3Torn = LegacyRecord(f3.offset, Slice(p.bytes, f3));
    r3Torn.resize(r3Torn.size() / 2);
    Bytes otherBackup = BackupOf(q.bytes, 0, 44, static_cast<int64_t>(q.tail), static_cast<int64_t>(q.bytes.size()));
    for (const char* name : {"f1.bin", "f2.bin"}) {
        const Bytes r = LegacyRecord(q.runs.at(name).offset, Slice(q.bytes, q.runs.at(name)));
        otherBackup.insert(otherBackup.end(), r.begin(), r.end());
    }
    struct Case {
        const char* what;
        Bytes backup;
        bool restored;
    };
    const Case cases[] = {
        {"as the legacy writer wrote it", backup({r1, r2}), true},
        {"a flipped byte in the first record's bytes", backup({r1Flipped, r2}), false},
        {"a flipped byte in the first record's length", backup({r1Length, r2}), false},
        {"a further record at 2^40", backup({r1, r2, LegacyRecord(int64_t{1} << 40, Bytes(4096, 7))}), true},
        {"a further record at 2^62", backup({r1, r2, LegacyRecord(int64_t{1} << 62, Bytes(4096, 7))}), true},
        {"a record saving bytes past the archive's end", backup({r1, r2, LegacyRecord(end - 10, Bytes(4096, 7))}),
         true},
        {"the first record reaching over the next file's run", backup({LegacyRecord(f1.offset, r1Over), r2}), false},
        {"the backup of another archive", otherBackup, false},
        {"a torn last record", backup({r1, r2, r3Torn}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(OpenAfterKill(broken, c.backup, c.restored, p.bytes));
    }
}

} // namespace
