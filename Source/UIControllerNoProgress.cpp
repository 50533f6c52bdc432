// The progress states while this build has no progress screen: each state
// makes the flow's next request and plays its sounds; the window keeps the
// screen it shows.

#include "MainWindow.h"
#include "Sound.h"
#include "UIControllerPrivate.h"

namespace Corvana {

namespace {
const char kInstallLoop[] = ":slideshow/InstallLoop.ogg";
} // namespace

ProgressScreen* UIControllerPrivate::progressScreen() const { return nullptr; }

void UIController::onEnteredInstallingState() {
    Sound::play(kInstallLoop, false, true, 0, 0, 0, 1000, 50, 50, 0);
}

void UIController::onEnteredInstallCompleteState() {
    Sound::stop(kInstallLoop);
    Sound::playOnce(":InstallComplete.wav", 100);
}

void UIController::onEnteredCancelingState() { Sound::stop(kInstallLoop); }
void UIController::onEnteredCheckAgentState() { d->flow->checkAgent(); }
void UIController::onEnteredCheckCorvanaState() { d->flow->checkLauncherUpdate(); }
void UIController::onEnteredUpdatingInitState() { d->flow->startUpdate(); }
void UIController::onEnteredUpdatingState() { d->mainWindow->enableMenuActions(); }
void UIController::onEnteredUpdateCompleteState() {}

void UIController::onEnteredUpdateSkippedState() {
    if (!d->mainWindow->isVisible()) {
        onPlayRequested();
        return;
    }
    d->mainWindow->enableMenuActions();
}

void UIController::onEnteredLaunchingState() {}

} // namespace Corvana
