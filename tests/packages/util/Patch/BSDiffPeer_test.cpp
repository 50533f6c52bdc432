// Patches made by Debian's bsdiff program, converted to the library's
// BSDIFF40 layout, must turn each old file into its new file byte for byte.
//
// bsdiff writes "BSDIFF40", three 8-byte sign-magnitude numbers (compressed
// control length, compressed difference length, new size) and three bzip2
// streams (control triples of 8-byte numbers, differences, extra bytes). The
// library reads the blocks uncompressed with 4-byte numbers, so the converter
// unpacks the streams and rewrites every number.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "packages/util/Patch/Patch.h"
#include "packages/util/Patch/PatchBuilders.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace PatchTest;

int64_t ReadOff(const uint8_t* p) {
    uint64_t magnitude = 0;
    for (int i = 7; i >= 0; --i)
        magnitude = (magnitude << 8) | p[i];
    const bool negative = (magnitude >> 63) != 0;
    magnitude &= ~(1ull << 63);
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

bool Bunzip(const uint8_t* data, size_t length, Bytes* out) {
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
bool Convert(const Bytes& file, Bytes* converted) {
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

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RunBsdiff(const std::string& oldPath, const std::string& newPath, const std::string& patchPath) {
    pid_t child = fork();
    if (child == 0) {
        execl(VESTRANE_BSDIFF_PROGRAM, "bsdiff", oldPath.c_str(), newPath.c_str(), patchPath.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes Text(size_t lines, uint32_t seed) {
    static const char* kWords[] = {"sector", "table", "archive", "patch", "block", "hash", "listfile", "delta"};
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        text += std::to_string(i) + ":";
        for (int w = 0; w < 8; ++w)
            text += std::string(" ") + kWords[random() % 8];
        text += "\n";
    }
    return Bytes(text.begin(), text.end());
}

Bytes Random(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// A few scattered edits, an insertion and a removal.
Bytes Edit(Bytes bytes, uint32_t seed, int insert, int remove) {
    std::mt19937 random(seed);
    for (int i = 0; i < 40 && !bytes.empty(); ++i)
        bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    if (insert > 0) {
        Bytes piece = Random(insert, seed + 1);
        bytes.insert(bytes.begin() + bytes.size() / 3, piece.begin(), piece.end());
    }
    if (remove > 0 && static_cast<size_t>(remove) < bytes.size())
        bytes.erase(bytes.begin() + bytes.size() / 2, bytes.begin() + bytes.size() / 2 + remove);
    return bytes;
}

TEST(BSDiffPeer, PatchesFromBsdiffApplyByteForByte) {
    Vestrane::Test::TemporaryFolder folder("bsdiff");
    const Bytes text = Text(2000, 1);
    const Bytes binary = Random(50000, 2);
    struct Pair {
        const char* name;
        Bytes oldFile;
        Bytes newFile;
    };
    const Pair kPairs[] = {
        {"text", text, Edit(text, 3, 0, 0)},
        {"binary", binary, Edit(binary, 4, 0, 0)},
        {"grown", binary, Edit(binary, 5, 20000, 0)},
        {"shrunk", text, Edit(text, 6, 0, 30000)},
        {"unrelated", Random(3000, 7), Random(5000, 8)},
        {"one byte", Bytes{1}, Bytes{2}},
    };
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        WriteFile(folder / "old", pair.oldFile);
        WriteFile(folder / "new", pair.newFile);
        ASSERT_TRUE(RunBsdiff(folder / "old", folder / "new", folder / "patch"));
        Bytes converted;
        ASSERT_TRUE(Convert(ReadFile(folder / "patch"), &converted));

        for (bool packed : {false, true}) {
            SCOPED_TRACE(packed ? "BSD0" : "BSDP");
            const Bytes patch = packed ? Chunked(pair.oldFile, static_cast<uint32_t>(pair.newFile.size()),
                                                 Vestrane::Patch::k_TagBSD0, PackBSD0(converted, 0))
                                       : Chunked(pair.oldFile, static_cast<uint32_t>(pair.newFile.size()),
                                                 Vestrane::Patch::k_TagBSDP, converted);
            Bytes target(pair.newFile.size());
            ASSERT_TRUE(Vestrane::Patch::ApplyPatchBuffer(patch.data(), static_cast<uint32_t>(patch.size()),
                                                          target.data(), static_cast<uint32_t>(target.size()),
                                                          pair.oldFile.data(),
                                                          static_cast<uint32_t>(pair.oldFile.size())));
            EXPECT_EQ(target, pair.newFile);
        }
    }
}

// bsdiff refuses empty files, so these patches are made by hand.
TEST(BSDiffPeer, EmptyFiles) {
    struct Pair {
        const char* name;
        Bytes oldFile;
        Bytes newFile;
        Bytes patch;
    };
    const Pair kPairs[] = {
        {"empty to empty", {}, {}, BSDiff40({}, {}, {}, 0)},
        {"empty to three bytes", {}, FromText("abc"), BSDiff40({{0, 3, 0}}, {}, FromText("abc"), 3)},
        {"three bytes to empty", FromText("abc"), {}, BSDiff40({}, {}, {}, 0)},
    };
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        const Bytes patch = Chunked(pair.oldFile, static_cast<uint32_t>(pair.newFile.size()),
                                    Vestrane::Patch::k_TagBSDP, pair.patch);
        Bytes target(pair.newFile.size(), 0xEE);
        target.reserve(1);
        uint8_t none = 0;
        const uint8_t* source = pair.oldFile.empty() ? &none : pair.oldFile.data();
        ASSERT_TRUE(Vestrane::Patch::ApplyPatchBuffer(patch.data(), static_cast<uint32_t>(patch.size()),
                                                      target.data(), static_cast<uint32_t>(target.size()), source,
                                                      static_cast<uint32_t>(pair.oldFile.size())));
        EXPECT_EQ(target, pair.newFile);
    }
}

} // namespace
