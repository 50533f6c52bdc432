#include "support/TemporaryFolder.h"
#include "system/lock/Processor.h"
#include "system/lock/ProcessorPlatform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vestrane::Thread;

namespace {

CpuidInfo MakeInfo(const char* vendor) {
    CpuidInfo info;
    std::memset(&info, 0, sizeof(info));
    std::strncpy(info.vendor, vendor, 12);
    return info;
}

TEST(Processor, EvaluateCpuid) {
    struct Case {
        const char* name;
        const char* vendor;
        uint32_t maxStandard, leaf1Edx, leaf4Eax, ext1Edx, ext8Ecx;
        bool cpuidOk;
        uint32_t features;
        int32_t vendorCode;
        int32_t cores;
    };
    const uint32_t kEdxAll = (1u << 4) | (1u << 23) | (1u << 25) | (1u << 26);
    const Case kCases[] = {
        {"no cpuid", "GenuineIntel", 10, kEdxAll, 0xFC000000u, 0, 0, false, 0, kVendorUnknown, 1},
        {"intel, leaf 4 with 8 cores", "GenuineIntel", 10, kEdxAll, 7u << 26, 0, 0, true, 0x57, kVendorIntel, 8},
        {"intel, leaf 4 at the limit 0x3FFFFFF", "GenuineIntel", 10, kEdxAll, 0x3FFFFFFu, 0, 0, true, 0x17,
         kVendorIntel, 1},
        {"intel, leaf 4 not available", "GenuineIntel", 3, kEdxAll, 7u << 26, 0, 0, true, 0x17, kVendorIntel, 1},
        {"intel, only TSC", "GenuineIntel", 1, 1u << 4, 0, 0, 0, true, 0x01, kVendorIntel, 1},
        {"amd with 3DNow and 6 cores", "AuthenticAMD", 1, kEdxAll, 0, 1u << 31, 0x105, true, 0x5F, kVendorAmd, 6},
        {"amd single core", "AuthenticAMD", 1, 1u << 26, 0, 0, 0x100, true, 0x10, kVendorAmd, 1},
        {"other vendor: no SSE2 bit, no cores", "CentaurHauls", 10, kEdxAll, 7u << 26, 1u << 31, 0x5, true, 0x0F,
         kVendorUnknown, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CpuidInfo info = MakeInfo(c.vendor);
        info.maxStandardLeaf = c.maxStandard;
        info.leaf1Edx = c.leaf1Edx;
        info.leaf4Eax = c.leaf4Eax;
        info.leaf80000001Edx = c.ext1Edx;
        info.leaf80000008Ecx = c.ext8Ecx;
        ProcessorValues values = EvaluateCpuid(info, c.cpuidOk);
        EXPECT_EQ(c.features, values.features);
        EXPECT_EQ(c.vendorCode, values.vendor);
        EXPECT_EQ(c.cores, values.coresPerPackage);
    }
}

TEST(Processor, CountBits) {
    struct Case {
        uint32_t value;
        uint32_t bits;
    };
    const Case kCases[] = {{0, 0}, {1, 1}, {0x80000000u, 1}, {0xFFu, 8}, {0xFFFFFFFFu, 32}, {0xA5A5A5A5u, 16}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.bits, CountBits(c.value));
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(Processor, ReadCpuidOnThisMachine) {
    CpuidInfo info;
    ASSERT_TRUE(ReadCpuid(&info));
    EXPECT_EQ(12u, std::strlen(info.vendor));
    EXPECT_GT(info.maxStandardLeaf, 0u);
    EXPECT_GT(info.maxExtendedLeaf, 0x80000000u);
    // Every x86-64 processor has TSC, MMX, SSE and SSE2.
    const uint32_t features = DetectProcessor();
    EXPECT_EQ(kFeatureTsc | kFeatureMmx | kFeatureSse, features & (kFeatureTsc | kFeatureMmx | kFeatureSse));
}
#endif

// A fake sysfs cpu folder in a temporary directory.
class CpuFolder : public testing::Test {
protected:
    // Adds cpuN with the given package and core (negative: no topology).
    void AddCpu(const char* name, int package, int core) {
        std::string dir = m_root + "/" + name;
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        if (package < 0)
            return;
        dir += "/topology";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        Write(dir + "/physical_package_id", package);
        Write(dir + "/core_id", core);
    }
    static void Write(const std::string& path, int value) {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, file);
        std::fprintf(file, "%d\n", value);
        std::fclose(file);
    }
    Vestrane::Test::TemporaryFolder m_folder{"vestrane-cpu"};
    const std::string& m_root = m_folder.path();
};

TEST_F(CpuFolder, CountsDistinctCoresAndLogicalProcessors) {
    // Two packages; package 0 has two cores with two threads each, package 1
    // one core (with the same core id as in package 0); one offline cpu and
    // entries that are not processors.
    AddCpu("cpu0", 0, 0);
    AddCpu("cpu1", 0, 0);
    AddCpu("cpu2", 0, 1);
    AddCpu("cpu3", 0, 1);
    AddCpu("cpu10", 1, 0);
    AddCpu("cpu11", -1, 0);
    AddCpu("cpufreq", 0, 5);
    AddCpu("cpuidle", -1, 0);
    uint32_t cores = 0, processors = 0;
    ASSERT_TRUE(Platform::CountCoresIn(m_root.c_str(), &cores, &processors));
    EXPECT_EQ(3u, cores);
    EXPECT_EQ(5u, processors);
}

TEST_F(CpuFolder, UnreadableTopologyIsFalse) {
    uint32_t cores = 7, processors = 7;
    EXPECT_FALSE(Platform::CountCoresIn(m_root.c_str(), &cores, &processors));   // empty
    AddCpu("cpu0", -1, 0);
    EXPECT_FALSE(Platform::CountCoresIn(m_root.c_str(), &cores, &processors));
    EXPECT_FALSE(Platform::CountCoresIn((m_root + "/missing").c_str(), &cores, &processors));
    EXPECT_EQ(7u, cores);
    EXPECT_EQ(7u, processors);
}

TEST(Processor, ProcessorCountCoversTheSchedulersCount) {
    cpu_set_t set;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
    const uint32_t count = GetProcessorCount();
    EXPECT_GE(count, static_cast<uint32_t>(CPU_COUNT(&set)));
    EXPECT_GE(GetCoresPerPackage(), 1u);
}

} // namespace
