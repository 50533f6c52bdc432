#pragma once
// The processor survey: CPUID leaves, vendor, feature bits and core counts.

#include <cstdint>

namespace Vestrane {
namespace Thread {

struct CpuidInfo {
    char vendor[13];            // 12 letters and NUL
    uint32_t maxStandardLeaf;
    uint32_t leaf1Ebx;
    uint32_t leaf1Edx;
    uint32_t leaf4Eax;
    uint32_t maxExtendedLeaf;
    uint32_t leaf80000001Ecx;
    uint32_t leaf80000001Edx;
    uint32_t leaf80000004Eax;
    uint32_t leaf80000008Ecx;
};

enum ProcessorVendor : int32_t {
    kVendorUnknown = 0,
    kVendorIntel = 1,   // "GenuineIntel"
    kVendorAmd = 2,     // "AuthenticAMD"
};

// Feature bits.
constexpr uint32_t kFeatureTsc = 1u << 0;
constexpr uint32_t kFeatureMmx = 1u << 1;
constexpr uint32_t kFeatureSse = 1u << 2;
constexpr uint32_t kFeature3DNow = 1u << 3;
constexpr uint32_t kFeatureSse2 = 1u << 4;
constexpr uint32_t kFeatureMultiCore = 1u << 6;

// Fills `info` from CPUID; false (record zeroed) when the processor has no
// usable standard or extended leaves.
bool ReadCpuid(CpuidInfo* info);

// Surveys the processor, stores the process-wide values and returns the
// feature bits.
uint32_t DetectProcessor();

// Pure part of DetectProcessor: feature bits, vendor code and cores per
// package from a CPUID record (`cpuidOk` false: no CPUID information).
struct ProcessorValues {
    uint32_t features;
    int32_t vendor;
    int32_t coresPerPackage;
};
ProcessorValues EvaluateCpuid(const CpuidInfo& info, bool cpuidOk);

// Number of set bits.
uint32_t CountBits(uint32_t value);

// Counts the distinct cores and the logical processors of the machine; stores
// the core count as cores per package and the processor count; false when the
// topology cannot be read.
bool CountProcessorCores();

// The larger of the system's processor count (at least 1) and the count left by
// CountProcessorCores.
uint32_t GetProcessorCount();

// The process-wide values (after DetectProcessor / CountProcessorCores).
// "Cores per package" holds the machine's total core count once
// CountProcessorCores has run.
uint32_t GetCoresPerPackage();
int32_t GetProcessorVendor();
uint32_t GetProcessorFeatures();

} // namespace Thread
} // namespace Vestrane
