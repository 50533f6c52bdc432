#pragma once
// The system survey: the operating system and the display adapters, asked
// afresh at every call (nothing is kept between surveys).
//
// The portable part (the records, describeOperatingSystem, escapeString, the
// engine classes) is in SystemCheckEngine.cpp; what the survey asks the
// operating system is in SystemCheckEngine_Linux.cpp: uname and os-release
// for the system, the DRM cards of sysfs, the kernel's module versions and
// the pci.ids name table for the adapters. Every path the survey reads lies
// under the root of SurveySources, so tests survey a fake tree.

#include <cstdint>

#include "system/memory/CoreString.h"

namespace Vestrane {
namespace SystemCheck {

// Platform numbers of OperatingSystemRecord::platform.
enum Platform : int {
    k_PlatformUnknown = 0,   // the query failed
    k_PlatformWin9x = 1,     // Win32s and the Windows 9x family
    k_PlatformWinNT = 2,
    k_PlatformLinux = 6,     // ours: neither the Windows nor the Mac rules apply to it
};

struct OperatingSystemRecord {
    int majorVersion = 0;
    int minorVersion = 0;
    int spare = 0;
    int buildNumber = 0;
    int servicePackMajor = 0;
    int servicePackMinor = 0;
    int platform = k_PlatformUnknown;
    // Linux only: os-release's PRETTY_NAME ("" when there is none) and the
    // kernel release as uname gives it.
    char distribution[128] = {};
    char kernelRelease[128] = {};
};

enum : int {
    k_MaxAdapters = 8,
    k_AdapterTextSize = 128,
    k_DeviceNameSize = 64,
};

struct AdapterInfo {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint32_t thirdId = 0;           // always 0
    uint32_t videoMemory = 0;       // MB
    uint32_t dedicatedMemory = 0;   // MB; not known here, so 0
    char driverName[k_AdapterTextSize] = {};      // escaped
    uint16_t driverVersion[4] = {};               // product, version, sub-version, build
    char description[k_AdapterTextSize] = {};     // escaped
    char deviceName[k_DeviceNameSize] = {};       // "card0", at most 63 characters
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;
    uint32_t vertexShaderMajor = 0;
    uint32_t vertexShaderMinor = 0;
};

struct AdapterTable {
    int count = 0;
    AdapterInfo adapters[k_MaxAdapters];
};

// "Windows XP Service Pack 3" and the like for Windows-shaped records; for a
// Linux record the distribution's name and the kernel release
// ("Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"), "Linux" when
// the distribution is not known.
CoreString describeOperatingSystem(const OperatingSystemRecord& record);

// Copies `src` into `dst` (`size` bytes) with the quote character as '\\'
// and the character, printable ASCII as it is and every other byte as
// "\\x" and two lower-case hexadecimal digits; copying stops at the first
// form that does not fit before the terminator. Nothing for a null `dst` or
// a size of 0; a null `src` gives "".
void escapeString(char* dst, const char* src, int size, char quote);

// Where the survey reads. The root holds sys/class/drm, sys/module,
// usr/share/misc/pci.ids and etc/os-release (or usr/lib/os-release).
struct SurveySources {
    const char* root;   // "/": the machine's own; a path without trailing '/'
    // The kernel release (uname's); false when it cannot be had.
    bool (*kernelRelease)(char* buffer, int size);
};
const SurveySources& SystemSurveySources();
// Replaces the sources (null: the machine's). Not thread-safe: for tests.
void SetSurveySources(const SurveySources* sources);
const SurveySources& CurrentSurveySources();

// The four 16-bit words of a version text such as "535.154.05" or
// "6.1.0-18-amd64": up to four numbers, each after a '.' or '-', missing
// words 0 and larger numbers 65535.
void parseDriverVersion(const char* text, uint16_t words[4]);

// The survey. The owned object, when one is given, is deleted with the
// engine; the three hooks are for surveys that test a game's own needs and
// are not used by the driver check.
class SystemCheckEngine {
public:
    struct Extension {
        virtual ~Extension();
    };

    explicit SystemCheckEngine(Extension* owned = nullptr);
    virtual ~SystemCheckEngine();
    SystemCheckEngine(const SystemCheckEngine&) = delete;
    SystemCheckEngine& operator=(const SystemCheckEngine&) = delete;

    virtual int checkRequirements() = 0;
    virtual bool requirementsMet();
    virtual void reportRequirements();

    OperatingSystemRecord queryOperatingSystem();
    // Fills the table (at most k_MaxAdapters adapters); true.
    bool enumerateAdapters(AdapterTable* table);

private:
    Extension* m_owned;
};

class SimpleSystemCheckEngine : public SystemCheckEngine {
public:
    int checkRequirements() override { return 0; }
};

namespace SurveyPlatform {
// Filled by SystemCheckEngine_Linux.cpp.
OperatingSystemRecord QueryOperatingSystem(const SurveySources& sources);
void EnumerateAdapters(const SurveySources& sources, AdapterTable* table);
bool KernelRelease(char* buffer, int size);
} // namespace SurveyPlatform

} // namespace SystemCheck
} // namespace Vestrane
