#include "system/debug/SafeFormat.h"

#include <cstdint>

namespace Vestrane {
namespace Debug {

namespace {

struct Output {
    char* buffer;
    size_t size;
    size_t length;

    void Put(char c) {
        if (length + 1 < size)
            buffer[length++] = c;
    }
    void Pad(char c, int count) {
        for (int i = 0; i < count; ++i)
            Put(c);
    }
};

// Writes `value` in `base` into `digits` backwards; returns the count.
int Digits(uint64_t value, unsigned base, bool upper, char (&digits)[24]) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int count = 0;
    do {
        digits[count++] = set[value % base];
        value /= base;
    } while (value != 0);
    return count;
}

void PutNumber(Output& out, uint64_t magnitude, bool negative, unsigned base, bool upper, bool left,
               bool zero, int width, int precision) {
    char digits[24];
    int count = Digits(magnitude, base, upper, digits);
    if (precision == 0 && magnitude == 0)
        count = 0;
    const int zeros = precision > count ? precision - count : 0;
    const int body = count + zeros + (negative ? 1 : 0);
    const int pad = width > body ? width - body : 0;
    if (!left && !(zero && precision < 0))
        out.Pad(' ', pad);
    if (negative)
        out.Put('-');
    if (!left && zero && precision < 0)
        out.Pad('0', pad);
    out.Pad('0', zeros);
    while (count > 0)
        out.Put(digits[--count]);
    if (left)
        out.Pad(' ', pad);
}

} // namespace

size_t SafeLength(const char* text) {
    size_t length = 0;
    if (text != nullptr)
        while (text[length] != '\0')
            ++length;
    return length;
}

size_t SafeCopy(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0)
        return 0;
    size_t length = 0;
    if (text != nullptr)
        for (; text[length] != '\0' && length + 1 < size; ++length)
            buffer[length] = text[length];
    buffer[length] = '\0';
    return length;
}

int SafeFormatV(char* buffer, size_t size, const char* format, va_list args) {
    if (buffer == nullptr || size == 0)
        return 0;
    Output out{buffer, size, 0};
    for (const char* p = format != nullptr ? format : ""; *p != '\0'; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        const char* start = p++;
        bool left = false;
        bool zero = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else
                break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            while (*p >= '0' && *p <= '9')
                precision = precision * 10 + (*p++ - '0');
        }
        int longs = 0;
        while (*p == 'l') {
            ++longs;
            ++p;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            int64_t value = longs > 0 ? va_arg(args, long long) : va_arg(args, int);
            uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            PutNumber(out, magnitude, value < 0, 10, false, left, zero, width, precision);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t value = longs > 0 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
            PutNumber(out, value, false, *p == 'u' ? 10 : 16, *p == 'X', left, zero, width, precision);
            break;
        }
        case 'p': {
            uint64_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            PutNumber(out, value, false, 16, true, left, false, width, 16);
            break;
        }
        case 'c': {
            const int pad = width > 1 ? width - 1 : 0;
            if (!left)
                out.Pad(' ', pad);
            out.Put(static_cast<char>(va_arg(args, int)));
            if (left)
                out.Pad(' ', pad);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr)
                text = "(null)";
            int length = 0;
            while (text[length] != '\0' && (precision < 0 || length < precision))
                ++length;
            const int pad = width > length ? width - length : 0;
            if (!left)
                out.Pad(' ', pad);
            for (int i = 0; i < length; ++i)
                out.Put(text[i]);
            if (left)
                out.Pad(' ', pad);
            break;
        }
        case '%':
            out.Put('%');
            break;
        default:
            // Not ours: copied as it stands.
            for (const char* q = start; q <= p && *q != '\0'; ++q)
                out.Put(*q);
            if (*p == '\0')
                --p;
            break;
        }
    }
    buffer[out.length] = '\0';
    return static_cast<int>(out.length);
}

int SafeFormat(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = SafeFormatV(buffer, size, format, args);
    va_end(args);
    return length;
}

int SafeAppend(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0)
        return 0;
    size_t used = SafeLength(buffer);
    if (used >= size)
        used = size - 1;
    va_list args;
    va_start(args, format);
    int length = SafeFormatV(buffer + used, size - used, format, args);
    va_end(args);
    return static_cast<int>(used) + length;
}

} // namespace Debug
} // namespace Vestrane
