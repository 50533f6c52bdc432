// The compression dispatcher against the raw library calls on the same
// blocks, in the same run: zlib, libbz2 and the LZMA SDK on 4 KiB and 64 KiB
// blocks of a mixed corpus; the sparse codec against memcpy; explode
// throughput. Compare ours/raw bytes per second.

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

extern "C" {
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "packages/kapta/Corpus.h"
#include "packages/kapta/ImplodeEncoder.h"
#include "packages/kapta/SComp.h"
#include "packages/kapta/SCompExplode.h"
#include "packages/kapta/SCompLzma.h"

namespace {

using namespace System_SComp;
using Bytes = std::vector<uint8_t>;
using KaptaTest::Kind;

constexpr size_t k_CorpusSize = 1u << 20;

// 1 MiB of 4 KiB pieces of text, sparse text, half-sparse and random bytes.
const Bytes& MixedCorpus() {
    static const Bytes corpus = [] {
        Bytes all;
        const Kind kinds[] = {Kind::Text, Kind::SparseText, Kind::HalfSparse, Kind::Text, Kind::Random};
        for (uint32_t piece = 0; all.size() < k_CorpusSize; ++piece) {
            Bytes part = KaptaTest::MakeData(kinds[piece % 5], 4096, piece);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return corpus;
}

void* SdkAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SdkFree(void*, void* address) { std::free(address); }
ISzAlloc g_sdkAlloc = {&SdkAlloc, &SdkFree};

int WindowBits(size_t size) {
    int bits = 8;
    while (bits < 15 && size > (1u << bits))
        ++bits;
    return bits;
}

// ---- the raw library calls, with the dispatcher's settings ------------------

size_t RawZlibCompress(uint8_t* out, size_t capacity, const uint8_t* in, size_t size) {
    z_stream stream = {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits(size), 8, Z_DEFAULT_STRATEGY);
    stream.next_in = const_cast<uint8_t*>(in);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    int result = deflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    deflateEnd(&stream);
    return result == Z_STREAM_END ? produced : capacity;
}

size_t RawZlibDecompress(uint8_t* out, size_t capacity, const uint8_t* in, size_t size) {
    z_stream stream = {};
    inflateInit(&stream);
    stream.next_in = const_cast<uint8_t*>(in);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    inflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    inflateEnd(&stream);
    return produced;
}

size_t RawBzip2Compress(uint8_t* out, size_t capacity, const uint8_t* in, size_t size) {
    unsigned int length = static_cast<unsigned int>(capacity);
    int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &length,
                                          const_cast<char*>(reinterpret_cast<const char*>(in)),
                                          static_cast<unsigned int>(size), 9, 0, 0);
    return result == BZ_OK ? length : capacity;
}

size_t RawBzip2Decompress(uint8_t* out, size_t capacity, const uint8_t* in, size_t size) {
    unsigned int length = static_cast<unsigned int>(capacity);
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &length,
                               const_cast<char*>(reinterpret_cast<const char*>(in)), static_cast<unsigned int>(size),
                               0, 0);
    return length;
}

size_t RawLzmaCompress(uint8_t* out, size_t capacity, const uint8_t* in, size_t size) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = LzmaDictionarySize(size);
    props.algo = 1;
    props.fb = 64;
    Byte encodedProps[LZMA_PROPS_SIZE];
    SizeT propsSize = LZMA_PROPS_SIZE;
    SizeT length = capacity;
    SRes result = LzmaEncode(out, &length, in, size, &props, encodedProps, &propsSize, 0, nullptr, &g_sdkAlloc,
                             &g_sdkAlloc);
    return result == SZ_OK ? length : capacity;
}

size_t RawLzmaDecompress(uint8_t* out, size_t capacity, const uint8_t* payload, size_t size) {
    SizeT outLength = capacity, inLength = size - k_LzmaHeaderSize;
    ELzmaStatus status;
    LzmaDecode(out, &outLength, payload + k_LzmaHeaderSize, &inLength, payload + 1, LZMA_PROPS_SIZE, LZMA_FINISH_ANY,
               &status, &g_sdkAlloc);
    return outLength;
}

using RawCall = size_t (*)(uint8_t*, size_t, const uint8_t*, size_t);

struct Codec {
    uint8_t type;
    RawCall rawCompress;
    RawCall rawDecompress;
};

const Codec kZlib = {k_TypeZlib, &RawZlibCompress, &RawZlibDecompress};
const Codec kBzip2 = {k_TypeBzip2, &RawBzip2Compress, &RawBzip2Decompress};
const Codec kLzma = {k_TypeLzma, &RawLzmaCompress, &RawLzmaDecompress};

// ---- compression ---------------------------------------------------------------

void CompressOurs(benchmark::State& state, const Codec* codec) {
    const size_t block = static_cast<size_t>(state.range(0));
    const Bytes& corpus = MixedCorpus();
    Bytes out(block);
    const Algorithm list[] = {{codec->type, 0}};
    size_t offset = 0;
    for (auto _ : state) {
        uint32_t size = static_cast<uint32_t>(block);
        int needsChecksum;
        Compress(out.data(), &size, &needsChecksum, corpus.data() + offset, static_cast<uint32_t>(block), 1, list);
        benchmark::DoNotOptimize(size);
        offset = (offset + block) % corpus.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block));
}

void CompressRaw(benchmark::State& state, const Codec* codec) {
    const size_t block = static_cast<size_t>(state.range(0));
    const Bytes& corpus = MixedCorpus();
    Bytes out(block);
    size_t offset = 0;
    for (auto _ : state) {
        // The same capacity as the dispatcher's stage: the block less one byte.
        benchmark::DoNotOptimize(codec->rawCompress(out.data(), block - 1, corpus.data() + offset, block));
        offset = (offset + block) % corpus.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block));
}

// ---- decompression ---------------------------------------------------------------

struct Compressed {
    std::vector<Bytes> blocks;  // with the type byte; only blocks that compressed
};

const Compressed& CompressedBlocks(uint8_t type, size_t block) {
    static std::map<std::pair<uint8_t, size_t>, Compressed> cache;
    auto found = cache.find({type, block});
    if (found != cache.end())
        return found->second;
    Compressed result;
    const Bytes& corpus = MixedCorpus();
    const Algorithm list[] = {{type, 0}};
    for (size_t offset = 0; offset + block <= corpus.size(); offset += block) {
        Bytes out(block);
        uint32_t size = static_cast<uint32_t>(block);
        int needsChecksum;
        Compress(out.data(), &size, &needsChecksum, corpus.data() + offset, static_cast<uint32_t>(block), 1, list);
        if (size < block) {
            out.resize(size);
            result.blocks.push_back(out);
        }
    }
    return cache[{type, block}] = result;
}

void DecompressOurs(benchmark::State& state, const Codec* codec) {
    const size_t block = static_cast<size_t>(state.range(0));
    const Compressed& compressed = CompressedBlocks(codec->type, block);
    Bytes out(block);
    size_t index = 0;
    for (auto _ : state) {
        const Bytes& in = compressed.blocks[index];
        uint32_t size = static_cast<uint32_t>(block);
        Decompress(out.data(), &size, in.data(), static_cast<uint32_t>(in.size()));
        benchmark::DoNotOptimize(size);
        index = (index + 1) % compressed.blocks.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block));
}

void DecompressRaw(benchmark::State& state, const Codec* codec) {
    const size_t block = static_cast<size_t>(state.range(0));
    const Compressed& compressed = CompressedBlocks(codec->type, block);
    Bytes out(block);
    size_t index = 0;
    for (auto _ : state) {
        const Bytes& in = compressed.blocks[index];
        benchmark::DoNotOptimize(codec->rawDecompress(out.data(), block, in.data() + 1, in.size() - 1));
        index = (index + 1) % compressed.blocks.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block));
}

BENCHMARK_CAPTURE(CompressOurs, zlib, &kZlib)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(CompressRaw, zlib, &kZlib)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(CompressOurs, bzip2, &kBzip2)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(CompressRaw, bzip2, &kBzip2)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(CompressOurs, lzma, &kLzma)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(CompressRaw, lzma, &kLzma)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(DecompressOurs, zlib, &kZlib)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(DecompressRaw, zlib, &kZlib)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(DecompressOurs, bzip2, &kBzip2)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(DecompressRaw, bzip2, &kBzip2)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(DecompressOurs, lzma, &kLzma)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(DecompressRaw, lzma, &kLzma)->Arg(4096)->Arg(65536);

// ---- the sparse codec against memcpy of the same bytes -------------------------

const Bytes& SparseBlock() {
    static const Bytes block = KaptaTest::MakeData(Kind::HalfSparse, 65536, 21);
    return block;
}

void SparseCompressBench(benchmark::State& state) {
    const Bytes& source = SparseBlock();
    Bytes out(source.size());
    const Algorithm list[] = {{k_TypeSparse, 0}};
    for (auto _ : state) {
        uint32_t size = static_cast<uint32_t>(source.size());
        int needsChecksum;
        Compress(out.data(), &size, &needsChecksum, source.data(), size, 1, list);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void SparseDecompressBench(benchmark::State& state) {
    const Bytes& source = SparseBlock();
    Bytes compressed(source.size());
    uint32_t compressedSize = static_cast<uint32_t>(source.size());
    int needsChecksum;
    const Algorithm list[] = {{k_TypeSparse, 0}};
    Compress(compressed.data(), &compressedSize, &needsChecksum, source.data(), compressedSize, 1, list);
    Bytes out(source.size());
    for (auto _ : state) {
        uint32_t size = static_cast<uint32_t>(source.size());
        Decompress(out.data(), &size, compressed.data(), compressedSize);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void MemcpyBench(benchmark::State& state) {
    const Bytes& source = SparseBlock();
    Bytes out(source.size());
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

BENCHMARK(SparseCompressBench);
BENCHMARK(SparseDecompressBench);
BENCHMARK(MemcpyBench);

// ---- explode throughput ---------------------------------------------------------

void ExplodeBench(benchmark::State& state) {
    static const std::pair<Bytes, size_t> stream = [] {
        std::mt19937 random(5);
        KaptaTest::Imploder imploder(true, 6);
        const Bytes text = KaptaTest::MakeData(Kind::Text, 1u << 20);
        size_t produced = 0;
        for (size_t i = 0; produced < text.size();) {
            if (produced < 64 || random() % 4 == 0) {
                imploder.Literal(text[i++]);
                ++produced;
            } else {
                uint32_t length = 3 + random() % 60;
                imploder.Match(length, 1 + random() % 4000 % produced);
                produced += length;
                i += length;
            }
        }
        return std::make_pair(imploder.Finish(), produced);
    }();
    Bytes compressed = {k_TypeImplode};
    compressed.insert(compressed.end(), stream.first.begin(), stream.first.end());
    Bytes out(stream.second);
    for (auto _ : state) {
        uint32_t size = static_cast<uint32_t>(out.size());
        Decompress(out.data(), &size, compressed.data(), static_cast<uint32_t>(compressed.size()));
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

BENCHMARK(ExplodeBench);

// ---- LZMA on 16 MiB: minutes per run, so only on request -------------------

void LzmaLargeOurs(benchmark::State& state) {
    const Bytes source = KaptaTest::MakeData(Kind::HalfSparse, 16u << 20, 3);
    Bytes out(source.size());
    const Algorithm list[] = {{k_TypeLzma, 0}};
    for (auto _ : state) {
        uint32_t size = static_cast<uint32_t>(source.size());
        int needsChecksum;
        Compress(out.data(), &size, &needsChecksum, source.data(), size, 1, list);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void LzmaLargeRaw(benchmark::State& state) {
    const Bytes source = KaptaTest::MakeData(Kind::HalfSparse, 16u << 20, 3);
    Bytes out(source.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(RawLzmaCompress(out.data(), out.size() - 1, source.data(), source.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

} // namespace

int main(int argc, char** argv) {
    // VESTRANE_BENCH_LARGE=1 adds the 16 MiB LZMA pair.
    if (std::getenv("VESTRANE_BENCH_LARGE") != nullptr) {
        benchmark::RegisterBenchmark("LzmaLargeOurs/16MiB", &LzmaLargeOurs)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("LzmaLargeRaw/16MiB", &LzmaLargeRaw)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
