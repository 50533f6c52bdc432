#include "system/string/StringConversion.h"

#include "system/debug/Assert.h"

#include <cstdlib>
#include <cstring>

namespace Vestrane {
namespace String {

namespace {

// Sequence length by lead byte: 0 for the terminator, then 1-6.
inline int SequenceLength(uint8_t lead) {
    if (lead == 0x00) return 0;
    if (lead <= 0xBF) return 1;
    if (lead <= 0xDF) return 2;
    if (lead <= 0xEF) return 3;
    if (lead <= 0xF7) return 4;
    if (lead <= 0xFB) return 5;
    return 6;
}

// Subtracted after summing the bytes of a sequence of length 1-6 (index 0-5).
const uint32_t k_Offsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                               0x03C82080u, 0xFA082080u, 0x82082080u};

// Lead-byte marks for sequences of length 1-6 (index 0-5).
const uint8_t k_LeadMarks[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Tells the caller, where it asks, how many units a conversion wrote and read.
inline void ReportProgress(int* outputCount, int written, int* inputCount, int read) {
    if (outputCount)
        *outputCount = written;
    if (inputCount)
        *inputCount = read;
}

// UTF16Buffer's heap block: malloc, so that a failure can be answered.
char16_t* AllocateUnits(uint32_t count) {
    return static_cast<char16_t*>(malloc(static_cast<size_t>(count) * sizeof(char16_t)));
}

} // namespace

int ConvertUTF8ToUTF16(char16_t* dst, int dstCount, const char* src, int srcLength,
                       int* unitsWritten, int* bytesRead) {
    static const char k_Empty[1] = {'\0'};
    if (!src)
        src = k_Empty;
    if (!dst)
        dstCount = 0;

    const uint8_t* const begin = reinterpret_cast<const uint8_t*>(src);
    const uint8_t* s = begin;
    const uint8_t* const end = srcLength >= 0 ? begin + srcLength : nullptr;
    int written = 0;
    int result;

    for (;;) {
        if (end && s >= end) {
            result = -1;
            break;
        }
        const int n = SequenceLength(*s);
        if (end && n > end - s) {
            result = -n;
            break;
        }
        if (!end && n > 1) {
            // A terminated source ends at its NUL: a sequence cut short by
            // the terminator is a source that ends inside it. Reading on
            // would go past the end of the text.
            int i = 1;
            while (i < n && s[i] != 0)
                ++i;
            if (i < n) {
                result = -n;
                break;
            }
        }

        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                value <<= 6;
            value += s[i];
        }
        if (n > 0)
            value -= k_Offsets[n - 1];

        if (written >= dstCount) {
            result = 1;
            break;
        }
        if (value <= 0xFFFF) {
            dst[written++] = static_cast<char16_t>(value);
            if (n == 0) {
                result = 0;
                break;
            }
        } else if (value <= 0x10FFFF) {
            if (dstCount - written < 2) {
                result = 1;
                break;
            }
            dst[written++] = static_cast<char16_t>((value >> 10) + 0xD7C0);
            dst[written++] = static_cast<char16_t>((value & 0x3FF) | 0xDC00);
        } else {
            dst[written++] = 0xFFFD;
        }
        s += n;
    }

    ReportProgress(unitsWritten, written, bytesRead, static_cast<int>(s - begin));
    return result;
}

int ConvertUTF16ToUTF8(char* dst, int dstSize, const char16_t* src, int srcCount,
                       int* bytesWritten, int* unitsRead) {
    static const char16_t k_Empty[1] = {0};
    if (!src)
        src = k_Empty;
    if (!dst)
        dstSize = 0;

    const char16_t* s = src;
    const char16_t* const end = srcCount >= 0 ? src + srcCount : nullptr;
    uint8_t* out = reinterpret_cast<uint8_t*>(dst);
    int written = 0;
    int result;

    for (;;) {
        if (end && s >= end) {
            result = -1;
            break;
        }
        uint32_t value = *s;
        int used = 1;
        if (value >= 0xD800 && value <= 0xDBFF) {
            if (end && s + 1 >= end) {
                result = -1;
                break;
            }
            const uint32_t low = s[1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                value = (value << 10) + low - 0x35FDC00u;
                used = 2;
            }
        }
        if (value == 0) {
            if (written < dstSize) {
                out[written++] = 0;
                result = 0;
            } else {
                result = 1;
            }
            break;
        }

        const int n = value < 0x80 ? 1 : value < 0x800 ? 2 : value <= 0xFFFF ? 3 : 4;
        if (dstSize - written < n) {
            result = n;
            break;
        }
        for (int i = n - 1; i > 0; --i) {
            out[written + i] = static_cast<uint8_t>((value & 0x3F) | 0x80);
            value >>= 6;
        }
        out[written] = static_cast<uint8_t>(value | k_LeadMarks[n - 1]);
        written += n;
        s += used;
    }

    ReportProgress(bytesWritten, written, unitsRead, static_cast<int>(s - src));
    return result;
}

int WideToUTF8(char* dst, int dstSize, const char16_t* src) {
    if (!dst || dstSize <= 0)
        return 1;
    int written = 0;
    int result = ConvertUTF16ToUTF8(dst, dstSize, src, -1, &written, nullptr);
    if (result == 0)
        return 0;
    // Cut short: terminate, giving up the last character when it took the
    // terminator's byte. The output is our own encoding, so the character
    // starts at the last byte that is not a continuation byte.
    if (written >= dstSize) {
        --written;
        while (written > 0 && (static_cast<uint8_t>(dst[written]) & 0xC0) == 0x80)
            --written;
    }
    dst[written] = '\0';
    return result;
}

int AnsiToUTF8(char* dst, int dstSize, const char* src) {
    // The narrow code page here is UTF-8: UTF16Buffer holds Length + 1 units,
    // always enough for the whole text.
    UTF16Buffer utf16(src);
    int utf16Length = static_cast<int>(utf16.count) - 1;
    VESTRANE_ASSERT_AT(utf16Length >= 0, "utf16Length >= 0", "",
                       "source/system/string/StringConversion.cpp", 80);
    return WideToUTF8(dst, dstSize, utf16.data);
}

UTF16Buffer::UTF16Buffer(const char* utf8) : count(1), data(inlineUnits) {
    memset(inlineUnits, 0, sizeof inlineUnits);
    if (!utf8)
        return;
    const size_t length = strlen(utf8);
    if (length >= 0x7FFFFFFFu)
        return;  // beyond what the converter can count: held as an empty text
    uint32_t units = static_cast<uint32_t>(length) + 1;
    if (units > k_InlineUnits) {
        char16_t* block = AllocateUnits(units);
        if (!block)
            return;  // out of memory: an empty text, never a null pointer
        data = block;
    }
    // Every byte yields at most one unit (four-byte forms yield two), so the
    // text always fits; a sequence cut short by the terminator stops early.
    int written = 0;
    int result = ConvertUTF8ToUTF16(data, static_cast<int>(units), utf8, -1, &written, nullptr);
    if (result != 0) {
        written = written < static_cast<int>(units) ? written : static_cast<int>(units) - 1;
        data[written++] = 0;
    }
    count = static_cast<uint32_t>(written);
    // Text that came out short enough moves into the inline units.
    if (data != inlineUnits && count <= k_InlineUnits) {
        memcpy(inlineUnits, data, count * sizeof(char16_t));
        free(data);
        data = inlineUnits;
    }
    if (data != inlineUnits)
        memset(data + count, 0, (units - count) * sizeof(char16_t));
}

UTF16Buffer::~UTF16Buffer() {
    if (data != inlineUnits)
        free(data);
}

} // namespace String
} // namespace Vestrane
