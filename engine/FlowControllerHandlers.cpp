// The flow controller's result handlers, one per command type. They run on
// the "MessageQueueThread" with results that passed the reader's rule.
// Only the shut-down barrier's is in place so far; the others take their
// results and do nothing yet.

#include <QCoreApplication>
#include <QMetaObject>

#include "FlowController.h"
#include "FlowControllerPrivate.h"

namespace Corvana {

void FlowControllerPrivate::onAgentStatus(const UpdateProgressResult&) {}
void FlowControllerPrivate::onInstallTicketResult(const InstallResult&) {}
void FlowControllerPrivate::onInstallSetupResult(const InstallResult&) {}
void FlowControllerPrivate::onInstallLanguagesResult(const InstallResult&) {}
void FlowControllerPrivate::onInstallFolderResult(const InstallResult&) {}
void FlowControllerPrivate::onProgressResult(const UpdateProgressResult&) {}
void FlowControllerPrivate::onCancelInstallProgress(const CancelInstallProgressResult&) {}
void FlowControllerPrivate::onCancelUpdateProgress(const CancelUpdateProgressResult&) {}
void FlowControllerPrivate::onLauncherInfoResult(const URLResult&) {}
void FlowControllerPrivate::onInstallBlobURLResult(const URLResult&) {}
void FlowControllerPrivate::onGamePresentResult(const GamePresentResult&) {}
void FlowControllerPrivate::onConfigAgentResult(const ConfigAgentResult&) {}
void FlowControllerPrivate::onUninstallResult(const RemoveResult&) {}
void FlowControllerPrivate::onUpdateResult(const UpdateResult&) {}
void FlowControllerPrivate::onLaunchResult(const LaunchResult&) {}
void FlowControllerPrivate::onInstallConflictResolved(const CancelResult&) {}
void FlowControllerPrivate::onLaunchConflictResolved(const CancelResult&) {}
void FlowControllerPrivate::onCancelResult(const CancelResult&) {}
void FlowControllerPrivate::onConnectionInfoResult(const ConnectionInfoResult&) {}
void FlowControllerPrivate::onDownloaderPreferencesResult(const GetOptionsResult&) {}
void FlowControllerPrivate::onLauncherUpdateProgress(const CorvanaUpdateProgressResult&) {}

// The barrier after Exit's requests: the flow is over. The event loop is
// asked to end from its own thread.
void FlowControllerPrivate::onExitReady(const WaitForQueueResult&) {
    emit q->fsmExit();
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr)
        QMetaObject::invokeMethod(application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace Corvana
