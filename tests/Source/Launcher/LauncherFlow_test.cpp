// The launcher's body end to end in this process: the real controller,
// window, screens, flow, engine and agent client against the stand-in agent,
// driven by object name as a user would, from the first state to the end
// of the event loop.

#include <signal.h>

#include <algorithm>
#include <chrono>

#include <QAbstractButton>
#include <QLabel>
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "FlowController.h"
#include "InstallScreen.h"
#include "LauncherTestSupport.h"
#include "MainWindow.h"
#include "OptionsScreen.h"
#include "ProgressScreen.h"
#include "Prompt.h"
#include "QVPushButton.h"
#include "ReinstallScreen.h"
#include "Slideshow.h"
#include "Splash.h"
#include "UIController.h"
#include "UpdateUI.h"

namespace {

using Corvana::FlowController;
using Corvana::UIController;
using LauncherTest::Environment;
using LauncherTest::inOrder;
using LauncherTest::joined;

const std::string kInstalled = "game Ashgrave_enUS installed version=12345\npoll_steps 0\n";
const std::string kNotInstalled = "game Ashgrave_enUS\npoll_steps 10\n";
const char kOutOfDateRules[] =
    "WIN32:VIDEO:DRIVER:10DE:8.17.12.5896-|DRIVER_OUT_OF_DATE|http://support.example/driver\r\n";

// The states the flow entered, heard after the controller's slot ran: a
// state whose slot performs an action is recorded after the states that
// action led to.
std::vector<std::string>* recordStates(FlowController* flow) {
    auto* states = new std::vector<std::string>;
    using Entered = void (FlowController::*)();
    const std::pair<Entered, const char*> table[] = {
        {&FlowController::enteredConfigAgentState, "ConfigAgent"},
        {&FlowController::enteredCheckInstalledState, "CheckInstalled"},
        {&FlowController::enteredGetInstallBlobURLState, "GetInstallBlobURL"},
        {&FlowController::enteredCheckAgentState, "CheckAgent"},
        {&FlowController::enteredCheckCorvanaState, "CheckCorvana"},
        {&FlowController::enteredInstallWelcomeState, "InstallWelcome"},
        {&FlowController::enteredInstallOptionsState, "InstallOptions"},
        {&FlowController::enteredPlayWelcomeState, "PlayWelcome"},
        {&FlowController::enteredInstallingState, "Installing"},
        {&FlowController::enteredInstallCompleteState, "InstallComplete"},
        {&FlowController::enteredCancelingState, "Canceling"},
        {&FlowController::enteredUpdatingInitState, "UpdatingInit"},
        {&FlowController::enteredUpdatingState, "Updating"},
        {&FlowController::enteredUpdateCompleteState, "UpdateComplete"},
        {&FlowController::enteredUpdateSkippedState, "UpdateSkipped"},
        {&FlowController::enteredUninstallingState, "Uninstalling"},
        {&FlowController::enteredLaunchingState, "Launching"},
        {&FlowController::enteredExitState, "Exit"},
    };
    for (const auto& entry : table) {
        const std::string name = entry.second;
        QObject::connect(flow, entry.first, flow, [states, name] { states->push_back(name); });
    }
    QObject::connect(flow, &QObject::destroyed, [states] { delete states; });
    return states;
}

template <typename T>
T* screenAs(UIController& controller) {
    return qobject_cast<T*>(controller.currentScreen());
}

// Clicks the yes (or Ok) button of the modal prompt shown now.
bool acceptPrompt() {
    Prompt* prompt = qobject_cast<Prompt*>(LauncherTest::modalDialog());
    if (prompt == nullptr || !prompt->isVisible())
        return false;
    prompt->yesButton()->click();
    return true;
}

// The first two steps of an install, one at a time as the screens come:
// Install on the welcome screen (step 0), then the licence accepted once it
// may be (step 1). Returns whether *step was one of them; it is 2 after both.
bool stepIntoInstall(UIController& controller, int* step) {
    if (*step == 0) {
        if (InstallScreen* screen = screenAs<InstallScreen>(controller)) {
            screen->installButton()->click();
            *step = 1;
        }
        return true;
    }
    if (*step == 1) {
        OptionsScreen* screen = screenAs<OptionsScreen>(controller);
        if (screen != nullptr && screen->acceptButton()->isEnabled()) {
            screen->acceptButton()->click();
            *step = 2;
        }
        return true;
    }
    return false;
}

// ---- Up to date: the game starts and the window never shows ----

TEST(LauncherFlow, UpToDateStartsTheGameWithoutEverShowingTheWindow) {
    Environment environment(kInstalled, {});
    ASSERT_TRUE(environment.ready());
    environment.setRules("");
    int result = -1;
    std::vector<std::string> states;
    bool windowShown = false;
    {
        UIController controller(Environment::makeBackend());
        std::vector<std::string>* log = recordStates(controller.flowController());
        // The flow's start is synchronous: ConfigAgent's slot ran inside the
        // constructor. The agent's answer to LauncherInit's request comes on
        // the command thread and may already have moved the flow on.
        const auto started = controller.flowController()->currentStateName();
        EXPECT_TRUE(started != "Init" && started != "ConfigAgent") << started;
        LauncherTest::whenever([&] {
            windowShown = windowShown || controller.GetMainWindow()->isVisible();
            return false;
        });
        result = LauncherTest::runEventLoop();
        states = *log;
        EXPECT_FALSE(controller.fatalErrorShown());
    }
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(windowShown);
    EXPECT_TRUE(inOrder(states, {"CheckCorvana", "UpdatingInit", "Launching", "UpdateSkipped", "Exit"}))
        << joined(states);
    const std::vector<std::string> requests = environment.requests();
    EXPECT_TRUE(inOrder(requests, {"GET /game/Client", "GET /game/Ashgrave_enUS", "POST /update", "POST /gamesession"}))
        << joined(requests);
    EXPECT_EQ(environment.warningsShown(), 0);
    EXPECT_TRUE(environment.openedUrls().empty());
}

// ---- A fresh install: welcome, options, licence, install, play ----

TEST(LauncherFlow, FreshInstallThenPlay) {
    Environment environment(kNotInstalled, {});
    ASSERT_TRUE(environment.ready());
    environment.setRules("");
    OptionsScreen::setLicenceRead(true);
    int result = -1;
    std::vector<std::string> states;
    std::vector<std::string> sounds;
    bool installingSeen = false;
    bool slidesShown = false;
    // What the installing screen made beside its widgets.
    QPointer<QObject> updateView;
    QPointer<QObject> slideshow;
    {
        UIController controller(Environment::makeBackend());
        std::vector<std::string>* log = recordStates(controller.flowController());
        // Heard after the controller's slot ran; a poll could miss the
        // installing state when the install is quick.
        QObject::connect(controller.flowController(), &FlowController::enteredInstallingState,
                         controller.flowController(), [&] {
                             ProgressScreen* progress = screenAs<ProgressScreen>(controller);
                             if (progress != nullptr && progress->state() == 1 && !installingSeen) {
                                 installingSeen = true;
                                 slidesShown = progress->slideshow() != nullptr;
                                 updateView = progress->updateView();
                                 slideshow = progress->slideshow();
                             }
                         });
        bool welcomed = false;
        bool agreed = false;
        bool played = false;
        bool installingShot = false;
        LauncherTest::whenever([&] {
            Corvana::MainWindow* window = controller.GetMainWindow();
            if (!welcomed) {
                InstallScreen* screen = screenAs<InstallScreen>(controller);
                if (screen == nullptr)
                    return false;
                EXPECT_TRUE(window->isVisible());
                EXPECT_FALSE(controller.splash()->isVisible());
                LauncherTest::saveScreenshot(window, "install-welcome");
                const std::vector<std::string> heard = environment.takeSounds();
                sounds.insert(sounds.end(), heard.begin(), heard.end());
                welcomed = true;
                screen->installButton()->click();
                return false;
            }
            if (!agreed) {
                OptionsScreen* screen = screenAs<OptionsScreen>(controller);
                if (screen == nullptr || !screen->acceptButton()->isEnabled())
                    return false;
                LauncherTest::saveScreenshot(window, "install-options");
                agreed = true;
                screen->acceptButton()->click();
                return false;
            }
            ProgressScreen* progress = screenAs<ProgressScreen>(controller);
            if (progress != nullptr && progress->state() == 1 && !installingShot) {
                installingShot = true;
                LauncherTest::saveScreenshot(window, "installing");
            }
            if (!played && progress != nullptr && progress->state() == 2 && progress->playButton()->isEnabled()) {
                LauncherTest::saveScreenshot(window, "install-complete");
                played = true;
                progress->playButton()->click();
            }
            return played;
        });
        result = LauncherTest::runEventLoop();
        states = *log;
        const std::vector<std::string> heard = environment.takeSounds();
        sounds.insert(sounds.end(), heard.begin(), heard.end());
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(installingSeen);
    EXPECT_TRUE(slidesShown) << "the product's slides play while installing";
    // The event loop had ended: nothing the screens scheduled for deletion
    // outlives the controller.
    EXPECT_TRUE(updateView.isNull());
    EXPECT_TRUE(slideshow.isNull());
    EXPECT_TRUE(inOrder(states, {"CheckInstalled", "GetInstallBlobURL", "InstallWelcome", "InstallOptions",
                                 "Installing", "InstallComplete", "Launching", "Exit"}))
        << joined(states);
    EXPECT_TRUE(inOrder(sounds, {":Startup.wav", ":Eula.wav", ":BeginInstall.wav", ":InstallComplete.wav"}))
        << joined(sounds);
    const std::vector<std::string> requests = environment.requests();
    EXPECT_TRUE(inOrder(requests, {"GET /game/Ashgrave_enUS", "POST /install", "POST /install", "GET /install/Ashgrave_enUS",
                                   "POST /gamesession"}))
        << joined(requests);
    const std::vector<std::string> tickets = environment.logLines("[UIController] Submitting Install Ticket");
    EXPECT_EQ(tickets.size(), 1u);
    // Each screen by the name of its class.
    const std::vector<std::string> opened = environment.logLines("[UIController] Opening Screen");
    EXPECT_TRUE(inOrder(opened, {"[UIController] Opening Screen [InstallScreen]",
                                 "[UIController] Opening Screen [OptionsScreen]",
                                 "[UIController] Opening Screen [ProgressScreen]"}))
        << joined(opened);
}

// ---- An update, shown on the progress screen, then Play ----

TEST(LauncherFlow, UpdateThenPlay) {
    Environment environment("game Ashgrave_enUS installed version=12345\npoll_steps 10\n"
                            "answer GET /update/Ashgrave_enUS normal\n",
                            {});
    ASSERT_TRUE(environment.ready());
    environment.setRules("");
    int result = -1;
    std::vector<std::string> states;
    std::vector<int> screenStates;
    {
        UIController controller(Environment::makeBackend());
        std::vector<std::string>* log = recordStates(controller.flowController());
        bool played = false;
        LauncherTest::whenever([&] {
            ProgressScreen* progress = screenAs<ProgressScreen>(controller);
            if (progress == nullptr)
                return false;
            if (screenStates.empty() || screenStates.back() != progress->state()) {
                screenStates.push_back(progress->state());
                if (controller.GetMainWindow()->isVisible())
                    LauncherTest::saveScreenshot(controller.GetMainWindow(),
                                                 "update-state-" + std::to_string(progress->state()));
            }
            if (progress->state() == 8 && progress->playButton()->isEnabled()) {
                played = true;
                progress->playButton()->click();
                return true;
            }
            return false;
        });
        result = LauncherTest::runEventLoop();
        states = *log;
        EXPECT_TRUE(played);
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(inOrder(states, {"CheckAgent", "CheckCorvana", "UpdatingInit", "Updating", "UpdateComplete",
                                 "Launching", "Exit"}))
        << joined(states);
    std::vector<std::string> seen;
    for (int state : screenStates)
        seen.push_back(std::to_string(state));
    EXPECT_TRUE(inOrder(seen, {"7", "8"})) << joined(seen);
    EXPECT_TRUE(inOrder(environment.requests(), {"POST /update", "GET /update/Ashgrave_enUS", "POST /gamesession"}))
        << joined(environment.requests());
}

// ---- Leaving during the install: the cancel prompt asks first ----

// The install stays short of playable (a playable game leaves at once);
// the path's first answer is the presence check's.
std::string installNotYetPlayable() {
    std::string scenario = "game Ashgrave_enUS\nanswer GET /install/Ashgrave_enUS normal\n";
    for (int i = 0; i < 1200; ++i)
        scenario += "answer GET /install/Ashgrave_enUS 200 | {\"state\" : 1001, \"progress\" : 0, \"playable\" : false, "
                    "\"error\" : 0, \"error_message\" : \"\"}\n";
    return scenario;
}

TEST(LauncherFlow, LeavingDuringTheInstallAsksFirstThenCancelsIt) {
    Environment environment(installNotYetPlayable(), {});
    ASSERT_TRUE(environment.ready());
    OptionsScreen::setLicenceRead(true);
    int result = -1;
    std::vector<std::string> states;
    {
        UIController controller(Environment::makeBackend());
        std::vector<std::string>* log = recordStates(controller.flowController());
        Corvana::MainWindow* window = controller.GetMainWindow();
        int step = 0;
        LauncherTest::whenever([&] {
            if (stepIntoInstall(controller, &step))
                return false;
            ProgressScreen* progress = screenAs<ProgressScreen>(controller);
            if (step == 2 && progress != nullptr && progress->state() == 1) {
                emit window->userRequestedExit();
                step = 3;
                return false;
            }
            if (step == 3 && progress != nullptr && progress->cancelPrompt() != nullptr &&
                progress->cancelPrompt()->isVisible()) {
                EXPECT_EQ(screenAs<ProgressScreen>(controller)->state(), 1) << "nothing is cancelled before the Yes";
                LauncherTest::saveScreenshot(progress->cancelPrompt(), "cancel-install");
                progress->cancelPrompt()->yesButton()->click();
                step = 4;
                return true;
            }
            return false;
        });
        result = LauncherTest::runEventLoop();
        states = *log;
        EXPECT_EQ(step, 4);
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(inOrder(states, {"Installing", "Exit"})) << joined(states);
    EXPECT_FALSE(std::find(states.begin(), states.end(), "InstallComplete") != states.end()) << joined(states);
    EXPECT_TRUE(inOrder(environment.requests(), {"POST /install", "DELETE /install/Ashgrave_enUS"}))
        << joined(environment.requests());
}

// ---- The agent killed mid-install: no rate is shown for a download gone ----

// The agent killed while it installs, between two polls: the launcher
// starts another, which knows nothing of the install and answers 404 for it.
// While the launcher waits for the install to come back, the installing
// screen keeps what remained but shows no download rate, as nothing
// downloads. (A kill that cuts a request off is a transport failure the
// engine does not retry: the launcher reports it at once instead.)
TEST(LauncherFlow, AnAgentKilledMidInstallLeavesNoDownloadRateShown) {
    Environment environment("game Ashgrave_enUS\nstage_ms 600000\n", {});
    ASSERT_TRUE(environment.ready());
    OptionsScreen::setLicenceRead(true);
    int step = 0;
    int killed = 0;
    QString shown, still;
    // Polls as far apart as the launcher's own, so that a kill soon after a
    // poll's last answer lands well before the next poll.
    const int kPollMs = 500;
    size_t pollsAnswered = 0;
    std::chrono::steady_clock::time_point lastAnswerSeen;
    auto countRateRequests = [&environment] {
        const std::vector<std::string> lines = environment.requests();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), "GET /agent/download"));
    };
    {
        UIController controller(Environment::makeBackend(kPollMs));
        Corvana::MainWindow* window = controller.GetMainWindow();
        LauncherTest::whenever([&] {
            if (stepIntoInstall(controller, &step))
                return false;
            ProgressScreen* progress = screenAs<ProgressScreen>(controller);
            if (progress == nullptr || progress->state() != 1)
                return false;
            const QString status = progress->statusText()->text();
            if (step == 2 && status.contains(QStringLiteral("/s)"))) {
                shown = status;
                pollsAnswered = countRateRequests();
                step = 21;
                return false;
            }
            if (step == 21) {
                // A poll ends with the rate's request; the agent logs it as it
                // answers, so a moment later nothing is asked until the next poll.
                const auto now = std::chrono::steady_clock::now();
                const size_t answered = countRateRequests();
                if (answered != pollsAnswered) {
                    pollsAnswered = answered;
                    lastAnswerSeen = now;
                } else if (lastAnswerSeen.time_since_epoch().count() != 0 &&
                           now - lastAnswerSeen >= std::chrono::milliseconds(kPollMs / 5)) {
                    killed = environment.agent().Pid();
                    ::kill(killed, SIGKILL);
                    step = 3;
                }
                return false;
            }
            if (step == 3 && !status.contains(QStringLiteral("/s)")) && environment.agent().Pid() != killed &&
                environment.agent().Alive()) {
                still = status;
                // Leaving now asks first; Yes ends the launcher.
                emit window->userRequestedExit();
                step = 4;
                return false;
            }
            if (step == 4 && progress->cancelPrompt() != nullptr && progress->cancelPrompt()->isVisible()) {
                progress->cancelPrompt()->yesButton()->click();
                step = 5;
                return true;
            }
            return false;
        });
        EXPECT_EQ(LauncherTest::runEventLoop(), 0);
    }
    ASSERT_EQ(step, 5) << "shown: " << shown.toStdString() << "; then: " << still.toStdString();
    EXPECT_TRUE(still.startsWith(QStringLiteral("TOTAL DOWNLOAD REMAINING:"))) << still.toStdString();
    EXPECT_TRUE(shown.startsWith(still)) << shown.toStdString() << " | " << still.toStdString();
    EXPECT_TRUE(inOrder(environment.requests(), {"POST /install", "GET /install/Ashgrave_enUS", "GET /agent"}))
        << joined(environment.requests());
}

// ---- A fatal error: shown, then the launcher exits, not as a success ----

TEST(LauncherFlow, FatalErrorIsShownThenTheLauncherExits) {
    Environment environment("game Ashgrave_enUS installed version=12345\n"
                            "answer POST /update normal\n"
                            "answer POST /update 400 | {\"error\" : 12}\n",
                            {});
    ASSERT_TRUE(environment.ready());
    int result = -1;
    std::vector<std::string> states;
    {
        UIController controller(Environment::makeBackend());
        std::vector<std::string>* log = recordStates(controller.flowController());
        QString shown;
        LauncherTest::whenever([&] {
            Prompt* prompt = qobject_cast<Prompt*>(LauncherTest::modalDialog());
            if (prompt == nullptr)
                return false;
            EXPECT_TRUE(controller.GetMainWindow()->isVisible());
            shown = prompt->textLabel()->text();
            LauncherTest::saveScreenshot(prompt, "fatal-error");
            return acceptPrompt();
        });
        result = LauncherTest::runEventLoop();
        states = *log;
        EXPECT_TRUE(controller.fatalErrorShown());
        EXPECT_TRUE(shown.contains(QStringLiteral("communication error"))) << shown.toStdString();
    }
    EXPECT_EQ(result, 0);   // the event loop's own answer; the program makes it 1
    EXPECT_TRUE(inOrder(states, {"UpdatingInit", "Exit"})) << joined(states);
    EXPECT_EQ(environment.logLines("[UIController] Error occurred A communication error").size(), 1u);
}

// ---- The driver check warns before play; taking the offer exits ----

TEST(LauncherFlow, ADriverWarningTakenOpensTheRulePageInsteadOfPlaying) {
    Environment environment(kInstalled, {});
    ASSERT_TRUE(environment.ready());
    environment.setRules(kOutOfDateRules);
    environment.setWarningAnswer(true);
    int result = -1;
    std::vector<std::string> states;
    {
        UIController controller(Environment::makeBackend());
        std::vector<std::string>* log = recordStates(controller.flowController());
        result = LauncherTest::runEventLoop();
        states = *log;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(environment.warningsShown(), 1);
    EXPECT_EQ(environment.openedUrls(), std::vector<std::string>{"http://support.example/driver"});
    EXPECT_TRUE(inOrder(states, {"UpdatingInit", "Exit", "UpdateSkipped"})) << joined(states);
    EXPECT_FALSE(std::find(states.begin(), states.end(), "Launching") != states.end()) << joined(states);
    for (const std::string& request : environment.requests())
        EXPECT_NE(request, "POST /gamesession");
}

// ---- Errors: a second one closes the first prompt ----

TEST(LauncherFlow, ASecondErrorClosesTheFirstPromptAndShowsItself) {
    Environment environment(kNotInstalled, {});
    ASSERT_TRUE(environment.ready());
    int result = -1;
    {
        UIController controller(Environment::makeBackend());
        FlowController* flow = controller.flowController();
        QPointer<Prompt> first;
        int firstResult = -1;
        int step = 0;
        LauncherTest::whenever([&] {
            if (step == 0 && screenAs<InstallScreen>(controller) != nullptr) {
                step = 1;
                QTimer::singleShot(0, flow, [flow] { emit flow->errorOccurred(QStringLiteral("A")); });
                return false;
            }
            Prompt* prompt = qobject_cast<Prompt*>(LauncherTest::modalDialog());
            if (step == 1 && prompt != nullptr && prompt->textLabel()->text() == QStringLiteral("A")) {
                first = prompt;
                QObject::connect(prompt, &QDialog::finished, [&firstResult](int r) { firstResult = r; });
                step = 2;
                QTimer::singleShot(0, flow, [flow] { emit flow->errorOccurred(QStringLiteral("B")); });
                return false;
            }
            if (step == 2 && prompt != nullptr && prompt->textLabel()->text() == QStringLiteral("B")) {
                EXPECT_EQ(firstResult, QDialog::Accepted);
                EXPECT_EQ(controller.currentPrompt(), prompt);
                step = 3;
                prompt->yesButton()->click();
                QTimer::singleShot(0, flow, [flow] { flow->requestExit(); });
                return true;
            }
            return false;
        });
        result = LauncherTest::runEventLoop();
        EXPECT_EQ(step, 3);
        EXPECT_TRUE(first.isNull()) << "the replaced prompt is deleted";
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(environment.logLines("[UIController] Error occurred").size(), 2u);
}

} // namespace
