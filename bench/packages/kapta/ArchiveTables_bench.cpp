// Name lookups and per-file stack reads against their plain peers, in the
// same run:
//   - the classic hash table and the packed hash entry table, each finding
//     every one of 100k names, against std::unordered_map over the folded
//     names (the query folded the same way);
//   - 4 KiB and 64 KiB reads through an OS-file stack against
//     Vestrane::File::ReadFromOffset on the same file.
// Compare ours/peer items (or bytes) per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "packages/kapta/KaptaStacks.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFilePackedTables.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"

namespace {

using namespace System_SFile;

constexpr uint32_t k_Names = 100000;

std::string Fold(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c == '/')
            c = '\\';
    }
    return folded;
}

struct Tables {
    std::vector<std::string> names;
    Archive archive;
    std::unique_ptr<HashEntryTable> packed;
    std::unordered_map<std::string, uint32_t> peer;

    Tables() {
        for (uint32_t i = 0; i < k_Names; ++i)
            names.push_back("data/world/maps/zone" + std::to_string(i % 97) + "/tile_" + std::to_string(i) + ".adt");
        archive.hashTable.assign(HashTableSizeForFiles(k_Names), HashSlot{k_SlotEmpty, k_SlotEmpty, 0, 0, 0, k_SlotEmpty});
        const uint32_t n = static_cast<uint32_t>(archive.hashTable.size());
        std::vector<BlockEntry> entries(k_Names);
        for (uint32_t i = 0; i < k_Names; ++i) {
            uint32_t slot = HashName(names[i].c_str(), 0) & (n - 1);
            while (archive.hashTable[slot].blockIndex != k_SlotEmpty)
                slot = (slot + 1) & (n - 1);
            archive.hashTable[slot] = {HashName(names[i].c_str(), 1), HashName(names[i].c_str(), 2), 0, 0, 0, i};
            entries[i] = BlockEntry{};
            entries[i].offset = 0x1000 + static_cast<int64_t>(i) * 512;
            entries[i].storedSize = entries[i].logicalSize = 512;
            entries[i].flags = k_FileExists;
            peer.emplace(Fold(names[i]), i);
        }
        archive.blockTable.assign(entries.begin(), entries.end());
        archive.newBlockTable = new BlockEntryTable(k_Names, 0);
        archive.newBlockTable->Build(entries.data(), k_Names);
        archive.newBlockTable->SetHashCheckWidth(64);
        packed = std::make_unique<HashEntryTable>(k_Names, 64);
        for (uint32_t i = 0; i < k_Names; ++i)
            packed->Insert(names[i].c_str(), i, archive.newBlockTable);
    }
};

Tables& Shared() {
    static Tables tables;
    return tables;
}

void BM_ClassicLookup(benchmark::State& state) {
    Tables& t = Shared();
    uint64_t found = 0;
    for (auto _ : state)
        for (const std::string& name : t.names)
            found += LookupHashTable(&t.archive, name.c_str(), true) != k_NotFound;
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * k_Names);
}
BENCHMARK(BM_ClassicLookup)->Unit(benchmark::kMillisecond);

void BM_PackedFind(benchmark::State& state) {
    Tables& t = Shared();
    uint64_t found = 0;
    for (auto _ : state)
        for (const std::string& name : t.names)
            found += t.packed->FindName(name.c_str(), *t.archive.newBlockTable) != k_NotFound;
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * k_Names);
}
BENCHMARK(BM_PackedFind)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapOfFoldedNames(benchmark::State& state) {
    Tables& t = Shared();
    uint64_t found = 0;
    std::string folded;
    for (auto _ : state)
        for (const std::string& name : t.names) {
            folded = name;
            for (char& c : folded) {
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
                else if (c == '/')
                    c = '\\';
            }
            found += t.peer.find(folded) != t.peer.end();
        }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * k_Names);
}
BENCHMARK(BM_UnorderedMapOfFoldedNames)->Unit(benchmark::kMillisecond);

// A 16 MiB file read in blocks from start to end, again and again.
constexpr int64_t k_FileSize = 16 << 20;

struct DataFile {
    Vestrane::Test::TemporaryFolder folder{"kapta_bench"};
    std::string path = folder / "data.bin";
    DataFile() {
        std::vector<char> block(1 << 20, 'v');
        FILE* f = std::fopen(path.c_str(), "wb");
        for (int i = 0; i < 16; ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
};

DataFile& SharedFile() {
    static DataFile file;
    return file;
}

void BM_StackFileRead(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    System_Kapta::HSFILE file = System_Kapta::OpenLooseFileHandle("data.bin", SharedFile().path.c_str(), 0);
    std::vector<char> buffer(static_cast<size_t>(block));
    int64_t position = 0;
    for (auto _ : state) {
        int32_t got = 0;
        System_Kapta::HSFileRead(file, buffer.data(), position, block, &got);
        position = position + block >= k_FileSize ? 0 : position + block;
    }
    System_Kapta::FreeHSFILE(file);
    state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_StackFileRead)->Arg(4096)->Arg(65536);

void BM_FileReadFromOffset(benchmark::State& state) {
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    Vestrane::File::StreamRecord* stream = nullptr;
    Vestrane::File::Open(SharedFile().path.c_str(), Vestrane::File::Mode::read | Vestrane::File::Mode::shareRead |
                                                        Vestrane::File::Mode::mustExist, &stream);
    std::vector<char> buffer(block);
    int64_t position = 0;
    for (auto _ : state) {
        uint32_t count = block;
        Vestrane::File::ReadFromOffset(stream, buffer.data(), position, &count);
        position = position + block >= k_FileSize ? 0 : position + block;
    }
    Vestrane::File::Close(stream);
    state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_FileReadFromOffset)->Arg(4096)->Arg(65536);

} // namespace
BENCHMARK_MAIN();
