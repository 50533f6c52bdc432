// The survey's texts, and the survey of fake sysfs trees with a pci.ids of
// our own.

#include "SystemCheckEngine.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

using namespace Vestrane::SystemCheck;
using Vestrane::Test::TemporaryFolder;

namespace {

TEST(EscapeString, QuotesNonPrintableBytesAndStopsAtTheFirstFormThatDoesNotFit) {
    struct Case {
        const char* name;
        std::string source;
        int size;
        std::string expected;
    };
    const Case cases[] = {
        {"quote", "A\"B", 128, "A\\\"B"},
        {"byte 0xE9", "caf\xE9", 128, "caf\\xe9"},
        {"control and 0x7F", "a\tb\x7F", 128, "a\\x09b\\x7f"},
        {"127 printable characters kept whole", std::string(127, 'p'), 128, std::string(127, 'p')},
        {"128 printable characters: the first 127", std::string(128, 'p'), 128, std::string(127, 'p')},
        {"200 characters: the first 127", std::string(200, 'q'), 128, std::string(127, 'q')},
        {"an escape that does not fit ends the copy", "ab\xE9z", 5, "ab"},
        {"a quote that does not fit ends the copy", "abc\"", 5, "abc"},
        {"size 1 gives an empty text", "abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[256];
        std::memset(buffer, 'X', sizeof buffer);
        escapeString(buffer, c.source.c_str(), c.size, '"');
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(buffer[c.size], 'X') << "wrote past the size";
    }
    char buffer[8] = "keep";
    escapeString(buffer, nullptr, sizeof buffer, '"');
    EXPECT_STREQ(buffer, "");
    escapeString(buffer, "x", 0, '"');  // nothing written at all
    EXPECT_STREQ(buffer, "");
    escapeString(nullptr, "x", 8, '"');
}

TEST(DescribeOperatingSystem, WindowsNamesServicePacksAndTheLinuxRecord) {
    struct Case {
        int major, minor, spMajor, spMinor, platform;
        const char* expected;
    };
    const Case cases[] = {
        {5, 1, 3, 0, 2, "Windows XP Service Pack 3"},
        {5, 1, 2, 1, 2, "Windows XP Service Pack 2.1"},
        {5, 2, 0, 0, 2, "Windows XP"},
        {5, 0, 4, 0, 2, "Windows 2000 Service Pack 4"},
        {6, 0, 1, 0, 2, "Windows Vista Service Pack 1"},
        {6, 1, 0, 0, 2, "Windows 7"},
        {6, 2, 0, 0, 2, "Windows 6.2"},
        {4, 0, 0, 3, 2, "Windows NT 4.0"},
        {0, 0, 0, 0, 0, "Windows NT 0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        OperatingSystemRecord record;
        record.majorVersion = c.major;
        record.minorVersion = c.minor;
        record.servicePackMajor = c.spMajor;
        record.servicePackMinor = c.spMinor;
        record.platform = c.platform;
        EXPECT_EQ(describeOperatingSystem(record), c.expected);
    }
    OperatingSystemRecord linux;
    linux.platform = k_PlatformLinux;
    linux.majorVersion = 6;
    linux.minorVersion = 1;  // a Windows table would call this "Windows 7"
    std::strcpy(linux.kernelRelease, "6.1.0-18-amd64");
    EXPECT_EQ(describeOperatingSystem(linux), "Linux, kernel 6.1.0-18-amd64");
    std::strcpy(linux.distribution, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(describeOperatingSystem(linux), "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");
}

TEST(ParseDriverVersion, FourWordsClampedAndPadded) {
    struct Case {
        const char* text;
        uint16_t words[4];
    };
    const Case cases[] = {
        {"260.19.06", {260, 19, 6, 0}},
        {"6.1.0-18-amd64", {6, 1, 0, 18}},
        {"535.154.05\n", {535, 154, 5, 0}},
        {"70000.1.99999999999999999999.4.5", {65535, 1, 65535, 4}},
        {"", {0, 0, 0, 0}},
        {"v1.2", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t words[4] = {9, 9, 9, 9};
        parseDriverVersion(c.text, words);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(words[i], c.words[i]) << i;
    }
}

// A fake machine: sysfs, module versions, pci.ids and os-release under one root.
class FakeMachine {
public:
    FakeMachine() : m_sources{m_folder.path().c_str(), &FakeMachine::kernelRelease} {
        makeDirectory("/sys/class/drm");
        write("/usr/share/misc/pci.ids",
              "# a small list of our own\n"
              "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
              "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
              "10de  NVIDIA Corporation\n"
              "\t06e0  G98 [GeForce 9300 GE]\n"
              "\t\t1043 8283  subsystem line, not a device\n"
              "\t1e84  TU104 [GeForce RTX 2070 SUPER]\n"
              "8086  Intel Corporation\n"
              "C 03  Display controller\n");
        SetSurveySources(&m_sources);
        s_release = "6.1.0-18-amd64";
    }
    ~FakeMachine() { SetSurveySources(nullptr); }

    void write(const std::string& path, const std::string& text) {
        const std::string full = m_folder.path() + path;
        makeDirectory(path.substr(0, path.rfind('/')));
        std::ofstream(full, std::ios::binary) << text;
    }
    void makeDirectory(const std::string& path) {
        std::string full = m_folder.path();
        size_t start = 1;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            full += "/" + path.substr(start, end - start);
            mkdir(full.c_str(), 0700);
            start = end + 1;
        }
    }
    void link(const std::string& target, const std::string& path) {
        ASSERT_EQ(symlink(target.c_str(), (m_folder.path() + path).c_str()), 0);
    }
    // A PCI card with ids and a driver link (no ids when vendor is empty).
    void card(const std::string& name, const char* vendor, const char* device, const char* driver) {
        const std::string base = "/sys/class/drm/" + name + "/device";
        makeDirectory(base);
        if (vendor != nullptr)
            write(base + "/vendor", std::string(vendor) + "\n");
        if (device != nullptr)
            write(base + "/device", std::string(device) + "\n");
        if (driver != nullptr) {
            makeDirectory(std::string("/sys/bus/pci/drivers/") + driver);
            link(std::string("../../../../bus/pci/drivers/") + driver, base + "/driver");
        }
    }
    AdapterTable survey() {
        AdapterTable table;
        table.count = 99;
        SimpleSystemCheckEngine engine;
        EXPECT_TRUE(engine.enumerateAdapters(&table));
        return table;
    }

    static std::string s_release;

private:
    static bool kernelRelease(char* buffer, int size) {
        if (s_release.empty())
            return false;
        std::snprintf(buffer, static_cast<size_t>(size), "%s", s_release.c_str());
        return true;
    }

    TemporaryFolder m_folder{"survey"};
    SurveySources m_sources;
};
std::string FakeMachine::s_release;

TEST(Survey, NoCardsGiveAnEmptyTable) {
    FakeMachine machine;
    machine.makeDirectory("/sys/class/drm/renderD128");
    machine.makeDirectory("/sys/class/drm/version");
    EXPECT_EQ(machine.survey().count, 0);
}

TEST(Survey, OneCardWithItsIdsDriverNameMemoryAndMode) {
    FakeMachine machine;
    machine.card("card0", "0x10de", "0x06e0", "nvidia");
    machine.write("/sys/module/nvidia/version", "260.19.06\n");
    machine.write("/sys/class/drm/card0/device/mem_info_vram_total", "536870912\n");
    machine.makeDirectory("/sys/class/drm/card0-DP-1");
    machine.write("/sys/class/drm/card0-DP-1/status", "disconnected\n");
    machine.write("/sys/class/drm/card0-DP-1/modes", "3840x2160\n");
    machine.write("/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    machine.write("/sys/class/drm/card0-HDMI-A-1/modes", "1920x1080\n1280x720\n");
    const AdapterTable table = machine.survey();
    ASSERT_EQ(table.count, 1);
    const AdapterInfo& a = table.adapters[0];
    EXPECT_EQ(a.vendorId, 0x10DEu);
    EXPECT_EQ(a.deviceId, 0x6E0u);
    EXPECT_EQ(a.thirdId, 0u);
    EXPECT_STREQ(a.driverName, "nvidia");
    EXPECT_EQ(a.driverVersion[0], 260);
    EXPECT_EQ(a.driverVersion[1], 19);
    EXPECT_EQ(a.driverVersion[2], 6);
    EXPECT_EQ(a.driverVersion[3], 0);
    EXPECT_STREQ(a.description, "NVIDIA Corporation G98 [GeForce 9300 GE]");
    EXPECT_STREQ(a.deviceName, "card0");
    EXPECT_EQ(a.videoMemory, 512u);
    EXPECT_EQ(a.displayWidth, 1920u);
    EXPECT_EQ(a.displayHeight, 1080u);
    EXPECT_EQ(a.vertexShaderMajor, 0u);
    EXPECT_EQ(a.dedicatedMemory, 0u);
}

TEST(Survey, InTreeDriversCarryTheKernelReleaseAndUnknownNamesFallBack) {
    FakeMachine machine;
    machine.card("card0", "0x1002", "0x73bf", "amdgpu");  // no module version file
    machine.card("card1", "0x8086", "0x46a6", "i915");    // device not in the list
    machine.card("card2", "0x1234", "0x1111", nullptr);   // vendor not in the list, no driver
    machine.write("/usr/share/misc/pci.ids", "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                             "\t73bf  Navi 21 \"XT\" \xE9\n"
                                             "8086  Intel Corporation\n");
    const AdapterTable table = machine.survey();
    ASSERT_EQ(table.count, 3);
    EXPECT_STREQ(table.adapters[0].driverName, "amdgpu");
    EXPECT_EQ(table.adapters[0].driverVersion[0], 6);
    EXPECT_EQ(table.adapters[0].driverVersion[3], 18);
    EXPECT_STREQ(table.adapters[0].description, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 \\\"XT\\\" \\xe9");
    EXPECT_EQ(table.adapters[0].videoMemory, 0u);
    EXPECT_STREQ(table.adapters[1].description, "Intel Corporation");
    EXPECT_STREQ(table.adapters[2].description, "");
    EXPECT_STREQ(table.adapters[2].driverName, "");
    EXPECT_EQ(table.adapters[2].driverVersion[0], 0);
    EXPECT_EQ(table.adapters[2].displayWidth, 0u);
}

TEST(Survey, AtMostEightCardsInNumericOrderConnectorsAndCardsWithoutIdsCounted) {
    FakeMachine machine;
    for (int i = 10; i >= 0; --i) {
        const std::string name = "card" + std::to_string(i);
        if (i == 1)
            machine.makeDirectory("/sys/class/drm/card1/device");  // a platform device without ids
        else
            machine.card(name, "0x10de", ("0x" + std::to_string(1000 + i)).c_str(), "nouveau");
        machine.makeDirectory("/sys/class/drm/" + name + "-HDMI-A-1");
    }
    machine.makeDirectory("/sys/class/drm/cardX");
    const AdapterTable table = machine.survey();
    ASSERT_EQ(table.count, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(table.adapters[i].deviceName), "card" + std::to_string(i));
        if (i == 1) {
            EXPECT_EQ(table.adapters[i].vendorId, 0u);
            EXPECT_EQ(table.adapters[i].deviceId, 0u);
            EXPECT_STREQ(table.adapters[i].description, "");
        } else {
            EXPECT_EQ(table.adapters[i].deviceId, static_cast<uint32_t>(0x1000 + i));
        }
    }
}

TEST(Survey, TheOperatingSystemRecordFromUnameAndOsRelease) {
    FakeMachine machine;
    machine.write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    SimpleSystemCheckEngine engine;
    OperatingSystemRecord record = engine.queryOperatingSystem();
    EXPECT_EQ(record.platform, k_PlatformLinux);
    EXPECT_EQ(record.majorVersion, 6);
    EXPECT_EQ(record.minorVersion, 1);
    EXPECT_EQ(record.buildNumber, 0);
    EXPECT_EQ(record.servicePackMajor, 0);
    EXPECT_STREQ(record.kernelRelease, "6.1.0-18-amd64");
    EXPECT_EQ(describeOperatingSystem(record), "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");

    FakeMachine::s_release = "";  // uname failed
    record = engine.queryOperatingSystem();
    EXPECT_EQ(record.platform, k_PlatformUnknown);
    EXPECT_EQ(describeOperatingSystem(record), "Windows NT 0.0");
}

} // namespace
