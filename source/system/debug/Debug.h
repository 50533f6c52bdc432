#pragma once
// The "Vestrane::Debug" module of the registry.

namespace Vestrane {
namespace Debug {

// The module's shutdown: drops the crash handler's use of the symbolizer,
// which unloads it once nobody else uses it.
void Shutdown();

// The crash handler's part of the shutdown (CrashHandler_Linux.cpp).
void ShutdownCrashHandler();

} // namespace Debug
} // namespace Vestrane
