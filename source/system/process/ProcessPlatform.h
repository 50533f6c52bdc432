#pragma once
// What the portable process code asks of the platform file beside it.

#include <cstddef>

#include "system/process/Process.h"

namespace Vestrane {
namespace Process {
namespace Platform {

// Starts `path` with the NUL-terminated list `argv` (argv[0] first) and no
// descriptor beyond 0, 1 and 2. With a callback the process is our child,
// watched and reaped once it has ended; without one it is started through a
// middle process and never becomes our child. False when it could not be
// started.
bool Spawn(const char* path, char* const* argv, ExitCallback exitCallback, void* parameter,
           uint32_t* processId);

// Starts the user's associated program for `target` (found on the search path
// like a command typed by the user) without waiting for it: "xdg-open", then,
// when `allowBrowserFallback`, "x-www-browser".
bool SpawnOpener(const char* target, bool allowBrowserFallback);

} // namespace Platform
} // namespace Process
} // namespace Vestrane
