#pragma once
// The flow controller's private part: the machine, the 21 states (held by
// value, in construction order), the application mode and the message
// thread. The result handlers are declared here, one per command type; they
// run on the "MessageQueueThread", one result at a time.

#include <atomic>

#include <QCoreApplication>
#include <QString>

#include "CommandResult.h"
#include "FiniteStateMachine.h"
#include "FlowStates.h"
#include "system/thread/Thread.h"

namespace Vestrane {
namespace Thread {
struct ThreadRecord;
}
} // namespace Vestrane

namespace Corvana {

class BackendInterface;
class FlowController;

class FlowControllerPrivate {
    // The texts it shows are the flow controller's: translated with its
    // class's name as their context.
    Q_DECLARE_TR_FUNCTIONS(Corvana::FlowController)

public:
    FlowControllerPrivate(FlowController* q, BackendInterface* backend);
    // Asserts "runThread == false", waits for the message thread, then
    // destroys the states and the machine.
    ~FlowControllerPrivate();
    FlowControllerPrivate(const FlowControllerPrivate&) = delete;
    FlowControllerPrivate& operator=(const FlowControllerPrivate&) = delete;

    // "run as Launcher" in mode 1, "run as Installer" in mode 2; any other
    // mode fails the assertion "false".
    void performModeAction();

    // The handler of the result's command type; the result has passed the
    // reader's rule.
    void dispatch(const CommandResult& result);

    // The message thread's body.
    static int messageLoop(void* argument);

    // "%1 If problems persist contact customer support." with the text of
    // the agent's error number.
    static QString agentErrorText(int error);
    // The invalid-folder text of the application mode, naming the product.
    QString invalidFolderText() const;

    // Rounds of conflict resolution the handlers allow before they give up.
    enum { k_LaunchConflictRounds = 3, k_InstallConflictRounds = 20, k_ScrivelPathResubmits = 3 };
    // The pause before each install-conflict resolution, in milliseconds.
    static std::atomic<int> installConflictPauseMs;

    // Set by the first progress result in state 1003 of the process; never
    // cleared (tests put it back).
    static std::atomic<bool> updatingGameDone;

    // How the failure sound is played: Sound::playOnce, posted to the
    // application's thread (the sound service runs there). Tests replace it.
    using SoundPlayer = void (*)(const char* name, int volume);
    static SoundPlayer soundPlayer;

    // How start() creates the message thread: Vestrane::Thread::Create.
    // Tests replace it.
    using ThreadCreator = bool (*)(Vestrane::Thread::ThreadProc procedure, void* argument,
                                   Vestrane::Thread::ThreadRecord** out, const char* name, uint32_t flags,
                                   uint32_t stackSize);
    static ThreadCreator createThread;

    // ---- Result handlers, by command type ----
    void onAgentStatus(const UpdateProgressResult& result);                    // 2
    void onInstallTicketResult(const InstallResult& result);                   // 5
    void onInstallSetupResult(const InstallResult& result);                    // 6
    void onInstallLanguagesResult(const InstallResult& result);                // 7
    void onInstallFolderResult(const InstallResult& result);                   // 8
    void onProgressResult(const UpdateProgressResult& result);                 // 9, 10
    void onCancelInstallProgress(const CancelInstallProgressResult& result);   // 11
    void onCancelUpdateProgress(const CancelUpdateProgressResult& result);     // 12
    void onLauncherInfoResult(const URLResult& result);                        // 13
    void onInstallBlobURLResult(const URLResult& result);                      // 14
    void onGamePresentResult(const GamePresentResult& result);                 // 15
    void onConfigAgentResult(const ConfigAgentResult& result);                 // 16
    void onUninstallResult(const RemoveResult& result);                        // 17
    void onUpdateResult(const UpdateResult& result);                           // 19
    void onLaunchResult(const LaunchResult& result);                           // 20
    void onInstallConflictResolved(const CancelResult& result);                // 21
    void onLaunchConflictResolved(const CancelResult& result);                 // 22
    void onCancelResult(const CancelResult& result);                           // 24, 25, 26
    void onConnectionInfoResult(const ConnectionInfoResult& result);           // 27
    void onDownloaderPreferencesResult(const GetOptionsResult& result);        // 28
    void onLauncherUpdateResult(const CommandResult& result);                  // 30
    void onLauncherUpdateProgress(const CorvanaUpdateProgressResult& result);  // 31
    void onExitReady(const WaitForQueueResult& result);                        // 32

    FiniteStateMachine machine;
    BackendInterface* backend;   // not owned
    StateSignalCallback callback;

    GenericState init;
    GenericState configAgent;
    InitState installerInit;
    InitState launcherInit;
    GenericState checkInstalled;
    GenericState getInstallBlobURL;
    GenericState checkAgent;
    GenericState checkCorvana;
    GenericState installWelcome;
    GenericState installOptions;
    GenericState playWelcome;
    UpdatingState installing;
    GenericState installComplete;
    CancelingState canceling;
    GenericState updatingInit;
    UpdatingState updating;
    GenericState updateComplete;
    GenericState updateSkipped;
    UninstallingState uninstalling;
    LaunchingState launching;
    ExitState exit;

    // A failed launcher update: the error is shown and the flow goes on
    // without the update.
    void reportLauncherUpdateFailure(const CommandResult& result);

    // Performs a Canceling outcome: when the machine came to Canceling from
    // Updating because exit was requested, the outcome is the exit.
    void performCancelOutcome(FSMAction action);

    std::atomic<int> applicationMode;
    // Launch conflicts resolved since the last play request.
    std::atomic<int> launchConflictRounds{0};
    // Install conflicts resolved in a row, and 702 answers resubmitted.
    std::atomic<int> installConflictRounds{0};
    std::atomic<int> scrivelPathResubmits{0};
    // Exit was asked for while updating: the cancel that follows ends in Exit.
    std::atomic<bool> exitFromUpdating{false};
    // start() could not start the message thread: the machine was never
    // started, and an exit ends the event loop itself.
    std::atomic<bool> withoutMessageThread{false};
    std::atomic<bool> runThread;
    Vestrane::Thread::ThreadRecord* thread;
    FlowController* q;
};

} // namespace Corvana
