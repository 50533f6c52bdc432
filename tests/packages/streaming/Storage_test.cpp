// Storage units over a real part file and a loopback content server: what a
// read asks for, chunk memory, the pending-write queue and the writer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "packages/streaming/FileStack_Streaming.h"
#include "packages/streaming/Registry.h"
#include "packages/streaming/Storage.h"
#include "packages/streaming/StreamingTestSupport.h"
#include "packages/streaming/Transport.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/file/FileStack.h"
#include "system/file/Inode.h"

using namespace Vestrane;
using namespace Vestrane::Storage;
namespace VT = Vestrane::Test;

namespace {

const Streaming::PieceLayout kLayout{16384, 1048576};

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Initialize()); }
    void TearDown() override {
        ReleaseStorageUnit(unit);
        Streaming::ShutdownStreaming();
    }

    // Registers the archive of `content` at Data/a.kpt and opens its unit.
    void OpenUnit(VT::ContentServer& content, const std::string& localBytes = "", bool candeactivate = false) {
        Streaming::RegisterServer("cdn", {{"location", content.Location().c_str()},
                                          {"candeactivate", candeactivate ? "1" : "0"},
                                          {"maxretry", "2"}});
        path = folder / "Data/a.kpt";
        size = static_cast<int64_t>(content.archive.size());
        Streaming::ArchiveRegistration r{path.c_str(), "/data/", "a.kpt", size, &content.layout, "7",
                                         {CoreString("cdn")}};
        ASSERT_TRUE(Streaming::RegisterArchive(r, folder.path().c_str()));
        if (!localBytes.empty()) {
            File::CreateDirectory((folder / "Data").c_str(), true);
            std::ofstream(path, std::ios::binary).write(localBytes.data(), static_cast<std::streamsize>(localBytes.size()));
        }
        key = Inode::GetCanonicalPath(path.c_str()).c_str();
        unit = GetStorageUnit(key.c_str());
        ASSERT_NE(unit, nullptr);
        File::Exists("/");
        partial = OpenPartialFile(File::GetTopLayer(), path.c_str(), size, 7);
        ASSERT_NE(partial, nullptr);
        unit->SetBackingStore(partial, size);
        unit->MakeCacheSource();
        unit->MakeHttpSource(key.c_str(), size);
    }

    size_t Queued() { return unit->QueuedWrites(); }

    VT::TemporaryFolder folder{"storage"};
    std::string path;
    std::string key;
    int64_t size = 0;
    StorageUnit* unit = nullptr;
    PartialFile* partial = nullptr;
};

TEST(StorageLifecycle, NothingBeforeStartUp) {
    EXPECT_FALSE(IsInitialized());
    EXPECT_EQ(GetStorageUnit("\\tmp\\a.kpt"), nullptr);
    EXPECT_FALSE(Streaming::IsStreamedPath("\\tmp\\a.kpt"));
    Shutdown();  // idempotent
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(Initialize());
    StorageUnit* unit = GetStorageUnit("\\tmp\\a.kpt");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(GetStorageUnit("\\tmp\\a.kpt"), unit);
    EXPECT_TRUE(Streaming::IsStreamedPath("\\tmp\\a.kpt"));
    ReleaseStorageUnit(unit);
    EXPECT_EQ(UnitCount(), 1u);
    ReleaseStorageUnit(unit);
    EXPECT_EQ(UnitCount(), 0u);
    Shutdown();
    Shutdown();
    EXPECT_FALSE(IsInitialized());
}

TEST(StorageLifecycle, RateComesFromTheOldestAndNewestSample) {
    DownloadStats stats;
    EXPECT_EQ(stats.Rate(), 0);
    stats.AddSample(0, 0);
    stats.AddSample(1000000, 500);
    EXPECT_EQ(stats.Rate(), 2000000);
    DownloadStats still;
    still.AddSample(100, 10);
    still.AddSample(100, 10);
    EXPECT_EQ(still.Rate(), 0);
    DownloadStats ring;
    for (int i = 0; i < 60; ++i)
        ring.AddSample(int64_t(i) * 1000, i * 10);
    EXPECT_EQ(ring.Rate(), 100000) << "the ring keeps the newest 51";
}

TEST_F(StorageTest, ChunkMemoryHandsOutRunsAndTakesThemBack) {
    StorageSystem& memory = GetStorageSystem();
    ChunkHandle a = memory.Allocate(3);
    ChunkHandle b = memory.Allocate(2);
    EXPECT_EQ(HandleStart(a), 0u);
    EXPECT_EQ(HandleCount(a), 3u);
    EXPECT_EQ(HandleStart(b), 3u);
    memory.Free(a);
    ChunkHandle c = memory.Allocate(4);
    EXPECT_EQ(HandleStart(c), 5u);
    ChunkHandle sub = memory.SubHandle(c, 16384, 2 * 16384);
    EXPECT_EQ(HandleStart(sub), 6u);
    EXPECT_EQ(HandleCount(sub), 2u);
    EXPECT_EQ(memory.Marker(6), 2);
    memory.Free(c);
    EXPECT_EQ(memory.Marker(5), 0);
    EXPECT_EQ(memory.Marker(6), 1);
    memory.Free(sub);
    memory.Free(b);
    ChunkHandle all = memory.AllocateUpTo(200);
    EXPECT_EQ(HandleCount(all), 127u);
    EXPECT_EQ(memory.Allocate(2).all, 0) << "one chunk left";
    ChunkHandle last = memory.AllocateUpTo(5);
    EXPECT_EQ(HandleCount(last), 1u);
    EXPECT_EQ(memory.AllocateUpTo(1).all, 0);
    EXPECT_EQ(memory.Allocate(128).all, 0) << "a handle counts at most 127";
    memory.Free(all);
    memory.Free(last);
    for (int i = 0; i < k_MemoryChunks; ++i)
        ASSERT_EQ(memory.Marker(i), 0) << i;
    EXPECT_EQ(memory.GetCurrentChunks(), 0);
}

TEST_F(StorageTest, PresentChunksTouchNoSource) {
    VT::ContentServer content(VT::ArchiveBytes(3 * 16384 + 100), kLayout);
    OpenUnit(content, content.archive);
    std::string out(20000, '\0');
    ASSERT_TRUE(unit->Read(16000, 20000, &out[0]));
    EXPECT_EQ(out, content.archive.substr(16000, 20000));
    EXPECT_EQ(content.server.RequestCount(), 0u);
}

TEST_F(StorageTest, TenBytesOfAMissingChunkFetchTheChunkOnce) {
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content);
    char out[10];
    ASSERT_TRUE(unit->Read(16484, 10, out));
    EXPECT_EQ(std::string(out, 10), content.archive.substr(16484, 10));
    ASSERT_EQ(content.server.RequestCount(), 1u);
    EXPECT_EQ(content.server.LastRequest().Header("Range"), "bytes=16416-32831") << "archive bytes 16384-32767";
    ASSERT_EQ(Queued(), 1u);
    EXPECT_EQ(unit->QueueCopy().front().offset, 16384);
    EXPECT_EQ(unit->QueueCopy().front().length, 16384);
    EXPECT_FALSE(partial->IsChunkPresent(1));
    WritePending();
    EXPECT_TRUE(partial->IsChunkPresent(1));
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(GetStorageSystem().GetCurrentChunks(), 0);
    std::string again(100, '\0');
    ASSERT_TRUE(unit->Read(20000, 100, &again[0]));
    EXPECT_EQ(content.server.RequestCount(), 1u) << "a stored chunk is never fetched again";
}

TEST_F(StorageTest, MissingChunksFromABoundaryComeInOneRequest) {
    VT::ContentServer content(VT::ArchiveBytes(5 * 16384), kLayout);
    OpenUnit(content);
    std::string out(49152, '\0');
    ASSERT_TRUE(unit->Read(0, 49152, &out[0]));
    EXPECT_EQ(out, content.archive.substr(0, 49152));
    ASSERT_EQ(content.server.RequestCount(), 1u);
    EXPECT_EQ(content.server.LastRequest().Header("Range"), "bytes=0-49247");
    WritePending();
    EXPECT_TRUE(partial->IsRangePresent(0, 49152));
    EXPECT_FALSE(partial->IsChunkPresent(3));
}

TEST_F(StorageTest, ReadsMixingPresentAndMissingChunksAskOnlyForTheMissing) {
    VT::ContentServer content(VT::ArchiveBytes(3 * 1048576 + 5000), kLayout);
    OpenUnit(content);
    // Chunks 1 and 70 are here already.
    ASSERT_TRUE(partial->WriteChunks(content.archive.data() + 16384, 16384, 16384));
    ASSERT_TRUE(partial->WriteChunks(content.archive.data() + 70 * 16384, 70 * 16384, 16384));
    std::string out(content.archive.size() - 10, '\0');
    ASSERT_TRUE(unit->Read(10, static_cast<int64_t>(out.size()), &out[0]));
    EXPECT_EQ(out, content.archive.substr(10));
    for (const auto& asked : content.AskedRanges()) {
        // No request spans pieces or asks for the present chunks.
        const int64_t first = asked.piece * 1048576 + asked.range.first / (16384 + 32) * 16384;
        const int64_t last = asked.piece * 1048576 + asked.range.last / (16384 + 32) * 16384;
        for (int64_t chunk : {int64_t(1), int64_t(70)}) {
            EXPECT_FALSE(chunk * 16384 >= first && chunk * 16384 <= last) << "chunk " << chunk << " asked again";
        }
        EXPECT_LE(asked.range.last, 1048576 + 32 * 64 - 1);
    }
    EXPECT_GE(content.server.RequestCount(), 5u);
    WritePending();
    EXPECT_TRUE(partial->IsRangePresent(0, size));
}

TEST_F(StorageTest, FullChunkMemoryWritesWholeChunksDirectly) {
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content);
    StorageSystem& memory = GetStorageSystem();
    ChunkHandle most = memory.Allocate(127);
    ChunkHandle rest = memory.Allocate(1);
    ASSERT_NE(rest.all, 0);
    char small[10];
    EXPECT_TRUE(unit->Read(16484, 10, small)) << "a partial chunk goes through a buffer of the reader's own";
    EXPECT_EQ(std::string(small, 10), content.archive.substr(16484, 10));
    EXPECT_TRUE(partial->IsChunkPresent(1)) << "and is written at once";
    std::string out(16384, '\0');
    EXPECT_TRUE(unit->Read(0, 16384, &out[0]));
    EXPECT_EQ(out, content.archive.substr(0, 16384));
    EXPECT_TRUE(partial->IsChunkPresent(0)) << "written at once, not queued";
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(GetTotalBytes(), 2 * 16384) << "both count as downloaded";
    memory.Free(most);
    memory.Free(rest);
    EXPECT_EQ(content.server.RequestCount(), 2u);
}

// The piece-file bytes asked for in all, and those of every piece file once.
int64_t AskedBytes(const VT::ContentServer& content) {
    int64_t bytes = 0;
    for (const auto& asked : content.AskedRanges())
        bytes += asked.range.last - asked.range.first + 1;
    return bytes;
}
int64_t PieceBytes(const VT::ContentServer& content) {
    int64_t bytes = 0;
    for (const std::string& piece : content.pieces)
        bytes += static_cast<int64_t>(piece.size());
    return bytes;
}

// Sequential reads of one size over a whole archive, with or without the writer.
struct SequentialCase {
    const char* name;
    int64_t readSize;
    bool writer;
};

class SequentialReadTest : public StorageTest, public ::testing::WithParamInterface<SequentialCase> {};

TEST_P(SequentialReadTest, FetchesEveryChunkOnceAndFailsNoRead) {
    // Over a piece boundary, with a short last chunk.
    VT::ContentServer content(VT::ArchiveBytes(70 * 16384 + 500), kLayout);
    OpenUnit(content);
    if (GetParam().writer) {
        ASSERT_TRUE(StartWriter());
    }
    int failures = 0;
    for (int64_t at = 0; at < size; at += GetParam().readSize) {
        const int64_t length = std::min(GetParam().readSize, size - at);
        std::string out(static_cast<size_t>(length), '\0');
        if (!unit->Read(at, length, &out[0]) || out != content.archive.substr(static_cast<size_t>(at), out.size()))
            ++failures;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(AskedBytes(content), PieceBytes(content)) << "each chunk fetched once";
    if (!GetParam().writer) {
        WritePending();
        EXPECT_TRUE(partial->IsRangePresent(0, size));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SequentialReadTest,
                         ::testing::Values(SequentialCase{"Reads4K", 4096, false},
                                           SequentialCase{"Reads10K", 10000, false},
                                           SequentialCase{"Reads64K", 65536, false},
                                           SequentialCase{"Reads4KWithWriter", 4096, true},
                                           SequentialCase{"Reads10KWithWriter", 10000, true}),
                         [](const ::testing::TestParamInfo<SequentialCase>& info) { return info.param.name; });

// Layouts whose pieces end inside a chunk: fetches are cut on chunk boundaries
// all the same, so every chunk is stored once and none is fetched again.
struct LayoutCase {
    const char* name;
    Streaming::PieceLayout layout;
    int64_t size;
    int64_t readSize;
};

class LayoutTest : public StorageTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, StoresEveryChunkOfTheArchive) {
    VT::ContentServer content(VT::ArchiveBytes(static_cast<size_t>(GetParam().size)), GetParam().layout);
    OpenUnit(content);
    for (int64_t at = 0; at < size; at += GetParam().readSize) {
        const int64_t length = std::min(GetParam().readSize, size - at);
        std::string out(static_cast<size_t>(length), '\0');
        ASSERT_TRUE(unit->Read(at, length, &out[0])) << at;
        ASSERT_EQ(out, content.archive.substr(static_cast<size_t>(at), out.size())) << at;
    }
    WritePending();
    EXPECT_TRUE(partial->IsRangePresent(0, size));
    EXPECT_EQ(AskedBytes(content), PieceBytes(content));
    content.server.ClearRequests();
    std::string all(static_cast<size_t>(size), '\0');
    ASSERT_TRUE(unit->Read(0, size, &all[0]));
    EXPECT_EQ(content.server.RequestCount(), 0u) << "the second pass is served from the part file";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{"PiecesOfTwoAndAHalfChunks", {4096, 40960}, 1000000, 1000000},
                      LayoutCase{"PiecesOfTwoAndAHalfChunksIn64KReads", {4096, 40960}, 1000000, 65536},
                      LayoutCase{"PiecesOfAThirdOfAChunk", {1024, 5120}, 100000, 100000},
                      LayoutCase{"BlocksLargerThanAChunk", {65536, 196608}, 500000, 500000}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST_F(StorageTest, WritesQueuedForAReplacedPartFileAreNotStoredInTheNewOne) {
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content);
    char out[10];
    ASSERT_TRUE(unit->Read(100, 10, out));
    ASSERT_EQ(Queued(), 1u);
    // The archive changed (another tag): a new part file takes the old one's place.
    unit->SetBackingStore(nullptr, 0);
    partial = OpenPartialFile(File::GetTopLayer(), path.c_str(), size, 8);
    ASSERT_NE(partial, nullptr);
    unit->SetBackingStore(partial, size);
    WritePending();
    EXPECT_FALSE(partial->IsChunkPresent(0)) << "bytes of the old archive";
    EXPECT_EQ(GetStorageSystem().GetCurrentChunks(), 0);
    content.server.ClearRequests();
    ASSERT_TRUE(unit->Read(100, 10, out));
    EXPECT_EQ(content.server.RequestCount(), 1u) << "fetched for the new part file, not served from the old queue";
    WritePending();
    EXPECT_TRUE(partial->IsChunkPresent(0));
}

TEST_F(StorageTest, ReadersOfAChunkBeingFetchedWaitForIt) {
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content);
    content.SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) { a->delayBeforeHeadersMs = 300; });
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            std::string out(100, '\0');
            const int64_t at = 16384 + 1000 * t;
            if (!unit->Read(at, 100, &out[0]) || out != content.archive.substr(static_cast<size_t>(at), 100))
                ++failures;
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(content.server.RequestCount(), 1u);
    WritePending();
}

TEST_F(StorageTest, AWaiterIsServedOnceItsChunkIsQueuedNotAtTheEndOfTheClaim) {
    // One reader fetches a piece and a half; the second piece is held back
    // until the reader of the first chunk is done (or for 5 s at most).
    VT::ContentServer content(VT::ArchiveBytes(2 * 1048576 + 100), kLayout);
    OpenUnit(content);
    std::mutex mutex;
    std::condition_variable changed;
    bool firstAsked = false;
    bool waiterDone = false;
    bool heldUntilDone = false;
    content.SetFault([&](int piece, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
        std::unique_lock<std::mutex> lock(mutex);
        if (piece == 0) {
            firstAsked = true;
            changed.notify_all();
            a->delayBeforeHeadersMs = 300;  // the waiter is waiting by then
            return;
        }
        heldUntilDone = changed.wait_for(lock, std::chrono::seconds(5), [&] { return waiterDone; });
    });
    const int64_t claimed = 1048576 + 524288;
    std::string whole(static_cast<size_t>(claimed), '\0');
    bool wholeOk = false;
    std::thread fetcher([&] { wholeOk = unit->Read(0, claimed, &whole[0]); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return firstAsked; }));
    }
    char out[10];
    const bool ok = unit->Read(100, 10, out);
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiterDone = true;
        changed.notify_all();
    }
    fetcher.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(out, 10), content.archive.substr(100, 10));
    EXPECT_TRUE(heldUntilDone) << "the reader of the first chunk waited for the second piece";
    EXPECT_TRUE(wholeOk);
    EXPECT_TRUE(whole == content.archive.substr(0, static_cast<size_t>(claimed)));
    EXPECT_EQ(content.server.RequestCount(), 2u);
    WritePending();
}

TEST_F(StorageTest, AReadWaitsForOtherReadersFetchesOnceInAllNotOncePerChunk) {
    // One chunk a piece. A reader claims chunks 0-3, its answer for piece 0
    // held back; a second reader of chunks 1-3 waits for it at most one wait
    // bound in all, then fetches those three itself.
    const int32_t bound = 400;
    SetInFlightWait(bound);
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), Streaming::PieceLayout{4096, 16384});
    OpenUnit(content);
    std::atomic<bool> firstAsked{false};
    content.SetFault([&](int piece, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
        if (piece == 0 && !firstAsked.exchange(true))
            a->delayBeforeHeadersMs = 4 * bound;
    });
    std::string whole(4 * 16384, '\0');
    bool wholeOk = false;
    std::thread claimer([&] { wholeOk = unit->Read(0, 4 * 16384, &whole[0]); });
    ASSERT_TRUE(VT::WaitUntil([&] { return firstAsked.load(); }));
    std::string out(3 * 16384, '\0');
    const auto start = std::chrono::steady_clock::now();
    const bool ok = unit->Read(16384, 3 * 16384, &out[0]);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    claimer.join();
    SetInFlightWait(120000);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out == content.archive.substr(16384, 3 * 16384));
    EXPECT_GE(waited.count(), bound);
    EXPECT_LT(waited.count(), 2 * bound) << "the read waited once for each chunk";
    EXPECT_TRUE(wholeOk);
    EXPECT_TRUE(whole == content.archive);
    WritePending();
    EXPECT_TRUE(partial->IsRangePresent(0, size));
}

// Readers waiting on a chunk another reader fetches share that fetch's
// outcome: when it fails, each of them fails at once with the fetcher's error,
// without a fetch of its own; a read begun afterwards tries afresh.
struct SharedFailureCase {
    const char* name;
    bool stall;                // the server goes silent (else it answers 500)
    size_t requestsPerFetch;   // what one failed fetch asks the server
    int32_t expectedCode;      // the fetcher's download result
};

class SharedFailureTest : public StorageTest, public ::testing::WithParamInterface<SharedFailureCase> {};

TEST_P(SharedFailureTest, WaitersOfAFailedFetchFailWithItsErrorAtOnce) {
    const SharedFailureCase& c = GetParam();
    const int32_t bound = 1500;
    Streaming::Transport::GetTransportOptions()->fetchTimeLimit = bound;
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content);
    content.SetFault([&c](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
        if (c.stall) {
            a->stallAfterBytes = 10;  // silent until the client leaves
        } else {
            a->delayBeforeHeadersMs = 300;  // every reader is waiting by then
            a->status = 500;
            a->pieces = {"broken"};
        }
    });
    const int readers = 4;
    struct Outcome {
        bool ok = true;
        std::chrono::steady_clock::time_point end;
        int32_t code = 0;
        int32_t category = 0;
        std::string cause;  // the entry below the read's own
    };
    std::vector<Outcome> outcomes(readers);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&, t] {
            char out[100];
            Outcome& o = outcomes[static_cast<size_t>(t)];
            o.ok = unit->Read(16384 + 1000 * t, 100, out);
            o.end = std::chrono::steady_clock::now();
            const Debug::ErrorEntry* entry = Debug::ErrorStack();
            if (entry != nullptr && entry->next != nullptr) {
                o.code = entry->next->code;
                o.category = entry->next->category;
                o.cause = entry->next->text;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    Streaming::Transport::GetTransportOptions()->fetchTimeLimit = 60000;
    EXPECT_EQ(content.server.RequestCount(), c.requestsPerFetch) << "one fetch for all the readers";
    for (const Outcome& o : outcomes) {
        EXPECT_FALSE(o.ok);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(o.end - start).count(), 2 * bound)
            << "no reader fetches again after the first fetch failed";
        EXPECT_EQ(o.category, Debug::k_CategoryDownload) << o.cause;
        EXPECT_EQ(o.code, c.expectedCode) << o.cause;
        EXPECT_EQ(o.cause, outcomes[0].cause);
        EXPECT_EQ(o.cause.rfind("DownloadURL failed", 0), 0u) << o.cause;
    }
    // The failure is not kept: the next read asks again, and the server has recovered.
    content.SetFault(nullptr);
    content.server.ClearRequests();
    char out[100];
    ASSERT_TRUE(unit->Read(16384, 100, out));
    EXPECT_EQ(std::string(out, 100), content.archive.substr(16384, 100));
    EXPECT_EQ(content.server.RequestCount(), 1u);
    WritePending();
}

INSTANTIATE_TEST_SUITE_P(Servers, SharedFailureTest,
                         ::testing::Values(SharedFailureCase{"Stalls", true, 1, URL::timedOut},
                                           SharedFailureCase{"Answers500", false, 2, URL::failed}),
                         [](const ::testing::TestParamInfo<SharedFailureCase>& info) { return info.param.name; });

class FailedReadTest : public StorageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedReadTest, NamesTheFileAndTheRange) {
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content);
    const std::string why = GetParam();
    if (why == "NotFound") {
        content.SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
            a->status = 404;
            a->pieces = {"gone"};
        });
    } else {
        ASSERT_EQ(why, "NoServerWithWeight");
        ASSERT_TRUE(Streaming::GetServerItem("cdn")->AddTimeSlot("0:00", 0));
    }
    char out[10];
    ASSERT_FALSE(unit->Read(20000, 10, out));
    const Debug::ErrorEntry* entry = Debug::ErrorStack();
    ASSERT_NE(entry, nullptr);
    const std::string text = entry->text;
    EXPECT_NE(text.find(key), std::string::npos) << text;
    EXPECT_NE(text.find("10 bytes at 20000"), std::string::npos) << text;
    EXPECT_EQ(entry->category, Debug::k_CategoryStreaming);
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedReadTest, ::testing::Values("NotFound", "NoServerWithWeight"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

Time::Timestamp FixedNow() { return 1000000000000LL; }
uint32_t FirstCandidate(uint32_t) { return 0; }

TEST_F(StorageTest, AServerThatTimedOutIsPassedOverWhileAnotherHasWeight) {
    const Streaming::RegistryHooks hooks{&FixedNow, &FirstCandidate};
    Streaming::SetRegistryHooks(&hooks);
    const std::string bytes = VT::ArchiveBytes(4 * 16384);
    VT::ContentServer silent(bytes, kLayout);
    VT::ContentServer good(bytes, kLayout);
    silent.SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
        a->stallAfterBytes = 10;
        a->stallMs = 3000;
    });
    Streaming::Transport::GetTransportOptions()->timeout = 200;
    Streaming::RegisterServer("silent", {{"location", silent.Location().c_str()}, {"maxretry", "1"}});
    OpenUnit(good);  // its server "cdn" comes after "silent" among the archive's servers
    Streaming::ArchiveRegistration r{path.c_str(), "/data/", "a.kpt", size, &kLayout, "7",
                                     {CoreString("silent"), CoreString("cdn")}};
    ASSERT_TRUE(Streaming::RegisterArchive(r, folder.path().c_str()));
    char out[10];
    EXPECT_FALSE(unit->Read(100, 10, out)) << "the first choice timed out";
    EXPECT_EQ(silent.server.RequestCount(), 1u);
    EXPECT_TRUE(unit->Read(100, 10, out));
    EXPECT_EQ(std::string(out, 10), bytes.substr(100, 10));
    EXPECT_EQ(silent.server.RequestCount(), 1u) << "passed over";
    EXPECT_EQ(good.server.RequestCount(), 1u);
    Streaming::Transport::GetTransportOptions()->timeout = 10000;
    Streaming::SetRegistryHooks(nullptr);
    WritePending();
}

std::vector<std::pair<int64_t, uintptr_t>> g_Progress;
void RecordProgress(const uintptr_t words[4], int64_t totalBytes, int64_t) {
    g_Progress.emplace_back(totalBytes, words[2]);
}

TEST_F(StorageTest, ProgressIsReportedWithTheCallersWords) {
    g_Progress.clear();
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content);
    const uintptr_t words[4] = {1, 2, 3, 4};
    SetProgressCallback(&RecordProgress, words);
    char out[10];
    ASSERT_TRUE(unit->Read(100, 10, out));
    EXPECT_TRUE(g_Progress.empty()) << "quiet for the first 5000 ms";
    SetQuietStart(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // samples are at least 100 ms apart
    ASSERT_TRUE(unit->Read(40000, 10, out));
    ASSERT_EQ(g_Progress.size(), 1u);
    EXPECT_EQ(g_Progress[0].first, 2 * 16384);
    EXPECT_EQ(g_Progress[0].second, 3u);
    EXPECT_EQ(GetTotalBytes(), 2 * 16384);
    SetProgressCallback(nullptr, nullptr);
    SetQuietStart(true);
    WritePending();
}

TEST_F(StorageTest, FailedDownloadDeactivatesTheServer) {
    VT::ContentServer content(VT::ArchiveBytes(4 * 16384), kLayout);
    OpenUnit(content, "", true);
    content.SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
        a->status = 404;
        a->pieces = {"gone"};
    });
    char out[10];
    EXPECT_FALSE(unit->Read(0, 10, out));
    EXPECT_EQ(content.server.RequestCount(), 2u) << "maxretry 2";
    EXPECT_EQ(Streaming::GetServerItem("cdn")->active, 0);
    content.SetFault(nullptr);
    EXPECT_FALSE(unit->Read(0, 10, out));
    EXPECT_EQ(content.server.RequestCount(), 2u) << "no server left to ask";
}

TEST_F(StorageTest, WriterStoresChunksWhileReadersRun) {
    VT::ContentServer content(VT::ArchiveBytes(2 * 1048576), kLayout);
    OpenUnit(content);
    ASSERT_TRUE(StartWriter());
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                const int64_t offset = (int64_t(t) * 8 + i) * 65536 + t * 7;
                std::string out(20000, '\0');
                if (!unit->Read(offset, 20000, &out[0]) ||
                    out != content.archive.substr(static_cast<size_t>(offset), 20000))
                    ++failures;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool stored = false;
    while (!stored && std::chrono::steady_clock::now() < deadline) {
        stored = partial->IsRangePresent(7 * 65536 + 3 * 7, 20000);
        if (!stored)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(stored) << "the writer stores queued chunks";
}

// Positional writes racing readers that fetch and the writer that stores:
// readers see each written byte old or new, and once every write returned,
// the archive reads as written.
struct RacingWriteCase {
    const char* name;
    int32_t offsetInChunk;  // of each write, in every seventh chunk
    int32_t count;
};

class RacingWriteTest : public StorageTest, public ::testing::WithParamInterface<RacingWriteCase> {};

TEST_P(RacingWriteTest, KeepsTheWrittenBytes) {
    const RacingWriteCase& c = GetParam();
    VT::ContentServer content(VT::ArchiveBytes(64 * 16384), kLayout);
    OpenUnit(content);
    ASSERT_TRUE(StartWriter());
    const std::string other = VT::ArchiveBytes(static_cast<size_t>(size), 9);
    std::vector<bool> written(static_cast<size_t>(size), false);
    std::string expected = content.archive;
    for (int64_t chunk = 3; chunk < 64; chunk += 7) {
        const int64_t at = chunk * 16384 + c.offsetInChunk;
        for (int64_t i = at; i < std::min<int64_t>(at + c.count, size); ++i) {
            written[static_cast<size_t>(i)] = true;
            expected[static_cast<size_t>(i)] = other[static_cast<size_t>(i)];
        }
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int64_t step = 0; step * 10000 < size; ++step) {
                const int64_t at = (step * 10000 + t * 250000) % size;
                const int64_t length = std::min<int64_t>(10000, size - at);
                std::string out(static_cast<size_t>(length), '\0');
                if (!unit->Read(at, length, &out[0])) {
                    ++wrong;
                    continue;
                }
                for (int64_t i = 0; i < length; ++i) {
                    const size_t p = static_cast<size_t>(at + i);
                    const char got = out[static_cast<size_t>(i)];
                    if (got != content.archive[p] && !(written[p] && got == other[p])) {
                        ++wrong;
                        break;
                    }
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int64_t chunk = 3; chunk < 64; chunk += 7) {
            const int64_t at = chunk * 16384 + c.offsetInChunk;
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(c.count, size - at));
            if (!unit->WriteRange(other.data() + at, at, count))
                ++wrong;
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    std::string all(static_cast<size_t>(size), '\0');
    ASSERT_TRUE(unit->Read(0, size, &all[0]));
    EXPECT_TRUE(all == expected) << "a download was stored over written bytes";
    WritePending();
    ASSERT_TRUE(unit->Read(0, size, &all[0]));
    EXPECT_TRUE(all == expected) << "after the writer stored everything";
}

INSTANTIATE_TEST_SUITE_P(Writes, RacingWriteTest,
                         ::testing::Values(RacingWriteCase{"WholeChunks", 0, 16384},
                                           RacingWriteCase{"ThreeBytesInside", 5000, 3},
                                           RacingWriteCase{"HalfAChunkAcrossABoundary", 8192, 16384}),
                         [](const ::testing::TestParamInfo<RacingWriteCase>& info) { return info.param.name; });

} // namespace
