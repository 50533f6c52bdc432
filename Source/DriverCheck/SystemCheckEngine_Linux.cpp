// The survey on Linux: uname and os-release for the system; for the display
// adapters, the DRM cards under sys/class/drm ("card0", "card1", ...; the
// connectors beside them, "card0-HDMI-A-1", are not cards), their PCI ids,
// driver link, the driver module's version (else the kernel release, which
// in-tree drivers carry), the amount of video memory where the driver tells
// it, the first mode of a connected connector, and the name pci.ids gives.

#include "SystemCheckEngine.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace Vestrane {
namespace SystemCheck {
namespace SurveyPlatform {

namespace {

std::string underRoot(const SurveySources& sources, const std::string& path) {
    std::string root = sources.root != nullptr ? sources.root : "/";
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + path;
}

// The first line of a small file, without its line break; false when it
// cannot be read.
bool readFirstLine(const std::string& path, std::string* line) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::getline(in, *line);
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r' || line->back() == ' '))
        line->pop_back();
    return true;
}

bool readHex(const std::string& path, uint32_t* value) {
    std::string line;
    if (!readFirstLine(path, &line) || line.empty())
        return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(line.c_str(), &end, 16);
    if (end == line.c_str() || parsed > 0xFFFFFFFFul)
        return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// "card<N>" with N digits only; N in *number (saturating).
bool isCardName(const char* name, unsigned long long* number) {
    if (std::strncmp(name, "card", 4) != 0 || name[4] == '\0')
        return false;
    unsigned long long n = 0;
    for (const char* p = name + 4; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n > 1000000000000ull ? n : n * 10 + static_cast<unsigned>(*p - '0');
    }
    *number = n;
    return true;
}

std::vector<std::string> directoryNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

std::string linkBaseName(const std::string& path) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::string();
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash != nullptr ? std::string(slash + 1) : std::string(target);
}

bool isHexDigits(const std::string& text, size_t from, size_t count) {
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// "<vendor name> <device name>" from pci.ids; the vendor's name alone when
// the device is not listed; "" when the vendor is not.
std::string pciName(const std::string& path, uint32_t vendor, uint32_t device) {
    std::ifstream in(path);
    if (!in)
        return std::string();
    char vendorText[8];
    char deviceText[8];
    std::snprintf(vendorText, sizeof vendorText, "%04x", vendor & 0xFFFF);
    std::snprintf(deviceText, sizeof deviceText, "%04x", device & 0xFFFF);
    std::string line;
    std::string vendorName;
    bool inVendor = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            if (inVendor)
                break;  // the vendor's devices are over
            if (isHexDigits(line, 0, 4) && line.size() > 6 && line[4] == ' ' &&
                strncasecmp(line.c_str(), vendorText, 4) == 0) {
                inVendor = true;
                vendorName = line.substr(6);
            }
            continue;
        }
        // "\t<device>  <name>"; "\t\t" lines are subsystems.
        if (inVendor && line.size() > 7 && line[1] != '\t' && isHexDigits(line, 1, 4) && line[5] == ' ' &&
            strncasecmp(line.c_str() + 1, deviceText, 4) == 0)
            return vendorName + " " + line.substr(7);
    }
    return vendorName;
}

// The first mode of the first connected connector of card `card`.
void displayMode(const std::string& drm, const std::string& card, const std::vector<std::string>& entries,
                 AdapterInfo* adapter) {
    std::vector<std::string> connectors;
    const std::string prefix = card + "-";
    for (const std::string& name : entries) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            connectors.push_back(name);
    }
    std::sort(connectors.begin(), connectors.end());
    for (const std::string& connector : connectors) {
        std::string status;
        if (!readFirstLine(drm + "/" + connector + "/status", &status) || status != "connected")
            continue;
        std::string mode;
        unsigned width = 0;
        unsigned height = 0;
        if (readFirstLine(drm + "/" + connector + "/modes", &mode) &&
            std::sscanf(mode.c_str(), "%ux%u", &width, &height) == 2) {
            adapter->displayWidth = width;
            adapter->displayHeight = height;
        }
        return;
    }
}

void describeCard(const SurveySources& sources, const std::string& drm, const std::string& card,
                  const std::vector<std::string>& entries, AdapterInfo* adapter) {
    const std::string device = drm + "/" + card + "/device";
    std::snprintf(adapter->deviceName, sizeof adapter->deviceName, "%s", card.c_str());
    uint32_t vendor = 0;
    uint32_t id = 0;
    if (readHex(device + "/vendor", &vendor) && readHex(device + "/device", &id)) {
        adapter->vendorId = vendor;
        adapter->deviceId = id;
        adapter->thirdId = 0;
        const std::string driver = linkBaseName(device + "/driver");
        escapeString(adapter->driverName, driver.c_str(), sizeof adapter->driverName, '"');
        std::string version;
        if (!driver.empty() && driver != ".." &&
            (!readFirstLine(underRoot(sources, "/sys/module/" + driver + "/version"), &version) ||
             version.empty())) {
            char release[128] = {};
            if (sources.kernelRelease != nullptr && sources.kernelRelease(release, sizeof release))
                version = release;
        }
        parseDriverVersion(version.c_str(), adapter->driverVersion);
        const std::string name = pciName(underRoot(sources, "/usr/share/misc/pci.ids"), vendor, id);
        escapeString(adapter->description, name.c_str(), sizeof adapter->description, '"');
        std::string vram;
        if (readFirstLine(device + "/mem_info_vram_total", &vram)) {
            char* end = nullptr;
            const unsigned long long bytes = std::strtoull(vram.c_str(), &end, 10);
            if (end != vram.c_str()) {
                const unsigned long long megabytes = bytes >> 20;
                adapter->videoMemory = static_cast<uint32_t>(std::min<unsigned long long>(megabytes, 0xFFFFFFFFull));
            }
        }
    }
    displayMode(drm, card, entries, adapter);
}

} // namespace

bool KernelRelease(char* buffer, int size) {
    utsname names;
    if (buffer == nullptr || size <= 0 || uname(&names) != 0)
        return false;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", names.release);
    return true;
}

OperatingSystemRecord QueryOperatingSystem(const SurveySources& sources) {
    OperatingSystemRecord record;
    char release[128] = {};
    if (sources.kernelRelease == nullptr || !sources.kernelRelease(release, sizeof release))
        return record;
    record.platform = k_PlatformLinux;
    std::snprintf(record.kernelRelease, sizeof record.kernelRelease, "%s", release);
    int parts[3] = {0, 0, 0};
    const char* p = release;
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
        long value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value < 100000000 ? value * 10 + (*p - '0') : value;
            ++p;
        }
        parts[i] = static_cast<int>(value);
        if (*p != '.')
            break;
        ++p;
    }
    record.majorVersion = parts[0];
    record.minorVersion = parts[1];
    record.buildNumber = parts[2];

    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(underRoot(sources, file));
        if (!in)
            continue;
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 12, "PRETTY_NAME=") != 0)
                continue;
            std::string value = line.substr(12);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            escapeString(record.distribution, value.c_str(), sizeof record.distribution, '"');
            break;
        }
        break;
    }
    return record;
}

void EnumerateAdapters(const SurveySources& sources, AdapterTable* table) {
    const std::string drm = underRoot(sources, "/sys/class/drm");
    const std::vector<std::string> entries = directoryNames(drm);
    std::vector<std::pair<unsigned long long, std::string>> cards;
    for (const std::string& name : entries) {
        unsigned long long number = 0;
        if (isCardName(name.c_str(), &number))
            cards.emplace_back(number, name);
    }
    std::sort(cards.begin(), cards.end());
    for (const auto& card : cards) {
        if (table->count >= k_MaxAdapters)
            break;
        describeCard(sources, drm, card.second, entries, &table->adapters[table->count]);
        table->count += 1;
    }
}

} // namespace SurveyPlatform
} // namespace SystemCheck
} // namespace Vestrane
