#pragma once
// Path operations on UTF-8 text.
//
// '/' and '\\' are equivalent separators everywhere; nothing treats a drive
// letter or a "\\\\?\\" prefix specially. Buffers are (char*, size in bytes
// including the terminator) as in String.h. These functions only edit text:
// Join keeps ".." in names, so callers that join names from outside must check
// the result stays where they want it.

namespace Vestrane {
namespace Path {

// '/' or '\\'.
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The part after the last separator; "" for null.
const char* FileName(const char* path);

// Within the file-name part, the last '.' (plus 1 when afterDot); the end of
// the string when the file name has no dot; "" for null.
const char* FindExtension(const char* path, bool afterDot);

// FindExtension(path, true): the extension without its dot.
const char* Extension(const char* path);

// FindExtension(path, false): where to cut the extension off.
const char* ExtensionStart(const char* path);

// Bounded copies turning '\\' into '/' (or '/' into '\\'). A null src gives "";
// nothing is written when dst is null or dstSize <= 0.
void CopyToForwardSlashes(const char* src, char* dst, int dstSize);
void CopyToBackslashes(const char* src, char* dst, int dstSize);

// The same copies, returning dst.
char* ToForwardSlashes(const char* src, char* dst, int dstSize);
char* ToBackslashes(const char* src, char* dst, int dstSize);

// Copies up to the first separator, then the rest turning every separator
// into that first one. dst may equal src. Null when dst is null or
// dstSize <= 0.
char* NormalizeSeparators(const char* src, char* dst, int dstSize);

// Makes path end with `separator`. A NUL separator means the first '/' or
// '\\' of the path, else '\\'. A path ending with the other separator has that
// character replaced. A path too long for the separator asserts
// "len <= bufMax - 2" and is cut to bufMax - 2 characters. Nothing happens for
// a null path or bufMax < 2.
void AddTrailingSeparator(char* path, int bufMax, char separator);

// directory + separator + name (name without its leading separators), every
// separator of the result turned into the first one, cut to fit. Null when
// buffer is null. A directory that fills the buffer (bufMax - 1 characters or
// more) without ending in a separator fails the assertion "len <= bufMax - 2"
// of AddTrailingSeparator, which ends the process: callers size the buffer.
char* Join(char* buffer, int bufMax, const char* directory, const char* name);

// dir receives the directory part with its trailing separator, name the part
// after the last separator, both bounded. A null path empties both; either
// output may be null.
void Split(const char* path, char* dir, int dirSize, char* name, int nameSize);

} // namespace Path
} // namespace Vestrane
