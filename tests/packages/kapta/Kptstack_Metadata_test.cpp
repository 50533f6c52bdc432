#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packages/kapta/KaptaLayers.h"
#include "packages/kapta/MemoryArchive.h"
#include "packages/kapta/SFileArchive.h"
#include "system/debug/ErrorStack.h"

namespace {

using namespace System_Kapta;
using System_SFile::BlockEntry;

const uint8_t k_DeltaMD5[16] = {0x25, 0xF9, 0xE7, 0x94, 0x32, 0x3B, 0x45, 0x38,
                                0x85, 0xF5, 0x18, 0x1F, 0x1B, 0x62, 0x4D, 0x0B};

std::string Record(uint8_t version, uint32_t flags, uint32_t deltaSize) {
    MetadataRecord record{28, version, 0, flags, deltaSize, {}};
    std::memcpy(record.deltaMD5, k_DeltaMD5, 16);
    uint8_t bytes[k_MetadataRecordSize];
    StoreMetadataRecord(record, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST(MetadataRecords, KnownBytesAndRefusals) {
    const std::string known = Record(0, IS_DELTA_FILE, 0x1234);
    EXPECT_EQ(known.substr(0, 12), std::string("\x1C\x00\x00\x00\x00\x00\x00\x80\x34\x12\x00\x00", 12));
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"the delta layer's record", known, true, 0, ""},
        {"a longer read holds the record first", known + std::string(200, 'x'), true, 0, ""},
        {"version 1", Record(1, IS_DELTA_FILE, 5), false, 131,
         "System_Kapta::ReadAndInitializeMetadata - meta corrupted 1 -2147483648"},
        {"no flags", Record(0, 0, 5), false, 131, "System_Kapta::ReadAndInitializeMetadata - meta corrupted 0 0"},
        {"shorter than 8 bytes", known.substr(0, 7), false, 104,
         "System_Kapta::ReadAndInitializeMetadata - read incomplete 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MetadataRecord record{};
        EXPECT_EQ(ParseMetadataRecord(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                      static_cast<int32_t>(c.bytes.size()), &record),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(record.deltaSize, 0x1234u);
            EXPECT_EQ(std::memcmp(record.deltaMD5, k_DeltaMD5, 16), 0);
        } else {
            EXPECT_EQ(Vestrane::Debug::ErrorStack()->code, c.code);
            EXPECT_STREQ(Vestrane::Debug::ErrorStack()->text, c.text);
        }
    }
}

// An archive whose bytes end with a small metadata file: the record and 32
// bytes of patch, 60 bytes in all, at offset 200.
struct MetadataArchive {
    KaptaTest::MemoryBytes bytes;
    System_SFile::Archive archive;
    BlockEntry entry{};
    explicit MetadataArchive(const std::string& record) {
        bytes.bytes.assign(200, 'a');
        const std::string stored = record + std::string(32, 'p');
        bytes.bytes.insert(bytes.bytes.end(), stored.begin(), stored.end());
        bytes.Attach(&archive);
        archive.end = static_cast<int64_t>(bytes.bytes.size());
        entry.offset = 200;
        entry.storedSize = stored.size();
        entry.logicalSize = 500;
        entry.flags = System_SFile::k_FileExists | System_SFile::k_FileDelta;
    }
    HSFILE Open(uint32_t openFlags = 0) { return BuildReadStack(&archive, nullptr, "delta.bin", &entry, 0, openFlags); }
};

TEST(MetadataLayer, FirstReadSwitchesToTheDeltaStackOnce) {
    // The record and 32 bytes that are no patch: the delta layer's open
    // finds no "MD5_" chunk in them.
    MetadataArchive archive(Record(0, IS_DELTA_FILE, 32));
    HSFILE file = archive.Open();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->handle->stack->flag & STACK_METADATA);
    EXPECT_EQ(HSFileGetSize(file), 500);
    EXPECT_EQ(archive.bytes.reads, 0) << "the record waits for the first read";
    EXPECT_EQ(archive.archive.references, 1);
    char got[4];
    EXPECT_FALSE(HSFileRead(file, got, 0, 4, nullptr));
    EXPECT_EQ(archive.bytes.reads, 2) << "the record, no further than the file's 60 bytes, then the patch's first chunk";
    EXPECT_FALSE(file->handle->stack->flag & STACK_METADATA);
    // The delta layer's open failed: the handle was closed down its stack
    // and left on the empty one.
    EXPECT_EQ(file->handle->stack, IOStackManager::GetStack(0));
    EXPECT_EQ(archive.archive.references, 0);
    EXPECT_FALSE(HSFileRead(file, got, 0, 4, nullptr));
    EXPECT_EQ(archive.bytes.reads, 2) << "read once";
    FreeHSFILE(file);
    EXPECT_EQ(archive.archive.references, 0);
}

TEST(MetadataLayer, ABadRecordFailsTheReadAndNothingElse) {
    for (uint8_t version : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(version);
        MetadataArchive archive(Record(version, version ? IS_DELTA_FILE : 0x40000000u, 32));
        HSFILE file = archive.Open();
        ASSERT_NE(file, nullptr);
        char got[4];
        EXPECT_FALSE(HSFileRead(file, got, 0, 4, nullptr));
        EXPECT_EQ(Vestrane::Debug::ErrorStack()->code, 131);
        EXPECT_TRUE(file->handle->stack->flag & STACK_METADATA);
        FreeHSFILE(file);
        EXPECT_EQ(archive.archive.references, 0);
    }
}

TEST(MetadataLayer, DeltaHandlingOffReadsTheRecordAtOpen) {
    MetadataArchive archive(Record(0, IS_DELTA_FILE, 32));
    HSFILE file = archive.Open(k_OpenNoDelta);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(archive.bytes.reads, 1);
    EXPECT_TRUE(file->handle->stack->flag & STACK_DELTA);
    // The file reads as its patch.
    EXPECT_EQ(HSFileGetSize(file), 32);
    char got[40] = {};
    int32_t read = 0;
    ASSERT_TRUE(HSFileRead(file, got, 0, 40, &read));
    EXPECT_EQ(std::string(got, static_cast<size_t>(read)), std::string(32, 'p'));
    EXPECT_EQ(archive.archive.references, 1);
    FreeHSFILE(file);
    EXPECT_EQ(archive.archive.references, 0);

    MetadataArchive broken(Record(3, IS_DELTA_FILE, 32));
    EXPECT_EQ(broken.Open(k_OpenNoDelta), nullptr);
    EXPECT_EQ(broken.archive.references, 0) << "a failed open keeps no reference";
}

} // namespace
