// The screens on the product's forms and art, as real widgets.

#include <string>
#include <vector>

#include <QKeyEvent>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "CorvanaCommon.h"
#include "InstallScreen.h"
#include "QVPushButton.h"
#include "ReinstallScreen.h"
#include "WidgetKitFixture.h"

namespace {

// Stands where the screen holder stands: it counts the keys that reach it.
class KeyCountingHolder : public QWidget {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

struct ButtonLook {
    const char* name;
    const char* text;
    bool visible;
    bool enabled;
};

void expectButtons(QWidget* screen, const std::vector<ButtonLook>& looks) {
    for (const ButtonLook& look : looks) {
        SCOPED_TRACE(look.name);
        QVPushButton* button = screen->findChild<QVPushButton*>(QLatin1String(look.name));
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(look.text, button->text().toStdString());
        EXPECT_EQ(look.visible, button->isVisible());
        EXPECT_EQ(look.enabled, button->isEnabled());
    }
}

} // namespace

TEST(InstallScreens, FormsShowTheirButtons) {
    WidgetKitTest::ensureEnvironment();
    InstallScreen install;
    install.show();
    EXPECT_EQ(QSize(800, 394), install.size());
    EXPECT_EQ(0, install.state());
    expectButtons(&install, {{"installButton", "Install", true, true},
                             {"manualButton", "Manual", true, true},
                             {"exitButton", "Exit", true, true}});
    EXPECT_GE(install.installButton()->width(), 240);
    EXPECT_GE(install.manualButton()->height(), 47);
    EXPECT_FALSE(install.installButton()->linkSoundEnabled());
    EXPECT_FALSE(install.manualButton()->linkSoundEnabled());
    EXPECT_EQ(install.installButton(), install.defaultButton());
    QWidget* background = install.findChild<QWidget*>(QStringLiteral("backgroundWidget"));
    ASSERT_NE(nullptr, background);
    EXPECT_EQ(QRect(37, 0, 726, 394), background->geometry());
    WidgetKitTest::saveScreenshot(&install, "InstallScreen");

    ReinstallScreen reinstall;
    reinstall.show();
    EXPECT_EQ(QSize(800, 394), reinstall.size());
    expectButtons(&reinstall, {{"playButton", "Play", true, true},
                               {"installButton", "Install", false, true},
                               {"manualButton", "Manual", true, true},
                               {"exitButton", "Exit", true, true}});
    EXPECT_EQ(reinstall.playButton(), reinstall.defaultButton());
    EXPECT_GE(reinstall.playButton()->width(), 186);
    WidgetKitTest::saveScreenshot(&reinstall, "ReinstallScreen");
}

TEST(InstallScreens, ReturnClicksOnlyAnEnabledDefaultButtonAndIsNeverPassedOn) {
    WidgetKitTest::ensureEnvironment();
    KeyCountingHolder holder;
    InstallScreen* screen = new InstallScreen;
    screen->setParent(&holder);
    holder.show();
    QSignalSpy install(screen, &InstallScreen::userRequestedInstall);

    QTest::keyClick(screen, Qt::Key_Return);
    EXPECT_EQ(1, install.count());
    EXPECT_FALSE(screen->installButton()->isEnabled());
    // Disabled now: neither Return nor Enter installs again or escapes.
    QTest::keyClick(screen, Qt::Key_Return);
    QTest::keyClick(screen, Qt::Key_Enter);
    EXPECT_EQ(1, install.count());
    EXPECT_EQ(0, holder.keys);
    // Other keys go on to the holder.
    QTest::keyClick(screen, Qt::Key_A);
    EXPECT_EQ(1, holder.keys);

    screen->onInstallSetupError();
    EXPECT_TRUE(screen->installButton()->isEnabled());
    QTest::keyClick(screen, Qt::Key_Enter);
    EXPECT_EQ(2, install.count());
}

TEST(InstallScreens, ButtonsEmitAndManualOpensTheManualLink) {
    WidgetKitTest::ensureEnvironment();
    WidgetKitTest::UrlRecorder urls;
    InstallScreen install;
    ReinstallScreen reinstall;
    install.show();
    reinstall.show();
    QSignalSpy installExit(&install, &InstallScreen::userRequestedExit);
    QSignalSpy play(&reinstall, &ReinstallScreen::userRequestedPlay);
    QSignalSpy reinstallInstall(&reinstall, &ReinstallScreen::userRequestedInstall);
    QSignalSpy reinstallExit(&reinstall, &ReinstallScreen::userRequestedExit);
    QSignalSpy uninstall(&reinstall, &ReinstallScreen::userRequestedUninstall);

    install.findChild<QVPushButton*>(QStringLiteral("exitButton"))->click();
    EXPECT_EQ(1, installExit.count());
    reinstall.playButton()->click();
    EXPECT_EQ(1, play.count());
    EXPECT_FALSE(reinstall.playButton()->isEnabled());
    reinstall.installButton()->click();
    reinstall.findChild<QVPushButton*>(QStringLiteral("exitButton"))->click();
    EXPECT_EQ(1, reinstallInstall.count());
    EXPECT_EQ(1, reinstallExit.count());

    const std::string manual = CorvanaCommon::productLink(3).toStdString();
    ASSERT_FALSE(manual.empty());
    for (QVPushButton* button : {install.manualButton(), reinstall.manualButton()}) {
        WidgetKitTest::clearSounds();
        urls.clear();
        button->setAttribute(Qt::WA_UnderMouse, true);
        button->click();
        EXPECT_EQ(std::vector<std::string>{manual}, urls.urls());
        EXPECT_EQ(std::vector<std::string>{":ExternalLink.wav"}, WidgetKitTest::playedSounds());
        EXPECT_FALSE(button->testAttribute(Qt::WA_UnderMouse));
    }
    EXPECT_EQ(0, uninstall.count());
}
