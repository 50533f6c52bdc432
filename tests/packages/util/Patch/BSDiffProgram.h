#pragma once
// Patches made by Debian's bsdiff program, converted to the patch library's
// BSDIFF40 layout.
//
// bsdiff writes "BSDIFF40", three 8-byte sign-magnitude numbers (compressed
// control length, compressed difference length, new size) and three bzip2
// streams (control triples of 8-byte numbers, differences, extra bytes). The
// library reads the blocks uncompressed with 4-byte numbers, so the converter
// unpacks the streams and rewrites every number.

#include <bzlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "packages/util/Patch/PatchBuilders.h"

namespace PatchTest {

inline int64_t ReadOff(const uint8_t* p) {
    uint64_t magnitude = 0;
    for (int i = 7; i >= 0; --i)
        magnitude = (magnitude << 8) | p[i];
    const bool negative = (magnitude >> 63) != 0;
    magnitude &= ~(1ull << 63);
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

inline bool Bunzip(const uint8_t* data, size_t length, Bytes* out) {
    bz_stream stream = {};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return false;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
    stream.avail_in = static_cast<unsigned>(length);
    out->clear();
    int result = BZ_OK;
    while (result == BZ_OK) {
        char chunk[65536];
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        result = BZ2_bzDecompress(&stream);
        out->insert(out->end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
        if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0)
            break;
    }
    BZ2_bzDecompressEnd(&stream);
    return result == BZ_STREAM_END;
}

// bsdiff's file to the library's BSDIFF40 buffer; false when it does not parse.
inline bool Convert(const Bytes& file, Bytes* converted) {
    if (file.size() < 32 || std::memcmp(file.data(), "BSDIFF40", 8) != 0)
        return false;
    const int64_t controlLength = ReadOff(&file[8]), differenceLength = ReadOff(&file[16]);
    const int64_t newSize = ReadOff(&file[24]);
    if (controlLength < 0 || differenceLength < 0 || 32 + controlLength + differenceLength > int64_t(file.size()))
        return false;
    Bytes control, difference, extra;
    if (!Bunzip(&file[32], controlLength, &control) ||
        !Bunzip(&file[32 + controlLength], differenceLength, &difference) ||
        !Bunzip(&file[32 + controlLength + differenceLength], file.size() - 32 - controlLength - differenceLength,
                &extra) ||
        control.size() % 24 != 0)
        return false;
    std::vector<Triple> triples;
    for (size_t i = 0; i < control.size(); i += 24)
        triples.push_back({ReadOff(&control[i]), ReadOff(&control[i + 8]), ReadOff(&control[i + 16])});
    *converted = BSDiff40(triples, difference, extra, static_cast<uint32_t>(newSize));
    return true;
}

// Runs `program` (bsdiff) on two files; true when it made the patch.
// Also runs bspatch, whose arguments are in the same order.
inline bool RunBsdiff(const char* program, const std::string& oldPath, const std::string& newPath,
                      const std::string& patchPath) {
    pid_t child = fork();
    if (child == 0) {
        execl(program, program, oldPath.c_str(), newPath.c_str(), patchPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace PatchTest
