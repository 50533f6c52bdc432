// The canonical-path cache of the "Vestrane::Inode" module.
#include "system/file/Inode.h"

#include <functional>
#include <map>
#include <mutex>

#include "system/file/File.h"
#include "system/string/Path.h"

namespace Vestrane {
namespace Inode {

namespace {

using PathMap = std::map<CoreString, CoreString, std::less<CoreString>,
                         Memory::AllocSTL<std::pair<const CoreString, CoreString>>>;

// Held also while the file stack makes a path absolute.
std::mutex g_CacheLock;
PathMap* g_Cache;

const uint32_t k_AbsoluteBufferSize = 260;

} // namespace

CoreString GetCanonicalPath(const char* path) {
    if (path == nullptr)
        return CoreString();
    std::lock_guard<std::mutex> lock(g_CacheLock);
    if (g_Cache == nullptr)
        g_Cache = new PathMap();
    CoreString key(path);
    auto found = g_Cache->find(key);
    if (found != g_Cache->end() && !found->second.empty())
        return found->second;
    char absolute[k_AbsoluteBufferSize];
    if (!File::MakeAbsolutePath(path, absolute, sizeof absolute))
        return CoreString();
    // Separators become '\\'; the case is kept, since names on this system are
    // case-sensitive and two files must never share one text.
    char backslashed[k_AbsoluteBufferSize];
    Path::CopyToBackslashes(absolute, backslashed, sizeof backslashed);
    CoreString canonical(backslashed);
    (*g_Cache)[key] = canonical;
    return canonical;
}

size_t GetCacheSize() {
    std::lock_guard<std::mutex> lock(g_CacheLock);
    return g_Cache == nullptr ? 0 : g_Cache->size();
}

void Shutdown() {
    std::lock_guard<std::mutex> lock(g_CacheLock);
    delete g_Cache;
    g_Cache = nullptr;
}

} // namespace Inode
} // namespace Vestrane
