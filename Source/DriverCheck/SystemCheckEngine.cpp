// The survey's portable part: the records' texts, escaping and the engine.

#include "SystemCheckEngine.h"

#include <cstdio>

namespace Vestrane {
namespace SystemCheck {

namespace {

const SurveySources* g_sources = nullptr;

CoreString formatted(const char* format, int a, int b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return CoreString(buffer);
}

} // namespace

CoreString describeOperatingSystem(const OperatingSystemRecord& record) {
    if (record.platform == k_PlatformLinux) {
        CoreString text = record.distribution[0] != '\0' ? CoreString(record.distribution) : CoreString("Linux");
        if (record.kernelRelease[0] != '\0') {
            text += ", kernel ";
            text += record.kernelRelease;
        }
        return text;
    }
    const int major = record.majorVersion;
    const int minor = record.minorVersion;
    CoreString text;
    if (major < 5)
        text = formatted("Windows NT %d.%d", major, minor);
    else if (major == 5 && minor == 0)
        text = "Windows 2000";
    else if (major == 5 && (minor == 1 || minor == 2))
        text = "Windows XP";
    else if (major == 6 && minor == 0)
        text = "Windows Vista";
    else if (major == 6 && minor == 1)
        text = "Windows 7";
    else
        text = formatted("Windows %d.%d", major, minor);
    if (record.servicePackMajor > 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, " Service Pack %d", record.servicePackMajor);
        text += buffer;
        if (record.servicePackMinor > 0) {
            std::snprintf(buffer, sizeof buffer, ".%d", record.servicePackMinor);
            text += buffer;
        }
    }
    return text;
}

void escapeString(char* dst, const char* src, int size, char quote) {
    if (dst == nullptr || size <= 0)
        return;
    int used = 0;
    if (src != nullptr) {
        static const char k_Hex[] = "0123456789abcdef";
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p != 0; ++p) {
            const unsigned char c = *p;
            if (c == static_cast<unsigned char>(quote)) {
                if (used + 2 > size - 1)
                    break;
                dst[used++] = '\\';
                dst[used++] = static_cast<char>(c);
            } else if (c >= 0x20 && c <= 0x7E) {
                if (used + 1 > size - 1)
                    break;
                dst[used++] = static_cast<char>(c);
            } else {
                if (used + 4 > size - 1)
                    break;
                dst[used++] = '\\';
                dst[used++] = 'x';
                dst[used++] = k_Hex[c >> 4];
                dst[used++] = k_Hex[c & 0xF];
            }
        }
    }
    dst[used] = '\0';
}

const SurveySources& SystemSurveySources() {
    static const SurveySources sources = {"/", &SurveyPlatform::KernelRelease};
    return sources;
}

void SetSurveySources(const SurveySources* sources) { g_sources = sources; }

const SurveySources& CurrentSurveySources() {
    return g_sources != nullptr ? *g_sources : SystemSurveySources();
}

void parseDriverVersion(const char* text, uint16_t words[4]) {
    for (int i = 0; i < 4; ++i)
        words[i] = 0;
    if (text == nullptr)
        return;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9')
            break;
        uint32_t value = 0;
        while (*p >= '0' && *p <= '9') {
            if (value < 65535)
                value = value * 10 + static_cast<uint32_t>(*p - '0');
            ++p;
        }
        words[i] = static_cast<uint16_t>(value > 65535 ? 65535 : value);
        if (*p != '.' && *p != '-')
            break;
        ++p;
    }
}

SystemCheckEngine::Extension::~Extension() = default;

SystemCheckEngine::SystemCheckEngine(Extension* owned) : m_owned(owned) {}

SystemCheckEngine::~SystemCheckEngine() { delete m_owned; }

bool SystemCheckEngine::requirementsMet() { return true; }

void SystemCheckEngine::reportRequirements() {}

OperatingSystemRecord SystemCheckEngine::queryOperatingSystem() {
    return SurveyPlatform::QueryOperatingSystem(CurrentSurveySources());
}

bool SystemCheckEngine::enumerateAdapters(AdapterTable* table) {
    *table = AdapterTable();
    SurveyPlatform::EnumerateAdapters(CurrentSurveySources(), table);
    return true;
}

} // namespace SystemCheck
} // namespace Vestrane
