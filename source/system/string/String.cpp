#include "system/string/String.h"

#include "system/debug/Assert.h"
#include "system/memory/Memory.h"
#include "system/string/Path.h"

#include <cstring>

namespace Vestrane {
namespace String {

namespace {

const char* const k_SourceFile = "source/system/string/String.cpp";

inline unsigned char LowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Length of s, looking at no more than limit characters (limit <= 0: 0).
inline int BoundedLength(const char* s, int limit) {
    if (limit <= 0)
        return 0;
    return static_cast<int>(strnlen(s, static_cast<size_t>(limit)));
}

} // namespace

int Length(const char* s) {
    return s ? static_cast<int>(strlen(s)) : 0;
}

int Copy(char* dst, const char* src, int dstSize) {
    if (!dst || dstSize <= 0)
        return 0;
    if (!src) {
        dst[0] = '\0';
        return 0;
    }
    int count = 0;
    while (count < dstSize - 1 && src[count] != '\0') {
        dst[count] = src[count];
        ++count;
    }
    dst[count] = '\0';
    return count;
}

int Append(char* dst, const char* src, int dstSize) {
    if (!dst || dstSize <= 0)
        return 0;
    int length = BoundedLength(dst, dstSize);
    if (length == dstSize)
        return dstSize;
    if (!src)
        return length;
    return length + Copy(dst + length, src, dstSize - length);
}

bool Equal(const char* a, const char* b) {
    if (!a || !b)
        return false;
    return strcmp(a, b) == 0;
}

int Compare(const char* a, const char* b) {
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    int result = strcmp(a, b);  // strcmp compares as unsigned char
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool EqualNoCase(const char* a, const char* b) {
    if (!a || !b)
        return false;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        if (LowerAscii(*x) != LowerAscii(*y))
            return false;
        if (*x == '\0')
            return true;
    }
}

namespace {

template <bool ignoreCase>
bool BeginsWith(const char* s, const char* prefix, int maxLength) {
    if (!s || !prefix)
        return false;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(prefix);
    for (int i = 0; y[i] != '\0'; ++i) {
        if (i >= maxLength)
            return false;
        if (ignoreCase ? LowerAscii(x[i]) != LowerAscii(y[i]) : x[i] != y[i])
            return false;  // also where s ends first: its NUL differs from the prefix
    }
    return true;
}

} // namespace

bool StartsWith(const char* s, const char* prefix, int maxLength) {
    return BeginsWith<false>(s, prefix, maxLength);
}

bool StartsWithNoCase(const char* s, const char* prefix, int maxLength) {
    return BeginsWith<true>(s, prefix, maxLength);
}

void ToLower(char* s) {
    if (!s)
        return;
    for (; *s; ++s)
        *s = static_cast<char>(LowerAscii(static_cast<unsigned char>(*s)));
}

const char* FindAny(const char* s, const char* set, int maxLength) {
    if (!s || !set || set[0] == '\0' || maxLength <= 0)
        return nullptr;
    for (int i = 0; i < maxLength && s[i] != '\0'; ++i) {
        if (strchr(set, s[i]))
            return s + i;
    }
    return nullptr;
}

const char* FindSubstring(const char* s, const char* search, int maxLength) {
    VESTRANE_ASSERT_AT(s, "string", "", k_SourceFile, 363);
    VESTRANE_ASSERT_AT(search, "search", "", k_SourceFile, 364);
    if (!s || !search)
        return nullptr;
    int length = BoundedLength(s, maxLength);
    int searchLength = Length(search);
    int positions = length - searchLength + 1;
    for (int i = 0; i < positions; ++i) {
        if (memcmp(s + i, search, static_cast<size_t>(searchLength)) == 0)
            return s + i;
    }
    return nullptr;
}

const char* Find(const char* s, char ch, int maxLength) {
    VESTRANE_ASSERT_AT(s, "string", "", k_SourceFile, 430);
    if (!s)
        return nullptr;
    for (int i = 0; i < maxLength; ++i) {
        if (s[i] == ch)
            return s + i;
        if (s[i] == '\0')
            break;
    }
    return nullptr;
}

const char* FindLast(const char* s, char ch, int maxLength) {
    VESTRANE_ASSERT_AT(s, "string", "", k_SourceFile, 450);
    if (!s)
        return nullptr;
    const char* found = nullptr;
    for (int i = 0; i < maxLength; ++i) {
        if (s[i] == ch)
            found = s + i;
        if (s[i] == '\0')
            break;
    }
    return found;
}

const char* FindLastSeparator(const char* s, char ch, int maxLength) {
    VESTRANE_ASSERT_AT(s, "string", "", k_SourceFile, 450);
    if (!s)
        return nullptr;
    const bool wantSeparator = Path::IsSeparator(ch);
    const char* found = nullptr;
    for (int i = 0; i < maxLength && s[i] != '\0'; ++i) {
        if (Path::IsSeparator(s[i]) == wantSeparator)
            found = s + i;
    }
    return found;
}

const char* SafeFindSubstring(const char* s, const char* search, int maxLength) {
    if (!s || !search)
        return nullptr;
    return FindSubstring(s, search, maxLength);
}

const char* SafeFind(const char* s, char ch, int maxLength) {
    if (!s || ch == '\0')
        return nullptr;
    return Find(s, ch, maxLength);
}

char* Duplicate(const char* s, const char* file, int line) {
    if (!s)
        return nullptr;
    size_t bytes = strlen(s) + 1;
    char* copy = static_cast<char*>(Memory::Allocate(bytes, 0, file, line, "String::Duplicate"));
    if (!copy)
        return nullptr;
    memcpy(copy, s, bytes);
    return copy;
}

} // namespace String
} // namespace Vestrane
