#include "system/process/ProcessInfo.h"

#include <climits>

#include "system/memory/InlineArray.h"
#include "system/string/Path.h"

namespace Vestrane {
namespace Process {

bool GetExecutableDirectory(char* buffer, int size) {
    if (!buffer || size < 1)
        return false;
    // The whole path, so that a folder too long for the buffer is refused
    // instead of being cut to the name of another folder.
    InlineArray<char, 1024> path(PATH_MAX + 1);
    if (!GetExecutablePath(path.Data(), static_cast<int>(path.Count()))) {
        buffer[0] = '\0';
        return false;
    }
    const char* name = Path::FileName(path.Data());
    if (name - path.Data() >= size) {
        buffer[0] = '\0';
        return false;
    }
    Path::Split(path.Data(), buffer, size, nullptr, 0);
    return true;
}

} // namespace Process
} // namespace Vestrane
