// InlineArray: inline while the count fits, heap above it.

#include "system/memory/InlineArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace Vestrane {
namespace {

template <typename T, uint32_t N>
void FillCounting(InlineArray<T, N>& array) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(array.Data());
    for (size_t i = 0; i < array.Count() * sizeof(T); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
}

template <typename T, uint32_t N>
bool KeepsCounting(const InlineArray<T, N>& array, uint32_t count) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(array.Data());
    for (size_t i = 0; i < count * sizeof(T); ++i)
        if (bytes[i] != static_cast<uint8_t>(i * 7 + 1))
            return false;
    return true;
}

TEST(InlineArray, ResizeOfBytesWith1024Inline) {
    struct Case {
        const char* name;
        uint32_t from;
        uint32_t to;
        bool inlineAfter;
    };
    const Case kCases[] = {
        {"heap back to inline keeps the first bytes", 2000, 500, true},
        {"inline to heap copies the bytes", 500, 2000, false},
        {"heap to a larger heap block", 2000, 3000, false},
        {"heap to a smaller heap block", 3000, 2000, false},
        {"exactly the inline capacity", 2000, 1024, true},
        {"one above it", 1024, 1025, false},
        {"to nothing", 2000, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InlineArray<uint8_t, 1024> array(c.from);
        EXPECT_EQ(array.IsInline(), c.from <= 1024);
        FillCounting(array);
        array.Resize(c.to);
        EXPECT_EQ(array.Count(), c.to);
        EXPECT_EQ(array.IsInline(), c.inlineAfter);
        EXPECT_TRUE(KeepsCounting(array, c.from < c.to ? c.from : c.to));
        array.Data()[0 + (c.to ? c.to - 1 : 0)] = 1;  // the whole count is usable (ASan)
    }
}

TEST(InlineArray, ResizeToTheSameCountAboveInlineKeepsTheBlock) {
    InlineArray<uint8_t, 1024> array(2000);
    uint8_t* block = array.Data();
    array.Resize(2000);
    EXPECT_EQ(array.Data(), block);
}

TEST(InlineArray, TheOtherVariants) {
    {
        SCOPED_TRACE("bytes, 20480 inline: inline up to and including 20480");
        InlineArray<uint8_t, 20480> full(20480);
        EXPECT_TRUE(full.IsInline());
        InlineArray<uint8_t, 20480> over(20481);
        EXPECT_FALSE(over.IsInline());
        over.Data()[20480] = 1;
    }
    {
        SCOPED_TRACE("bytes, 4096 inline: default construction holds the inline buffer");
        InlineArray<uint8_t, 4096> array;
        EXPECT_EQ(array.Count(), 4096u);
        EXPECT_TRUE(array.IsInline());
        array.Data()[4095] = 1;
        FillCounting(array);
        array.Resize(5000);
        EXPECT_FALSE(array.IsInline());
        EXPECT_TRUE(KeepsCounting(array, 4096));
    }
    {
        SCOPED_TRACE("bytes, 16384 inline");
        InlineArray<uint8_t, 16384> array(0);
        array.Resize(16384);
        EXPECT_TRUE(array.IsInline());
        std::memset(array.Data(), 0x5a, array.Count());
        array.Resize(16385);
        EXPECT_FALSE(array.IsInline());
        EXPECT_EQ(array.Data()[16383], 0x5a);
    }
    {
        SCOPED_TRACE("bytes, no inline storage: resize to 0 frees it");
        InlineArray<uint8_t, 0> array;
        EXPECT_EQ(array.Data(), nullptr);
        array.Resize(10);
        ASSERT_NE(array.Data(), nullptr);
        FillCounting(array);
        array.Resize(20);
        EXPECT_TRUE(KeepsCounting(array, 10));
        array.Resize(0);
        EXPECT_EQ(array.Data(), nullptr);
        EXPECT_EQ(array.Count(), 0u);
    }
    {
        SCOPED_TRACE("16-bit units, no inline storage: null for a count of 0");
        InlineArray<char16_t, 0> empty(0);
        EXPECT_EQ(empty.Data(), nullptr);
        InlineArray<char16_t, 0> units(300);
        ASSERT_NE(units.Data(), nullptr);
        units[299] = u'x';
    }
    {
        SCOPED_TRACE("16-byte entries, one inline");
        struct Entry {
            uint64_t a, b;
        };
        static_assert(sizeof(Entry) == 16, "");
        InlineArray<Entry, 1> entries;
        EXPECT_EQ(entries.Count(), 1u);
        entries[0] = {1, 2};
        entries.Resize(3);
        EXPECT_FALSE(entries.IsInline());
        EXPECT_EQ(entries[0].b, 2u);
        entries[2] = {5, 6};
        entries.Resize(1);
        EXPECT_TRUE(entries.IsInline());
        EXPECT_EQ(entries[0].a, 1u);
    }
}

} // namespace
} // namespace Vestrane
