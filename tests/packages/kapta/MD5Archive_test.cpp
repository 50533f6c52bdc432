// Archives whose files carry per-block MD5s, opened and read through the
// archive API: every read goes through the verification view.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ArchiveBuilder.h"
#include "Corpus.h"
#include "packages/kapta/SFile.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"

namespace {

using KaptaTest::ArchiveBuilder;
using KaptaTest::Bytes;
using KaptaTest::FileSpec;

bool ErrorsMention(const std::string& needle) {
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e; e = e->next)
        if (e->text && std::string(e->text).find(needle) != std::string::npos)
            return true;
    return false;
}

Bytes Read(HSFILE file, int64_t position, uint32_t amount, bool* ok) {
    Bytes out(amount);
    uint32_t got = 0;
    *ok = SFileSetFilePointer(file, position) && SFileReadFile(file, out.data(), amount, &got) && got == amount;
    return out;
}

TEST(MD5Archive, FilesReadThroughTheirBlockDigests) {
    Vestrane::Test::TemporaryFolder folder("kapta-md5");
    ArchiveBuilder builder;
    builder.version = 3;
    builder.md5BlockSize = 4096;
    FileSpec raw;
    raw.name = "Raw\\Stored.bin";
    raw.data = KaptaTest::MakeData(KaptaTest::Kind::Random, 10000, 3);
    FileSpec zlib;
    zlib.name = "Zlib\\Text.txt";
    zlib.data = KaptaTest::MakeData(KaptaTest::Kind::Text, 3 * builder.SectorSize() + 17, 4);
    zlib.codecs = {{System_SComp::k_TypeZlib, 0}};
    builder.files = {raw, zlib};
    Bytes image = builder.Build();
    ASSERT_FALSE(image.empty());
    const std::string path = folder / "md5.kpt";
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));

    struct Range {
        int64_t position;
        uint32_t amount;
    };
    const Range ranges[] = {{0, 10000}, {5000, 1}, {4000, 5000}, {8192, 1808}};
    {
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        for (const FileSpec& f : builder.files) {
            SCOPED_TRACE(f.name);
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, f.name.c_str(), nullptr, 0, &file), 1);
            ASSERT_NE(file->handle->verifyView, nullptr);
            for (const Range& r : ranges) {
                bool ok = false;
                const Bytes got = Read(file, r.position, r.amount, &ok);
                ASSERT_TRUE(ok) << r.position;
                EXPECT_TRUE(std::equal(got.begin(), got.end(), f.data.begin() + r.position));
            }
            SFileCloseFile(file);
        }
        SFileCloseArchive(archive);
    }

    // One byte of the raw file's block 1 changed on disk: reads of block 0
    // still work, reads touching block 1 fail as a failed digest.
    const size_t rawOffset = System_SFile::HeaderSizeForVersion(3);
    image[rawOffset + 5000] ^= 0x20;
    ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));
    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFileEx(archive, raw.name.c_str(), nullptr, 0, &file), 1);
    bool ok = false;
    Read(file, 0, 4096, &ok);
    EXPECT_TRUE(ok);
    Read(file, 4000, 200, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ErrorsMention("ValidateBlock fail 1 4096 3 0"));
    EXPECT_TRUE(ErrorsMention("InitializeMD5Buffer fail"));
    SFileCloseFile(file);
    SFileCloseArchive(archive);
}

} // namespace

namespace {

// A metadata file of an archive with MD5 blocks: its record is read through
// the verification view, no further than the file's stored bytes.
TEST(MD5Archive, MetadataRecordsAreReadThroughTheView) {
    struct Case {
        const char* what;
        uint8_t version;
        bool corrupt;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"an unknown version", 1, false, 131, "meta corrupted 1"},
        {"a changed record byte", 0, true, 104, "fail in readFunc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-md5");
        ArchiveBuilder builder;
        builder.version = 3;
        builder.md5BlockSize = 4096;
        FileSpec delta;
        delta.name = "delta.bin";
        delta.data = {0x1C, 0, c.version, 0, 0, 0, 0, 0x80, 32, 0, 0, 0};
        delta.data.resize(60, 0x33);  // the rest of the record and the patch
        delta.extraFlags = System_SFile::k_FileDelta;
        builder.files = {delta};
        Bytes image = builder.Build();
        if (c.corrupt)
            image[System_SFile::HeaderSizeForVersion(3) + 3] ^= 1;
        const std::string path = folder / "delta.kpt";
        ASSERT_TRUE(KaptaTest::WriteFileBytes(path, image));
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFileEx(archive, delta.name.c_str(), nullptr, 0, &file), 1);
        uint8_t got[8];
        uint32_t read = 0;
        EXPECT_FALSE(SFileReadFile(file, got, sizeof got, &read));
        EXPECT_TRUE(ErrorsMention(c.text));
        EXPECT_NE(file->handle->verifyView, nullptr);
        SFileCloseFile(file);
        SFileCloseArchive(archive);
    }
}

} // namespace
