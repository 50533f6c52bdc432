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

#include <QObject>
#include <QString>

#include "BackendInterface.h"
#include "FiniteStateMachine.h"
#include "ResultHandle.h"
#include "system/memory/CoreString.h"

namespace Corvana {

struct Game;
class FlowControllerPrivate;

// 0 until set, then launcher or installer.
enum ApplicationMode : int { ModeUnset = 0, ModeLauncher = 1, ModeInstaller = 2 };

class FlowController : public QObject {
    Q_OBJECT

public:
    // Over the real backend, which makes sure the agent runs (this can take
    // up to about 30 s when no agent answers).
    FlowController();
    // Over `backend`, which the controller owns from here on.
    explicit FlowController(BackendInterface* backend);
    ~FlowController() override;

    // Starts the message thread, then the machine with "process command line".
    void start();

    void setApplicationMode(int mode);
    int applicationMode() const;

    // When the game's folder is known the agent is configured with it (its
    // result leads on); otherwise the mode's action is performed at once.
    void configureAgent(const Game& game);
    // The same with a copy of the current game.
    void configureAgent();

    // Applies the reader's rule to `handle` and runs the handler of its
    // command type. An engine failure becomes fatalErrorOccurred.
    void dispatchResult(ResultHandle& handle);

    // The machine's current state name, and an action performed on it.
    Vestrane::CoreString currentStateName();
    void performAction(FSMAction action);

    BackendInterface* backend() const { return m_backend; }

signals:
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

    void fatalErrorOccurred(QString text);

    // Internal: the first action, and the shut-down barrier reached.
    void fsmStart(FSMAction action);
    void fsmExit();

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
