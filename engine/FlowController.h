#pragma once
// Corvana::FlowController drives the launcher's flow: it owns the state
// machine with its 21 states and 52 transitions, the engine's front end and
// the "MessageQueueThread", which takes the engine's results one at a time
// and dispatches each by its command type to a result handler.
//
// The controller never touches a widget; the user interface sees the flow
// through its signals. An entered signal reaches the receiver on the thread
// that performed the action: directly when that is the receiver's thread,
// queued when it is the message thread.
//
// Life: construct, setApplicationMode, start (once); the flow ends when
// onFSMExit has run (the application's aboutToQuit leads there), which must
// happen before destruction.

#include <map>
#include <string>

#include <QObject>
#include <QString>

#include "BackendInterface.h"
#include "FiniteStateMachine.h"
#include "ResultHandle.h"
#include "UpdateProgressData.h"
#include "system/memory/CoreString.h"

namespace Corvana {

struct Game;
class FlowControllerPrivate;

// 0 until set, then launcher or installer.
enum ApplicationMode : int { ModeUnset = 0, ModeLauncher = 1, ModeInstaller = 2 };

class FlowController : public QObject {
    Q_OBJECT

public:
    // Over the real backend; returns at once (the agent is looked for by the
    // first command, on the command thread).
    FlowController();
    // Over `backend`, which the controller owns from here on.
    explicit FlowController(BackendInterface* backend);
    ~FlowController() override;

    // Starts the message thread, then the machine with "process command line".
    // When the thread cannot be started: fatalErrorOccurred, the machine is
    // not started, and requestExit ends the event loop with exit code 1.
    void start();

    void setApplicationMode(int mode);
    int applicationMode() const;

    // When the game's folder is known the agent is configured with it (its
    // result leads on); otherwise the mode's action is performed at once.
    void configureAgent(const Game& game);
    // The same with a copy of the current game.
    void configureAgent();

    // ---- Requests of the user interface (its thread) ----
    // Actions on the machine.
    void requestInstall();
    void requestPlay();
    void requestUninstall();
    void requestCancelInstall();
    void requestExit();
    void notifyLauncherReady();
    // Backend calls with a copy of the current game made under the
    // registry's lock.
    void checkInstalled();
    void recheckInstalled();
    void requestInstallBlobURL();
    void requestInstallSetup();
    void submitInstallLanguages(const LanguageList& languages);
    void submitInstallTicket(const InstallTicketMap& ticket);
    void updateInstallFolder(const std::string& folder);
    void startUpdate();
    void checkAgent();
    void checkLauncherUpdate();
    void requestConnectionInfo();
    void requestDownloaderPreferences();
    void setDownloaderPreferences(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                  bool backfillAfterQuitting);
    // Runs the product's preference reset on the calling thread.
    void resetGamePreferences();

    // Applies the reader's rule to `handle` and runs the handler of its
    // command type. An engine failure becomes fatalErrorOccurred.
    void dispatchResult(ResultHandle& handle);

    // The machine's current state name, and an action performed on it.
    Vestrane::CoreString currentStateName();
    void performAction(FSMAction action);

    BackendInterface* backend() const { return m_backend; }

signals:
    void showUI();
    void showPatchNotes(QString currentVersion);
    void installCompleted();
    void gameUpdateProgressed(Corvana::UpdateProgressData progress);
    // Declared for the user interface; nothing emits it.
    void gameUninstallProgressed(int progress);

    void enteredConfigAgentState();
    void enteredCheckInstalledState();
    void enteredGetInstallBlobURLState();
    void enteredCheckAgentState();
    void enteredCheckCorvanaState();
    void enteredInstallWelcomeState();
    void enteredInstallOptionsState();
    void enteredPlayWelcomeState();
    void enteredInstallingState();
    void enteredInstallCompleteState();
    void enteredCancelingState();
    void enteredUpdatingInitState();
    void enteredUpdatingState();
    void enteredUpdateCompleteState();
    void enteredUpdateSkippedState();
    void enteredUninstallingState();
    void enteredLaunchingState();
    void enteredExitState();

    void installTicketFailed(int errorCode, std::string gameDir);
    void installModifyHasError(int errorCode, std::string gameDir);
    void installSetupAcquired();
    void installModifyHasWarning(int warning);
    void gameIsPlayable(bool playable);
    // True when the operation goes on despite the unmet requirements.
    void minSpecError(std::map<std::string,std::string> requirements, bool goesOn);
    void toolsPatchText(int percent, QString label);
    void updateImpeded(int errorCode);
    void updateNotImpeded();
    void errorOccurred(QString text);
    // The user interface shows the text, then asks to exit.
    void fatalErrorOccurred(QString text);

    // Internal: the first action, and the shut-down barrier reached.
    void fsmStart(FSMAction action);
    void fsmExit();

    void showConnectionInfo(ConnectionInfo info);
    void downloaderPreferencesAcquired(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                       bool backfillAfterQuitting);
    // True when the launcher must restart.
    void relaunchNeeded(bool critical);
    void corvanaIsReady();
    void installSetupErrorOccurred();

public slots:
    void onFSMStart(FSMAction action);
    void onFSMExit();

private:
    void construct();

    FlowControllerPrivate* d;
    BackendInterface* m_backend;   // owned; destroyed last

    friend class FlowControllerPrivate;
};

} // namespace Corvana

Q_DECLARE_METATYPE(std::string)
using CorvanaRequirementMap = std::map<std::string, std::string>;
Q_DECLARE_METATYPE(CorvanaRequirementMap)
