#pragma once
// What the portable report body asks of the system file beside it.

#include "system/debug/CrashDiagnostics.h"

namespace Vestrane {
namespace Debug {
namespace Platform {

// The frame-pointer walk of the listed threads ("Stack Trace (Manual)"
// without its heading).
void WriteManualTraces(ILogWriter& writer, int skip, const CrashInfo* crash, const ModuleRecord* modules,
                       int moduleCount);

// The symbolized walk of the listed threads, or the "Couldn't load" line.
void WriteSymbolizedTraces(ILogWriter& writer, int skip, const CrashInfo* crash, bool parameters);

// The caller's position when there is no crash information.
void CurrentPosition(uint64_t* instruction, uint64_t* frame, uint64_t* stack);

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
