// Adding files to a new archive against their plain peers, in the same run:
//   - 10000 files of a mixed 1 GiB corpus (KAPTA_BENCH_WRITE_MIB and
//     KAPTA_BENCH_WRITE_FILES set others) stored in a new archive, write-back
//     and its flushes included, against writing the same files into a folder
//     with open/write/close and one syncfs;
//   - the same files zlib-compressed in sectors against `zip -r` of that
//     folder (zip's default level, as ours);
//   - files of an archive rewritten in place (64 MiB in 1 MiB files,
//     KAPTA_BENCH_INPLACE_MIB sets another size), raw and zlib-sectored,
//     write-back included: the bytes each rewrite overwrites are saved in the
//     backup and synced first. Against the same rewrites as moved writes
//     (new runs at the end of the archive, nothing saved).
// Compare ours/peer bytes per second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSetting.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileModify.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"

namespace {

using KaptaBench::Setting;
using Bytes = std::vector<uint8_t>;

struct WriteCorpus {
    Vestrane::Test::TemporaryFolder folder{"kapta_write_bench"};
    std::vector<std::string> names;
    std::vector<Bytes> files;
    uint64_t bytes = 0;

    WriteCorpus() {
        const uint64_t total = Setting("KAPTA_BENCH_WRITE_MIB", 1024) << 20;
        const uint32_t count = static_cast<uint32_t>(Setting("KAPTA_BENCH_WRITE_FILES", 10000));
        const uint64_t mean = total / count;
        for (uint32_t i = 0; i < count; ++i) {
            // Sizes from a tenth to twice the mean, of every kind.
            const uint64_t size = mean / 10 + (static_cast<uint64_t>(i) * 2654435761u) % (mean * 19 / 10 + 1);
            names.push_back("dir" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".bin");
            files.push_back(KaptaTest::MakeData(static_cast<KaptaTest::Kind>(i % 5), size, i + 1));
            bytes += size;
        }
    }
    std::string Path(const std::string& leaf) const { return folder / leaf; }
};

WriteCorpus& Corpus() {
    static WriteCorpus corpus;
    return corpus;
}

void AddToArchive(benchmark::State& state, uint32_t flags) {
    WriteCorpus& corpus = Corpus();
    const std::string path = corpus.Path("bench.kpt");
    for (auto _ : state) {
        HSARCHIVE archive = nullptr;
        if (!SFileCreateArchive(path.c_str(), 3, 3, SFILE_CREATE_REPLACE, &archive)) {
            state.SkipWithError("archive not created");
            return;
        }
        bool ok = true;
        for (size_t i = 0; i < corpus.files.size(); ++i)
            ok = KaptaTest::AddFile(archive, corpus.names[i], corpus.files[i], flags, 1u << 20) && ok;
        ok = SFileCloseArchive(archive) && ok;
        if (!ok) {
            state.SkipWithError("writing failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    Vestrane::File::Delete(path.c_str());
}

void BM_ArchiveStored(benchmark::State& state) { AddToArchive(state, 0); }
void BM_ArchiveZlib(benchmark::State& state) { AddToArchive(state, Kapta::KPT_COMPRESSED_SCOMP); }

// The folder the peers write and zip reads.
bool WriteFolder(const std::string& root) {
    WriteCorpus& corpus = Corpus();
    for (size_t i = 0; i < corpus.files.size(); ++i) {
        const std::string path = root + "/" + corpus.names[i];
        const std::string folder = path.substr(0, path.rfind('/'));
        if (Vestrane::File::Exists(folder.c_str()) != Vestrane::File::Kind::directory &&
            !Vestrane::File::CreateDirectory(folder.c_str(), true))
            return false;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const Bytes& data = corpus.files[i];
        const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        close(fd);
        if (!ok)
            return false;
    }
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    const bool synced = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0)
        close(fd);
    return synced;
}

void BM_FolderWrite(benchmark::State& state) {
    const std::string root = Corpus().Path("folder");
    for (auto _ : state)
        if (!WriteFolder(root)) {
            state.SkipWithError("folder not written");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Corpus().bytes));
}

void BM_ZipFolder(benchmark::State& state) {
    WriteCorpus& corpus = Corpus();
    const std::string root = corpus.Path("zipped");
    if (!WriteFolder(root)) {
        state.SkipWithError("folder not written");
        return;
    }
    const std::string zip = corpus.Path("bench.zip");
    const std::string command = "cd '" + root + "' && rm -f '" + zip + "' && zip -q -r '" + zip + "' . && sync -f '" + zip + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("zip failed (is zip installed?)");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
}

// The archive the rewrite benchmarks start from: 1 MiB files of text with
// letters strewn in, and the two contents they are rewritten with in turn
// (fewer letters: they compress better, so they fit in place).
struct RewriteCorpus {
    Vestrane::Test::TemporaryFolder folder{"kapta_inplace_bench"};
    std::vector<std::string> names;
    Bytes first, second;
    uint64_t bytes = 0;

    static Bytes Text(size_t size, size_t every, uint8_t letter) {
        Bytes data = KaptaTest::MakeData(KaptaTest::Kind::Text, size);
        for (size_t i = 0; i < data.size(); i += every)
            data[i] = static_cast<uint8_t>(letter + i % 26);
        return data;
    }
    RewriteCorpus() {
        const uint64_t count = Setting("KAPTA_BENCH_INPLACE_MIB", 64);
        for (uint64_t i = 0; i < count; ++i)
            names.push_back("dir/file" + std::to_string(i) + ".bin");
        first = Text(1u << 20, 991, 'a');
        second = Text(1u << 20, 1009, 'A');
        bytes = count << 20;
    }
    // A new archive of the files, stored with `flags`.
    bool Make(const std::string& path, uint32_t flags) const {
        HSARCHIVE archive = nullptr;
        if (!SFileCreateArchive(path.c_str(), 3, 3, SFILE_CREATE_REPLACE | SFILE_OPEN_KEEP_MD5, &archive))
            return false;
        bool ok = true;
        for (const std::string& name : names)
            ok = KaptaTest::AddFile(archive, name, Text(1u << 20, 97, 'a'), flags, 1u << 20) && ok;
        return SFileCloseArchive(archive) && ok;
    }
};

RewriteCorpus& Rewrites() {
    static RewriteCorpus corpus;
    return corpus;
}

void Rewrite(benchmark::State& state, uint32_t flags, uint32_t openFlags) {
    RewriteCorpus& corpus = Rewrites();
    const std::string path = corpus.folder / "rewrite.kpt";
    int round = 0;
    for (auto _ : state) {
        // Moved rewrites grow the archive: every round starts from a new one.
        state.PauseTiming();
        const bool made = (openFlags & SFILE_OPEN_FILE_IN_PLACE) && round > 0 ? true : corpus.Make(path, flags);
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("archive not made");
            return;
        }
        const Bytes& data = round++ % 2 ? corpus.second : corpus.first;
        HSARCHIVE archive = nullptr;
        bool ok = SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive);
        for (size_t i = 0; ok && i < corpus.names.size(); ++i) {
            HSFILE file = nullptr;
            ok = SFileOpenFileEx(archive, corpus.names[i].c_str(), nullptr, openFlags, &file) == 1 &&
                 System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size()));
            ok = SFileCloseFile(file) && ok;
        }
        ok = archive && SFileCloseArchive(archive) && ok;
        if (!ok) {
            state.SkipWithError("rewriting failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    Vestrane::File::Delete(path.c_str());
}

constexpr uint32_t k_InPlace = SFILE_OPEN_FILE_WRITE | SFILE_OPEN_FILE_IN_PLACE;
void BM_RewriteInPlaceStored(benchmark::State& state) { Rewrite(state, 0, k_InPlace); }
void BM_RewriteMovedStored(benchmark::State& state) { Rewrite(state, 0, SFILE_OPEN_FILE_WRITE); }
void BM_RewriteInPlaceZlib(benchmark::State& state) { Rewrite(state, Kapta::KPT_COMPRESSED_SCOMP, k_InPlace); }
void BM_RewriteMovedZlib(benchmark::State& state) {
    Rewrite(state, Kapta::KPT_COMPRESSED_SCOMP, SFILE_OPEN_FILE_WRITE);
}

BENCHMARK(BM_ArchiveStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FolderWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveZlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteInPlaceStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteMovedStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteInPlaceZlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteMovedZlib)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
