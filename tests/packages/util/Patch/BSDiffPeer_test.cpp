// Patches made by Debian's bsdiff program, converted to the library's
// BSDIFF40 layout (BSDiffProgram.h), must turn each old file into its new
// file byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "packages/util/Patch/Patch.h"
#include "packages/util/Patch/BSDiffProgram.h"
#include "packages/util/Patch/PatchBuilders.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace PatchTest;

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        ASSERT_TRUE(RunBsdiff(VESTRANE_BSDIFF_PROGRAM, folder / "old", folder / "new", folder / "patch"));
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
