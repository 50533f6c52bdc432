// libFuzzer target: a protected region (data, then its block digests) read
// through a verification view at fuzzed positions, and a metadata record
// parsed from the same bytes. Input: u32 block size, u32 region length, then
// eight (u32 position, u32 amount) pairs, then the region's bytes. Every
// read must succeed with the right bytes or fail cleanly: no read outside
// the region's buffer and no allocation the limits do not allow.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "packages/kapta/KaptaLayers.h"
#include "packages/kapta/KaptaStacks.h"
#include "packages/kapta/SFileArchive.h"
#include "system/util/Bits.h"

namespace {

const uint8_t* s_region = nullptr;
uint64_t s_regionSize = 0;

bool RegionRead(System_Kapta::IOHandler*, void* buffer, int64_t position, int32_t* amount) {
    if (position < 0 || *amount < 0 || static_cast<uint64_t>(position) > s_regionSize)
        return false;
    const uint64_t left = s_regionSize - static_cast<uint64_t>(position);
    const uint32_t count = left < static_cast<uint64_t>(*amount) ? static_cast<uint32_t>(left) : *amount;
    if (count)
        std::memcpy(buffer, s_region + position, count);
    *amount = static_cast<int32_t>(count);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace System_Kapta;
    constexpr size_t k_Prefix = 8 + 8 * 8;
    if (size < k_Prefix)
        return 0;
    MetadataRecord record;
    ParseMetadataRecord(data + k_Prefix, static_cast<int32_t>(size - k_Prefix > 256 ? 256 : size - k_Prefix),
                        &record);
    // The region's bytes live in a buffer of their own size, so a read past
    // them is seen.
    std::vector<uint8_t> region(data + k_Prefix, data + size);
    s_region = region.data();
    s_regionSize = region.size();
    HSFILE verified = OpenMemoryHandle(nullptr);
    if (!verified)
        return 0;
    // Half the inputs come with the archive the region must lie in, half
    // without (the view then has only the region's own bytes to go by).
    System_SFile::Archive archive;
    archive.end = static_cast<int64_t>(region.size());
    if (data[0] & 1)
        verified->handle->archivePtr = &archive;
    verified->handle->blockEntry.offset = 0;
    verified->handle->blockEntry.storedSize = Vestrane::Util::Load32(data + 4);
    HSFILE view = OpenVerifyHandle(verified, Vestrane::Util::Load32(data), 0);
    if (view) {
        view->handle->read = &RegionRead;
        std::vector<uint8_t> out;
        for (int i = 0; i < 8; ++i) {
            const uint32_t position = Vestrane::Util::Load32(data + 8 + 8 * i);
            const uint32_t amount = Vestrane::Util::Load32(data + 12 + 8 * i) % (1u << 20);
            out.resize(amount);
            int32_t got = 0;
            if (HSFileRead(view, out.data(), position, static_cast<int32_t>(amount), &got) && got > 0 &&
                std::memcmp(out.data(), region.data() + position, static_cast<size_t>(got)) != 0)
                __builtin_trap();  // a verified read delivered other bytes than the region's
        }
        FreeHSFILE(view);
    }
    FreeHSFILE(verified);
    return 0;
}
