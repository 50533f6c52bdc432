// Reads and writes through Vestrane::File against plain pread/pwrite on the
// same file: sequential and random, 4 KiB and 1 MiB blocks. Compare each
// File_* figure with its Plain_* twin (bytes per second).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "system/file/File.h"

namespace {

const int64_t k_FileSize = 64 * 1024 * 1024;

struct BenchFile {
    std::string folder;
    std::string path;
    BenchFile() {
        const char* base = std::getenv("TMPDIR");
        folder = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vfile-bench-XXXXXX";
        if (mkdtemp(&folder[0]) == nullptr)
            std::abort();
        path = folder + "/data";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> block(1 << 20, 'b');
        for (int64_t offset = 0; offset < k_FileSize; offset += static_cast<int64_t>(block.size())) {
            if (pwrite(fd, block.data(), block.size(), offset) != static_cast<ssize_t>(block.size()))
                std::abort();
        }
        close(fd);
    }
    ~BenchFile() {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

BenchFile& TheFile() {
    static BenchFile file;
    return file;
}

// Block offsets: in order, or scattered by a fixed multiplicative walk.
std::vector<int64_t> Offsets(int64_t block, bool random) {
    int64_t blocks = k_FileSize / block;
    std::vector<int64_t> offsets(static_cast<size_t>(blocks));
    uint64_t state = 12345;
    for (int64_t i = 0; i < blocks; ++i) {
        if (random) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            offsets[static_cast<size_t>(i)] = static_cast<int64_t>((state >> 33) % static_cast<uint64_t>(blocks)) * block;
        } else {
            offsets[static_cast<size_t>(i)] = i * block;
        }
    }
    return offsets;
}

enum Kind { kRead, kWrite };

// Times `transfer(buffer, offset)` (true when the whole block moved) over the
// block offsets of this run; the open and close are outside the timing.
template <typename Transfer>
void TimeBlocks(benchmark::State& state, bool random, Transfer transfer) {
    const int64_t block = state.range(0);
    std::vector<int64_t> offsets = Offsets(block, random);
    std::vector<char> buffer(static_cast<size_t>(block), 'w');
    size_t i = 0;
    for (auto _ : state) {
        int64_t offset = offsets[i];
        i = (i + 1) % offsets.size();
        if (!transfer(buffer.data(), offset)) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * block);
}

void RunFile(benchmark::State& state, Kind kind, bool random) {
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    Vestrane::File::StreamRecord* file = nullptr;
    if (!Vestrane::File::Open(TheFile().path.c_str(),
                              Vestrane::File::Mode::read | Vestrane::File::Mode::write | Vestrane::File::Mode::mustExist,
                              &file)) {
        state.SkipWithError("open failed");
        return;
    }
    TimeBlocks(state, random, [&](char* buffer, int64_t offset) {
        return kind == kRead ? Vestrane::File::ReadBlockFromOffset(file, buffer, offset, block)
                             : Vestrane::File::WriteBlockFromOffset(file, buffer, offset, block);
    });
    Vestrane::File::Close(file);
}

void RunPlain(benchmark::State& state, Kind kind, bool random) {
    const int64_t block = state.range(0);
    int fd = open(TheFile().path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    TimeBlocks(state, random, [&](char* buffer, int64_t offset) {
        ssize_t n = kind == kRead ? pread(fd, buffer, static_cast<size_t>(block), offset)
                                  : pwrite(fd, buffer, static_cast<size_t>(block), offset);
        return n == block;
    });
    close(fd);
}

void File_SequentialRead(benchmark::State& s) { RunFile(s, kRead, false); }
void Plain_SequentialRead(benchmark::State& s) { RunPlain(s, kRead, false); }
void File_RandomRead(benchmark::State& s) { RunFile(s, kRead, true); }
void Plain_RandomRead(benchmark::State& s) { RunPlain(s, kRead, true); }
void File_SequentialWrite(benchmark::State& s) { RunFile(s, kWrite, false); }
void Plain_SequentialWrite(benchmark::State& s) { RunPlain(s, kWrite, false); }
void File_RandomWrite(benchmark::State& s) { RunFile(s, kWrite, true); }
void Plain_RandomWrite(benchmark::State& s) { RunPlain(s, kWrite, true); }

#define FILE_BENCH(name) BENCHMARK(name)->Arg(4096)->Arg(1 << 20)

FILE_BENCH(File_SequentialRead);
FILE_BENCH(Plain_SequentialRead);
FILE_BENCH(File_RandomRead);
FILE_BENCH(Plain_RandomRead);
FILE_BENCH(File_SequentialWrite);
FILE_BENCH(Plain_SequentialWrite);
FILE_BENCH(File_RandomWrite);
FILE_BENCH(Plain_RandomWrite);

} // namespace

BENCHMARK_MAIN();
