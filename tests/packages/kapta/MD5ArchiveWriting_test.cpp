// Files written into an archive that keeps per-block MD5s: each file's
// digests go behind its stored bytes through the verification view, so the
// archive reopens and reads back verified, and a changed byte is a failed
// read, not wrong data.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileModify.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/util/MD5.h"

namespace {

using namespace KaptaTest;
namespace VT = Vestrane::Test;
namespace MD5 = Vestrane::Util::MD5;

constexpr uint32_t kScomp = Kapta::KPT_COMPRESSED_SCOMP;

constexpr char kMark[] = "-- mark --";

// Whether an error pushed since the last mark mentions `needle`.
bool ErrorsMention(const std::string& needle) {
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e; e = e->next) {
        const std::string text = e->text ? e->text : "";
        if (text == kMark)
            return false;
        if (text.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

// A version-3 archive with MD5 blocks of `blockSize` bytes holding `files`
// and a listfile naming them, as a builder lays it out (the creator makes
// none).
bool MakeMD5Archive(const std::string& path, uint32_t blockSize, const std::vector<FileSpec>& files) {
    ArchiveBuilder builder;
    builder.version = 3;
    builder.md5BlockSize = blockSize;
    builder.files = files;
    FileSpec listfile;
    listfile.name = "(listfile)";
    std::string names;
    for (const FileSpec& f : files)
        names += f.name + "\r\n";
    listfile.data.assign(names.begin(), names.end());
    builder.files.push_back(listfile);
    const Bytes image = builder.Build();
    return !image.empty() && WriteFileBytes(path, image);
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a file's protected region lies in the archive file, and its length.
struct Region {
    int64_t start = -1;
    uint64_t length = 0;
};

Region RegionOf(const std::string& path, const std::string& name) {
    Region region;
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
        return region;
    HSFILE file = nullptr;
    if (SFileOpenFileEx(archive, name.c_str(), nullptr, 0, &file) == 1) {
        const System_SFile::BlockEntry& e = file->handle->blockEntry;
        region.start = file->handle->archivePtr->start + e.offset;
        region.length = e.storedSize ? e.storedSize : e.logicalSize;
        SFileCloseFile(file);
    }
    SFileCloseArchive(archive);
    return region;
}

struct Form {
    const char* what;
    uint32_t flags;
    Kind kind;
};
const Form kForms[] = {
    {"raw", 0, Kind::Random},
    {"sectored text", kScomp, Kind::Text},
    {"sectored noise", kScomp, Kind::Random},
    {"single unit", kScomp | Kapta::KPT_FILE_SINGLESECTOR, Kind::Text},
};

TEST(MD5ArchiveWriting, FilesWrittenReadBackVerifiedWithTheirDigestsBehindThem) {
    // One block size below the sector size, one above it.
    for (uint32_t b : {1000u, 8192u}) {
        SCOPED_TRACE("block size " + std::to_string(b));
        VT::TemporaryFolder folder("kpt-md5-write");
        const std::string path = folder / "md5.kpt";
        FileSpec old;
        old.name = "old\\kept.bin";
        old.data = MakeData(Kind::Random, 3 * b + 5, 1);
        ASSERT_TRUE(MakeMD5Archive(path, b, {old}));
        const size_t sizes[] = {0, 1, b - 1, b, b + 1, 5 * size_t(b) + 7, 40000};
        Contents files;
        {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            int n = 0;
            for (const Form& form : kForms)
                for (size_t size : sizes) {
                    const std::string name = std::string(form.what) + "\\" + std::to_string(size) + ".dat";
                    files[name] = MakeData(form.kind, size, static_cast<uint32_t>(100 + n++));
                    // Uneven chunks: sectors and blocks are completed across writes.
                    ASSERT_TRUE(AddFile(archive, name, files[name], form.flags, 777)) << name;
                }
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        files[old.name] = old.data;

        const Bytes image = FileBytes(path);
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        for (const auto& item : files) {
            SCOPED_TRACE(item.first);
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, item.first.c_str(), nullptr, 0, &file), 1);
            EXPECT_NE(file->handle->verifyView, nullptr);
            // The region's digests, one per started block, are on disk behind it.
            const System_SFile::BlockEntry& e = file->handle->blockEntry;
            const uint64_t length = e.storedSize ? e.storedSize : e.logicalSize;
            const uint64_t at = static_cast<uint64_t>(file->handle->archivePtr->start + e.offset);
            ASSERT_LE(at + System_SFile::SizeWithMD5Blocks(b, length), image.size());
            for (uint64_t k = 0; k * b < length; ++k) {
                uint8_t digest[16];
                const uint64_t blockLength = std::min<uint64_t>(b, length - k * b);
                MD5::Compute(digest, image.data() + at + k * b, static_cast<size_t>(blockLength));
                ASSERT_TRUE(MD5::Equal(digest, image.data() + at + length + k * 16)) << "block " << k;
            }
            // Read whole, then one byte inside a block and a run across blocks.
            const Bytes& want = item.second;
            Bytes got(want.size());
            uint32_t read = 0;
            ASSERT_TRUE(want.empty() || SFileReadFile(file, got.data(), static_cast<uint32_t>(got.size()), &read));
            EXPECT_EQ(got, want);
            if (want.size() > 2) {
                const int64_t from = static_cast<int64_t>(want.size() / 2);
                Bytes part(want.size() - static_cast<size_t>(from));
                ASSERT_TRUE(SFileSetFilePointer(file, from));
                ASSERT_TRUE(SFileReadFile(file, part.data(), static_cast<uint32_t>(part.size()), &read));
                EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + from));
            }
            SFileCloseFile(file);
        }
        // The special files write-back added read verified too.
        Bytes listfile;
        EXPECT_TRUE(ReadFile(archive, "(listfile)", &listfile));
        EXPECT_FALSE(listfile.empty());
        SFileCloseArchive(archive);
    }
}

TEST(MD5ArchiveWriting, AByteChangedAfterWritingFailsTheVerifiedRead) {
    constexpr uint32_t b = 1000;
    struct Case {
        const char* what;
        uint32_t flags;
        Kind kind;
        // The changed byte: in the middle of the stored data, else the last
        // byte of the digest table.
        bool inData;
    };
    const Case cases[] = {
        {"a raw file's data", 0, Kind::Random, true},
        {"a sectored file's data", kScomp, Kind::Text, true},
        {"a raw file's last digest", 0, Kind::Random, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kpt-md5-corrupt");
        const std::string path = folder / "md5.kpt";
        FileSpec old;
        old.name = "old.bin";
        old.data = MakeData(Kind::Text, 500, 2);
        ASSERT_TRUE(MakeMD5Archive(path, b, {old}));
        const Bytes data = MakeData(c.kind, 20000, 7);
        {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            ASSERT_TRUE(AddFile(archive, "victim.bin", data, c.flags));
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        const Region region = RegionOf(path, "victim.bin");
        ASSERT_GE(region.start, 0);
        Bytes image = FileBytes(path);
        const uint64_t end = static_cast<uint64_t>(region.start) + System_SFile::SizeWithMD5Blocks(b, region.length);
        ASSERT_LE(end, image.size());
        const uint64_t at = c.inData ? static_cast<uint64_t>(region.start) + region.length / 2 : end - 1;
        image[at] ^= 0x41;
        ASSERT_TRUE(WriteFileBytes(path, image));

        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        Vestrane::Debug::PushError(0, kMark, 0);
        Bytes got;
        EXPECT_FALSE(ReadFile(archive, "victim.bin", &got));
        EXPECT_TRUE(ErrorsMention("ValidateBlock fail"));
        EXPECT_TRUE(ErrorsMention("InitializeMD5Buffer fail"));
        if (c.flags == 0 && c.inData) {
            // The blocks before the changed one still read.
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, "victim.bin", nullptr, 0, &file), 1);
            Bytes first(b);
            uint32_t read = 0;
            EXPECT_TRUE(SFileReadFile(file, first.data(), b, &read));
            EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
            SFileCloseFile(file);
        }
        SFileCloseArchive(archive);
    }
}

} // namespace

namespace {

// Adds `added` to the archive at `path`; the last file is closed after the
// archive, so its close writes the archive back.
bool AddToMD5Archive(const std::string& path, const Contents& added) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive))
        return false;
    bool ok = true;
    auto last = std::prev(added.end());
    for (auto it = added.begin(); it != last; ++it)
        ok = AddFile(archive, it->first, it->second, it->first.back() == 'z' ? kScomp : 0u, 3000) && ok;
    HSFILE file = nullptr;
    if (!SFileCreateFile(archive, last->first.c_str(), last->second.size(), kScomp, &file)) {
        SFileCloseArchive(archive);
        return false;
    }
    ok = SFileCloseArchive(archive) && ok;
    ok = System_Kapta::HSFileWrite(file, last->second.data(), 0, static_cast<int32_t>(last->second.size())) && ok;
    SFileCloseFile(file);
    return ok;
}

TEST(MD5ArchiveWriting, ASingleFailedWriteLeavesEveryFileReadableVerified) {
    // One write or flush fails and the rest go through, the digest tables'
    // included: each file reads back verified as one of its versions, or is
    // absent when it is new.
    constexpr uint32_t b = 1000;
    VT::TemporaryFolder folder("kpt-md5-fault");
    std::vector<FileSpec> old(2);
    old[0].name = "old\\a.bin";
    old[0].data = MakeData(Kind::Random, 2500, 1);
    old[1].name = "old\\b.txt";
    old[1].data = MakeData(Kind::Text, 9000, 2);
    const std::string pristine = folder / "pristine.kpt";
    ASSERT_TRUE(MakeMD5Archive(pristine, b, old));
    const Bytes original = FileBytes(pristine);
    Contents before, added;
    for (const FileSpec& f : old)
        before[f.name] = f.data;
    added["new\\raw.bin"] = MakeData(Kind::Random, 4321, 3);
    added["new\\text.z"] = MakeData(Kind::Text, 12345, 4);
    added["new\\zlast.z"] = MakeData(Kind::HalfSparse, 7777, 5);
    Contents after = before;
    for (const auto& item : added)
        after[item.first] = item.second;
    ASSERT_TRUE(Vestrane::File::PushLayer(FaultLayer()));
    int completed = 0;
    for (int n = 0;; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        const std::string path = folder / ("a" + std::to_string(n) + ".kpt");
        ASSERT_TRUE(WriteFileBytes(path, original));
        ArmFaults(n, false, true);
        testing::internal::CaptureStderr();
        completed += AddToMD5Archive(path, added) ? 1 : 0;
        testing::internal::GetCapturedStderr();
        const bool reached = Plan().operations.load() > n;
        ArmFaults(-1, false);
        EXPECT_TRUE(EveryFileIsOneOfItsVersions(path, before, after));
        if (!reached) {
            EXPECT_EQ(WhichContents(path, before, after), 1);
            break;
        }
        ASSERT_LT(n, 400);
    }
    Vestrane::File::PopLayer(FaultLayer());
    EXPECT_GT(completed, 0);
}

} // namespace

namespace {

// An existing file rewritten in its own space: its digests are rewritten
// behind the new stored bytes.
TEST(MD5ArchiveWriting, AFileRewrittenInPlaceReadsBackVerified) {
    constexpr uint32_t b = 1000;
    for (bool sectored : {false, true}) {
        SCOPED_TRACE(sectored ? "sectored" : "raw");
        VT::TemporaryFolder folder("kpt-md5-inplace");
        const std::string path = folder / "md5.kpt";
        FileSpec old;
        old.name = "old.bin";
        old.data = MakeData(Kind::Random, 6000, 1);
        if (sectored)
            old.codecs = {{System_SComp::k_TypeZlib, 0}};
        ASSERT_TRUE(MakeMD5Archive(path, b, {old}));
        const Bytes data = MakeData(Kind::Random, 4500, 9);
        {
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            HSFILE probe = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, old.name.c_str(), nullptr, 0, &probe), 1);
            const System_SFile::BlockEntry entry = probe->handle->blockEntry;
            const uint32_t index = probe->handle->blockIndex;
            System_SFile::Archive* record = probe->handle->archivePtr;
            SFileCloseFile(probe);
            ASSERT_TRUE(System_SFile::PrepareArchiveForWrite(record));
            HSFILE file =
                System_Kapta::BuildWriteStack(record, old.name.c_str(), &entry, index, System_Kapta::k_OpenInPlace);
            ASSERT_NE(file, nullptr);
            EXPECT_TRUE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
            SFileCloseFile(file);
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        Bytes got;
        EXPECT_TRUE(ReadFile(archive, old.name, &got));
        EXPECT_EQ(got, data);
        SFileCloseArchive(archive);
    }
}

} // namespace
