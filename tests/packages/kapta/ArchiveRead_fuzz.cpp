// libFuzzer target: a whole archive image opened through the archive opener
// over a memory stack, its tables loaded, every entry opened by index and
// read in several patterns (whole, in 100-byte steps, unaligned runs).
// Every input must end in clean failures or good reads, with no access
// outside a buffer and no allocation the limits do not allow.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileArchives.h"
#include "system/util/MD5.h"

namespace {

// Reads stop here: a crafted logical size may be up to 4 GiB.
constexpr uint32_t k_MaxRead = 64u << 10;

void ReadPatterns(HSFILE file) {
    const int64_t size = SFileGetFileSize(file);
    if (size <= 0)
        return;
    const uint32_t length = size < k_MaxRead ? static_cast<uint32_t>(size) : k_MaxRead;
    std::vector<uint8_t> buffer(length + 64);
    uint32_t got = 0;
    SFileSetFilePointer(file, 0);
    SFileReadFile(file, buffer.data(), length, &got);
    SFileSetFilePointer(file, 0);
    for (uint32_t at = 0; at < length && at < 8192; at += 100)
        SFileReadFile(file, buffer.data(), 100, &got);
    const int64_t starts[] = {1, 511, 4095, 4097, size - 40, size - 1};
    for (int64_t start : starts) {
        if (start < 0 || start >= size)
            continue;
        SFileSetFilePointer(file, start);
        SFileReadFile(file, buffer.data(), length < 9000 ? length : 9000, &got);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x7FFFFFFFu)
        return 0;
    using namespace System_SFile;
    // The first byte chooses the open flags; the rest is the archive file.
    const uint8_t mode = data[0];
    std::vector<uint8_t> image(data + 1, data + size);
    // A version-3 header gets its own MD5 made right, so that mutations of
    // its fields reach the checks behind it.
    if (image.size() >= k_HeaderImageSize && Load16(image.data() + k_HdrVersion) == 3)
        Vestrane::Util::MD5::Compute(image.data() + k_HdrHeaderMD5, image.data(), k_HdrHeaderMD5);
    System_Kapta::MemoryBuffer buffer = {image.data(), static_cast<uint32_t>(image.size()),
                                         static_cast<uint32_t>(image.size())};
    HSFILE file = System_Kapta::OpenMemoryHandle(&buffer);
    HSARCHIVE archive = nullptr;
    const uint32_t flags = (mode & 1) ? SFILE_OPEN_PACKED_TABLES : 0u;
    if (!OpenArchiveOnFile(file, "fuzz.kpt", 0, flags, &archive))
        return 0;
    static const char* const k_Names[] = {"(listfile)", "Zlib\\Text.txt", "Cipher\\Text.txt", "f"};
    for (const char* name : k_Names) {
        HSFILE found = nullptr;
        if (SFileOpenFile(archive, name, 0, &found)) {
            ReadPatterns(found);
            SFileCloseFile(found);
        }
    }
    Archive* record = GetArchivePtr(archive, false);
    const uint32_t count = record ? Load32(record->header + k_HdrBlockCount) : 0;
    const uint32_t openFlags = (mode & 2) ? System_Kapta::k_OpenRaw : (mode & 4) ? System_Kapta::k_OpenStandaloneRepair : 0u;
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        HSFILE entry = nullptr;
        if (OpenFileByIndex(archive, i, openFlags, &entry)) {
            ReadPatterns(entry);
            SFileCloseFile(entry);
        }
    }
    SFileCloseArchive(archive);
    return 0;
}
