#include "system/string/Format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Vestrane {
namespace String {

namespace {

// Position of "%%" in the conversion records.
const int k_PercentPosition = k_FormatMaxConversions;

struct ConversionRecord {
    const char* start;  // the '%'
    int length;         // from '%' through the conversion letter
    int position;       // argument position, k_PercentPosition for "%%"
};

union ArgumentValue {
    int asInt;
    const void* asPointer;
    long long asInt64;
    double asDouble;
};

int ConvertOneV(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer)
        size = 0;
    int result = vsnprintf(buffer, size, format, args);
    if (size > 0)
        buffer[size - 1] = '\0';
    return result;
}

// FormatPiece for a conversion text built at run time (its argument was
// checked against the conversion by the scan pass).
int ConvertOne(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = ConvertOneV(buffer, size, format, args);
    va_end(args);
    return result;
}

inline int Refuse(char* buffer) {
    buffer[0] = '\0';
    return 0;
}

} // namespace

namespace {

// What a character is to the scan.
enum CharKind : unsigned char {
    k_KindOther = 0,
    k_KindFlag,     // ' ', '#', '+', '-', '0'
    k_KindDigit,    // '1'-'9'
    k_KindInt,      // an int or character conversion
    k_KindChar,     // 'c': no 64-bit prefix
    k_KindDouble,   // 'e', 'E', 'f', 'F', 'g', 'G'
    k_KindPointer,  // 's', 'p'
    k_KindPercent,  // '%'
};

struct CharKinds {
    unsigned char of[256];
    constexpr void Set(const char* chars, CharKind kind) {
        for (; *chars; ++chars)
            of[static_cast<unsigned char>(*chars)] = kind;
    }
    constexpr CharKinds() : of() {
        Set(" #+-0", k_KindFlag);
        Set("123456789", k_KindDigit);
        Set("dioxXu", k_KindInt);
        Set("c", k_KindChar);
        Set("eEfFgG", k_KindDouble);
        Set("sp", k_KindPointer);
        Set("%", k_KindPercent);
    }
};
constexpr CharKinds k_Kinds;

inline unsigned char KindOf(char c) {
    return k_Kinds.of[static_cast<unsigned char>(c)];
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A conversion with something between its '%' and its letter.
// `spelledI64`: set when the 64-bit prefix is spelt "I64".
inline int ScanLong(const char*& cursor, int* argClass, int* position, bool* spelledI64) {
    const char* const start = cursor;
    const char* p = cursor;

    // "n$": digits without a leading zero (a '0' there is a flag). Every
    // loop stops at the format's end, which is no digit, flag or prefix.
    if (KindOf(*p) == k_KindDigit) {
        const char* q = p;
        int number = 0;
        for (; IsDigit(*q); ++q) {
            if (number <= k_FormatMaxConversions)
                number = number * 10 + (*q - '0');
        }
        if (*q == '$') {
            if (number > k_FormatMaxConversions)
                return -1;
            *position = number - 1;
            p = q + 1;
        }
    }
    const char* const afterPosition = p;

    while (KindOf(*p) == k_KindFlag)
        ++p;
    while (IsDigit(*p))
        ++p;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p))
            ++p;
    }
    bool sized = false;  // a 64-bit length prefix has been read
    if (*p == 'I') {
        if (p[1] != '6' || p[2] != '4')
            return -1;
        sized = true;
        *spelledI64 = true;
        p += 3;
    } else if (*p == 'l') {
        if (p[1] != 'l')
            return -1;  // a lone 'l'
        sized = true;
        p += 2;
    }
    // A conversion holds at most 63 characters with its '%' and letter.
    if (p - start > k_FormatMaxConversionLength - 2)
        return -1;

    int cls;
    switch (KindOf(*p)) {
    case k_KindInt:
        cls = sized ? k_FormatClassInt64 : k_FormatClassInt;
        break;
    case k_KindChar:
        if (sized)
            return -1;
        cls = k_FormatClassInt;
        break;
    case k_KindDouble:
        if (sized)
            return -1;  // the C formatter would read a long double
        cls = k_FormatClassDouble;
        break;
    case k_KindPointer:
        if (sized)
            return -1;  // the C formatter would read a wide string
        cls = k_FormatClassPointer;
        break;
    case k_KindPercent:
        // "%%", or "%n$%": with anything between, the C formatter's reading
        // is its own.
        if (p != afterPosition)
            return -1;
        *argClass = k_FormatClassPercent;
        cursor = p + 1;
        return 0;
    default:
        // Among them 'n', 'S' and 'C' (wide text), 'D', 'O', 'U' and 'P',
        // which this C library does not know, '*', '$' out of place, a
        // flag after the width and every other prefix.
        return -1;
    }
    *argClass = cls;
    cursor = p + 1;
    return 1;
}

// ScanFormatSpec, for the formatter's own scan pass too.
inline int Scan(const char*& cursor, int* argClass, int* position, bool* spelledI64) {
    // The usual conversions: the letter right after the '%', or after "ll".
    switch (KindOf(*cursor)) {
    case k_KindInt: case k_KindChar: *argClass = k_FormatClassInt; ++cursor; return 1;
    case k_KindDouble: *argClass = k_FormatClassDouble; ++cursor; return 1;
    case k_KindPointer: *argClass = k_FormatClassPointer; ++cursor; return 1;
    case k_KindPercent: *argClass = k_FormatClassPercent; ++cursor; return 0;
    default:
        if (cursor[0] == 'l' && cursor[1] == 'l' && KindOf(cursor[2]) == k_KindInt) {
            *argClass = k_FormatClassInt64;
            cursor += 3;
            return 1;
        }
        return ScanLong(cursor, argClass, position, spelledI64);
    }
}

} // namespace

// Reads a conversion in the one order the C library reads it: an optional
// "n$", flags, a width, one '.' with an optional precision, a 64-bit length
// prefix and the letter. The whole format goes to the C library at once when
// no conversion needs rewriting, so the scan has to find the conversions
// exactly where the C library does: anything that it might read otherwise
// (a flag after the width, a second '.', a '%' after flags) is refused, and
// so is every letter outside the few the fetch pass knows, 'n' among them.
int ScanFormatSpec(const char*& cursor, int* argClass, int* position) {
    bool spelledI64 = false;
    return Scan(cursor, argClass, position, &spelledI64);
}

void TranslateLongLong(char* conversion) {
    if (!conversion)
        return;
    char* found = strstr(conversion, "I64");
    if (!found)
        return;
    found[0] = 'l';
    found[1] = 'l';
    memmove(found + 2, found + 3, strlen(found + 3) + 1);
}

int FormatPositional(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer || size == 0)
        return 0;
    if (!format)
        return Refuse(buffer);

    // Scan pass.
    ConversionRecord records[k_FormatMaxConversions];
    unsigned char classes[k_FormatMaxConversions + 1] = {};
    classes[k_PercentPosition] = k_FormatClassPercent;
    int recordCount = 0;
    int runningPosition = 0;
    int positionCount = 0;
    // Whether a conversion picks its argument ("n$") or spells its 64-bit
    // prefix "I64": only then must the conversions be formatted one by one.
    bool needsPieces = false;

    for (const char* p = format; *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (recordCount == k_FormatMaxConversions)
            return Refuse(buffer);
        const char* cursor = p + 1;
        int cls = k_FormatClassUnused;
        int position = -1;
        bool spelledI64 = false;
        const int scanned = Scan(cursor, &cls, &position, &spelledI64);
        if (scanned < 0)
            return Refuse(buffer);
        ConversionRecord& record = records[recordCount++];
        record.start = p;
        record.length = static_cast<int>(cursor - p);
        if (scanned == 0) {
            record.position = k_PercentPosition;
        } else {
            if (position >= 0)
                needsPieces = true;
            else
                position = runningPosition;
            if (spelledI64)
                needsPieces = true;
            if (position >= k_FormatMaxConversions)
                return Refuse(buffer);
            if (classes[position] != k_FormatClassUnused && classes[position] != cls)
                return Refuse(buffer);
            classes[position] = static_cast<unsigned char>(cls);
            record.position = position;
            runningPosition = position + 1;
            if (position + 1 > positionCount)
                positionCount = position + 1;
        }
        p = cursor;
    }

    // The format as the C formatter reads it: hand it over whole. A failing C
    // formatter leaves the buffer undefined; the conversions one by one then
    // give what the others produce.
    if (!needsPieces) {
        va_list whole;
        va_copy(whole, args);
        const int length = vsnprintf(buffer, size, format, whole);
        va_end(whole);
        if (length >= 0)
            return static_cast<size_t>(length) < size ? length : static_cast<int>(size - 1);
    }

    // Fetch pass: every position below the highest must be used, or the
    // widths of the arguments after the gap are unknown.
    for (int i = 0; i < positionCount; ++i) {
        if (classes[i] == k_FormatClassUnused)
            return Refuse(buffer);
    }
    ArgumentValue values[k_FormatMaxConversions];
    va_list walk;
    va_copy(walk, args);
    for (int i = 0; i < positionCount; ++i) {
        switch (classes[i]) {
        case k_FormatClassInt: values[i].asInt = va_arg(walk, int); break;
        case k_FormatClassPointer: values[i].asPointer = va_arg(walk, const void*); break;
        case k_FormatClassInt64: values[i].asInt64 = va_arg(walk, long long); break;
        case k_FormatClassDouble: values[i].asDouble = va_arg(walk, double); break;
        default: break;
        }
    }
    va_end(walk);

    // Output pass.
    const size_t capacity = size - 1;
    size_t out = 0;
    int recordIndex = 0;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            if (out < capacity)
                buffer[out++] = *p;
            ++p;
            continue;
        }
        const ConversionRecord& record = records[recordIndex++];
        p = record.start + record.length;

        char conversion[k_FormatMaxConversionLength + 1];
        memcpy(conversion, record.start, static_cast<size_t>(record.length));
        conversion[record.length] = '\0';
        char* text = conversion;
        if (char* dollar = strchr(conversion, '$')) {
            *dollar = '%';
            text = dollar;
        }

        const int cls = classes[record.position];
        if (cls == k_FormatClassInt64)
            TranslateLongLong(text);

        const size_t room = capacity - out;
        char* target = buffer + out;
        int length = 0;
        switch (cls) {
        case k_FormatClassInt: length = ConvertOne(target, room + 1, text, values[record.position].asInt); break;
        case k_FormatClassPointer: length = ConvertOne(target, room + 1, text, values[record.position].asPointer); break;
        case k_FormatClassInt64: length = ConvertOne(target, room + 1, text, values[record.position].asInt64); break;
        case k_FormatClassDouble: length = ConvertOne(target, room + 1, text, values[record.position].asDouble); break;
        default: length = ConvertOne(target, room + 1, text); break;
        }
        // A failing C formatter answers a negative length: it adds nothing.
        if (length < 0)
            length = 0;
        out += static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
    }
    buffer[out] = '\0';
    return static_cast<int>(out);
}

int FormatV(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer || size == 0)
        return 0;
    if (!format)
        return Refuse(buffer);
    int result = FormatPositional(buffer, size, format, args);
    buffer[size - 1] = '\0';
    return result;
}

int Format(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0)
        return 0;
    if (!format)
        return Refuse(buffer);
    va_list args;
    va_start(args, format);
    int result = FormatV(buffer, size, format, args);
    va_end(args);
    return result;
}

char* FormatBuffer(char (&buffer)[k_FormatBufferSize], const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

namespace {

template <size_t N>
char* FixedV(char (&buffer)[N], const char* format, va_list args) {
    if (!format) {
        buffer[0] = '\0';
        return buffer;
    }
    FormatPositional(buffer, N, format, args);
    buffer[N - 1] = '\0';
    return buffer;
}

} // namespace

char* FormatFixed(char (&buffer)[24], const char* format, ...) {
    va_list args;
    va_start(args, format);
    FixedV(buffer, format, args);
    va_end(args);
    return buffer;
}

char* FormatFixed(char (&buffer)[32], const char* format, ...) {
    va_list args;
    va_start(args, format);
    FixedV(buffer, format, args);
    va_end(args);
    return buffer;
}

char* FormatFixed(char (&buffer)[40], const char* format, ...) {
    va_list args;
    va_start(args, format);
    FixedV(buffer, format, args);
    va_end(args);
    return buffer;
}

int FormatPiece(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = ConvertOneV(buffer, size, format, args);
    va_end(args);
    return result;
}

int FormatTruncate(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0)
        return -1;
    if (!format) {
        buffer[0] = '\0';
        return -1;
    }
    va_list args;
    va_start(args, format);
    int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    buffer[size - 1] = '\0';
    if (result < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(result) >= size ? -1 : result;
}

} // namespace String
} // namespace Vestrane
