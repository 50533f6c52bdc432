// What the controller sets up before the flow goes on: the translators and
// the default locale, and the external resource file.

#include <algorithm>
#include <fstream>
#include <iterator>

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QRawFont>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

#include "FlowController.h"
#include "Game.h"
#include "LauncherTestSupport.h"
#include "UIController.h"

namespace {

using Corvana::UIController;
using LauncherTest::Environment;

const std::string kNotInstalled = "game Ashgrave_enUS\n";

bool hasLine(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&part](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Leaves at once: the flow's exit, then the end of the event loop.
int leave(UIController& controller) {
    Corvana::FlowController* flow = controller.flowController();
    QTimer::singleShot(0, flow, [flow] { flow->requestExit(); });
    return LauncherTest::runEventLoop();
}

TEST(LauncherSetUp, AnInterfaceLocaleWithoutATableFallsBackToEnglishButKeepsItsLocale) {
    Environment environment(kNotInstalled, {"--locale=sv_SE"});
    ASSERT_TRUE(environment.ready());
    UIController controller(Environment::makeBackend());
    EXPECT_EQ(QLocale().name(), QStringLiteral("sv_SE"));
    const std::vector<std::string> lines = environment.debugLines();
    EXPECT_TRUE(hasLine(lines, "Defaulting to en_US")) << LauncherTest::joined(lines);
    EXPECT_TRUE(hasLine(lines, "Running as Launcher")) << LauncherTest::joined(lines);
    EXPECT_EQ(QCoreApplication::translate("PromptClass", "Ok"), QStringLiteral("Ok"));
    Corvana::Game copy;
    ASSERT_TRUE(Corvana::GameRegistry::instance()->copyOf("Ashgrave_enUS", &copy));
    EXPECT_EQ(copy.uiLocale, "svSE");
    EXPECT_EQ(copy.gameLocale, "enUS");
    EXPECT_TRUE(copy.externalResourcesRegistered);
    EXPECT_EQ(leave(controller), 0);
}

// The slideshow's translator answers every all-capitals lookup (with its
// source text when it has none); the interface's table is asked first.
TEST(LauncherSetUp, TheInterfaceTablesAllCapitalTextsAreShown) {
    Environment environment(kNotInstalled, {"--game=Ashgrave_deDE", "--locale=de_DE"});
    ASSERT_TRUE(environment.ready());
    UIController controller(Environment::makeBackend());
    EXPECT_EQ(QCoreApplication::translate("RelaunchDialogClass", "Update Required", "allcaps"),
              QString::fromUtf8("AKTUALISIERUNG ERFORDERLICH"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("de_DE"));
    EXPECT_EQ(leave(controller), 0);
}

TEST(LauncherSetUp, AnExternalResourceFileCutShortIsNotRegistered) {
    Environment environment(kNotInstalled, {});
    ASSERT_TRUE(environment.ready());
    std::ifstream in(CORVANA_EXTERNAL_RESOURCES, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    environment.replaceExternalResources(whole.substr(0, whole.size() * 3 / 4));
    UIController controller(Environment::makeBackend());
    Corvana::Game copy;
    ASSERT_TRUE(Corvana::GameRegistry::instance()->copyOf("Ashgrave_enUS", &copy));
    EXPECT_FALSE(copy.externalResourcesRegistered);
    EXPECT_TRUE(Corvana::slideImageList().isEmpty());
    EXPECT_EQ(environment.logLines("[UIController] Ignoring the unreadable resource file").size(), 1u);
    EXPECT_EQ(leave(controller), 0);
}

// The style sheets name the product's families; once the controller is
// made they resolve to the product's own font files, not to whatever the
// desktop offers by default.
TEST(LauncherSetUp, TheStyleSheetsFamiliesResolveToTheProductsFonts) {
    Environment environment(kNotInstalled, {});
    ASSERT_TRUE(environment.ready());
    UIController controller(Environment::makeBackend());
    const struct { const char* family; const char* resource; } cases[] = {
        {"Sylfaen", ":Sylfaen"},
        {"Tarnwick Vestrane OT Medium", ":TarnwickVestraneOT-Medium"},
        {"Tarnwick Vestrane OT", ":TarnwickVestraneOT-Medium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        QFile file(QLatin1String(c.resource));
        ASSERT_TRUE(file.open(QFile::ReadOnly));
        const QString expected = QRawFont(file.readAll(), 12).familyName();
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(QFontInfo(QFont(QLatin1String(c.family))).family(), expected);
    }
    EXPECT_EQ(leave(controller), 0);
}

} // namespace
