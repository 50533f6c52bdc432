// The states the progress screen shows: the agent and launcher checks, the
// update, the installation with its slideshow, the cancel and the launch.

#include "MainWindow.h"
#include "ProgressScreen.h"
#include "Sound.h"
#include "UIControllerPrivate.h"
#include "system/debug/Assert.h"

namespace Corvana {

namespace {
const char kInstallLoop[] = ":slideshow/InstallLoop.ogg";
} // namespace

ProgressScreen* UIControllerPrivate::progressScreen() const {
    return qobject_cast<ProgressScreen*>(currentScreen);
}

void UIController::onEnteredInstallingState() {
    ProgressScreen* screen = new ProgressScreen(1);
    CORVANA_CHECKED_CONNECT(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::installCompleted, screen, &ProgressScreen::onInstallCompleted);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::updateImpeded, screen, &ProgressScreen::onUpdateImpeded);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::updateNotImpeded, screen, &ProgressScreen::onUpdateNotImpeded);
    CORVANA_CHECKED_CONNECT(screen, &ProgressScreen::userRequestedCancelInstall, this,
                            &UIController::onCancelInstallRequested);
    CORVANA_CHECKED_CONNECT(this, &UIController::gameIsPlayable, screen, &ProgressScreen::onGameIsPlayable);
    CORVANA_CHECKED_CONNECT(screen, &ProgressScreen::userRequestedPlay, this, &UIController::onPlayRequested);
    CORVANA_CHECKED_CONNECT(screen, &ProgressScreen::enableMenuBar, this, &UIController::onEnableMenuBar);
    setScreen(screen);
    const QStringList slides = slideImageList();
    if (!slides.isEmpty()) {
        screen->setSlides(slides);
        screen->startSlideshow();
    }
    Sound::play(kInstallLoop, false, true, 0, 0, 0, 1000, 50, 50, 0);
}

void UIController::onEnteredInstallCompleteState() {
    ProgressScreen* screen = d->progressScreen();
    if (screen != nullptr) {
        screen->setState(2);
        // Plain disconnects: the agent's order of answers decides whether
        // the installing screen is still the current one.
        QObject::disconnect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
        QObject::disconnect(screen, &ProgressScreen::userRequestedCancelInstall, this,
                            &UIController::onCancelInstallRequested);
        CORVANA_CHECKED_CONNECT(screen, &ProgressScreen::userRequestedExit, this, &UIController::onExitRequested);
    }
    Sound::stop(kInstallLoop);
    Sound::playOnce(":InstallComplete.wav", 100);
}

void UIController::onEnteredCancelingState() {
    if (ProgressScreen* screen = d->progressScreen()) {
        screen->setState(3);
        QObject::disconnect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
    }
    Sound::stop(kInstallLoop);
}

void UIController::onEnteredCheckAgentState() {
    ProgressScreen* screen = new ProgressScreen(4);
    setScreen(screen);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::toolsPatchText, screen, &ProgressScreen::onToolsPatchText);
    d->flow->checkAgent();
}

void UIController::onEnteredCheckCorvanaState() {
    if (ProgressScreen* screen = d->progressScreen())
        screen->setState(5);
    d->flow->checkLauncherUpdate();
}

void UIController::onEnteredUpdatingInitState() {
    ProgressScreen* screen = d->progressScreen();
    if (screen != nullptr)
        QObject::disconnect(d->flow, &FlowController::toolsPatchText, screen, &ProgressScreen::onToolsPatchText);
    d->flow->startUpdate();
    if (screen == nullptr)
        return;
    screen->setState(6);
    CORVANA_CHECKED_CONNECT(screen, &ProgressScreen::userRequestedExit, this, &UIController::onExitRequested);
    CORVANA_CHECKED_CONNECT(screen, &ProgressScreen::userRequestedPlay, this, &UIController::onPlayRequested);
    CORVANA_CHECKED_CONNECT(this, &UIController::gameIsPlayable, screen, &ProgressScreen::onGameIsPlayable);
    CORVANA_CHECKED_CONNECT(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
}

void UIController::onEnteredUpdatingState() {
    ProgressScreen* screen = d->progressScreen();
    if (screen != nullptr)
        screen->setState(7);
    d->mainWindow->enableMenuActions();
    if (screen == nullptr)
        return;
    CORVANA_CHECKED_CONNECT(this, &UIController::showPatchNotes, screen, &ProgressScreen::onShowPatchNotes);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::updateImpeded, screen, &ProgressScreen::onUpdateImpeded);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::updateNotImpeded, screen, &ProgressScreen::onUpdateNotImpeded);
}

void UIController::onEnteredUpdateCompleteState() {
    if (ProgressScreen* screen = d->progressScreen())
        screen->setState(8);
}

void UIController::onEnteredUpdateSkippedState() {
    if (!d->mainWindow->isVisible()) {
        // Up to date and nothing to show: the game starts without the
        // window ever appearing.
        onPlayRequested();
        return;
    }
    if (ProgressScreen* screen = d->progressScreen())
        screen->setState(9);
    d->mainWindow->enableMenuActions();
}

void UIController::onEnteredLaunchingState() {
    if (ProgressScreen* screen = d->progressScreen()) {
        QObject::disconnect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
        screen->setState(10);
    }
}

} // namespace Corvana
