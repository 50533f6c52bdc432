// libFuzzer target: the stored bytes of a delta file (its metadata record and
// patch chunks) in an archive of the set, whose source lies in the archive
// after it. The file is opened through the archive API and read whole and in
// parts. Every input must end in clean failures or good reads, with no
// access outside a buffer and no allocation the limits do not allow.
//
// Input: a u32 (little-endian) whose low 24 bits are the entry's logical
// size (the target length; kept under 16 MiB so that the memory limit holds
// for targets the checks must allow), then the stored bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArchiveBuilder.h"
#include "packages/kapta/KaptaLayers.h"
#include "packages/kapta/SFile.h"
#include "system/util/MD5.h"

namespace {

constexpr const char* k_Name = "Data\\Item.bin";
constexpr uint32_t k_MaxRead = 64u << 10;

// An archive image on a memory stack over `buffer` (which must outlive the
// archive), entered in the set under `name`, with its first entry's MD5 and
// logical size given to its loaded tables.
HSARCHIVE OpenImage(std::vector<uint8_t>* image, System_Kapta::MemoryBuffer* buffer, const char* name,
                    const uint8_t md5[16], uint64_t logicalSize) {
    *buffer = {image->data(), static_cast<uint32_t>(image->size()), static_cast<uint32_t>(image->size())};
    HSFILE file = System_Kapta::OpenMemoryHandle(buffer);
    HSARCHIVE archive = nullptr;
    if (!System_SFile::OpenArchiveOnFile(file, name, 0, 0, &archive))
        return nullptr;
    System_SFile::Archive* record = System_SFile::GetArchivePtr(archive, false);
    if (!System_SFile::LoadTables(record) || record->blockTable.empty()) {
        SFileCloseArchive(archive);
        return nullptr;
    }
    std::memcpy(record->blockTable[0].md5, md5, 16);
    record->blockTable[0].logicalSize = logicalSize;
    return archive;
}

// The source of the seeds' patches: 300 bytes in the second archive.
struct Base {
    std::vector<uint8_t> data;
    std::vector<uint8_t> image;
    System_Kapta::MemoryBuffer buffer{};
    HSARCHIVE archive = nullptr;
    Base() {
        for (uint32_t i = 0; i < 300; ++i)
            data.push_back(static_cast<uint8_t>(i * 7 + 3));
        KaptaTest::ArchiveBuilder builder;
        KaptaTest::FileSpec f;
        f.name = k_Name;
        f.data = data;
        builder.files = {f};
        image = builder.Build();
        uint8_t md5[16];
        Vestrane::Util::MD5::Compute(md5, data.data(), data.size());
        archive = OpenImage(&image, &buffer, "fuzz-b.kpt", md5, data.size());
    }
    ~Base() {
        if (archive)
            SFileCloseArchive(archive);
    }
};

void ReadPatterns(HSFILE file) {
    const int64_t size = SFileGetFileSize(file);
    if (size <= 0)
        return;
    const uint32_t length = size < k_MaxRead ? static_cast<uint32_t>(size) : k_MaxRead;
    std::vector<uint8_t> buffer(std::max<uint32_t>(length, 100) + 64);
    uint32_t got = 0;
    SFileSetFilePointer(file, 0);
    SFileReadFile(file, buffer.data(), length, &got);
    for (const int64_t start : {int64_t(1), size / 2, size - 1}) {
        SFileSetFilePointer(file, start);
        SFileReadFile(file, buffer.data(), 100, &got);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (16u << 20))
        return 0;
    const Base base;
    if (!base.archive)
        return 0;
    const uint32_t logicalSize = System_SFile::Load32(data) & 0xFFFFFF;
    KaptaTest::ArchiveBuilder builder;
    KaptaTest::FileSpec f;
    f.name = k_Name;
    f.extraFlags = System_SFile::k_FileDelta;
    f.storedOverride.assign(data + 4, data + size);
    if (f.storedOverride.empty())
        f.storedOverride.push_back(0);
    builder.files = {f};
    std::vector<uint8_t> image = builder.Build();
    // The entry's MD5: any but the source's (the source is looked up by MD5).
    const uint8_t md5[16] = {0xD1};
    System_Kapta::MemoryBuffer buffer{};
    HSARCHIVE archive = OpenImage(&image, &buffer, "fuzz-a.kpt", md5, logicalSize);
    if (!archive)
        return 0;
    for (const uint32_t flags : {0u, System_Kapta::k_OpenNoDelta}) {
        HSFILE file = nullptr;
        if (SFileOpenFileEx(archive, k_Name, nullptr, flags, &file)) {
            ReadPatterns(file);
            SFileCloseFile(file);
        }
    }
    SFileCloseArchive(archive);
    return 0;
}
