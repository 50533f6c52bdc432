// Archives in a temporary folder changed and written back: files created,
// replaced and removed, the hash table grown, the listfile and attributes
// written, and the crash safety of preparation and write-back (every write
// failed in turn, and the process killed at every write).

#include "packages/kapta/SFileModify.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFileListfile.h"
#include "packages/kapta/SFilePackedTables.h"
#include "packages/kapta/SessionProgram.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"

namespace {

using namespace KaptaTest;
using System_SFile::Archive;
using Bytes = std::vector<uint8_t>;
namespace VT = Vestrane::Test;

constexpr uint32_t kScomp = Kapta::KPT_COMPRESSED_SCOMP;

struct OpenArchive {
    HSARCHIVE handle = nullptr;
    OpenArchive(const std::string& path, uint32_t flags) { EXPECT_TRUE(SFileOpenArchive(path.c_str(), 0, flags, &handle)); }
    ~OpenArchive() {
        if (handle)
            SFileCloseArchive(handle);
    }
    bool Close() {
        const bool ok = SFileCloseArchive(handle);
        handle = nullptr;
        return ok;
    }
    // The record with its tables loaded.
    Archive* Record() {
        Archive* archive = System_SFile::GetArchivePtr(handle, false);
        if (archive)
            System_SFile::LoadTables(archive);
        return archive;
    }
};

Contents ReadBack(const std::string& path, const Contents& expected, uint32_t flags = 0) {
    OpenArchive archive(path, flags);
    Contents found;
    for (const auto& item : expected) {
        Bytes data;
        if (ReadFile(archive.handle, item.first, &data))
            found[item.first] = data;
    }
    return found;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return Vestrane::File::Exists(path.c_str()) == Vestrane::File::Kind::file; }

TEST(ArchiveWriting, FoldersOfFilesRoundTripInEveryFormAndVersion) {
    VT::TemporaryFolder folder("kptwrite");
    struct Form {
        uint32_t flags;
        std::vector<uint16_t> types;
    };
    const Form forms[] = {
        {0, {}},
        {kScomp, {}},
        {kScomp | Kapta::KPT_FILE_SINGLESECTOR, {}},
        {kScomp, {0x10}},
        {kScomp, {0x12}},
        {kScomp, {0x20, 0x22, 0x30}},
        {kScomp, {0x0102, 0x10}},
    };
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 65536 + 3, 200000};
    for (uint32_t version : {0u, 1u, 3u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string path = folder / ("v" + std::to_string(version) + ".kpt");
        HSARCHIVE handle = nullptr;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), version, 3, 0, &handle));
        Archive* record = System_SFile::GetArchivePtr(handle, false);
        Contents files;
        int n = 0;
        for (const Form& form : forms) {
            record->compressionTypes.assign(form.types.begin(), form.types.end());
            for (size_t size : sizes) {
                const std::string name = "dir" + std::to_string(n % 3) + "\\f" + std::to_string(n) + ".dat";
                files[name] = MakeData(static_cast<Kind>(n % 5), size, static_cast<uint32_t>(n));
                ASSERT_TRUE(AddFile(handle, name, files[name], form.flags, 3000 + n * 17)) << name;
                ++n;
            }
        }
        ASSERT_TRUE(SFileCloseArchive(handle));
        EXPECT_FALSE(Exists(path + ".writeCacheBackup"));
        EXPECT_EQ(ReadBack(path, files), files);
        {
            OpenArchive archive(path, 0);
            Archive* a = archive.Record();
            for (const System_SFile::BlockEntry& e : a->blockTable)
                EXPECT_TRUE(e.flags & System_SFile::k_FileExists);
            const uint64_t packedAt = System_SFile::Load64(a->header + System_SFile::k_HdrHashEntryTablePos);
            EXPECT_EQ(packedAt != 0, version == 3);
            // The listfile names every file once.
            Bytes listfile;
            ASSERT_TRUE(ReadFile(archive.handle, "(listfile)", &listfile));
            std::string expected;
            for (const auto& item : files)
                expected += item.first + "\r\n";
            EXPECT_EQ(std::string(listfile.begin(), listfile.end()), expected);
        }
        if (version == 3) {
            // Read through the packed tables: the same files.
            EXPECT_EQ(ReadBack(path, files, SFILE_OPEN_PACKED_TABLES), files);
            OpenArchive packed(path, SFILE_OPEN_PACKED_TABLES);
            EXPECT_NE(packed.Record()->newHashTable, nullptr);
        }
    }
}

TEST(ArchiveWriting, CreatingNamesTwiceReplacingAndRefusedNames) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "a.kpt";
    HSARCHIVE handle = nullptr;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &handle));
    const Bytes one = MakeData(Kind::Text, 100), two = MakeData(Kind::Random, 300);
    ASSERT_TRUE(AddFile(handle, "x\\same.txt", one, 0));
    EXPECT_FALSE(AddFile(handle, "X/SAME.TXT", two, 0));
    ASSERT_TRUE(AddFile(handle, "X/SAME.TXT", two, Kapta::KPT_ADD_REPLACE));
    HSFILE file = nullptr;
    for (const char* bad : {"line\nfeed", "carriage\rreturn", ""}) {
        EXPECT_FALSE(SFileCreateFile(handle, bad, 10, 0, &file)) << bad;
        EXPECT_EQ(file, nullptr);
    }
    EXPECT_FALSE(SFileCreateFile(handle, "x", 10, 0x10, &file));  // not an entry flag
    EXPECT_FALSE(SFileCreateFile(handle, std::string(System_SFile::k_ListfileBufferSize, 'n').c_str(), 1, 0, &file));
    ASSERT_TRUE(SFileCloseArchive(handle));
    Bytes back;
    OpenArchive archive(path, 0);
    ASSERT_TRUE(ReadFile(archive.handle, "x\\same.txt", &back));
    EXPECT_EQ(back, two);
    Bytes listfile;
    ASSERT_TRUE(ReadFile(archive.handle, "(listfile)", &listfile));
    EXPECT_EQ(std::string(listfile.begin(), listfile.end()), "X/SAME.TXT\r\n");
}

TEST(ArchiveWriting, AFourthFileGrowsAFourSlotTable) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "a.kpt";
    HSARCHIVE handle = nullptr;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &handle));
    Archive* record = System_SFile::GetArchivePtr(handle, false);
    ASSERT_EQ(record->hashTable.size(), 4u);
    Contents files;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i);
        files[name] = MakeData(Kind::Text, 50 + i, i);
        ASSERT_TRUE(AddFile(handle, name, files[name], 0));
        // It grows once three quarters of its slots are taken.
        EXPECT_EQ(record->hashTable.size(), i < 3 ? 4u : 65536u);
    }
    ASSERT_TRUE(SFileCloseArchive(handle));
    EXPECT_EQ(ReadBack(path, files), files);
    OpenArchive archive(path, 0);
    // Write-back sized the table for the files again.
    EXPECT_EQ(archive.Record()->hashTable.size(), System_SFile::HashTableSizeForFiles(6u));
}

// Write-back resizes the table for its files through GrowHashTable: held to
// the entry limit readers take, like an insertion's growth (a table of 2^25
// slots would be refused by the next open).
TEST(ArchiveWriting, AHashTableNeverGrowsPastTheLimitReadersTake) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "a.kpt";
    HSARCHIVE handle = nullptr;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &handle));
    ASSERT_TRUE(AddFile(handle, "f", MakeData(Kind::Text, 50, 1), 0));
    Archive* record = System_SFile::GetArchivePtr(handle, false);
    EXPECT_FALSE(System_SFile::GrowHashTable(record, 1u << 25));
    EXPECT_EQ(record->hashTable.size(), 4u);
    EXPECT_TRUE(System_SFile::GrowHashTable(record, 1u << 10));
    EXPECT_EQ(record->hashTable.size(), 1u << 10);
    ASSERT_TRUE(SFileCloseArchive(handle));
}

// The backup's entry in its folder is made durable before the signature is
// zeroed (and after the backup goes): the folder sync answers for an
// existing folder and refuses a missing one, and preparation still writes
// the backup beside the archive.
TEST(ArchiveWriting, TheBackupsFolderIsSynced) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "a.kpt";
    EXPECT_FALSE(System_SFile::SyncFolderOf((folder / "missing/a.kpt").c_str()));
    EXPECT_FALSE(System_SFile::SyncFolderOf(""));
    HSARCHIVE handle = nullptr;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &handle));
    EXPECT_TRUE(System_SFile::SyncFolderOf(path.c_str()));
    ASSERT_TRUE(AddFile(handle, "f", MakeData(Kind::Text, 50, 1), 0));
    EXPECT_EQ(Vestrane::File::Exists((path + ".writeCacheBackup").c_str()), Vestrane::File::Kind::file);
    ASSERT_TRUE(SFileCloseArchive(handle));
    EXPECT_NE(Vestrane::File::Exists((path + ".writeCacheBackup").c_str()), Vestrane::File::Kind::file);
}

TEST(ArchiveWriting, RemovedSlotsBecomeEmptyOrDeletedByTheirNeighbour) {
    Archive archive;
    archive.hashTable.assign(8, System_SFile::HashSlot{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0xFF, 0xFFFFFFFF});
    // Two names in one chain: the first's next slot is used, the second's is
    // empty.
    const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
    const char* first = nullptr;
    const char* second = nullptr;
    for (const char* a : names)
        for (const char* b : names)
            if (a != b && !first && (System_SFile::HashName(a, 0) & 7) == (System_SFile::HashName(b, 0) & 7)) {
                first = a;
                second = b;
            }
    ASSERT_NE(first, nullptr);
    System_SFile::BlockEntry entry{};
    entry.flags = System_SFile::k_FileExists;
    entry.offset = 100;
    archive.writeCursor = 200;
    ASSERT_TRUE(System_SFile::InsertHashEntry(&archive, first, entry, 0));
    ASSERT_TRUE(System_SFile::InsertHashEntry(&archive, second, entry, 1));
    const uint32_t a = System_SFile::LookupHashTable(&archive, first, true);
    const uint32_t b = System_SFile::LookupHashTable(&archive, second, true);
    ASSERT_EQ(b, (a + 1) % 8);
    ASSERT_TRUE(System_SFile::RemoveHashEntry(&archive, first, System_SFile::k_NotFound));
    EXPECT_EQ(archive.hashTable[a].blockIndex, System_SFile::k_SlotDeleted);
    EXPECT_EQ(System_SFile::LookupHashTable(&archive, second, true), b);  // still reached past it
    ASSERT_TRUE(System_SFile::RemoveHashEntry(&archive, second, System_SFile::k_NotFound));
    EXPECT_EQ(archive.hashTable[b].blockIndex, System_SFile::k_SlotEmpty);
    EXPECT_EQ(archive.blockTable[0].flags & System_SFile::k_FileExists, 0u);
    EXPECT_FALSE(System_SFile::RemoveHashEntry(&archive, "absent", System_SFile::k_NotFound));
    // Compaction drops both entries and clears the slot still pointing at one.
    archive.hashTable[a].blockIndex = 1;
    System_SFile::CompactBlockTable(&archive);
    EXPECT_TRUE(archive.blockTable.empty());
    EXPECT_EQ(archive.hashTable[a].blockIndex, System_SFile::k_SlotDeleted);
}

TEST(ArchiveWriting, RemovedFilesAreGoneAndTheRestReadBack) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "a.kpt";
    const Contents before = BeforeSession(12);
    ASSERT_TRUE(MakeArchive(path, 1, before));
    ASSERT_TRUE(RunSession(path));
    const Contents after = AfterSession(before);
    EXPECT_EQ(ReadBack(path, after), after);
    OpenArchive archive(path, 0);
    HSFILE file = nullptr;
    EXPECT_EQ(SFileOpenFile(archive.handle, RemovedBySession().c_str(), 0, &file), 0);
    EXPECT_EQ(SFileGetLastError(), 2u);
    for (const System_SFile::BlockEntry& e : archive.Record()->blockTable)
        EXPECT_TRUE(e.flags & System_SFile::k_FileExists);
    // Removing through a null archive or by loose name is refused.
    EXPECT_EQ(System_SFile::RemoveFile(nullptr, "x", 0), System_SFile::k_RemoveFailed);
    EXPECT_EQ(SFileGetLastError(), 87u);
    EXPECT_EQ(System_SFile::RemoveFile(archive.handle, "x", 0x2), System_SFile::k_RemoveFailed);
}

TEST(ArchiveWriting, TheBackupOfAVersion0ArchiveHoldsItsHeaderAndTail) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "v0.kpt";
    ASSERT_TRUE(MakeArchive(path, 0, BeforeSession(5)));
    const std::string bytes = VT::ReadFile(path);
    OpenArchive archive(path, SFILE_OPEN_WRITE);
    Archive* record = archive.Record();
    ASSERT_TRUE(System_SFile::LoadTables(record));
    const uint64_t tail = System_SFile::BackupTailPosition(record);
    // The listfile is the lowest special file; write-back puts it first.
    const uint32_t slot = System_SFile::LookupHashTable(record, "(listfile)", true);
    ASSERT_NE(slot, System_SFile::k_NotFound);
    EXPECT_EQ(tail, static_cast<uint64_t>(record->blockTable[record->hashTable[slot].blockIndex].offset));
    ASSERT_TRUE(System_SFile::PrepareArchiveForWrite(record));
    const std::string backup = VT::ReadFile(path + ".writeCacheBackup");
    ASSERT_GE(backup.size(), 32u);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(backup.data());
    EXPECT_EQ(System_SFile::Load64(b), 0u);
    EXPECT_EQ(System_SFile::Load32(b + 8), 32u);
    EXPECT_EQ(System_SFile::Load64(b + 16), tail);
    EXPECT_EQ(System_SFile::Load32(b + 24), bytes.size() - tail);
    // Then the journal's opening record (a head and 16 bytes), at the first
    // multiple of 32 after the tail.
    const size_t covered = 32 + 32 + bytes.size() - tail;
    EXPECT_EQ(backup.size(), ((covered + 31) & ~size_t{31}) + 48);
    EXPECT_EQ(backup.compare(32, 32, bytes, 0, 32), 0);
    EXPECT_EQ(backup.compare(64, covered - 64, bytes, tail, std::string::npos), 0);
    // The signature is zero on disk until write-back.
    EXPECT_EQ(VT::ReadFile(path).compare(0, 4, std::string(4, '\0')), 0);
    EXPECT_TRUE(archive.Close());
    EXPECT_FALSE(Exists(path + ".writeCacheBackup"));
    EXPECT_EQ(VT::ReadFile(path).compare(0, 4, bytes, 0, 4), 0);
}

TEST(ArchiveWriting, VersionTwoIsRefusedBeforeAnyWrite) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "v1.kpt";
    ASSERT_TRUE(MakeArchive(path, 1, BeforeSession(2)));
    OpenArchive archive(path, SFILE_OPEN_WRITE);
    Archive* record = archive.Record();
    System_SFile::Store16(record->header + System_SFile::k_HdrVersion, 2);
    const std::string bytes = VT::ReadFile(path);
    EXPECT_FALSE(System_SFile::PrepareArchiveForWrite(record));
    EXPECT_EQ(VT::ReadFile(path), bytes);
    EXPECT_FALSE(Exists(path + ".writeCacheBackup"));
    System_SFile::Store16(record->header + System_SFile::k_HdrVersion, 1);
}

TEST(ArchiveWriting, AttributesSurviveAndAllZeroWritesNone) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "a.kpt";
    ASSERT_TRUE(MakeArchive(path, 1, BeforeSession(4)));
    {
        OpenArchive archive(path, 0);
        HSFILE file = nullptr;
        EXPECT_EQ(SFileOpenFile(archive.handle, "(attributes)", 0, &file), 0);
    }
    uint8_t md5[16];
    for (int i = 0; i < 16; ++i)
        md5[i] = static_cast<uint8_t>(0xA0 + i);
    {
        OpenArchive archive(path, SFILE_OPEN_WRITE);
        ASSERT_TRUE(AddFile(archive.handle, "extra", MakeData(Kind::Text, 10), 0));
        Archive* record = archive.Record();
        for (uint32_t i = 0; i < record->blockTable.size(); ++i) {
            System_SFile::BlockEntry& e = record->blockTable[i];
            if (!(e.flags & System_SFile::k_FileExists))
                continue;
            e.crc32 = 0x1000 + i;
            e.fileTime = 0x01D0000000000000ull + i;
            std::memcpy(e.md5, md5, 16);
            e.delta = i % 2;
        }
        ASSERT_TRUE(archive.Close());
    }
    OpenArchive archive(path, 0);
    Archive* record = archive.Record();
    ASSERT_TRUE(System_SFile::LoadTables(record));
    int checked = 0;
    for (const auto& name : {"data\\file0.bin", "data\\file3.bin", "extra"}) {
        const uint32_t slot = System_SFile::LookupHashTable(record, name, true);
        ASSERT_NE(slot, System_SFile::k_NotFound);
        const System_SFile::BlockEntry& e = record->blockTable[record->hashTable[slot].blockIndex];
        EXPECT_GE(e.crc32, 0x1000u);
        EXPECT_EQ(e.fileTime - 0x01D0000000000000ull, e.crc32 - 0x1000u);
        EXPECT_EQ(std::memcmp(e.md5, md5, 16), 0);
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

FileSpec Stored(const std::string& name, const Bytes& data) {
    FileSpec spec;
    spec.name = name;
    spec.data = data;
    return spec;
}

TEST(ArchiveWriting, AForeignListfileWithRepeatsAndItsOwnNameIsWrittenBackClean) {
    VT::TemporaryFolder folder("kptwrite");
    const std::string path = folder / "foreign.kpt";
    ArchiveBuilder builder;
    builder.version = 3;
    const Bytes a = MakeData(Kind::Text, 5000, 1), b = MakeData(Kind::Random, 700, 2);
    builder.files.push_back(Stored("a.txt", a));
    builder.files.push_back(Stored("dir\\b.bin", b));
    const std::string text = "a.txt\r\nA.TXT\r\n(listfile)\r\ndir\\b.bin\r\ndir/B.BIN\r\na.txt\r\nmissing\r\n";
    builder.files.push_back(Stored("(listfile)", Bytes(text.begin(), text.end())));
    // Attributes of a size no flags explain: read as none, the archive
    // stays usable.
    Bytes attributes(8 + 5, 0);
    attributes[0] = 100;
    attributes[4] = 1;
    builder.files.push_back(Stored("(attributes)", attributes));
    ASSERT_TRUE(WriteFileBytes(path, builder.Build()));
    testing::internal::CaptureStderr();
    bool closed = false;
    {
        OpenArchive archive(path, SFILE_OPEN_WRITE);
        ASSERT_TRUE(AddFile(archive.handle, "c.dat", MakeData(Kind::Zeros, 100), kScomp));
        // A caller's own "(listfile)" gives way to the one write-back writes.
        ASSERT_TRUE(AddFile(archive.handle, "(listfile)", MakeData(Kind::Text, 30), 0));
        closed = archive.Close();
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed) << messages;
    EXPECT_NE(messages.find("Unable to read extra attributes"), std::string::npos);
    EXPECT_NE(messages.find("Listfile references unknown file \"missing\"!"), std::string::npos);
    OpenArchive archive(path, SFILE_OPEN_PACKED_TABLES);
    Bytes listfile, back;
    ASSERT_TRUE(ReadFile(archive.handle, "(listfile)", &listfile));
    EXPECT_EQ(std::string(listfile.begin(), listfile.end()), "a.txt\r\nc.dat\r\ndir\\b.bin\r\n");
    ASSERT_TRUE(ReadFile(archive.handle, "A.TXT", &back));
    EXPECT_EQ(back, a);
    ASSERT_TRUE(ReadFile(archive.handle, "dir/b.bin", &back));
    EXPECT_EQ(back, b);
    EXPECT_NE(archive.Record()->newHashTable, nullptr);
}

// ---------------------------------------------------------------------------
// Crash safety

TEST(ArchiveCrashSafety, EveryFailedWriteOrFlushLeavesTheOldOrTheNewArchive) {
    VT::TemporaryFolder folder("kptfault");
    const Contents before = BeforeSession(6);
    const Contents after = AfterSession(before);
    const std::string pristine = folder / "pristine.kpt";
    ASSERT_TRUE(MakeArchive(pristine, 3, before));
    const std::string original = VT::ReadFile(pristine);
    ASSERT_TRUE(Vestrane::File::PushLayer(FaultLayer()));
    int sawOld = 0, sawNew = 0;
    for (int n = 0;; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        const std::string path = folder / ("a" + std::to_string(n) + ".kpt");
        WriteBytes(path, original);
        ArmFaults(n, false);
        testing::internal::CaptureStderr();
        const bool completed = RunSession(path);
        testing::internal::GetCapturedStderr();
        const bool reached = Plan().operations.load() > n;
        ArmFaults(-1, false);
        const int which = WhichContents(path, before, after);
        EXPECT_NE(which, -1);
        (which == 0 ? sawOld : sawNew) += 1;
        if (!reached) {
            EXPECT_TRUE(completed);
            EXPECT_EQ(which, 1);
            break;
        }
        ASSERT_LT(n, 400);
    }
    Vestrane::File::PopLayer(FaultLayer());
    EXPECT_GT(sawOld, 5);
    EXPECT_GT(sawNew, 0);
}

TEST(ArchiveCrashSafety, ASingleFailedWriteOrFlushNeverLeavesAnUnreadableArchive) {
    // One operation fails and the rest go through: the session may end half
    // done, but the header never points at tables that were not written.
    VT::TemporaryFolder folder("kptfault");
    const Contents before = BeforeSession(6);
    const Contents after = AfterSession(before);
    const std::string pristine = folder / "pristine.kpt";
    ASSERT_TRUE(MakeArchive(pristine, 1, before));
    const std::string original = VT::ReadFile(pristine);
    ASSERT_TRUE(Vestrane::File::PushLayer(FaultLayer()));
    for (int n = 0;; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        const std::string path = folder / ("a" + std::to_string(n) + ".kpt");
        WriteBytes(path, original);
        ArmFaults(n, false, true);
        testing::internal::CaptureStderr();
        RunSession(path);
        testing::internal::GetCapturedStderr();
        const bool reached = Plan().operations.load() > n;
        ArmFaults(-1, false);
        EXPECT_TRUE(EveryFileIsOneOfItsVersions(path, before, after));
        if (!reached)
            break;
        ASSERT_LT(n, 400);
    }
    Vestrane::File::PopLayer(FaultLayer());
}

int RunHelper(const std::string& mode, const std::string& path, int killAt) {
    return RunSessionProgram({mode, path, std::to_string(killAt)});
}

TEST(ArchiveCrashSafety, AKillAtAnyWriteLeavesTheOldOrTheNewArchive) {
    VT::TemporaryFolder folder("kptkill");
    const Contents before = BeforeSession(6);
    const Contents after = AfterSession(before);
    const std::string pristine = folder / "pristine.kpt";
    ASSERT_TRUE(MakeArchive(pristine, 1, before));
    const std::string original = VT::ReadFile(pristine);
    int killed = 0;
    for (int n = 0;; ++n) {
        SCOPED_TRACE("killed at operation " + std::to_string(n));
        const std::string path = folder / ("a" + std::to_string(n) + ".kpt");
        WriteBytes(path, original);
        const int status = RunHelper("session", path, n);
        if (status == 0) {
            EXPECT_EQ(WhichContents(path, before, after), 1);
            break;
        }
        ASSERT_EQ(status, -SIGKILL);
        ++killed;
        const bool unfinished = Exists(path + ".writeCacheBackup") && VT::ReadFile(path).compare(0, 4, std::string(4, '\0')) == 0;
        if (unfinished && n % 3 == 0) {
            // Killed again while the opener restores it: still the old one.
            const std::string copy = VT::ReadFile(path), backup = VT::ReadFile(path + ".writeCacheBackup");
            for (int m = 0;; ++m) {
                WriteBytes(path, copy);
                WriteBytes(path + ".writeCacheBackup", backup);
                if (RunHelper("open", path, m) == 0)
                    break;
                EXPECT_EQ(WhichContents(path, before, after), 0) << "restore killed at " << m;
                ASSERT_LT(m, 50);
            }
        }
        const int which = WhichContents(path, before, after);
        EXPECT_NE(which, -1);
        ASSERT_LT(n, 400);
    }
    EXPECT_GT(killed, 5);
}

TEST(ArchiveCrashSafety, KillsAtRandomWritesOfALargeSession) {
    VT::TemporaryFolder folder("kptkill");
    const Contents before = BeforeSession(150);
    const Contents after = AfterSession(before);
    const std::string pristine = folder / "pristine.kpt";
    ASSERT_TRUE(MakeArchive(pristine, 3, before));
    const std::string original = VT::ReadFile(pristine);
    // How many operations a whole session takes.
    WriteBytes(folder / "count.kpt", original);
    ASSERT_TRUE(Vestrane::File::PushLayer(FaultLayer()));
    ArmFaults(-1, false);
    ASSERT_TRUE(RunSession(folder / "count.kpt"));
    const int total = Plan().operations.load();
    Vestrane::File::PopLayer(FaultLayer());
    std::mt19937 random(20261219);
    for (int run = 0; run < 20; ++run) {
        const int n = static_cast<int>(random() % static_cast<uint32_t>(total));
        SCOPED_TRACE("killed at operation " + std::to_string(n) + " of " + std::to_string(total));
        const std::string path = folder / ("a" + std::to_string(run) + ".kpt");
        WriteBytes(path, original);
        EXPECT_EQ(RunHelper("session", path, n), -SIGKILL);
        EXPECT_NE(WhichContents(path, before, after), -1);
    }
}

} // namespace
