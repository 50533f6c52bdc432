#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/LayerStack.h"
#include "packages/kapta/SFileArchive.h"
#include "system/util/MD5.h"

namespace {

using namespace KaptaTest;
using System_SFile::Archive;
using System_SFile::BlockEntry;
namespace MD5 = Vestrane::Util::MD5;

const char k_Check[] = "123456789";
const char k_CheckMD5[] = "25F9E794323B453885F5181F1B624D0B";

std::string Hex(const uint8_t digest[16]) {
    char text[33];
    MD5::ToHex(digest, text, sizeof text);
    return text;
}

// A memory file with the checksum layer over it, as a file of `archive`
// (or of none) whose entry is block 0.
BlockEntry Sized(uint64_t size) {
    BlockEntry entry{};
    entry.logicalSize = entry.storedSize = size;
    return entry;
}

struct SignedFile {
    LayerStack stack{&Kptstack_Memory, &Kptstack_Signing};
    Archive* archive;
    BlockEntry entry{};
    SignedFile(Archive* owner, uint64_t size, uint32_t openFlags) : SignedFile(owner, Sized(size), openFlags) {}
    SignedFile(Archive* owner, const BlockEntry& given, uint32_t openFlags) : archive(owner), entry(given) {
        if (archive && archive->blockTable.empty())
            archive->blockTable.push_back(entry);
        stack.handle().archivePtr = archive;
        Open(openFlags);
    }
    void Open(uint32_t openFlags) {
        LayerRequest request{};
        request.operation = k_OpOpen;
        request.handle = &stack.handle();
        request.flags = openFlags;
        request.blockEntry = &entry;
        stack.handle().blockEntry = entry;
        opened = stack.OpenWith(&request);
    }
    // Writes the bytes below the checksum layer, as a file already stored.
    void Store(const std::string& bytes) {
        LayerRequest request{};
        request.operation = k_OpWrite;
        request.handle = &stack.handle();
        request.buffer = const_cast<char*>(bytes.data());
        request.amount = static_cast<int32_t>(bytes.size());
        ASSERT_TRUE(CallTop(stack.top()->next, &request));
    }
    bool opened = false;
};

TEST(SigningLayer, ModeFollowsTheEntryTheSwitchAndTheArchive) {
    struct Case {
        const char* what;
        bool md5Checked;
        bool verifySwitch;
        uint32_t openFlags;
        uint32_t archiveFlags;
        SigningMode mode;
    };
    const uint32_t crc = System_SFile::k_ArchiveAttributeCRC32, md5 = System_SFile::k_ArchiveAttributeMD5;
    const Case cases[] = {
        {"checked entry, switch on, reading", true, true, 0, crc | md5, SigningMode::VerifyMD5},
        {"checked entry, switch on, writing", true, true, k_OpenWrite, crc | md5, SigningMode::CRC32AndMD5},
        {"checked entry, switch off", true, false, 0, crc, SigningMode::CRC32},
        {"unchecked entry", false, true, 0, md5, SigningMode::MD5},
        {"archive keeps neither", false, false, 0, 0, SigningMode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Kapta::SetVerifyMD5OnRead(c.verifySwitch);
        Archive archive;
        archive.flags = c.archiveFlags;
        archive.blockTable.push_back(BlockEntry{});
        archive.blockTable[0].md5Checked = c.md5Checked;
        LayerStack stack({&Kptstack_Memory, &Kptstack_Signing});
        stack.handle().archivePtr = &archive;
        stack.handle().blockEntry = archive.blockTable[0];
        LayerRequest open{};
        open.operation = k_OpOpen;
        open.handle = &stack.handle();
        open.flags = c.openFlags;
        ASSERT_TRUE(stack.OpenWith(&open));
        EXPECT_EQ(GetSigningMode(&stack.handle()), c.mode);
    }
    Vestrane::Kapta::SetVerifyMD5OnRead(0);
}

// Writing, the sums of the bytes written go into the handle's entry when the
// writer finishes (Flush or Close), for the writer below to publish with the
// entry: the block table is never the layer's to change.
TEST(SigningLayer, AWrittenFilesSumsGoIntoItsEntryWhenItsWriterFinishes) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int64_t>> writes;
        bool flushFirst;
    };
    const Case cases[] = {
        // In pieces, one of them again: bytes are fed once, in order.
        {"in pieces", {{"1234", 0}, {"1234", 0}, {"56789", 4}, {"9", 8}}, false},
        {"finished by a flush", {{"123456789", 0}}, true},
        // A write from the start after others is the file anew.
        {"written twice", {{"987", 0}, {"123456789", 0}}, true},
        {"fewer bytes than its size", {{"12345", 0}, {"6789", 5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive archive;
        archive.flags = System_SFile::k_ArchiveAttributeCRC32 | System_SFile::k_ArchiveAttributeMD5;
        SignedFile file(&archive, 12, k_OpenWrite);
        ASSERT_TRUE(file.opened);
        for (const auto& w : c.writes)
            ASSERT_TRUE(file.stack.Write(w.first, w.second));
        EXPECT_EQ(file.stack.handle().blockEntry.crc32, 0u) << "nothing before the finish";
        if (c.flushFirst) {
            file.stack.Flush();
        } else {
            EXPECT_TRUE(file.stack.Close());
        }
        EXPECT_EQ(file.stack.handle().blockEntry.crc32, 0xCBF43926u);
        EXPECT_EQ(Hex(file.stack.handle().blockEntry.md5), k_CheckMD5);
        EXPECT_EQ(archive.blockTable[0].crc32, 0u) << "published by the writer, not here";
    }
}

TEST(SigningLayer, AnEmptyWrittenFileStillGetsItsSums) {
    Archive archive;
    archive.flags = System_SFile::k_ArchiveAttributeCRC32 | System_SFile::k_ArchiveAttributeMD5;
    SignedFile file(&archive, 0, k_OpenWrite);
    file.stack.handle().blockEntry.crc32 = 0x12345678;
    ASSERT_TRUE(file.opened);
    EXPECT_TRUE(file.stack.Close());
    EXPECT_EQ(file.stack.handle().blockEntry.crc32, 0u);
    EXPECT_EQ(Hex(file.stack.handle().blockEntry.md5), "D41D8CD98F00B204E9800998ECF8427E");
}

std::vector<std::string> s_reports;
void Collect(const char* name, const char* report) { s_reports.push_back(std::string(name) + "|" + report); }

TEST(SigningLayer, ReadingChecksTheMD5Once) {
    Vestrane::Kapta::SetVerifyMD5OnRead(1);
    Vestrane::Kapta::SetMD5FailureCallback(&Collect);
    struct Case {
        const char* what;
        bool rightDigest;
        const char* archiveName;  // null: a file outside any archive
    };
    for (const Case c : {Case{"right digest", true, nullptr}, Case{"wrong digest", false, nullptr},
                         Case{"wrong digest, in an archive", false, "data/base.kpt"}}) {
        SCOPED_TRACE(c.what);
        s_reports.clear();
        Archive archive;
        BlockEntry stored{};
        stored.logicalSize = stored.storedSize = 9;
        stored.md5Checked = 1;
        MD5::Compute(stored.md5, k_Check, 9);
        if (!c.rightDigest)
            stored.md5[0] ^= 1;
        archive.blockTable.push_back(stored);
        if (c.archiveName)
            archive.name = c.archiveName;
        SignedFile file(c.archiveName ? &archive : nullptr, stored, 0);
        ASSERT_TRUE(file.opened);
        ASSERT_EQ(GetSigningMode(&file.stack.handle()), SigningMode::VerifyMD5);
        file.Store(k_Check);
        char got[9];
        // The second half first feeds nothing; the first half is fed; a
        // whole read feeds the rest and completes the check.
        EXPECT_TRUE(file.stack.Read(got, 4, 5));
        EXPECT_TRUE(file.stack.Read(got, 0, 4));
        EXPECT_TRUE(s_reports.empty());
        EXPECT_EQ(file.stack.Read(got, 0, 9), c.rightDigest);
        // Read again: nothing is fed or checked twice, and a failed check
        // stays failed (the archive API reads a failed range a second time).
        EXPECT_EQ(file.stack.Read(got, 0, 9), c.rightDigest);
        EXPECT_TRUE(file.stack.Read(got, 0, 4)) << "bytes short of the end are served";
        EXPECT_EQ(file.stack.handle().blockEntry.md5Checked, c.rightDigest ? 0 : 1)
            << "a failed check keeps the mark";
        if (c.rightDigest) {
            EXPECT_TRUE(s_reports.empty());
        } else {
            ASSERT_EQ(s_reports.size(), 1u);
            EXPECT_EQ(s_reports[0], std::string("|") + k_CheckMD5 + " 9 0\n" +
                                        (c.archiveName ? c.archiveName : "<<Direct File>>") + "\n");
        }
    }
    Vestrane::Kapta::SetMD5FailureCallback(nullptr);
    Vestrane::Kapta::SetVerifyMD5OnRead(0);
}

TEST(SigningLayer, AFailedOpenBelowIsAPlainFailure) {
    LayerStack stack({&Kptstack_File, &Kptstack_Signing});
    EXPECT_FALSE(stack.OpenFile("/nonexistent-folder-of-the-test/x.bin", Vestrane::File::Mode::read |
                                                                               Vestrane::File::Mode::mustExist));
    EXPECT_EQ(stack.handle().checksumState, nullptr);
}

} // namespace
