#pragma once
// What the Linux crash handler's files share: the handler itself
// (CrashHandler_Linux.cpp), the alternate signal stacks
// (CrashStacks_Linux.cpp), the minidump writer's thread
// (CrashDump_Linux.cpp) and the error reporter's start
// (CrashReporterStart_Linux.cpp). Everything here may be called inside a
// signal handler, except StartDumpWriter.

#include <cstdint>

namespace Vestrane {
namespace Debug {
namespace Linux {

// Whether the calling thread is running a crash report.
bool ReportingOnThisThread();

// Whether `address` lies in the calling thread's stack guard zone (just
// below its lowest usable address).
bool InStackGuard(uint64_t address);

// Makes the minidump writer's thread, once; false when it is not running.
bool StartDumpWriter(uint32_t processorCount);

// Sleeps, resumed after signals.
void SleepMilliseconds(long milliseconds);

} // namespace Linux
} // namespace Debug
} // namespace Vestrane
