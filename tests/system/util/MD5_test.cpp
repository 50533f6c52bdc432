#include "system/util/MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vestrane::Util;

std::string Hex(const uint8_t digest[16]) {
    char text[33];
    EXPECT_TRUE(MD5::ToHex(digest, text, sizeof text));
    return text;
}

std::string HexOf(const std::string& data) {
    uint8_t digest[16];
    MD5::Compute(digest, data.data(), data.size());
    return Hex(digest);
}

TEST(MD5, KnownAnswers) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case kCases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input.substr(0, 64));
        EXPECT_EQ(HexOf(c.input), c.digest);
    }
}

// The padding crosses a block boundary between 55 and 56 bytes and the
// buffered tail between 63 and 65; feeding in any pieces must not matter.
TEST(MD5, PiecewiseUpdateMatchesOneShot) {
    const size_t kLengths[] = {55, 56, 63, 64, 65, 127, 128, 129, 1000};
    const size_t kPieces[] = {1, 3, 63, 64, 65};
    for (size_t length : kLengths) {
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(i * 131 + 7);
        uint8_t expected[16];
        MD5::Compute(expected, data.data(), data.size());
        for (size_t piece : kPieces) {
            SCOPED_TRACE("length " + std::to_string(length) + " piece " + std::to_string(piece));
            MD5::MD5Context context;
            MD5::Init(&context);
            for (size_t at = 0; at < length; at += piece) {
                MD5::Update(&context, data.data() + at, std::min(piece, length - at));
                MD5::Update(&context, data.data(), 0);
            }
            uint8_t digest[16];
            MD5::Final(&context, digest);
            EXPECT_EQ(Hex(digest), Hex(expected));
        }
    }
}

TEST(MD5, ToHexNeedsRoomForTheTerminator) {
    uint8_t digest[16];
    MD5::Compute(digest, "", 0);
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_FALSE(MD5::ToHex(digest, buffer, 32));
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    EXPECT_TRUE(MD5::ToHex(digest, buffer, 33));
    EXPECT_STREQ(buffer, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(MD5, FromHex) {
    uint8_t empty[16];
    MD5::Compute(empty, "", 0);
    struct Case {
        const char* text;
        bool changes;
        const char* expected;  // hex of the digest afterwards
    };
    const Case kCases[] = {
        {"d41d8cd98f00b204e9800998ecf8427e", true, "D41D8CD98F00B204E9800998ECF8427E"},
        {"D41D8CD98F00B204E9800998ECF8427E", true, "D41D8CD98F00B204E9800998ECF8427E"},
        {"zz1d8cd98f00b204e9800998ecf842Gg", true, "001D8CD98F00B204E9800998ECF84200"},
        {"d41d8cd98f00b204e9800998ecf8427", false, nullptr},   // 31 characters
        {"d41d8cd98f00b204e9800998ecf8427e0", false, nullptr}, // 33 characters
        {nullptr, false, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        uint8_t digest[16];
        std::memset(digest, 0xA5, sizeof digest);
        MD5::FromHex(digest, c.text);
        if (c.changes)
            EXPECT_EQ(Hex(digest), c.expected);
        else
            EXPECT_EQ(Hex(digest), "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5");
    }
    uint8_t parsed[16];
    MD5::FromHex(parsed, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(MD5::Equal(parsed, empty));
}

TEST(MD5, CompareOrdersByFirstDifferingByteUnsigned) {
    struct Case {
        int index;
        uint8_t a, b;
        bool aFirst;
    };
    const Case kCases[] = {
        {0, 0x7F, 0x80, true},  // negative if bytes were taken as signed
        {0, 0x80, 0x7F, false},
        {7, 0xFF, 0xFE, false},
        {15, 0x01, 0xFF, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.index);
        uint8_t a[16] = {}, b[16] = {};
        a[c.index] = c.a;
        b[c.index] = c.b;
        if (c.index < 15) {  // a later difference the other way must not count
            a[15] = c.aFirst ? 0xFF : 0x00;
            b[15] = c.aFirst ? 0x00 : 0xFF;
        }
        int result = MD5::Compare(a, b);
        EXPECT_EQ(result < 0, c.aFirst);
        EXPECT_NE(result, 0);
        EXPECT_EQ(MD5::Compare(a, a), 0);
        EXPECT_TRUE(MD5::Equal(a, a));
        EXPECT_FALSE(MD5::Equal(a, b));
    }
}

} // namespace
