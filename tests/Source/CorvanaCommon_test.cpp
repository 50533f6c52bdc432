// Size and number formatting, service paths, product texts and links,
// conversions, window placement and relaunching the client.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLocale>

#include "CorvanaCommon.h"
#include "Game.h"
#include "ProductSpecific.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "ChildVisibleFolder.h"
#include "system/file/File.h"

namespace {

// Sets the default locale for one test.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) : m_previous(QLocale()) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

TEST(SizeFormatting, UnitIndex) {
    struct Case {
        int64_t value;
        int unit;
    };
    const Case cases[] = {
        {0, 1},          {999, 0},          {1000, 1},           {999999, 1},
        {1000000, 2},    {999999999, 2},    {1000000000, 3},     {999999999999, 3},
        {1000000000000, 0}, {INT64_MAX, 0}, {-5, 0},             {INT64_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.unit, CorvanaCommon::sizeUnitIndex(c.value));
    }
    EXPECT_EQ(QString::fromLatin1(" Bytes"), CorvanaCommon::sizeUnitName(0));
    EXPECT_EQ(QString::fromLatin1("GB"), CorvanaCommon::sizeUnitName(3));
    EXPECT_TRUE(CorvanaCommon::sizeUnitName(4).isEmpty());
    EXPECT_TRUE(CorvanaCommon::sizeUnitName(-1).isEmpty());
}

TEST(SizeFormatting, FormatSizeInEnglish) {
    DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {1234, "1.24KB"},
        {12345, "12.4KB"},
        {999, "999 Bytes"},
        {999500000, "1000MB"},
        {1500, "1.50KB"},
        {0, "0.00KB"},
        // Exact values stay exact: binary scaling followed by the ceiling
        // would give 1.07KB and 1.10KB here.
        {1060, "1.06KB"},
        {1090, "1.09KB"},
        {1100, "1.10KB"},
        {1000, "1.00KB"},
        {1001, "1.01KB"},      // rounded up, as the ceiling does
        {999999999999, "1000GB"},
        {123456789, "124MB"},
        // Beyond the units: bytes, without overflow.
        {1000000000000, "1000000000000 Bytes"},
        {INT64_MAX, "9223372036854775807 Bytes"},
        // Negative values are neither scaled nor rounded.
        {-5, "-5.0 Bytes"},
        {INT64_MIN, "-9223372036854775808 Bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(QString::fromLatin1(c.text), CorvanaCommon::formatSize(c.value));
    }
}

TEST(SizeFormatting, FormatNumber) {
    DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        int64_t value;
        int unit;
        bool dashForZero;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, true, 3, "--"},
        {0, 1, false, 3, "0.00"},
        {5, 0, true, 3, "5.00"},
        {1234, 1, false, 3, "1.24"},
        {1234, 1, false, 4, "1.23"},     // two decimals are printed, then trimmed
        {1234, 1, false, 2, "1.3"},
        {1234, 0, false, 1, "1234"},
        {125, 1, false, 3, "0.13"},      // 0.125 to two decimals, exactly half: up
        {1, 1, false, 3, "0.00"},
        {1, 3, false, 3, "0.00"},
        {1060, 1, false, 3, "1.06"},
        {1090, 1, false, 3, "1.09"},
        {INT64_MAX, 1, false, 18, "9223372036854775.81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " unit " + std::to_string(c.unit) + " digits " +
                     std::to_string(c.digits));
        EXPECT_EQ(QString::fromLatin1(c.text),
                  CorvanaCommon::formatNumber(c.value, c.unit, c.dashForZero, c.digits));
    }
}

TEST(SizeFormatting, FormatSizeInGerman) {
    DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(QString::fromLatin1("1,50KB"), CorvanaCommon::formatSize(1500));
    EXPECT_EQ(QString::fromLatin1("1000MB"), CorvanaCommon::formatSize(999500000));
    EXPECT_EQ(QString::fromLatin1("-5,0 Bytes"), CorvanaCommon::formatSize(-5));
}

TEST(ServicePaths, UnderTheCommonApplicationDataFolder) {
    char folder[260], agent[260], client[260];
    ASSERT_TRUE(CorvanaCommon::buildServicePaths("/t/pd", folder, agent, client, 260));
    EXPECT_STREQ("/t/pd/Ornhall", folder);
    EXPECT_STREQ("/t/pd/Ornhall/Agent/Agent.exe", agent);
    EXPECT_STREQ("/t/pd/Ornhall/Client/Vestrane Launcher.exe", client);

    ASSERT_TRUE(CorvanaCommon::buildServicePaths("/t/pd/", folder, agent, client, 260));
    EXPECT_STREQ("/t/pd/Ornhall/Agent/Agent.exe", agent);

    ASSERT_TRUE(CorvanaCommon::buildServicePaths(nullptr, folder, agent, client, 260));
    EXPECT_STREQ("Ornhall", folder);
    EXPECT_STREQ("Ornhall/Agent/Agent.exe", agent);
    EXPECT_STREQ("Ornhall/Client/Vestrane Launcher.exe", client);

    // A folder that leaves no room for the paths is refused, not cut.
    const std::string longFolder = "/" + std::string(240, 'p');
    EXPECT_FALSE(CorvanaCommon::buildServicePaths(longFolder.c_str(), folder, agent, client, 260));

    EXPECT_STREQ("Agent.exe", CorvanaCommon::agentExecutableName());
    EXPECT_EQ("Vestrane Launcher.exe", CorvanaCommon::launcherExecutableName());
    int count = 0;
    const char* const* names = CorvanaCommon::errorReporterNames(&count);
    ASSERT_EQ(1, count);
    EXPECT_STREQ("ErrorReporter.exe", names[0]);
    std::string module;
    EXPECT_EQ("source_common_test", CorvanaCommon::moduleFileName(module));
    EXPECT_EQ("source_common_test", module);
}

TEST(ServicePathsDeathTest, CachedFromTheEnvironment) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Each child is a fresh process with an empty cache.
    EXPECT_EXIT(
        {
            setenv("VESTRANE_COMMON_APPDATA", "/t/pd", 1);
            const bool ok =
                std::string(CorvanaCommon::serviceFolder()) == "/t/pd/Ornhall" &&
                std::string(CorvanaCommon::agentExecutablePath()) == "/t/pd/Ornhall/Agent/Agent.exe" &&
                std::string(CorvanaCommon::clientExecutablePath()) ==
                    "/t/pd/Ornhall/Client/Vestrane Launcher.exe";
            setenv("VESTRANE_COMMON_APPDATA", "/other", 1);
            std::_Exit(ok && std::string(CorvanaCommon::serviceFolder()) == "/t/pd/Ornhall" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Folders too long for the 260-byte paths leave the paths relative
    // (a folder that fills the buffer must not reach the core's path join).
    for (std::size_t length : {258u, 300u}) {
        SCOPED_TRACE(length);
        EXPECT_EXIT(
            {
                const std::string folder = "/" + std::string(length - 1, 'a');
                setenv("VESTRANE_COMMON_APPDATA", folder.c_str(), 1);
                std::_Exit(std::string(CorvanaCommon::agentExecutablePath()) ==
                                   "Ornhall/Agent/Agent.exe"
                               ? 0
                               : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(ServicePathsDeathTest, LogFileInTheWorkingDirectory) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    SourceTest::ChildVisibleFolder folder("CORVANA_TEST_LOG_FOLDER");
    EXPECT_EXIT(
        {
            Vestrane::File::SetWorkingDirectory(folder.path().c_str());
            std::_Exit(std::string(CorvanaCommon::logFilePath()) ==
                               folder.path() + "/Logs/source_common_test.log"
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
}

std::string g_openedUrl;
int g_openCount = 0;

bool RecordUrl(const char* url) {
    g_openedUrl = url;
    ++g_openCount;
    return true;
}

TEST(ProductTexts, CurrentProductsTitleLinksAndTexts) {
    Corvana::setCurrentGame("Ashgrave_enUS");
    EXPECT_EQ(QString::fromLatin1("Vestrane Launcher"), CorvanaCommon::launcherTitle());
    EXPECT_EQ(QString::fromLatin1("Ashgrave"), CorvanaCommon::productTitle());
    EXPECT_EQ(QString::fromLatin1("1.5GB System Memory"),
              CorvanaCommon::minSpecText(QString::fromLatin1("WindowsVistaRequiredMemory")));

    CorvanaCommon::UrlOpener previous = CorvanaCommon::setUrlOpener(&RecordUrl);
    g_openCount = 0;
    CorvanaCommon::openProductLink(4);
    EXPECT_EQ(1, g_openCount);
    EXPECT_EQ("https://" + Corvana::productHosts().product.toStdString() + "/AG/enUS/launcher/support",
              g_openedUrl);
    EXPECT_EQ(QString::fromStdString(g_openedUrl), CorvanaCommon::productLink(4));
    CorvanaCommon::openProductLink(12);   // no such link: nothing opens
    EXPECT_EQ(1, g_openCount);
    CorvanaCommon::setUrlOpener(previous);
    Corvana::GameRegistry::destroyInstance();
}

bool RefuseUrl(const char*) { return false; }

// A link that cannot be opened is logged: a product link and a page's link.
TEST(ProductTextsDeathTest, ALinkThatCannotBeOpenedIsLogged) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    SourceTest::ChildVisibleFolder folder("CORVANA_TEST_LINK_LOG_FOLDER");
    EXPECT_EXIT(
        {
            Vestrane::File::SetWorkingDirectory(folder.path().c_str());
            Corvana::setCurrentGame("Ashgrave_enUS");
            CorvanaCommon::setUrlOpener(&RefuseUrl);
            const bool opened = CorvanaCommon::openURL("https://127.0.0.1/news?id=7");
            CorvanaCommon::openProductLink(4);
            std::ifstream log(CorvanaCommon::logFilePath());
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            const bool logged =
                text.find("Could not open the link [https://127.0.0.1/news?id=7]") != std::string::npos &&
                text.find("/AG/enUS/launcher/support]") != std::string::npos;
            std::_Exit(!opened && logged ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(CommonConversions, TextHelpers) {
    std::string quoted = "a\"b\"c";
    CorvanaCommon::replaceAll(quoted, '"', "\\\"");
    EXPECT_EQ("a\\\"b\\\"c", quoted);
    std::string doubled = "xx";
    CorvanaCommon::replaceAll(doubled, 'x', "xx");   // the inserted text is not searched again
    EXPECT_EQ("xxxx", doubled);
    std::string none = "plain";
    CorvanaCommon::replaceAll(none, '"', "\\\"");
    EXPECT_EQ("plain", none);

    struct LocaleCase {
        const char* in;
        const char* out;
    };
    const LocaleCase locales[] = {{"enUS", "en_US"}, {"en_US", "en_US"}, {"deDE", "de_DE"}, {"", "_"}};
    for (const LocaleCase& c : locales)
        EXPECT_EQ(QString::fromLatin1(c.out), CorvanaCommon::localeName(c.in)) << c.in;

    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e\0x";
    const std::string withNul("a\0b\xc3\xa9", 5);
    EXPECT_EQ(4, CorvanaCommon::fromStdString(withNul).size());
    EXPECT_EQ(withNul, CorvanaCommon::toStdString(CorvanaCommon::fromStdString(withNul)));
    EXPECT_EQ(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"), CorvanaCommon::fromStdString(utf8));

    struct LanguageCase {
        QLocale locale;
        const char* name;
    };
    const LanguageCase languages[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "English (United States)"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "English (United Kingdom)"},
        {QLocale(QLocale::English, QLocale::Australia), "English (Australia)"},
        {QLocale(QLocale::Spanish, QLocale::Mexico), "Spanish (Mexico)"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "Chinese (Taiwan)"},
        {QLocale(QLocale::German, QLocale::Germany), "German"},
        {QLocale(QLocale::French, QLocale::France), "French"},
    };
    for (const LanguageCase& c : languages)
        EXPECT_EQ(QString::fromLatin1(c.name), CorvanaCommon::languageDisplayName(c.locale)) << c.name;
}

TEST(WindowHelpers, KeptOnScreen) {
    const QRect available(0, 0, 800, 600);
    struct Case {
        QPoint at;
        QPoint expected;
    };
    const Case cases[] = {
        {QPoint(-290, 100), QPoint(-250, 100)},
        {QPoint(780, 100), QPoint(750, 100)},
        {QPoint(100, -190), QPoint(100, -150)},
        {QPoint(-290, 590), QPoint(-250, 550)},
        {QPoint(100, 100), QPoint(100, 100)},
        {QPoint(-250, -150), QPoint(-250, -150)},   // exactly 50 pixels in: stays
        {QPoint(750, 550), QPoint(750, 550)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        EXPECT_EQ(c.expected, CorvanaCommon::keptOnScreen(QRect(c.at, QSize(300, 200)), available));
    }
    // An available area that does not start at the origin.
    EXPECT_EQ(QPoint(-150, 1550),
              CorvanaCommon::keptOnScreen(QRect(-900, 5000, 300, 200), QRect(100, 1000, 800, 600)));
}

TEST(WindowHelpers, KeysAndPinning) {
    QKeyEvent control(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_M, Qt::ShiftModifier);
    EXPECT_TRUE(CorvanaCommon::isControlHeld(&control));
    EXPECT_FALSE(CorvanaCommon::isControlHeld(&plain));
    EXPECT_FALSE(CorvanaCommon::setPreventPinning(0, true));
}

TEST(RelaunchDeathTest, StartsTheClientWithTheArguments) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    SourceTest::ChildVisibleFolder folder("CORVANA_TEST_RELAUNCH_FOLDER");
    const std::string clientFolder = folder / "Ornhall/Client";
    ASSERT_TRUE(Vestrane::File::CreateDirectory(clientFolder.c_str(), true));
    const std::string client = clientFolder + "/Vestrane Launcher.exe";
    std::ofstream(client) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments.txt\"\n";
    ASSERT_EQ(0, chmod(client.c_str(), 0700));
    EXPECT_EXIT(
        {
            setenv("VESTRANE_COMMON_APPDATA", folder.path().c_str(), 1);
            Vestrane::File::SetWorkingDirectory(folder.path().c_str());
            CorvanaCommon::relaunchClient(QStringList{QString::fromLatin1("--locale=de_DE"),
                                                      QString::fromLatin1("two words")});
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The client ran to its end before relaunchClient returned.
    EXPECT_EQ("--locale=de_DE\ntwo words\n", Vestrane::Test::ReadFile(clientFolder + "/arguments.txt"));
    const std::string log = Vestrane::Test::ReadFile(folder / "Logs/source_common_test.log");
    EXPECT_NE(std::string::npos, log.find("Relaunch " + client + "\n")) << log;
}

} // namespace
