// CPUID, the scheduler's processor count and the sysfs CPU topology.

#include "system/lock/ProcessorPlatform.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <set>
#include <unistd.h>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Vestrane {
namespace Thread {
namespace Platform {

bool Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
    return true;
#else
    (void)leaf;
    *eax = *ebx = *ecx = *edx = 0;
    return false;
#endif
}

uint32_t SystemProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<uint32_t>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1u;
}

namespace {

bool ReadNumber(const char* path, long* value) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    bool ok = std::fscanf(file, "%ld", value) == 1;
    std::fclose(file);
    return ok;
}

bool IsCpuEntry(const char* name) {
    if (std::strncmp(name, "cpu", 3) != 0 || name[3] == '\0')
        return false;
    for (const char* p = name + 3; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

} // namespace

bool CountCoresIn(const char* cpuDirectory, uint32_t* cores, uint32_t* processors) {
    DIR* directory = opendir(cpuDirectory);
    if (directory == nullptr)
        return false;
    std::set<std::pair<long, long>> distinct;
    uint32_t logical = 0;
    while (dirent* entry = readdir(directory)) {
        if (!IsCpuEntry(entry->d_name))
            continue;
        char path[4096];
        long package = 0;
        long core = 0;
        std::snprintf(path, sizeof(path), "%s/%s/topology/physical_package_id", cpuDirectory, entry->d_name);
        if (!ReadNumber(path, &package))
            continue;
        std::snprintf(path, sizeof(path), "%s/%s/topology/core_id", cpuDirectory, entry->d_name);
        if (!ReadNumber(path, &core))
            continue;
        distinct.insert(std::make_pair(package, core));
        ++logical;
    }
    closedir(directory);
    if (logical == 0)
        return false;
    *cores = static_cast<uint32_t>(distinct.size());
    *processors = logical;
    return true;
}

} // namespace Platform
} // namespace Thread
} // namespace Vestrane
