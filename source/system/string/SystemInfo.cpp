#include "system/string/SystemInfo.h"

#include "system/memory/InlineArray.h"
#include "system/string/Path.h"

namespace Vestrane {
namespace Process {

bool GetExecutableDirectory(char* buffer, int size) {
    if (!buffer || size < 1)
        return false;
    InlineArray<char, 1024> path(static_cast<uint32_t>(size));
    if (!GetExecutablePath(path.Data(), size)) {
        buffer[0] = '\0';
        return false;
    }
    Path::Split(path.Data(), buffer, size, nullptr, 0);
    return true;
}

} // namespace Process
} // namespace Vestrane
