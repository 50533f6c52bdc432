#pragma once
// The "Vestrane::Debug" module of the registry.

namespace Vestrane {
namespace Debug {

// The module's shutdown: drops the crash handler's use of the symbolizer,
// which unloads it once nobody else uses it and is never loaded again in
// this process. The crash handler stays installed: a crash later in the
// teardown is still reported (its symbols looked up by a copy of the
// process that loads its own symbolizer).
void Shutdown();

// The crash handler's part of the shutdown (CrashHandler_Linux.cpp).
void ShutdownCrashHandler();

} // namespace Debug
} // namespace Vestrane
