#include "packages/kapta/KaptaStacks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packages/kapta/KaptaLayers.h"
#include "packages/kapta/MemoryArchive.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"

namespace {

using namespace System_Kapta;
using Vestrane::Test::ReadFile;
using Names = std::vector<std::string>;

// --- Stand-in filter layers ---------------------------------------------------
//
// Each logs "<layer> <operation>" and forwards; the metadata stand-in answers
// Open and GetSize itself, as the metadata layer does.

std::mutex s_logLock;
Names s_log;

void Log(const char* layer, uint32_t operation) {
    static const char* const k_Ops[] = {"Open",    "Close",   "Read",        "Write",  "Flush",
                                        "GetSize", "SetSize", "SetPosition", "Reopen", "Purge"};
    std::lock_guard<std::mutex> hold(s_logLock);
    s_log.push_back(std::string(layer) + " " + k_Ops[SlotOf(operation)]);
}

Names TakeLog() {
    std::lock_guard<std::mutex> hold(s_logLock);
    Names log;
    log.swap(s_log);
    return log;
}

enum Layer { Delta, Signing, Align, WriteVerify, Cache, Metadata, MD5Verify, Lock, k_Layers };
const char* const k_LayerNames[] = {"Delta", "Signing", "Align", "WriteVerify", "Cache", "Metadata", "MD5Verify", "Lock"};
const uint32_t k_LayerFlags[] = {STACK_DELTA,    STACK_SIGNING,  STACK_ALIGN,     STACK_WRITEVERIFY,
                                 STACK_CACHE,    STACK_METADATA, STACK_MD5VERIFY, STACK_LOCK};
// Operations each implements: Open Close Read Write Flush GetSize SetSize SetPosition Reopen Purge.
const char* const k_LayerOps[] = {
    "1111010000",  // Delta
    "1111101000",  // Signing (its Flush puts the sums of what was written into the entry)
    "1111011000",  // Align
    "1101011000",  // WriteVerify (its Flush is the layer's below, as in the real one)
    "1111111001",  // Cache
    "1010010000",  // Metadata
    "1111100000",  // MD5Verify (its Flush writes the digests of what was written)
    "1111111111",  // Lock
};

template <int L>
bool StandIn(LayerDescriptor* layer, LayerRequest* request) {
    Log(k_LayerNames[L], request->operation);
    if (L == Metadata && request->operation == k_OpOpen)
        return true;
    if (L == Metadata && request->operation == k_OpGetSize) {
        request->position = 1234;
        return true;
    }
    return Forward(layer, request);
}

template <int L>
LayerDescriptor MakeStandIn() {
    LayerDescriptor d{};
    d.flag = k_LayerFlags[L];
    d.name = k_LayerNames[L];
    for (int slot = 0; slot < k_OperationCount; ++slot)
        d.ops[slot] = k_LayerOps[L][slot] == '1' ? &StandIn<L> : nullptr;
    return d;
}

LayerDescriptor s_standIns[k_Layers] = {MakeStandIn<0>(), MakeStandIn<1>(), MakeStandIn<2>(), MakeStandIn<3>(),
                                        MakeStandIn<4>(), MakeStandIn<5>(), MakeStandIn<6>(), MakeStandIn<7>()};

// The library registers its own layers at start-up; the stand-ins take their
// places before the first test runs.
struct RegisterStandIns : ::testing::Environment {
    void SetUp() override {
        for (int l = 0; l < k_Layers; ++l)
            RegisterLayer(k_LayerFlags[l], &s_standIns[l]);
    }
};
::testing::Environment* const s_register = ::testing::AddGlobalTestEnvironment(new RegisterStandIns);

Names Layers(const LayerDescriptor* top) {
    const char* names[32];
    const int n = DescribeStack(top, names, 32);
    return Names(names, names + n);
}

Names Chain(const LayerDescriptor* top, uint32_t operation) {
    const char* names[32];
    const int n = DescribeChain(top, operation, names, 32);
    return Names(names, names + n);
}

// --- Composition -----------------------------------------------------------

// The stand-ins implement what the real layers implement, slot by slot (the
// real descriptors themselves: the registry holds the stand-ins here).
TEST(LayerStandIns, ImplementTheRealLayersOperations) {
    const LayerDescriptor* const reals[k_Layers] = {&Kptstack_Delta,    &Kptstack_Signing, &Kptstack_Align,
                                                    &Kptstack_WriteVerify, &Kptstack_Cache, &Kptstack_Metadata,
                                                    &Kptstack_MD5Verify, &Kptstack_Lock};
    for (int l = 0; l < k_Layers; ++l) {
        SCOPED_TRACE(k_LayerNames[l]);
        const LayerDescriptor* real = reals[l];
        std::string ops;
        for (int slot = 0; slot < 10; ++slot)
            ops += real->ops[slot] ? '1' : '0';
        EXPECT_EQ(ops, k_LayerOps[l]);
    }
}

TEST(IOStacks, CompositionPerFlagSet) {
    struct Case {
        uint32_t flags;
        Names layers;
        uint32_t combined;
        std::vector<std::pair<uint32_t, Names>> chains;
    };
    const Case cases[] = {
        {0, {"Base", "Offset"}, 0x8000, {{k_OpOpen, {}}, {k_OpRead, {"Offset"}}, {k_OpFlush, {}}}},
        {0x4000, {"Base", "Offset", "MD5Verify"}, 0xC000,
         {{k_OpOpen, {"MD5Verify"}}, {k_OpClose, {"MD5Verify"}}, {k_OpRead, {"MD5Verify", "Offset"}},
          {k_OpWrite, {"MD5Verify", "Offset"}}, {k_OpFlush, {"MD5Verify"}}, {k_OpGetSize, {"Offset"}}, {k_OpPurge, {}}}},
        {0x80, {"Base", "Offset"}, 0x8000, {}},
        {0x1D1, {"Base", "File", "Offset", "Align", "WriteVerify", "Cache", "Lock"}, 0x81D1,
         {{k_OpPurge, {"Lock", "Cache"}}, {k_OpReopen, {"Lock", "File"}},
          {k_OpFlush, {"Lock", "Cache", "File"}}}},
        {0x21A, {"Base", "Kapta", "Offset", "Signing", "Metadata", "Lock"}, 0x821A,
         {{k_OpClose, {"Lock", "Signing", "Kapta"}}, {k_OpGetSize, {"Lock", "Metadata", "Offset", "Kapta"}},
          {k_OpOpen, {"Lock", "Metadata", "Signing", "Kapta"}}, {k_OpSetPosition, {"Lock"}}}},
        {0x841A, {"Base", "Kapta", "Delta", "Signing", "Lock"}, 0x41A,
         {{k_OpRead, {"Lock", "Signing", "Delta", "Kapta"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        LayerDescriptor* top = IOStackManager::GetStack(c.flags);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(Layers(top), c.layers);
        EXPECT_EQ(top->flag, c.combined);
        for (const auto& chain : c.chains)
            EXPECT_EQ(Chain(top, chain.first), chain.second) << "operation " << chain.first;
    }

    // Calls: Open stops at the metadata layer; GetSize is answered there;
    // Close passes the metadata and offset layers by.
    LayerDescriptor* top = IOStackManager::GetStack(0x21A);
    FileHandle handle{};
    LayerRequest request{};
    request.handle = &handle;
    TakeLog();
    request.operation = k_OpOpen;
    EXPECT_TRUE(CallTop(top, &request));
    EXPECT_EQ(TakeLog(), (Names{"Lock Open", "Metadata Open"}));
    request.operation = k_OpGetSize;
    EXPECT_TRUE(CallTop(top, &request));
    EXPECT_EQ(request.position, 1234);
    EXPECT_EQ(TakeLog(), (Names{"Lock GetSize", "Metadata GetSize"}));
    request.operation = k_OpClose;
    EXPECT_TRUE(CallTop(top, &request));
    EXPECT_EQ(TakeLog(), (Names{"Lock Close", "Signing Close"}));

    // With no layer at all below, every operation fails.
    LayerDescriptor* bare = IOStackManager::GetStack(0);
    for (uint32_t op = k_OpOpen; op <= k_OpPurge; op += 4) {
        request.operation = op;
        EXPECT_FALSE(CallTop(bare, &request)) << op;
    }
}

TEST(IOStacksDeathTest, ArchiveAndSecondBaseKindTogetherIsAnAssertion) {
    EXPECT_DEATH(IOStackManager::GetStack(STACK_KPT | STACK_DRELLIX),
                 "! \\( \\( flags & STACK_KPT \\) && \\( flags & STACK_DRELLIX \\) \\)");
}

TEST(IOStacks, AStackNeedingAMissingLayerIsNotBuilt) {
    RegisterLayer(STACK_MD5VERIFY, nullptr);
    const uint32_t flags = STACK_MEMORY | STACK_MD5VERIFY | STACK_NOOFFSET;
    EXPECT_EQ(IOStackManager::GetStack(flags), nullptr);
    ASSERT_NE(Vestrane::Debug::ErrorStack(), nullptr);
    EXPECT_EQ(Vestrane::Debug::ErrorStack()->code, 1006);
    RegisterLayer(STACK_MD5VERIFY, &s_standIns[MD5Verify]);
    EXPECT_NE(IOStackManager::GetStack(flags), nullptr);
}

TEST(IOStacks, ConcurrentRequestsShareOneStack) {
    const uint32_t flags = STACK_MEMORY | STACK_SIGNING | STACK_LOCK;
    const uint32_t before = IOStackManager::CachedStackCount();
    std::atomic<int> ready{0};
    std::vector<LayerDescriptor*> tops(16, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 16) {
            }
            tops[i] = IOStackManager::GetStack(flags);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(IOStackManager::CachedStackCount(), before + 1);
    for (LayerDescriptor* top : tops)
        EXPECT_EQ(top, tops[0]);
    EXPECT_NE(IOStackManager::GetStack(flags | STACK_ALIGN), tops[0]);
}

// --- Handles ---------------------------------------------------------------

std::string WriteFile(const std::string& path, size_t size, char fill) {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
}

TEST(FileHandles, LastReleaseClosesOnceAndFailedOpensNever) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = WriteFile(folder / "loose.dat", 10, 'a');
    TakeLog();
    HSFILE first = OpenLooseFileHandle("loose.dat", path.c_str(), k_OpenLock);
    ASSERT_NE(first, nullptr);
    HSFILE second = WrapHandle(nullptr);
    CopyHSFILE(second, first);
    EXPECT_EQ(first->handle->references.load(), 2);
    TakeLog();
    FreeHSFILE(first);
    EXPECT_TRUE(TakeLog().empty());
    char buffer[10];
    int32_t got = 0;
    EXPECT_TRUE(HSFileRead(second, buffer, 0, 10, &got));
    EXPECT_EQ(got, 10);
    TakeLog();
    FreeHSFILE(second);
    EXPECT_EQ(TakeLog(), (Names{"Lock Close"}));

    EXPECT_EQ(OpenLooseFileHandle("absent.dat", (folder / "absent.dat").c_str(), k_OpenLock), nullptr);
    EXPECT_EQ(TakeLog(), (Names{"Lock Open"})) << "no Close after a failed open";

    HSFILE none = nullptr;
    EXPECT_TRUE(HSFileSetSize(none, 5));
    EXPECT_FALSE(HSFileRead(none, buffer, 0, 1, &got));
    EXPECT_FALSE(HSFileWrite(none, buffer, 0, 1));
    EXPECT_EQ(HSFileGetSize(none), -1);
    EXPECT_TRUE(FreeHSFILE(none));
}

TEST(FileHandles, WritingALooseFileWritesInPlace) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = WriteFile(folder / "f.bin", 100, 'x');
    HSFILE file = OpenLooseFileHandle("f.bin", path.c_str(), k_OpenWrite);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(HSFileGetSize(file), 100);
    ASSERT_TRUE(HSFileWrite(file, "abc", 0, 3));
    FreeHSFILE(file);
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 4), "abcx");
}

TEST(FileHandles, ModesOfTheOpenPaths) {
    const struct { uint32_t openFlags; uint32_t mode; } loose[] = {
        {0, 0x1005}, {0x8000, 0x100D}, {0x4, 0x207}, {0x40, 0x1045}, {0x4 | 0x8000 | 0x40, 0x24F},
    };
    for (const auto& c : loose)
        EXPECT_EQ(LooseFileMode(c.openFlags), c.mode) << c.openFlags;
    EXPECT_EQ(PlainFileMode(1), 0x407u);
    EXPECT_EQ(PlainFileMode(0), 0xC07u);
}

TEST(FileHandles, ReopenNeverEmptiesTheFile) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "archive.kpt";
    HSFILE file = OpenPlainFileHandle(path.c_str(), 1);  // create or truncate
    ASSERT_NE(file, nullptr);
    const std::string data(100, 'k');
    ASSERT_TRUE(HSFileWrite(file, data.data(), 0, 100));
    LayerRequest request{};
    request.operation = k_OpReopen;
    request.handle = file->handle;
    EXPECT_TRUE(CallTop(file->handle->stack, &request));
    EXPECT_EQ(HSFileGetSize(file), 100);
    FreeHSFILE(file);
    EXPECT_EQ(ReadFile(path), data);
}

TEST(FileHandles, ArchiveFileReadsStopAtTheLogicalSize) {
    KaptaTest::MemoryBytes memory;
    memory.bytes.resize(200);
    for (size_t i = 0; i < memory.bytes.size(); ++i)
        memory.bytes[i] = static_cast<uint8_t>(i);
    System_SFile::Archive archive;
    memory.Attach(&archive);
    System_SFile::BlockEntry entry{};
    entry.offset = 100;
    entry.storedSize = entry.logicalSize = 50;
    entry.flags = System_SFile::k_FileExists;
    HSFILE file = BuildReadStack(&archive, nullptr, "data\\file.bin", &entry, 0, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(archive.references, 1);
    EXPECT_STREQ(file->handle->name, "data\\file.bin");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file->handle->handlerRoom) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file->handle->errorHandlerRoom) % alignof(std::max_align_t), 0u);

    uint8_t buffer[64];
    int32_t got = -1;
    ASSERT_TRUE(HSFileRead(file, buffer, 10, 64, &got));
    EXPECT_EQ(got, 40);
    EXPECT_EQ(buffer[0], 110);
    ASSERT_TRUE(HSFileRead(file, buffer, 50, 8, &got));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(HSFileRead(file, buffer, 51, 8, &got));
    ASSERT_NE(Vestrane::Debug::ErrorStack(), nullptr);
    EXPECT_EQ(Vestrane::Debug::ErrorStack()->code, 87);
    EXPECT_EQ(std::string(Vestrane::Debug::ErrorStack()->text).rfind("System_Kapta::kapta_read - offset:", 0), 0u);
    EXPECT_EQ(HSFileGetSize(file), 50);
    FreeHSFILE(file);
    EXPECT_EQ(archive.references, 0);

    entry.flags |= 0x200;  // sectored
    entry.logicalSize = 0x100000000ull;
    EXPECT_EQ(BuildReadStack(&archive, nullptr, "huge", &entry, 0, 0), nullptr);
    EXPECT_EQ(Vestrane::Debug::ErrorStack()->code, 1006);
}

TEST(FileHandles, MemoryStackGrowsAndRefusesBadPositions) {
    HSFILE file = OpenMemoryHandle(nullptr);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31);
    ASSERT_TRUE(HSFileWrite(file, data.data(), 0, 40000));
    EXPECT_EQ(HSFileGetSize(file), 40000);
    std::vector<uint8_t> back(40000);
    int32_t got = 0;
    ASSERT_TRUE(HSFileRead(file, back.data(), 0, 40000, &got));
    EXPECT_EQ(got, 40000);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(HSFileWrite(file, data.data(), 0xFFFFFFFFll - 3, 4)) << "end reaches 2^32";
    EXPECT_FALSE(HSFileWrite(file, data.data(), -1, 4));

    // Straight to the layers, past the holder's checks.
    LayerRequest request{};
    request.handle = file->handle;
    request.buffer = back.data();
    const struct { uint32_t op; int64_t position; int32_t amount; } refused[] = {
        {k_OpRead, -8, 4}, {k_OpRead, 0, -4}, {k_OpWrite, -8, 4}, {k_OpWrite, 0, -4}, {k_OpSetSize, -1, 0},
    };
    for (const auto& r : refused) {
        request.operation = r.op;
        request.position = r.position;
        request.amount = r.amount;
        EXPECT_FALSE(CallTop(file->handle->stack, &request)) << r.op << " " << r.position << " " << r.amount;
    }
    FreeHSFILE(file);
}

TEST(FileHandles, RangeCopyMovesEveryChunk) {
    HSFILE source = OpenMemoryHandle(nullptr);
    HSFILE target = OpenMemoryHandle(nullptr);
    std::vector<uint8_t> data((5 << 19) + 77);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ (i >> 9));
    ASSERT_TRUE(HSFileWrite(source, data.data(), 0, static_cast<int32_t>(data.size())));
    ASSERT_TRUE(CopyRange({source, nullptr}, 0, {target, nullptr}, 16, static_cast<int64_t>(data.size())));
    std::vector<uint8_t> back(data.size());
    int32_t got = 0;
    ASSERT_TRUE(HSFileRead(target, back.data(), 16, static_cast<int32_t>(back.size()), &got));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(CopyRange({source, nullptr}, 10, {target, nullptr}, 0, static_cast<int64_t>(data.size())))
        << "the source ends before the amount";
    FreeHSFILE(source);
    FreeHSFILE(target);
}

// The archive's tables read through a memory stack.
TEST(FileHandles, ArchiveStreamOverAStack) {
    HSFILE file = OpenMemoryHandle(nullptr);
    System_SFile::ArchiveStream stream = ArchiveStreamOverHandle(file);
    ASSERT_TRUE(stream.write(stream.context, "header", 8, 6));
    char back[6];
    ASSERT_TRUE(stream.read(stream.context, back, 8, 6));
    EXPECT_EQ(std::string(back, 6), "header");
    EXPECT_FALSE(stream.read(stream.context, back, 10, 6)) << "short read";
    FreeHSFILE(file);
}

} // namespace
