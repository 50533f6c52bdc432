#include "packages/kapta/SCompExplode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/ImplodeEncoder.h"
#include "packages/kapta/SComp.h"

namespace {

using namespace System_SComp;
using Bytes = std::vector<uint8_t>;
using KaptaTest::Imploder;

const Bytes kKnownStream = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F};
const char kKnownText[] = "AIAIAIAIAIAIA";

// Runs the type 0x08 adaptor into a heap block of exactly `capacity` bytes.
bool ExplodeInto(const Bytes& stream, uint32_t capacity, Bytes* out) {
    Bytes compressed = {k_TypeImplode};
    compressed.insert(compressed.end(), stream.begin(), stream.end());
    std::unique_ptr<uint8_t[]> destination(new uint8_t[capacity]);
    uint32_t size = capacity;
    if (!Decompress(destination.get(), &size, compressed.data(), static_cast<uint32_t>(compressed.size())))
        return false;
    out->assign(destination.get(), destination.get() + size);
    return true;
}

struct Collected {
    const Bytes* stream;
    bool handedOut;
    Bytes output;
};

uint32_t Pull(void* context, const uint8_t** data) {
    Collected* c = static_cast<Collected*>(context);
    if (c->handedOut)
        return 0;
    c->handedOut = true;
    *data = c->stream->data();
    return static_cast<uint32_t>(c->stream->size());
}

bool Push(void* context, const uint8_t* data, uint32_t length) {
    static_cast<Collected*>(context)->output.insert(static_cast<Collected*>(context)->output.end(), data,
                                                    data + length);
    return true;
}

int RunExplode(const Bytes& stream, Bytes* out = nullptr) {
    Collected c{&stream, false, {}};
    int result = Explode(&Pull, &c, &Push, &c);
    if (out != nullptr)
        *out = c.output;
    return result;
}

// ---- tests ---------------------------------------------------------------

TEST(Explode, FixedCodesAreCompletePrefixCodes) {
    struct Table {
        const char* name;
        const uint8_t* lengths;
        int symbols;
        uint32_t crc;  // CRC-32 of the lengths, taken from the format's published tables
    };
    const Table kTables[] = {{"literals", ExplodeLiteralLengths(), 256, 0x3729C207u},
                             {"lengths", ExplodeLengthCodeLengths(), 16, 0x7EF88548u},
                             {"distances", ExplodeDistanceCodeLengths(), 64, 0x60C427C6u}};
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.name);
        // Kraft sum in units of 2^-13: exactly 1 for a complete code.
        uint32_t sum = 0;
        for (int s = 0; s < t.symbols; ++s) {
            ASSERT_GE(t.lengths[s], 2);
            ASSERT_LE(t.lengths[s], 13);
            sum += 1u << (13 - t.lengths[s]);
        }
        EXPECT_EQ(sum, 1u << 13);
        // A complete code can still hold a copying slip (two lengths swapped).
        EXPECT_EQ(crc32(0, t.lengths, t.symbols), t.crc);
    }
    EXPECT_EQ(ExplodeLiteralLengths()[32], 4);   // the space: the shortest literal code
    EXPECT_EQ(ExplodeLiteralLengths()[26], 13);  // the only 13-bit code below 128
}

TEST(Explode, KnownAnswer) {
    Bytes out;
    EXPECT_EQ(RunExplode(kKnownStream, &out), k_ExplodeDone);
    EXPECT_EQ(std::string(out.begin(), out.end()), kKnownText);
    ASSERT_TRUE(ExplodeInto(kKnownStream, 13, &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), kKnownText);
    // The encoder here writes the same stream.
    Imploder imploder(false, 4);
    imploder.Literal('A');
    imploder.Literal('I');
    imploder.Match(11, 2);
    EXPECT_EQ(imploder.Finish(), kKnownStream);
}

TEST(Explode, Results) {
    Imploder tooFar(false, 4);
    tooFar.Literal('x');
    tooFar.Match(3, 2);  // one byte before the start
    Imploder tooFarShort(false, 6);
    tooFarShort.Match(2, 1);
    struct Case {
        const char* name;
        Bytes stream;
        int result;
    };
    Bytes badMode = kKnownStream, badDictionary = kKnownStream, smallDictionary = kKnownStream;
    badMode[0] = 2;
    badDictionary[1] = 7;
    smallDictionary[1] = 3;
    const Case kCases[] = {
        {"truncated", Bytes(kKnownStream.begin(), kKnownStream.end() - 1), k_ExplodeInputEnded},
        {"only the header", Bytes(kKnownStream.begin(), kKnownStream.begin() + 2), k_ExplodeInputEnded},
        {"empty", Bytes{}, k_ExplodeInputEnded},
        {"literal mode 2", badMode, k_ExplodeBadLiteralMode},
        {"dictionary bits 7", badDictionary, k_ExplodeBadDictionary},
        {"dictionary bits 3", smallDictionary, k_ExplodeBadDictionary},
        {"distance before the start", tooFar.Finish(), k_ExplodeDistanceTooFar},
        {"first item a match", tooFarShort.Finish(), k_ExplodeDistanceTooFar},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunExplode(c.stream), c.result);
        Bytes out;
        EXPECT_FALSE(ExplodeInto(c.stream, 100, &out));
    }
}

TEST(Explode, OutputPastTheCapacityIsRefused) {
    Bytes out;
    for (uint32_t capacity : {5u, 12u}) {
        SCOPED_TRACE(capacity);
        EXPECT_FALSE(ExplodeInto(kKnownStream, capacity, &out));
    }
    // Refused by the output function: result 1.
    Collected c{&kKnownStream, false, {}};
    auto refuse = [](void*, const uint8_t*, uint32_t) { return false; };
    EXPECT_EQ(Explode(&Pull, &c, refuse, &c), k_ExplodeOutputRefused);
}

// Streams in both literal modes and every dictionary size, longer than the
// window, with matches of every length class reaching as far back as allowed.
TEST(Explode, EncodedStreamsDecodeExactly) {
    for (bool coded : {false, true}) {
        for (int dictionaryBits = 4; dictionaryBits <= 6; ++dictionaryBits) {
            SCOPED_TRACE(std::string(coded ? "coded" : "plain") + " literals, dictionary bits " +
                         std::to_string(dictionaryBits));
            std::mt19937 random(dictionaryBits + (coded ? 10 : 0));
            const uint32_t longest = 64u << dictionaryBits;
            Imploder imploder(coded, dictionaryBits);
            Bytes expected;
            while (expected.size() < 20000) {
                if (expected.size() < 4 || random() % 3 == 0) {
                    uint8_t byte = static_cast<uint8_t>(random());
                    imploder.Literal(byte);
                    expected.push_back(byte);
                    continue;
                }
                uint32_t length = 2 + random() % 517;
                uint32_t reach = length == 2 ? 256 : longest;
                if (reach > expected.size())
                    reach = static_cast<uint32_t>(expected.size());
                uint32_t distance = 1 + random() % reach;
                if (random() % 8 == 0)
                    distance = reach;
                imploder.Match(length, distance);
                for (uint32_t i = 0; i < length; ++i)
                    expected.push_back(expected[expected.size() - distance]);
            }
            const Bytes stream = imploder.Finish();
            Bytes out;
            ASSERT_EQ(RunExplode(stream, &out), k_ExplodeDone);
            EXPECT_EQ(out, expected);
            ASSERT_TRUE(ExplodeInto(stream, static_cast<uint32_t>(expected.size()), &out));
            EXPECT_EQ(out, expected);
        }
    }
}

} // namespace
