// The processor survey: vendor, feature bits and core counts.

#include "system/lock/Processor.h"

#include "system/lock/Atomic.h"
#include "system/lock/ProcessorPlatform.h"

#include <atomic>
#include <cstring>

namespace Vestrane {
namespace Thread {

namespace {

std::atomic<uint32_t> s_processorCount{0};
std::atomic<uint32_t> s_coresPerPackage{0};
std::atomic<int32_t> s_vendor{kVendorUnknown};
std::atomic<uint32_t> s_features{0};
Atomic::OneTimeInit s_surveyOnce;

constexpr uint32_t Bit(uint32_t value, int bit) { return (value >> bit) & 1u; }

void EnsureSurvey() {
    Atomic::RunOnce(&s_surveyOnce, [] {
        DetectProcessor();
        CountProcessorCores();
    });
}

} // namespace

bool ReadCpuid(CpuidInfo* info) {
    std::memset(info, 0, sizeof(*info));
    uint32_t eax, ebx, ecx, edx;
    if (!Platform::Cpuid(0, &eax, &ebx, &ecx, &edx) || eax == 0)
        return false;
    info->maxStandardLeaf = eax;
    std::memcpy(info->vendor + 0, &ebx, 4);
    std::memcpy(info->vendor + 4, &edx, 4);
    std::memcpy(info->vendor + 8, &ecx, 4);
    info->vendor[12] = '\0';

    Platform::Cpuid(0x80000000u, &eax, &ebx, &ecx, &edx);
    if (eax == 0x80000000u)
        return false;
    info->maxExtendedLeaf = eax;

    if (info->maxStandardLeaf > 3) {
        Platform::Cpuid(4, &eax, &ebx, &ecx, &edx);
        info->leaf4Eax = eax;
    }
    Platform::Cpuid(1, &eax, &ebx, &ecx, &edx);
    info->leaf1Ebx = ebx;
    info->leaf1Edx = edx;
    if (info->maxExtendedLeaf > 0x80000007u) {
        Platform::Cpuid(0x80000008u, &eax, &ebx, &ecx, &edx);
        info->leaf80000008Ecx = ecx;
    }
    if (info->maxExtendedLeaf > 0x80000003u) {
        Platform::Cpuid(0x80000004u, &eax, &ebx, &ecx, &edx);
        info->leaf80000004Eax = eax;
    }
    if (info->maxExtendedLeaf > 0x80000000u) {
        Platform::Cpuid(0x80000001u, &eax, &ebx, &ecx, &edx);
        info->leaf80000001Ecx = ecx;
        info->leaf80000001Edx = edx;
    }
    return true;
}

ProcessorValues EvaluateCpuid(const CpuidInfo& info, bool cpuidOk) {
    ProcessorValues values = {0, kVendorUnknown, 1};
    if (!cpuidOk)
        return values;
    values.features |= Bit(info.leaf1Edx, 4) ? kFeatureTsc : 0;
    values.features |= Bit(info.leaf1Edx, 23) ? kFeatureMmx : 0;
    values.features |= Bit(info.leaf1Edx, 25) ? kFeatureSse : 0;
    values.features |= Bit(info.leaf80000001Edx, 31) ? kFeature3DNow : 0;
    if (std::strcmp(info.vendor, "GenuineIntel") == 0) {
        values.vendor = kVendorIntel;
        values.features |= Bit(info.leaf1Edx, 26) ? kFeatureSse2 : 0;
        if (info.maxStandardLeaf > 3 && info.leaf4Eax > 0x3FFFFFFu) {
            values.coresPerPackage = static_cast<int32_t>(info.leaf4Eax >> 26) + 1;
            values.features |= kFeatureMultiCore;
        }
    } else if (std::strcmp(info.vendor, "AuthenticAMD") == 0) {
        values.vendor = kVendorAmd;
        values.features |= Bit(info.leaf1Edx, 26) ? kFeatureSse2 : 0;
        uint32_t cores = info.leaf80000008Ecx & 0xFFu;
        if (cores != 0) {
            values.coresPerPackage = static_cast<int32_t>(cores) + 1;
            values.features |= kFeatureMultiCore;
        }
    }
    return values;
}

uint32_t DetectProcessor() {
    s_processorCount.store(Platform::SystemProcessorCount(), std::memory_order_relaxed);
    CpuidInfo info;
    bool ok = ReadCpuid(&info);
    ProcessorValues values = EvaluateCpuid(info, ok);
    s_coresPerPackage.store(static_cast<uint32_t>(values.coresPerPackage), std::memory_order_relaxed);
    s_vendor.store(values.vendor, std::memory_order_relaxed);
    s_features.store(values.features, std::memory_order_relaxed);
    return values.features;
}

uint32_t CountBits(uint32_t value) { return static_cast<uint32_t>(__builtin_popcount(value)); }

bool CountProcessorCores() {
    uint32_t cores = 0;
    uint32_t processors = 0;
    if (!Platform::CountCoresIn("/sys/devices/system/cpu", &cores, &processors))
        return false;
    s_coresPerPackage.store(cores, std::memory_order_relaxed);
    s_processorCount.store(processors, std::memory_order_relaxed);
    return true;
}

uint32_t GetProcessorCount() {
    EnsureSurvey();
    uint32_t system = Platform::SystemProcessorCount();
    uint32_t counted = s_processorCount.load(std::memory_order_relaxed);
    return counted > system ? counted : system;
}

uint32_t GetCoresPerPackage() {
    EnsureSurvey();
    return s_coresPerPackage.load(std::memory_order_relaxed);
}

int32_t GetProcessorVendor() {
    EnsureSurvey();
    return s_vendor.load(std::memory_order_relaxed);
}

uint32_t GetProcessorFeatures() {
    EnsureSurvey();
    return s_features.load(std::memory_order_relaxed);
}

} // namespace Thread
} // namespace Vestrane
