#pragma once
// LauncherInfo: the process-wide launcher information, made on first use
// (from any thread; the making is locked) and destroyed by the flow
// controller's destruction. The launcher-information
// handler writes patchURL before it performs "corvana info found"; it is read
// only after that action, so the state machine's lock orders the accesses.

#include <string>

namespace Corvana {

struct LauncherInfo {
    static LauncherInfo* instance();
    static void destroyInstance();

    // The launcher's patch URL: the query URL of the install-data URL request.
    std::string patchURL;
};

} // namespace Corvana
