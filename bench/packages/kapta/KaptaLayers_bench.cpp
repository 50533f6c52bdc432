// The filter layers of the per-file stack against their plain peers, in the
// same run (compare ours/peer bytes per second):
//   - cache: sequential writes of 512 B and 4 KiB through the cache against
//     pwrite of 1 MiB blocks;
//   - alignment: 1 MiB reads of a file opened unbuffered (O_DIRECT, where the
//     file system takes it) through the alignment layer against buffered
//     pread;
//   - write-verify: 1 MiB block writes read back and compared, against pwrite;
//   - checksum layer: a whole file read through it with CRC32 and MD5 on,
//     against coreutils md5sum on the same file;
//   - MD5 verification (b = 4096 and 64 KiB): sequential 64 KiB and random
//     1-byte reads of a protected region, the view reading through a cached
//     file stack (random ones also through a plain one), against pread plus
//     the core MD5 of the same bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/KaptaLayers.h"
#include "packages/kapta/KaptaStacks.h"
#include "packages/kapta/SFileArchive.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"
#include "system/file/FileStack.h"
#include "system/util/MD5.h"

namespace {

using namespace System_Kapta;
namespace Mode = Vestrane::File::Mode;
namespace MD5 = Vestrane::Util::MD5;

constexpr int64_t MiB = 1 << 20;
constexpr int64_t k_FileSize = 32 * MiB;

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&bytes[i], &state, std::min<size_t>(8, size - i));
    }
    return bytes;
}

struct Files {
    Vestrane::Test::TemporaryFolder folder;
    std::string data = Bytes(k_FileSize);
    std::string input = folder / "input.bin";
    std::string output = folder / "output.bin";
    Files() {
        FILE* f = std::fopen(input.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
};

Files& Shared() {
    static Files files;
    return files;
}

// A private stack over an OS file.
struct Stack {
    LayerDescriptor top;
    FileHandle handle{};
    explicit Stack(std::initializer_list<const LayerDescriptor*> layers) {
        InitLayerDescriptor(&top);
        for (const LayerDescriptor* layer : layers)
            PushLayer(&top, layer);
    }
    ~Stack() { DestroyStack(&top); }
    LayerRequest Request(uint32_t op) {
        LayerRequest r{};
        r.operation = op;
        r.handle = &handle;
        return r;
    }
    bool Open(const std::string& path, uint32_t mode, void* entry = nullptr) {
        LayerRequest r = Request(k_OpOpen);
        r.path = path.c_str();
        r.flags = mode;
        r.blockEntry = entry;
        return CallTop(&top, &r);
    }
    bool Transfer(uint32_t op, const void* buffer, int64_t position, int32_t amount) {
        LayerRequest r = Request(op);
        r.buffer = const_cast<void*>(buffer);
        r.position = position;
        r.amount = amount;
        return CallTop(&top, &r);
    }
    bool Close() {
        LayerRequest r = Request(k_OpClose);
        return CallTop(&top, &r);
    }
};

const uint32_t k_WriteMode = Mode::read | Mode::write | Mode::create;

void BM_CacheSequentialWrites(benchmark::State& state) {
    const int32_t piece = static_cast<int32_t>(state.range(0));
    const std::string& data = Shared().data;
    for (auto _ : state) {
        Stack stack({&Kptstack_File, &Kptstack_Cache});
        stack.Open(Shared().output, k_WriteMode);
        for (int64_t at = 0; at < 16 * MiB; at += piece)
            stack.Transfer(k_OpWrite, data.data() + at, at, piece);
        stack.Close();
    }
    state.SetBytesProcessed(state.iterations() * 16 * MiB);
}
BENCHMARK(BM_CacheSequentialWrites)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_PwriteWholeBlocks(benchmark::State& state) {
    const std::string& data = Shared().data;
    for (auto _ : state) {
        const int fd = open(Shared().output.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        for (int64_t at = 0; at < 16 * MiB; at += MiB)
            benchmark::DoNotOptimize(pwrite(fd, data.data() + at, MiB, at));
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * 16 * MiB);
}
BENCHMARK(BM_PwriteWholeBlocks)->Unit(benchmark::kMillisecond);

void BM_AlignDirectReads(benchmark::State& state) {
    Stack stack({&Kptstack_File, &Kptstack_Align});
    stack.Open(Shared().input, Mode::read | Mode::shareRead | Mode::mustExist);
    const int fd = stack.handle.stream->handle;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_DIRECT) != 0) {
        state.SkipWithError("the temporary folder's file system takes no O_DIRECT");
        stack.Close();
        return;
    }
    // An unaligned buffer: every read bounces through the aligned one.
    std::vector<char> buffer(MiB + 1);
    for (auto _ : state)
        for (int64_t at = 0; at < k_FileSize; at += MiB)
            stack.Transfer(k_OpRead, buffer.data() + 1, at, static_cast<int32_t>(MiB));
    stack.Close();
    state.SetBytesProcessed(state.iterations() * k_FileSize);
}
BENCHMARK(BM_AlignDirectReads)->Unit(benchmark::kMillisecond);

void BM_BufferedPread(benchmark::State& state) {
    const int fd = open(Shared().input.c_str(), O_RDONLY);
    std::vector<char> buffer(MiB);
    for (auto _ : state)
        for (int64_t at = 0; at < k_FileSize; at += MiB)
            benchmark::DoNotOptimize(pread(fd, buffer.data(), MiB, at));
    close(fd);
    state.SetBytesProcessed(state.iterations() * k_FileSize);
}
BENCHMARK(BM_BufferedPread)->Unit(benchmark::kMillisecond);

void BM_WriteVerifyBlocks(benchmark::State& state) {
    const std::string& data = Shared().data;
    for (auto _ : state) {
        Stack stack({&Kptstack_File, &Kptstack_WriteVerify});
        stack.Open(Shared().output, k_WriteMode);
        for (int64_t at = 0; at < 16 * MiB; at += MiB)
            stack.Transfer(k_OpWrite, data.data() + at, at, static_cast<int32_t>(MiB));
        stack.Close();
    }
    state.SetBytesProcessed(state.iterations() * 16 * MiB);
}
BENCHMARK(BM_WriteVerifyBlocks)->Unit(benchmark::kMillisecond);

void BM_SigningRead(benchmark::State& state) {
    System_SFile::Archive archive;
    archive.flags = System_SFile::k_ArchiveAttributeCRC32 | System_SFile::k_ArchiveAttributeMD5;
    archive.blockTable.push_back(System_SFile::BlockEntry{});
    std::vector<char> buffer(MiB);
    for (auto _ : state) {
        Stack stack({&Kptstack_File, &Kptstack_Signing});
        stack.handle.archivePtr = &archive;
        System_SFile::BlockEntry entry{};
        entry.logicalSize = entry.storedSize = k_FileSize;
        stack.Open(Shared().input, Mode::read | Mode::shareRead | Mode::mustExist, &entry);
        for (int64_t at = 0; at < k_FileSize; at += MiB)
            stack.Transfer(k_OpRead, buffer.data(), at, static_cast<int32_t>(MiB));
        stack.Close();
    }
    state.SetBytesProcessed(state.iterations() * k_FileSize);
}
BENCHMARK(BM_SigningRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sumProgram(benchmark::State& state) {
    const std::string command = "md5sum " + Shared().input + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("md5sum did not run");
            return;
        }
    state.SetBytesProcessed(state.iterations() * k_FileSize);
}
BENCHMARK(BM_Md5sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- MD5 verification ---------------------------------------------------------

constexpr int64_t k_RegionSize = 16 * MiB;

// The protected file of one block size: data, then its digests.
std::string ProtectedFile(uint32_t b) {
    const std::string path = Shared().folder / ("protected" + std::to_string(b) + ".bin");
    if (access(path.c_str(), F_OK) == 0)
        return path;
    const std::string data = Shared().data.substr(0, k_RegionSize);
    std::string table;
    for (int64_t at = 0; at < k_RegionSize; at += b) {
        uint8_t digest[16];
        MD5::Compute(digest, data.data() + at, static_cast<size_t>(std::min<int64_t>(b, k_RegionSize - at)));
        table.append(reinterpret_cast<const char*>(digest), 16);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fwrite(table.data(), 1, table.size(), f);
    std::fclose(f);
    return path;
}

HSFILE s_cached = nullptr;
bool CachedRead(IOHandler*, void* buffer, int64_t position, int32_t* amount) {
    return HSFileRead(s_cached, buffer, position, *amount, amount);
}

// A verification view over the file, reading it through a cached stack (or
// a plain one).
struct View {
    HSFILE cached, verified, view;
    explicit View(uint32_t b, bool cache = true) {
        const std::string path = ProtectedFile(b);
        cached = OpenLooseFileHandle("protected.bin", path.c_str(), cache ? k_OpenAligned | k_OpenWriteVerify : 0);
        s_cached = cached;
        verified = OpenMemoryHandle(nullptr);
        verified->handle->blockEntry.storedSize = verified->handle->blockEntry.logicalSize = k_RegionSize;
        view = OpenVerifyHandle(verified, b, 0);
        view->handle->read = &CachedRead;
    }
    ~View() {
        FreeHSFILE(view);
        FreeHSFILE(verified);
        FreeHSFILE(cached);
    }
};

void BM_VerifiedSequentialReads(benchmark::State& state) {
    View view(static_cast<uint32_t>(state.range(0)));
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state)
        for (int64_t at = 0; at < k_RegionSize; at += 65536)
            if (!HSFileRead(view.view, buffer.data(), at, 65536, nullptr)) {
                state.SkipWithError("a verified read failed");
                return;
            }
    state.SetBytesProcessed(state.iterations() * k_RegionSize);
}
BENCHMARK(BM_VerifiedSequentialReads)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_PreadAndMD5Sequential(benchmark::State& state) {
    const int64_t b = state.range(0);
    const int fd = open(ProtectedFile(static_cast<uint32_t>(b)).c_str(), O_RDONLY);
    std::vector<char> buffer(64 * 1024);
    uint8_t digest[16];
    for (auto _ : state)
        for (int64_t at = 0; at < k_RegionSize; at += 65536) {
            benchmark::DoNotOptimize(pread(fd, buffer.data(), 65536, at));
            for (int64_t k = 0; k < 65536; k += b)
                MD5::Compute(digest, buffer.data() + k, static_cast<size_t>(std::min<int64_t>(b, 65536)));
        }
    close(fd);
    state.SetBytesProcessed(state.iterations() * k_RegionSize);
}
BENCHMARK(BM_PreadAndMD5Sequential)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_VerifiedRandomBytes(benchmark::State& state) {
    View view(static_cast<uint32_t>(state.range(0)));
    std::mt19937 random(1);
    char byte;
    for (auto _ : state)
        HSFileRead(view.view, &byte, static_cast<int64_t>(random() % k_RegionSize), 1, nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifiedRandomBytes)->Arg(4096)->Arg(65536);

// The same over the file without the cache: the cache's 1 MiB fills are
// what a random 1-byte read costs above.
void BM_VerifiedRandomBytesUncached(benchmark::State& state) {
    View view(static_cast<uint32_t>(state.range(0)), false);
    std::mt19937 random(1);
    char byte;
    for (auto _ : state)
        HSFileRead(view.view, &byte, static_cast<int64_t>(random() % k_RegionSize), 1, nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifiedRandomBytesUncached)->Arg(4096)->Arg(65536);

// The peer of a verified 1-byte read: its whole block read and hashed.
void BM_PreadAndMD5RandomBlock(benchmark::State& state) {
    const int64_t b = state.range(0);
    const int fd = open(ProtectedFile(static_cast<uint32_t>(b)).c_str(), O_RDONLY);
    std::vector<char> buffer(static_cast<size_t>(b));
    std::mt19937 random(1);
    uint8_t digest[16];
    for (auto _ : state) {
        const int64_t block = static_cast<int64_t>(random() % k_RegionSize) / b * b;
        benchmark::DoNotOptimize(pread(fd, buffer.data(), static_cast<size_t>(b), block));
        MD5::Compute(digest, buffer.data(), static_cast<size_t>(b));
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreadAndMD5RandomBlock)->Arg(4096)->Arg(65536);

// Reads of the same file without MD5 blocks, through the same cached stack.
void BM_UnverifiedSequentialReads(benchmark::State& state) {
    HSFILE cached = OpenLooseFileHandle("protected.bin", ProtectedFile(4096).c_str(), k_OpenAligned | k_OpenWriteVerify);
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state)
        for (int64_t at = 0; at < k_RegionSize; at += 65536)
            HSFileRead(cached, buffer.data(), at, 65536, nullptr);
    FreeHSFILE(cached);
    state.SetBytesProcessed(state.iterations() * k_RegionSize);
}
BENCHMARK(BM_UnverifiedSequentialReads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
