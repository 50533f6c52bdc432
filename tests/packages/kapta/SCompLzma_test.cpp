#include "packages/kapta/SCompLzma.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packages/kapta/Corpus.h"
#include "packages/kapta/SComp.h"
#include "system/memory/Memory.h"

namespace {

using namespace System_SComp;
using Bytes = std::vector<uint8_t>;
using KaptaTest::Kind;
using KaptaTest::MakeData;

void* HeapAllocate(void*, size_t size) { return Vestrane::Memory::Allocate(size); }
void HeapFree(void*, void* address) { Vestrane::Memory::Free(address); }
const LzmaAllocator kHeap = {&HeapAllocate, &HeapFree, nullptr};

Bytes Encode(const Bytes& source) {
    Bytes payload(source.size() + source.size() / 2 + 64);
    uint32_t produced = 0;
    EXPECT_EQ(LzmaMemEncode(source.data(), source.size(), payload.data(), payload.size(), &produced, kHeap),
              k_LzmaEncodeDone);
    payload.resize(produced);
    return payload;
}

bool Decode(const Bytes& payload, size_t capacity, Bytes* out) {
    std::unique_ptr<uint8_t[]> destination(new uint8_t[capacity ? capacity : 1]);
    size_t produced = 99;
    bool ok = LzmaMemDecode(payload.data(), payload.size(), destination.get(), capacity, &produced, kHeap);
    out->assign(destination.get(), destination.get() + (ok ? produced : 0));
    return ok;
}

TEST(LzmaGlue, PayloadHeader) {
    struct Case {
        size_t size;
        Bytes properties;  // bytes 1-5
    };
    const Case kCases[] = {
        {1, {0x5D, 0x02, 0x00, 0x00, 0x00}},
        {5000, {0x5D, 0x00, 0x20, 0x00, 0x00}},
        {4096, {0x5D, 0x00, 0x20, 0x00, 0x00}},
        {4095, {0x5D, 0x00, 0x10, 0x00, 0x00}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        const Bytes payload = Encode(MakeData(Kind::Text, c.size));
        ASSERT_GT(payload.size(), k_LzmaHeaderSize);
        EXPECT_EQ(payload[0], 0);
        EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 6), c.properties);
        uint64_t length = 0;
        for (int i = 0; i < 8; ++i)
            length |= static_cast<uint64_t>(payload[6 + i]) << (8 * i);
        EXPECT_EQ(length, c.size);
    }
    struct Dictionary {
        uint64_t size;
        uint32_t dictionary;
    };
    const Dictionary kDictionaries[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 8}, {65535, 65536}, {65536, 131072},
                                        {(1u << 25) - 1, 1u << 25}, {1u << 25, 1u << 26}, {1ull << 40, 1u << 26}};
    for (const Dictionary& d : kDictionaries) {
        SCOPED_TRACE(d.size);
        EXPECT_EQ(LzmaDictionarySize(d.size), d.dictionary);
    }
}

TEST(LzmaGlue, RoundTripsUpToOneMebibyte) {
    const size_t kSizes[] = {1, 2, 100, 4096, 65537, 1u << 20};
    for (size_t size : kSizes) {
        for (Kind kind : {Kind::Text, Kind::Random, Kind::HalfSparse}) {
            if (size == (1u << 20) && kind != Kind::HalfSparse)
                continue;  // one large case is enough
            SCOPED_TRACE(std::to_string(size) + " " + KaptaTest::KindName(kind));
            const Bytes source = MakeData(kind, size, 7);
            Bytes back;
            ASSERT_TRUE(Decode(Encode(source), size, &back));
            EXPECT_EQ(back, source);
        }
    }
}

TEST(LzmaGlue, OutputThatDoesNotFitIsReportedAsSuch) {
    const Bytes source = MakeData(Kind::Random, 4096);
    Bytes payload(4000);
    uint32_t produced = 0;
    EXPECT_EQ(LzmaMemEncode(source.data(), source.size(), payload.data(), payload.size(), &produced, kHeap),
              k_LzmaEncodeNoRoom);
    EXPECT_EQ(LzmaMemEncode(source.data(), source.size(), payload.data(), 10, &produced, kHeap), k_LzmaEncodeNoRoom);
}

TEST(LzmaGlue, BadPayloadsFail) {
    const Bytes source = MakeData(Kind::Text, 3000);
    const Bytes good = Encode(source);
    auto with = [&](size_t index, uint8_t value) {
        Bytes bytes = good;
        bytes[index] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case kCases[] = {
        {"first byte not 0", with(0, 1)},
        {"13 bytes", Bytes(good.begin(), good.begin() + 13)},
        {"property byte 225", with(1, 225)},
        {"property byte 255", with(1, 255)},
        {"truncated stream", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"header only", Bytes(good.begin(), good.begin() + 14)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_FALSE(Decode(c.payload, source.size(), &out));
    }
    // The largest literal context (lc 8, lp 4) is refused or decoded within
    // bounds, never a crash: 0xE0 = lc 8 lp 4 pb 4 is the last valid byte.
    Bytes wide = with(1, 224);
    Bytes out;
    Decode(wide, source.size(), &out);
}

// ---- liblzma as the peer ------------------------------------------------------

// Our payload from byte 1 on is a ".lzma" file: properties, the length, a stream.
TEST(LzmaPeer, LiblzmaDecodesOurPayloads) {
    for (size_t size : {size_t(1), size_t(5000), size_t(70000)}) {
        SCOPED_TRACE(size);
        const Bytes source = MakeData(Kind::HalfSparse, size, 11);
        const Bytes payload = Encode(source);
        lzma_stream stream = LZMA_STREAM_INIT;
        ASSERT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
        Bytes out(size + 16);
        stream.next_in = payload.data() + 1;
        stream.avail_in = payload.size() - 1;
        stream.next_out = out.data();
        stream.avail_out = out.size();
        EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
        out.resize(stream.total_out);
        lzma_end(&stream);
        EXPECT_EQ(out, source);
    }
}

TEST(LzmaPeer, WeDecodeLiblzmaStreamsAtTheExactCapacity) {
    for (size_t size : {size_t(300), size_t(4096), size_t(100000)}) {
        SCOPED_TRACE(size);
        const Bytes source = MakeData(Kind::Text, size, 13);
        lzma_options_lzma options;
        ASSERT_FALSE(lzma_lzma_preset(&options, 6));
        lzma_stream stream = LZMA_STREAM_INIT;
        ASSERT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
        Bytes encoded(size + size / 2 + 128);
        stream.next_in = source.data();
        stream.avail_in = source.size();
        stream.next_out = encoded.data();
        stream.avail_out = encoded.size();
        ASSERT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
        encoded.resize(stream.total_out);
        lzma_end(&stream);

        // Type byte, the filter byte 0, then liblzma's header and stream
        // (whose length field is "unknown" and which ends in a marker).
        Bytes compressed = {k_TypeLzma, 0};
        compressed.insert(compressed.end(), encoded.begin(), encoded.end());
        std::unique_ptr<uint8_t[]> destination(new uint8_t[size]);
        uint32_t produced = static_cast<uint32_t>(size);
        ASSERT_TRUE(Decompress(destination.get(), &produced, compressed.data(),
                               static_cast<uint32_t>(compressed.size())));
        EXPECT_EQ(Bytes(destination.get(), destination.get() + produced), source);
    }
}

} // namespace
