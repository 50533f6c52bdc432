#pragma once
// Conversion between UTF-8 and UTF-16.
//
// The converters are the classic reference ones: they do not validate.
// Overlong forms, encoded surrogates and 5- and 6-byte forms decode like any
// other sequence, so a check made on UTF-8 text does not carry over to the
// converted text.
//
// Results of the two converters:
//    0  the terminator was written; the conversion is complete
//    1..4  the output is full (the next character needed that many units or
//          bytes); the output ends at a character boundary
//   -1  the source ended (srcLength / srcCount) without a terminator
//   -n  (UTF-8 only) the source ended inside an n-byte sequence

#include <cstdint>

namespace Vestrane {
namespace String {

// UTF-8 to UTF-16. srcLength is in bytes, -1 for a NUL-terminated source.
// unitsWritten counts a written terminator; bytesRead does not count it.
// Either out pointer may be null.
int ConvertUTF8ToUTF16(char16_t* dst, int dstCount, const char* src, int srcLength,
                       int* unitsWritten, int* bytesRead);

// UTF-16 to UTF-8. srcCount is in units, -1 for a NUL-terminated source.
// bytesWritten counts a written terminator; unitsRead does not count it.
// Either out pointer may be null.
int ConvertUTF16ToUTF8(char* dst, int dstSize, const char16_t* src, int srcCount,
                       int* bytesWritten, int* unitsRead);

// ConvertUTF16ToUTF8 of a whole NUL-terminated string.
int WideToUTF8(char* dst, int dstSize, const char16_t* src);

// Text in the system's narrow code page to UTF-8. On this platform the narrow
// code page is UTF-8 itself, so this is a conversion through UTF-16 that
// leaves well-formed text unchanged.
int AnsiToUTF8(char* dst, int dstSize, const char* src);

// The UTF-16 form of a UTF-8 text for one call into the system.
// count is the number of UTF-16 units including the terminator; data points at
// the inline units when count <= k_InlineUnits, else at a heap block. Every
// unit past the terminator is 0.
class UTF16Buffer {
public:
    enum { k_InlineUnits = 300 };

    explicit UTF16Buffer(const char* utf8);
    ~UTF16Buffer();
    UTF16Buffer(const UTF16Buffer&) = delete;
    UTF16Buffer& operator=(const UTF16Buffer&) = delete;

    const char16_t* Data() const { return data; }
    uint32_t Count() const { return count; }
    operator const char16_t*() const { return data; }

    uint32_t count;
    char16_t* data;
    char16_t inlineUnits[k_InlineUnits];
};

} // namespace String
} // namespace Vestrane
