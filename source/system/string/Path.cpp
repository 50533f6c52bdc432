#include "system/string/Path.h"

#include "system/debug/Assert.h"
#include "system/string/String.h"

#include <cstring>

namespace Vestrane {
namespace Path {

namespace {

const char* LastSeparator(const char* path) {
    const char* found = nullptr;
    for (const char* p = path; *p; ++p) {
        if (IsSeparator(*p))
            found = p;
    }
    return found;
}

// Copies at most `count` characters of src, bounded by dstSize, and terminates.
void CopyCount(char* dst, int dstSize, const char* src, int count) {
    if (!dst || dstSize <= 0)
        return;
    int n = 0;
    while (n < count && n < dstSize - 1 && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}

void CopyMapping(const char* src, char* dst, int dstSize, char from, char to) {
    if (!dst || dstSize <= 0)
        return;
    int n = 0;
    if (src) {
        for (; n < dstSize - 1 && src[n] != '\0'; ++n)
            dst[n] = (src[n] == from) ? to : src[n];
    }
    dst[n] = '\0';
}

} // namespace

const char* FileName(const char* path) {
    if (!path)
        return "";
    const char* separator = LastSeparator(path);
    return separator ? separator + 1 : path;
}

const char* FindExtension(const char* path, bool afterDot) {
    if (!path)
        return "";
    const char* name = FileName(path);
    const char* dot = strrchr(name, '.');
    if (!dot)
        return name + strlen(name);
    return afterDot ? dot + 1 : dot;
}

const char* Extension(const char* path) {
    return FindExtension(path, true);
}

const char* ExtensionStart(const char* path) {
    return FindExtension(path, false);
}

void CopyToForwardSlashes(const char* src, char* dst, int dstSize) {
    CopyMapping(src, dst, dstSize, '\\', '/');
}

void CopyToBackslashes(const char* src, char* dst, int dstSize) {
    CopyMapping(src, dst, dstSize, '/', '\\');
}

char* ToForwardSlashes(const char* src, char* dst, int dstSize) {
    CopyToForwardSlashes(src, dst, dstSize);
    return dst;
}

char* ToBackslashes(const char* src, char* dst, int dstSize) {
    CopyToBackslashes(src, dst, dstSize);
    return dst;
}

char* NormalizeSeparators(const char* src, char* dst, int dstSize) {
    if (!dst || dstSize <= 0)
        return nullptr;
    if (!src) {
        dst[0] = '\0';
        return dst;
    }
    // Walks forward writing at the index it reads, so src == dst is fine.
    char separator = '\0';
    int n = 0;
    for (; n < dstSize - 1 && src[n] != '\0'; ++n) {
        char c = src[n];
        if (IsSeparator(c)) {
            if (separator == '\0')
                separator = c;
            c = separator;
        }
        dst[n] = c;
    }
    dst[n] = '\0';
    return dst;
}

void AddTrailingSeparator(char* path, int bufMax, char separator) {
    if (!path)
        return;
    if (separator == '\0') {
        const char* first = String::FindAny(path, "/\\", bufMax);
        separator = first ? *first : '\\';
    }
    if (bufMax < 2)
        return;

    int len = static_cast<int>(strnlen(path, static_cast<size_t>(bufMax)));
    if (len > 0) {
        char last = path[len - 1];
        if (last == separator)
            return;
        if (IsSeparator(last))
            --len;  // the other separator: replaced below
    }
    VESTRANE_ASSERT_AT(len <= bufMax - 2, "len <= bufMax - 2", "", "source/system/string/Path.cpp", 318);
    if (len > bufMax - 2)
        len = bufMax - 2;
    path[len] = separator;
    path[len + 1] = '\0';
}

char* Join(char* buffer, int bufMax, const char* directory, const char* name) {
    if (!buffer)
        return nullptr;
    if (bufMax <= 0)
        return buffer;
    if (String::Copy(buffer, directory, bufMax) > 0)
        AddTrailingSeparator(buffer, bufMax, '\0');
    if (name) {
        while (IsSeparator(*name))
            ++name;
        String::Append(buffer, name, bufMax);
    }
    NormalizeSeparators(buffer, buffer, bufMax);
    return buffer;
}

void Split(const char* path, char* dir, int dirSize, char* name, int nameSize) {
    if (!path) {
        CopyCount(dir, dirSize, "", 0);
        CopyCount(name, nameSize, "", 0);
        return;
    }
    const char* separator = LastSeparator(path);
    if (!separator) {
        CopyCount(dir, dirSize, "", 0);
        String::Copy(name, path, nameSize);
        return;
    }
    CopyCount(dir, dirSize, path, static_cast<int>(separator - path) + 1);
    String::Copy(name, separator + 1, nameSize);
}

} // namespace Path
} // namespace Vestrane
