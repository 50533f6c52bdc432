// Repair of archives in streamed storage and of cache archives: real archives
// in a temporary folder, served piece by piece by a loopback content server
// through the streaming layer, corrupted on purpose in the local part file
// after they arrived, and read back through the archive API.

#include "packages/kapta/SFileRepair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "Corpus.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/streaming/FileStack_Streaming.h"
#include "packages/streaming/StreamingTestSupport.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/file/FileStack.h"
#include "system/file/Inode.h"
#include "system/log/Log.h"

namespace {

using KaptaTest::ArchiveBuilder;
using KaptaTest::Bytes;
using KaptaTest::FileSpec;
namespace VT = Vestrane::Test;

const System_SComp::Algorithm kZlib = {System_SComp::k_TypeZlib, 0};
// Pieces of two chunks: a repaired range may lie across two pieces.
const Vestrane::Streaming::PieceLayout kLayout{16384, 32768};

void NoSleep(uint32_t) {}

bool ErrorHas(const std::string& needle, int32_t code = -1) {
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e; e = e->next)
        if (e->text && std::string(e->text).find(needle) != std::string::npos && (code < 0 || e->code == code))
            return true;
    return false;
}
int CountErrors(const std::string& needle) {
    int n = 0;
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e; e = e->next)
        if (e->text && std::string(e->text).find(needle) != std::string::npos)
            ++n;
    return n;
}

// What the notification hooks were told, in order.
struct HookRecord {
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(calls);
    }
};
HookRecord g_Hooks;

void OnCorrupted(const char* tag, int64_t offset, int32_t length) {
    g_Hooks.Add(std::string("corrupted ") + tag + " " + std::to_string(offset) + " " + std::to_string(length));
}
void OnRepaired(const char* tag, int64_t offset, int32_t length) {
    g_Hooks.Add(std::string("repaired ") + tag + " " + std::to_string(offset) + " " + std::to_string(length));
}
void OnError(const char* kind, int64_t offset, int32_t length, const char* errorTag) {
    g_Hooks.Add(std::string("error ") + kind + " " + std::to_string(offset) + " " + std::to_string(length) + " " +
                errorTag);
}
const Vestrane::Kapta::RepairCallbacks kHooks{&OnCorrupted, &OnRepaired, &OnError};

Bytes ReadAll(HSFILE file) {
    const int64_t size = SFileGetFileSize(file);
    Bytes out(static_cast<size_t>(size > 0 ? size : 0));
    uint32_t got = 0;
    if (!SFileReadFile(file, out.data(), static_cast<uint32_t>(out.size()), &got) || got != out.size())
        return Bytes{0xEE};
    return out;
}

// An archive published on a loopback content server and registered as
// streamed at <folder>/Data/a.kpt; the streaming layer is on the file stack
// and the storage writer runs. The repair log goes to <folder>/Logs.
class StreamedRepair : public ::testing::Test {
protected:
    void SetUp() override {
        Vestrane::Storage::PartFileHooks hooks = Vestrane::Storage::SystemPartFileHooks();
        hooks.sleep = &NoSleep;
        Vestrane::Storage::SetPartFileHooks(&hooks);
        ASSERT_TRUE(Vestrane::Storage::Initialize());
        Vestrane::Log::SetClassOption(0, Vestrane::Log::k_OptionDirectory, (folder.path() + "/").c_str());
        Vestrane::Kapta::SetRepairCallbacks(&kHooks);
        g_Hooks.Take();
        path = folder / "Data/a.kpt";
        ASSERT_TRUE(Vestrane::File::PushLayer(Vestrane::Streaming::StreamingLayerDescriptor()));
        ASSERT_TRUE(Vestrane::Storage::StartWriter());
    }
    void TearDown() override {
        Vestrane::Kapta::SetRepairCallbacks(nullptr);
        Vestrane::Kapta::SetRepairDisabled(false);
        Vestrane::Kapta::SetNoSecondRead(false);
        // The writer may still be storing chunks and closing part files
        // through the streaming layer: it stops before the layer goes.
        Vestrane::Storage::Shutdown();
        EXPECT_TRUE(Vestrane::File::PopLayer(Vestrane::Streaming::StreamingLayerDescriptor()));
        Vestrane::Streaming::ShutdownStreaming();
        Vestrane::Storage::SetPartFileHooks(nullptr);
        Vestrane::Log::SetClassOption(0, Vestrane::Log::k_OptionDirectory, nullptr);
    }

    // Publishes `archive` and registers it.
    void Publish(const Bytes& archive) {
        content.reset(new VT::ContentServer(std::string(archive.begin(), archive.end()), kLayout));
        Vestrane::Streaming::RegisterServer("cdn", {{"location", content->Location().c_str()}, {"maxretry", "2"}});
        Vestrane::Streaming::ArchiveRegistration r{path.c_str(),       "/data/", "a.kpt",
                                                   int64_t(archive.size()), &kLayout, "7",
                                                   {Vestrane::CoreString("cdn")}};
        ASSERT_TRUE(Vestrane::Streaming::RegisterArchive(r, folder.path().c_str()));
    }

    // Reads every byte of the archive once, so that all of it is local, and
    // closes it again: the part file then holds it whole.
    void FetchWhole() {
        Vestrane::File::StreamRecord* file = nullptr;
        ASSERT_TRUE(Vestrane::File::Open(path.c_str(), Vestrane::File::Mode::read, &file));
        std::string bytes(content->archive.size(), '\0');
        ASSERT_TRUE(Vestrane::File::ReadBlockFromOffset(file, &bytes[0], 0, static_cast<uint32_t>(bytes.size())));
        ASSERT_EQ(bytes, content->archive);
        // The writer stores the chunks, data before the bits that vouch for
        // it; once every bit is set the part file holds the archive.
        Vestrane::Storage::StorageUnit* unit =
            Vestrane::Storage::GetStorageUnit(Vestrane::Inode::GetCanonicalPath(path.c_str()).c_str());
        ASSERT_NE(unit, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool complete = false;
        while (!complete && std::chrono::steady_clock::now() < deadline) {
            complete = unit->WithBackingStore([&](Vestrane::Storage::BackingStore* store) {
                return store && (store->IsComplete() || store->IsRangePresent(0, int64_t(bytes.size())));
            });
            if (!complete)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Vestrane::Storage::ReleaseStorageUnit(unit);
        Vestrane::File::Close(file);
        ASSERT_TRUE(complete) << "the writer stores every chunk";
        content->server.ClearRequests();
    }

    // Flips one byte of the local part file, past the transport's checks.
    void Corrupt(int64_t at) {
        std::fstream part(path, std::ios::in | std::ios::out | std::ios::binary);
        part.seekg(at);
        char c = 0;
        part.read(&c, 1);
        c = static_cast<char>(c ^ 0x5A);
        part.seekp(at);
        part.write(&c, 1);
    }

    std::string Log() { return VT::ReadFile(folder / "Logs/repair-on-demand.log"); }

    // Every archive range the server was asked for lies in [first, last].
    void ExpectOnlyAsked(int64_t first, int64_t last) {
        const std::vector<VT::ContentServer::Asked> asked = content->AskedRanges();
        EXPECT_FALSE(asked.empty());
        for (const VT::ContentServer::Asked& a : asked) {
            // A piece file holds its archive bytes with a 32-byte digest after
            // each block.
            const int64_t perBlock = kLayout.blockSize + 32;
            const int64_t begin = a.piece * int64_t(kLayout.pieceSize) + a.range.first / perBlock * kLayout.blockSize;
            const int64_t end = a.piece * int64_t(kLayout.pieceSize) + a.range.last / perBlock * kLayout.blockSize;
            EXPECT_LE(first / kLayout.blockSize * kLayout.blockSize, begin) << a.range.first << "-" << a.range.last;
            EXPECT_GE(last, end) << a.range.first << "-" << a.range.last;
        }
    }

    VT::TemporaryFolder folder{"kapta-repair"};
    std::string path;
    std::unique_ptr<VT::ContentServer> content;
};

// A sectored file with checksums, far enough into the archive that its
// chunks are not the header's or the tables'.
ArchiveBuilder TwoFileArchive(uint32_t version, uint32_t md5BlockSize) {
    ArchiveBuilder builder;
    builder.version = version;
    builder.md5BlockSize = md5BlockSize;
    FileSpec first;
    first.name = "first.bin";
    first.data = KaptaTest::MakeData(KaptaTest::Kind::Random, 70000, 3);
    FileSpec text;
    text.name = "Data\\text.txt";
    text.data = KaptaTest::MakeData(KaptaTest::Kind::Text, 60000, 4);
    text.codecs = {kZlib};
    text.checksums = true;
    builder.files = {first, text};
    return builder;
}

System_SFile::BlockEntry EntryOf(HSARCHIVE handle, const char* name) {
    System_SFile::Archive* archive = System_SFile::GetArchivePtr(handle, true);
    System_SFile::BlockEntry entry{};
    uint32_t index = System_SFile::k_NotFound;
    Vestrane::CoreString loose;
    System_SFile::Archive* found = nullptr;
    HSARCHIVE foundHandle = nullptr;
    if (System_SFile::FindFile(handle, name, nullptr, 0, &foundHandle, &found, &index, &loose) ==
        System_SFile::k_FindInArchive) {
        entry = found->blockTable[index];
        System_SFile::CloseArchive(found);
    }
    System_SFile::CloseArchive(archive);
    return entry;
}

TEST_F(StreamedRepair, AFailedReadDownloadsTheFilesStoredRangeAgain) {
    const ArchiveBuilder builder = TwoFileArchive(1, 0);
    Publish(builder.Build());
    FetchWhole();
    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    const System_SFile::BlockEntry entry = EntryOf(archive, "Data\\text.txt");
    ASSERT_GT(entry.offset, 70000);
    SFileCloseArchive(archive);
    Corrupt(entry.offset + int64_t(entry.storedSize) / 2);

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive, "Data\\text.txt", 0, &file), 1);
    // Half of it first: the read after the repair goes on where it was.
    Bytes half(30000);
    uint32_t got = 0;
    ASSERT_TRUE(SFileReadFile(file, half.data(), 30000, &got));
    Bytes rest(30000);
    ASSERT_TRUE(SFileReadFile(file, rest.data(), 30000, &got));
    half.insert(half.end(), rest.begin(), rest.end());
    EXPECT_EQ(half, builder.files[1].data);
    SFileCloseFile(file);
    SFileCloseArchive(archive);

    const std::string line = "Repair of Data\\text.txt: success, " + std::to_string(entry.offset) + ", " +
                             std::to_string(entry.storedSize) + "\n";
    EXPECT_NE(Log().find(line), std::string::npos) << Log();
    ExpectOnlyAsked(entry.offset, entry.offset + int64_t(entry.storedSize) - 1);
}

TEST_F(StreamedRepair, WithRepairDisabledAFailedReadStaysFailed) {
    const ArchiveBuilder builder = TwoFileArchive(1, 0);
    Publish(builder.Build());
    FetchWhole();
    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    const System_SFile::BlockEntry entry = EntryOf(archive, "Data\\text.txt");
    SFileCloseArchive(archive);
    Corrupt(entry.offset + int64_t(entry.storedSize) / 2);

    Vestrane::Kapta::SetRepairDisabled(true);
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive, "Data\\text.txt", 0, &file), 1);
    EXPECT_FALSE(Vestrane::Kapta::RecoverReadFailure(file));
    EXPECT_EQ(ReadAll(file), Bytes{0xEE});
    EXPECT_TRUE(ErrorHas("SFileReadFile - Data\\text.txt"));
    SFileCloseFile(file);
    SFileCloseArchive(archive);
    EXPECT_EQ(Log(), "") << "nothing was repaired";
    EXPECT_TRUE(content->AskedRanges().empty());
    EXPECT_TRUE(g_Hooks.Take().empty());
}

// The hash table of an archive with MD5 blocks, bad in the part file: the
// table region is downloaded again when the tables load.
TEST_F(StreamedRepair, ABadTableRegionIsDownloadedAgainAndVerified) {
    const ArchiveBuilder builder = TwoFileArchive(3, 0x4000);
    const Bytes image = builder.Build();
    const uint32_t hashTable = System_SFile::Load32(image.data() + System_SFile::k_HdrHashTablePos);
    const uint32_t length = System_SFile::Load32(image.data() + System_SFile::k_HdrHashCount) * 16;
    Publish(image);
    FetchWhole();
    Corrupt(hashTable + 5);

    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    System_SFile::Archive* record = System_SFile::GetArchivePtr(archive, true);
    EXPECT_TRUE(System_SFile::LoadTables(record));
    EXPECT_EQ(EntryOf(archive, "Data\\text.txt").logicalSize, 60000u) << "the tables are whole again";
    System_SFile::CloseArchive(record);
    SFileCloseArchive(archive);

    const std::string log = Log();
    const std::string range = "offset = " + std::to_string(hashTable) + ", length = " + std::to_string(length);
    for (const std::string& line :
         {"Detected Kapta B/H table error: " + range + "\n", "Detected bad section: " + range + "\n",
          "Repaired bad section: " + range + "\n", "Successfully re-read and verify the bad section: " + range + "\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    const std::vector<std::string> hooks = g_Hooks.Take();
    const std::string section = std::to_string(hashTable) + " " + std::to_string(length);
    EXPECT_EQ(hooks, (std::vector<std::string>{"corrupted Section_corrupted " + section,
                                               "repaired Section_repaired " + section}));
    ExpectOnlyAsked(hashTable, hashTable + length - 1);
}

TEST_F(StreamedRepair, ABadServerGivesThreeAttemptsThenAClearError) {
    const ArchiveBuilder builder = TwoFileArchive(3, 0x4000);
    const Bytes image = builder.Build();
    const uint32_t hashTable = System_SFile::Load32(image.data() + System_SFile::k_HdrHashTablePos);
    Publish(image);
    FetchWhole();
    Corrupt(hashTable + 5);
    content->SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* answer) { answer->status = 500; });

    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    System_SFile::Archive* record = System_SFile::GetArchivePtr(archive, true);
    EXPECT_FALSE(System_SFile::LoadTables(record));
    EXPECT_TRUE(ErrorHas("System_SFile::ReadTableRegion"));
    System_SFile::CloseArchive(record);
    SFileCloseArchive(archive);

    const std::string log = Log();
    size_t failures = 0;
    for (size_t at = log.find("Failed to re-read and verify the bad section"); at != std::string::npos;
         at = log.find("Failed to re-read and verify the bad section", at + 1))
        ++failures;
    EXPECT_EQ(failures, 3u) << log;
    EXPECT_EQ(log.find("Successfully re-read"), std::string::npos);
}

TEST_F(StreamedRepair, APartFileLockedByAnotherProcessIsReadOnly) {
    const ArchiveBuilder builder = TwoFileArchive(3, 0x4000);
    const Bytes image = builder.Build();
    const uint32_t hashTable = System_SFile::Load32(image.data() + System_SFile::k_HdrHashTablePos);
    Publish(image);
    FetchWhole();
    Corrupt(hashTable + 5);
    VT::HeldByChild child(path + ".lock", Vestrane::File::Mode::read | Vestrane::File::Mode::write |
                                              Vestrane::File::Mode::create);
    ASSERT_TRUE(child.opened());

    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    System_SFile::Archive* record = System_SFile::GetArchivePtr(archive, true);
    EXPECT_FALSE(System_SFile::LoadTables(record));
    System_SFile::CloseArchive(record);
    SFileCloseArchive(archive);
    EXPECT_NE(Log().find("Could not repair because the storage file is readonly.\n"), std::string::npos) << Log();
    EXPECT_TRUE(content->AskedRanges().empty());
}

// One MD5 block of a streamed archive's file, bad in the part file: the
// block and its digest are downloaded again, and nothing else.
TEST_F(StreamedRepair, ABadMD5BlockIsDownloadedAgainWithItsDigest) {
    const ArchiveBuilder builder = TwoFileArchive(3, 0x4000);
    Publish(builder.Build());
    FetchWhole();
    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    const System_SFile::BlockEntry entry = EntryOf(archive, "first.bin");
    SFileCloseArchive(archive);
    const int64_t block = entry.offset + 0x4000;  // block 1
    const int64_t digest = entry.offset + int64_t(entry.storedSize) + 16;
    Corrupt(block + 100);

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive, "first.bin", 0, &file), 1);
    EXPECT_EQ(ReadAll(file), builder.files[0].data);
    SFileCloseFile(file);
    SFileCloseArchive(archive);

    const std::string log = Log();
    for (const std::string& line :
         {std::string("Detected corruption for MD5 block #1, amount = 16384\n"),
          "Corruption in archive = " + path + ", file = first.bin\n",
          "Succeeded to mark data (offset = " + std::to_string(block) + ", length = 16384) remote \n",
          std::string("Succeeded to re-read data (offset = 16384, length = 16384)\n"),
          "Succeeded to mark data (offset = " + std::to_string(digest) + ", length = 16) remote \n",
          "Succeeded to re-read MD5 (offset = " + std::to_string(entry.storedSize + 16) + ", length = 16)\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    EXPECT_EQ(g_Hooks.Take(), (std::vector<std::string>{"corrupted MD5block_corrupted 1 16384",
                                                        "repaired MD5block_repaired 1 16384"}));
    // Only the chunks of the block and of its digest are fetched, in
    // requests inside one piece.
    const int64_t perBlock = kLayout.blockSize + 32;
    int64_t asked = 0;
    for (const VT::ContentServer::Asked& a : content->AskedRanges()) {
        ASSERT_LT(a.range.last, 2 * perBlock) << "inside one piece file";
        asked += (a.range.last - a.range.first + 1) / perBlock * kLayout.blockSize;
        const int64_t begin = a.piece * int64_t(kLayout.pieceSize) + a.range.first / perBlock * kLayout.blockSize;
        const int64_t end = a.piece * int64_t(kLayout.pieceSize) + a.range.last / perBlock * kLayout.blockSize;
        const bool inBlock = begin >= block / kLayout.blockSize * kLayout.blockSize && end < block + 0x4000;
        const bool inDigest = begin >= digest / kLayout.blockSize * kLayout.blockSize && end <= digest + 16;
        EXPECT_TRUE(inBlock || inDigest) << a.piece << ": " << a.range.first << "-" << a.range.last;
    }
    // The block's two chunks (in two pieces) and the digest's one.
    EXPECT_LE(asked, 3 * kLayout.blockSize);
}

TEST_F(StreamedRepair, AnMD5BlockAServerCannotMendFailsAfterThreeAttempts) {
    const ArchiveBuilder builder = TwoFileArchive(3, 0x4000);
    Publish(builder.Build());
    FetchWhole();
    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    const System_SFile::BlockEntry entry = EntryOf(archive, "first.bin");
    Corrupt(entry.offset + 0x4000 + 100);
    content->SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* answer) { answer->status = 500; });
    SFileCloseArchive(archive);

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive, "first.bin", 0, &file), 1);
    // The archive API's own recovery and second read stay out of it.
    Vestrane::Kapta::SetRepairDisabled(true);
    Vestrane::Kapta::SetNoSecondRead(true);
    EXPECT_EQ(ReadAll(file), Bytes{0xEE});
    EXPECT_EQ(CountErrors("ValidateBlock fail 1"), 3);
    EXPECT_TRUE(ErrorHas("Failed to re-read data (offset = 16384, length = 16384)", 1006));
    SFileCloseFile(file);
    SFileCloseArchive(archive);
    const std::vector<std::string> hooks = g_Hooks.Take();
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "error MD5block 1 16384 read_data_error"), 3) << hooks.size();
}

// A sector table that cannot be read of an archive whose part file another
// process holds: nothing is repaired, the read fails.
TEST_F(StreamedRepair, ASectorTableErrorOnReadOnlyStorageRepairsNothing) {
    const ArchiveBuilder builder = TwoFileArchive(3, 0x4000);
    Publish(builder.Build());
    FetchWhole();
    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    const System_SFile::BlockEntry entry = EntryOf(archive, "Data\\text.txt");
    SFileCloseArchive(archive);
    Corrupt(entry.offset + 1);  // the sector table's first word
    VT::HeldByChild child(path + ".lock", Vestrane::File::Mode::read | Vestrane::File::Mode::write |
                                              Vestrane::File::Mode::create);
    ASSERT_TRUE(child.opened());

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive, "Data\\text.txt", 0, &file), 1);
    EXPECT_EQ(ReadAll(file), Bytes{0xEE});
    EXPECT_TRUE(ErrorHas("fail to read sector table", 104));
    SFileCloseFile(file);
    SFileCloseArchive(archive);
    const std::string log = Log();
    EXPECT_NE(log.find("Detected KPT sector table error: offset = 0, length = "), std::string::npos) << log;
    EXPECT_NE(log.find("Could not repair because the storage file is readonly.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Succeeded"), std::string::npos) << log;
    EXPECT_TRUE(content->AskedRanges().empty());
}

// Two archives of one set in a temporary folder: "a.kpt", open for writing
// (a cache archive), holding a bad copy of each file, and "b.kpt" after it
// holding good ones. The repair log goes to the folder.
class CacheRepair : public ::testing::Test {
protected:
    void SetUp() override {
        Vestrane::Log::SetClassOption(0, Vestrane::Log::k_OptionDirectory, (folder.path() + "/").c_str());
        Vestrane::Kapta::SetRepairCallbacks(&kHooks);
        g_Hooks.Take();
    }
    void TearDown() override {
        if (cache)
            SFileCloseArchive(cache);
        if (good)
            SFileCloseArchive(good);
        Vestrane::Kapta::SetRepairCallbacks(nullptr);
        Vestrane::Log::SetClassOption(0, Vestrane::Log::k_OptionDirectory, nullptr);
    }

    // Builds both archives from `files` (MD5 blocks of `md5BlockSize` in the
    // cache archive when not 0), one stored byte of each file changed in the
    // cache archive, and opens them.
    // `at`: the changed byte's place in the stored data (default: its
    // middle).
    void Build(const std::vector<FileSpec>& files, uint32_t md5BlockSize, int64_t at = -1) {
        ArchiveBuilder bad;
        bad.version = 3;
        bad.md5BlockSize = md5BlockSize;
        bad.files = files;
        Bytes image = bad.Build();
        ASSERT_FALSE(image.empty());
        for (const FileSpec& f : files) {
            const System_SFile::BlockEntry entry = EntryIn(image, f.name);
            image[static_cast<size_t>(entry.offset + (at >= 0 ? at : int64_t(entry.storedSize) / 2))] ^= 0x5A;
        }
        ASSERT_TRUE(KaptaTest::WriteFileBytes(folder / "a.kpt", image));
        ArchiveBuilder fine;
        fine.files = files;
        ASSERT_TRUE(KaptaTest::WriteFileBytes(folder / "b.kpt", fine.Build()));
        ASSERT_TRUE(SFileOpenArchive((folder / "a.kpt").c_str(), 0, SFILE_OPEN_WRITE, &cache));
        ASSERT_TRUE(SFileOpenArchive((folder / "b.kpt").c_str(), 0, 0, &good));
    }

    // The block entry of `name` in an archive image (opened from a memory
    // copy of it).
    System_SFile::BlockEntry EntryIn(const Bytes& image, const std::string& name) {
        const std::string scratch = folder / "scratch.kpt";
        KaptaTest::WriteFileBytes(scratch, image);
        HSARCHIVE archive = nullptr;
        System_SFile::BlockEntry entry{};
        if (SFileOpenArchive(scratch.c_str(), 0, 0, &archive)) {
            entry = EntryOf(archive, name.c_str());
            SFileCloseArchive(archive);
        }
        return entry;
    }

    std::string Log() { return VT::ReadFile(folder / "Logs/repair-on-demand.log"); }

    VT::TemporaryFolder folder{"kapta-cache"};
    HSARCHIVE cache = nullptr;
    HSARCHIVE good = nullptr;
};

FileSpec Sectored(const char* name, size_t size) {
    FileSpec f;
    f.name = name;
    f.data = KaptaTest::MakeData(KaptaTest::Kind::Text, size, 7);
    f.codecs = {kZlib};
    f.checksums = true;
    return f;
}

TEST_F(CacheRepair, AFailedReadPurgesTheCacheCopyAndReadsTheNextOne) {
    const FileSpec f = Sectored("Data\\text.txt", 20000);
    Build({f}, 0);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(nullptr, "Data\\text.txt", 0, &file), 1);
    System_Kapta::FileHandle* before = file->handle;
    // From the middle: the good copy is read from where the read was.
    ASSERT_TRUE(SFileSetFilePointer(file, 5000));
    Bytes out(15000);
    uint32_t got = 0;
    EXPECT_TRUE(SFileReadFile(file, out.data(), 15000, &got));
    EXPECT_EQ(got, 15000u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), f.data.begin() + 5000));
    EXPECT_NE(file->handle, before) << "the holder holds the good copy's handle";
    EXPECT_EQ(file->handle->position, 20000);
    ASSERT_TRUE(SFileSetFilePointer(file, 0));
    EXPECT_EQ(ReadAll(file), f.data);
    SFileCloseFile(file);
    EXPECT_NE(Log().find("Cache Purge of Data\\text.txt: success\n"), std::string::npos) << Log();
    EXPECT_EQ(EntryOf(cache, "Data\\text.txt").logicalSize, 0u) << "gone from the cache archive";
}

TEST_F(CacheRepair, ACachedWavFileIsDeletedAndNotReloaded) {
    // Past the MD5 block of the sector table: the table reads, the data
    // does not.
    FileSpec f = Sectored("Sound\\x.WAV", 20000);
    f.data = KaptaTest::MakeData(KaptaTest::Kind::Random, 20000, 5);
    Build({f}, 0x1000, (20000 / 4096 + 1 + 2) * 4 + 10000);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(cache, "Sound\\x.WAV", 0, &file), 1);
    Vestrane::Kapta::SetRepairDisabled(true);  // only the handler's own repair
    Bytes out(20000);
    uint32_t got = 0;
    EXPECT_FALSE(SFileReadFile(file, out.data(), 20000, &got));
    Vestrane::Kapta::SetRepairDisabled(false);
    SFileCloseFile(file);
    EXPECT_NE(Log().find("Deleted and skipped reloading cached WAV file Sound\\x.WAV\n"), std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("reloaded"), std::string::npos);
    EXPECT_EQ(EntryOf(cache, "Sound\\x.WAV").logicalSize, 0u);
}

TEST_F(CacheRepair, AReloadGivesTheBytesAskedForWithinTheCallersBuffer) {
    // Random bytes: every sector stored as it is, so logical position 30000
    // lies at 30000 past the sector table.
    FileSpec f = Sectored("Data\\big.bin", 50000);
    f.data = KaptaTest::MakeData(KaptaTest::Kind::Random, 50000, 9);
    const int64_t table = (50000 / 4096 + 1 + 2) * 4;
    Build({f}, 0x1000, table + 30050);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(cache, "Data\\big.bin", 0, &file), 1);
    Vestrane::Kapta::SetRepairDisabled(true);  // only the handler's own repair
    std::vector<uint8_t> out(100);  // AddressSanitizer sees any byte past it
    uint32_t got = 0;
    ASSERT_TRUE(SFileSetFilePointer(file, 30000));
    EXPECT_TRUE(SFileReadFile(file, out.data(), 100, &got)) << Log();
    Vestrane::Kapta::SetRepairDisabled(false);
    EXPECT_EQ(got, 100u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), f.data.begin() + 30000));
    SFileCloseFile(file);
    const std::string log = Log();
    EXPECT_NE(log.find("Successfully deleted Data\\big.bin\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully reloaded Data\\big.bin\n"), std::string::npos) << log;
    const std::vector<std::string> hooks = g_Hooks.Take();
    EXPECT_NE(std::find(hooks.begin(), hooks.end(), "repaired Data\\big.bin 30000 100"), hooks.end());
}

Bytes FileBytes(const std::string& path) {
    const std::string text = VT::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

// Flips a byte in the middle of a file's stored bytes in the archive at
// `path`, found by opening it with `openFlags`. Returns the archive's bytes
// as written, or nothing when the file was not found or not written.
Bytes DamageMiddleOfFile(const std::string& path, const char* name, uint32_t openFlags) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, openFlags, &archive))
        return {};
    const System_SFile::BlockEntry entry = EntryOf(archive, name);
    SFileCloseArchive(archive);
    Bytes image = FileBytes(path);
    const size_t at = static_cast<size_t>(entry.offset + int64_t(entry.storedSize) / 2);
    if (entry.storedSize == 0 || at >= image.size())
        return {};
    image[at] ^= 0x5A;
    return KaptaTest::WriteFileBytes(path, image) ? image : Bytes{};
}

// A cache copy is purged only when another archive of the set holds the
// same file (its MD5 and size): with no other copy, or another file of that
// name, the purge would be the file's loss, so the read fails and the
// archive stays as it was.
TEST_F(CacheRepair, AFailedReadPurgesOnlyWhenAnotherArchiveHoldsTheSameFile) {
    const Bytes data = KaptaTest::MakeData(KaptaTest::Kind::Text, 20000, 7);
    const Bytes keep = KaptaTest::MakeData(KaptaTest::Kind::Random, 3000, 8);
    Bytes otherData = data;
    otherData[100] ^= 1;
    struct Case {
        const char* what;
        bool other;
        bool sameContent;
    };
    const Case cases[] = {
        {"a standalone archive", false, false},
        {"another archive with another file of the name", true, false},
        {"another archive with the same file", true, true},
    };
    constexpr uint32_t kKeepMD5 = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string a = folder / "a.kpt", b = folder / "b.kpt";
        Vestrane::File::Delete(a.c_str());
        Vestrane::File::Delete(b.c_str());
        for (const std::string& path : {a, b}) {
            if (path == b && !c.other)
                continue;
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, kKeepMD5, &archive));
            ASSERT_TRUE(KaptaTest::AddFile(archive, "Data\\x.bin", path == b && !c.sameContent ? otherData : data,
                                           Kapta::KPT_COMPRESSED_SCOMP));
            ASSERT_TRUE(KaptaTest::AddFile(archive, "Data\\keep.bin", keep, 0));
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        const Bytes image = DamageMiddleOfFile(a, "Data\\x.bin", kKeepMD5);
        ASSERT_FALSE(image.empty());

        ASSERT_TRUE(SFileOpenArchive(a.c_str(), 0, SFILE_OPEN_WRITE | kKeepMD5, &cache));
        if (c.other) {
            ASSERT_TRUE(SFileOpenArchive(b.c_str(), 0, kKeepMD5, &good));
        }
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFile(cache, "Data\\x.bin", 0, &file), 1);
        Bytes out(data.size());
        uint32_t got = 0;
        EXPECT_EQ(SFileReadFile(file, out.data(), static_cast<uint32_t>(out.size()), &got), c.sameContent);
        if (c.sameContent) {
            EXPECT_EQ(out, data);
        }
        SFileCloseFile(file);
        EXPECT_TRUE(SFileCloseArchive(cache));
        cache = nullptr;
        if (good)
            SFileCloseArchive(good);
        good = nullptr;
        if (c.sameContent) {
            EXPECT_NE(Log().find("Cache Purge of Data\\x.bin: success\n"), std::string::npos) << Log();
        } else {
            EXPECT_TRUE(FileBytes(a) == image) << "nothing purged, nothing written";
            EXPECT_NE(Log().find("Kept Data\\x.bin: no other archive holds it\n"), std::string::npos) << Log();
        }
        Vestrane::File::Delete((folder / "Logs/repair-on-demand.log").c_str());
    }
}

// Without MD5s to compare (the archives keep none), a copy in a later archive
// stands in for a cache file whose read failed only when it has the file's
// size: one of another size is never read in its place, and the cache copy
// is not purged on that guess.
TEST_F(CacheRepair, WithoutMD5sACopyOfAnotherSizeNeverStandsIn) {
    const Bytes data = KaptaTest::MakeData(KaptaTest::Kind::Text, 40000, 7);
    struct Case {
        const char* what;
        size_t otherSize;
    };
    const Case cases[] = {{"a smaller copy", 30000}, {"a larger copy", 50000}, {"a copy of the same size", 40000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string a = folder / "a.kpt", b = folder / "b.kpt";
        Vestrane::File::Delete(a.c_str());
        Vestrane::File::Delete(b.c_str());
        const Bytes other = c.otherSize == data.size() ? data : KaptaTest::MakeData(KaptaTest::Kind::Text, c.otherSize, 8);
        for (const std::string& path : {a, b}) {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
            ASSERT_TRUE(KaptaTest::AddFile(archive, "Data\\x.bin", path == a ? data : other, Kapta::KPT_COMPRESSED_SCOMP));
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        const Bytes image = DamageMiddleOfFile(a, "Data\\x.bin", 0);
        ASSERT_FALSE(image.empty());

        ASSERT_TRUE(SFileOpenArchive(a.c_str(), 0, SFILE_OPEN_WRITE, &cache));
        ASSERT_TRUE(SFileOpenArchive(b.c_str(), 0, 0, &good));
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFile(cache, "Data\\x.bin", 0, &file), 1);
        Bytes out(data.size());
        uint32_t got = 0;
        const bool read = SFileReadFile(file, out.data(), static_cast<uint32_t>(out.size()), &got);
        SFileCloseFile(file);
        const bool sameSize = c.otherSize == data.size();
        EXPECT_EQ(read, sameSize);
        if (read) {
            EXPECT_EQ(got, data.size());
            EXPECT_TRUE(out == data);
        }
        EXPECT_TRUE(SFileCloseArchive(cache));
        cache = nullptr;
        SFileCloseArchive(good);
        good = nullptr;
        if (!sameSize) {
            EXPECT_TRUE(FileBytes(a) == image) << "nothing purged, nothing written";
        }
        Vestrane::File::Delete((folder / "Logs/repair-on-demand.log").c_str());
    }
}

// The handler's own purge (a failed read of an archive with MD5 blocks)
// looks first too: with the other archive gone, the cached file stays.
TEST_F(CacheRepair, ACachedFileWithNoOtherCopyIsKept) {
    FileSpec f = Sectored("Sound\\x.WAV", 20000);
    f.data = KaptaTest::MakeData(KaptaTest::Kind::Random, 20000, 5);
    Build({f}, 0x1000, (20000 / 4096 + 1 + 2) * 4 + 10000);
    SFileCloseArchive(good);
    good = nullptr;
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(cache, "Sound\\x.WAV", 0, &file), 1);
    Bytes out(20000);
    uint32_t got = 0;
    EXPECT_FALSE(SFileReadFile(file, out.data(), 20000, &got));
    SFileCloseFile(file);
    EXPECT_EQ(Log().find("Deleted"), std::string::npos) << Log();
    EXPECT_EQ(EntryOf(cache, "Sound\\x.WAV").logicalSize, 20000u) << "still in the cache archive";
}

} // namespace
