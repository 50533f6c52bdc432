// The streaming layer on the real file stack: shared records, answers from the
// registry, merged listings, writes and deletes of streamed files, flushes,
// the repair entry points, and reads served by a loopback content server.
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "packages/streaming/FileStack_Streaming.h"
#include "packages/streaming/StreamingTestSupport.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/file/FileStack.h"

using namespace Vestrane;
namespace VT = Vestrane::Test;

namespace {

const Streaming::PieceLayout kLayout{16384, 1048576};
const int64_t kSize = 5 * 16384 + 1000;

void NoSleep(uint32_t) {}

// Below the streaming layer: counts flushes, and holds back writes of whole
// chunks (the stores of downloaded chunks) while a test asks.
std::atomic<int> g_Flushes{0};
std::atomic<int> g_StoreDelayMs{0};
std::atomic<int> g_StoresHeld{0};
bool CountFlush(File::FileStackLayer* layer, File::FileStackRequest* request) {
    ++g_Flushes;
    return File::ForwardToNext(layer, request);
}
bool HoldStore(File::FileStackLayer* layer, File::FileStackRequest* request) {
    const int delay = g_StoreDelayMs.load();
    if (delay > 0 && request->count >= 16384) {
        ++g_StoresHeld;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    return File::ForwardToNext(layer, request);
}
constexpr File::FileStackLayer MakeCounter(const File::FileStackLayer* identity) {
    File::FileStackLayer layer{};
    layer.identity = identity;
    for (int i = 0; i < File::k_SlotCount; ++i)
        layer.slots[i] = &File::ForwardToNext;
    layer.slots[File::SlotIndex(File::k_OpFlush)] = &CountFlush;
    layer.slots[File::SlotIndex(File::k_OpWriteFromOffset)] = &HoldStore;
    return layer;
}
constexpr File::FileStackLayer g_Counter = MakeCounter(&g_Counter);

bool CollectName(const File::DirectoryEntry* entry) {
    auto* names = static_cast<std::vector<std::string>*>(entry->context);
    names->push_back(std::string(entry->name) + (entry->isDirectory ? "/" : ""));
    return true;
}

class StreamingLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Storage::PartFileHooks hooks = Storage::SystemPartFileHooks();
        hooks.sleep = &NoSleep;
        Storage::SetPartFileHooks(&hooks);
        ASSERT_TRUE(Storage::Initialize());
        Streaming::SetWritesAllowed(false);
        Streaming::RegisterServer("cdn", {{"location", content.Location().c_str()}});
        path = folder / "Data/a.kpt";
        Register(path, kSize);
        Register(folder / "Data/Sub", 0);
        Register(folder / "Other/b.kpt", 100);
        g_Flushes = 0;
        ASSERT_TRUE(File::PushLayer(&g_Counter));
        ASSERT_TRUE(File::PushLayer(Streaming::StreamingLayerDescriptor()));
    }
    void TearDown() override {
        EXPECT_TRUE(File::PopLayer(Streaming::StreamingLayerDescriptor()));
        EXPECT_TRUE(File::PopLayer(&g_Counter));
        Streaming::ShutdownStreaming();
        Storage::SetPartFileHooks(nullptr);
    }

    void Register(const std::string& local, int64_t size) {
        Streaming::ArchiveRegistration r{local.c_str(), "/data/", "a.kpt", size, &kLayout, "7", {CoreString("cdn")}};
        ASSERT_TRUE(Streaming::RegisterArchive(r, folder.path().c_str()));
    }
    void WriteLocal(const std::string& file, const std::string& bytes) {
        File::CreateDirectory((folder / "Data").c_str(), true);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    File::StreamRecord* Open(const std::string& file) {
        File::StreamRecord* record = nullptr;
        return File::Open(file.c_str(), File::Mode::read | File::Mode::shareRead, &record) ? record : nullptr;
    }

    VT::ContentServer content{VT::ArchiveBytes(kSize), kLayout};
    VT::TemporaryFolder folder{"layer"};
    std::string path;
};

TEST_F(StreamingLayerTest, OpensOfOnePathShareOneRecord) {
    File::StreamRecord* first = Open(path);
    ASSERT_NE(first, nullptr);
    File::StreamRecord* second = Open(folder / "Data/./../Data/a.kpt");
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FileStack_Streaming::IsStreamed(path.c_str()));
    EXPECT_TRUE(File::Close(first));
    char bytes[10];
    EXPECT_TRUE(File::ReadBlockFromOffset(second, bytes, 100, 10)) << "the first close keeps it usable";
    EXPECT_EQ(std::string(bytes, 10), content.archive.substr(100, 10));
    EXPECT_TRUE(File::Close(second));
    EXPECT_FALSE(FileStack_Streaming::IsStreamed(path.c_str()));
    EXPECT_EQ(Storage::UnitCount(), 0u);
}

TEST_F(StreamingLayerTest, ArchivesRegisteredAgainWhileTheyAreLookedUpStayWhole) {
    std::atomic<bool> stop{false};
    std::thread registrar([&] {
        while (!stop.load())
            Register(path, kSize);
    });
    int wrong = 0;
    for (int i = 0; i < 3000; ++i) {
        File::FileInfo info{};
        if (!File::GetFileInfo(path.c_str(), &info) || info.size != static_cast<uint64_t>(kSize) ||
            File::Exists(path.c_str()) != File::Kind::file)
            ++wrong;
        if (i % 100 == 0) {
            File::StreamRecord* record = Open(path);
            if (record == nullptr || !File::Close(record))
                ++wrong;
        }
    }
    stop.store(true);
    registrar.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(StreamingLayerTest, RegistryAnswersBeforeAByteIsLocal) {
    EXPECT_EQ(File::Exists(path.c_str()), File::Kind::file);
    EXPECT_EQ(File::Exists((folder / "Data/Sub").c_str()), File::Kind::directory);
    EXPECT_EQ(File::Exists((folder / "Data/none.kpt").c_str()), File::Kind::none);
    EXPECT_EQ(File::Exists(nullptr), File::Kind::none);
    File::FileInfo info{};
    ASSERT_TRUE(File::GetFileInfo(path.c_str(), &info));
    EXPECT_EQ(info.size, static_cast<uint64_t>(kSize));
    EXPECT_EQ(info.attributes, File::Attribute::normal);
    EXPECT_EQ(info.kind, File::Kind::file);
    EXPECT_EQ(info.lastWrite, 0);
    EXPECT_FALSE(File::Exists((folder / "Data").c_str())) << "nothing was created on disk";

    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    File::FileInfo streamInfo{};
    ASSERT_TRUE(File::GetStreamInfo(file, &streamInfo));
    EXPECT_EQ(streamInfo.size, static_cast<uint64_t>(kSize)) << "the archive's size, not the part file's";
    char byte;
    uint32_t count = 1;
    EXPECT_FALSE(File::Read(file, &byte, &count)) << "no reads at the current position";
    File::Close(file);
}

TEST_F(StreamingLayerTest, ListingsMergeStreamedEntries) {
    WriteLocal(path, "partial");
    WriteLocal(folder / "Data/real.txt", "x");
    std::vector<std::string> names;
    ASSERT_TRUE(File::ForEachEntry((folder / "Data").c_str(), &CollectName, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"Sub/", "a.kpt", "real.txt"}));
    names.clear();
    ASSERT_TRUE(File::ForEachEntry((folder / "Other").c_str(), &CollectName, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"b.kpt"})) << "a folder that is not on disk yet";
}

TEST_F(StreamingLayerTest, StreamedFilesAreNotDeletedAndWrittenOnlyWhenAllowed) {
    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(File::Delete(path.c_str())) << "an open streamed archive stays, and says so";
    EXPECT_TRUE(File::IsFile(path.c_str()));
    const std::string chunk = VT::ArchiveBytes(16384, 42);
    EXPECT_FALSE(File::WriteBlockFromOffset(file, chunk.data(), 16384, 16384));
    Streaming::SetWritesAllowed(true);
    EXPECT_TRUE(File::WriteBlockFromOffset(file, chunk.data(), 16384, 16384));
    std::string back(16384, '\0');
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &back[0], 16384, 16384));
    EXPECT_EQ(back, chunk) << "the written chunk is present";
    EXPECT_EQ(content.server.RequestCount(), 0u);
    EXPECT_TRUE(File::Close(file));
    EXPECT_TRUE(File::Delete(path.c_str())) << "once closed it is an ordinary file";
}

// A positional write into chunks not yet stored: missing, queued, or being
// fetched (also for longer than a read waits, and by two readers, one of
// which gave up waiting and fetches alongside the other). Once the write
// returned true, reads and the part file give its bytes, before and after the
// chunks are stored.
enum class ChunkState { missing, queued, fetched, fetchedPastTheWaitBound, fetchedAlongside };

struct ChunkWriteCase {
    const char* name;
    int64_t offset;
    int32_t count;
    ChunkState state;  // of chunk 1 when the write comes
    size_t requests;
};

// With the waits for chunks in flight shortened.
class ShortWaitTest : public StreamingLayerTest {
protected:
    void SetUp() override {
        StreamingLayerTest::SetUp();
        Storage::SetInFlightWait(kWaitMs);
    }
    void TearDown() override {
        Storage::SetInFlightWait(120000);
        StreamingLayerTest::TearDown();
    }
    static constexpr int32_t kWaitMs = 200;
};

class ChunkWriteTest : public ShortWaitTest, public ::testing::WithParamInterface<ChunkWriteCase> {};

TEST_P(ChunkWriteTest, KeepsTheWrittenBytes) {
    const ChunkWriteCase& c = GetParam();
    Streaming::SetWritesAllowed(true);
    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    const std::string written = VT::ArchiveBytes(static_cast<size_t>(c.count), 42);
    auto write = [&] {
        return File::WriteBlockFromOffset(file, written.data(), c.offset, static_cast<uint32_t>(c.count));
    };
    // Readers of chunk 1; each answer is held back by the delay of its turn.
    std::vector<int> delays;
    switch (c.state) {
    case ChunkState::fetched: delays = {100}; break;                          // within the wait bound
    case ChunkState::fetchedPastTheWaitBound: delays = {3 * kWaitMs}; break;  // past it
    case ChunkState::fetchedAlongside: delays = {4 * kWaitMs, 2 * kWaitMs}; break;
    default: break;
    }
    if (c.state == ChunkState::missing) {
        ASSERT_TRUE(write());
    } else if (c.state == ChunkState::queued) {
        char some[10];
        ASSERT_TRUE(File::ReadBlockFromOffset(file, some, 16484, 10));  // chunk 1 is queued, not stored
        ASSERT_TRUE(write());
    } else {
        std::atomic<size_t> asked{0};
        content.SetFault([&](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
            const size_t turn = asked++;
            a->delayBeforeHeadersMs = turn < delays.size() ? delays[turn] : 0;
        });
        std::vector<std::thread> readers;
        std::atomic<int> failedReads{0};
        for (size_t r = 0; r < delays.size(); ++r) {
            readers.emplace_back([&] {
                char some[10];
                if (!File::ReadBlockFromOffset(file, some, 16484, 10))
                    ++failedReads;
            });
            EXPECT_TRUE(VT::WaitUntil([&] { return asked.load() > r; })) << "reader " << r << " asks within 30 s";
        }
        EXPECT_TRUE(write());
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(failedReads.load(), 0);
    }
    const int64_t first = c.offset / 16384 * 16384;
    const int64_t end = std::min<int64_t>((c.offset + c.count + 16383) / 16384 * 16384, kSize);
    std::string expected = content.archive.substr(static_cast<size_t>(first), static_cast<size_t>(end - first));
    expected.replace(static_cast<size_t>(c.offset - first), written.size(), written);
    std::string back(expected.size(), '\0');
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &back[0], first, static_cast<uint32_t>(back.size())));
    EXPECT_TRUE(back == expected) << "read before the chunks are stored";
    Storage::WritePending();
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &back[0], first, static_cast<uint32_t>(back.size())));
    EXPECT_TRUE(back == expected) << "a download was stored over the written bytes";
    EXPECT_TRUE(File::Close(file));
    EXPECT_TRUE(VT::ReadFile(path).substr(static_cast<size_t>(first), expected.size()) == expected);
    EXPECT_EQ(content.server.RequestCount(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ChunkWriteTest,
    ::testing::Values(ChunkWriteCase{"InsideAMissingChunk", 20000, 3, ChunkState::missing, 1},
                      ChunkWriteCase{"AcrossTwoMissingChunks", 30000, 5000, ChunkState::missing, 1},
                      ChunkWriteCase{"WholeMissingChunk", 16384, 16384, ChunkState::missing, 0},
                      ChunkWriteCase{"WholeChunkQueued", 16384, 16384, ChunkState::queued, 1},
                      ChunkWriteCase{"InsideTheChunkQueued", 20000, 3, ChunkState::queued, 1},
                      ChunkWriteCase{"WholeChunkWhileFetched", 16384, 16384, ChunkState::fetched, 1},
                      ChunkWriteCase{"InsideTheChunkWhileFetched", 20000, 3, ChunkState::fetched, 1},
                      ChunkWriteCase{"WholeChunkFetchedPastTheWaitBound", 16384, 16384,
                                     ChunkState::fetchedPastTheWaitBound, 1},
                      ChunkWriteCase{"InsideTheChunkFetchedPastTheWaitBound", 20000, 3,
                                     ChunkState::fetchedPastTheWaitBound, 1},
                      ChunkWriteCase{"InsideTheChunkFetchedAlongside", 20000, 3, ChunkState::fetchedAlongside, 2}),
    [](const ::testing::TestParamInfo<ChunkWriteCase>& info) { return info.param.name; });

TEST_F(ShortWaitTest, AWriteIntoAChunkStoredForLongerThanTheWaitBoundFailsAndWritesNothing) {
    Streaming::SetWritesAllowed(true);
    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    char some[10];
    ASSERT_TRUE(File::ReadBlockFromOffset(file, some, 16484, 10));  // chunk 1 is queued
    g_StoresHeld = 0;
    g_StoreDelayMs = 3 * kWaitMs;
    std::thread writer([] { Storage::WritePending(); });
    EXPECT_TRUE(VT::WaitUntil([] { return g_StoresHeld.load() > 0; })) << "the writer stores chunk 1 within 30 s";
    const std::string written = "abc";
    const bool wrote = File::WriteBlockFromOffset(file, written.data(), 20000, 3);
    const Debug::ErrorEntry* entry = Debug::ErrorStack();
    const std::string error = entry != nullptr ? entry->text : "";
    writer.join();
    g_StoreDelayMs = 0;
    EXPECT_FALSE(wrote) << "the store outlasted the write's wait";
    EXPECT_NE(error.find("still being stored"), std::string::npos) << error;
    std::string chunk(16384, '\0');
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &chunk[0], 16384, 16384));
    EXPECT_TRUE(chunk == content.archive.substr(16384, 16384)) << "a failed write leaves no byte";
    // Once stored, the chunk is written as any other.
    ASSERT_TRUE(File::WriteBlockFromOffset(file, written.data(), 20000, 3));
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &chunk[0], 16384, 16384));
    EXPECT_EQ(chunk.substr(20000 - 16384, 3), written);
    EXPECT_TRUE(File::Close(file));
    EXPECT_EQ(VT::ReadFile(path).substr(20000, 3), written);
}

TEST_F(StreamingLayerTest, ARangeMarkedForDownloadAgainIsFetchedAgainThoughItsChunkWasQueued) {
    Streaming::SetWritesAllowed(true);
    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    char some[3];
    ASSERT_TRUE(File::ReadBlockFromOffset(file, some, 20000, 3));  // chunk 1 is queued
    ASSERT_TRUE(File::WriteBlockFromOffset(file, "abc", 20000, 3));
    EXPECT_TRUE(Streaming::MarkRangeRemote(file, 20000, 1));
    std::string chunk(16384, '\0');
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &chunk[0], 16384, 16384));
    EXPECT_TRUE(chunk == content.archive.substr(16384, 16384)) << "served from the queue";
    EXPECT_EQ(content.server.RequestCount(), 2u);
    Storage::WritePending();
    EXPECT_TRUE(File::Close(file));
    EXPECT_TRUE(VT::ReadFile(path).substr(16384, 16384) == content.archive.substr(16384, 16384))
        << "the queued chunk was stored after all";
}

TEST_F(StreamingLayerTest, AFileOpenedAgainWhileItsOldStorageIsLetGoOfIsWritable) {
    Streaming::SetWritesAllowed(true);
    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(File::WriteBlockFromOffset(file, "abc", 40000, 3));  // half written, chunk 2 missing
    // A reader still fetching chunk 1 when the file is closed lets go of its
    // storage last, storing that chunk (held back) on its way out.
    std::atomic<bool> asked{false};
    content.SetFault([&](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
        asked = true;
        a->delayBeforeHeadersMs = 200;
    });
    g_StoresHeld = 0;
    g_StoreDelayMs = 500;
    std::thread reader([&] {
        char some[10];
        EXPECT_TRUE(File::ReadBlockFromOffset(file, some, 16484, 10));
    });
    EXPECT_TRUE(VT::WaitUntil([&] { return asked.load(); }));
    EXPECT_TRUE(File::Close(file));
    EXPECT_TRUE(VT::WaitUntil([] { return g_StoresHeld.load() > 0; }))
        << "the reader stores chunk 1 as it lets go, within 30 s";
    content.SetFault(nullptr);
    file = Open(path);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(Streaming::IsStorageReadOnly(file)) << "opened beside the old part file, which held the lock";
    EXPECT_TRUE(File::WriteBlockFromOffset(file, "def", 16384, 3));
    reader.join();
    g_StoreDelayMs = 0;
    std::string chunks(2 * 16384, '\0');
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &chunks[0], 16384, 2 * 16384));
    std::string expected = content.archive.substr(16384, 2 * 16384);
    expected.replace(0, 3, "def");
    expected.replace(40000 - 16384, 3, "abc");
    EXPECT_TRUE(chunks == expected) << "the half chunk written before the close was lost";
    EXPECT_TRUE(File::Close(file));
}

TEST_F(StreamingLayerTest, FlushesReachTheDiskForEveryFileAndClosesFlushOnlyStreamedOnes) {
    File::CreateDirectory((folder / "Data").c_str(), true);
    File::StreamRecord* plain = nullptr;
    ASSERT_TRUE(File::Open((folder / "Data/plain.bin").c_str(), File::Mode::read | File::Mode::write, &plain));
    EXPECT_TRUE(File::Flush(plain));
    EXPECT_EQ(g_Flushes.load(), 1) << "a plain file's flush is passed on";
    EXPECT_TRUE(File::Close(plain));
    EXPECT_EQ(g_Flushes.load(), 1) << "closing a plain file does not flush it";

    Streaming::SetWritesAllowed(true);
    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    g_Flushes = 0;
    ASSERT_TRUE(File::WriteBlockFromOffset(file, "abc", 5, 3));
    EXPECT_TRUE(File::Flush(file));
    EXPECT_GE(g_Flushes.load(), 1) << "the part file is flushed";
    ASSERT_TRUE(File::WriteBlockFromOffset(file, "def", 9, 3));
    g_Flushes = 0;
    EXPECT_TRUE(File::Close(file));
    EXPECT_GE(g_Flushes.load(), 1) << "what was written since the last flush is synced";

    // A streamed file that was only read has nothing to sync when it closes.
    file = Open(path);
    ASSERT_NE(file, nullptr);
    char bytes[10];
    ASSERT_TRUE(File::ReadBlockFromOffset(file, bytes, 5, 3));
    Storage::WritePending();
    EXPECT_TRUE(File::Flush(file));
    g_Flushes = 0;
    ASSERT_TRUE(File::ReadBlockFromOffset(file, bytes, 100, 10));
    EXPECT_TRUE(File::Flush(file));
    EXPECT_TRUE(File::Close(file));
    EXPECT_EQ(g_Flushes.load(), 0);
}

TEST_F(StreamingLayerTest, StorageIsWritableOnlyForStreamedFilesHoldingTheirLock) {
    File::CreateDirectory((folder / "Data").c_str(), true);
    File::StreamRecord* plain = nullptr;
    ASSERT_TRUE(File::Open((folder / "Data/plain.bin").c_str(), File::Mode::read | File::Mode::write, &plain));
    EXPECT_TRUE(Streaming::IsStorageReadOnly(plain));
    EXPECT_FALSE(Streaming::MarkRangeRemote(plain, 0, 1));
    File::Close(plain);
    EXPECT_TRUE(Streaming::IsStorageReadOnly(nullptr));

    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(Streaming::IsStorageReadOnly(file));
    File::Close(file);

    VT::HeldByChild child(path + ".lock", File::Mode::read | File::Mode::write | File::Mode::create);
    ASSERT_TRUE(child.opened());
    file = Open(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(Streaming::IsStorageReadOnly(file));
    File::Close(file);
}

TEST_F(StreamingLayerTest, ReadsComeFromTheServerOnceAndThenFromDisk) {
    File::StreamRecord* file = Open(path);
    ASSERT_NE(file, nullptr);
    std::string out(10, '\0');
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &out[0], 16484, 10));
    EXPECT_EQ(out, content.archive.substr(16484, 10));
    ASSERT_EQ(content.server.RequestCount(), 1u) << "10 bytes of a missing chunk fetch it once";
    EXPECT_EQ(content.server.LastRequest().Header("Range"), "bytes=16416-32831");
    Storage::WritePending();
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &out[0], 20000, 10));
    EXPECT_EQ(out, content.archive.substr(20000, 10));
    EXPECT_EQ(content.server.RequestCount(), 1u) << "present reads make no request";

    std::string whole(static_cast<size_t>(kSize), '\0');
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &whole[0], 0, static_cast<uint32_t>(kSize)));
    EXPECT_EQ(whole, content.archive);
    File::Close(file);
    EXPECT_EQ(VT::ReadFile(path).substr(0, static_cast<size_t>(kSize)), content.archive)
        << "pending chunks are stored when the last open goes";
    file = Open(path);
    ASSERT_NE(file, nullptr);
    const size_t requests = content.server.RequestCount();
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &whole[0], 0, static_cast<uint32_t>(kSize)));
    EXPECT_EQ(content.server.RequestCount(), requests);

    // Repair marks a range for download again.
    EXPECT_TRUE(Streaming::MarkRangeRemote(file, 20000, 1));
    ASSERT_TRUE(File::ReadBlockFromOffset(file, &out[0], 20000, 10));
    EXPECT_EQ(content.server.RequestCount(), requests + 1);
    EXPECT_EQ(content.server.LastRequest().Header("Range"), "bytes=16416-32831");
    File::Close(file);
}

TEST_F(StreamingLayerTest, APartFileThatCannotBeMadeFailsTheOpen) {
    std::ofstream(folder / "Data", std::ios::binary) << "a file";  // no folder can be made where a file is
    EXPECT_EQ(Open(path), nullptr);
    const Debug::ErrorEntry* entry = Debug::ErrorStack();
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->text, "FileStack_Streaming::StreamingOpen - Unable to open the storage file");
    EXPECT_EQ(entry->category, Debug::k_CategoryStreaming);
    EXPECT_EQ(VT::ReadFile(folder / "Data"), "a file");
}

TEST_F(StreamingLayerTest, ConcurrentOpensAndClosesShareRecordsSafely) {
    WriteLocal(path, content.archive);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                File::StreamRecord* file = Open(t % 2 == 0 ? path : folder / "Data/../Data/a.kpt");
                char bytes[16];
                if (file == nullptr || !File::ReadBlockFromOffset(file, bytes, 1000 + i, 16) ||
                    std::string(bytes, 16) != content.archive.substr(static_cast<size_t>(1000 + i), 16))
                    ++failures;
                if (file != nullptr)
                    File::Close(file);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(content.server.RequestCount(), 0u);
    EXPECT_EQ(Storage::UnitCount(), 0u);
}

} // namespace
