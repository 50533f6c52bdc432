// Part files on real files: layout, validation, chunk writes and their bits,
// the partial-chunk tracker, the lock file against another process.
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "packages/streaming/PartialFile.h"
#include "packages/streaming/StreamingTestSupport.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"
#include "system/file/FileStack.h"
#include "system/log/Log.h"

using namespace Vestrane;
using Storage::PartialFile;
namespace VT = Vestrane::Test;

namespace {

const int64_t kSize = 40000;
const int32_t kTag = 7;
const uint32_t kLockMode = File::Mode::read | File::Mode::write | File::Mode::create;

std::vector<uint32_t> g_Sleeps;
Time::Timestamp g_Now;

void RecordSleep(uint32_t milliseconds) { g_Sleeps.push_back(milliseconds); }
uint64_t Never() { return 0; }
uint64_t Always() { return 1000000000ull; }
Time::Timestamp FakeNow() { return g_Now; }

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

File::FileStackLayer* OsLayer() {
    File::Exists("/");  // builds the stack
    return File::GetTopLayer();
}

class PartialFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Sleeps.clear();
        // Bits reach the disk only when flushed on close unless a test asks.
        hooks = Storage::SystemPartFileHooks();
        hooks.sleep = &RecordSleep;
        hooks.milliseconds = &Never;
        hooks.bitfieldIntervalMs = 28000;
        Storage::SetPartFileHooks(&hooks);
        path = folder / "Data/a.kpt";
    }
    void TearDown() override { Storage::SetPartFileHooks(nullptr); }

    PartialFile* Open(int64_t size = kSize, int32_t tag = kTag) {
        return Storage::OpenPartialFile(OsLayer(), path.c_str(), size, tag);
    }
    std::string Bytes() const { return VT::ReadFile(path); }

    VT::TemporaryFolder folder{"partfile"};
    std::string path;
    Storage::PartFileHooks hooks;
};

TEST_F(PartialFileTest, NewFileHasDataBitfieldAndTrailer) {
    PartialFile* file = Open();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsReadOnly());
    EXPECT_EQ(VT::ReadFile(path + ".lock"), "");
    EXPECT_TRUE(File::Exists((path + ".lock").c_str()));
    const std::string bytes = Bytes();
    ASSERT_EQ(bytes.size(), 40025u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[40000]), 0x00);
    const uint8_t trailer[24] = {0x70, 0x74, 0x76, 0x33, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                                 0x40, 0x9C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00};
    EXPECT_EQ(bytes.substr(40001), std::string(reinterpret_cast<const char*>(trailer), 24));
    delete file;
    EXPECT_FALSE(File::Exists((path + ".lock").c_str())) << "the lock file goes with the part file";
}

TEST_F(PartialFileTest, ExactSizeFileOpensComplete) {
    File::CreateDirectory((folder / "Data").c_str(), true);
    const std::string data = VT::ArchiveBytes(kSize);
    WriteBytes(path, data);
    PartialFile* file = Open();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsComplete());
    EXPECT_EQ(file->GetPresentBytes(), kSize);
    std::string read(kSize, '\0');
    EXPECT_TRUE(file->Read(&read[0], 0, kSize));
    EXPECT_EQ(read, data);
    const std::string bytes = Bytes();
    ASSERT_EQ(bytes.size(), 40025u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[40000]), 0xFF);
    EXPECT_EQ(bytes.substr(0, kSize), data);
    delete file;
}

TEST_F(PartialFileTest, TrailerThatDoesNotMatchStartsAfresh) {
    struct Case {
        const char* name;
        size_t at;        // offset in the trailer
        uint64_t value;
        int width;        // bytes written
        int64_t cutBytes; // bytes cut off the end instead
        bool chunkSizeOne; // the chunk size field also becomes 1
        const char* logged; // the reason the log gives
    };
    const Case cases[] = {
        {"another tag", 8, 8, 4, 0, false, "tag 8, not 7"},
        {"another data size", 12, 40001, 8, 0, false, "data size 40001, not 40000"},
        {"another chunk size", 20, 8192, 4, 0, false, "chunk size 8192, not 16384"},
        {"chunk size 1 and a huge size (no allocation from the trailer)", 12, uint64_t(1) << 62, 8, 0, true,
         "chunk size 1, not 16384"},
        {"bad magic", 0, 0x34767470, 4, 0, false, "no part file trailer at the end of its 40025 bytes"},
        {"another version", 4, 2, 4, 0, false, "version 2, not 3"},
        {"truncated trailer", 0, 0, 0, 10, false, "no part file trailer at the end of its 40015 bytes"},
        {"a trailer a byte short", 0, 0, 0, 1, false, "no part file trailer at the end of its 40024 bytes"},
    };
    const std::string logFolder = folder / "logs/";
    Log::SetClassOption(0, Log::k_OptionDirectory, logFolder.c_str());
    const std::string log = logFolder + Storage::k_StorageLogName;
    const std::string data = VT::ArchiveBytes(kSize, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File::Delete(path.c_str());
        File::Delete(log.c_str());
        PartialFile* file = Open();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(File::Exists(log.c_str()), File::Kind::none) << "a new part file is not a damaged one";
        ASSERT_TRUE(file->WriteChunks(data.data(), 0, 32768));
        ASSERT_TRUE(file->WriteChunks(data.data() + 32768, 32768, 7232));
        delete file;
        std::string bytes = Bytes();
        ASSERT_EQ(static_cast<uint8_t>(bytes[40000]), 0x07);
        if (c.cutBytes > 0) {
            bytes.resize(bytes.size() - static_cast<size_t>(c.cutBytes));
        } else {
            for (int i = 0; i < c.width; ++i)
                bytes[40001 + c.at + static_cast<size_t>(i)] = static_cast<char>(c.value >> (8 * i));
        }
        if (c.chunkSizeOne) {
            bytes[40001 + 20] = 1;
            bytes[40001 + 21] = 0;
        }
        WriteBytes(path, bytes);

        file = Open();
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(file->IsComplete());
        EXPECT_FALSE(file->IsRangePresent(0, 1));
        EXPECT_EQ(file->GetPresentBytes(), 0);
        delete file;
        bytes = Bytes();
        ASSERT_EQ(bytes.size(), 40025u);
        EXPECT_EQ(bytes.substr(0, kSize), data) << "the data bytes stay";
        EXPECT_EQ(static_cast<uint8_t>(bytes[40000]), 0x00);
        EXPECT_EQ(VT::Le32(bytes, 40001 + 8), 7u);
        const std::string logged = VT::ReadFile(log);
        EXPECT_NE(logged.find(std::string(": ") + c.logged + "; started afresh"), std::string::npos) << logged;
        EXPECT_NE(logged.find("a.kpt"), std::string::npos) << logged;
    }
    Log::SetClassOption(0, Log::k_OptionDirectory, nullptr);
}

TEST_F(PartialFileTest, WriteChunksTakesWholeAlignedChunks) {
    struct Case {
        int64_t offset;
        int32_t count;
        bool ok;
        int bit;  // chunk whose bit is then set, or -1
    };
    const Case cases[] = {
        {100, 16384, false, -1},   // unaligned offset
        {32768, 7231, false, -1},  // short of the data's end
        {32768, 7232, true, 2},    // the short last chunk, exactly to the end
        {16384, 32768, false, -1}, // past the end
        {0, 16384, true, 0},
        {0, 100, false, -1},       // not a whole chunk
    };
    PartialFile* file = Open();
    ASSERT_NE(file, nullptr);
    const std::string data = VT::ArchiveBytes(kSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        EXPECT_EQ(file->WriteChunks(data.data() + (c.offset < kSize ? c.offset : 0), c.offset, c.count), c.ok);
        if (c.bit >= 0) {
            EXPECT_TRUE(file->IsChunkPresent(static_cast<uint32_t>(c.bit)));
        }
    }
    EXPECT_FALSE(file->IsChunkPresent(1));
    EXPECT_EQ(file->PresentBytes(0, kSize), 16384 + 7232);
    EXPECT_EQ(file->GetPresentBytes(), 16384 + 7232) << "the short last chunk counts its own size";
    delete file;
    EXPECT_EQ(static_cast<uint8_t>(Bytes()[40000]), 0x05);
}

TEST_F(PartialFileTest, PartialWritesSetABitOnlyWhenTheChunkIsCovered) {
    struct Step {
        int64_t offset;
        int32_t count;
        uint8_t bitsAfter;  // bits of chunks 0-2
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"two halves", {{0, 8192, 0x0}, {8192, 8192, 0x1}}},
        {"a whole chunk at once", {{16384, 16384, 0x2}}},
        {"overlapping writes count their bytes once", {{0, 12000, 0x0}, {4000, 12000, 0x0}, {15000, 1384, 0x1}}},
        {"the same half twice", {{0, 8192, 0x0}, {0, 8192, 0x0}, {8192, 8192, 0x1}}},
        {"across a boundary", {{8192, 16384, 0x0}, {0, 8192, 0x1}, {24576, 8192, 0x3}}},
        {"the short last chunk", {{32768, 3000, 0x0}, {35768, 4232, 0x4}}},
    };
    const std::string data = VT::ArchiveBytes(kSize, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File::Delete(path.c_str());
        PartialFile* file = Open();
        ASSERT_NE(file, nullptr);
        for (const Step& step : c.steps) {
            ASSERT_TRUE(file->WriteRange(data.data() + step.offset, step.offset, step.count));
            uint8_t bits = 0;
            for (uint32_t chunk = 0; chunk < 3; ++chunk)
                bits |= file->IsChunkPresent(chunk) ? (1u << chunk) : 0;
            EXPECT_EQ(bits, step.bitsAfter) << "after " << step.offset << "+" << step.count;
        }
        delete file;
        Storage::PartialChunkTracker::ClearSaved();
    }
}

// Half a chunk written, the part file closed and opened again, the other half
// written: the first half counts only when the file reopened is the same one.
TEST_F(PartialFileTest, HalfChunkSurvivesCloseAndReopenOnlyIntoTheSameFile) {
    struct Case {
        const char* name;
        int64_t size;
        int32_t tag;
        bool presentAfterOtherHalf;
    };
    const Case cases[] = {
        {"the same archive", kSize, kTag, true},
        {"another tag: started afresh", kSize, kTag + 1, false},
        {"another size: started afresh", kSize + 1, kTag, false},
    };
    const std::string data = VT::ArchiveBytes(kSize + 1, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File::Delete(path.c_str());
        PartialFile* file = Open();
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->WriteRange(data.data(), 0, 8192));
        delete file;
        file = Open(c.size, c.tag);
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(file->IsChunkPresent(0));
        ASSERT_TRUE(file->WriteRange(data.data() + 8192, 8192, 8192));
        EXPECT_EQ(file->IsChunkPresent(0), c.presentAfterOtherHalf);
        delete file;
        EXPECT_EQ(static_cast<uint8_t>(Bytes()[static_cast<size_t>(c.size)]), c.presentAfterOtherHalf ? 0x01 : 0x00);
        Storage::PartialChunkTracker::ClearSaved();
    }
}

TEST_F(PartialFileTest, MarkRangeRemoteClearsTheChunkOnDisk) {
    File::CreateDirectory((folder / "Data").c_str(), true);
    WriteBytes(path, VT::ArchiveBytes(kSize));
    PartialFile* file = Open();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->IsComplete());
    EXPECT_TRUE(file->MarkRangeRemote(20000, 1));
    EXPECT_FALSE(file->IsRangePresent(16384, 16384));
    EXPECT_TRUE(file->IsRangePresent(0, 16384));
    EXPECT_FALSE(file->IsComplete());
    char byte;
    EXPECT_FALSE(file->Read(&byte, 20000, 1));
    EXPECT_TRUE(file->Read(&byte, 100, 1));
    delete file;
    EXPECT_EQ(static_cast<uint8_t>(Bytes()[40000]), 0xFD);
}

TEST_F(PartialFileTest, PresenceQueriesPlanMissingRuns) {
    const int64_t size = 10 * 16384 + 500;  // 11 chunks, the last short
    const std::string data = VT::ArchiveBytes(static_cast<size_t>(size));
    PartialFile* file = Open(size);
    ASSERT_NE(file, nullptr);
    for (int64_t chunk : {0, 1, 4, 9})
        ASSERT_TRUE(file->WriteChunks(data.data() + chunk * 16384, chunk * 16384, 16384));
    Storage::ChunkRun run{100, 4 * 16384, 0, false};
    EXPECT_TRUE(file->SkipPresentHead(&run));
    EXPECT_EQ(run.offset, 2 * 16384);
    EXPECT_TRUE(file->MissingLength(&run));
    EXPECT_EQ(run.length, 2 * 16384);
    file->AlignRange(&run);
    EXPECT_EQ(run.chunkCount, 2);

    run = Storage::ChunkRun{10 * 16384 + 10, 100, 0, false};
    EXPECT_TRUE(file->SkipPresentHead(&run));
    EXPECT_TRUE(file->MissingLength(&run));
    file->AlignRange(&run);
    EXPECT_EQ(run.offset, 10 * 16384);
    EXPECT_EQ(run.length, 500) << "not past the data";

    EXPECT_FALSE(file->FindMissingRun(0, size, &run)) << "the run ends at a present chunk";
    EXPECT_EQ(run.offset, 2 * 16384);
    EXPECT_EQ(run.chunkCount, 2);
    EXPECT_TRUE(file->FindMissingRun(9 * 16384, size - 9 * 16384, &run));
    EXPECT_EQ(run.offset, 10 * 16384);
    EXPECT_EQ(run.length, 500);
    EXPECT_EQ(file->PresentBytes(0, 2 * 16384), 2 * 16384);
    delete file;

    // Long present stretches are skipped a byte of bits at a time.
    File::Delete(path.c_str());
    const int64_t longSize = 40 * 16384;
    file = Open(longSize);
    ASSERT_NE(file, nullptr);
    for (int64_t chunk = 0; chunk < 40; ++chunk) {
        if (chunk != 17 && chunk != 33)
            file->MarkRangePresent(chunk * 16384, 16384);
    }
    struct Case {
        int64_t offset;
        int64_t length;
        bool present;
        int64_t missingAt;  // -1: none
    };
    const Case cases[] = {
        {0, 17 * 16384, true, -1},
        {0, 18 * 16384, false, 17},
        {8 * 16384, 8 * 16384, true, -1},
        {18 * 16384, 22 * 16384, false, 33},
        {34 * 16384 + 5, 6 * 16384 - 5, true, -1},
        {16 * 16384 + 1, 1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        EXPECT_EQ(file->IsRangePresent(c.offset, c.length), c.present);
        file->FindMissingRun(c.offset, c.length, &run);
        EXPECT_EQ(run.chunkCount > 0 ? run.offset / 16384 : -1, c.missingAt);
    }
    delete file;
}

TEST_F(PartialFileTest, LockHeldByAnotherProcessMakesItReadOnly) {
    const std::string data = VT::ArchiveBytes(kSize);
    PartialFile* file = Open();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->WriteChunks(data.data(), 0, 16384));
    delete file;
    const std::string before = Bytes();

    VT::HeldByChild child(path + ".lock", kLockMode);
    ASSERT_TRUE(child.opened());
    file = Open();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsReadOnly());
    EXPECT_TRUE(g_Sleeps.empty());
    std::string read(100, '\0');
    EXPECT_TRUE(file->Read(&read[0], 50, 100));
    EXPECT_EQ(read, data.substr(50, 100));
    EXPECT_FALSE(file->WriteChunks(data.data() + 16384, 16384, 16384)) << "two writers would corrupt the file";
    EXPECT_FALSE(file->WriteRange(data.data() + 16384, 16384, 10));
    EXPECT_TRUE(file->MarkRangeRemote(0, 1));
    delete file;
    EXPECT_EQ(Bytes(), before) << "a read-only part file writes nothing";
    EXPECT_TRUE(File::Exists((path + ".lock").c_str())) << "the other process's lock file stays";
}

TEST_F(PartialFileTest, InvalidHeaderUnderAnotherProcessLockFailsAfterEveryAttempt) {
    File::CreateDirectory((folder / "Data").c_str(), true);
    WriteBytes(path, "not a part file");
    VT::HeldByChild child(path + ".lock", kLockMode);
    ASSERT_TRUE(child.opened());
    EXPECT_EQ(Open(), nullptr);
    const std::vector<uint32_t> expected(Storage::k_OpenRetrySleeps, Storage::k_OpenRetrySleeps + 11);
    EXPECT_EQ(g_Sleeps, (std::vector<uint32_t>{100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000, 1}));
    EXPECT_EQ(g_Sleeps, expected);
    EXPECT_EQ(Bytes(), "not a part file");
    EXPECT_TRUE(File::Exists((path + ".lock").c_str())) << "a lock that was never held is not deleted";
}

TEST_F(PartialFileTest, StaleLockIsTakenOverOnceItsHolderIsGone) {
    const std::string data = VT::ArchiveBytes(kSize);
    PartialFile* file = Open();  // a valid, empty part file
    ASSERT_NE(file, nullptr);
    delete file;
    {
        VT::HeldByChild child(path + ".lock", kLockMode);
        ASSERT_TRUE(child.opened());
        file = Open();
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->IsReadOnly());
    }
    // The holder has gone; its lock file is a minute old.
    g_Now = Time::Now() + 60LL * 1000000000LL;
    hooks.now = &FakeNow;
    Storage::SetPartFileHooks(&hooks);
    // Written meanwhile by the other writer: chunk 2.
    {
        std::string bytes = Bytes();
        bytes.replace(32768, 7232, data.substr(32768));
        bytes[40000] = 0x04;
        WriteBytes(path, bytes);
    }
    EXPECT_TRUE(file->WriteChunks(data.data(), 0, 16384));
    EXPECT_FALSE(file->IsReadOnly());
    EXPECT_TRUE(file->IsChunkPresent(2)) << "the other writer's bits are kept";
    delete file;
    EXPECT_EQ(static_cast<uint8_t>(Bytes()[40000]), 0x05);
    EXPECT_FALSE(File::Exists((path + ".lock").c_str()));
}

TEST_F(PartialFileTest, SecondOpenInTheProcessIsReadOnly) {
    PartialFile* first = Open();
    ASSERT_NE(first, nullptr);
    PartialFile* second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(first->IsReadOnly());
    EXPECT_TRUE(second->IsReadOnly());
    delete second;
    EXPECT_TRUE(File::Exists((path + ".lock").c_str()));
    delete first;
    EXPECT_FALSE(File::Exists((path + ".lock").c_str()));
}

// A layer that records the positional writes and flushes reaching the part file.
std::vector<std::string> g_Operations;
bool RecordWrite(File::FileStackLayer* layer, File::FileStackRequest* request) {
    if (request->file != nullptr && std::string(request->file->path).find(".lock") == std::string::npos)
        g_Operations.push_back("write@" + std::to_string(request->offset));
    return File::ForwardToNext(layer, request);
}
bool RecordFlush(File::FileStackLayer* layer, File::FileStackRequest* request) {
    g_Operations.push_back("flush");
    return File::ForwardToNext(layer, request);
}
constexpr File::FileStackLayer MakeRecorder(const File::FileStackLayer* identity) {
    File::FileStackLayer layer{};
    layer.identity = identity;
    for (int i = 0; i < File::k_SlotCount; ++i)
        layer.slots[i] = &File::ForwardToNext;
    layer.slots[File::SlotIndex(File::k_OpWriteFromOffset)] = &RecordWrite;
    layer.slots[File::SlotIndex(File::k_OpFlush)] = &RecordFlush;
    return layer;
}
constexpr File::FileStackLayer g_Recorder = MakeRecorder(&g_Recorder);

TEST_F(PartialFileTest, DataReachesTheDiskBeforeTheBitsThatVouchForIt) {
    hooks.milliseconds = &Always;
    hooks.bitfieldIntervalMs = 0;
    Storage::SetPartFileHooks(&hooks);
    PartialFile* file = Open();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(File::PushLayer(&g_Recorder));
    g_Operations.clear();
    const std::string data = VT::ArchiveBytes(kSize);
    EXPECT_TRUE(file->WriteChunks(data.data(), 16384, 16384));
    EXPECT_EQ(g_Operations, (std::vector<std::string>{"write@16384", "flush", "write@40000"}));
    ASSERT_TRUE(File::PopLayer(&g_Recorder));
    delete file;
}

// The writer's long flush runs without the part file's lock: it flushes the
// data only, and the sync after it still flushes before it writes the bits.
TEST_F(PartialFileTest, SyncAheadFlushesTheDataAndLeavesTheBitsToTheSync) {
    PartialFile* file = Open();
    ASSERT_NE(file, nullptr);
    const std::string data = VT::ArchiveBytes(kSize);
    ASSERT_TRUE(File::PushLayer(&g_Recorder));
    g_Operations.clear();
    EXPECT_TRUE(file->WriteChunks(data.data(), 0, 16384));
    EXPECT_TRUE(file->SyncDataAhead());
    EXPECT_EQ(g_Operations, (std::vector<std::string>{"write@0", "flush"}));
    g_Operations.clear();
    EXPECT_TRUE(file->Sync());
    EXPECT_EQ(g_Operations, (std::vector<std::string>{"flush", "write@40000"}));
    g_Operations.clear();
    EXPECT_TRUE(file->SyncDataAhead());  // nothing written since
    EXPECT_TRUE(g_Operations.empty());
    ASSERT_TRUE(File::PopLayer(&g_Recorder));
    delete file;
}

// Chunks written while another thread flushes ahead are all stored and vouched for.
TEST_F(PartialFileTest, ChunksWrittenDuringASyncAheadAreStored) {
    const int64_t size = 64 * 16384 + 100;
    const std::string data = VT::ArchiveBytes(static_cast<size_t>(size), 3);
    PartialFile* file = Open(size);
    ASSERT_NE(file, nullptr);
    std::atomic<bool> done{false};
    std::thread syncer([&] {
        while (!done.load())
            file->SyncDataAhead();
    });
    for (int64_t offset = 0; offset < size; offset += 16384) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(16384, size - offset));
        EXPECT_TRUE(file->WriteChunks(data.data() + offset, offset, count));
        if (offset % (8 * 16384) == 0) {
            EXPECT_TRUE(file->Sync());
        }
    }
    done.store(true);
    syncer.join();
    delete file;
    file = Open(size);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsComplete());
    std::string back(static_cast<size_t>(size), '\0');
    EXPECT_TRUE(file->Read(&back[0], 0, size));
    EXPECT_TRUE(back == data);
    delete file;
}

} // namespace
