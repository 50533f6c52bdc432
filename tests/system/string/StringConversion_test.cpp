#include "system/string/StringConversion.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace String = Vestrane::String;

namespace {

TEST(ConvertUTF8ToUTF16, Table) {
    struct Case {
        const char* name;
        std::string src;
        int srcLength;  // -1: terminated
        int dstCount;
        int expectedResult;
        std::vector<char16_t> expectedUnits;
        int expectedBytesRead;
    };
    const Case kCases[] = {
        {"ascii", "ab", -1, 8, 0, {u'a', u'b', 0}, 2},
        {"four bytes to a surrogate pair", "\xF0\x9F\x98\x80", -1, 8, 0, {0xD83D, 0xDE00, 0}, 4},
        {"source ends inside a sequence", "\xE2\x82", 2, 8, -3, {}, 0},
        {"source ends after a whole sequence", "a\xE2\x82\xAC", 4, 8, -1, {u'a', 0x20AC}, 4},
        {"above U+10FFFF", "\xF4\x90\x80\x80", -1, 8, 0, {0xFFFD, 0}, 4},
        {"overlong form decodes", "\xC0\xAF", -1, 8, 0, {0x002F, 0}, 2},
        {"stray continuation byte", "\x80", -1, 8, 0, {0x0080, 0}, 1},
        {"five-byte form", "\xF8\x88\x80\x80\x80", -1, 8, 0, {0xFFFD, 0}, 5},
        {"six-byte form (sum beyond 32 bits)", "\xFD\xBF\xBF\xBF\xBF\xBF", -1, 8, 0, {0xFFFD, 0}, 6},
        {"encoded surrogate decodes", "\xED\xA0\x80", -1, 8, 0, {0xD800, 0}, 3},
        {"no room for the terminator", "ab", -1, 2, 1, {u'a', u'b'}, 2},
        {"no room for both halves of a pair", "a\xF0\x9F\x98\x80", -1, 2, 1, {u'a'}, 1},
        {"no room at all", "a", -1, 0, 1, {}, 0},
        {"terminator inside the bounds", std::string("a\0b", 3), 3, 8, 0, {u'a', 0}, 1},
        {"terminator cuts a sequence short", "x\xE2", -1, 8, -3, {u'x'}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<char16_t> dst(8, 0x7777);
        int written = -99;
        int read = -99;
        EXPECT_EQ(c.expectedResult,
                  String::ConvertUTF8ToUTF16(dst.data(), c.dstCount, c.src.c_str(), c.srcLength,
                                             &written, &read));
        ASSERT_EQ(static_cast<int>(c.expectedUnits.size()), written);
        EXPECT_EQ(c.expectedUnits, std::vector<char16_t>(dst.begin(), dst.begin() + written));
        EXPECT_EQ(c.expectedBytesRead, read);
        for (int i = c.dstCount; i < 8; ++i)
            EXPECT_EQ(0x7777, dst[i]) << "unit " << i;
    }
}

TEST(ConvertUTF16ToUTF8, Table) {
    struct Case {
        const char* name;
        std::u16string src;
        int srcCount;  // -1: terminated
        int dstSize;
        int expectedResult;
        std::string expectedBytes;
        int expectedUnitsRead;
    };
    const Case kCases[] = {
        {"euro sign with terminator", u"\u20AC", -1, 8, 0, std::string("\xE2\x82\xAC\0", 4), 1},
        {"no room for the terminator", u"\u20AC", -1, 3, 1, "\xE2\x82\xAC", 1},
        {"sequence that does not fit", u"a\u20AC", -1, 3, 3, "a", 1},
        {"pair to four bytes", u"\U0001F600", -1, 8, 0, std::string("\xF0\x9F\x98\x80\0", 5), 2},
        {"pair that does not fit", u"\U0001F600", -1, 3, 4, "", 0},
        {"high surrogate without low", std::u16string{0xD83D, 0x41}, -1, 8, 0,
         std::string("\xED\xA0\xBD\x41\0", 5), 2},
        {"lone low surrogate", std::u16string{0xDC00}, -1, 8, 0, std::string("\xED\xB0\x80\0", 4), 1},
        {"high surrogate at the source end", std::u16string{0xD800}, 1, 8, -1, "", 0},
        {"source ends without terminator", u"ab", 2, 8, -1, "ab", 2},
        {"two-byte form", u"\u00E9\u07FF", -1, 8, 0, std::string("\xC3\xA9\xDF\xBF\0", 5), 2},
        {"empty output", u"a", -1, 0, 1, "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char dst[8];
        memset(dst, '#', sizeof(dst));
        int written = -99;
        int read = -99;
        EXPECT_EQ(c.expectedResult,
                  String::ConvertUTF16ToUTF8(dst, c.dstSize, c.src.c_str(), c.srcCount, &written, &read));
        EXPECT_EQ(c.expectedBytes, std::string(dst, written > 0 ? written : 0));
        EXPECT_EQ(c.expectedUnitsRead, read);
        for (int i = c.dstSize; i < 8; ++i)
            EXPECT_EQ('#', dst[i]) << "byte " << i;
    }
}

TEST(StringConversion, RoundTripOfWellFormedText) {
    const char* texts[] = {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80!",
                           "\xE4\xB8\xAD\xE6\x96\x87"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        String::UTF16Buffer wide(text);
        char back[64];
        EXPECT_EQ(0, String::WideToUTF8(back, sizeof(back), wide.data));
        EXPECT_STREQ(text, back);
        EXPECT_EQ(0, String::AnsiToUTF8(back, sizeof(back), text));
        EXPECT_STREQ(text, back);
    }
}

TEST(StringConversion, CutOutputIsTerminatedAtACharacterBoundary) {
    struct Case {
        const char* src;
        int dstSize;
        int expectedResult;
        const char* expected;
    };
    const Case kCases[] = {
        {"abc", 3, 1, "ab"},
        {"a\xE2\x82\xAC", 3, 3, "a"},  // the euro sign needs 3 bytes, only 2 left
        {"a\xE2\x82\xAC", 4, 1, "a"},  // it fits, its terminator does not
        {"a\xE2\x82\xAC", 5, 0, "a\xE2\x82\xAC"},
        {"abc", 1, 1, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.src);
        char dst[8];
        memset(dst, '#', sizeof(dst));
        String::UTF16Buffer wide(c.src);
        EXPECT_EQ(c.expectedResult, String::WideToUTF8(dst, c.dstSize, wide.data));
        EXPECT_STREQ(c.expected, dst);
        EXPECT_EQ(c.expectedResult, String::AnsiToUTF8(dst, c.dstSize, c.src));
        EXPECT_STREQ(c.expected, dst);
    }
}

TEST(UTF16Buffer, InlineUpTo300UnitsThenHeap) {
    struct Case {
        size_t length;
        bool inlineExpected;
    };
    const Case kCases[] = {{0, true}, {299, true}, {300, false}, {5000, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'x');
        String::UTF16Buffer wide(text.c_str());
        EXPECT_EQ(c.length + 1, wide.count);
        EXPECT_EQ(c.inlineExpected, wide.data == wide.inlineUnits);
        EXPECT_EQ(std::u16string(c.length, u'x'), std::u16string(wide.data));
    }

    String::UTF16Buffer none(nullptr);
    EXPECT_EQ(1u, none.count);
    EXPECT_EQ(0, none.data[0]);

    // A lead byte cut short by the end of the text: the buffer still ends
    // within its units.
    String::UTF16Buffer cut("ab\xF0");
    EXPECT_EQ(std::u16string(u"ab"), std::u16string(cut.data));
}

TEST(UTF16Buffer, CountsUnitsNotBytesAndClearsWhatFollows) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t count;  // UTF-16 units with the terminator
        bool inlineExpected;
    };
    std::string wideLetters;
    for (int i = 0; i < 200; ++i)
        wideLetters += "\xC3\xBC";  // 400 bytes, 200 units
    const Case kCases[] = {
        {"two-byte letters", "Gr\xC3\xBC\xC3\x9F" "e", 6, true},
        {"a four-byte form is two units", "\xF0\x9F\x98\x80!", 4, true},
        {"three-byte letters", "\xE4\xB8\xAD\xE6\x96\x87", 3, true},
        {"more bytes than inline units, fewer units", wideLetters, 201, true},
        {"cut short by the end", "ab\xF0", 3, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built over storage full of another pattern, so leftovers show.
        alignas(String::UTF16Buffer) unsigned char storage[sizeof(String::UTF16Buffer)];
        memset(storage, 0xAB, sizeof storage);
        String::UTF16Buffer* wide = new (storage) String::UTF16Buffer(c.text.c_str());
        EXPECT_EQ(c.count, wide->Count());
        EXPECT_EQ(c.inlineExpected, wide->Data() == wide->inlineUnits);
        EXPECT_EQ(0, wide->Data()[c.count - 1]);
        int dirty = 0;
        for (uint32_t i = c.count; i < String::UTF16Buffer::k_InlineUnits; ++i)
            dirty += wide->inlineUnits[i] != 0;
        EXPECT_EQ(0, dirty);
        wide->~UTF16Buffer();
    }
}

} // namespace
