// libFuzzer target: an archive image (header and tables) read on a memory
// stack: the header parser, the classic and packed table readers and lookups
// on whatever loaded. Every input must end in a clean failure or a usable
// archive, with no read outside a buffer and no allocation the limits do not
// allow.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "packages/kapta/KaptaStacks.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFilePackedTables.h"
#include "system/util/MD5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu)
        return 0;
    using namespace System_SFile;
    // A version-3 header gets its own MD5 made right, so that mutations of
    // its fields reach the checks behind it (a wrong MD5 is a unit test's
    // business).
    std::vector<uint8_t> image(data, data + size);
    if (size >= k_HeaderImageSize && Load16(image.data() + k_HdrVersion) == 3)
        Vestrane::Util::MD5::Compute(image.data() + k_HdrHeaderMD5, image.data(), k_HdrHeaderMD5);
    data = image.data();
    System_Kapta::MemoryBuffer buffer = {image.data(), static_cast<uint32_t>(size), static_cast<uint32_t>(size)};
    System_Kapta::HSFILE file = System_Kapta::OpenMemoryHandle(&buffer);
    if (!file)
        return 0;
    Archive archive;
    archive.stream = System_Kapta::ArchiveStreamOverHandle(file);
    const uint32_t headerBytes = size < k_HeaderImageSize ? static_cast<uint32_t>(size) : k_HeaderImageSize;
    if (ParseArchiveHeader(&archive, data, headerBytes, size)) {
        static const char* const k_Names[] = {"(listfile)", "(attributes)", "dir/file0.dat", "dir/file1.dat",
                                              "dir/file2.dat"};
        if (ReadHashTable(&archive) && ReadBlockTable(&archive) && ReadHighOffsetTable(&archive)) {
            for (const char* name : k_Names) {
                const uint32_t slot = LookupHashTable(&archive, name, true);
                BlockEntry entry;
                if (slot != k_NotFound)
                    GetBlockEntry(&archive, archive.hashTable[slot].blockIndex, &entry);
            }
        }
        if (ReadBlockEntryTable(&archive) && ReadHashEntryTable(&archive)) {
            for (const char* name : k_Names) {
                const uint32_t index = archive.newHashTable->FindName(name, *archive.newBlockTable);
                BlockEntry entry;
                if (index != k_NotFound)
                    GetBlockEntry(&archive, index, &entry);
            }
        }
        if (archive.newBlockTable) {
            BlockEntry entry;
            for (uint32_t i = 0; i < archive.newBlockTable->GetNumEntries() && i < 64; ++i)
                archive.newBlockTable->GetEntry(i, &entry);
        }
    }
    System_Kapta::FreeHSFILE(file);
    return 0;
}
