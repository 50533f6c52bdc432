// The main window on its form and art: menus, links, mute keys, closing,
// dragging, and the dialogs it opens.

#include <map>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "ConnectionInfoDialog.h"
#include "CorvanaCommon.h"
#include "DownloaderPreferenceDialog.h"
#include "Game.h"
#include "InstallScreen.h"
#include "MainWindow.h"
#include "MainWindowPointer.h"
#include "MinimumSpecificationsDialog.h"
#include "Prompt.h"
#include "QVPushButton.h"
#include "RelaunchDialog.h"
#include "Sound.h"
#include "WidgetKitFixture.h"

namespace {

std::vector<QStringList> s_relaunches;
void recordRelaunch(const QStringList& arguments) { s_relaunches.push_back(arguments); }

// A main window for one test, with the game's disk-install flag as asked.
struct WindowScope {
    bool diskInstallBefore;
    Corvana::MainWindow* window;
    explicit WindowScope(bool diskInstall) {
        Corvana::Game* game = Corvana::gameForCode(Corvana::currentGameCode());
        diskInstallBefore = game->diskInstall;
        game->diskInstall = diskInstall;
        window = new Corvana::MainWindow;
        Corvana::setMainWindow(window);
    }
    ~WindowScope() {
        Corvana::setMainWindow(nullptr);
        delete window;
        Corvana::gameForCode(Corvana::currentGameCode())->diskInstall = diskInstallBefore;
        if (Sound::isMuted())
            Sound::toggleMute();
    }
};

QAction* action(Corvana::MainWindow* window, const char* text) {
    for (QAction* menu : window->menuBarWidget()->actions()) {
        for (QAction* entry : menu->menu()->actions()) {
            if (entry->text() == QLatin1String(text))
                return entry;
        }
    }
    ADD_FAILURE() << "no menu entry " << text;
    return nullptr;
}

} // namespace

TEST(MainWindowTest, FormMenusAndTheirEnablement) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(QSize(820, 650), window->size());
    EXPECT_EQ(CorvanaCommon::productTitle(), window->windowTitle());
    EXPECT_FALSE(window->menuBarWidget()->isNativeMenuBar());
    EXPECT_EQ(QStringLiteral("menuWidget"), window->menuBarWidget()->parentWidget()->objectName());
    EXPECT_EQ(QRect(0, 2, 800, 394), window->screenHolder()->geometry());
    window->show();
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("leftButtonTray"))->isVisible());
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("frameLogoImage"))->isVisible());
    EXPECT_EQ(Qt::NoFocus, window->findChild<QWidget*>(QStringLiteral("winExitButton"))->focusPolicy());

    QStringList titles;
    for (QAction* menu : window->menuBarWidget()->actions())
        titles << menu->text();
    EXPECT_EQ((QStringList{"Options", "Info", "Help"}), titles);

    struct Entry {
        const char* text;
        bool atFirst;
        bool afterEnabling;
    };
    const Entry entries[] = {
        {"Reset Game Preferences", false, true}, {"Downloader Preferences", false, true},
        {"Parental Controls", true, true},       {"Download Public Test", false, false},
        {"Play Public Test", false, false},      {"Connection Information", false, true},
        {"Community Website", true, true},       {"Forums", true, true},
        {"Technical Support", true, true},
    };
    for (const Entry& entry : entries)
        EXPECT_EQ(entry.atFirst, action(window, entry.text)->isEnabled()) << entry.text;
    for (int round = 0; round < 2; ++round) {
        window->enableMenuActions();
        for (const Entry& entry : entries)
            EXPECT_EQ(entry.afterEnabling, action(window, entry.text)->isEnabled()) << entry.text << round;
    }

    // The screen holder takes a screen at its corner and hands it the focus.
    InstallScreen* screen = new InstallScreen;
    window->showScreen(screen);
    EXPECT_EQ(window->screenHolder(), screen->parentWidget());
    EXPECT_EQ(QPoint(0, 0), screen->pos());
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen, window->focusProxy());
}

TEST(MainWindowTest, LinkEntriesOpenTheirProductLinksWithTheLinkSound) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    WidgetKitTest::UrlRecorder urls;
    const struct {
        const char* text;
        int link;
    } links[] = {{"Parental Controls", 8}, {"Download Public Test", 7}, {"Community Website", 6},
                 {"Forums", 5},            {"Technical Support", 4}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.text);
        WidgetKitTest::clearSounds();
        urls.clear();
        QAction* entry = action(scope.window, link.text);
        entry->setEnabled(true);
        entry->trigger();
        ASSERT_FALSE(CorvanaCommon::productLink(link.link).isEmpty());
        EXPECT_EQ(std::vector<std::string>{CorvanaCommon::productLink(link.link).toStdString()}, urls.urls());
        EXPECT_EQ(std::vector<std::string>{":ExternalLink.wav"}, WidgetKitTest::playedSounds());
    }
    urls.clear();
    QAction* play = action(scope.window, "Play Public Test");
    play->setEnabled(true);
    play->trigger();
    EXPECT_TRUE(urls.urls().empty());
}

TEST(MainWindowTest, MuteKeysFlipTheBoxEvenWhenHiddenAndTabIsSwallowed) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    QCheckBox* mute = window->muteCheckBox();
    ASSERT_NE(nullptr, mute);
    EXPECT_FALSE(mute->isVisible());
    EXPECT_TRUE(mute->isChecked());
    ASSERT_FALSE(Sound::isMuted());

    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(Sound::isMuted());
    EXPECT_FALSE(mute->isChecked());
    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(Sound::isMuted());
    EXPECT_TRUE(mute->isChecked());
    QTest::keyClick(window, Qt::Key_M);
    EXPECT_FALSE(Sound::isMuted());

    // From inside a dialog the keys are handed to the main window.
    Prompt prompt(QStringLiteral("x"), Prompt::Ok);
    prompt.setModal(false);
    prompt.show();
    QTest::keyClick(&prompt, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(Sound::isMuted());
    EXPECT_FALSE(mute->isChecked());
    QTest::keyClick(&prompt, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Sound::isMuted());

    QWidget* focused = QApplication::focusWidget();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(window, &tab));
    EXPECT_TRUE(tab.isAccepted());
    EXPECT_EQ(focused, QApplication::focusWidget());
}

TEST(MainWindowTest, DiskInstallShowsTheMuteBoxAndPicksTheThreeButtonTray) {
    WidgetKitTest::ensureEnvironment();
    for (bool diskInstall : {false, true}) {
        WindowScope scope(diskInstall);
        scope.window->show();
        QWidget* central = scope.window->findChild<QWidget*>(QStringLiteral("centralWidget"));
        ASSERT_NE(nullptr, central);
        EXPECT_EQ(diskInstall, central->property("isDiskInstall").toBool());
        EXPECT_EQ(diskInstall, scope.window->muteCheckBox()->isVisible());
        scope.window->showScreen(new InstallScreen);
        const std::string name = std::string("MainWindow-diskInstall-") + (diskInstall ? "on" : "off");
        WidgetKitTest::saveScreenshot(scope.window, name.c_str());
        if (diskInstall) {
            QTest::keyClick(scope.window, Qt::Key_M, Qt::ControlModifier);
            EXPECT_FALSE(scope.window->muteCheckBox()->isChecked());
            WidgetKitTest::saveScreenshot(scope.window, "MainWindow-muted");
        }
    }
}

TEST(MainWindowTest, CloseIsIgnoredUnlessTheSessionEndsAndAlwaysAsksToExit) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    QSignalSpy exits(window, &Corvana::MainWindow::userRequestedExit);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(1, exits.count());
    window->findChild<QVPushButton*>(QStringLiteral("winExitButton"))->click();
    EXPECT_EQ(2, exits.count());
    window->setSessionEnding(true);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(3, exits.count());
}

TEST(MainWindowTest, CentredAndDraggedBackToFiftyPixelsOnScreen) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((window->frameGeometry().center() - available.center()).manhattanLength(), 1);

    window->move(100, 100);
    const QPoint start(300, 300);
    const QPoint local = start - window->frameGeometry().topLeft();
    QMouseEvent press(QEvent::MouseButtonPress, local, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    EXPECT_TRUE(window->isDragging());
    QMouseEvent move(QEvent::MouseMove, local, QPoint(-2000, 300), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    EXPECT_EQ(-2000 - 200, window->frameGeometry().left());
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPoint(-2000, 300), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(window, &release);
    EXPECT_FALSE(window->isDragging());
    EXPECT_EQ(available.left() + 50, window->frameGeometry().right() + 1);
}

TEST(MainWindowTest, ResetPreferencesAsksFirst) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    scope.window->show();
    QSignalSpy resets(scope.window, &Corvana::MainWindow::requestResetGamePreferences);
    for (bool yes : {false, true}) {
        QString shown;
        WidgetKitTest::whenModalShows([&shown, yes](QWidget* modal) {
            Prompt* prompt = qobject_cast<Prompt*>(modal);
            ASSERT_NE(nullptr, prompt);
            shown = prompt->textLabel()->text();
            (yes ? prompt->yesButton() : prompt->noButton())->click();
        });
        scope.window->gamePreferences_triggered();
        EXPECT_EQ(QStringLiteral("Are you sure you want to reset all game preferences?"), shown);
        EXPECT_EQ(yes ? 1 : 0, resets.count());
    }
}

TEST(MainWindowTest, DownloaderPreferencesAskTheAgentOnceAndSendOnlyChanges) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    QSignalSpy asks(window, &Corvana::MainWindow::requestDownloaderPreferences);
    QSignalSpy sets(window, &Corvana::MainWindow::setDownloaderPreferences);
    window->enableMenuActions();
    action(window, "Downloader Preferences")->trigger();
    EXPECT_EQ(1, asks.count());
    DownloaderPreferenceDialog* dialog = window->downloaderPreferenceDialog();
    EXPECT_FALSE(dialog->isVisible());

    window->onDownloaderPreferencesAcquired(true, false, true, true);
    EXPECT_TRUE(dialog->isVisible());
    action(window, "Downloader Preferences")->trigger();  // open: brought forward, not asked again
    EXPECT_EQ(1, asks.count());
    dialog->findChild<QVPushButton*>(QStringLiteral("okButton"))->click();
    EXPECT_EQ(0, sets.count());

    window->onDownloaderPreferencesAcquired(true, false, true, true);
    dialog->findChild<QCheckBox*>(QStringLiteral("backFillAfterQuittingCheckbox"))->setChecked(false);
    dialog->findChild<QVPushButton*>(QStringLiteral("okButton"))->click();
    ASSERT_EQ(1, sets.count());
    EXPECT_EQ((QList<QVariant>{true, false, true, false}), sets.at(0));
}

// The widgets of class T alive in the application (a shown dialog leaves
// its parent to be a window of its own).
template <typename T>
QList<T*> alive() {
    QList<T*> found;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (T* typed = qobject_cast<T*>(widget))
            found << typed;
    }
    return found;
}

// Neither dialog is shown before the user asks for it: they are made then,
// not with the window, which the user waits for at start-up.
TEST(MainWindowTest, ItsDialogsAreMadeWhenFirstAskedFor) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    EXPECT_TRUE(alive<ConnectionInfoDialog>().isEmpty());
    EXPECT_TRUE(alive<DownloaderPreferenceDialog>().isEmpty());

    window->enableMenuActions();
    action(window, "Connection Information")->trigger();
    const QList<ConnectionInfoDialog*> information = alive<ConnectionInfoDialog>();
    ASSERT_EQ(1, information.size());
    EXPECT_TRUE(information.first()->isVisible());
    EXPECT_EQ(information.first(), window->connectionInfoDialog());
    EXPECT_TRUE(alive<DownloaderPreferenceDialog>().isEmpty());

    window->onDownloaderPreferencesAcquired(false, true, false, true);
    const QList<DownloaderPreferenceDialog*> preferences = alive<DownloaderPreferenceDialog>();
    ASSERT_EQ(1, preferences.size());
    EXPECT_TRUE(preferences.first()->isVisible());
    EXPECT_TRUE(preferences.first()->isIgnoreSpeedTestChecked());
    window->onDownloaderPreferencesAcquired(false, true, false, true);  // the same dialog again
    EXPECT_EQ(1, alive<DownloaderPreferenceDialog>().size());
    EXPECT_EQ(1, alive<ConnectionInfoDialog>().size());
}

TEST(MainWindowTest, ConnectionInfoIsAskedForOnlyWhileItsDialogIsVisible) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    QSignalSpy asks(window, &Corvana::MainWindow::requestConnectionInfo);
    QTest::qWait(1200);
    EXPECT_EQ(0, asks.count());
    window->enableMenuActions();
    action(window, "Connection Information")->trigger();
    EXPECT_TRUE(asks.wait(5000));
    window->connectionInfoDialog()->hide();
    QTest::qWait(100);
    const int seen = asks.count();
    QTest::qWait(1200);
    EXPECT_EQ(seen, asks.count());
}

TEST(MainWindowTest, MinimumSpecificationsDialogDropsReportsOnlyWhileOpen) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    const std::map<std::string, std::string> failures{{"a", "first"}, {"b", "second"}};
    for (bool belowMinimum : {false, true}) {
        SCOPED_TRACE(belowMinimum);
        window->onMinSpecError(failures, belowMinimum);
        MinimumSpecificationsDialog* dialog = window->minimumSpecificationsDialog();
        ASSERT_NE(nullptr, dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
        window->onMinSpecError({{"c", "third"}}, belowMinimum);
        EXPECT_EQ(dialog, window->minimumSpecificationsDialog());
        // Lines added later stand higher: "second" above "first".
        QStringList lines;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text() == QLatin1String("first") || label->text() == QLatin1String("second") ||
                label->text() == QLatin1String("third"))
                lines << label->text();
        }
        EXPECT_EQ(2, lines.size());
        const QList<QLabel*> ordered = dialog->findChildren<QLabel*>();
        QLabel* first = nullptr;
        QLabel* second = nullptr;
        for (QLabel* label : ordered) {
            if (label->text() == QLatin1String("first"))
                first = label;
            if (label->text() == QLatin1String("second"))
                second = label;
        }
        ASSERT_TRUE(first != nullptr && second != nullptr);
        EXPECT_LT(second->y(), first->y());

        // Once closed, the next report opens a dialog again.
        dialog->accept();
        EXPECT_EQ(nullptr, window->minimumSpecificationsDialog());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->onMinSpecError(failures, belowMinimum);
        ASSERT_NE(nullptr, window->minimumSpecificationsDialog());
        window->minimumSpecificationsDialog()->reject();
        EXPECT_EQ(nullptr, window->minimumSpecificationsDialog());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(MainWindowTest, RelaunchRunsTheRelauncherWithTheArgumentsThenAsksToExit) {
    WidgetKitTest::ensureEnvironment();
    WindowScope scope(false);
    Corvana::MainWindow* window = scope.window;
    window->show();
    Corvana::MainWindow::Relauncher previous = Corvana::MainWindow::setRelauncher(&recordRelaunch);
    s_relaunches.clear();
    QSignalSpy exits(window, &Corvana::MainWindow::userRequestedExit);

    window->onRelaunchNeeded(false);
    RelaunchDialog* dialog = window->relaunchDialog();
    ASSERT_NE(nullptr, dialog);
    EXPECT_TRUE(dialog->isVisible());
    dialog->skipButton()->click();
    EXPECT_TRUE(s_relaunches.empty());
    EXPECT_EQ(0, exits.count());

    window->onRelaunchNeeded(true);
    EXPECT_EQ(dialog, window->relaunchDialog());
    EXPECT_TRUE(dialog->isVisible());
    dialog->relaunchButton()->click();
    ASSERT_EQ(1u, s_relaunches.size());
    EXPECT_EQ(QApplication::arguments().mid(1), s_relaunches[0]);
    EXPECT_EQ(1, exits.count());
    Corvana::MainWindow::setRelauncher(previous);
}
