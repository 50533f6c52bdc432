// Server choice against a bare map lookup, and the presence scan of a 4 GiB
// archive's bitfield against a plain bit scan of the same bytes.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "packages/streaming/PartialFile.h"
#include "packages/streaming/Registry.h"
#include "support/TemporaryFolder.h"
#include "system/file/FileStack.h"

using namespace Vestrane;
namespace VT = Vestrane::Test;

namespace {

void BM_ChooseServerOfFive(benchmark::State& state) {
    Streaming::TextList names;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "server" + std::to_string(i);
        const std::string location = "http://cdn" + std::to_string(i) + ".example";
        Streaming::RegisterServer(name.c_str(), {{"location", location.c_str()}});
        names.push_back(CoreString(name.c_str()));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Streaming::ChooseServer(names));
    Streaming::DestroyRegistry();
}
BENCHMARK(BM_ChooseServerOfFive);

void BM_MapLookup(benchmark::State& state) {
    std::map<std::string, std::string> servers;
    for (int i = 0; i < 5; ++i)
        servers["server" + std::to_string(i)] = "http://cdn" + std::to_string(i) + ".example";
    const std::string key = "server3";
    for (auto _ : state)
        benchmark::DoNotOptimize(servers.find(key));
}
BENCHMARK(BM_MapLookup);

const int64_t kLargeArchive = int64_t(4) << 30;  // 262144 chunks, a 32 KiB bitfield

// Every chunk present but the last: the scan walks the whole bitfield.
void BM_FindMissingRunOver4GiB(benchmark::State& state) {
    VT::TemporaryFolder folder("bench-bits");
    File::Exists("/");
    const std::string path = folder / "big.kpt";
    Storage::PartialFile* file = Storage::OpenPartialFile(File::GetTopLayer(), path.c_str(), kLargeArchive, 1);
    if (file == nullptr) {
        state.SkipWithError("no part file");
        return;
    }
    file->MarkRangeRemote(0, kLargeArchive);
    for (uint32_t chunk = 0; chunk + 1 < file->ChunkCount(); ++chunk)
        file->MarkRangePresent(int64_t(chunk) * 16384, 16384);
    Storage::ChunkRun run{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(file->FindMissingRun(0, kLargeArchive, &run));
        benchmark::DoNotOptimize(file->IsRangePresent(0, kLargeArchive - 16384));
    }
    file->MarkRangeRemote(0, kLargeArchive);  // nothing worth writing back
    delete file;
}
BENCHMARK(BM_FindMissingRunOver4GiB)->Unit(benchmark::kMicrosecond);

void BM_PlainBitScan(benchmark::State& state) {
    std::vector<uint8_t> bits(32768, 0xFF);
    bits.back() = 0x7F;
    for (auto _ : state) {
        int64_t missing = -1;
        for (size_t i = 0; i < bits.size() * 8 && missing < 0; ++i) {
            if (!(bits[i >> 3] & (1u << (i & 7))))
                missing = static_cast<int64_t>(i);
        }
        bool present = true;
        for (size_t i = 0; i + 1 < bits.size() * 8 && present; ++i)
            present = (bits[i >> 3] & (1u << (i & 7))) != 0;
        benchmark::DoNotOptimize(missing);
        benchmark::DoNotOptimize(present);
    }
}
BENCHMARK(BM_PlainBitScan)->Unit(benchmark::kMicrosecond);

} // namespace
