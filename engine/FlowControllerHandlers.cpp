// The flow controller's result handlers, one per command type, and the
// request methods of the user interface. The handlers run on the
// "MessageQueueThread" with results that passed the reader's rule; they
// perform actions under the machine's lock and touch game records under the
// registry's lock. The requests run on the user interface's thread.

#include <QCoreApplication>
#include <QMetaObject>

#include "AgentTransport.h"
#include "CorvanaCommon.h"
#include "FlowController.h"
#include "FlowControllerPrivate.h"
#include "Game.h"
#include "LauncherInfo.h"
#include "ProductSpecific.h"
#include "Sound.h"
#include "UpdateProgressData.h"
#include "system/lock/Mutex.h"
#include "system/log/Log.h"
#include "system/thread/Thread.h"

namespace Corvana {

namespace {

constexpr int kLauncherLogClass = 4;
const char kFailureSound[] = ":InstallFailed.wav";
constexpr int kFailureSoundVolume = 100;

void launcherLog(const char* format, const char* argument = nullptr) {
    Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(), format, argument);
}

// A failure's log line: `what` and what the agent answered, as in
// "[FlowController] Game failed to launch.  HTTP status 500, agent error 911.\n".
void failureLog(const char* what, const CommandResult& result) {
    Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                         "[FlowController] %s  HTTP status %d, agent error %d.\n", what, result.httpStatus(),
                         result.errorCode());
}

template <typename... Args>
void agentClientLog(const char* format, Args... arguments) {
    Vestrane::Log::Write(Transport::k_LogClass, Transport::k_LogName, format, arguments...);
}

// The sound service belongs to the application's thread: the play is posted
// there (and dropped when no application runs).
void playOnApplicationThread(const char* name, int volume) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    const std::string sound(name);
    QMetaObject::invokeMethod(
        application, [sound, volume] { Sound::playOnce(sound.c_str(), volume); }, Qt::QueuedConnection);
}

// A copy of the current game made under the registry's lock; false when
// there is no current record.
bool currentGameCopy(Game* out) {
    GameRegistry* registry = GameRegistry::instance();
    return registry->copyOf(registry->currentGame(), out);
}

// Runs `change` on the current game's record under the registry's lock.
template <typename Change>
void changeCurrentGame(Change change) {
    GameRegistry* registry = GameRegistry::instance();
    Vestrane::Lock::AutoLock lock(registry->mutex());
    Game* game = registry->find(registry->currentGame());
    if (game != nullptr)
        change(*game);
}

QString currentInstallDataFileName(const std::string& locale) {
    BaseProductSpecific* product = currentProductSpecific();
    return product != nullptr ? product->installDataFileName(QString::fromStdString(locale)) : QString();
}

} // namespace

std::atomic<int> FlowControllerPrivate::installConflictPauseMs{500};
std::atomic<bool> FlowControllerPrivate::updatingGameDone{false};
FlowControllerPrivate::SoundPlayer FlowControllerPrivate::soundPlayer = &playOnApplicationThread;
FlowControllerPrivate::ThreadCreator FlowControllerPrivate::createThread = &Vestrane::Thread::Create;

QString FlowControllerPrivate::agentErrorText(int error) {
    QString text;
    switch (error) {
    case 900: text = tr("Failed To Read."); break;
    case 901: text = tr("Failed To Write."); break;
    case 902: text = tr("Failed To Download."); break;
    case 903: text = tr("File or Folder Locked."); break;
    case 904: text = tr("Failed To Set Permissions."); break;
    case 905: text = tr("Failed To Create Thread."); break;
    case 906: text = tr("Decryption Error."); break;
    case 910: text = tr("Source File Mismatch."); break;
    case 911: text = tr("Failed to Execute."); break;
    default:
        text = tr("An unknown error( %1 ) has occurred; please restart.").arg(error, 0, 10, QChar(' '));
        break;
    }
    return text + " " + tr("If problems persist contact customer support.");
}

QString FlowControllerPrivate::invalidFolderText() const {
    const QString text =
        applicationMode.load() == ModeInstaller
            ? tr("%1 cannot be installed from a folder that has one of the following characters: *><|?")
            : tr("%1 cannot be launched from a folder that has one of the following characters: *><|?");
    return text.arg(CorvanaCommon::productTitle(), 0, QChar(' ')) + "\"";
}

void FlowControllerPrivate::reportLauncherUpdateFailure(const CommandResult& result) {
    failureLog("The launcher update failed.", result);
    emit q->showUI();
    emit q->errorOccurred(QString("%1: %2").arg(CorvanaCommon::launcherTitle(), agentErrorText(result.errorCode())));
    emit q->corvanaIsReady();
}

void FlowControllerPrivate::performCancelOutcome(FSMAction action) {
    Vestrane::Lock::AutoLock lock(machine.Lock());   // the decision and the action are one step
    if (exitFromUpdating.load() && machine.CurrentState() == &canceling)
        machine.PerformAction("exit requested");
    else
        machine.PerformAction(action);
}

// ---- Result handlers ----

void FlowControllerPrivate::onAgentStatus(const UpdateProgressResult& result) {
    if (result.done()) {
        machine.PerformAction("agent ready");
    } else if (result.stateFailed()) {
        emit q->showUI();
        emit q->fatalErrorOccurred(tr("Failed to update tools."));
    } else if (result.state() < 1004) {
        emit q->showUI();
        emit q->toolsPatchText(progressPercent(result.progress()), tr("Tools"));
    }
}

void FlowControllerPrivate::onInstallTicketResult(const InstallResult& result) {
    if (result.accepted())
        machine.PerformAction("install initiated");
    else
        emit q->installTicketFailed(result.errorCode(), result.gameDir());
}

void FlowControllerPrivate::onInstallSetupResult(const InstallResult& result) {
    const auto& errors = result.sectionErrors();
    Game game;
    currentGameCopy(&game);

    auto scrivel = errors.find("scrivel_path");
    if (scrivel != errors.end() && scrivel->second != 0) {
        const int error = scrivel->second;
        // The agent asks for the installer archive form; a few times at most.
        if (error == 702 && scrivelPathResubmits.fetch_add(1) < k_ScrivelPathResubmits) {
            backend->submitScrivelPath(game);
            return;
        }
        const QString path = QString::fromStdString(game.scrivelPath);
        QString text;
        switch (error) {
        case 800:
            text = tr("The path to the installer scrivel %1 has one of the following invalid characters: *><|?")
                       .arg(path, 0, QChar(' ')) +
                   "\"";
            break;
        case 802: text = tr("The disc was ejected.  We could not find: %1").arg(path, 0, QChar(' ')); break;
        case 806:
            text = tr("You do not have permissions to read the installer scrivel file: %1")
                       .arg(path, 0, QChar(' '));
            break;
        case 807: text = tr("Missing installer scrivel file: %1").arg(path, 0, QChar(' ')); break;
        default: text = tr("Unknown Scrivel Path Error( %1 )").arg(error, 0, 10, QChar(' ')); break;
        }
        emit q->errorOccurred(text);
        emit q->installSetupErrorOccurred();
        q->recheckInstalled();
        return;
    }
    scrivelPathResubmits = 0;

    auto root = errors.find("root");
    if (root != errors.end() && root->second != 0) {
        const int error = root->second;
        if (error == 902) {
            Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                                 "[FlowController] Failed to download install data file from [%s].  "
                                 "HTTP status %d, agent error %d.\n",
                                 game.installDataURL.c_str(), result.httpStatus(), error);
            emit q->fatalErrorOccurred(
                tr("Failed to download required install data file: %1. Please check your internet configuration.")
                    .arg(currentInstallDataFileName(game.gameLocale), 0, QChar(' ')));
        } else {
            Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                                 "[FlowController] Unknown install setup error.  Install data URL is [%s].  "
                                 "HTTP status %d, agent error %d.\n",
                                 game.installDataURL.c_str(), result.httpStatus(), error);
            emit q->fatalErrorOccurred(
                tr("Unknown install setup error ( %1 ).").arg(error, 0, 10, QChar(' ')));
        }
        return;
    }

    Game stored;
    changeCurrentGame([&](Game& record) {
        if (record.installDir.empty())
            record.installDir = result.defaultInstallPath();
        record.defaultDir = result.defaultInstallPath();
        record.defaultGameDir = result.dirname();
        record.requiredSpace = result.requiredSpace();
        record.defaultLanguages = result.defaultLanguages();
        record.availableLanguages = result.languageList();
        record.selectedLanguages = !result.languages().empty() ? result.languages() : result.defaultLanguages();
        stored = record;
    });
    Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                         "[FlowController] Install setup acquired\n\tInstall Directory[%s]\n\tDefault "
                         "Directory[%s]\n\tDefault Game Directory[%s]\n\tRequired Space[%lld]\n",
                         stored.installDir.c_str(), stored.defaultDir.c_str(), stored.defaultGameDir.c_str(),
                         static_cast<long long>(stored.requiredSpace));
    emit q->installSetupAcquired();
}

void FlowControllerPrivate::onInstallLanguagesResult(const InstallResult& result) {
    changeCurrentGame([&](Game& record) { record.selectedLanguages = result.languages(); });
}

void FlowControllerPrivate::onInstallFolderResult(const InstallResult& result) {
    if (result.warning() != 0)
        emit q->installModifyHasWarning(result.warning());
    if (result.errorCode() != 0)
        emit q->installModifyHasError(result.errorCode(), result.gameDir());
    else
        changeCurrentGame([&](Game& record) { record.installDir = result.gameDir(); });
}

void FlowControllerPrivate::onProgressResult(const UpdateProgressResult& result) {
    const int state = result.state();
    if (state == 1003)
        emit q->showUI();

    if (result.hasSystemRequirements()) {
        emit q->minSpecError(result.systemRequirements(), !result.stateFailed());
        if (result.stateFailed()) {
            soundPlayer(kFailureSound, kFailureSoundVolume);
            machine.PerformAction("install cancel requested");
        }
    } else if (result.stateFailed()) {
        Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                             "[FlowController] The %s failed in state %d.  HTTP status %d, agent error %d.\n",
                             result.command().type == CommandType::InstallProgress ? "install" : "update",
                             state, result.httpStatus(), result.errorCode());
        emit q->showUI();
        soundPlayer(kFailureSound, kFailureSoundVolume);
        const QString text = !result.message().empty() ? QString::fromUtf8(result.message().c_str())
                                                       : agentErrorText(result.errorCode());
        bool installed = false;
        changeCurrentGame([&](Game& record) { installed = record.installed; });
        if (result.command().type == CommandType::InstallProgress && !installed) {
            emit q->errorOccurred(text);
            machine.PerformAction("install cancel requested");
        } else {
            emit q->fatalErrorOccurred(text);
        }
    }

    if (result.isImpeded())
        emit q->updateImpeded(result.errorCode());
    else
        emit q->updateNotImpeded();

    const UpdateProgressData progress = toUpdateProgressData(result);
    const bool valid = progress.IsValid();
    agentClientLog(result.command().type == CommandType::InstallProgress ? "Command::InstallProgress IsValid[%d]\n"
                                                                         : "Command::Other IsValid[%d]\n",
                   valid ? 1 : 0);
    if (!valid)
        return;

    const Vestrane::CoreString stateName = machine.CurrentStateName();
    if (state >= 1000 && state < 1100) {
        bool turnedInstalled = false;
        changeCurrentGame([&](Game& record) {
            const bool installed = state == 1003 || state == 1004;
            turnedInstalled = !record.installed && installed;
            record.installed = installed;
        });
        if (turnedInstalled)
            emit q->installCompleted();
    }
    if (state == 1003 && !updatingGameDone.exchange(true))
        machine.PerformAction("updating game");

    agentClientLog("gameUpdateProgressed %% Complete[%d], Remaining Bytes[%lld] Total Bytes[%lld], StageCount[%d] "
                   "CurrentTotalBytes[%lld]\n",
                   progressPercent(progress.Progress()), static_cast<long long>(progress.RemainingBytes()),
                   static_cast<long long>(progress.TotalBytes()), progress.StageCount(),
                   static_cast<long long>(progress.CurrentTotalBytes()));
    emit q->gameUpdateProgressed(progress);

    if (stateName == "UpdatingInit") {
        std::string version;
        changeCurrentGame([&](Game& record) { version = record.currentVersion; });
        emit q->showPatchNotes(QString::fromStdString(version));
    }

    agentClientLog("gameIsPlayable [%d]\n", result.playable() ? 1 : 0);
    changeCurrentGame([&](Game& record) { record.playable = result.playable(); });
    emit q->gameIsPlayable(result.playable());

    agentClientLog("IsComplete [%d]\n", result.done() ? 1 : 0);
    if (result.done()) {
        agentClientLog("emitting update complete\n");
        performCancelOutcome("update complete");
    }
}

void FlowControllerPrivate::onCancelInstallProgress(const CancelInstallProgressResult& result) {
    if (result.done())
        performCancelOutcome("cancel install complete");
}

void FlowControllerPrivate::onCancelUpdateProgress(const CancelUpdateProgressResult& result) {
    if (result.done())
        machine.PerformAction("cancel update complete");
}

void FlowControllerPrivate::onLauncherInfoResult(const URLResult& result) {
    if (!result.url().empty()) {
        LauncherInfo::instance()->patchURL = result.url();
        machine.PerformAction("corvana info found");
    } else {
        emit q->fatalErrorOccurred(
            tr("Failed to retrieve %1 properties.").arg(CorvanaCommon::launcherTitle(), 0, QChar(' ')));
    }
}

void FlowControllerPrivate::onInstallBlobURLResult(const URLResult& result) {
    if (result.found()) {
        changeCurrentGame([&](Game& record) {
            record.installDataURL = result.url() + currentInstallDataFileName(record.gameLocale).toStdString();
        });
        machine.PerformAction("blob url downloaded");
    } else {
        emit q->fatalErrorOccurred(
            tr("%1: Failed to resolve install data URL from %2.  Please check your internet connection.")
                .arg(CorvanaCommon::launcherTitle(), QString::fromStdString(LauncherInfo::instance()->patchURL)));
    }
}

void FlowControllerPrivate::onGamePresentResult(const GamePresentResult& result) {
    Game game;
    currentGameCopy(&game);
    if (result.installing() || result.updating()) {
        // An install or update of the game is running: it is cancelled, then
        // the game is checked again. A few rounds apart, a bounded number.
        if (installConflictRounds.fetch_add(1) >= k_InstallConflictRounds) {
            launcherLog("[FlowController] Could not resolve the install conflict at [%s].\n", result.message().c_str());
            emit q->fatalErrorOccurred(tr(
                "A communication error occurred, please restart.  If problems persist contact customer support."));
            return;
        }
        launcherLog("[FlowController] Resolving install conflict at [%s].\n", result.message().c_str());
        const int pause = installConflictPauseMs.load();
        if (pause > 0)
            Vestrane::Thread::Sleep(static_cast<uint32_t>(pause));
        backend->resolveConflict(game, result.message(), CommandType::ResolveInstallConflict);
        return;
    }
    installConflictRounds = 0;
    if (result.sessionActive()) {
        launcherLog("[FlowController] Could not start corvana, as the game was already running.\n");
        emit q->fatalErrorOccurred(tr("%1 is already running.").arg(CorvanaCommon::productTitle(), 0, QChar(' ')));
    } else if (result.present()) {
        {
            GameRegistry* registry = GameRegistry::instance();
            Vestrane::Lock::AutoLock lock(registry->mutex());
            Game* record = registry->game(result.command().uid);
            if (record != nullptr) {
                record->installed = true;
                record->currentVersion = result.currentVersion();
            }
        }
        machine.PerformAction("install found");
    } else {
        machine.PerformAction("install not found");
    }
}

void FlowControllerPrivate::onConfigAgentResult(const ConfigAgentResult& result) {
    if (result.errorCode() == 0)
        performModeAction();
    else if (result.errorCode() == 800)
        emit q->fatalErrorOccurred(invalidFolderText());
    else
        emit q->fatalErrorOccurred(tr("The Vestrane Launcher must be in the same folder as a Vestrane game."));
}

void FlowControllerPrivate::onUninstallResult(const RemoveResult&) {
    // The agent client has already refused any answer that is neither done
    // nor accepted.
    launcherLog("[FlowController] Uninstalling game. \n");
    machine.PerformAction("uninstall complete");
}

void FlowControllerPrivate::onUpdateResult(const UpdateResult& result) {
    if (result.errorCode() == 703) {
        failureLog("Could not update game, as the installed game directory was not found.", result);
        emit q->errorOccurred(tr("Installed game directory was not found."));
        machine.PerformAction("install cancel requested");
    }
}

void FlowControllerPrivate::onLaunchResult(const LaunchResult& result) {
    if (result.launched()) {
        launcherLog("[FlowController] Game Launched Successfully\n");
        machine.PerformAction("game launched");
        return;
    }
    emit q->showUI();
    const int error = result.errorCode();
    if (error == 409) {
        failureLog("Game failed to launch, it is already running.", result);
        emit q->fatalErrorOccurred(tr("Game is already running."));
        return;
    }
    // Without a path there is nothing to resolve (the agent's root is never
    // deleted), and a conflict that keeps coming back is a failure too.
    if (error == 911 || result.message().empty() ||
        launchConflictRounds.fetch_add(1) >= k_LaunchConflictRounds) {
        failureLog("Game failed to launch.", result);
        emit q->fatalErrorOccurred(tr("Game failed to launch."));
        return;
    }
    launcherLog("[FlowController] Game failed to launch.  Attempting to resolve agent conflict at [%s].  \n",
                result.message().c_str());
    Game game;
    currentGameCopy(&game);
    backend->resolveConflict(game, result.message(), CommandType::ResolveLaunchConflict);
}

void FlowControllerPrivate::onInstallConflictResolved(const CancelResult&) {
    Game game;
    currentGameCopy(&game);
    backend->checkInstalled(game);
}

void FlowControllerPrivate::onLaunchConflictResolved(const CancelResult&) {
    launcherLog("[FlowController] Conflict resolve finished, attempting to launch game. \n");
    Game game;
    currentGameCopy(&game);
    backend->launchGame(game);
}

void FlowControllerPrivate::onCancelResult(const CancelResult& result) {
    if (!result.done())
        return;
    if (result.command().type == CommandType::CancelInstall)
        performCancelOutcome("cancel install complete");
    else if (result.command().type == CommandType::CancelUpdate)
        machine.PerformAction("cancel update complete");
}

void FlowControllerPrivate::onConnectionInfoResult(const ConnectionInfoResult& result) {
    emit q->showConnectionInfo(toConnectionInfo(result));
}

void FlowControllerPrivate::onDownloaderPreferencesResult(const GetOptionsResult& result) {
    emit q->downloaderPreferencesAcquired(result.p2penable(), result.ignorespeedtest(), result.backfillwhileplaying(),
                                          result.backfillafterquitting());
}

void FlowControllerPrivate::onLauncherUpdateResult(const CommandResult& result) {
    // A refused launcher update follows no progress: it reads as a failed one.
    if (result.errorCode() < 500)
        return;
    reportLauncherUpdateFailure(result);
}

void FlowControllerPrivate::onLauncherUpdateProgress(const CorvanaUpdateProgressResult& result) {
    if (result.done()) {
        if (result.updateApplied()) {
            emit q->showUI();
            emit q->relaunchNeeded(result.criticalUpdate());
            if (result.criticalUpdate())
                return;
        }
        emit q->corvanaIsReady();
    } else if (result.stateFailed()) {
        reportLauncherUpdateFailure(result);
    } else if (result.state() < 1004) {
        emit q->showUI();
        emit q->toolsPatchText(progressPercent(result.progress()), CorvanaCommon::launcherTitle());
    }
}

// The barrier after Exit's requests: the flow is over. The event loop is
// asked to end from its own thread.
void FlowControllerPrivate::onExitReady(const WaitForQueueResult&) {
    emit q->fsmExit();
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr)
        QMetaObject::invokeMethod(application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// ---- Requests ----

void FlowController::requestInstall() {
    d->machine.PerformAction("install requested");
}

void FlowController::requestPlay() {
    d->launchConflictRounds = 0;
    d->machine.PerformAction("play requested");
}

void FlowController::requestUninstall() {
    d->machine.PerformAction("uninstall requested");
}

void FlowController::requestCancelInstall() {
    d->machine.PerformAction("install cancel requested");
}

void FlowController::requestExit() {
    if (d->withoutMessageThread.load()) {
        // No flow runs that an exit could wait for: the event loop ends
        // here, as a failure.
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return;
    }
    // From Updating the exit goes through Canceling; whatever ends the
    // cancel there leads on to Exit. The state is read and the action
    // performed under the machine's lock, so that the message thread's
    // "updating game" cannot move UpdatingInit to Updating in between.
    Vestrane::Lock::AutoLock lock(d->machine.Lock());
    if (d->machine.CurrentState() == &d->updating)
        d->exitFromUpdating = true;
    d->machine.PerformAction("exit requested");
}

void FlowController::notifyLauncherReady() {
    d->machine.PerformAction("corvana ready");
}

void FlowController::checkInstalled() {
    Game game;
    if (currentGameCopy(&game))
        m_backend->checkInstalled(game);
}

void FlowController::recheckInstalled() {
    checkInstalled();
}

void FlowController::requestInstallBlobURL() {
    BaseProductSpecific* product = currentProductSpecific();
    const std::string productName = product != nullptr ? product->programCode().toStdString() : std::string();
    m_backend->requestInstallBlobURL(LauncherInfo::instance()->patchURL, productName);
}

void FlowController::requestInstallSetup() {
    Game game;
    if (currentGameCopy(&game))
        m_backend->requestInstallSetup(game);
}

void FlowController::submitInstallLanguages(const LanguageList& languages) {
    Game game;
    if (currentGameCopy(&game))
        m_backend->submitInstallLanguages(game, languages);
}

void FlowController::submitInstallTicket(const InstallTicketMap& ticket) {
    Game game;
    if (currentGameCopy(&game))
        m_backend->submitInstallTicket(game, ticket);
}

void FlowController::updateInstallFolder(const std::string& folder) {
    Game game;
    if (currentGameCopy(&game))
        m_backend->updateInstallFolder(game, folder, game.replaceInstall);
}

void FlowController::startUpdate() {
    Game game;
    if (currentGameCopy(&game))
        m_backend->startUpdate(game);
}

void FlowController::checkAgent() {
    m_backend->checkAgent();
}

void FlowController::checkLauncherUpdate() {
    m_backend->checkLauncherUpdate();
}

void FlowController::requestConnectionInfo() {
    Game game;
    if (currentGameCopy(&game))
        m_backend->requestConnectionInfo(game);
}

void FlowController::requestDownloaderPreferences() {
    m_backend->requestDownloaderPreferences();
}

void FlowController::setDownloaderPreferences(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                              bool backfillAfterQuitting) {
    m_backend->setDownloaderPreferences(p2pEnable, ignoreSpeedTest, backfillWhilePlaying, backfillAfterQuitting);
}

void FlowController::resetGamePreferences() {
    Game game;
    if (currentGameCopy(&game))
        m_backend->resetGamePreferences(game);
}

} // namespace Corvana
