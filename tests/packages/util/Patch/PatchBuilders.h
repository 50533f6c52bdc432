#pragma once
// Builders of patch files for the tests: chunked and legacy files around
// BSDIFF40 and BSD0 transform data.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packages/util/Patch/Patch.h"
#include "system/util/MD5.h"

namespace PatchTest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromText(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

inline void PutU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void PutU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// A sign-magnitude word.
inline uint32_t SignMagnitude(int64_t value) {
    return value < 0 ? 0x80000000u | static_cast<uint32_t>(-value) : static_cast<uint32_t>(value);
}

struct Triple {
    int64_t x, y, z;
};

// A BSDIFF40 buffer; `high` fills the ignored upper halves of the header's
// three 8-byte fields. A negative length overrides the real one.
inline Bytes BSDiff40(const std::vector<Triple>& triples, const Bytes& difference, const Bytes& extra,
                      uint32_t targetSize, uint32_t high = 0, int64_t controlLength = -1,
                      int64_t differenceLength = -1) {
    Bytes out = FromText("BSDIFF40");
    PutU32(out, controlLength >= 0 ? static_cast<uint32_t>(controlLength) : static_cast<uint32_t>(12 * triples.size()));
    PutU32(out, high);
    PutU32(out, differenceLength >= 0 ? static_cast<uint32_t>(differenceLength)
                                      : static_cast<uint32_t>(difference.size()));
    PutU32(out, high);
    PutU32(out, targetSize);
    PutU32(out, high);
    for (const Triple& t : triples) {
        PutU32(out, SignMagnitude(t.x));
        PutU32(out, SignMagnitude(t.y));
        PutU32(out, SignMagnitude(t.z));
    }
    out.insert(out.end(), difference.begin(), difference.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// Packs a buffer as BSD0: zero runs of 1 to `longestZeroRun` (at most 128)
// bytes as codes 0x00-0x7F, other bytes as literal runs. The stored length is
// the length plus `adjustment`.
inline Bytes PackBSD0(const Bytes& raw, uint32_t adjustment, size_t longestZeroRun = 128) {
    Bytes out;
    out.reserve(raw.size() / 4 + 16);
    PutU32(out, static_cast<uint32_t>(raw.size()) + adjustment);
    size_t i = 0;
    while (i < raw.size()) {
        size_t run = 0;
        if (raw[i] == 0) {
            while (i + run < raw.size() && raw[i + run] == 0 && run < longestZeroRun)
                ++run;
            out.push_back(static_cast<uint8_t>(run - 1));
        } else {
            while (i + run < raw.size() && raw[i + run] != 0 && run < 128)
                ++run;
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), raw.begin() + i, raw.begin() + i + run);
        }
        i += run;
    }
    return out;
}

// A chunked file: "PTCH", "MD5_" (the source's digest, then zeros), "XFRM".
// A non-zero `xfrmSize` overrides the transform chunk's size field.
inline Bytes Chunked(const Bytes& source, uint32_t targetSize, uint32_t transform, const Bytes& data,
                     uint32_t xfrmSize = 0) {
    Bytes out;
    PutU32(out, Vestrane::Patch::k_TagPTCH);
    PutU32(out, 16);
    PutU32(out, static_cast<uint32_t>(source.size()));
    PutU32(out, targetSize);
    PutU32(out, Vestrane::Patch::k_TagMD5);
    PutU32(out, 40);
    uint8_t digest[16];
    Vestrane::Util::MD5::Compute(digest, source.data(), source.size());
    out.insert(out.end(), digest, digest + 16);
    out.insert(out.end(), 16, 0);
    PutU32(out, Vestrane::Patch::k_TagXFRM);
    PutU32(out, xfrmSize != 0 ? xfrmSize : 12 + static_cast<uint32_t>(data.size()));
    PutU32(out, transform);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline uint32_t Crc(const Bytes& bytes) {
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// A legacy file with the given header fields.
inline Bytes Legacy(uint8_t flag, const Bytes& source, uint32_t targetSize, const Bytes& data, uint8_t version = 4,
                    uint16_t headerSize = 24) {
    Bytes out;
    PutU16(out, headerSize);
    out.push_back(version);
    out.push_back(flag);
    PutU32(out, Crc(source));
    PutU32(out, static_cast<uint32_t>(source.size()));
    PutU32(out, targetSize);
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace PatchTest
