// Archives in a temporary folder opened with SFileOpenArchive and read back:
// every storage form, lookups across the set, the open and read errors, the
// reference counts and the backup restore.

#include "packages/kapta/SFile.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveBuilder.h"
#include "BackupImage.h"
#include "Corpus.h"
#include "StdioArchive.h"
#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/KaptaReadHandlers.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/util/MD5.h"

namespace {

using KaptaTest::ArchiveBuilder;
using KaptaTest::BackupOf;
using KaptaTest::Bytes;
using KaptaTest::FileSpec;
using System_SComp::Algorithm;

const Algorithm kZlib = {System_SComp::k_TypeZlib, 0};
const Algorithm kBzip2 = {System_SComp::k_TypeBzip2, 0};
const Algorithm kLzma = {System_SComp::k_TypeLzma, 0};
const Algorithm kSparse = {System_SComp::k_TypeSparse, 0};

Bytes Text(size_t size, uint32_t seed = 1) { return KaptaTest::MakeData(KaptaTest::Kind::Text, size, seed); }
Bytes Random(size_t size, uint32_t seed = 1) { return KaptaTest::MakeData(KaptaTest::Kind::Random, size, seed); }
Bytes Periodic(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>("wxyz"[i % 4]);
    return data;
}

std::string TopError() {
    const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack();
    return e && e->text ? std::string(e->text) : std::string();
}
int32_t TopCode() {
    const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack();
    return e ? e->code : -1;
}
// Errors are looked for down to the newest mark only (MarkErrors), so that
// one case's errors cannot answer for the next one's.
constexpr const char* kErrorMark = "-- sfile test mark --";
void MarkErrors() { Vestrane::Debug::PushError(0, kErrorMark, 0); }
bool TextHas(const std::string& needle) {
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e; e = e->next) {
        const std::string text = e->text ? e->text : "";
        if (text == kErrorMark)
            return false;
        if (text.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

// Reads a whole file through SFileReadFile.
Bytes ReadAll(HSFILE file) {
    const int64_t size = SFileGetFileSize(file);
    Bytes out(static_cast<size_t>(size > 0 ? size : 0));
    uint32_t got = 0;
    if (!SFileReadFile(file, out.data(), static_cast<uint32_t>(out.size()), &got) || got != out.size())
        return Bytes{0xEE};
    return out;
}

struct OpenArchive {
    HSARCHIVE handle = nullptr;
    explicit OpenArchive(const std::string& path, uint32_t flags = 0, int64_t start = 0) {
        SFileOpenArchive(path.c_str(), start, flags, &handle);
    }
    ~OpenArchive() {
        if (handle)
            SFileCloseArchive(handle);
    }
};

// Every file of every kind, in the formats the readers know.
std::vector<FileSpec> EveryKind(uint32_t sector) {
    std::vector<FileSpec> files;
    auto add = [&](const char* name, Bytes data, std::vector<Algorithm> codecs) {
        FileSpec f;
        f.name = name;
        f.data = std::move(data);
        f.codecs = std::move(codecs);
        files.push_back(f);
        return &files.back();
    };
    add("Raw\\Stored.bin", Random(10000), {});
    add("Raw\\Empty.bin", {}, {});
    add("Zlib\\Text.txt", Text(3 * sector + 17), {kZlib});
    add("Bzip2\\Text.txt", Text(2 * sector), {kBzip2});
    add("Lzma\\Text.txt", Text(sector + 1), {kLzma});
    add("Sparse\\Zeros.bin", Bytes(3 * sector, 0), {kSparse});
    add("Chain\\SparseZlib.bin", KaptaTest::MakeData(KaptaTest::Kind::HalfSparse, 2 * sector + 5), {kSparse, kZlib});
    add("Chain\\SparseBzip2.bin", KaptaTest::MakeData(KaptaTest::Kind::SparseText, 2 * sector + 9),
        {{System_SComp::k_TypeSparseBzip2, 0}});
    add("Stored\\Random.bin", Random(2 * sector + 3), {kZlib});  // every sector stored as it is
    add("Sums\\Sparse.txt", KaptaTest::MakeData(KaptaTest::Kind::SparseText, 4 * sector - 1), {kSparse})->checksums = true;
    FileSpec* cipher = add("Cipher\\Text.txt", Text(2 * sector + 100), {kZlib});
    cipher->enciphered = true;
    cipher->checksums = true;
    FileSpec* adjusted = add("Cipher\\Adjusted.txt", Text(sector + 7, 3), {kZlib});
    adjusted->enciphered = true;
    adjusted->keyAdjusted = true;
    add("Single\\Unit.txt", Text(sector - 1), {kZlib})->singleUnit = true;
    FileSpec* singleCipher = add("Single\\Cipher.txt", Text(sector, 5), {kZlib});
    singleCipher->singleUnit = true;
    singleCipher->enciphered = true;
    add("Short\\Table.txt", Text(2 * sector + 1), {kZlib})->shortTable = true;
    FileSpec* legacy = add("Legacy\\Imploded.bin", Periodic(3 * sector + 50), {});
    legacy->implodePeriod = 4;
    FileSpec* typed = add("Implode\\TypeByte.bin", Periodic(2 * sector + 30), {});
    typed->implodePeriod = 4;
    typed->implodeTypeByte = true;
    return files;
}

std::string MixCase(const std::string& name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\\')
            out[i] = '/';
        else if (i % 2)
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
        else
            out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

struct FormatCase {
    const char* what;
    uint32_t version;
    bool packed;        // written and read with the packed tables
    bool compressTables;
    size_t leading;     // bytes before the archive in its file
};

TEST(ArchiveRead, EveryStorageFormRoundTrips) {
    const FormatCase cases[] = {
        {"version 0", 0, false, false, 0},
        {"version 1, compressed tables, placed at 512", 1, false, true, 512},
        {"version 3", 3, false, false, 0},
        {"version 3, packed tables", 3, true, false, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-read");
        ArchiveBuilder builder;
        builder.version = c.version;
        builder.packed = c.packed;
        builder.compressTables = c.compressTables;
        builder.files = EveryKind(builder.SectorSize());
        const std::string path = folder / "every.kpt";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build(), c.leading));
        OpenArchive archive(path, c.packed ? static_cast<uint32_t>(SFILE_OPEN_PACKED_TABLES) : 0u, static_cast<int64_t>(c.leading));
        ASSERT_NE(archive.handle, nullptr) << TopError();
        for (const FileSpec& f : builder.files) {
            SCOPED_TRACE(f.name);
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive.handle, MixCase(f.name).c_str(), nullptr, 0, &file), 1) << TopError();
            // Sectored files are decoded, not merely copied.
            const bool sectored = (!f.codecs.empty() || f.implodePeriod) && !f.data.empty();
            EXPECT_EQ(dynamic_cast<System_Kapta::SectorReadHandler*>(file->handle->ioHandler) != nullptr, sectored);
            if (sectored && f.name.find("Random") == std::string::npos) {
                EXPECT_LT(file->handle->blockEntry.storedSize, f.data.size());
            }
            EXPECT_EQ(ReadAll(file), f.data) << TopError();
            SFileCloseFile(file);
        }
        if (c.packed) {
            System_SFile::Archive* record = System_SFile::GetArchivePtr(archive.handle, false);
            ASSERT_NE(record, nullptr);
            EXPECT_NE(record->newHashTable, nullptr) << "the packed tables were read";
        }
    }
}

// The hand-built fixtures: 10000 bytes in 4096-byte sectors stored as they
// are under compression byte 2, with both table forms.
Bytes RawSectorFixture(bool shortForm, const Bytes& data) {
    const std::vector<uint32_t> table = shortForm ? std::vector<uint32_t>{16, 4112, 8208, 10016}
                                                  : std::vector<uint32_t>{20, 4116, 8212, 10020, 10020};
    Bytes stored(table.size() * 4);
    for (size_t i = 0; i < table.size(); ++i)
        System_SFile::Store32(stored.data() + i * 4, table[i]);
    stored.insert(stored.end(), data.begin(), data.end());
    return stored;
}

TEST(ArchiveRead, ReadsByPositionAndAmount) {
    const Bytes data = Random(10000, 7);
    struct Read {
        const char* what;
        int64_t position;
        uint32_t amount;
        uint32_t expected;
    };
    const Read reads[] = {
        {"whole file", 0, 10000, 10000},
        {"aligned run", 4096, 4096, 4096},
        {"unaligned head", 100, 4000, 4000},
        {"unaligned tail", 5000, 5000, 5000},
        {"across two sectors", 4000, 200, 200},
        {"byte 4095", 4095, 1, 1},
        {"byte 4096", 4096, 1, 1},
        {"byte 9999", 9999, 1, 1},
        {"aligned start to the end", 8192, 1808, 1808},
        {"unaligned start covering the end", 10, 20000, 9990},
        {"100 bytes 40 before the end", 9960, 100, 40},
    };
    struct Fixture {
        const char* what;
        Bytes stored;
        uint32_t flags;
    };
    const Fixture fixtures[] = {
        {"n + 2 words", RawSectorFixture(false, data), 0x200},
        {"n + 1 words", RawSectorFixture(true, data), 0x200},
        {"zlib sectors", {}, 0},
    };
    for (const Fixture& fx : fixtures) {
        SCOPED_TRACE(fx.what);
        Vestrane::Test::TemporaryFolder folder("kapta-reads");
        ArchiveBuilder builder;
        FileSpec f;
        f.name = "data\\file.bin";
        f.data = data;
        if (fx.stored.empty()) {
            f.data = Text(10000);
            f.codecs = {kZlib};
        } else {
            f.storedOverride = fx.stored;
            f.extraFlags = fx.flags;
            f.codecs = {};
        }
        builder.files = {f};
        const std::string path = folder / "reads.kpt";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
        OpenArchive archive(path);
        ASSERT_NE(archive.handle, nullptr) << TopError();
        for (const Read& r : reads) {
            SCOPED_TRACE(r.what);
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFile(archive.handle, "DATA/FILE.BIN", 0, &file), 1) << TopError();
            SFileSetLastError(0);
            ASSERT_TRUE(SFileSetFilePointer(file, r.position));
            Bytes buffer(r.amount, 0xCC);
            uint32_t got = 0;
            ASSERT_TRUE(SFileReadFile(file, buffer.data(), r.amount, &got)) << TopError();
            EXPECT_EQ(got, r.expected);
            EXPECT_EQ(SFileGetLastError(), got < r.amount ? 38u : 0u);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, f.data.begin() + r.position));
            // Sequential reads go on from where the last one stopped.
            if (r.position + got < static_cast<int64_t>(f.data.size())) {
                uint8_t next = 0;
                ASSERT_TRUE(SFileReadFile(file, &next, 1, &got));
                EXPECT_EQ(next, f.data[static_cast<size_t>(r.position) + r.expected]);
            }
            SFileCloseFile(file);
        }
    }
}

TEST(ArchiveRead, KnownAnswers) {
    // The checksum tables of the sparse codec.
    struct Sums {
        std::vector<uint32_t> sums;
        Bytes expected;
    };
    const Sums cases[] = {
        {{0, 0, 0x11E60398}, {0x20, 0x00, 0x00, 0x00, 0x0C, 0x05, 0x83, 0x98, 0x03, 0xE6, 0x11}},
        {{0, 0x11E60398, 0, 0}, {0x20, 0x00, 0x00, 0x00, 0x10, 0x01, 0x83, 0x98, 0x03, 0xE6, 0x11, 0x05}},
    };
    for (const Sums& c : cases) {
        Bytes raw(c.sums.size() * 4);
        for (size_t i = 0; i < c.sums.size(); ++i)
            System_SFile::Store32(raw.data() + i * 4, c.sums[i]);
        Bytes out(raw.size());
        uint32_t produced = static_cast<uint32_t>(raw.size());
        int needs = 0;
        ASSERT_TRUE(System_SComp::Compress(out.data(), &produced, &needs, raw.data(), produced, 1, &kSparse));
        out.resize(produced);
        EXPECT_EQ(out, c.expected);
    }
    const char* wiki = "Wikipedia";
    EXPECT_EQ(adler32(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(wiki), 9), 0x11E60398u);

    // The 10000-byte table in 4096-byte sectors, as its bytes lie on disk.
    EXPECT_EQ(System_Kapta::SectorCount(10000, 4096), 3u);
    const uint32_t entries[] = {20, 120, 320, 620, 631};
    Bytes known(20);
    for (int i = 0; i < 5; ++i)
        System_SFile::Store32(known.data() + i * 4, entries[i]);
    EXPECT_EQ(known, (Bytes{0x14, 0, 0, 0, 0x78, 0, 0, 0, 0x40, 1, 0, 0, 0x6C, 2, 0, 0, 0x77, 2, 0, 0}));
    // And the reader takes the sectors from where those bytes put them: a
    // file stored behind them (without its checksum table: its last entry
    // 620), each sector's content found so that it compresses to exactly
    // its room.
    const Bytes table{0x14, 0, 0, 0, 0x78, 0, 0, 0, 0x40, 1, 0, 0, 0x6C, 2, 0, 0, 0x6C, 2, 0, 0};
    Bytes content;
    Bytes stored = table;
    const uint32_t rooms[] = {100, 200, 300};
    const uint32_t outputs[] = {4096, 4096, 1808};
    for (int s = 0; s < 3; ++s) {
        Bytes sector, packed;
        for (uint32_t seed = 0; seed < 50 && packed.size() != rooms[s]; ++seed) {
            const Bytes noise = Random(outputs[s], 40 + 3 * seed + s);
            for (uint32_t r = rooms[s] / 2; r < rooms[s] && packed.size() != rooms[s]; ++r) {
                sector.assign(outputs[s], static_cast<uint8_t>('a' + s));
                std::copy(noise.begin(), noise.begin() + r, sector.begin());
                packed.assign(outputs[s], 0);
                uint32_t produced = outputs[s];
                int needs = 0;
                ASSERT_TRUE(
                    System_SComp::Compress(packed.data(), &produced, &needs, sector.data(), outputs[s], 1, &kZlib));
                packed.resize(produced);
            }
        }
        ASSERT_EQ(packed.size(), rooms[s]) << "sector " << s;
        content.insert(content.end(), sector.begin(), sector.end());
        stored.insert(stored.end(), packed.begin(), packed.end());
    }
    ASSERT_EQ(stored.size(), 620u);
    Vestrane::Test::TemporaryFolder folder("kapta-known");
    ArchiveBuilder builder;
    FileSpec f;
    f.name = "known.bin";
    f.data = content;
    f.extraFlags = 0x200;
    f.storedOverride = stored;
    builder.files = {f};
    const std::string path = folder / "known.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
    OpenArchive archive(path);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive.handle, "known.bin", 0, &file), 1);
    EXPECT_TRUE(ReadAll(file) == content) << TopError();
    SFileCloseFile(file);
}

// The sector whose adler32 is 0.
Bytes AdlerZero() {
    Bytes data{0x2C};
    data.insert(data.end(), 23, 0xFE);
    data.push_back(0xFF);
    data.insert(data.end(), 36, 0xFE);
    data.insert(data.end(), 197, 0xFF);
    return data;
}

TEST(ArchiveRead, SectorChecksums) {
    Vestrane::Test::TemporaryFolder folder("kapta-sums");
    const Bytes zero = AdlerZero();
    ASSERT_EQ(adler32(adler32(0, Z_NULL, 0), zero.data(), static_cast<uInt>(zero.size())), 0u);
    ArchiveBuilder builder;
    builder.sectorShift = 0;  // 512-byte sectors
    FileSpec adler;
    adler.name = "adler-zero.bin";
    // The 258 bytes do not shrink: sector 0 is stored as it is, its sum 0.
    adler.data = zero;
    adler.data.resize(512 + 258);
    std::copy(zero.begin(), zero.end(), adler.data.begin() + 512);
    std::copy(zero.begin(), zero.end(), adler.data.begin());
    adler.codecs = {kSparse};
    adler.checksums = true;
    FileSpec text;
    text.name = "text.txt";
    text.data = Text(4 * 512);
    text.codecs = {kZlib};
    text.checksums = true;
    builder.files = {adler, text};
    Bytes image = builder.Build();
    // Check the stored form of the adler-zero sector: its sum is all ones.
    const std::string path = folder / "sums.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));
    {
        OpenArchive archive(path);
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFile(archive.handle, "adler-zero.bin", 0, &file), 1) << TopError();
        System_Kapta::SectorReadHandler* handler = dynamic_cast<System_Kapta::SectorReadHandler*>(file->handle->ioHandler);
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(ReadAll(file), adler.data);
        ASSERT_NE(handler->Checksums(), nullptr);
        EXPECT_EQ(handler->Checksums()[1], 0xFFFFFFFFu);
        SFileCloseFile(file);
    }
    // Alter one stored byte of sector 2 of the text file.
    System_SFile::Archive probe;
    KaptaTest::MemoryBytes memory;
    memory.bytes = image;
    memory.Attach(&probe);
    ASSERT_TRUE(System_SFile::ParseArchiveHeader(&probe, image.data(), 208 < image.size() ? 208 : 0, image.size()));
    ASSERT_TRUE(System_SFile::ReadHashTable(&probe) && System_SFile::ReadBlockTable(&probe));
    const System_SFile::BlockEntry entry = probe.blockTable[1];
    const uint32_t sector2 = System_SFile::Load32(image.data() + entry.offset + 8);
    Bytes altered = image;
    altered[static_cast<size_t>(entry.offset) + sector2 + 3] ^= 0x40;
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, altered));

    OpenArchive archive(path);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive.handle, "text.txt", 0, &file), 1);
    Vestrane::Kapta::SetNoSecondRead(true);
    Bytes buffer(text.data.size());
    uint32_t got = 0;
    EXPECT_FALSE(SFileReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &got));
    EXPECT_TRUE(TextHas("System_Kapta::SectorReadHandler::ProcessSectors - transform error 2,")) << TopError();
    // Sectors before the bad one still read.
    ASSERT_TRUE(SFileSetFilePointer(file, 0));
    ASSERT_TRUE(SFileReadFile(file, buffer.data(), 1024, &got));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1024, text.data.begin()));
    // The bad sector is never served from the sector buffer, the second
    // time either.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(SFileSetFilePointer(file, 1024 + 5));
        EXPECT_FALSE(SFileReadFile(file, buffer.data(), 10, &got)) << attempt;
    }
    SFileCloseFile(file);

    // With the standalone repair handler the read completes: the bad sector
    // is listed and reads as zeros.
    ASSERT_EQ(SFileOpenFile(archive.handle, "text.txt", System_Kapta::k_OpenStandaloneRepair, &file), 1);
    ASSERT_TRUE(SFileReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &got));
    std::vector<int32_t> bad;
    ASSERT_TRUE(file->handle->errorHandler->GetBadSectors(&bad));
    EXPECT_EQ(bad, std::vector<int32_t>{2});
    EXPECT_EQ(Bytes(buffer.begin() + 1024, buffer.begin() + 1536), Bytes(512, 0));
    EXPECT_TRUE(std::equal(buffer.begin() + 1536, buffer.end(), text.data.begin() + 1536));
    SFileCloseFile(file);
    Vestrane::Kapta::SetNoSecondRead(false);
}

// Only an entry whose flags say its sectors have checksums has a checksum
// table: without the flag, what lies behind the sectors is not read as one,
// and bytes there that would fail a check fail nothing.
TEST(ArchiveRead, AChecksumTableIsReadOnlyWithItsFlag) {
    Vestrane::Test::TemporaryFolder folder("kptsumsflag");
    ArchiveBuilder builder;
    builder.sectorShift = 0;
    FileSpec f;
    f.name = "text.txt";
    f.data = Text(4 * 512);
    f.codecs = {kZlib};
    f.checksums = true;
    Bytes stored = builder.Store(f, 0).stored;
    const uint32_t n = 4;
    const uint32_t from = System_SFile::Load32(stored.data() + 4 * n);
    const uint32_t to = System_SFile::Load32(stored.data() + 4 * (n + 1));
    ASSERT_LT(from, to);
    for (uint32_t i = from; i < to; ++i)
        stored[i] ^= 0x5A;
    f.storedOverride = stored;
    f.checksums = false;  // the entry without the flag
    builder.files = {f};
    const std::string path = folder / "a.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
    OpenArchive archive(path);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive.handle, "text.txt", 0, &file), 1);
    EXPECT_EQ(ReadAll(file), f.data) << TopError();
    SFileCloseFile(file);
}

TEST(ArchiveRead, ChecksumZeroIsNotChecked) {
    Vestrane::Test::TemporaryFolder folder("kapta-sum0");
    ArchiveBuilder builder;
    builder.sectorShift = 0;
    FileSpec f;
    f.name = "plain.bin";
    f.data = Random(1024, 9);  // stored as it is: altering a byte alters the data
    f.codecs = {kZlib};
    f.checksums = true;
    builder.files = {f};
    Bytes image = builder.Build();
    System_SFile::Archive probe;
    KaptaTest::MemoryBytes memory;
    memory.bytes = image;
    memory.Attach(&probe);
    ASSERT_TRUE(System_SFile::ParseArchiveHeader(&probe, image.data(), 44, image.size()));
    ASSERT_TRUE(System_SFile::ReadHashTable(&probe) && System_SFile::ReadBlockTable(&probe));
    const size_t at = static_cast<size_t>(probe.blockTable[0].offset);
    // Replace the checksum table by one of zeros (sparse-coded), same size
    // or shorter, and alter sector 1.
    const uint32_t n = 2;
    const uint32_t sumsAt = System_SFile::Load32(image.data() + at + n * 4);
    Bytes raw(8, 0);
    Bytes coded(8);
    uint32_t produced = 8;
    int needs = 0;
    ASSERT_TRUE(System_SComp::Compress(coded.data(), &produced, &needs, raw.data(), 8, 1, &kSparse));
    coded.resize(produced);
    std::copy(coded.begin(), coded.end(), image.begin() + at + sumsAt);
    System_SFile::Store32(image.data() + at + (n + 1) * 4, sumsAt + produced);
    image[at + 16 + 600] ^= 1;
    const std::string path = folder / "sum0.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));
    OpenArchive archive(path);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(archive.handle, "plain.bin", 0, &file), 1);
    Bytes expected = f.data;
    expected[600] ^= 1;
    EXPECT_EQ(ReadAll(file), expected) << TopError();
    SFileCloseFile(file);
}

// Crafted sector tables of a 10000-byte file (4096-byte sectors, stored
// size 10020): each fails its first read with the validation text.
TEST(ArchiveRead, CraftedSectorTablesFailCleanly) {
    struct Case {
        const char* what;
        std::vector<uint32_t> table;
    };
    const Case cases[] = {
        {"entries not increasing", {20, 4116, 4116, 10020, 10020}},
        {"an entry past the stored size", {20, 4116, 8212, 10021, 10021}},
        {"entry 0 fits neither form", {8, 4116, 8212, 10020, 10020}},
        {"a sector stored larger than its output", {20, 5000, 8212, 10020, 10020}},
        {"checksum end past the stored size", {20, 4116, 8212, 10020, 10030}},
    };
    const Bytes data = Random(10000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-crafted");
        ArchiveBuilder builder;
        FileSpec f;
        f.name = "f";
        f.data = data;
        f.extraFlags = 0x200;
        Bytes stored(20);
        for (int i = 0; i < 5; ++i)
            System_SFile::Store32(stored.data() + i * 4, c.table[i]);
        stored.insert(stored.end(), data.begin(), data.end());
        f.storedOverride = stored;
        builder.files = {f};
        const std::string path = folder / "crafted.kpt";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
        OpenArchive archive(path);
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFile(archive.handle, "f", 0, &file), 1);
        Bytes buffer(10000);
        uint32_t got = 0;
        MarkErrors();
        EXPECT_FALSE(SFileReadFile(file, buffer.data(), 10000, &got));
        EXPECT_TRUE(TextHas("System_Kapta::SectorReadHandler::ValidateSectorTable - fail to validate")) << TopError();
        // A later read tries again and fails again.
        EXPECT_FALSE(SFileReadFile(file, buffer.data(), 10, &got));
        SFileCloseFile(file);
    }
}

// Entries the open refuses (1006) before anything is sized from them.
TEST(ArchiveRead, UnusableEntriesAreRefusedAtOpen) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint64_t logical;  // 0: the data's size
        size_t stored;
    };
    const Case cases[] = {
        {"uncompressed, stored size unlike the logical size", 0, 200, 100},
        {"cipher bits without a sector format", 0x10000, 0, 100},
        {"sectored, table larger than the stored bytes", 0x200, 1u << 20, 100},
        {"single unit larger than a sector", 0x200 | 0x1000000, 5000, 100},
        {"single unit stored larger than it reads", 0x200 | 0x1000000, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-refused");
        ArchiveBuilder builder;
        FileSpec f;
        f.name = "f";
        f.data = Random(c.stored);
        f.extraFlags = c.flags;
        builder.files = {f};
        Bytes image = builder.Build();
        ASSERT_FALSE(image.empty());
        // Set the logical size in the block table by rebuilding with the
        // override.
        System_SFile::Archive probe;
        KaptaTest::MemoryBytes memory;
        memory.bytes = image;
        memory.Attach(&probe);
        ASSERT_TRUE(System_SFile::ParseArchiveHeader(&probe, image.data(), 44, image.size()));
        ASSERT_TRUE(System_SFile::ReadHashTable(&probe) && System_SFile::ReadBlockTable(&probe));
        if (c.logical)
            probe.blockTable[0].logicalSize = c.logical;
        probe.writeCursor = System_SFile::GetBlockTablePosition(&probe);
        bool high = false;
        ASSERT_TRUE(System_SFile::WriteBlockTable(&probe, &high, false));
        ASSERT_TRUE(System_SFile::WriteArchiveHeader(&probe));
        const std::string path = folder / "refused.kpt";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, memory.bytes));
        OpenArchive archive(path);
        ASSERT_NE(archive.handle, nullptr) << TopError();
        HSFILE file = nullptr;
        SFileSetLastError(0);
        EXPECT_EQ(SFileOpenFile(archive.handle, "f", 0, &file), 0);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(SFileGetLastError(), 1006u);
        EXPECT_EQ(TopError(), "SFileOpenFileEx - f");
    }
}

TEST(ArchiveSet, LookupsAcrossTheSet) {
    Vestrane::Test::TemporaryFolder folder("kapta-set");
    auto build = [&](const char* name, std::vector<std::pair<std::string, std::string>> files, uint32_t extraFlags = 0) {
        ArchiveBuilder builder;
        for (auto& f : files) {
            FileSpec spec;
            spec.name = f.first;
            spec.data.assign(f.second.begin(), f.second.end());
            if (f.first == "removed.txt")
                spec.extraFlags = extraFlags;
            builder.files.push_back(spec);
        }
        const std::string path = folder / name;
        EXPECT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
        return path;
    };
    const std::string a = build("a.kpt", {{"shared.txt", "from a"}, {"only-a.txt", "a"}});
    const std::string b = build("b.kpt", {{"shared.txt", "from b"}, {"removed.txt", "gone"}}, System_SFile::k_FileRemoved);
    const std::string c = build("c.kpt", {{"shared.txt", "from c"}, {"only-c.txt", "c"}});
    OpenArchive first(a), second(b), third(c);
    ASSERT_TRUE(first.handle && second.handle && third.handle);

    auto contents = [](HSARCHIVE archive, const char* name, uint32_t flags) {
        HSFILE file = nullptr;
        if (!SFileOpenFile(archive, name, flags, &file))
            return std::string("<none>");
        Bytes data = ReadAll(file);
        SFileCloseFile(file);
        return std::string(data.begin(), data.end());
    };
    // The set is searched in its order; 0x1000 starts after the given one.
    EXPECT_EQ(contents(nullptr, "SHARED.TXT", 0), "from a");
    EXPECT_EQ(contents(first.handle, "shared.txt", SFILE_FIND_AFTER_ARCHIVE), "from b");
    EXPECT_EQ(contents(second.handle, "shared.txt", SFILE_FIND_AFTER_ARCHIVE), "from c");
    EXPECT_EQ(contents(third.handle, "shared.txt", SFILE_FIND_AFTER_ARCHIVE), "<none>");
    EXPECT_EQ(contents(second.handle, "only-a.txt", SFILE_FIND_AFTER_ARCHIVE), "<none>");
    EXPECT_EQ(contents(third.handle, "only-c.txt", 0), "c");

    // A removed-file entry: FindFile answers 4, the open fails with 2.
    System_SFile::Archive* found = nullptr;
    EXPECT_EQ(System_SFile::FindFile(nullptr, "removed.txt", nullptr, 0, nullptr, &found, nullptr, nullptr),
              System_SFile::k_FindRemoved);
    EXPECT_EQ(found, System_SFile::GetArchivePtr(second.handle, false));
    System_SFile::CloseArchive(found);
    HSFILE file = nullptr;
    SFileSetLastError(0);
    EXPECT_EQ(SFileOpenFile(nullptr, "removed.txt", 0, &file), 0);
    EXPECT_EQ(SFileGetLastError(), 2u);
    EXPECT_EQ(TopError(), "SFileOpenFileEx - removed.txt");

    // Expected MD5s: all zeros matches, another does not.
    uint8_t zero[16] = {};
    uint8_t other[16] = {1};
    EXPECT_EQ(SFileOpenFileEx(nullptr, "only-c.txt", zero, 0, &file), 1);
    SFileCloseFile(file);
    EXPECT_EQ(SFileOpenFileEx(nullptr, "only-c.txt", other, 0, &file), 0);

    // Hidden archives and archives without external references are skipped
    // unless the lookup is internal.
    System_SFile::Archive* recordA = System_SFile::GetArchivePtr(first.handle, false);
    recordA->hideCounter = 1;
    EXPECT_EQ(contents(nullptr, "shared.txt", 0), "from b");
    EXPECT_EQ(contents(nullptr, "shared.txt", SFILE_FIND_INTERNAL), "from a");
    recordA->hideCounter = 0;
    recordA->externalReferences = 0;
    EXPECT_EQ(contents(nullptr, "only-a.txt", 0), "<none>");
    EXPECT_EQ(contents(nullptr, "only-a.txt", SFILE_FIND_INTERNAL), "a");
    recordA->externalReferences = 1;

    // A handle that does not resolve.
    SFileSetLastError(0);
    EXPECT_EQ(System_SFile::GetArchivePtr(reinterpret_cast<HSARCHIVE>(uintptr_t{0xDEAD0000}), true), nullptr);
    EXPECT_EQ(SFileGetLastError(), 6u);
    EXPECT_EQ(TopCode(), 6);
    EXPECT_EQ(TopError(), "GetArchivePtr - SFILE_ERROR_INVALID_HANDLE");
}

TEST(ArchiveSet, ChildFolderAndLooseFiles) {
    Vestrane::Test::TemporaryFolder folder("kapta-loose");
    ArchiveBuilder builder;
    FileSpec f;
    f.name = "Data\\Sub\\inner.txt";
    f.data = Text(100);
    builder.files = {f};
    const std::string path = folder / "parent.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
    OpenArchive parent(path);
    HSARCHIVE child = nullptr;
    ASSERT_TRUE(SFileOpenChildArchive(parent.handle, "data\\sub", &child));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(child, "INNER.txt", 0, &file), 1) << TopError();
    EXPECT_EQ(ReadAll(file), f.data);
    EXPECT_EQ(file->handle->foundIn, System_SFile::GetArchivePtr(child, false));
    char name[512];
    ASSERT_TRUE(SFileGetArchiveName(child, name, sizeof name));
    EXPECT_EQ(std::string(name), path + "#data\\sub");
    // The child goes while its file is open: the file keeps it and its
    // parent alive.
    ASSERT_TRUE(SFileCloseArchive(child));
    ASSERT_TRUE(SFileSetFilePointer(file, 0));
    EXPECT_EQ(ReadAll(file), f.data);
    SFileCloseFile(file);

    // A folder-backed archive answers with its folder's files.
    Vestrane::Test::TemporaryFolder data("kapta-folder");
    ASSERT_TRUE(KaptaTest::WriteFileBytes(data / "loose.txt", Bytes{'h', 'i'}));
    OpenArchive backed(data.path());
    ASSERT_NE(backed.handle, nullptr);
    ASSERT_EQ(SFileOpenFile(backed.handle, "loose.txt", 0, &file), 2) << TopError();
    EXPECT_EQ(ReadAll(file), (Bytes{'h', 'i'}));
    SFileCloseFile(file);
    EXPECT_EQ(SFileOpenFile(backed.handle, "..\\kapta-folder\\loose.txt", 0, &file), 0) << "'..' never leaves it";

    // Loose files under the base folder; '..' is refused, an absolute path
    // is the caller's.
    Vestrane::Kapta::Settings* settings = Vestrane::Kapta::GetSettings();
    const Vestrane::Kapta::Settings saved = *settings;
    std::snprintf(settings->baseDirectory, sizeof settings->baseDirectory, "%s/", data.path().c_str());
    settings->baseDirectoryKnown = true;
    EXPECT_EQ(SFileOpenFile(nullptr, "loose.txt", SFILE_FIND_LOOSE_PATH | SFILE_FIND_NO_ARCHIVES, &file), 2);
    SFileCloseFile(file);
    EXPECT_EQ(SFileOpenFile(nullptr, "some\\dir\\LOOSE.txt", SFILE_FIND_LOOSE_NAME | SFILE_FIND_NO_ARCHIVES, &file), 0)
        << "case is kept on disk";
    EXPECT_EQ(SFileOpenFile(nullptr, "some\\dir\\loose.txt", SFILE_FIND_LOOSE_NAME | SFILE_FIND_NO_ARCHIVES, &file), 2);
    SFileCloseFile(file);
    ASSERT_TRUE(KaptaTest::WriteFileBytes(folder / "outside.txt", Bytes{'x'}));
    const std::string climb = "../" + folder.path().substr(folder.path().rfind('/') + 1) + "/outside.txt";
    EXPECT_EQ(SFileOpenFile(nullptr, climb.c_str(), SFILE_FIND_LOOSE_PATH | SFILE_FIND_NO_ARCHIVES, &file), 0);
    EXPECT_EQ(SFileOpenFile(nullptr, (folder / "outside.txt").c_str(), SFILE_FIND_LOOSE_PATH | SFILE_FIND_NO_ARCHIVES,
                            &file),
              2);
    SFileCloseFile(file);
    *settings = saved;
}

TEST(ArchiveSet, LoadWholeFileKeepsToTheCapacity) {
    Vestrane::Test::TemporaryFolder folder("kapta-whole");
    ArchiveBuilder builder;
    FileSpec f;
    f.name = "whole.txt";
    f.data = Text(1000);
    f.codecs = {kZlib};
    builder.files = {f};
    const std::string path = folder / "whole.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
    OpenArchive archive(path);
    Bytes buffer(1004, 0xCC);
    uint32_t size = 0;
    EXPECT_FALSE(System_SFile::LoadWholeFile(archive.handle, "whole.txt", buffer.data(), 1003, &size, 4, 0));
    EXPECT_EQ(buffer[1000], 0xCC) << "nothing written past the capacity";
    ASSERT_TRUE(System_SFile::LoadWholeFile(archive.handle, "whole.txt", buffer.data(), 1004, &size, 4, 0));
    EXPECT_EQ(size, 1000u);
    EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), buffer.begin()));
    EXPECT_EQ(Bytes(buffer.begin() + 1000, buffer.end()), Bytes(4, 0));
}

TEST(ArchiveOpen, CraftedArchivesFailWithTheirCode) {
    ArchiveBuilder builder;
    FileSpec f;
    f.name = "f";
    f.data = Text(5000);
    f.codecs = {kZlib};
    builder.files = {f};
    const Bytes good = builder.Build();
    struct Case {
        const char* what;
        size_t keep;       // bytes kept (0: all)
        size_t patchAt;
        uint32_t value;    // u32 written at patchAt (unless keep)
        bool opens;
    };
    const Case cases[] = {
        {"truncated inside the tables", 0, 0, 0, false},
        {"truncated inside the header", 20, 0, 0, false},
        {"an empty file", 1, 0, 0, false},
        {"bad signature", 0, 0x00, 0x12345678, false},
        {"sector shift 16", 0, 0x0C, 1 | (16u << 16), false},
        {"hash count not a power of two", 0, 0x18, 3, false},
        {"huge block count", 0, 0x1C, 0x7FFFFFFF, false},
        {"archive size past the file", 0, 0x08, 0x7FFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-bad");
        Bytes image = good;
        if (c.keep)
            image.resize(c.keep);
        else if (c.patchAt || c.value)
            System_SFile::Store32(image.data() + c.patchAt, c.value);
        else
            image.resize(image.size() - 10);
        const std::string path = folder / "bad.kpt";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));
        HSARCHIVE archive = nullptr;
        SFileSetLastError(0);
        EXPECT_EQ(SFileOpenArchive(path.c_str(), 0, 0, &archive), c.opens);
        EXPECT_EQ(archive, nullptr);
        EXPECT_EQ(SFileGetLastError(), 1006u);
        EXPECT_EQ(TopError().rfind("SFileOpenArchive - " + path, 0), 0u) << TopError();
    }
    // A missing file.
    HSARCHIVE archive = nullptr;
    EXPECT_FALSE(SFileOpenArchive("/nonexistent/archive.kpt", 0, 0, &archive));
    EXPECT_EQ(SFileGetLastError(), 2u);
}

TEST(ArchiveOpen, ZeroBlockCountGivesAnEmptyArchive) {
    Vestrane::Test::TemporaryFolder folder("kapta-empty");
    HSARCHIVE created = nullptr;
    const std::string path = folder / "empty.kpt";
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &created)) << TopError();
    ASSERT_TRUE(SFileCloseArchive(created));
    {
        // A created archive's empty tables load as empty, quietly.
        OpenArchive archive(path);
        ASSERT_NE(archive.handle, nullptr) << TopError();
        testing::internal::CaptureStderr();
        HSFILE file = nullptr;
        EXPECT_EQ(SFileOpenFile(archive.handle, "anything", 0, &file), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(SFileGetLastError(), 2u);
    }
    // No hash table: no archive. Said once, not retried.
    std::string image = Vestrane::Test::ReadFile(path);
    ASSERT_GE(image.size(), 32u);
    std::fill(image.begin() + System_SFile::k_HdrHashCount, image.begin() + System_SFile::k_HdrHashCount + 4, '\0');
    const std::string broken = folder / "broken.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(broken, Bytes(image.begin(), image.end())));
    OpenArchive archive(broken);
    ASSERT_NE(archive.handle, nullptr) << TopError();
    testing::internal::CaptureStderr();
    HSFILE file = nullptr;
    EXPECT_EQ(SFileOpenFile(archive.handle, "anything", 0, &file), 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "Unable to read archive hash/block table: \"" + broken + "\"\n");
    EXPECT_EQ(SFileGetLastError(), 2u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SFileOpenFile(archive.handle, "anything", 0, &file), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Versions 0, 1 and 3 only.
    for (uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
        HSARCHIVE made = nullptr;
        const std::string name = folder / ("v" + std::to_string(version) + ".kpt");
        EXPECT_EQ(SFileCreateArchive(name.c_str(), version, 3, 0, &made), version != 2 && version != 4);
        if (made) {
            EXPECT_TRUE(SFileCloseArchive(made));
            OpenArchive again(name);
            EXPECT_NE(again.handle, nullptr) << version;
        }
    }
}

int g_writeBacks = 0;
bool CountWriteBack(System_SFile::Archive*) {
    ++g_writeBacks;
    return true;
}

TEST(ArchiveOpen, LastReferenceWritesBackOnceAndDeletesTheBackup) {
    Vestrane::Test::TemporaryFolder folder("kapta-refs");
    ArchiveBuilder builder;
    FileSpec f;
    f.name = "f.txt";
    f.data = Text(300);
    builder.files = {f};
    const std::string path = folder / "refs.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
    HSARCHIVE handle = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &handle));
    HSARCHIVE again = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &again));
    EXPECT_EQ(again, handle) << "the same archive";
    EXPECT_FALSE(SFileOpenArchive(path.c_str(), 0, 0, &again)) << "not with other flags";
    EXPECT_FALSE(SFileOpenArchive(path.c_str(), 512, SFILE_OPEN_WRITE, &again)) << "nor at another position";
    System_SFile::Archive* record = System_SFile::GetArchivePtr(handle, false);
    record->writeBack = &CountWriteBack;
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path + ".writeCacheBackup", Bytes{1, 2, 3}));
    g_writeBacks = 0;
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(handle, "f.txt", 0, &file), 1);
    EXPECT_TRUE(SFileCloseArchive(handle));
    EXPECT_TRUE(SFileCloseArchive(handle));
    EXPECT_EQ(g_writeBacks, 0) << "the open file holds the archive";
    EXPECT_EQ(ReadAll(file), f.data);
    EXPECT_FALSE(SFileCloseArchive(handle)) << "closed already";
    SFileCloseFile(file);
    EXPECT_EQ(g_writeBacks, 1);
    EXPECT_EQ(Vestrane::File::Exists((path + ".writeCacheBackup").c_str()), 0);
    EXPECT_EQ(System_SFile::GetArchivePtr(handle, false), nullptr);
}

TEST(ArchiveOpen, ManyThreadsTakeAndDropReferences) {
    Vestrane::Test::TemporaryFolder folder("kapta-threads");
    ArchiveBuilder builder;
    FileSpec f;
    f.name = "f.txt";
    f.data = Text(5000);
    f.codecs = {kZlib};
    builder.files = {f};
    const std::string path = folder / "threads.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
    HSARCHIVE handle = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &handle));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                System_SFile::Archive* archive = System_SFile::GetArchivePtr(handle, true);
                if (!archive) {
                    ++failures;
                    continue;
                }
                if (i % 20 == 0) {
                    HSFILE file = nullptr;
                    if (SFileOpenFile(handle, "f.txt", 0, &file) != 1 || ReadAll(file) != f.data)
                        ++failures;
                    SFileCloseFile(file);
                }
                System_SFile::CloseArchive(archive);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(System_SFile::GetArchivePtr(handle, false)->references, 1);
    EXPECT_TRUE(SFileCloseArchive(handle));
}

TEST(ArchiveOpen, RestoresAnUnfinishedWriteBackFromItsBackup) {
    ArchiveBuilder builder;
    builder.version = 1;
    FileSpec f;
    f.name = "kept.txt";
    f.data = Text(2000);
    f.codecs = {kZlib};
    builder.files = {f};
    const size_t start = 64;
    Bytes image(start, 0x5A);
    const Bytes archiveBytes = builder.Build();
    image.insert(image.end(), archiveBytes.begin(), archiveBytes.end());
    const int64_t end = static_cast<int64_t>(image.size());
    const int64_t tail = static_cast<int64_t>(start) + System_SFile::Load32(image.data() + start + 0x10);  // hash table
    // What an unfinished write-back leaves: a zero signature, a new file
    // written over the old tables.
    Bytes broken = image;
    std::memset(broken.data() + start, 0, 4);
    for (int64_t i = tail; i < end; ++i)
        broken[static_cast<size_t>(i)] = 0xAB;
    struct Case {
        const char* what;
        Bytes backup;  // empty: none
        bool writable;
        bool opens;
    };
    Bytes wrongStart = BackupOf(image, start, 44, tail, end);
    System_SFile::Store64(wrongStart.data(), 0);
    Bytes wrongSize = BackupOf(image, start, 44, tail, end);
    wrongSize.pop_back();
    Bytes wrongHeader = BackupOf(image, start, 32, tail, end);
    Bytes tailInHeader = BackupOf(image, start, 44, tail, end);
    System_SFile::Store64(tailInHeader.data() + 16, start + 10);
    const Case cases[] = {
        {"read-only open restores", BackupOf(image, start, 44, tail, end), false, true},
        {"writable open restores", BackupOf(image, start, 44, tail, end), true, true},
        {"no backup", {}, false, false},
        {"backup of another position", wrongStart, false, false},
        {"backup of another length", wrongSize, false, false},
        {"header size of another version", wrongHeader, false, false},
        {"tail inside the header", tailInHeader, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-restore");
        const std::string path = folder / "restore.kpt";
        const std::string backup = path + ".writeCacheBackup";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, broken));
        if (!c.backup.empty()) {
            ASSERT_TRUE(KaptaTest::WriteFileBytes(backup, c.backup));
        }
        OpenArchive archive(path, c.writable ? SFILE_OPEN_WRITE : 0u, static_cast<int64_t>(start));
        EXPECT_EQ(archive.handle != nullptr, c.opens) << TopError();
        const std::string now = Vestrane::Test::ReadFile(path);
        if (c.opens) {
            EXPECT_EQ(Bytes(now.begin(), now.end()), image);
            EXPECT_EQ(Vestrane::File::Exists(backup.c_str()), 0) << "the backup is deleted";
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFile(archive.handle, "kept.txt", 0, &file), 1);
            EXPECT_EQ(ReadAll(file), f.data);
            SFileCloseFile(file);
        } else {
            EXPECT_EQ(Bytes(now.begin(), now.end()), broken) << "nothing changes";
            EXPECT_EQ(SFileGetLastError(), 1006u);
            EXPECT_EQ(TopError().rfind("SFileOpenArchive - " + path + " - ", 0), 0u) << TopError();
            if (!c.backup.empty()) {
                EXPECT_EQ(Vestrane::File::Exists(backup.c_str()), 1) << "the backup is kept";
            }
        }
    }
    // A backup beside a good signature is stale: a read-only open leaves
    // it, a writable one deletes it.
    Vestrane::Test::TemporaryFolder folder("kapta-stale");
    const std::string path = folder / "stale.kpt";
    const std::string backup = path + ".writeCacheBackup";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));
    ASSERT_TRUE(KaptaTest::WriteFileBytes(backup, BackupOf(image, start, 44, tail, end)));
    {
        OpenArchive readOnly(path, 0, static_cast<int64_t>(start));
        ASSERT_NE(readOnly.handle, nullptr);
        EXPECT_EQ(Vestrane::File::Exists(backup.c_str()), 1);
    }
    {
        OpenArchive writable(path, SFILE_OPEN_WRITE, static_cast<int64_t>(start));
        ASSERT_NE(writable.handle, nullptr);
        EXPECT_EQ(Vestrane::File::Exists(backup.c_str()), 0);
    }
    const std::string now = Vestrane::Test::ReadFile(path);
    EXPECT_EQ(Bytes(now.begin(), now.end()), image);
}

} // namespace

namespace {

// A file cut short under an open archive: the raw reader reports the failed
// read and asks the error handler; the sector reader does too.
TEST(ArchiveRead, FailingArchiveFileReadsFailCleanly) {
    Vestrane::Test::TemporaryFolder folder("kapta-cut");
    ArchiveBuilder builder;
    FileSpec raw;
    raw.name = "raw.bin";
    raw.data = Random(5000);
    FileSpec zlib;
    zlib.name = "zlib.txt";
    zlib.data = Text(9000);
    zlib.codecs = {kZlib};
    builder.files = {raw, zlib};
    const Bytes image = builder.Build();
    const std::string path = folder / "cut.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));
    OpenArchive archive(path);
    HSFILE rawFile = nullptr, zlibFile = nullptr;
    ASSERT_EQ(SFileOpenFile(archive.handle, "raw.bin", 0, &rawFile), 1);
    ASSERT_EQ(SFileOpenFile(archive.handle, "zlib.txt", 0, &zlibFile), 1);
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    Bytes buffer(9000);
    uint32_t got = 0;
    EXPECT_FALSE(SFileReadFile(rawFile, buffer.data(), 5000, &got));
    EXPECT_TRUE(TextHas("System_Kapta::KaptaReadHandler::ReadData - PerformRead error 0 5000")) << TopError();
    EXPECT_TRUE(TextHas("System_Kapta::kapta_read - fail to repair offset 0 amount 5000"));
    EXPECT_EQ(TopError(), "SFileReadFile - raw.bin - " + path);
    EXPECT_FALSE(SFileReadFile(zlibFile, buffer.data(), 9000, &got));
    EXPECT_TRUE(TextHas("System_Kapta::SectorReadHandler::InitializeSectorTable - fail to read sector table of size:20, streaming:0"))
        << TopError();
    EXPECT_EQ(got, 0u);
    SFileCloseFile(rawFile);
    SFileCloseFile(zlibFile);
}

// Read-only version-1 archives with the packed-tables flag get packed tables
// built from the classic ones and the listfile, but only when the listfile
// names every file: a file left out would be lost.
TEST(ArchiveRead, PackedTablesBuiltFromACompleteListfile) {
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete listfile" : "a name missing from the listfile");
        Vestrane::Test::TemporaryFolder folder("kapta-build");
        ArchiveBuilder builder;
        std::string list;
        for (int i = 0; i < 20; ++i) {
            FileSpec f;
            f.name = "dir\\file" + std::to_string(i) + ".txt";
            f.data = Text(100 + i, i + 1);
            builder.files.push_back(f);
            if (complete || i != 7)
                list += f.name + "\r\n";
        }
        FileSpec listfile;
        listfile.name = "(listfile)";
        listfile.data.assign(list.begin(), list.end());
        listfile.codecs = {kZlib};
        builder.files.push_back(listfile);
        const std::string path = folder / "listed.kpt";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
        OpenArchive archive(path, SFILE_OPEN_PACKED_TABLES);
        for (int i = 0; i < 20; ++i) {
            const FileSpec& f = builder.files[static_cast<size_t>(i)];
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFile(archive.handle, MixCase(f.name).c_str(), 0, &file), 1) << f.name;
            EXPECT_EQ(ReadAll(file), f.data);
            SFileCloseFile(file);
        }
        System_SFile::Archive* record = System_SFile::GetArchivePtr(archive.handle, false);
        EXPECT_NE(record->newBlockTable, nullptr);
        EXPECT_EQ(record->newHashTable != nullptr, complete);
        EXPECT_EQ(record->hashTable.empty(), complete);
    }
}

// A child over a packed parent hashes its qualified names.
TEST(ArchiveRead, ChildOfAPackedArchiveHashesQualifiedNames) {
    Vestrane::Test::TemporaryFolder folder("kapta-packed-child");
    ArchiveBuilder builder;
    builder.version = 3;
    builder.packed = true;
    FileSpec inner;
    inner.name = "Locale\\enUS\\speech.txt";
    inner.data = Text(3000);
    inner.codecs = {kZlib};
    FileSpec top;
    top.name = "speech.txt";
    top.data = Text(50, 9);
    builder.files = {inner, top};
    const std::string path = folder / "packed.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, builder.Build()));
    OpenArchive parent(path, SFILE_OPEN_PACKED_TABLES);
    HSARCHIVE child = nullptr;
    ASSERT_TRUE(SFileOpenChildArchive(parent.handle, "locale\\ENUS", &child));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(child, "Speech.TXT", 0, &file), 1) << TopError();
    EXPECT_EQ(ReadAll(file), inner.data);
    SFileCloseFile(file);
    ASSERT_EQ(SFileOpenFile(parent.handle, "Speech.TXT", 0, &file), 1);
    EXPECT_EQ(ReadAll(file), top.data);
    SFileCloseFile(file);
    EXPECT_NE(System_SFile::GetArchivePtr(parent.handle, false)->newHashTable, nullptr);
    EXPECT_TRUE(SFileCloseArchive(child));
}

// Writes the seeds of the archive reading fuzz target into $KAPTA_SEED_DIR.
TEST(ArchiveRead, DISABLED_WriteFuzzSeeds) {
    const char* dir = std::getenv("KAPTA_SEED_DIR");
    ASSERT_NE(dir, nullptr);
    struct Seed {
        const char* name;
        uint32_t version;
        bool packed;
        uint8_t mode;
    };
    const Seed seeds[] = {
        {"v0_every", 0, false, 0}, {"v1_every_raw", 1, false, 2}, {"v1_every_repair", 1, false, 4},
        {"v3_every", 3, false, 0}, {"v3_packed", 3, true, 1},
        // With a "(listfile)" and an "(attributes)": the packed tables built
        // from the classic ones read the one, every load the other.
        {"v1_special_files", 1, false, 1}, {"v3_special_files", 3, false, 0},
    };
    for (const Seed& s : seeds) {
        ArchiveBuilder builder;
        builder.version = s.version;
        builder.packed = s.packed;
        builder.sectorShift = 0;
        for (FileSpec f : EveryKind(512)) {
            f.data.resize(std::min<size_t>(f.data.size(), 1300));
            builder.files.push_back(f);
        }
        if (std::string(s.name).find("special") != std::string::npos) {
            std::string names;
            for (const FileSpec& f : builder.files)
                names += f.name + "\r\n";
            const uint32_t n = static_cast<uint32_t>(builder.files.size()) + 2;
            Bytes attributes(8, 0);
            attributes[0] = 100;
            attributes[4] = 0x1 | 0x4 | 0x8;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t crc = i < builder.files.size() ? static_cast<uint32_t>(crc32(
                                                                    0, builder.files[i].data.data(),
                                                                    static_cast<uInt>(builder.files[i].data.size())))
                                                              : 0;
                Bytes word(4);
                System_SFile::Store32(word.data(), crc);
                attributes.insert(attributes.end(), word.begin(), word.end());
            }
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t digest[16] = {};
                if (i < builder.files.size())
                    Vestrane::Util::MD5::Compute(digest, builder.files[i].data.data(), builder.files[i].data.size());
                attributes.insert(attributes.end(), digest, digest + 16);
            }
            attributes.resize(attributes.size() + (n + 6) / 8, 0);
            FileSpec listfile;
            listfile.name = "(listfile)";
            listfile.data.assign(names.begin(), names.end());
            FileSpec own;
            own.name = "(attributes)";
            own.data = attributes;
            builder.files.push_back(listfile);
            builder.files.push_back(own);
        }
        Bytes image{s.mode};
        const Bytes archive = builder.Build();
        image.insert(image.end(), archive.begin(), archive.end());
        ASSERT_TRUE(KaptaTest::WriteFileBytes(std::string(dir) + "/" + s.name + ".kpt", image));
    }
}

} // namespace

namespace {

// Files of an archive with MD5 blocks are read through the MD5 verification
// view; without the verification layer they fail to open, cleanly.
TEST(ArchiveRead, FilesOfAnArchiveWithMD5BlocksGoThroughTheVerificationView) {
    Vestrane::Test::TemporaryFolder folder("kapta-md5");
    ArchiveBuilder builder;
    builder.version = 3;
    builder.md5BlockSize = 0x4000;
    FileSpec raw;
    raw.name = "raw.bin";
    raw.data = Random(40000);
    FileSpec zlib;
    zlib.name = "zlib.txt";
    zlib.data = Text(40000);
    zlib.codecs = {kZlib};
    builder.files = {raw, zlib};
    // The layer is part of every program of the library.
    ASSERT_NE(System_Kapta::GetRegisteredLayer(System_Kapta::STACK_MD5VERIFY), nullptr);
    const Bytes image = builder.Build();
    // As built, and with one byte of each file's stored data changed: the
    // view reads the sound files whole and fails the changed ones.
    Bytes changed = image;
    for (const FileSpec& f : builder.files) {
        const KaptaTest::Built stored = builder.Store(f, 0);
        const auto at = std::search(changed.begin(), changed.end(), stored.stored.begin() + stored.stored.size() / 2,
                                    stored.stored.begin() + stored.stored.size() / 2 + 64);
        ASSERT_NE(at, changed.end()) << f.name;
        *at ^= 0x01;
    }
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "as built" : "changed");
        const std::string path = folder / (sound ? "md5.kpt" : "changed.kpt");
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, sound ? image : changed));
        OpenArchive archive(path);
        ASSERT_NE(archive.handle, nullptr) << TopError();
        for (const FileSpec& f : builder.files) {
            SCOPED_TRACE(f.name);
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFile(archive.handle, f.name.c_str(), 0, &file), 1) << TopError();
            ASSERT_NE(file->handle->verifyView, nullptr);
            EXPECT_EQ(file->handle->ioHandler->ArchiveFile(), file->handle->verifyView->handle);
            EXPECT_EQ(ReadAll(file) == f.data, sound) << TopError();
            SFileCloseFile(file);
        }
    }
}

} // namespace

namespace {

using KaptaTest::StdioRead;
using KaptaTest::StdioWrite;

// Files stored past 4 GiB in their archive (a sparse file) read right: raw
// and sectored positions are 64-bit.
TEST(ArchiveRead, EntriesBeyond4GiBReadRight) {
    Vestrane::Test::TemporaryFolder folder("kapta-large");
    const std::string path = folder / "large.kpt";
    FILE* out = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    System_SFile::Archive record;
    record.stream = {&StdioRead, &StdioWrite, out};
    // Version 3: archive sizes of 4 GiB and more need its 64-bit field.
    System_SFile::Store16(record.header + System_SFile::k_HdrVersion, 3);
    ArchiveBuilder builder;
    record.sectorSize = builder.SectorSize();
    record.hashTable.assign(4, System_SFile::HashSlot{System_SFile::k_SlotEmpty, System_SFile::k_SlotEmpty, 0xFFFF,
                                                      0xFF, 0, System_SFile::k_SlotEmpty});
    FileSpec raw;
    raw.name = "far\\raw.bin";
    raw.data = Random(9000);
    FileSpec zlib;
    zlib.name = "far\\zlib.txt";
    zlib.data = Text(20000);
    zlib.codecs = {kZlib};
    zlib.enciphered = true;
    zlib.keyAdjusted = true;
    uint64_t cursor = 5ull << 30;
    std::vector<FileSpec> files = {raw, zlib};
    for (uint32_t i = 0; i < files.size(); ++i) {
        const KaptaTest::Built built = builder.Store(files[i], static_cast<int64_t>(cursor));
        ASSERT_TRUE(StdioWrite(out, built.stored.data(), cursor, static_cast<uint32_t>(built.stored.size())));
        System_SFile::BlockEntry entry{};
        entry.offset = static_cast<int64_t>(cursor);
        entry.storedSize = built.stored.size();
        entry.logicalSize = files[i].data.size();
        entry.flags = built.flags;
        record.blockTable.push_back(entry);
        ArchiveBuilder::PlaceName(&record, files[i].name, 0, i);
        cursor += built.stored.size();
    }
    record.writeCursor = cursor;
    bool high = false;
    ASSERT_TRUE(System_SFile::WriteHashTable(&record));
    ASSERT_TRUE(System_SFile::WriteBlockTable(&record, &high, true));
    ASSERT_TRUE(high);
    ASSERT_TRUE(System_SFile::WriteHighOffsetTable(&record, true));
    ASSERT_TRUE(System_SFile::WriteArchiveHeader(&record));
    std::fclose(out);

    OpenArchive archive(path);
    ASSERT_NE(archive.handle, nullptr) << TopError();
    for (const FileSpec& f : files) {
        SCOPED_TRACE(f.name);

        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFile(archive.handle, f.name.c_str(), 0, &file), 1) << TopError();
        EXPECT_EQ(ReadAll(file), f.data);
        ASSERT_TRUE(SFileSetFilePointer(file, 4097));
        Bytes part(100);
        uint32_t got = 0;
        ASSERT_TRUE(SFileReadFile(file, part.data(), 100, &got));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), f.data.begin() + 4097));
        SFileCloseFile(file);
    }
}

} // namespace
