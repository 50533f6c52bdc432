#include "system/debug/Debug.h"

namespace Vestrane {
namespace Debug {

void Shutdown() {}

} // namespace Debug
} // namespace Vestrane
