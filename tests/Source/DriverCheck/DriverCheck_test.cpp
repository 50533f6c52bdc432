// The rules download and its cache against a loopback server, the check of
// the surveyed adapters, the log entry, and the warning with its memory.

#include "DriverCheck.h"

#include "CorvanaCommon.h"
#include "Game.h"

#include "support/FileText.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

#include "system/log/Log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace DriverCheck;
using Vestrane::SystemCheck::AdapterTable;
using Vestrane::SystemCheck::OperatingSystemRecord;
using Vestrane::Test::LoopbackAnswer;
using Vestrane::Test::LoopbackHttpServer;
using Vestrane::Test::TemporaryFolder;

namespace {

const char k_Date[] = "Tue, 01 Mar 2011 10:00:00 GMT";
const char k_OutOfDate[] = "WIN32:VIDEO:DRIVER:10DE:8.17.12.5896-|DRIVER_OUT_OF_DATE|http://support.example/driver\r\n";

// What the fixture hands the check; static because the sources are plain
// function slots.
struct World {
    std::string executableFolder;  // with a trailing '/'
    std::string url;
    std::string logPath;
    OperatingSystemRecord system;
    AdapterTable adapters;
    std::vector<std::pair<std::string, int>> prompts;  // text, buttons
    std::vector<bool> answers;                         // the prompt's answers in turn; then false
    std::vector<std::string> opened;
};
World* g_world = nullptr;

bool executableDirectory(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_world->executableFolder.c_str());
    return true;
}
QString rulesUrl(Corvana::Game*) { return QString::fromStdString(g_world->url); }
OperatingSystemRecord operatingSystem() { return g_world->system; }
bool adapters(AdapterTable* table) {
    *table = g_world->adapters;
    return true;
}
bool prompt(const QString& text, int buttons) {
    g_world->prompts.emplace_back(text.toStdString(), buttons);
    if (g_world->answers.empty())
        return false;
    const bool answer = g_world->answers.front();
    g_world->answers.erase(g_world->answers.begin());
    return answer;
}
const char* logPath() { return g_world->logPath.c_str(); }
bool recordUrl(const char* url) {
    g_world->opened.emplace_back(url);
    return true;
}

Vestrane::SystemCheck::AdapterInfo Adapter(uint32_t vendor, uint32_t device, uint16_t a, uint16_t b, uint16_t c,
                                           uint16_t d, uint32_t memory, const char* description) {
    Vestrane::SystemCheck::AdapterInfo adapter;
    adapter.vendorId = vendor;
    adapter.deviceId = device;
    adapter.driverVersion[0] = a;
    adapter.driverVersion[1] = b;
    adapter.driverVersion[2] = c;
    adapter.driverVersion[3] = d;
    adapter.videoMemory = memory;
    adapter.vertexShaderMajor = 3;
    std::snprintf(adapter.description, sizeof adapter.description, "%s", description);
    return adapter;
}

LoopbackAnswer Rules(const std::string& body, const std::string& lastModified = k_Date) {
    LoopbackAnswer answer;
    answer.pieces = {body};
    answer.lastModified = lastModified;
    return answer;
}

class DriverCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        Corvana::setCurrentGame("ashgrave");
        Corvana::gameForCode("ashgrave");  // the product whose title the warning names
        game.gameCode = "ashgrave";
        world.executableFolder = program.path() + "/";
        world.url = server.Url("/update/ag-video-enUS.txt");
        world.logPath = program / "launcher.log";
        world.system.majorVersion = 5;
        world.system.minorVersion = 1;
        world.system.servicePackMajor = 3;
        world.system.platform = 2;
        world.adapters.count = 1;
        world.adapters.adapters[0] = Adapter(0x10DE, 0x6E0, 8, 17, 12, 5000, 512, "NVIDIA GeForce 9300 GE");
        g_world = &world;
        sources = DefaultCheckSources();
        sources.executableDirectory = &executableDirectory;
        sources.rulesUrl = &rulesUrl;
        sources.operatingSystem = &operatingSystem;
        sources.adapters = &adapters;
        sources.prompt = &prompt;
        sources.logPath = &logPath;
        SetCheckSources(&sources);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path()));
        previousOpener = CorvanaCommon::setUrlOpener(&recordUrl);
    }
    void TearDown() override {
        CorvanaCommon::setUrlOpener(previousOpener);
        SetCheckSources(nullptr);
        g_world = nullptr;
    }

    std::string Cache() const { return program / "Support/ashgrave-driverinfo.txt"; }
    QString StoredDate() {
        QSettings s(SettingsOrganization(), SettingsApplication(&game));
        return s.value("modifieddate", QString::fromLatin1("<none>")).toString();
    }
    std::string Fetch() {
        const Vestrane::CoreString text = UpdateDriverInfoFile(&game);
        return std::string(text.c_str(), text.size());
    }
    unsigned Check(DeviceCheckResult* result) {
        SystemStatusRequest request;
        request.game = &game;
        const unsigned answer = CheckSystemStatus(&request);
        EXPECT_NE(request.done.TimedWait(0), nullptr) << "the done event is set on every path";
        *result = request.result;
        return answer;
    }

    TemporaryFolder program{"program"};
    TemporaryFolder settings{"settings"};
    LoopbackHttpServer server;
    World world;
    CheckSources sources;
    Corvana::Game game;
    CorvanaCommon::UrlOpener previousOpener = nullptr;
};

TEST_F(DriverCheckTest, AFirstDownloadIsCachedAndThenRevalidated) {
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(k_OutOfDate));
    EXPECT_EQ(Fetch(), k_OutOfDate);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.LastRequest().method, "GET");
    EXPECT_FALSE(server.LastRequest().HasHeader("If-Modified-Since"));
    EXPECT_EQ(Vestrane::Test::ReadFile(Cache()), k_OutOfDate);
    EXPECT_EQ(StoredDate(), QString::fromLatin1(k_Date));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(settings / "Vestrane Entertainment/Launcher/DriverInfo-ashgrave.conf")));

    // Unchanged on the server: a 304, and the cached rules are judged (the
    // server's body here would judge nothing).
    server.SetAnswer("/update/ag-video-enUS.txt", Rules("WIN32:VIDEO:DRIVER:*:*|GOOD|u\n"));
    DeviceCheckResult result;
    EXPECT_EQ(Check(&result), 1u);
    EXPECT_EQ(server.LastRequest().Header("If-Modified-Since"), k_Date);
    EXPECT_EQ(result.compatibility, 2);
    EXPECT_EQ(result.reason, 1);
    EXPECT_TRUE(result.needsWarning);
    EXPECT_EQ(result.url, "http://support.example/driver\r");
}

TEST_F(DriverCheckTest, AnAnswerWithoutLastModifiedStoresAnEmptyDateAndSendsNone) {
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(k_OutOfDate, ""));
    EXPECT_EQ(Fetch(), k_OutOfDate);
    EXPECT_EQ(StoredDate(), QString());
    EXPECT_EQ(Fetch(), k_OutOfDate);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_FALSE(server.LastRequest().HasHeader("If-Modified-Since"));
}

TEST_F(DriverCheckTest, FailedDownloadsGiveNoRulesAndLeaveTheCacheAndDateAlone) {
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(k_OutOfDate));
    ASSERT_EQ(Fetch(), k_OutOfDate);

    struct Case {
        const char* name;
        LoopbackAnswer answer;
    };
    LoopbackAnswer notFound;
    notFound.status = 404;
    notFound.pieces = {"WIN32:VIDEO:RAM:*:*|POOR_PERFORMANCE|u\n"};
    LoopbackAnswer cut = Rules(std::string(5000, 'x'), "Wed, 02 Mar 2011 10:00:00 GMT");
    cut.cutAfterBytes = 1000;
    LoopbackAnswer declaredTooLong = Rules("small", "Wed, 02 Mar 2011 10:00:00 GMT");
    declaredTooLong.generatedSize = (1u << 20) + 1;
    LoopbackAnswer chunkedTooLong = declaredTooLong;
    chunkedTooLong.sendContentLength = false;
    LoopbackAnswer serverError;
    serverError.status = 500;
    const Case cases[] = {
        {"404", notFound},
        {"a body cut short", cut},
        {"a declared body over the limit", declaredTooLong},
        {"a chunked body over the limit", chunkedTooLong},
        {"500", serverError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetAnswer("/update/ag-video-enUS.txt", c.answer);
        DeviceCheckResult result;
        EXPECT_EQ(Check(&result), 0u);
        EXPECT_EQ(result.compatibility, 0) << "no verdict";
        EXPECT_FALSE(result.needsWarning);
        EXPECT_TRUE(Vestrane::Test::ReadFile(Cache()) == k_OutOfDate) << "the cache was changed";
        EXPECT_EQ(StoredDate(), QString::fromLatin1(k_Date));
    }
    world.url = "ftp://127.0.0.1/rules";  // a download that cannot start
    EXPECT_EQ(Fetch(), "");
    world.url = "";
    EXPECT_EQ(Fetch(), "");
}

// A server that keeps sending, each byte well inside the wait time-out, is
// stopped at the overall limit, whether it drips the body or the headers.
TEST_F(DriverCheckTest, ASlowDripIsStoppedByTheOverallLimit) {
    struct Case {
        const char* name;
        LoopbackAnswer answer;
    };
    Case cases[2] = {{"the body", Rules("")}, {"the headers", Rules(k_OutOfDate)}};
    cases[0].answer.pieces.assign(200, "W");
    cases[0].answer.delayBetweenPiecesMs = 100;  // 20 s in all
    cases[1].answer.headers.assign(40, {"a", "b"});
    cases[1].answer.delayBetweenHeaderBytesMs = 100;  // a line every 0.6 s, 24 s in all
    sources.overallLimitMs = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetAnswer("/update/ag-video-enUS.txt", c.answer);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Fetch().empty()) << "the whole drip was taken";
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count(),
                  10000);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Cache())));
        EXPECT_EQ(StoredDate(), QString::fromLatin1("<none>"));
    }
}

TEST_F(DriverCheckTest, ACacheThatCannotBeWrittenStoresNoDate) {
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(k_OutOfDate));
    ASSERT_EQ(Fetch(), k_OutOfDate);
    // The next cache write cannot be made: its new file's name is taken by a folder.
    ASSERT_EQ(mkdir((Cache() + ".new").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Cache() + ".new/x").c_str(), 0700), 0);
    const std::string changed = "WIN32:VIDEO:RAM:*:1024-|POOR_PERFORMANCE|http://support.example/ram\n";
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(changed, "Wed, 02 Mar 2011 10:00:00 GMT"));
    EXPECT_EQ(Fetch(), changed) << "this run still judges the rules it was given";
    EXPECT_EQ(Vestrane::Test::ReadFile(Cache()), k_OutOfDate);
    EXPECT_EQ(StoredDate(), QString::fromLatin1(k_Date));
    // So the next run asks with the old date and gets the new rules again,
    // never a 304 for a cache that does not hold them.
    rmdir((Cache() + ".new/x").c_str());
    rmdir((Cache() + ".new").c_str());
    EXPECT_EQ(Fetch(), changed);
    EXPECT_EQ(server.LastRequest().Header("If-Modified-Since"), k_Date);
    EXPECT_EQ(Vestrane::Test::ReadFile(Cache()), changed);
    EXPECT_EQ(StoredDate(), QString::fromLatin1("Wed, 02 Mar 2011 10:00:00 GMT"));
}

TEST_F(DriverCheckTest, CodesThatCouldLeaveTheSupportFolderAreRefused) {
    for (const char* code : {"../ashgrave", "a/ashgrave", "a\\ashgrave", "..", ""}) {
        SCOPED_TRACE(code);
        Corvana::Game other;
        other.gameCode = code;
        EXPECT_EQ(CacheFilePath(&other), "");
        EXPECT_TRUE(SettingsApplication(&other).isEmpty());
        EXPECT_FALSE(WriteCacheFile("x", 1, &other));
    }
    EXPECT_EQ(std::string(CacheFilePath(&game).c_str()), Cache());
    EXPECT_EQ(SettingsApplication(&game), QString::fromLatin1("Launcher/DriverInfo-ashgrave"));
    EXPECT_EQ(SettingsOrganization(), QString::fromLatin1("Vestrane Entertainment"));
}

TEST_F(DriverCheckTest, TheSettingsFollowTheGameAskedFor) {
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(k_OutOfDate));
    ASSERT_EQ(Fetch(), k_OutOfDate);
    Corvana::Game beta;
    beta.gameCode = "ashgrave_beta";
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(k_OutOfDate, "Thu, 03 Mar 2011 10:00:00 GMT"));
    ASSERT_FALSE(UpdateDriverInfoFile(&beta).empty());
    EXPECT_FALSE(server.LastRequest().HasHeader("If-Modified-Since")) << "the first game's date was sent";
    EXPECT_EQ(StoredDate(), QString::fromLatin1(k_Date));
    QSettings s(SettingsOrganization(), SettingsApplication(&beta));
    EXPECT_EQ(s.value("modifieddate").toString(), QString::fromLatin1("Thu, 03 Mar 2011 10:00:00 GMT"));
}

TEST_F(DriverCheckTest, LaterAdaptersAreJudgedOnlyWhileEveryVerdictIsFour) {
    const std::string rules = "WIN32:VIDEO:DEVICE:10DE:6E0|HARDWARE_UNSUPPORTED|http://support.example/card\n"
                              "WIN32:VIDEO:DRIVER:1002:9.0-|DRIVER_OUT_OF_DATE|http://support.example/amd\n";
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(rules));
    world.adapters.count = 2;
    world.adapters.adapters[1] = Adapter(0x1002, 0x73BF, 10, 0, 0, 0, 1024, "AMD Radeon");
    DeviceCheckResult result;
    // 4, then an adapter that passes every rule (its driver is newer than 9.0).
    ASSERT_EQ(Check(&result), 1u);
    EXPECT_EQ(result.compatibility, 1) << "the second adapter passes, and its verdict stands";
    EXPECT_EQ(result.vendor, "1002");
    EXPECT_FALSE(result.needsWarning);
    EXPECT_TRUE(world.prompts.empty());

    // 2 first: the second adapter is not judged, and its log line says so.
    world.adapters.adapters[0] = Adapter(0x10DE, 0x400, 8, 17, 12, 5000, 512, "NVIDIA Old");
    world.adapters.adapters[1] = Adapter(0x10DE, 0x6E0, 8, 17, 12, 5000, 512, "NVIDIA Unsupported");
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(std::string(k_OutOfDate) + rules, "x"));
    ASSERT_EQ(Check(&result), 1u);
    EXPECT_EQ(result.compatibility, 2);
    EXPECT_EQ(result.model, "NVIDIA Old");
    const std::string log = Vestrane::Test::ReadFile(world.logPath);
    const std::string unjudged =
        "[HardwareAndDriverCheck] Video Device:\n\tModel: NVIDIA Unsupported\n\tVendor: 10DE\n\tDevice: 6E0\n"
        "\tRenderer: 0\n\tRAM: 512\n\tShader Model: 3.0.0.0\n\tDriver Version: 8.17.12.5000\n\tCompatibility: ---\n";
    EXPECT_NE(log.find(unjudged), std::string::npos) << log;
    const std::string judged =
        "[HardwareAndDriverCheck] Video Device:\n\tModel: NVIDIA Old\n\tVendor: 10DE\n\tDevice: 400\n"
        "\tRenderer: 0\n\tRAM: 512\n\tShader Model: 3.0.0.0\n\tDriver Version: 8.17.12.5000\n"
        "\tCompatibility: Warning (Reason: 1, Compatibility Code: 2)\n";
    EXPECT_NE(log.find(judged), std::string::npos) << log;
    const std::string failed = "\tModel: NVIDIA GeForce 9300 GE\n\tVendor: 10DE\n\tDevice: 6E0\n\tRenderer: 0\n"
                               "\tRAM: 512\n\tShader Model: 3.0.0.0\n\tDriver Version: 8.17.12.5000\n"
                               "\tCompatibility: Failed (Reason: 4, Compatibility Code: 4)\n";
    EXPECT_NE(log.find(failed), std::string::npos) << log;
}

TEST_F(DriverCheckTest, NoAdapterOrNoValidRuleJudgesNothing) {
    server.SetAnswer("/update/ag-video-enUS.txt", Rules("not a rule\r\nnor|this\r\n"));
    DeviceCheckResult result;
    EXPECT_EQ(Check(&result), 1u);
    EXPECT_EQ(result.compatibility, 1);
    EXPECT_FALSE(result.needsWarning);
    world.adapters.count = 0;
    EXPECT_EQ(Check(&result), 0u);
    SystemStatusRequest* none = nullptr;
    EXPECT_EQ(CheckSystemStatus(none), 0u);
}

TEST_F(DriverCheckTest, TheWarningsTextsAndButtons) {
    const std::string tail = "\r\n\r\nOperating System: Windows XP Service Pack 3\r\nVideo Card: NVIDIA GeForce 9300 GE";
    const std::string visit = " Do you want to visit the Vestrane support site for more information?";
    struct Case {
        int compatibility;
        int reason;
        std::string text;
        int buttons;
    };
    const Case cases[] = {
        {2, 1, "We have detected that your video driver may be out of date which may cause performance issues "
               "when playing Ashgrave." + visit + tail, k_ButtonYes | k_ButtonNo},
        {3, 1, "We have detected that your video driver may be incompatible with Ashgrave." + visit + tail,
         k_ButtonYes | k_ButtonNo},
        {4, 1, "We have detected that your video driver is not compatible with Ashgrave." + tail, k_ButtonOk},
        {4, 4, "We have detected that your video card is not supported by Ashgrave." + tail, k_ButtonOk},
        {5, 2, "Your system does not meet our minimum recommended specs for Ashgrave and the gameplay experience "
               "may be poor." + visit + tail, k_ButtonYes | k_ButtonNo},
        {0, 1, "", 0},
        {1, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compatibility * 10 + c.reason);
        DeviceCheckResult d;
        d.kind = 1;
        d.model = "NVIDIA GeForce 9300 GE";
        d.compatibility = c.compatibility;
        d.reason = c.reason;
        int buttons = -1;
        EXPECT_EQ(WarningText(d, &buttons).toStdString(), c.text);
        EXPECT_EQ(buttons, c.buttons);
    }
}

TEST_F(DriverCheckTest, AnAcceptedWarningOpensTheRulesPageAndStopsPlay) {
    server.SetAnswer("/update/ag-video-enUS.txt", Rules(k_OutOfDate));
    DeviceCheckResult result;
    ASSERT_EQ(Check(&result), 1u);
    ASSERT_TRUE(result.needsWarning);
    world.answers = {true};
    EXPECT_FALSE(ShowWarning(result, &game));
    ASSERT_EQ(world.prompts.size(), 1u);
    EXPECT_EQ(world.prompts[0].second, k_ButtonYes | k_ButtonNo);
    EXPECT_EQ(world.opened, std::vector<std::string>{"http://support.example/driver"}) << "without the CR";
    QSettings s(SettingsOrganization(), SettingsApplication(&game));
    EXPECT_EQ(s.value("1;10DE;8.17.12.5000;2").toString(), QString::fromLatin1("warned"));
    ASSERT_EQ(Check(&result), 1u);
    EXPECT_EQ(result.compatibility, 2);
    EXPECT_FALSE(result.needsWarning) << "warned once per adapter, driver and verdict";
    EXPECT_EQ(WarnedKey(result), "1;10DE;8.17.12.5000;2");
}

TEST_F(DriverCheckTest, AVerdictFiveAnsweredNoIsNotShownAgainAFourAlwaysIs) {
    server.SetAnswer("/update/ag-video-enUS.txt",
                     Rules("WIN32:VIDEO:RAM:*:512-|POOR_PERFORMANCE|http://support.example/ram\n"));
    DeviceCheckResult result;
    ASSERT_EQ(Check(&result), 1u);
    ASSERT_EQ(result.compatibility, 5);
    ASSERT_TRUE(result.needsWarning);
    world.answers = {false};
    EXPECT_TRUE(ShowWarning(result, &game));
    EXPECT_TRUE(world.opened.empty());
    QSettings s(SettingsOrganization(), SettingsApplication(&game));
    EXPECT_EQ(s.value("1;10DE;8.17.12.5000;5").toString(), QString::fromLatin1("warned"));
    ASSERT_EQ(Check(&result), 1u);
    EXPECT_FALSE(result.needsWarning);

    server.SetAnswer("/update/ag-video-enUS.txt",
                     Rules("WIN32:VIDEO:DEVICE:10DE:6E0|HARDWARE_UNSUPPORTED|http://support.example/card\n", "y"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(Check(&result), 1u);
        ASSERT_EQ(result.compatibility, 4);
        EXPECT_TRUE(result.needsWarning);
        world.answers = {false};  // Escape
        EXPECT_TRUE(ShowWarning(result, &game));
    }
    EXPECT_FALSE(s.contains("1;10DE;8.17.12.5000;4"));
    EXPECT_EQ(world.prompts.size(), 3u);
    EXPECT_EQ(world.prompts.back().second, k_ButtonOk);
    world.answers = {true};  // Ok
    EXPECT_FALSE(ShowWarning(result, &game));
    EXPECT_EQ(world.opened, std::vector<std::string>{"http://support.example/card"});
}

} // namespace
