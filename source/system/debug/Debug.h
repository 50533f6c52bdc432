#pragma once
// The "Vestrane::Debug" module of the registry.

namespace Vestrane {
namespace Debug {

// The module's shutdown: releases the crash-diagnostics state (none is held
// yet, so this does nothing more for now).
void Shutdown();

} // namespace Debug
} // namespace Vestrane
