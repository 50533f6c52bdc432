#pragma once
// Archive reads and writes through a stdio stream (the context is its
// FILE*), for archives larger than a test wants to hold in memory: a sparse
// file with bytes far past 4 GiB.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace KaptaTest {

inline bool StdioRead(void* context, void* buffer, uint64_t position, uint32_t length) {
    FILE* f = static_cast<FILE*>(context);
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 && std::fread(buffer, 1, length, f) == length;
}
inline bool StdioWrite(void* context, const void* buffer, uint64_t position, uint32_t length) {
    FILE* f = static_cast<FILE*>(context);
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 && std::fwrite(buffer, 1, length, f) == length;
}

} // namespace KaptaTest
