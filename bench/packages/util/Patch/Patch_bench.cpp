// BSDIFF40 apply and BSD0 expansion against memcpy of the same bytes, on
// 1 MiB and 64 MiB pairs. Compare ours/memcpy bytes per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "packages/util/Patch/Patch.h"
#include "packages/util/Patch/PatchBuilders.h"
#include "system/memory/Memory.h"

namespace {

using namespace PatchTest;

struct PatchPair {
    Bytes source;
    Bytes target;
    Bytes bsdiff;  // the BSDIFF40 buffer
    Bytes bsd0;    // the same packed
    Bytes chunkedBSDP;
};

// A source and a target that differs in scattered bytes and in 16 new bytes
// per 64 KiB, with the patch between them.
const PatchPair& Pair(size_t size) {
    static std::map<size_t, PatchPair> pairs;
    auto found = pairs.find(size);
    if (found != pairs.end())
        return found->second;
    PatchPair pair;
    std::mt19937 random(1);
    pair.source.resize(size);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t word = static_cast<uint32_t>(random());
        std::memcpy(&pair.source[i], &word, 4);
    }
    constexpr size_t kPiece = 65536, kExtra = 16;
    const size_t pieces = size / kPiece;
    std::vector<Triple> triples;
    Bytes difference(pieces * (kPiece - kExtra), 0), extra(pieces * kExtra);
    pair.target.resize(pieces * kPiece);
    for (size_t piece = 0; piece < pieces; ++piece) {
        const size_t x = kPiece - kExtra;
        uint8_t* target = pair.target.data() + piece * kPiece;
        const uint8_t* source = pair.source.data() + piece * kPiece;
        std::memcpy(target, source, x);
        for (size_t i = random() % 512; i < x; i += 1 + random() % 1024) {
            uint8_t delta = static_cast<uint8_t>(1 + random() % 255);
            difference[piece * x + i] = delta;
            target[i] = static_cast<uint8_t>(source[i] + delta);
        }
        for (size_t i = 0; i < kExtra; ++i)
            extra[piece * kExtra + i] = target[x + i] = static_cast<uint8_t>(random());
        triples.push_back({static_cast<int64_t>(x), static_cast<int64_t>(kExtra), static_cast<int64_t>(kExtra)});
    }
    pair.bsdiff = BSDiff40(triples, difference, extra, static_cast<uint32_t>(pair.target.size()));
    pair.bsd0 = PackBSD0(pair.bsdiff, 0);
    pair.chunkedBSDP = Chunked(pair.source, static_cast<uint32_t>(pair.target.size()), Vestrane::Patch::k_TagBSDP,
                               pair.bsdiff);
    return pairs[size] = std::move(pair);
}

void ApplyBSDiff40(benchmark::State& state) {
    const PatchPair& pair = Pair(static_cast<size_t>(state.range(0)));
    Bytes target(pair.target.size());
    for (auto _ : state) {
        bool ok = Vestrane::Patch::ApplyPatchBuffer(pair.chunkedBSDP.data(), static_cast<uint32_t>(pair.chunkedBSDP.size()),
                                                    target.data(), static_cast<uint32_t>(target.size()),
                                                    pair.source.data(), static_cast<uint32_t>(pair.source.size()));
        benchmark::DoNotOptimize(ok);
    }
    if (target != pair.target)
        state.SkipWithError("wrong target");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.size()));
}

void ExpandBSD0(benchmark::State& state) {
    const PatchPair& pair = Pair(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint32_t length = static_cast<uint32_t>(pair.bsd0.size());
        uint8_t* raw = Vestrane::Patch::ExpandBSD0(pair.bsd0.data(), &length, 0);
        benchmark::DoNotOptimize(raw);
        Vestrane::Memory::Free(raw);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.bsdiff.size()));
}

void MemcpyTarget(benchmark::State& state) {
    const PatchPair& pair = Pair(static_cast<size_t>(state.range(0)));
    Bytes target(pair.target.size());
    for (auto _ : state) {
        std::memcpy(target.data(), pair.target.data(), target.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.size()));
}

BENCHMARK(ApplyBSDiff40)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandBSD0)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyTarget)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
