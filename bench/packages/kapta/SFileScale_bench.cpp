// How adds and replaces scale with the number of files, against libzip in
// the same run:
//   - 1,000 to 300,000 stored files of 1-4 KiB added to a new archive in name
//     order, shuffled and reversed, write-back included, against the same
//     files added to a new zip (stored) and closed;
//   - 1,000 files replaced in an archive of that many files (KPT_ADD_REPLACE,
//     the replaces timed with the first one, which prepares the archive,
//     also as a counter, and the write-back as its own counter) against
//     zip_file_replace and the close that writes them;
//   - an archive of that many files opened and 1,000 of them, picked at
//     random, opened and read whole, then closed, against the same with a
//     zip opened read-only.
// KAPTA_BENCH_SCALE_FILES caps the largest size (the smoke run sets 2000).
// Compare ours/libzip time per file.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSetting.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/SFile.h"
#include "support/TemporaryFolder.h"

namespace {

using KaptaBench::Setting;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

enum Order { kNameOrder, kShuffled, kReversed };
constexpr int kReplaces = 1000;
constexpr int kRandomReads = 1000;

struct ScaleCorpus {
    Vestrane::Test::TemporaryFolder folder{"kapta_scale_bench"};
    std::vector<std::string> names;  // in name order
    std::vector<Bytes> contents;     // a few distinct ones, reused
    std::vector<uint32_t> sizes;

    explicit ScaleCorpus(size_t count) {
        std::mt19937 random(7);
        for (int i = 0; i < 64; ++i)
            contents.push_back(KaptaTest::MakeData(KaptaTest::Kind::Random, 4096, i + 1));
        char name[64];
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "dir%03zu/file%07zu.bin", i / 1000, i);
            names.push_back(name);
            sizes.push_back(1024 + random() % 3073);
        }
    }
    std::string Path(const std::string& leaf) const { return folder / leaf; }
    const uint8_t* Data(size_t i) const { return contents[i % contents.size()].data(); }

    std::vector<size_t> InOrder(Order order) const {
        std::vector<size_t> at(names.size());
        for (size_t i = 0; i < at.size(); ++i)
            at[i] = i;
        if (order == kShuffled)
            std::shuffle(at.begin(), at.end(), std::mt19937(11));
        else if (order == kReversed)
            std::reverse(at.begin(), at.end());
        return at;
    }
    // The names replaced: spread over the whole archive.
    std::vector<size_t> Replaced() const {
        std::vector<size_t> at;
        std::mt19937 random(13);
        for (int i = 0; i < kReplaces; ++i)
            at.push_back(random() % names.size());
        return at;
    }
};

ScaleCorpus& Corpus(size_t count) {
    static std::map<size_t, std::unique_ptr<ScaleCorpus>> corpora;
    std::unique_ptr<ScaleCorpus>& corpus = corpora[count];
    if (!corpus)
        corpus = std::make_unique<ScaleCorpus>(count);
    return *corpus;
}

bool AddStored(HSARCHIVE archive, const ScaleCorpus& corpus, size_t i, uint32_t flags) {
    HSFILE file = nullptr;
    const uint32_t size = corpus.sizes[i];
    bool ok = SFileCreateFile(archive, corpus.names[i].c_str(), size, flags, &file) &&
              System_Kapta::HSFileWrite(file, corpus.Data(i), 0, static_cast<int32_t>(size));
    return SFileCloseFile(file) && ok;
}

bool BuildArchive(const std::string& path, const ScaleCorpus& corpus, Order order) {
    std::remove(path.c_str());
    HSARCHIVE archive = nullptr;
    if (!SFileCreateArchive(path.c_str(), 1, 3, 0, &archive))
        return false;
    bool ok = true;
    for (size_t i : corpus.InOrder(order))
        ok = AddStored(archive, corpus, i, 0) && ok;
    return SFileCloseArchive(archive) && ok;
}

bool BuildZip(const std::string& path, const ScaleCorpus& corpus, Order order) {
    std::remove(path.c_str());
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    bool ok = true;
    for (size_t i : corpus.InOrder(order)) {
        zip_source_t* source = zip_source_buffer(zip, corpus.Data(i), corpus.sizes[i], 0);
        const zip_int64_t index = source ? zip_file_add(zip, corpus.names[i].c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            continue;
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    return zip_close(zip) == 0 && ok;
}

void Report(benchmark::State& state, size_t files) {
    state.counters["files"] = static_cast<double>(files);
    state.counters["us_per_file"] = benchmark::Counter(static_cast<double>(files) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ArchiveAdd(benchmark::State& state) {
    ScaleCorpus& corpus = Corpus(static_cast<size_t>(state.range(1)));
    const std::string path = corpus.Path("add.kpt");
    for (auto _ : state)
        if (!BuildArchive(path, corpus, static_cast<Order>(state.range(0))))
            state.SkipWithError("archive build failed");
    Report(state, corpus.names.size());
}

void BM_ZipAdd(benchmark::State& state) {
    ScaleCorpus& corpus = Corpus(static_cast<size_t>(state.range(1)));
    const std::string path = corpus.Path("add.zip");
    for (auto _ : state)
        if (!BuildZip(path, corpus, static_cast<Order>(state.range(0))))
            state.SkipWithError("zip build failed");
    Report(state, corpus.names.size());
}

// 1,000 replaces: the replaces timed, the write-back as a counter.
void BM_ArchiveReplace(benchmark::State& state) {
    ScaleCorpus& corpus = Corpus(static_cast<size_t>(state.range(0)));
    const std::string path = corpus.Path("replace.kpt");
    const std::vector<size_t> replaced = corpus.Replaced();
    double writeBack = 0, prepare = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool built = BuildArchive(path, corpus, kNameOrder);
        HSARCHIVE archive = nullptr;
        const bool opened = built && SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive);
        state.ResumeTiming();
        bool ok = opened;
        Clock::time_point first = Clock::now();
        for (size_t i : replaced) {
            ok = ok && AddStored(archive, corpus, i, Kapta::KPT_ADD_REPLACE);
            if (i == replaced.front()) {
                const Clock::time_point now = Clock::now();
                prepare += std::chrono::duration<double>(now - first).count();
                first = now;
            }
        }
        state.PauseTiming();
        const Clock::time_point start = Clock::now();
        ok = opened && SFileCloseArchive(archive) && ok;
        writeBack += std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok)
            state.SkipWithError("replace failed");
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(corpus.names.size());
    state.counters["write_back_s"] = benchmark::Counter(writeBack, benchmark::Counter::kAvgIterations);
    // The first replace prepares the archive for writing (its backup, its
    // names resolved, its free space found): a cost of the open, not of the
    // replaces.
    state.counters["first_replace_s"] = benchmark::Counter(prepare, benchmark::Counter::kAvgIterations);
}

// zip_file_replace defers the work to zip_close, which is timed too.
void BM_ZipReplace(benchmark::State& state) {
    ScaleCorpus& corpus = Corpus(static_cast<size_t>(state.range(0)));
    const std::string path = corpus.Path("replace.zip");
    const std::vector<size_t> replaced = corpus.Replaced();
    for (auto _ : state) {
        state.PauseTiming();
        const bool built = BuildZip(path, corpus, kNameOrder);
        int error = 0;
        zip_t* zip = built ? zip_open(path.c_str(), 0, &error) : nullptr;
        state.ResumeTiming();
        bool ok = zip != nullptr;
        for (size_t i : replaced) {
            if (!ok)
                break;
            const zip_int64_t index = zip_name_locate(zip, corpus.names[i].c_str(), 0);
            zip_source_t* source = zip_source_buffer(zip, corpus.Data(i + 1), corpus.sizes[i], 0);
            ok = index >= 0 && source && zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0) == 0;
            ok = ok && zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
        }
        ok = zip && zip_close(zip) == 0 && ok;
        if (!ok)
            state.SkipWithError("zip replace failed");
    }
    state.counters["files"] = static_cast<double>(corpus.names.size());
}

// The files an open-and-read pass reads: spread over the whole archive.
std::vector<size_t> RandomReads(const ScaleCorpus& corpus) {
    std::vector<size_t> at;
    std::mt19937 random(19);
    for (int i = 0; i < kRandomReads; ++i)
        at.push_back(random() % corpus.names.size());
    return at;
}

void BM_ArchiveOpenAndRead(benchmark::State& state) {
    ScaleCorpus& corpus = Corpus(static_cast<size_t>(state.range(0)));
    const std::string path = corpus.Path("read.kpt");
    if (!BuildArchive(path, corpus, kNameOrder)) {
        state.SkipWithError("archive build failed");
        return;
    }
    const std::vector<size_t> reads = RandomReads(corpus);
    Bytes buffer(4096);
    for (auto _ : state) {
        HSARCHIVE archive = nullptr;
        bool ok = SFileOpenArchive(path.c_str(), 0, 0, &archive);
        for (size_t i : reads) {
            HSFILE file = nullptr;
            uint32_t got = 0;
            ok = ok && SFileOpenFile(archive, corpus.names[i].c_str(), 0, &file) == 1 &&
                 SFileReadFile(file, buffer.data(), corpus.sizes[i], &got) && got == corpus.sizes[i];
            SFileCloseFile(file);
        }
        ok = archive && SFileCloseArchive(archive) && ok;
        if (!ok)
            state.SkipWithError("open and read failed");
    }
    state.counters["files"] = static_cast<double>(corpus.names.size());
}

void BM_ZipOpenAndRead(benchmark::State& state) {
    ScaleCorpus& corpus = Corpus(static_cast<size_t>(state.range(0)));
    const std::string path = corpus.Path("read.zip");
    if (!BuildZip(path, corpus, kNameOrder)) {
        state.SkipWithError("zip build failed");
        return;
    }
    const std::vector<size_t> reads = RandomReads(corpus);
    Bytes buffer(4096);
    for (auto _ : state) {
        int error = 0;
        zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
        bool ok = zip != nullptr;
        for (size_t i : reads) {
            zip_file_t* file = ok ? zip_fopen(zip, corpus.names[i].c_str(), 0) : nullptr;
            ok = file && zip_fread(file, buffer.data(), corpus.sizes[i]) == static_cast<zip_int64_t>(corpus.sizes[i]);
            if (file)
                zip_fclose(file);
        }
        if (zip)
            zip_discard(zip);
        if (!ok)
            state.SkipWithError("zip open and read failed");
    }
    state.counters["files"] = static_cast<double>(corpus.names.size());
}

void AddSizes(benchmark::internal::Benchmark* b) {
    const int64_t cap = static_cast<int64_t>(Setting("KAPTA_BENCH_SCALE_FILES", 300000));
    for (int64_t files : {1000, 10000, 100000, 300000})
        if (files <= cap)
            for (int order : {kNameOrder, kShuffled, kReversed})
                b->Args({order, files});
    b->ArgNames({"order", "files"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The archive sizes of the replace and read benchmarks, up to the cap.
benchmark::internal::Benchmark* FileCounts(benchmark::internal::Benchmark* b) {
    const int64_t cap = static_cast<int64_t>(Setting("KAPTA_BENCH_SCALE_FILES", 300000));
    for (int64_t files : {1000, 10000, 100000, 300000})
        if (files <= cap)
            b->Arg(files);
    return b->ArgNames({"files"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void ReplaceSizes(benchmark::internal::Benchmark* b) { FileCounts(b)->Iterations(1); }

void ReadSizes(benchmark::internal::Benchmark* b) { FileCounts(b); }

} // namespace

BENCHMARK(BM_ArchiveAdd)->Apply(AddSizes);
BENCHMARK(BM_ZipAdd)->Apply(AddSizes);
BENCHMARK(BM_ArchiveReplace)->Apply(ReplaceSizes);
BENCHMARK(BM_ZipReplace)->Apply(ReplaceSizes);
BENCHMARK(BM_ArchiveOpenAndRead)->Apply(ReadSizes);
BENCHMARK(BM_ZipOpenAndRead)->Apply(ReadSizes);

BENCHMARK_MAIN();
