#include "system/debug/Debug.h"

namespace Vestrane {
namespace Debug {

void Shutdown() { ShutdownCrashHandler(); }

} // namespace Debug
} // namespace Vestrane
