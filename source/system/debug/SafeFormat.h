#pragma once
// A small printf for the crash path: no heap, no locale, no lock, so it may
// run inside a signal handler.
//
// Conversions: d i u x X (int; "l" or "ll" before them for 64 bits), c, s,
// p (the pointer as 16 upper-case hexadecimal digits, no "0x": the formats
// of the crash report put their own prefix) and %%. Flags '-' and '0', a
// width and a precision (digits for integers, the most characters of a
// string) may be given. Anything else is copied as it stands.

#include <cstdarg>
#include <cstddef>

namespace Vestrane {
namespace Debug {

// Writes at most size - 1 characters and always terminates (size > 0).
// Returns the length written.
int SafeFormatV(char* buffer, size_t size, const char* format, va_list args);
int SafeFormat(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends to the text already in `buffer` (within `size`); returns the new
// length.
int SafeAppend(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Length and bounded copy without the C library's locale-aware parts.
size_t SafeLength(const char* text);
size_t SafeCopy(char* buffer, size_t size, const char* text);

} // namespace Debug
} // namespace Vestrane
