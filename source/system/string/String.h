#pragma once
// Bounded C-string operations.
//
// Every string of the core library is NUL-terminated UTF-8 in a caller's
// buffer whose size in bytes (terminator included) travels with it. Every
// writing operation terminates its output when the size is at least 1 and
// never writes past the size. Nothing here allocates except Duplicate.

namespace Vestrane {
namespace String {

// strlen; 0 for null.
int Length(const char* s);

// Copies at most dstSize - 1 characters and terminates. Returns the number of
// characters copied. dstSize <= 0 or a null dst: nothing written, 0. A null
// src gives an empty dst.
int Copy(char* dst, const char* src, int dstSize);

// Appends src to the string in dst within dstSize and terminates. Returns the
// resulting length, or dstSize when dst holds no NUL within dstSize (then
// nothing is written). A null src appends nothing.
int Append(char* dst, const char* src, int dstSize);

// Byte equality; false when either is null.
bool Equal(const char* a, const char* b);

// -1, 0 or 1 comparing unsigned bytes. The same pointer is 0; null sorts
// before any string; two nulls are 0.
int Compare(const char* a, const char* b);

// Equality ignoring ASCII letter case (the C locale: bytes above 0x7F are
// compared as they are); false when either is null.
bool EqualNoCase(const char* a, const char* b);

// True when s begins with prefix, looking at no more than maxLength
// characters of s (so s need not be terminated when maxLength is its size).
// An empty prefix begins every string. False when either is null.
bool StartsWith(const char* s, const char* prefix, int maxLength = 0x7fffffff);

// StartsWith ignoring ASCII letter case, as EqualNoCase.
bool StartsWithNoCase(const char* s, const char* prefix, int maxLength = 0x7fffffff);

// Lower-cases the ASCII letters of s in place; null is ignored.
void ToLower(char* s);

// The first of the first maxLength characters of s (stopping at its NUL) that
// occurs in set. Null when either is null, set is empty, maxLength <= 0 or s
// is empty.
const char* FindAny(const char* s, const char* set, int maxLength);

// The first occurrence of search that starts within
// min(Length(s), maxLength) - Length(search) + 1 positions. Asserts on a null
// s or search.
const char* FindSubstring(const char* s, const char* search, int maxLength);

// The first ch within maxLength characters of s, stopping at its NUL.
// Asserts on a null s.
const char* Find(const char* s, char ch, int maxLength);

// The last ch within maxLength characters of s (stopping at its NUL).
// Asserts on a null s.
const char* FindLast(const char* s, char ch, int maxLength);

// FindLast comparing by class: when ch is '/' or '\\', the last '/' or '\\';
// otherwise the last character that is not a separator.
const char* FindLastSeparator(const char* s, char ch, int maxLength);

// FindSubstring when both are non-null, else null.
const char* SafeFindSubstring(const char* s, const char* search, int maxLength);

// Find when s is non-null and ch is not NUL, else null.
const char* SafeFind(const char* s, char ch, int maxLength);

// Writable forms of the searches, for callers that hold a writable buffer.
inline char* FindSubstring(char* s, const char* search, int maxLength) {
    return const_cast<char*>(FindSubstring(static_cast<const char*>(s), search, maxLength));
}
inline char* Find(char* s, char ch, int maxLength) {
    return const_cast<char*>(Find(static_cast<const char*>(s), ch, maxLength));
}
inline char* FindLast(char* s, char ch, int maxLength) {
    return const_cast<char*>(FindLast(static_cast<const char*>(s), ch, maxLength));
}
inline char* FindLastSeparator(char* s, char ch, int maxLength) {
    return const_cast<char*>(FindLastSeparator(static_cast<const char*>(s), ch, maxLength));
}
inline char* FindAny(char* s, const char* set, int maxLength) {
    return const_cast<char*>(FindAny(static_cast<const char*>(s), set, maxLength));
}

// A copy of s (Length(s) + 1 bytes) from Vestrane::Memory::Allocate, tagged
// "String::Duplicate" with the caller's file and line; null for null. Free it
// with Vestrane::Memory::Free.
char* Duplicate(const char* s, const char* file, int line);

} // namespace String
} // namespace Vestrane

// Duplicate with the caller's source position.
#define VESTRANE_STRING_DUPLICATE(s) ::Vestrane::String::Duplicate((s), __FILE__, __LINE__)
