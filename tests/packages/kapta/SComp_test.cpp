#include "packages/kapta/SComp.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/Corpus.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"
#include "system/memory/StackedAllocator.h"
#include "system/thread/Thread.h"

namespace {

using namespace System_SComp;
using KaptaTest::Kind;
using KaptaTest::MakeData;
using Bytes = std::vector<uint8_t>;

struct CompressResult {
    bool ok;
    Bytes bytes;
    int needsChecksum;
};

CompressResult CompressApart(const Bytes& source, std::vector<Algorithm> list) {
    Bytes destination(source.size() + 1, 0xEE);
    uint32_t size = static_cast<uint32_t>(source.size());
    int needsChecksum = -1;
    Bytes input;
    input.reserve(source.size() + 1);  // a real address even for an empty source
    input.assign(source.begin(), source.end());
    bool ok = Compress(destination.data(), &size, &needsChecksum, input.data(), static_cast<uint32_t>(source.size()),
                       static_cast<uint32_t>(list.size()), list.data());
    destination.resize(ok ? size : 0);
    return {ok, destination, needsChecksum};
}

CompressResult CompressInPlace(const Bytes& source, std::vector<Algorithm> list) {
    Bytes buffer = source;
    buffer.reserve(1);
    uint32_t size = static_cast<uint32_t>(source.size());
    int needsChecksum = -1;
    bool ok = Compress(buffer.data(), &size, &needsChecksum, buffer.data(), size, static_cast<uint32_t>(list.size()),
                       list.data());
    buffer.resize(ok ? size : 0);
    return {ok, buffer, needsChecksum};
}

// Decompresses into a heap block of exactly `capacity` bytes, so a write past
// it shows under AddressSanitizer.
bool DecompressExact(const Bytes& compressed, uint32_t capacity, Bytes* out) {
    std::unique_ptr<uint8_t[]> destination(new uint8_t[capacity ? capacity : 1]);
    uint32_t size = capacity;
    std::unique_ptr<uint8_t[]> source(new uint8_t[compressed.size() ? compressed.size() : 1]);
    if (!compressed.empty())
        std::memcpy(source.get(), compressed.data(), compressed.size());
    if (!Decompress(destination.get(), &size, source.get(), static_cast<uint32_t>(compressed.size())))
        return false;
    out->assign(destination.get(), destination.get() + size);
    return true;
}

const Vestrane::Debug::ErrorEntry* Newest() {
    return Vestrane::Debug::ErrorStack();
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SparseCodec, KnownAnswers) {
    struct Case {
        const char* name;
        Bytes source;
        Bytes expected;
    };
    const Case kCases[] = {
        {"4096 zeros", Bytes(4096, 0),
         Cat({{0x20, 0x00, 0x00, 0x10, 0x00}, Bytes(31, 0x7F), {0x3F}})},
        {"1000 zeros then 01 02", Cat({Bytes(1000, 0), {0x01, 0x02}}),
         Cat({{0x20, 0x00, 0x00, 0x03, 0xEA}, Bytes(7, 0x7F), {0x57, 0xFF, 0x01, 0x02}})},
        {"literal stretch of 129 then zeros", Cat({Bytes(129, 0x41), Bytes(40, 0)}),
         Cat({{0x20, 0x00, 0x00, 0x00, 0xA9, 0x80, 0x41, 0xFF}, Bytes(128, 0x41), {0x25}})},
        {"131 zeros between literals", Cat({{0x09}, Bytes(131, 0), Bytes(4, 0x09)}),
         Cat({{0x20, 0x00, 0x00, 0x00, 0x88, 0x80, 0x09, 0x00, 0x7D, 0x83, 0x09, 0x09, 0x09, 0x09}})},
        {"two trailing zeros", Cat({Bytes(20, 0), Bytes(4, 0x05), {0, 0}}),
         Cat({{0x20, 0x00, 0x00, 0x00, 0x1A, 0x11, 0x83, 0x05, 0x05, 0x05, 0x05, 0x7F}})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CompressResult result = CompressApart(c.source, {{k_TypeSparse, 0}});
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.bytes, c.expected);
        EXPECT_EQ(result.needsChecksum, 1);
        Bytes back;
        ASSERT_TRUE(DecompressExact(result.bytes, static_cast<uint32_t>(c.source.size()), &back));
        EXPECT_EQ(back, c.source);
    }
}

TEST(Dispatcher, Rules) {
    const Bytes compressible = MakeData(Kind::Text, 4096);
    const Bytes random = MakeData(Kind::Random, 4096);
    const Bytes sparseText = MakeData(Kind::SparseText, 4096);
    struct Case {
        const char* name;
        Bytes source;
        std::vector<Algorithm> list;
        int expectedType;  // -1: stored
        int needsChecksum;
    };
    const Case kCases[] = {
        {"empty list copies", compressible, {}, -1, 1},
        {"random bytes are stored", random,
         {{k_TypeZlib, 0}, {k_TypeBzip2, 0}, {k_TypeLzma, 0}, {k_TypeSparse, 0}}, -1, 1},
        {"a 3-byte source cannot shrink", Bytes{0, 0, 0}, {{k_TypeSparse, 0}}, -1, 1},
        {"a 0-byte source is stored", Bytes{}, {{k_TypeSparse, 0}, {k_TypeZlib, 0}}, -1, 1},
        {"zlib alone", compressible, {{k_TypeZlib, 0}}, k_TypeZlib, 0},
        {"bzip2 alone", compressible, {{k_TypeBzip2, 0}}, k_TypeBzip2, 0},
        {"LZMA alone", compressible, {{k_TypeLzma, 0}}, k_TypeLzma, 0},
        {"the implode stub never shrinks", Bytes(4096, 0), {{k_TypeImplode, 0}}, -1, 1},
        {"the shorter result is kept", Bytes(4096, 0), {{k_TypeZlib, 0}, {k_TypeSparse, 0}}, k_TypeZlib, 0},
        {"sparse then zlib", sparseText, {{k_TypeSparseZlib, 0}}, k_TypeSparseZlib, 1},
        {"sparse then bzip2", sparseText, {{k_TypeSparseBzip2, 0}}, k_TypeSparseBzip2, 1},
        {"a chain whose second stage cannot shrink", Bytes(4096, 0), {{k_TypeSparseBzip2, 0}}, -1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "apart");
            CompressResult result = inPlace ? CompressInPlace(c.source, c.list) : CompressApart(c.source, c.list);
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.needsChecksum, c.needsChecksum);
            if (c.expectedType < 0) {
                EXPECT_EQ(result.bytes, c.source);
            } else {
                ASSERT_LT(result.bytes.size() + 1, c.source.size());
                EXPECT_EQ(result.bytes[0], c.expectedType);
            }
        }
    }
}

TEST(Dispatcher, ZlibHeaderFollowsTheWindowRule) {
    struct Case {
        uint32_t size;
        uint8_t firstByte;  // zlib's header byte: (window bits - 8) << 4 | 8
    };
    // zlib raises a window of 2^8 to 2^9, so sources up to 256 bytes get 0x18.
    const Case kCases[] = {{64, 0x18}, {256, 0x18}, {257, 0x18}, {512, 0x18}, {513, 0x28},
                           {4096, 0x48}, {8192, 0x58}, {16385, 0x78}, {65536, 0x78}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        CompressResult result = CompressApart(Bytes(c.size, 0x61), {{k_TypeZlib, 0}});
        ASSERT_TRUE(result.ok);
        ASSERT_GE(result.bytes.size(), 2u);
        EXPECT_EQ(result.bytes[0], k_TypeZlib);
        EXPECT_EQ(result.bytes[1], c.firstByte);
    }
}

TEST(Dispatcher, LevelsSelectZlibLevels) {
    // Level 2 is zlib's fastest, level 1 its best: on text they differ and
    // the fast one is never shorter.
    const Bytes text = MakeData(Kind::HalfSparse, 65536, 3);
    CompressResult best = CompressApart(text, {{k_TypeZlib, 1}});
    CompressResult fast = CompressApart(text, {{k_TypeZlib, 2}});
    ASSERT_TRUE(best.ok && fast.ok);
    EXPECT_LT(best.bytes.size(), fast.bytes.size());
    // zlib's header records the level class: 0xDA for 9, 0x01 for 1.
    EXPECT_EQ(best.bytes[2], 0xDA);
    EXPECT_EQ(fast.bytes[2], 0x01);
}

TEST(Dispatcher, EqualLengthsGoToTheLaterEntry) {
    // A source on which zlib and bzip2 give results of the same length
    // (165 bytes): 500 letters from a three-letter alphabet.
    Bytes source(500);
    std::mt19937 random(36);
    for (uint8_t& byte : source)
        byte = static_cast<uint8_t>('a' + random() % 3);
    CompressResult zlib = CompressApart(source, {{k_TypeZlib, 0}});
    CompressResult bzip2 = CompressApart(source, {{k_TypeBzip2, 0}});
    ASSERT_EQ(zlib.bytes[0], k_TypeZlib);
    ASSERT_EQ(bzip2.bytes[0], k_TypeBzip2);
    ASSERT_EQ(zlib.bytes.size(), bzip2.bytes.size()) << "the source no longer ties";
    EXPECT_EQ(CompressApart(source, {{k_TypeZlib, 0}, {k_TypeBzip2, 0}}).bytes[0], k_TypeBzip2);
    EXPECT_EQ(CompressApart(source, {{k_TypeBzip2, 0}, {k_TypeZlib, 0}}).bytes[0], k_TypeZlib);
    EXPECT_EQ(CompressInPlace(source, {{k_TypeZlib, 0}, {k_TypeBzip2, 0}}).bytes[0], k_TypeBzip2);
}

TEST(Dispatcher, UnknownTypesFailWithTheirCode) {
    struct Case {
        uint8_t type;
        bool compress;
        const char* text;
    };
    const Case kCases[] = {
        {0x05, true, "System_SComp::Compress - Unrecognized Compression Type"},
        {0x40, true, "System_SComp::Compress - Unrecognized Compression Type"},
        {0x05, false, "System_SComp::Decompress - Unrecognized Compression Type"},
        {0xFF, false, "System_SComp::Decompress - Unrecognized Compression Type"},
    };
    const Bytes source = MakeData(Kind::Text, 512);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        if (c.compress) {
            // After a valid entry, so a pooled best result is handed back too.
            EXPECT_FALSE(CompressApart(source, {{k_TypeZlib, 0}, {c.type, 0}}).ok);
        } else {
            Bytes compressed = {c.type, 1, 2, 3};
            Bytes out;
            EXPECT_FALSE(DecompressExact(compressed, 100, &out));
        }
        ASSERT_NE(Newest(), nullptr);
        EXPECT_EQ(Newest()->code, c.type);
        EXPECT_STREQ(Newest()->text, c.text);
        EXPECT_EQ(Newest()->category, Vestrane::Debug::k_CategoryArchive);
    }
}

TEST(Dispatcher, SizeErrors) {
    struct Case {
        const char* name;
        Bytes source;
        uint32_t capacity;
        const char* text;
    };
    const Case kCases[] = {
        {"empty source", Bytes{}, 10, "System_SComp::Decompress - size error 10 0 0"},
        {"capacity below the source", Bytes{0x02, 1, 2, 3, 4}, 4, "System_SComp::Decompress - size error 4 5 2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_FALSE(DecompressExact(c.source, c.capacity, &out));
        ASSERT_NE(Newest(), nullptr);
        EXPECT_EQ(Newest()->code, 87);
        EXPECT_STREQ(Newest()->text, c.text);
    }
    // A source as long as the capacity is stored, whatever its first byte.
    Bytes stored = {0x02, 0x99, 0x98};
    Bytes out;
    ASSERT_TRUE(DecompressExact(stored, 3, &out));
    EXPECT_EQ(out, stored);
}

TEST(Dispatcher, RoundTripsEveryTypeAtEverySize) {
    const uint8_t kTypes[] = {k_TypeZlib, k_TypeBzip2, k_TypeLzma, k_TypeSparse, k_TypeSparseZlib, k_TypeSparseBzip2};
    const uint32_t kSizes[] = {1, 2, 3, 255, 256, 257, 4095, 4096, 4097, 65536};
    const Kind kKinds[] = {Kind::Zeros, Kind::Random, Kind::Text, Kind::HalfSparse, Kind::SparseText};
    for (Kind kind : kKinds) {
        for (uint32_t size : kSizes) {
            const Bytes source = MakeData(kind, size, size);
            for (uint8_t type : kTypes) {
                SCOPED_TRACE(std::string(KaptaTest::KindName(kind)) + " " + std::to_string(size) + " type " +
                             std::to_string(type));
                CompressResult apart = CompressApart(source, {{type, 0}});
                CompressResult inPlace = CompressInPlace(source, {{type, 0}});
                ASSERT_TRUE(apart.ok && inPlace.ok);
                EXPECT_EQ(apart.bytes, inPlace.bytes);
                ASSERT_LE(apart.bytes.size(), source.size());
                if (apart.bytes.size() < source.size()) {
                    EXPECT_EQ(apart.bytes[0], type);
                }

                Bytes back;
                ASSERT_TRUE(DecompressExact(apart.bytes, size, &back));
                EXPECT_EQ(back, source);
                // In place: the compressed bytes at the front of a buffer of the full size.
                Bytes buffer = apart.bytes;
                buffer.resize(size);
                uint32_t produced = size;
                ASSERT_TRUE(Decompress(buffer.data(), &produced, buffer.data(),
                                       static_cast<uint32_t>(apart.bytes.size())));
                EXPECT_EQ(produced, size);
                EXPECT_EQ(buffer, source);
            }
        }
    }
}

TEST(Dispatcher, EveryCodecAtOnceInPlace) {
    const std::vector<Algorithm> all = {{k_TypeSparse, 0}, {k_TypeZlib, 1}, {k_TypeImplode, 0}, {k_TypeBzip2, 0},
                                        {k_TypeLzma, 0},   {k_TypeSparseZlib, 0}, {k_TypeSparseBzip2, 0}};
    for (Kind kind : {Kind::Zeros, Kind::Text, Kind::HalfSparse, Kind::Random}) {
        SCOPED_TRACE(KaptaTest::KindName(kind));
        const Bytes source = MakeData(kind, 20000, 9);
        CompressResult apart = CompressApart(source, all);
        CompressResult inPlace = CompressInPlace(source, all);
        ASSERT_TRUE(apart.ok && inPlace.ok);
        EXPECT_EQ(apart.bytes, inPlace.bytes);
        // The result is no longer than any single codec's.
        for (const Algorithm& one : all)
            EXPECT_LE(apart.bytes.size(), CompressApart(source, {one}).bytes.size());
        Bytes back;
        ASSERT_TRUE(DecompressExact(apart.bytes, 20000, &back));
        EXPECT_EQ(back, source);
    }
}

TEST(Dispatcher, CorruptStreamsFail) {
    const Bytes text = MakeData(Kind::SparseText, 8192, 5);
    auto compressed = [&](uint8_t type) {
        CompressResult result = CompressApart(text, {{type, 0}});
        EXPECT_EQ(result.bytes[0], type);
        return result.bytes;
    };
    auto cut = [](Bytes bytes, size_t keep) {
        bytes.resize(keep);
        return bytes;
    };
    const Bytes zlib = compressed(k_TypeZlib), bzip2 = compressed(k_TypeBzip2), lzma = compressed(k_TypeLzma);
    const Bytes sparse = compressed(k_TypeSparse), sparseZlib = compressed(k_TypeSparseZlib);
    Bytes flipped = zlib;
    flipped[flipped.size() / 2] ^= 0x55;

    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t capacity;
    };
    const Case kCases[] = {
        {"truncated zlib", cut(zlib, zlib.size() - 5), 8192},
        {"corrupted zlib", flipped, 8192},
        {"zlib longer than the capacity", zlib, 8000},
        {"truncated bzip2", cut(bzip2, bzip2.size() - 5), 8192},
        {"bzip2 longer than the capacity", bzip2, 8000},
        {"truncated LZMA", cut(lzma, lzma.size() / 2), 8192},
        {"truncated sparse-zlib chain", cut(sparseZlib, sparseZlib.size() - 3), 8192},
        {"sparse payload under 5 bytes", {0x20, 0x00, 0x00, 0x00, 0x01}, 100},
        {"sparse declared length above the capacity", {0x20, 0x00, 0x00, 0x01, 0x00, 0x7F, 0x7F}, 100},
        {"sparse literal run past the input", {0x20, 0x00, 0x00, 0x00, 0x08, 0x87, 0x01, 0x02}, 100},
        {"sparse input ending before the declared length", cut(sparse, sparse.size() / 2), 8192},
        {"sparse zero runs short of the declared length", {0x20, 0x00, 0x00, 0x00, 0x40, 0x00}, 100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_FALSE(DecompressExact(c.bytes, c.capacity, &out));
    }
}

// ---- threads and allocation -------------------------------------------------

int CompressLoop(void* argument) {
    std::atomic<int>* failures = static_cast<std::atomic<int>*>(argument);
    const std::vector<Algorithm> list = {{k_TypeSparse, 0}, {k_TypeZlib, 0}, {k_TypeLzma, 0}, {k_TypeSparseZlib, 0}};
    for (uint32_t round = 0; round < 6; ++round) {
        const Bytes source = MakeData(round % 2 ? Kind::Text : Kind::HalfSparse, 4096 * (1 + round % 3), round);
        CompressResult result = CompressApart(source, list);
        Bytes back;
        if (!result.ok || !DecompressExact(result.bytes, static_cast<uint32_t>(source.size()), &back) ||
            back != source)
            failures->fetch_add(1);
    }
    return 0;
}

TEST(Dispatcher, ThreadsCompressAtOnce) {
    std::atomic<int> failures{0};
    std::vector<Vestrane::Thread::ThreadRecord*> threads(8, nullptr);
    for (auto& thread : threads)
        ASSERT_TRUE(Vestrane::Thread::Create(&CompressLoop, &failures, &thread, "SComp test"));
    for (auto* thread : threads) {
        EXPECT_TRUE(Vestrane::Thread::Join(thread));
        Vestrane::Thread::Release(thread);
    }
    EXPECT_EQ(failures.load(), 0);
}

// Counts the core allocator's allocations made on this thread.
thread_local int t_allocations = 0;

bool CountAllocate(Vestrane::Memory::AllocatorLayer* layer, Vestrane::Memory::AllocatorRequest* request) {
    ++t_allocations;
    return Vestrane::Memory::PassOn(layer, request);
}

const Vestrane::Memory::AllocatorLayer kCountingLayer = {
    &kCountingLayer, nullptr, &CountAllocate, nullptr, nullptr, &CountAllocate, nullptr};

TEST(Dispatcher, ZlibOnASectorTakesNoHeapMemory) {
    const Bytes source = MakeData(Kind::Text, 4096);
    CompressApart(source, {{k_TypeZlib, 0}});  // the thread's pool is made here
    Vestrane::Memory::Free(Vestrane::Memory::Allocate(16));  // and the allocator stack built
    ASSERT_TRUE(Vestrane::Memory::PushLayer(Vestrane::Memory::ProcessStack(), &kCountingLayer));

    t_allocations = 0;
    Bytes destination(4096);
    uint32_t size = 4096;
    int needsChecksum = 0;
    const Algorithm zlib[] = {{k_TypeZlib, 1}};
    ASSERT_TRUE(Compress(destination.data(), &size, &needsChecksum, source.data(), 4096, 1, zlib));
    ASSERT_LT(size, 4096u);
    Bytes back(4096);
    uint32_t backSize = 4096;
    ASSERT_TRUE(Decompress(back.data(), &backSize, destination.data(), size));
    EXPECT_EQ(back, source);
    EXPECT_EQ(t_allocations, 0);

    // The counter sees allocations at all: LZMA's encoder does not fit the pool.
    const Algorithm lzma[] = {{k_TypeLzma, 0}};
    size = 4096;
    ASSERT_TRUE(Compress(destination.data(), &size, &needsChecksum, source.data(), 4096, 1, lzma));
    EXPECT_GT(t_allocations, 0);
}

} // namespace
