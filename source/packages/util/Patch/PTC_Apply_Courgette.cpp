// The Courgette transform ("COUP") is recognised and refused: this build has
// no Courgette decoder.

#include "packages/util/Patch/Patch.h"
#include "system/debug/ErrorStack.h"

namespace Vestrane {
namespace Patch {

const char k_CourgetteMessage[] =
    "Courgette support isn't included in this build, please recompile with Courgette support enabled.";

bool ApplyCourgette(const uint8_t*, uint32_t, uint8_t*, uint32_t, const uint8_t*, uint32_t) {
    Debug::PushError(k_ErrorApplyPatch, k_CourgetteMessage, Debug::k_CategoryArchive);
    return false;
}

} // namespace Patch
} // namespace Vestrane
