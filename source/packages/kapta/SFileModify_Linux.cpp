// Making a backup's creation or removal durable: the folder entry is synced.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "SFileModify.h"

namespace System_SFile {

bool SyncFolderOf(const char* path) {
    if (!path || !*path)
        return false;
    Vestrane::CoreString folder(path);
    const size_t slash = folder.find_last_of('/');
    folder = slash == Vestrane::CoreString::npos ? Vestrane::CoreString(".")
                                                 : slash == 0 ? Vestrane::CoreString("/") : folder.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that cannot sync a folder (EINVAL) keeps no entry to
    // lose by it.
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return synced;
}

} // namespace System_SFile
