// Reading files out of archives against their plain peers, in the same run:
//   - every file of an archive of 4096 files (256 MiB; KAPTA_BENCH_ARCHIVE_MIB
//     sets another size) opened by name and read whole with SFileReadFile,
//     against the same files read from a folder with Vestrane::File:
//       stored files against the plain files;
//       zlib-sectored files against reading the same stored sectors from a
//       folder and inflating each with zlib's uncompress;
//     and every file against the same files in a zip (stored, or deflated
//     where ours are zlib-sectored) read by name with libzip, and read in
//     order with libarchive;
//   - 20,000 opens of files picked at random, each with a 4 KiB read, against
//     the same with libzip;
//   - zlib-sectored files read in 100-byte steps against 64 KiB steps;
//   - FindFile of names spread over 1 and over 20 archives in the set.
// Compare ours/peer bytes (or items) per second.

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/ArchiveBuilder.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/SFile.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"

namespace {

using KaptaTest::Bytes;
using KaptaTest::FileSpec;

constexpr uint32_t k_Files = 4096;

uint64_t ArchiveBytes() {
    const char* mib = std::getenv("KAPTA_BENCH_ARCHIVE_MIB");
    const uint64_t size = mib ? std::strtoull(mib, nullptr, 10) : 256;
    return (size ? size : 1) << 20;
}

std::string NameOf(uint32_t i) { return "data\\dir" + std::to_string(i % 64) + "\\file" + std::to_string(i) + ".bin"; }
std::string ZipNameOf(uint32_t i) { return "data/dir" + std::to_string(i % 64) + "/file" + std::to_string(i) + ".bin"; }

// Writes an archive file file by file (no image in memory) and, beside it,
// a folder holding each file's stored bytes.
struct Corpus {
    Vestrane::Test::TemporaryFolder folder{"kapta_read_bench"};
    std::string archivePath;
    std::string looseFolder;
    std::string zipPath;
    uint32_t fileSize = 0;
    HSARCHIVE archive = nullptr;
    zip_t* zip = nullptr;

    Corpus(const char* name, bool zlib) {
        fileSize = static_cast<uint32_t>(ArchiveBytes() / k_Files);
        archivePath = folder / (std::string(name) + ".kpt");
        looseFolder = folder / name;
        Vestrane::File::CreateDirectory(looseFolder.c_str(), true);
        // The peers' zip of the same files: stored, or deflated at zlib's
        // default level like our sectors.
        zipPath = folder / (std::string(name) + ".zip");
        int zipError = 0;
        zip_t* making = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zipError);
        if (!making)
            std::abort();
        KaptaTest::ArchiveBuilder builder;
        FILE* out = std::fopen(archivePath.c_str(), "w+b");
        System_SFile::Archive record;
        record.stream = {&Read, &Write, out};
        System_SFile::Store16(record.header + System_SFile::k_HdrVersion, 1);
        record.sectorSize = builder.SectorSize();
        uint64_t cursor = System_SFile::HeaderSizeForVersion(1);
        record.hashTable.assign(System_SFile::HashTableSizeForFiles(k_Files),
                                System_SFile::HashSlot{System_SFile::k_SlotEmpty, System_SFile::k_SlotEmpty, 0xFFFF,
                                                       0xFF, 0, System_SFile::k_SlotEmpty});
        for (uint32_t i = 0; i < k_Files; ++i) {
            FileSpec spec;
            spec.name = NameOf(i);
            spec.data = KaptaTest::MakeData(KaptaTest::Kind::Text, fileSize, i + 1);
            if (zlib)
                spec.codecs = {{System_SComp::k_TypeZlib, 0}};
            const KaptaTest::Built built = builder.Store(spec, static_cast<int64_t>(cursor));
            Write(out, built.stored.data(), cursor, static_cast<uint32_t>(built.stored.size()));
            System_SFile::BlockEntry entry{};
            entry.offset = static_cast<int64_t>(cursor);
            entry.storedSize = built.stored.size();
            entry.logicalSize = spec.data.size();
            entry.flags = built.flags;
            record.blockTable.push_back(entry);
            KaptaTest::ArchiveBuilder::PlaceName(&record, spec.name, 0, i);
            cursor += built.stored.size();
            KaptaTest::WriteFileBytes(looseFolder + "/" + std::to_string(i), built.stored);
            void* copy = std::malloc(spec.data.size());
            std::memcpy(copy, spec.data.data(), spec.data.size());
            zip_source_t* source = zip_source_buffer(making, copy, spec.data.size(), 1);
            const zip_int64_t index = source ? zip_file_add(making, ZipNameOf(i).c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0 || zip_set_file_compression(making, static_cast<zip_uint64_t>(index),
                                                      zlib ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
                std::abort();
        }
        if (zip_close(making) != 0)
            std::abort();
        zip = zip_open(zipPath.c_str(), ZIP_RDONLY, &zipError);
        if (!zip)
            std::abort();
        record.writeCursor = cursor;
        bool high = false;
        const bool ok = System_SFile::WriteHashTable(&record) && System_SFile::WriteBlockTable(&record, &high, true) &&
                        System_SFile::WriteArchiveHeader(&record);
        std::fclose(out);
        if (!ok || !SFileOpenArchive(archivePath.c_str(), 0, 0, &archive))
            std::abort();
    }
    ~Corpus() {
        SFileCloseArchive(archive);
        if (zip)
            zip_discard(zip);
    }

    static bool Read(void* context, void* buffer, uint64_t position, uint32_t length) {
        FILE* f = static_cast<FILE*>(context);
        return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 && std::fread(buffer, 1, length, f) == length;
    }
    static bool Write(void* context, const void* buffer, uint64_t position, uint32_t length) {
        FILE* f = static_cast<FILE*>(context);
        return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 && std::fwrite(buffer, 1, length, f) == length;
    }
};

Corpus& Stored() {
    static Corpus corpus("stored", false);
    return corpus;
}

Corpus& Zlib() {
    static Corpus corpus("zlib", true);
    return corpus;
}

void ReadArchive(benchmark::State& state, Corpus& corpus) {
    std::vector<uint8_t> buffer(corpus.fileSize);
    for (auto _ : state) {
        for (uint32_t i = 0; i < k_Files; ++i) {
            HSFILE file = nullptr;
            uint32_t got = 0;
            if (!SFileOpenFile(corpus.archive, NameOf(i).c_str(), 0, &file) ||
                !SFileReadFile(file, buffer.data(), corpus.fileSize, &got) || got != corpus.fileSize)
                state.SkipWithError("read failed");
            SFileCloseFile(file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{k_Files} * corpus.fileSize);
}

// Opens and reads one plain file whole.
bool ReadPlain(const std::string& path, std::vector<uint8_t>* buffer) {
    Vestrane::File::StreamRecord* stream = nullptr;
    if (!Vestrane::File::Open(path.c_str(), Vestrane::File::Mode::read | Vestrane::File::Mode::shareRead |
                                                Vestrane::File::Mode::mustExist, &stream))
        return false;
    Vestrane::File::FileInfo info;
    bool ok = Vestrane::File::GetStreamInfo(stream, &info);
    if (ok) {
        buffer->resize(info.size);
        uint32_t count = static_cast<uint32_t>(info.size);
        ok = Vestrane::File::ReadFromOffset(stream, buffer->data(), 0, &count) && count == info.size;
    }
    Vestrane::File::Close(stream);
    return ok;
}

void BM_ArchiveStored(benchmark::State& state) { ReadArchive(state, Stored()); }
BENCHMARK(BM_ArchiveStored)->Unit(benchmark::kMillisecond);

void BM_FolderStored(benchmark::State& state) {
    Corpus& corpus = Stored();
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        for (uint32_t i = 0; i < k_Files; ++i)
            if (!ReadPlain(corpus.looseFolder + "/" + std::to_string(i), &buffer))
                state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{k_Files} * corpus.fileSize);
}
BENCHMARK(BM_FolderStored)->Unit(benchmark::kMillisecond);

void BM_ArchiveZlib(benchmark::State& state) { ReadArchive(state, Zlib()); }
BENCHMARK(BM_ArchiveZlib)->Unit(benchmark::kMillisecond);

// The peer: the same stored sectors read from a plain file and inflated
// with uncompress (a sector stored as it is copied).
void BM_FolderZlibUncompress(benchmark::State& state) {
    Corpus& corpus = Zlib();
    const uint32_t sector = KaptaTest::ArchiveBuilder().SectorSize();
    std::vector<uint8_t> stored, output(corpus.fileSize);
    for (auto _ : state) {
        for (uint32_t i = 0; i < k_Files; ++i) {
            if (!ReadPlain(corpus.looseFolder + "/" + std::to_string(i), &stored)) {
                state.SkipWithError("read failed");
                break;
            }
            const uint32_t n = (corpus.fileSize - 1) / sector + 1;
            for (uint32_t s = 0; s < n; ++s) {
                const uint32_t begin = System_SFile::Load32(stored.data() + s * 4);
                const uint32_t end = System_SFile::Load32(stored.data() + s * 4 + 4);
                const uint32_t want = s + 1 < n ? sector : corpus.fileSize - s * sector;
                uLongf produced = want;
                if (end - begin == want)
                    std::memcpy(output.data() + s * sector, stored.data() + begin, want);
                else if (uncompress(output.data() + s * sector, &produced, stored.data() + begin + 1,
                                    end - begin - 1) != Z_OK)
                    state.SkipWithError("inflate failed");
            }
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{k_Files} * corpus.fileSize);
}
BENCHMARK(BM_FolderZlibUncompress)->Unit(benchmark::kMillisecond);

// --- The zip peers -------------------------------------------------------------

// Every file by name with libzip (the zip opened once, like our archive).
void ReadZipByName(benchmark::State& state, Corpus& corpus) {
    std::vector<uint8_t> buffer(corpus.fileSize);
    for (auto _ : state) {
        for (uint32_t i = 0; i < k_Files; ++i) {
            zip_file_t* file = zip_fopen(corpus.zip, ZipNameOf(i).c_str(), 0);
            if (!file || zip_fread(file, buffer.data(), corpus.fileSize) != static_cast<zip_int64_t>(corpus.fileSize))
                state.SkipWithError("read failed");
            if (file)
                zip_fclose(file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{k_Files} * corpus.fileSize);
}

// Every file in order with libarchive (a streaming reader: opened for each
// pass).
void ReadZipInOrder(benchmark::State& state, Corpus& corpus) {
    std::vector<uint8_t> buffer(corpus.fileSize);
    for (auto _ : state) {
        struct archive* reader = archive_read_new();
        archive_read_support_format_zip(reader);
        if (archive_read_open_filename(reader, corpus.zipPath.c_str(), 1 << 20) != ARCHIVE_OK)
            state.SkipWithError("open failed");
        struct archive_entry* entry = nullptr;
        uint32_t files = 0;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            if (archive_read_data(reader, buffer.data(), corpus.fileSize) != static_cast<la_ssize_t>(corpus.fileSize))
                state.SkipWithError("read failed");
            ++files;
        }
        if (files != k_Files)
            state.SkipWithError("files missing");
        archive_read_free(reader);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{k_Files} * corpus.fileSize);
}

void BM_ZipStoredLibzip(benchmark::State& state) { ReadZipByName(state, Stored()); }
BENCHMARK(BM_ZipStoredLibzip)->Unit(benchmark::kMillisecond);
void BM_ZipStoredLibarchive(benchmark::State& state) { ReadZipInOrder(state, Stored()); }
BENCHMARK(BM_ZipStoredLibarchive)->Unit(benchmark::kMillisecond);
void BM_ZipDeflateLibzip(benchmark::State& state) { ReadZipByName(state, Zlib()); }
BENCHMARK(BM_ZipDeflateLibzip)->Unit(benchmark::kMillisecond);
void BM_ZipDeflateLibarchive(benchmark::State& state) { ReadZipInOrder(state, Zlib()); }
BENCHMARK(BM_ZipDeflateLibarchive)->Unit(benchmark::kMillisecond);

// 20,000 opens of files picked at random (the same ones for both), each with
// a 4 KiB read from its start. Arg: 0 stored, 1 zlib.
constexpr int k_RandomOpens = 20000;
constexpr uint32_t k_RandomRead = 4096;

std::vector<uint32_t> RandomFiles() {
    std::mt19937 random(17);
    std::vector<uint32_t> picks(k_RandomOpens);
    for (uint32_t& pick : picks)
        pick = random() % k_Files;
    return picks;
}

void BM_ArchiveRandomOpen(benchmark::State& state) {
    Corpus& corpus = state.range(0) ? Zlib() : Stored();
    const std::vector<uint32_t> picks = RandomFiles();
    std::vector<std::string> names;
    for (uint32_t pick : picks)
        names.push_back(NameOf(pick));
    const uint32_t amount = std::min(k_RandomRead, corpus.fileSize);
    std::vector<uint8_t> buffer(amount);
    for (auto _ : state) {
        for (const std::string& name : names) {
            HSFILE file = nullptr;
            uint32_t got = 0;
            if (!SFileOpenFile(corpus.archive, name.c_str(), 0, &file) ||
                !SFileReadFile(file, buffer.data(), amount, &got) || got != amount)
                state.SkipWithError("read failed");
            SFileCloseFile(file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * k_RandomOpens);
}
BENCHMARK(BM_ArchiveRandomOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZipRandomOpenLibzip(benchmark::State& state) {
    Corpus& corpus = state.range(0) ? Zlib() : Stored();
    const std::vector<uint32_t> picks = RandomFiles();
    std::vector<std::string> names;
    for (uint32_t pick : picks)
        names.push_back(ZipNameOf(pick));
    const uint32_t amount = std::min(k_RandomRead, corpus.fileSize);
    std::vector<uint8_t> buffer(amount);
    for (auto _ : state) {
        for (const std::string& name : names) {
            zip_file_t* file = zip_fopen(corpus.zip, name.c_str(), 0);
            if (!file || zip_fread(file, buffer.data(), amount) != static_cast<zip_int64_t>(amount))
                state.SkipWithError("read failed");
            if (file)
                zip_fclose(file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * k_RandomOpens);
}
BENCHMARK(BM_ZipRandomOpenLibzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Small sequential reads (served from the one-sector buffer) against large
// ones, over the first 256 zlib-sectored files.
void BM_ArchiveZlibSequential(benchmark::State& state) {
    Corpus& corpus = Zlib();
    const uint32_t step = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(step);
    for (auto _ : state) {
        for (uint32_t i = 0; i < 256; ++i) {
            HSFILE file = nullptr;
            if (!SFileOpenFile(corpus.archive, NameOf(i).c_str(), 0, &file))
                state.SkipWithError("open failed");
            uint32_t got = step;
            while (got == step && SFileReadFile(file, buffer.data(), step, &got)) {
            }
            SFileCloseFile(file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * 256 * int64_t{corpus.fileSize});
}
BENCHMARK(BM_ArchiveZlibSequential)->Arg(100)->Arg(65536)->Unit(benchmark::kMillisecond);

// --- Lookups ------------------------------------------------------------------

struct LookupSet {
    Vestrane::Test::TemporaryFolder folder{"kapta_lookup_bench"};
    std::vector<HSARCHIVE> archives;
    std::vector<std::string> names;

    explicit LookupSet(int count) {
        for (int a = 0; a < count; ++a) {
            KaptaTest::ArchiveBuilder builder;
            for (int i = 0; i < 1000; ++i) {
                FileSpec spec;
                spec.name = "set" + std::to_string(a) + "\\file" + std::to_string(i) + ".txt";
                spec.data = {static_cast<uint8_t>(i)};
                builder.files.push_back(spec);
                names.push_back(spec.name);
            }
            const std::string path = folder / ("a" + std::to_string(100 + a) + ".kpt");
            KaptaTest::WriteFileBytes(path, builder.Build());
            HSARCHIVE archive = nullptr;
            if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
                std::abort();
            archives.push_back(archive);
        }
    }
    ~LookupSet() {
        for (HSARCHIVE archive : archives)
            SFileCloseArchive(archive);
    }
};

void BM_FindFileInSet(benchmark::State& state) {
    LookupSet set(static_cast<int>(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        System_SFile::Archive* found = nullptr;
        uint32_t index = 0;
        const int result = System_SFile::FindFile(nullptr, set.names[next].c_str(), nullptr, 0, nullptr, &found,
                                                  &index, nullptr);
        if (result != System_SFile::k_FindInArchive)
            state.SkipWithError("not found");
        System_SFile::CloseArchive(found);
        next = (next + 7919) % set.names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindFileInSet)->Arg(1)->Arg(20);

} // namespace
BENCHMARK_MAIN();
