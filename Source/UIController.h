#pragma once
// Corvana::UIController: the launcher's interface hub. It reads the command
// line into the current game, loads the translations and the product's
// external resource file, owns the main window, the splash, the current
// screen, the current error prompt and the flow controller, wires the flow
// to the window and the screens, and answers every state the flow enters
// with a screen, a sound and the flow's next request.
//
// GUI thread only. Constructed once after the single-instance check; the
// flow starts at the end of the constructor (its first state's slot runs
// before the constructor returns). Destroyed after the event loop ended.

#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "FlowController.h"
#include "InstallTicket.h"
#include "UpdateProgressData.h"

class Prompt;
class QSessionManager;
class Screen;
class Splash;

namespace Corvana {

class BackendInterface;
class MainWindow;
class UIControllerPrivate;
struct Game;

// The game's and the interface's locales (four letters, "deDE") the
// command line and the system give for `gameCode`: the locale option or
// the system's, overridden for the game by the last four characters of a
// code longer than four (the first two as they stand, the last two
// upper-cased); the interface follows the game unless an argument is the
// locale option in any letter case, which makes it the locale option (or
// the system's, when the option's letters do not have its exact form).
struct LocaleChoice {
    std::string gameLocale;
    std::string uiLocale;
};
LocaleChoice chooseLocales(const std::string& gameCode, const QStringList& arguments,
                           const QString& systemLocaleName);

// What goes to the agent for an install ticket: "game", "target_dir"
// (UTF-8), "target_language" (each selected language in double quotes,
// joined with ", "; empty for none) and "replace_install" ("true"/"false").
std::map<std::string, std::string> installTicketMap(const InstallTicket& ticket, const Game& game);

// The slides of ":slideshow": its readable "*.jpg" and "*.png" files, sorted
// by name ignoring case, each as the folder's absolute path + "/" + name.
// Empty when the folder does not exist or cannot be read.
QStringList slideImageList();

class UIController : public QObject {
    Q_OBJECT

public:
    // Over the real backend, which makes sure the agent runs (up to about
    // 30 s when none answers).
    UIController();
    // Over `backend`, owned by the flow controller from here on.
    explicit UIController(BackendInterface* backend);
    ~UIController() override;

    FlowController* flowController() const;
    Screen* currentScreen() const;
    // The error prompt last shown (null until one was, or once it is gone).
    Prompt* currentPrompt() const;
    Splash* splash() const;

    // Whether a fatal error was shown in this run.
    bool fatalErrorShown() const;

    // The process's application mode (decided by the first controller).
    static ApplicationMode applicationMode();

    // Tells the user in a modal prompt that `url` could not be opened, with
    // the address to open by hand (selectable, to copy). The controller
    // makes it CorvanaCommon's unopened-link handler while it lives; from
    // another thread the prompt is posted to the GUI thread.
    static void tellUnopenedLink(const QString& url);

signals:
    void showPatchNotes(QString currentVersion);
    void gameUpdateProgressed(Corvana::UpdateProgressData progress);
    void gameUninstallProgressed(int progress);
    void gameIsPlayable(bool playable);
    void installSetupErrorOccurred();
    void gameLaunched();

public slots:
    Corvana::MainWindow* GetMainWindow();

    void onShowUI();
    void onShowSplash();
    void onErrorOccurred(const QString& text);
    void onFatalErrorOccurred(const QString& text);
    void onGameLaunchFailed(const QString& text);
    void onGameLaunched();
    void onShowPatchNotes(const QString& currentVersion);
    void onGameUpdateProgressed(const Corvana::UpdateProgressData& progress);
    void onGameUninstallProgressed(int progress);
    void onGameIsPlayable(bool playable);
    void onInstallSetupError();
    void onInstallLanguagesSelected(std::vector<std::string>& languages);
    void onInstallTicketSubmitted(Corvana::InstallTicket* ticket);
    void onInstallFolderUpdated(std::string folder);
    void onInstallRequested();
    void onPlayRequested();
    void onUninstallRequested();
    void onCancelInstallRequested();
    void onExitRequested();
    void onExitApproved();
    void onCorvanaIsReady();
    void onCommitDataRequest(QSessionManager& manager);
    void onStartTestExecution(Corvana::ApplicationMode mode);
    void onConnectionInfoRequested();
    void onDownloaderPreferencesRequested();
    void onDownloaderPreferencesSet(bool peerToPeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                    bool backFillAfterQuitting);
    void onGamePreferencesResetRequested();
    void onEnableMenuBar();

    void onEnteredConfigAgentState();
    void onEnteredCheckInstalledState();
    void onEnteredCheckAgentState();
    void onEnteredCheckCorvanaState();
    void onEnteredInstallWelcomeState();
    void onEnteredGetInstallBlobURLState();
    void onEnteredInstallOptionsState();
    void onEnteredInstallingState();
    void onEnteredInstallCompleteState();
    void onEnteredCancelingState();
    void onEnteredUpdatingInitState();
    void onEnteredUpdatingState();
    void onEnteredUpdateCompleteState();
    void onEnteredUpdateSkippedState();
    void onEnteredLaunchingState();
    void onEnteredExitState();
    void onEnteredPlayWelcomeState();
    void onEnteredUninstallingState();
    void onInstallSetupAcquiredState();

private:
    void setScreen(Screen* screen);

    UIControllerPrivate* d;
    friend class UIControllerPrivate;
};

} // namespace Corvana
