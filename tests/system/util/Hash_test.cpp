#include "system/util/Hash.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using namespace Vestrane::Util;

TEST(FNV1aNoCase, KnownAnswersAndCaseFolding) {
    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case kCases[] = {
        {nullptr, 0x811C9DC5u},
        {"", 0x811C9DC5u},
        {"abc", 0x5C842F6Bu},
        {"ABC", 0x5C842F6Bu},
        {"aBc", 0x5C842F6Bu},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(FNV1aNoCaseString(c.text), c.hash);
        if (c.text != nullptr) {
            EXPECT_EQ(FNV1aNoCase(c.text, std::strlen(c.text)), c.hash);
        }
    }
    // Only ASCII letters fold; the byte after 'Z' and bytes above 0x7F stay as they are.
    EXPECT_NE(FNV1aNoCaseString("["), FNV1aNoCaseString("{"));
    EXPECT_NE(FNV1aNoCaseString("\xE9"), FNV1aNoCaseString("\xC9"));
    // The length form reads past an embedded NUL.
    EXPECT_NE(FNV1aNoCase("a\0b", 3), FNV1aNoCaseString("a"));
}

TEST(HashLittle2, PublishedVectors) {
    const char kFourScore[] = "Four score and seven years ago";
    struct Case {
        const char* key;
        uint32_t primaryIn, secondaryIn;
        uint32_t primaryOut, secondaryOut;
    };
    const Case kCases[] = {
        {"", 0, 0, 0xDEADBEEFu, 0xDEADBEEFu},
        {"", 0, 0xDEADBEEFu, 0xBD5B7DDEu, 0xDEADBEEFu},
        {"", 0xDEADBEEFu, 0xDEADBEEFu, 0x9C093CCDu, 0xBD5B7DDEu},
        {kFourScore, 0, 0, 0x17770551u, 0xCE7226E6u},
        {kFourScore, 0, 1, 0xE3607CAEu, 0xBD371DE4u},
        {kFourScore, 1, 0, 0xCD628161u, 0x6CBEA4B3u},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.primaryIn) + "," +
                     std::to_string(c.secondaryIn));
        uint32_t primary = c.primaryIn, secondary = c.secondaryIn;
        HashLittle2(c.key, std::strlen(c.key), &primary, &secondary);
        EXPECT_EQ(primary, c.primaryOut);
        EXPECT_EQ(secondary, c.secondaryOut);
    }
}

// Keys end shift bytes before a protected page (shift 0: the key's last byte
// is the last readable one, so any read past the end faults); the starts take
// every alignment. Every placement must give the result of an aligned copy.
TEST(HashLittle2, SameResultAtEveryAlignmentWithoutReadingPastTheEnd) {
    const long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t* guard = static_cast<uint8_t*>(map) + page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);

    for (size_t length = 0; length <= 40; ++length) {
        alignas(16) uint8_t aligned[48];
        for (size_t i = 0; i < length; ++i)
            aligned[i] = static_cast<uint8_t>(0x31 + i * 7);
        uint32_t expectedPrimary = 0x1234, expectedSecondary = 0x5678;
        HashLittle2(aligned, length, &expectedPrimary, &expectedSecondary);
        // The start takes all four alignments.
        for (size_t shift = 0; shift < 4; ++shift) {
            SCOPED_TRACE("length " + std::to_string(length) + " shift " + std::to_string(shift));
            uint8_t* key = guard - length - shift;
            std::memcpy(key, aligned, length);
            std::memset(key + length, 0xEE, shift);  // bytes after the key must not count
            uint32_t primary = 0x1234, secondary = 0x5678;
            HashLittle2(key, length, &primary, &secondary);
            EXPECT_EQ(primary, expectedPrimary);
            EXPECT_EQ(secondary, expectedSecondary);
        }
    }
    munmap(map, 2 * page);
}

} // namespace
