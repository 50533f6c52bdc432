#pragma once
// Delta files for the tests: chunked patches ("PTCH", "MD5_", "XFRM") around a
// BSDIFF40 transform, and the stored bytes of a delta file (its metadata
// record, then the patch).

#include <algorithm>
#include <cstring>
#include <vector>

#include "packages/kapta/KaptaLayers.h"
#include "packages/util/Patch/PatchBuilders.h"
#include "system/util/MD5.h"

namespace DeltaTest {

using Bytes = std::vector<uint8_t>;

inline void Digest(uint8_t out[16], const Bytes& bytes) {
    Vestrane::Util::MD5::Compute(out, bytes.data(), bytes.size());
}

// A BSDIFF40 buffer turning any source into `target`: one control triple,
// the byte differences over the common length and the rest as extra bytes.
inline Bytes Difference(const Bytes& source, const Bytes& target) {
    const size_t common = std::min(source.size(), target.size());
    Bytes difference(common);
    for (size_t i = 0; i < common; ++i)
        difference[i] = static_cast<uint8_t>(target[i] - source[i]);
    const Bytes extra(target.begin() + static_cast<std::ptrdiff_t>(common), target.end());
    return PatchTest::BSDiff40({{static_cast<int64_t>(common), static_cast<int64_t>(extra.size()), 0}}, difference,
                               extra, static_cast<uint32_t>(target.size()));
}

struct ChunkedOptions {
    uint32_t transform = Vestrane::Patch::k_TagBSDP;
    // The sizes and digests written, when they should lie.
    int64_t targetSize = -1;
    const uint8_t* targetMD5 = nullptr;
    // The "PTCH" chunk's size field (the chunk takes 16 bytes whatever it
    // holds).
    uint32_t ptchSize = 16;
    // A chunk put before "MD5_" (its size field as given).
    bool strayChunk = false;
    uint32_t strayChunkSize = 0;
};

// A chunked patch from `source` to `target` around transform `data`.
inline Bytes Chunked(const Bytes& source, const Bytes& target, const Bytes& data, const ChunkedOptions& o = {}) {
    using PatchTest::PutU32;
    Bytes out;
    PutU32(out, Vestrane::Patch::k_TagPTCH);
    PutU32(out, o.ptchSize);
    PutU32(out, static_cast<uint32_t>(source.size()));
    PutU32(out, static_cast<uint32_t>(o.targetSize >= 0 ? o.targetSize : static_cast<int64_t>(target.size())));
    if (o.strayChunk) {
        PutU32(out, 0x58585858);  // "XXXX"
        PutU32(out, o.strayChunkSize);
    }
    PutU32(out, Vestrane::Patch::k_TagMD5);
    PutU32(out, 40);
    uint8_t digest[16];
    Digest(digest, source);
    out.insert(out.end(), digest, digest + 16);
    if (o.targetMD5)
        std::memcpy(digest, o.targetMD5, 16);
    else
        Digest(digest, target);
    out.insert(out.end(), digest, digest + 16);
    PutU32(out, Vestrane::Patch::k_TagXFRM);
    PutU32(out, 12 + static_cast<uint32_t>(data.size()));
    PutU32(out, o.transform);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes BSDiffPatch(const Bytes& source, const Bytes& target) {
    return Chunked(source, target, Difference(source, target));
}

// The stored bytes of a delta file: {28, 0, 0, IS_DELTA_FILE, patch length,
// MD5 of the patch}, then the patch. `deltaSize` overrides the length field.
inline Bytes Stored(const Bytes& patch, int64_t deltaSize = -1) {
    System_Kapta::MetadataRecord record{};
    record.recordSize = 28;
    record.extendedFlags = System_Kapta::IS_DELTA_FILE;
    record.deltaSize = static_cast<uint32_t>(deltaSize >= 0 ? deltaSize : static_cast<int64_t>(patch.size()));
    Digest(record.deltaMD5, patch);
    Bytes out(System_Kapta::k_MetadataRecordSize);
    System_Kapta::StoreMetadataRecord(record, out.data());
    out.insert(out.end(), patch.begin(), patch.end());
    return out;
}

} // namespace DeltaTest
