// The window's requests through the controller, and the uninstall from the
// page of an installed game: each against the stand-in agent.

#include <algorithm>
#include <functional>
#include <iterator>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "CorvanaCommon.h"
#include "FlowController.h"
#include "InstallScreen.h"
#include "LauncherTestSupport.h"
#include "MainWindow.h"
#include "OptionsScreen.h"
#include "Prompt.h"
#include "QVPushButton.h"
#include "ReinstallScreen.h"
#include "RelaunchDialog.h"
#include "Launcher.h"
#include "QtSingleApplication.h"
#include "UIController.h"

namespace {

using Corvana::MainWindow;
using Corvana::UIController;
using LauncherTest::Environment;
using LauncherTest::inOrder;
using LauncherTest::joined;

const std::string kNotInstalled = "game Ashgrave_enUS\n";

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The downloader preferences are read, changed and written; the connection
// report is asked for; the game's preferences are reset after a Yes.
TEST(LauncherMenus, PreferencesConnectionInformationAndGameReset) {
    Environment environment(kNotInstalled, {});
    ASSERT_TRUE(environment.ready());
    const QString preferences = QString::fromStdString(environment.folder() + "/Documents/Ashgrave/AGPrefs.txt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(preferences).path()));
    {
        QFile file(preferences);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("volume=3\n");
    }
    int result = -1;
    {
        UIController controller(Environment::makeBackend());
        MainWindow* window = controller.GetMainWindow();
        int step = 0;
        LauncherTest::whenever([&] {
            switch (step) {
            case 0:
                if (qobject_cast<InstallScreen*>(controller.currentScreen()) == nullptr)
                    return false;
                emit window->requestDownloaderPreferences();
                emit window->setDownloaderPreferences(true, false, true, false);
                emit window->requestConnectionInfo();
                QTimer::singleShot(0, window, [window] { window->gamePreferences_triggered(); });
                step = 1;
                return false;
            case 1: {
                Prompt* prompt = qobject_cast<Prompt*>(LauncherTest::modalDialog());
                if (prompt == nullptr)
                    return false;
                LauncherTest::saveScreenshot(prompt, "reset-preferences");
                prompt->yesButton()->click();
                step = 2;
                return false;
            }
            case 2: {
                const std::vector<std::string> requests = environment.requests();
                if (!has(requests, "POST /option") || !has(requests, "GET /agent/download") ||
                    QFile::exists(preferences))
                    return false;
                emit window->userRequestedExit();
                step = 3;
                return true;
            }
            }
            return true;
        });
        result = LauncherTest::runEventLoop();
        EXPECT_EQ(step, 3);
    }
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(QFile::exists(preferences));
    std::string written;
    for (const Vestrane::Test::AgentRequestRecord& record : environment.agent().Requests())
        if (record.method == "POST" && record.path == "/option")
            written = record.body;
    EXPECT_NE(written.find("true"), std::string::npos) << written;
    EXPECT_TRUE(inOrder(environment.requests(), {"GET /option", "POST /option"})) << joined(environment.requests());
}

bool refuseUrl(const char*) { return false; }

// A link that cannot be opened (no browser) is told in the product's prompt
// with its address: the menus' links and a screen's manual alike.
TEST(LauncherMenus, ALinkThatCannotBeOpenedIsShownWithItsAddress) {
    Environment environment(kNotInstalled, {});
    ASSERT_TRUE(environment.ready());
    CorvanaCommon::setUrlOpener(&refuseUrl);
    int result = -1;
    size_t told = 0;
    {
        UIController controller(Environment::makeBackend());
        MainWindow* window = controller.GetMainWindow();
        const struct {
            const char* name;
            int link;
            std::function<void()> open;
        } links[] = {
            {"Technical Support", 4, [window] { window->technicalSupport_triggered(); }},
            {"Community Website", 6, [window] { window->communityWebsite_triggered(); }},
            {"Manual", 3, [&controller] {
                 qobject_cast<InstallScreen*>(controller.currentScreen())->on_manualButton_clicked();
             }},
        };
        bool asked = false;
        LauncherTest::whenever([&] {
            if (qobject_cast<InstallScreen*>(controller.currentScreen()) == nullptr)
                return false;
            if (told == std::size(links)) {
                emit window->userRequestedExit();
                return true;
            }
            if (!asked) {
                QTimer::singleShot(0, window, links[told].open);
                asked = true;
                return false;
            }
            Prompt* prompt = qobject_cast<Prompt*>(LauncherTest::modalDialog());
            if (prompt == nullptr)
                return false;
            const QString address = CorvanaCommon::productLink(links[told].link);
            EXPECT_FALSE(address.isEmpty()) << links[told].name;
            EXPECT_TRUE(prompt->textLabel()->text().contains(address))
                << links[told].name << ": " << prompt->textLabel()->text().toStdString();
            EXPECT_TRUE(prompt->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse) << links[told].name;
            if (told == 0)
                LauncherTest::saveScreenshot(prompt, "unopened-link");
            prompt->yesButton()->click();
            ++told;
            asked = false;
            return false;
        });
        result = LauncherTest::runEventLoop(30000);
    }
    EXPECT_EQ(told, 3u);
    EXPECT_EQ(result, 0);
}

// An installed game the first check missed: the install setup's error is
// shown, the re-check finds the game, and its page uninstalls it (nothing on
// the page asks for that itself: the test emits the page's signal).
TEST(LauncherMenus, UninstallFromThePageOfAnInstalledGame) {
    Environment environment("game Ashgrave_enUS installed version=12345\n"
                            "answer GET /game/Ashgrave_enUS 404 | {\"error\" : 404}\n"
                            "answer POST /install 200 | {\"form\" : {\"scrivel_path\" : {\"error\" : 807}}}\n",
                            {});
    ASSERT_TRUE(environment.ready());
    int result = -1;
    {
        UIController controller(Environment::makeBackend());
        MainWindow* window = controller.GetMainWindow();
        int step = 0;
        QString error;
        LauncherTest::whenever([&] {
            if (step == 0) {
                InstallScreen* screen = qobject_cast<InstallScreen*>(controller.currentScreen());
                if (screen == nullptr)
                    return false;
                screen->installButton()->click();
                step = 1;
                return false;
            }
            if (step == 1) {
                Prompt* prompt = qobject_cast<Prompt*>(LauncherTest::modalDialog());
                if (prompt == nullptr)
                    return false;
                error = prompt->textLabel()->text();
                prompt->yesButton()->click();
                step = 2;
                return false;
            }
            if (step == 2) {
                ReinstallScreen* screen = qobject_cast<ReinstallScreen*>(controller.currentScreen());
                if (screen == nullptr)
                    return false;
                LauncherTest::saveScreenshot(window, "play-welcome");
                emit screen->userRequestedUninstall();
                step = 3;
                return false;
            }
            if (step == 3) {
                if (qobject_cast<OptionsScreen*>(controller.currentScreen()) == nullptr)
                    return false;
                emit window->userRequestedExit();
                step = 4;
                return true;
            }
            return true;
        });
        result = LauncherTest::runEventLoop();
        EXPECT_EQ(step, 4);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Missing installer scrivel file: "))) << error.toStdString();
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(inOrder(environment.requests(), {"POST /install", "GET /game/Ashgrave_enUS",
                                                 "DELETE /game/Ashgrave_enUS", "POST /install"}))
        << joined(environment.requests());
}

// The launchers running the program at `path`, by their executables.
std::vector<pid_t> launchersRunning(const std::string& path) {
    std::vector<pid_t> found;
    QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (!number)
            continue;
        const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (executable == QString::fromStdString(path))
            found.push_back(pid);
    }
    return found;
}

// A critical launcher update: the relaunch lets go of the single-instance
// name and starts the new launcher, which finds nobody running and stays as
// the one launcher; this one leaves.
TEST(LauncherRelaunch, ACriticalUpdateLeavesExactlyOneNewLauncher) {
    Environment environment("launcher_update critical applied\ngame Ashgrave_enUS installed version=12345\n", {});
    ASSERT_TRUE(environment.ready());
    const std::string program = environment.installProgram();
    auto* application = qobject_cast<QtSingleApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    ASSERT_FALSE(application->isRunning());
    ASSERT_TRUE(application->isListening());
    MainWindow::Relauncher previous = MainWindow::setRelauncher(&Corvana::relaunchAsNewInstance);
    int result = -1;
    {
        UIController controller(Environment::makeBackend());
        MainWindow* window = controller.GetMainWindow();
        LauncherTest::whenever([window] {
            if (window->relaunchDialog() == nullptr || !window->relaunchDialog()->isVisible())
                return false;
            LauncherTest::saveScreenshot(window->relaunchDialog(), "relaunch");
            window->relaunchDialog()->accept();
            return true;
        });
        result = LauncherTest::runEventLoop();
    }
    MainWindow::setRelauncher(previous);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(application->isListening());

    const std::string log = environment.folder() + "/Ornhall/Client/Logs/Vestrane Launcher.log";
    auto logText = [&log] {
        QFile file(QString::fromStdString(log));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    // The new launcher comes up as the first instance and shows its window
    // (the update again asks for a relaunch there).
    EXPECT_TRUE(LauncherTest::waitUntil([&] { return logText().find("Using QT Webkit Version") != std::string::npos; }));
    EXPECT_TRUE(LauncherTest::waitUntil([&] { return launchersRunning(program).size() == 1; }));
    QThread::msleep(3000);   // past the five re-checks a second start would make
    const std::string text = logText();
    EXPECT_EQ(text.find("Another instance is already running."), std::string::npos) << text;
    const std::vector<pid_t> running = launchersRunning(program);
    EXPECT_EQ(running.size(), 1u);
    for (pid_t pid : running)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(environment.logLines("Relaunch " + program).size(), 1u);
}

} // namespace
