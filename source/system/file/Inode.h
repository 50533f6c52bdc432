#pragma once
// The canonical-path cache: one text per file however its path is written
// (absolute, '\\' separators). Linux names are case-sensitive, so the case of
// a path is kept: two distinct files never share one text.
//
// Relative paths are resolved against the working directory at their first
// use; each spelling is computed once and kept for the life of the process.

#include "system/memory/CoreString.h"

namespace Vestrane {
namespace Inode {

// The canonical text of `path`, or an empty text when it cannot be made
// absolute (nothing is stored then).
CoreString GetCanonicalPath(const char* path);

// The number of spellings in the cache.
size_t GetCacheSize();

// The "Vestrane::Inode" module's shutdown: frees the cache.
void Shutdown();

} // namespace Inode
} // namespace Vestrane
