// The first read of a delta file against the first read of a plain file of
// the same size in the same kind of archive (the floor), for chains of
// depth k = 1 and 3: open, one read, close. The first read of a delta file
// patches the whole target: a read of 64 KiB at 0 through the patched
// buffer, and a read of the whole file, which patches straight into the
// caller's buffer.
//
// Counters: bytes_per_second (bytes the caller got per second; the same
// amount for the delta and the floor, so their ratio is that of the first
// read's latency) and peak_MiB (the most the core allocator
// held above where it started, during the read; the caller's buffer is not
// counted). Compare ours/floor bytes_per_second, and peak_MiB.
//
// Then a one-level delta whose patch Debian's bsdiff made (converted to the
// library's layout), read whole through the delta layer, against Debian's
// bspatch making the same target from bsdiff's own patch (old and patch
// files in the page cache, the target written to a file beside them).
// Compare ours/bspatch bytes_per_second.
//
// KAPTA_BENCH_DELTA_MIB sets the target size (16 by default).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packages/kapta/ArchiveBuilder.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/DeltaFiles.h"
#include "packages/kapta/SFile.h"
#include "packages/util/Patch/BSDiffProgram.h"
#include "support/TemporaryFolder.h"
#include "system/memory/StackedAllocator.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* k_Name = "Data\\Item.bin";

// --- bytes held by the core allocator -----------------------------------------

std::atomic<int64_t> s_held{0};
std::atomic<int64_t> s_peak{0};

void Note(int64_t change) {
    const int64_t now = s_held.fetch_add(change, std::memory_order_relaxed) + change;
    int64_t peak = s_peak.load(std::memory_order_relaxed);
    while (now > peak && !s_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

int64_t SizeOf(Vestrane::Memory::AllocatorLayer* layer, void* block) {
    Vestrane::Memory::AllocatorRequest size{};
    size.op = Vestrane::Memory::k_OpGetSize;
    size.block = block;
    size.oldSize = -1;
    return block && Vestrane::Memory::PassOn(layer, &size) ? static_cast<int64_t>(size.size) : 0;
}

bool CountAllocate(Vestrane::Memory::AllocatorLayer* layer, Vestrane::Memory::AllocatorRequest* request) {
    if (!Vestrane::Memory::PassOn(layer, request))
        return false;
    Note(static_cast<int64_t>(request->size));
    return true;
}

bool CountFree(Vestrane::Memory::AllocatorLayer* layer, Vestrane::Memory::AllocatorRequest* request) {
    Note(-SizeOf(layer, request->block));
    return Vestrane::Memory::PassOn(layer, request);
}

bool CountReallocate(Vestrane::Memory::AllocatorLayer* layer, Vestrane::Memory::AllocatorRequest* request) {
    const int64_t old = SizeOf(layer, request->block);
    if (!Vestrane::Memory::PassOn(layer, request))
        return false;
    Note(static_cast<int64_t>(request->size) - old);
    return true;
}

const Vestrane::Memory::AllocatorLayer k_CountingLayer = {&k_CountingLayer, nullptr, &CountAllocate, nullptr,
                                                          &CountFree, &CountReallocate, nullptr};

// --- the archive sets -----------------------------------------------------------

size_t TargetSize() {
    const char* mib = std::getenv("KAPTA_BENCH_DELTA_MIB");
    const long value = mib ? std::strtol(mib, nullptr, 10) : 16;
    return static_cast<size_t>(value > 0 ? value : 16) << 20;
}

// Archives "a.kpt", "b.kpt", ... of one folder, opened in set order: a chain
// of `depth` deltas down to a plain base, or (depth 0) one plain file.
struct Set {
    std::unique_ptr<Vestrane::Test::TemporaryFolder> folder;
    std::vector<HSARCHIVE> handles;
    size_t size = 0;
    ~Set() {
        for (HSARCHIVE handle : handles)
            SFileCloseArchive(handle);
    }
};

bool WriteArchive(const std::string& path, const KaptaTest::FileSpec& file, std::vector<HSARCHIVE>* handles) {
    KaptaTest::ArchiveBuilder builder;
    builder.files = {file};
    HSARCHIVE handle = nullptr;
    if (!KaptaTest::WriteFileBytes(path, builder.Build()) || !SFileOpenArchive(path.c_str(), 0, 0, &handle))
        return false;
    handles->push_back(handle);
    // The entry's MD5 (the source lookup's key) as "(attributes)" would give it.
    System_SFile::Archive* archive = System_SFile::GetArchivePtr(handle, false);
    if (!System_SFile::LoadTables(archive) || archive->blockTable.empty())
        return false;
    std::memcpy(archive->blockTable[0].md5, file.md5, 16);
    return true;
}

Set& SetOf(size_t depth) {
    static std::map<size_t, Set> sets;
    Set& set = sets[depth];
    if (set.folder)
        return set;
    set.folder.reset(new Vestrane::Test::TemporaryFolder("kapta-delta-bench"));
    // Versions of one file, each with scattered edits of the one before.
    std::vector<Bytes> versions{KaptaTest::MakeData(KaptaTest::Kind::Random, TargetSize(), 11)};
    for (size_t i = 1; i <= depth; ++i) {
        Bytes next = versions.back();
        for (size_t at = i * 31; at < next.size(); at += 4093)
            next[at] = static_cast<uint8_t>(next[at] + i);
        versions.push_back(next);
    }
    set.size = versions.back().size();
    auto spec = [](const Bytes& content) {
        KaptaTest::FileSpec f;
        f.name = k_Name;
        f.data = content;
        DeltaTest::Digest(f.md5, content);
        return f;
    };
    char letter = 'a';
    for (size_t level = depth; level > 0; --level) {
        KaptaTest::FileSpec f = spec(versions[level]);
        f.storedOverride = DeltaTest::Stored(DeltaTest::BSDiffPatch(versions[level - 1], versions[level]));
        f.extraFlags = System_SFile::k_FileDelta;
        if (!WriteArchive(*set.folder / (std::string(1, letter++) + ".kpt"), f, &set.handles))
            set.size = 0;
    }
    if (!WriteArchive(*set.folder / (std::string(1, letter) + ".kpt"), spec(versions.front()), &set.handles))
        set.size = 0;
    return set;
}

// --- the benchmark --------------------------------------------------------------

void FirstRead(benchmark::State& state) {
    const size_t depth = static_cast<size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    Set& set = SetOf(depth);
    if (set.size == 0) {
        state.SkipWithError("the archives could not be made");
        return;
    }
    static const bool s_counting = [] {
        Vestrane::Memory::Free(Vestrane::Memory::Allocate(16));  // the allocator stack is built
        return Vestrane::Memory::PushLayer(Vestrane::Memory::ProcessStack(), &k_CountingLayer);
    }();
    const uint32_t amount = whole ? static_cast<uint32_t>(set.size) : 64u << 10;
    Bytes buffer(amount);
    int64_t peak = 0;
    for (auto _ : state) {
        // Each of the chain's archives holds one open file, the one asked for
        // first in the first archive.
        const int64_t start = s_held.load(std::memory_order_relaxed);
        s_peak.store(start, std::memory_order_relaxed);
        HSFILE file = nullptr;
        uint32_t got = 0;
        if (!SFileOpenFileEx(set.handles.front(), k_Name, nullptr, 0, &file) ||
            !SFileReadFile(file, buffer.data(), amount, &got) || got != amount) {
            state.SkipWithError("the first read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        SFileCloseFile(file);
        peak = std::max(peak, s_peak.load(std::memory_order_relaxed) - start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * amount);
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["counted"] = s_counting ? 1 : 0;
}

// depth 0 is the floor: a plain file of the same size.
BENCHMARK(FirstRead)
    ->ArgNames({"k", "whole"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- against bspatch ---------------------------------------------------------------

struct BsdiffSet {
    Set set;
    std::string oldPath, patchPath, newPath;
    bool made = false;
};

BsdiffSet& Bsdiff() {
    static BsdiffSet pair;
    if (pair.set.folder)
        return pair;
    Set& set = pair.set;
    set.folder.reset(new Vestrane::Test::TemporaryFolder("kapta-bspatch-bench"));
    const Bytes before = KaptaTest::MakeData(KaptaTest::Kind::Text, TargetSize(), 5);
    Bytes after = before;
    for (size_t at = 17; at < after.size(); at += 8191)
        after[at] = static_cast<uint8_t>(after[at] ^ 0x20);
    const Bytes inserted = KaptaTest::MakeData(KaptaTest::Kind::Random, 4096, 6);
    after.insert(after.begin() + static_cast<std::ptrdiff_t>(after.size() / 2), inserted.begin(), inserted.end());
    pair.oldPath = *set.folder / "old";
    pair.newPath = *set.folder / "new";
    pair.patchPath = *set.folder / "patch";
    const std::string wanted = *set.folder / "wanted";
    Bytes bsdiffFile, converted;
    if (!KaptaTest::WriteFileBytes(pair.oldPath, before) || !KaptaTest::WriteFileBytes(wanted, after) ||
        !PatchTest::RunBsdiff(VESTRANE_BSDIFF_PROGRAM, pair.oldPath, wanted, pair.patchPath))
        return pair;
    {
        std::ifstream in(pair.patchPath, std::ios::binary);
        bsdiffFile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!PatchTest::Convert(bsdiffFile, &converted))
        return pair;
    KaptaTest::FileSpec delta;
    delta.name = k_Name;
    delta.data = after;
    DeltaTest::Digest(delta.md5, after);
    delta.storedOverride = DeltaTest::Stored(DeltaTest::Chunked(before, after, converted));
    delta.extraFlags = System_SFile::k_FileDelta;
    KaptaTest::FileSpec base;
    base.name = k_Name;
    base.data = before;
    DeltaTest::Digest(base.md5, before);
    if (!WriteArchive(*set.folder / "a.kpt", delta, &set.handles) ||
        !WriteArchive(*set.folder / "b.kpt", base, &set.handles))
        return pair;
    set.size = after.size();
    pair.made = true;
    return pair;
}

void DeltaLayerFromBsdiff(benchmark::State& state) {
    BsdiffSet& pair = Bsdiff();
    if (!pair.made) {
        state.SkipWithError("bsdiff's patch could not be made");
        return;
    }
    Bytes buffer(pair.set.size);
    for (auto _ : state) {
        HSFILE file = nullptr;
        uint32_t got = 0;
        if (!SFileOpenFileEx(pair.set.handles.front(), k_Name, nullptr, 0, &file) ||
            !SFileReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &got) || got != buffer.size()) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        SFileCloseFile(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pair.set.size));
}
BENCHMARK(DeltaLayerFromBsdiff)->Unit(benchmark::kMillisecond)->UseRealTime();

void Bspatch(benchmark::State& state) {
    BsdiffSet& pair = Bsdiff();
    if (!pair.made) {
        state.SkipWithError("bsdiff's patch could not be made");
        return;
    }
    for (auto _ : state) {
        if (!PatchTest::RunBsdiff(VESTRANE_BSPATCH_PROGRAM, pair.oldPath, pair.newPath, pair.patchPath)) {
            state.SkipWithError("bspatch failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pair.set.size));
}
BENCHMARK(Bspatch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
