#include "packages/util/Patch/Patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "packages/util/Patch/PatchBuilders.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"

namespace {

using namespace Vestrane::Patch;
using namespace PatchTest;

const Bytes kSource = FromText("ABCD");
const Bytes kTarget = FromText("ABCE!");
// "ABCD" plus 00 00 00 01 gives "ABCE"; the extra block adds "!".
const Bytes kKnownDiff = BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!"), 5);

// Applies into a heap block of exactly `capacity` bytes, so a write past it
// shows under AddressSanitizer; the source is copied likewise.
bool ApplyExact(const Bytes& patch, const Bytes& source, uint32_t capacity, Bytes* target = nullptr) {
    std::unique_ptr<uint8_t[]> patchCopy(new uint8_t[patch.size() + 1]);
    if (!patch.empty())
        std::memcpy(patchCopy.get(), patch.data(), patch.size());
    std::unique_ptr<uint8_t[]> sourceCopy(new uint8_t[source.size() + 1]);
    if (!source.empty())
        std::memcpy(sourceCopy.get(), source.data(), source.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity != 0 ? capacity : 1]);
    const bool ok = ApplyPatchBuffer(patchCopy.get(), static_cast<uint32_t>(patch.size()), out.get(), capacity,
                                     sourceCopy.get(), static_cast<uint32_t>(source.size()));
    if (ok && target != nullptr)
        target->assign(out.get(), out.get() + capacity);
    return ok;
}

std::unique_ptr<Patch> Parse(const Bytes& patch, Vestrane::CoreString* message) {
    return CreatePatch(PatchBuffer::FromMemory(patch.data(), static_cast<uint32_t>(patch.size()), false), message);
}

Bytes Head(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(Patch, Crc32IsZlibs) {
    EXPECT_EQ(Crc(FromText("123456789")), 0xCBF43926u);
}

TEST(Patch, KnownAnswerVectors) {
    ASSERT_EQ(kKnownDiff.size(), 49u);
    struct Case {
        const char* name;
        Bytes patch;
        Bytes source;
        Bytes target;
    };
    const Case kCases[] = {
        {"chunked BSDP", Chunked(kSource, 5, k_TagBSDP, kKnownDiff), kSource, kTarget},
        {"legacy BSDP", Legacy(k_FlagBSDP, kSource, 5, kKnownDiff), kSource, kTarget},
        {"chunked BSD0", Chunked(kSource, 5, k_TagBSD0, PackBSD0(kKnownDiff, 0)), kSource, kTarget},
        {"legacy BSD0", Legacy(k_FlagBSD0, kSource, 5, PackBSD0(kKnownDiff, 24)), kSource, kTarget},
        {"BSD0 of one-zero runs", Chunked(kSource, 5, k_TagBSD0, PackBSD0(kKnownDiff, 0, 1)), kSource, kTarget},
        {"high halves of the header fields ignored",
         Chunked(kSource, 5, k_TagBSDP, BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!"), 5, 0xFFFFFFFFu)), kSource,
         kTarget},
        {"negative z moves the source position back",
         Chunked(kSource, 4, k_TagBSDP, BSDiff40({{2, 0, -2}, {2, 0, 0}}, {0, 0, 0, 0}, {}, 4)), kSource,
         FromText("ABAB")},
        {"differences past the source end add nothing",
         Chunked(kSource, 6, k_TagBSDP, BSDiff40({{2, 0, 1}, {4, 0, 0}}, {0, 0, 0, 0, 7, 8}, {}, 6)), kSource,
         Bytes{'A', 'B', 'D', 0, 7, 8}},
        {"a source position before the start adds nothing there",
         Chunked(kSource, 4, k_TagBSDP, BSDiff40({{1, 0, -3}, {3, 0, 0}}, {0, 5, 6, 0}, {}, 4)), kSource,
         Bytes{'A', 5, 6, 'A'}},
        {"chunked COPY of equal lengths", Chunked(kSource, 4, k_TagCOPY, {}), kSource, kSource},
        {"legacy COPY gives its data", Legacy(k_FlagCOPY, kSource, 3, FromText("xyz")), kSource, FromText("xyz")},
        {"legacy CPOG gives its data", Legacy(k_FlagCPOG, kSource, 3, FromText("xyz")), kSource, FromText("xyz")},
        {"empty to empty", Chunked({}, 0, k_TagBSDP, BSDiff40({}, {}, {}, 0)), Bytes{}, Bytes{}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes target;
        ASSERT_TRUE(ApplyExact(c.patch, c.source, static_cast<uint32_t>(c.target.size()), &target));
        EXPECT_EQ(target, c.target);
    }
    // The one-zero packing is made of 0x00 codes (one zero each) and literals.
    const Bytes packed = PackBSD0(kKnownDiff, 0, 1);
    EXPECT_GT(std::count(packed.begin() + 4, packed.end(), 0x00), 30);
}

TEST(Patch, ATargetBufferLargerThanTheTargetIsFine) {
    const Bytes kPatches[] = {Chunked(kSource, 5, k_TagBSDP, kKnownDiff), Legacy(k_FlagBSDP, kSource, 5, kKnownDiff),
                              Chunked(kSource, 5, k_TagBSD0, PackBSD0(kKnownDiff, 0))};
    for (const Bytes& patch : kPatches) {
        Bytes target;
        ASSERT_TRUE(ApplyExact(patch, kSource, 64, &target));
        EXPECT_EQ(Head(target, 5), kTarget);
        EXPECT_FALSE(ApplyExact(patch, kSource, 4));
    }
    // A chunked COPY compares the target size, not the buffer, with the source.
    Bytes target;
    ASSERT_TRUE(ApplyExact(Chunked(kSource, 4, k_TagCOPY, {}), kSource, 100, &target));
    EXPECT_EQ(Head(target, 4), kSource);
}

TEST(Patch, ParseMessages) {
    Bytes missingMD5;
    PutU32(missingMD5, k_TagPTCH);
    PutU32(missingMD5, 16);
    PutU32(missingMD5, 4);
    PutU32(missingMD5, 5);
    PutU32(missingMD5, k_TagXFRM);
    PutU32(missingMD5, 12 + 49);
    PutU32(missingMD5, k_TagBSDP);
    missingMD5.insert(missingMD5.end(), kKnownDiff.begin(), kKnownDiff.end());
    // Without the MD5_ chunk the file is also a legacy header of size 0x5450,
    // which must not be tried.
    const Bytes chunked = Chunked(kSource, 5, k_TagBSDP, kKnownDiff);
    const Bytes noTransform = Head(chunked, 56);
    struct Case {
        const char* name;
        Bytes patch;
        const char* message;
    };
    const Case kCases[] = {
        {"20 bytes of junk", Bytes(20, 'x'), "Failed to read old-style header - too short?"},
        {"chunked without MD5_", missingMD5, "New style patch - couldn't find MD5 chunk"},
        {"chunked without XFRM", noTransform, "New style patch - couldn't find transform chunk"},
        {"XFRM size below 12", Chunked(kSource, 5, k_TagBSDP, kKnownDiff, 11),
         "New style patch - couldn't find transform chunk"},
        {"XFRM past the end", Chunked(kSource, 5, k_TagBSDP, kKnownDiff, 12 + 50),
         "New style patch - couldn't find transform chunk"},
        {"legacy header size 25", Legacy(k_FlagBSDP, kSource, 5, kKnownDiff, 4, 25),
         "Old style patch - header size mismatch"},
        {"legacy version 3", Legacy(k_FlagBSDP, kSource, 5, kKnownDiff, 3), "Old style patch - version mismatch"},
        {"legacy flag 8", Legacy(8, kSource, 5, kKnownDiff), "Old style patch - Invalid flag for transform type"},
        {"legacy flag 0", Legacy(0, kSource, 5, kKnownDiff), "Old style patch - Invalid flag for transform type"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Vestrane::CoreString message;
        EXPECT_EQ(Parse(c.patch, &message), nullptr);
        EXPECT_EQ(std::string(message.c_str()), c.message);
        EXPECT_FALSE(ApplyExact(c.patch, kSource, 5));
    }

    struct Kind {
        Bytes patch;
        const char* typeName;
        uint32_t transform;
        uint32_t headerSize;
    };
    const Kind kKinds[] = {{chunked, "v2patch", k_TagBSDP, 68},
                           {Legacy(k_FlagBSD0, kSource, 5, {1, 2, 3}), "legacy", k_TagBSD0, 24},
                           {Legacy(k_FlagCOUP, kSource, 5, {}), "legacy", k_TagCOUP, 24}};
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.typeName);
        Vestrane::CoreString message;
        std::unique_ptr<Patch> patch = Parse(k.patch, &message);
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(std::string(message.c_str()), "");
        EXPECT_STREQ(patch->GetTypeName(), k.typeName);
        EXPECT_EQ(patch->GetTransformType(), k.transform);
        EXPECT_EQ(patch->GetHeaderSize(), k.headerSize);
        EXPECT_EQ(patch->GetSourceSize(), 4u);
        EXPECT_EQ(patch->GetTargetSize(), 5u);
        uint32_t length = 0;
        ASSERT_NE(patch->GetTransformData(&length), nullptr);
        EXPECT_EQ(length, k.patch.size() - k.headerSize);
    }
}

// A stream that can deliver nothing: a failed read is not data.
class FailingStream : public IStream {
public:
    uint32_t Length() override { return 100; }
    bool Read(uint32_t, void*, uint32_t) override { return false; }
};

// A stream over a buffer, reading on demand.
class BufferStream : public IStream {
public:
    explicit BufferStream(const Bytes& bytes) : m_bytes(bytes) {}
    uint32_t Length() override { return static_cast<uint32_t>(m_bytes.size()); }
    bool Read(uint32_t offset, void* destination, uint32_t length) override {
        if (offset + length > m_bytes.size())
            return false;
        std::memcpy(destination, m_bytes.data() + offset, length);
        ++reads;
        return true;
    }
    int reads = 0;

private:
    Bytes m_bytes;
};

TEST(Patch, StreamedPatches) {
    FailingStream failing;
    Vestrane::CoreString message;
    EXPECT_EQ(CreatePatch(PatchBuffer::FromStream(&failing, 100), &message), nullptr);
    EXPECT_EQ(std::string(message.c_str()), "Unknown patch type!");

    for (const Bytes& bytes : {Chunked(kSource, 5, k_TagBSDP, kKnownDiff), Legacy(k_FlagBSDP, kSource, 5, kKnownDiff)}) {
        BufferStream stream(bytes);
        std::unique_ptr<Patch> patch = CreatePatch(PatchBuffer::FromStream(&stream, stream.Length()), &message);
        ASSERT_NE(patch, nullptr) << message;
        Bytes target(5);
        EXPECT_TRUE(patch->Apply(kSource.data(), 4, target.data(), 5));
        EXPECT_EQ(target, kTarget);
        EXPECT_GT(stream.reads, 1);  // pulled in pieces
    }
}

TEST(Patch, MalformedPatchesFail) {
    const Bytes good = kKnownDiff;
    auto chunked = [](const Bytes& data, uint32_t targetSize = 5) {
        return Chunked(kSource, targetSize, k_TagBSDP, data);
    };
    Bytes zeroChunk, wrappingChunk;
    for (Bytes* bytes : {&zeroChunk, &wrappingChunk}) {
        PutU32(*bytes, k_TagPTCH);
        PutU32(*bytes, 16);
        PutU32(*bytes, 4);
        PutU32(*bytes, 5);
        PutU32(*bytes, 0x4B4E554A);  // "JUNK"
        PutU32(*bytes, bytes == &zeroChunk ? 0 : 0xFFFFFFF8u);
        Bytes rest = Chunked(kSource, 5, k_TagBSDP, kKnownDiff);
        bytes->insert(bytes->end(), rest.begin() + 16, rest.end());
    }
    Bytes badBSD0Literal = PackBSD0(good, 0);
    badBSD0Literal.pop_back();  // the last literal's byte is missing
    Bytes shortBSD0 = PackBSD0(good, 0);
    shortBSD0[0] = static_cast<uint8_t>(shortBSD0[0] + 1);  // one byte more than the codes give
    Bytes hugeBSD0 = {0xFF, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F};  // 2 GiB from two codes

    struct Case {
        const char* name;
        Bytes patch;
        uint32_t capacity;
    };
    const Case kCases[] = {
        {"one unused extra byte", chunked(BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!?"), 5)), 5},
        {"one unused difference byte", chunked(BSDiff40({{4, 1, 0}}, {0, 0, 0, 1, 9}, FromText("!"), 5)), 5},
        {"unused control triple", chunked(BSDiff40({{4, 1, 0}, {0, 0, 0}}, {0, 0, 0, 1}, FromText("!"), 5)), 5},
        {"control block past the patch", chunked(BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!"), 5, 0, 500)), 5},
        {"difference block past the patch",
         chunked(BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!"), 5, 0, -1, 0x7FFFFFFF)), 5},
        {"negative control length", chunked(BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!"), 5, 0, 0x8000000C)),
         5},
        {"control block not a whole triple",
         chunked(BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!"), 5, 0, 11)), 5},
        {"negative x", chunked(BSDiff40({{-1, 5, 0}}, {}, FromText("ABCE!"), 5)), 5},
        {"negative y", chunked(BSDiff40({{6, -1, 0}}, {0, 0, 0, 1, 0, 0}, {}, 5)), 5},
        {"x past the target", chunked(BSDiff40({{6, 0, 0}}, {0, 0, 0, 1, 0, 0}, {}, 5)), 5},
        {"y past the extra block", chunked(BSDiff40({{4, 2, 0}}, {0, 0, 0, 1}, FromText("!"), 5)), 5},
        {"x past the difference block", chunked(BSDiff40({{5, 0, 0}}, {0, 0, 0, 1}, FromText("!"), 5)), 5},
        {"header target size differs", chunked(BSDiff40({{4, 1, 0}}, {0, 0, 0, 1}, FromText("!"), 6)), 5},
        {"no BSDIFF40 magic", chunked(FromText("BSDIFF41__________________________________")), 5},
        {"BSDIFF40 shorter than its header", chunked(Head(good, 31)), 5},
        {"chunk size 0 before MD5_", zeroChunk, 5},
        {"chunk size that wraps", wrappingChunk, 5},
        {"BSD0 literals past the data", Chunked(kSource, 5, k_TagBSD0, badBSD0Literal), 5},
        {"BSD0 short of its length", Chunked(kSource, 5, k_TagBSD0, shortBSD0), 5},
        {"BSD0 length beyond its codes", Chunked(kSource, 5, k_TagBSD0, hugeBSD0), 5},
        {"BSD0 shorter than its length word", Chunked(kSource, 5, k_TagBSD0, {1, 2}), 5},
        {"legacy BSD0 stored length below 24", Legacy(k_FlagBSD0, kSource, 5, {0x10, 0, 0, 0, 0x80, 1}), 5},
        {"legacy COPY larger than the target", Legacy(k_FlagCOPY, kSource, 3, FromText("wxyz")), 3},
        {"legacy source CRC differs", Legacy(k_FlagBSDP, FromText("ABCE"), 5, kKnownDiff), 5},
        {"legacy source size differs", Legacy(k_FlagBSDP, FromText("ABCDE"), 5, kKnownDiff), 5},
        {"legacy Courgette", Legacy(k_FlagCOUP, kSource, 5, kKnownDiff), 5},
        {"chunked Courgette", Chunked(kSource, 5, k_TagCOUP, kKnownDiff), 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ApplyExact(c.patch, kSource, c.capacity));
    }
}

TEST(Patch, RefusalsReportTheirText) {
    struct Case {
        const char* name;
        Bytes patch;
        uint32_t capacity;
        int32_t code;
        const char* text;
    };
    const Case kCases[] = {
        {"chunked COPY of unequal lengths", Chunked(kSource, 5, k_TagCOPY, {1, 2}), 5, 1006,
         "Vestrane::Patch::ApplyTransform - apply patch error 1498435395 2 5 4"},
        {"chunked CPOG is unknown", Chunked(kSource, 4, k_TagCPOG, {1}), 4, 1006,
         "Vestrane::Patch::ApplyTransform - apply patch error 1196380227 1 4 4"},
        {"chunked Courgette", Chunked(kSource, 5, k_TagCOUP, {}), 5, 1006, k_CourgetteMessage},
        {"legacy Courgette", Legacy(k_FlagCOUP, kSource, 5, {}), 5, 1006, k_CourgetteMessage},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ApplyExact(c.patch, kSource, c.capacity));
        const Vestrane::Debug::ErrorEntry* newest = Vestrane::Debug::ErrorStack();
        ASSERT_NE(newest, nullptr);
        EXPECT_EQ(newest->code, c.code);
        EXPECT_STREQ(newest->text, c.text);
        EXPECT_EQ(newest->category, Vestrane::Debug::k_CategoryArchive);
    }
}

TEST(Patch, Verify) {
    Vestrane::CoreString message;
    // The patches read the bytes in place: they must outlive them.
    const Bytes legacyBytes = Legacy(k_FlagBSDP, kSource, 5, kKnownDiff);
    const Bytes chunkedBytes = Chunked(kSource, 5, k_TagBSDP, kKnownDiff);
    std::unique_ptr<Patch> legacy = Parse(legacyBytes, &message);
    ASSERT_NE(legacy, nullptr);
    EXPECT_TRUE(legacy->Verify(kSource.data(), 4, &message));
    const Bytes other = FromText("123456789");
    EXPECT_FALSE(legacy->Verify(other.data(), 9, &message));
    char expected[80];
    std::snprintf(expected, sizeof(expected), "(CRC mismatch: expected 0x%08x, actual 0xcbf43926.)", Crc(kSource));
    EXPECT_EQ(std::string(message.c_str()), expected);

    std::unique_ptr<Patch> chunked = Parse(chunkedBytes, &message);
    ASSERT_NE(chunked, nullptr);
    EXPECT_TRUE(chunked->Verify(kSource.data(), 4, &message));
    EXPECT_FALSE(chunked->Verify(other.data(), 0, &message));
    // MD5("ABCD") and MD5("").
    EXPECT_EQ(std::string(message.c_str()), "(MD5 mismatch: expected 0xCB08CA4A7BB5F9683C19133A84872CA7, "
                       "actual 0xD41D8CD98F00B204E9800998ECF8427E.)");
}

TEST(Patch, FindChunkInMemory) {
    const Bytes chunked = Chunked(kSource, 5, k_TagBSDP, kKnownDiff);
    struct Case {
        uint32_t tag;
        uint32_t start;
        bool found;
        uint32_t offset;
    };
    const Case kCases[] = {{k_TagPTCH, 0, true, 0}, {k_TagMD5, 0, true, 16}, {k_TagXFRM, 0, true, 56},
                           {k_TagXFRM, 16, true, 56}, {k_TagMD5, 56, false, 0}, {k_TagCOPY, 0, false, 0},
                           {k_TagPTCH, 1000, false, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.tag) + " from " + std::to_string(c.start));
        uint32_t offset = c.start;
        ChunkHeader header{};
        EXPECT_EQ(FindChunk(chunked.data(), static_cast<uint32_t>(chunked.size()), c.tag, &offset, &header), c.found);
        if (c.found) {
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(header.tag, c.tag);
        }
    }
}

TEST(Patch, TransformMagic) {
    const std::pair<uint8_t, uint32_t> kCases[] = {{1, k_TagCOPY}, {2, k_TagBSDP}, {4, k_TagBSD0}, {16, k_TagCPOG},
                                                   {32, k_TagCOUP}, {0, 0},         {8, 0},         {3, 0}};
    for (const auto& c : kCases)
        EXPECT_EQ(TransformMagic(c.first), c.second) << int(c.first);
    EXPECT_EQ(std::memcmp("PTCH", "PTCH", 4), 0);
    uint32_t tag;
    std::memcpy(&tag, "BSD0", 4);
    EXPECT_EQ(tag, k_TagBSD0);
}

} // namespace
