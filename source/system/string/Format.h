#pragma once
// Formatted output into a caller's buffer.
//
// FormatPositional is the core library's printf: besides the usual
// conversions it accepts positions ("%2$s") in any format, so one argument
// list can serve translations that use the arguments in another order. It
// produces the whole text or, for a format it refuses, an empty text; it never
// writes past the buffer and never allocates. Each conversion is handed to the
// C library's formatter.
//
// Accepted conversions: c d i o u x X (32-bit int), e E f F g G (double),
// s p (pointer or string), %%. A 64-bit integer is "ll" or "I64" before an
// integer conversion (d i o u x X). Flags ' ' '#' '+' '-' and '0', a width and
// a precision may be given; "n$" picks the argument at position n (1-64).
// Refused (empty text, 0): any other letter or length prefix ('h', 'l' alone,
// 'L', 'z', 'j', 'n', '*', 'a', ...), the wide forms 'S' and 'C', the letters
// 'D' 'O' 'U' 'P' that the C library here does not know, a length prefix on a
// conversion that is not an integer one, two length prefixes, a '$' without a
// number, a second '$', a position above 64, more than 64 conversions, a
// conversion longer than 63 characters, one position used with two different kinds of
// argument, and a position that no conversion uses below the highest used.
//
// %p prints the C library's own form: "0x" and lower-case hex digits, "(nil)"
// for a null pointer.
//
// Never pass text from outside the program as a format: pass it as an
// argument of "%s".

#include <cstdarg>
#include <cstddef>

#define VESTRANE_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))

namespace Vestrane {
namespace String {

enum {
    k_FormatMaxConversions = 64,  // conversions per format, and positions
    k_FormatMaxConversionLength = 63,  // characters of one conversion, '%' and letter included
    k_FormatBufferSize = 1024,    // FormatBuffer's buffer
};

// Argument classes of a conversion.
enum FormatClass {
    k_FormatClassUnused = 0,
    k_FormatClassInt = 1,      // int or character
    k_FormatClassPointer = 2,  // pointer or string
    k_FormatClassInt64 = 3,    // long long
    k_FormatClassDouble = 4,   // double
    k_FormatClassPercent = 5,  // "%%": no argument
};

// The formatter. Returns the number of characters written, terminator
// excluded; the terminator is always written when size > 0. Size 0 (or a null
// buffer) writes nothing and returns 0. A refused or null format gives an
// empty text and 0. Output that does not fit is cut at the buffer's end.
int FormatPositional(char* buffer, size_t size, const char* format, va_list args)
    VESTRANE_PRINTF_FORMAT(3, 0);

// A null format gives an empty text (when size > 0) and 0; otherwise
// FormatPositional, and the buffer's last byte is set to NUL.
int FormatV(char* buffer, size_t size, const char* format, va_list args)
    VESTRANE_PRINTF_FORMAT(3, 0);

// Nothing and 0 for a null buffer or size 0; an empty text and 0 for a null
// format; otherwise FormatV.
int Format(char* buffer, size_t size, const char* format, ...) VESTRANE_PRINTF_FORMAT(3, 4);

// FormatV into the caller's 1024-byte buffer; returns the buffer. The usual
// way to build error texts, log texts and paths from patterns.
char* FormatBuffer(char (&buffer)[k_FormatBufferSize], const char* format, ...)
    VESTRANE_PRINTF_FORMAT(2, 3);

// Short fixed-size texts, for assertion messages: a null format gives an empty
// text; otherwise FormatPositional with the buffer's size. Return the buffer.
char* FormatFixed(char (&buffer)[24], const char* format, ...) VESTRANE_PRINTF_FORMAT(2, 3);
char* FormatFixed(char (&buffer)[32], const char* format, ...) VESTRANE_PRINTF_FORMAT(2, 3);
char* FormatFixed(char (&buffer)[40], const char* format, ...) VESTRANE_PRINTF_FORMAT(2, 3);

// The C library's formatter for one conversion, with the buffer's last byte set to
// NUL. Returns the length written or, when the text did not fit, the length it
// would have needed; negative when the C formatter fails.
int FormatPiece(char* buffer, size_t size, const char* format, ...) VESTRANE_PRINTF_FORMAT(3, 4);

// A plain truncating printf (no positions): writes what fits, always
// terminates when size > 0. Returns the length written, or -1 when the text
// was cut, the C formatter failed, or buffer is null or size 0.
int FormatTruncate(char* buffer, size_t size, const char* format, ...)
    VESTRANE_PRINTF_FORMAT(3, 4);

// The formatter's two steps, exposed for its tests.
//
// Reads one conversion, in the C library's order ("n$", flags, width, '.'
// and precision, length prefix, letter); `cursor` points just after its '%'
// and moves past the conversion letter. Returns 1 for a conversion (argClass set; position
// set when the conversion has "n$", else left alone), 0 for "%%", -1 for a refused
// conversion (cursor then undefined).
int ScanFormatSpec(const char*& cursor, int* argClass, int* position);

// Rewrites a conversion's 64-bit length prefix for the C library here: the first
// "I64" becomes "ll" (in place; the text gets shorter). Text without "I64" is
// left alone.
void TranslateLongLong(char* conversion);

} // namespace String
} // namespace Vestrane
