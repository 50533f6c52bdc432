// The form loader, the translator and the splash.

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QResource>
#include <QScreen>
#include <QTranslator>

#include <gtest/gtest.h>

#include "Game.h"
#include "MinimumSpecificationsDialog.h"
#include "ProductFonts.h"
#include "ProductSpecific.h"
#include "Prompt.h"
#include "PulsingProgressBar.h"
#include "QTransparentLabel.h"
#include "QVPushButton.h"
#include "QVTranslator.h"
#include "QVUiLoader.h"
#include "QVWebView.h"
#include "Splash.h"
#include "WidgetKitFixture.h"
#include "support/FileText.h"
#include "system/process/ProcessInfo.h"

namespace {

void ensureTestForms() {
    WidgetKitTest::ensureEnvironment();
    static const bool s_registered = QResource::registerResource(QStringLiteral(TEST_FORMS_RCC));
    ASSERT_TRUE(s_registered);
}

std::string assertLog() {
    char folder[512];
    EXPECT_TRUE(Vestrane::Process::GetExecutableDirectory(folder, sizeof folder));
    return Vestrane::Test::ReadFile(std::string(folder) + "Errors/Assert.log");
}

} // namespace

TEST(FormLoader, NullHostLoadsNothing) {
    ensureTestForms();
    EXPECT_EQ(nullptr, QVUiLoader::loadForm(nullptr, QStringLiteral("Nope"), true));
    EXPECT_EQ(nullptr, QVUiLoader::loadForm(nullptr, QStringLiteral("Prompt"), false));
}

TEST(FormLoaderDeathTest, MissingFormEndsTheProcessThroughTheAssertion) {
    ensureTestForms();
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            QWidget host;
            QVUiLoader::loadForm(&host, QStringLiteral("Nope"), true);
        },
        "Assertion failed: file.open\\(QFile::ReadOnly\\)  \"Failed to open file from resource at :Nope.ui.");
    const std::string log = assertLog();
    EXPECT_NE(std::string::npos, log.find("QVUiLoader("));
    EXPECT_NE(std::string::npos, log.find("file.open(QFile::ReadOnly)"));
    EXPECT_NE(std::string::npos, log.find("Failed to open file from resource at :Nope.ui."));
}

TEST(FormLoaderDeathTest, UnreadableFormEndsTheProcessLikeAMissingOne) {
    ensureTestForms();
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            QWidget host;
            QVUiLoader::loadForm(&host, QStringLiteral("Broken"), false);
        },
        "Assertion failed: form != NULL  \"Failed to read the form in resource at :Broken.ui");
}

TEST(FormLoader, ScreenFormKeepsItsChildrenBelowTheFormAndUnfocusable) {
    ensureTestForms();
    QWidget screen;
    QWidget* form = QVUiLoader::loadForm(&screen, QStringLiteral("TestScreen"), false);
    ASSERT_NE(nullptr, form);
    EXPECT_EQ(&screen, form->parentWidget());
    EXPECT_EQ(QSize(320, 200), screen.size());
    QVPushButton* install = screen.findChild<QVPushButton*>(QStringLiteral("installButton"));
    ASSERT_NE(nullptr, install);
    EXPECT_EQ(form, install->parentWidget());
    const QList<QWidget*> below = form->findChildren<QWidget*>();
    EXPECT_GE(below.size(), 5);
    for (QWidget* widget : below)
        EXPECT_EQ(Qt::NoFocus, widget->focusPolicy()) << widget->objectName().toStdString();
    // The launcher's own classes are built by name.
    EXPECT_NE(nullptr, screen.findChild<PulsingProgressBar*>(QStringLiteral("progressBar")));
    EXPECT_NE(nullptr, screen.findChild<QTransparentLabel*>(QStringLiteral("caption")));
}

TEST(FormLoader, DialogAdoptsItsChildrenAndIsWiredByName) {
    ensureTestForms();
    Prompt prompt(QStringLiteral("Continue?"), Prompt::Yes | Prompt::No);
    EXPECT_EQ(QSize(557, 372), prompt.size());
    ASSERT_NE(nullptr, prompt.yesButton());
    EXPECT_EQ(&prompt, prompt.yesButton()->parent());
    EXPECT_EQ(&prompt, prompt.textLabel()->parent());
    EXPECT_EQ(Qt::ApplicationModal, prompt.windowModality());
    EXPECT_FALSE(prompt.styleSheet().isEmpty());
    // The button keeps the focus policy it was built with.
    EXPECT_EQ(Qt::NoFocus, prompt.yesButton()->focusPolicy());
    prompt.show();
    prompt.yesButton()->click();
    EXPECT_EQ(QDialog::Accepted, prompt.result());
}

TEST(FormLoader, BuildsOnlyItsOwnClassesByExactName) {
    ensureTestForms();
    QVUiLoader loader;
    QWidget parent;
    const struct { const char* name; const char* expected; } cases[] = {
        {"QVPushButton", "QVPushButton"},
        {"QTransparentLabel", "QTransparentLabel"},
        {"QVWebView", "QVWebView"},
        {"PulsingProgressBar", "PulsingProgressBar"},
        {"qvpushbutton", nullptr},   // not ours, and not a class the loader knows
        {"QLabel", "QLabel"},
        {"QCheckBox", "QCheckBox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = loader.createWidget(QLatin1String(c.name), &parent, QStringLiteral("made"));
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, widget);
            continue;
        }
        ASSERT_NE(nullptr, widget);
        EXPECT_STREQ(c.expected, widget->metaObject()->className());
        EXPECT_EQ(QStringLiteral("made"), widget->objectName());
        EXPECT_EQ(&parent, widget->parentWidget());
    }
    // No plugin folders: a form from outside builds nothing but these.
    EXPECT_TRUE(loader.pluginPaths().isEmpty());
}

TEST(Translator, AllCapsRule) {
    WidgetKitTest::ensureEnvironment();
    QVTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(":/loc/de_DE.qm")));
    QVTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/loc/en_US.qm")));
    const struct {
        const QVTranslator* translator;
        const char* context;
        const char* source;
        const char* disambiguation;
        const char* expected;
    } cases[] = {
        {&english, "ProgressScreen", "SETUP", "allcaps", "SETUP"},                       // no entry
        {&english, "RelaunchDialogClass", "Update Required", "allcaps", "UPDATE REQUIRED"},
        {&english, "Nowhere", "Install", "allcaps", "INSTALL"},
        {&german, "RelaunchDialogClass", "Update Required", "allcaps", "AKTUALISIERUNG ERFORDERLICH"},
        {&german, "ProgressScreen", "PLAYABLE", "allcaps", "SPIELBAR"},
        {&german, "Nowhere", "Install", "other", ""},
        {&german, "RelaunchDialog", "Restart", nullptr, "Neu starten"},
        {&german, "Nowhere", "Install", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.context) + "/" + c.source);
        EXPECT_EQ(QString::fromUtf8(c.expected), c.translator->translate(c.context, c.source, c.disambiguation));
    }
}

TEST(Translator, InstalledTranslatorUpperCasesFormTextsToo) {
    WidgetKitTest::ensureEnvironment();
    QVTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/loc/en_US.qm")));
    ASSERT_TRUE(QCoreApplication::installTranslator(&english));
    // Through the application's lookup: the override is the one called.
    EXPECT_EQ(QStringLiteral("INSTALL"), QCoreApplication::translate("Nowhere", "Install", "allcaps"));
    {
        MinimumSpecificationsDialog dialog(false);
        EXPECT_EQ(QStringLiteral("UNABLE TO INSTALL"), dialog.titleBar()->text());
        EXPECT_EQ(QStringLiteral("Required Specifications:"), dialog.requiredLabel()->text());
    }
    QCoreApplication::removeTranslator(&english);
    MinimumSpecificationsDialog plain(false);
    EXPECT_EQ(QStringLiteral("Unable to Install"), plain.titleBar()->text());
}

TEST(Splash, TakesThePicturesSizeAndTheScreensCentre) {
    WidgetKitTest::ensureEnvironment();
    const QImage picture(QStringLiteral(":splash.png"));
    ASSERT_FALSE(picture.isNull());
    Splash splash;
    EXPECT_EQ(picture.size(), splash.size());
    EXPECT_TRUE(splash.windowFlags() & Qt::SplashScreen);
    EXPECT_TRUE(splash.testAttribute(Qt::WA_TranslucentBackground));
    const QRect screen = splash.screen()->geometry();
    EXPECT_EQ(screen.center(), splash.geometry().center());
    WidgetKitTest::saveScreenshot(&splash, "splash");
}

TEST(ProductFontsTest, StyleSheetFamiliesMapToTheRegisteredFonts) {
    WidgetKitTest::ensureEnvironment();
    ASSERT_TRUE(Corvana::registerProductFonts(Corvana::currentProductSpecific()));
    const struct { const char* family; const char* expected; } cases[] = {
        {"Tarnwick Vestrane OT Medium", "DejaVu Sans"},
        {"Tarnwick Vestrane OT", "DejaVu Sans"},
        {"Sylfaen", "DejaVu Serif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(QLatin1String(c.expected), QFontInfo(QFont(QLatin1String(c.family))).family());
    }
    // The registered fonts are real ones: the database knows them by name.
    EXPECT_TRUE(QFontDatabase().families().contains(QStringLiteral("DejaVu Serif")));
    const QString korean = QFont::substitute(QStringLiteral("gulim"));
    if (QFontDatabase().families(QFontDatabase::Korean).isEmpty())
        GTEST_SKIP() << "no font here writes Korean";
    EXPECT_TRUE(QFontDatabase().writingSystems(korean).contains(QFontDatabase::Korean)) << korean.toStdString();
}
