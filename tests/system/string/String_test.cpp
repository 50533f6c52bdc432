#include "system/string/String.h"

#include "system/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace String = Vestrane::String;

namespace {

TEST(StringCopy, BoundsAndNulls) {
    struct Case {
        const char* name;
        const char* src;
        int dstSize;
        int expectedResult;
        const char* expectedText;  // null: the buffer is untouched
    };
    const Case kCases[] = {
        {"cut to size - 1", "abc", 3, 2, "ab"},
        {"fits exactly", "abc", 4, 3, "abc"},
        {"size 1 gives empty", "abc", 1, 0, ""},
        {"size 0 writes nothing", "abc", 0, 0, nullptr},
        {"negative size writes nothing", "abc", -5, 0, nullptr},
        {"null src gives empty", nullptr, 8, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char buffer[8];
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(c.expectedResult, String::Copy(buffer, c.src, c.dstSize));
        if (c.expectedText) {
            EXPECT_STREQ(c.expectedText, buffer);
        } else {
            EXPECT_EQ('#', buffer[0]);
        }
        // Never past dstSize.
        for (int i = c.dstSize > 0 ? c.dstSize : 0; i < 8; ++i)
            EXPECT_EQ('#', buffer[i]) << "byte " << i;
    }
    EXPECT_EQ(0, String::Copy(nullptr, "abc", 8));
}

TEST(StringAppend, BoundsAndNulls) {
    struct Case {
        const char* name;
        const char* initial;  // null: a buffer of '#' without any NUL
        const char* src;
        int dstSize;
        int expectedResult;
        const char* expectedText;
    };
    const Case kCases[] = {
        {"fits", "ab", "cd", 8, 4, "abcd"},
        {"cut at the buffer's end", "ab", "cdefgh", 5, 4, "abcd"},
        {"null src appends nothing", "ab", nullptr, 8, 2, "ab"},
        {"full buffer stays", "abcd", "x", 5, 4, "abcd"},
        {"no NUL within dstSize", nullptr, "x", 6, 6, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char buffer[8];
        memset(buffer, '#', sizeof(buffer));
        if (c.initial)
            strcpy(buffer, c.initial);
        EXPECT_EQ(c.expectedResult, String::Append(buffer, c.src, c.dstSize));
        if (c.expectedText)
            EXPECT_STREQ(c.expectedText, buffer);
        else
            EXPECT_EQ(0, memcmp(buffer, "########", 8));
    }
}

TEST(StringCompare, OrderEqualityAndNulls) {
    static const char kSame[] = "same";
    struct Case {
        const char* a;
        const char* b;
        int compare;
        bool equal;
        bool equalNoCase;
    };
    const Case kCases[] = {
        {nullptr, "", -1, false, false},
        {"", nullptr, 1, false, false},
        {nullptr, nullptr, 0, false, false},
        {kSame, kSame, 0, true, true},
        {"abc", "abd", -1, false, false},
        {"abd", "abc", 1, false, false},
        {"ab", "abc", -1, false, false},
        {"\x80", "a", 1, false, false},  // unsigned bytes
        {"Hello", "hELLO", -1, false, true},
        {"\xC4", "\xE4", -1, false, false},  // no case mapping above 0x7F
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)"));
        EXPECT_EQ(c.compare, String::Compare(c.a, c.b));
        EXPECT_EQ(c.equal, String::Equal(c.a, c.b));
        EXPECT_EQ(c.equalNoCase, String::EqualNoCase(c.a, c.b));
    }
}

TEST(StringStartsWith, PrefixesWithinALimit) {
    // The header line is not terminated: only its first `limit` bytes count.
    const char header[] = {'H', 'T', 'T', 'P', '/'};
    struct Case {
        const char* s;
        const char* prefix;
        int limit;
        bool exact;
        bool noCase;
    };
    const Case kCases[] = {
        {"http://host", "http://", 0x7fffffff, true, true},
        {"HTTPS://host", "https://", 0x7fffffff, false, true},
        {"http", "http://", 0x7fffffff, false, false},  // s ends first
        {"anything", "", 0x7fffffff, true, true},
        {"", "", 0, true, true},
        {header, "HTTP/", 5, true, true},
        {header, "HTTP/", 4, false, false},  // the limit cuts the prefix
        {"\\\\?\\C:\\x", "\\\\?\\", 0x7fffffff, true, true},
        {"\xC4" "b", "\xE4", 0x7fffffff, false, false},  // letters above ASCII keep their case
        {nullptr, "a", 10, false, false},
        {"a", nullptr, 10, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.prefix ? c.prefix : "(null)");
        EXPECT_EQ(c.exact, String::StartsWith(c.s, c.prefix, c.limit));
        EXPECT_EQ(c.noCase, String::StartsWithNoCase(c.s, c.prefix, c.limit));
    }
}

TEST(StringToLower, AsciiOnly) {
    char text[] = "MiXeD \xC4 Path/FILE.KPT";
    String::ToLower(text);
    EXPECT_STREQ("mixed \xC4 path/file.kpt", text);
    String::ToLower(nullptr);
}

TEST(StringLength, NullIsZero) {
    EXPECT_EQ(0, String::Length(nullptr));
    EXPECT_EQ(3, String::Length("abc"));
}

TEST(StringFind, Searches) {
    const char* text = "a/b\\c.d/e";
    const char* mixed = "ab/c//";
    const char* withNul = "ab\0c";
    struct Case {
        const char* name;
        const char* base;
        const char* found;
        int expectedOffset;  // -1: null
    };
    const Case kCases[] = {
        {"FindAny first of set", text, String::FindAny(text, "\\.", 100), 3},
        {"FindAny within maxLength", text, String::FindAny(text, ".", 5), -1},
        {"FindAny empty set", text, String::FindAny(text, "", 100), -1},
        {"FindAny empty string", text, String::FindAny("", "a", 100), -1},
        {"FindAny maxLength 0", text, String::FindAny(text, "a", 0), -1},
        {"FindAny null set", text, String::FindAny(text, nullptr, 100), -1},
        {"Find", text, String::Find(text, '/', 100), 1},
        {"Find stops at maxLength", text, String::Find(text, 'e', 8), -1},
        {"Find stops at NUL", withNul, String::Find(withNul, 'c', 4), -1},
        {"FindLast", text, String::FindLast(text, '/', 100), 7},
        {"FindLast within maxLength", text, String::FindLast(text, '/', 7), 1},
        {"FindLast stops at NUL", withNul, String::FindLast(withNul, 'c', 4), -1},
        {"FindLastSeparator either kind for '/'", text, String::FindLastSeparator(text, '/', 100), 7},
        {"FindLastSeparator either kind for '\\'", text, String::FindLastSeparator(text, '\\', 6), 3},
        {"FindLastSeparator non-separator", mixed, String::FindLastSeparator(mixed, 'x', 100), 3},
        {"FindSubstring", text, String::FindSubstring(text, "c.d", 100), 4},
        {"FindSubstring must fit in maxLength", text, String::FindSubstring(text, "c.d", 6), -1},
        {"FindSubstring ends at maxLength", text, String::FindSubstring(text, "c.d", 7), 4},
        {"FindSubstring longer than text", text, String::FindSubstring("ab", "abc", 100), -1},
        {"FindSubstring empty search", text, String::FindSubstring(text, "", 100), 0},
        {"SafeFindSubstring null", text, String::SafeFindSubstring(nullptr, "a", 100), -1},
        {"SafeFindSubstring null search", text, String::SafeFindSubstring(text, nullptr, 100), -1},
        {"SafeFind null", text, String::SafeFind(nullptr, 'a', 100), -1},
        {"SafeFind NUL", text, String::SafeFind(text, '\0', 100), -1},
        {"SafeFind", text, String::SafeFind(text, 'e', 100), 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.expectedOffset < 0) {
            EXPECT_EQ(nullptr, c.found);
        } else {
            ASSERT_NE(nullptr, c.found);
            EXPECT_EQ(c.expectedOffset, c.found - c.base);
        }
    }
}

TEST(StringFindDeathTest, NullStringAsserts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(String::FindSubstring(static_cast<const char*>(nullptr), "a", 10),
                 "String\\.cpp\\(363\\) : Assertion failed: string");
    EXPECT_DEATH(String::FindSubstring("a", nullptr, 10),
                 "String\\.cpp\\(364\\) : Assertion failed: search");
    EXPECT_DEATH(String::Find(static_cast<const char*>(nullptr), 'a', 10),
                 "String\\.cpp\\(430\\) : Assertion failed: string");
    EXPECT_DEATH(String::FindLast(static_cast<const char*>(nullptr), 'a', 10),
                 "String\\.cpp\\(450\\) : Assertion failed: string");
}

TEST(StringDuplicate, CopiesThroughTheAllocator) {
    char* copy = String::Duplicate("hello", __FILE__, __LINE__);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("hello", copy);
    EXPECT_EQ(6u, Vestrane::Memory::GetSize(copy));
    Vestrane::Memory::Free(copy);

    EXPECT_EQ(nullptr, VESTRANE_STRING_DUPLICATE(nullptr));
}

} // namespace
