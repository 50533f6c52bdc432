#pragma once
// Operating-system and instruction queries behind the processor survey.

#include <cstdint>

namespace Vestrane {
namespace Thread {
namespace Platform {

// One CPUID leaf (sub-leaf 0); false on processors without CPUID.
bool Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

// The processors this process may run on (at least 1).
uint32_t SystemProcessorCount();

// Counts the distinct (package, core) pairs and the logical processors listed
// under `cpuDirectory` (the layout of /sys/devices/system/cpu: cpuN/topology/
// physical_package_id and core_id). False when none can be read.
bool CountCoresIn(const char* cpuDirectory, uint32_t* cores, uint32_t* processors);

} // namespace Platform
} // namespace Thread
} // namespace Vestrane
