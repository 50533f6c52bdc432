#include "FlowController.h"

#include <exception>

#include <QCoreApplication>

#include "AgentTransport.h"
#include "Backend.h"
#include "CommandLine.h"
#include "CorvanaCommon.h"
#include "EngineException.h"
#include "FlowControllerPrivate.h"
#include "Game.h"
#include "LauncherInfo.h"
#include "UpdateProgressData.h"
#include "system/debug/Assert.h"
#include "system/log/Log.h"
#include "system/thread/Thread.h"

namespace Corvana {

namespace {

constexpr int kLauncherLogClass = 4;
constexpr int kResultWaitMs = 3000;
const char kMessageThreadName[] = "MessageQueueThread";
const char kFirstAction[] = "process command line";

} // namespace

// ---- FlowControllerPrivate ----

FlowControllerPrivate::FlowControllerPrivate(FlowController* qIn, BackendInterface* backendIn)
    : backend(backendIn),
      callback{&emitSignalByName, qIn},
      init("Init", &callback),
      configAgent("ConfigAgent", &callback),
      installerInit("InstallerInit", &callback, backendIn),
      launcherInit("LauncherInit", &callback, backendIn),
      checkInstalled("CheckInstalled", &callback),
      getInstallBlobURL("GetInstallBlobURL", &callback),
      checkAgent("CheckAgent", &callback),
      checkCorvana("CheckCorvana", &callback),
      installWelcome("InstallWelcome", &callback),
      installOptions("InstallOptions", &callback),
      playWelcome("PlayWelcome", &callback),
      installing("Installing", &callback),
      installComplete("InstallComplete", &callback),
      canceling("Canceling", &callback, backendIn),
      updatingInit("UpdatingInit", &callback),
      updating("Updating", &callback),
      updateComplete("UpdateComplete", &callback),
      updateSkipped("UpdateSkipped", &callback),
      uninstalling("Uninstalling", &callback, backendIn),
      launching("Launching", &callback, backendIn),
      exit("Exit", &callback, backendIn),
      applicationMode(ModeUnset),
      runThread(false),
      thread(nullptr),
      q(qIn) {
    struct Row {
        FSMState* from;
        const char* action;
        FSMState* to;
    };
    const Row transitions[] = {
        {&init, "process command line", &configAgent},
        {&configAgent, "run as Installer", &installerInit},
        {&configAgent, "run as Launcher", &launcherInit},
        {&configAgent, "exit requested", &exit},
        {&installerInit, "corvana info found", &checkInstalled},
        {&installerInit, "exit requested", &exit},
        {&launcherInit, "corvana info found", &checkInstalled},
        {&launcherInit, "exit requested", &exit},
        {&checkInstalled, "install found", &checkAgent},
        {&checkInstalled, "install not found", &getInstallBlobURL},
        {&checkInstalled, "exit requested", &exit},
        {&getInstallBlobURL, "blob url downloaded", &installWelcome},
        {&getInstallBlobURL, "exit requested", &exit},
        {&checkAgent, "agent ready", &checkCorvana},
        {&checkAgent, "exit requested", &exit},
        {&checkCorvana, "corvana ready", &updatingInit},
        {&checkCorvana, "exit requested", &exit},
        {&installOptions, "install found", &playWelcome},
        {&installOptions, "install not found", &installWelcome},
        {&installOptions, "install initiated", &installing},
        {&installOptions, "exit requested", &exit},
        {&installWelcome, "install requested", &installOptions},
        {&installWelcome, "exit requested", &exit},
        {&playWelcome, "uninstall requested", &uninstalling},
        {&playWelcome, "exit requested", &exit},
        {&playWelcome, "play requested", &checkAgent},
        {&playWelcome, "install requested", &installOptions},
        {&installing, "play requested", &launching},
        {&installing, "update complete", &installComplete},
        {&installing, "install cancel requested", &canceling},
        {&installing, "exit requested", &exit},
        {&installComplete, "play requested", &launching},
        {&installComplete, "exit requested", &exit},
        {&canceling, "exit requested", &exit},
        {&canceling, "cancel update complete", &exit},
        {&canceling, "cancel install complete", &installOptions},
        {&canceling, "update complete", &installComplete},
        {&updatingInit, "updating game", &updating},
        {&updatingInit, "update complete", &updateSkipped},
        {&updatingInit, "exit requested", &exit},
        {&updatingInit, "install cancel requested", &exit},
        {&updating, "play requested", &launching},
        {&updating, "update complete", &updateComplete},
        {&updating, "exit requested", &canceling},
        {&updateComplete, "play requested", &launching},
        {&updateComplete, "exit requested", &exit},
        {&updateSkipped, "play requested", &launching},
        {&updateSkipped, "exit requested", &exit},
        {&launching, "game launched", &exit},
        {&launching, "exit requested", &exit},
        {&uninstalling, "uninstall complete", &installOptions},
        {&uninstalling, "exit requested", &exit},
    };
    for (const Row& row : transitions)
        machine.AddTransition(row.from, row.to, row.action);
}

FlowControllerPrivate::~FlowControllerPrivate() {
    VESTRANE_ASSERT_AT(runThread.load() == false, "runThread == false", "", __FILE__, __LINE__);
    Vestrane::Thread::Join(thread);
    Vestrane::Thread::Release(thread);
    thread = nullptr;
}

void FlowControllerPrivate::performModeAction() {
    switch (applicationMode.load()) {
    case ModeLauncher:
        machine.PerformAction("run as Launcher");
        break;
    case ModeInstaller:
        machine.PerformAction("run as Installer");
        break;
    default:
        VESTRANE_ASSERT_AT(false, "false", "", __FILE__, __LINE__);
        break;
    }
}

int FlowControllerPrivate::messageLoop(void* argument) {
    FlowControllerPrivate* self = static_cast<FlowControllerPrivate*>(argument);
    while (self->runThread.load()) {
        ResultHandle handle;
        if (self->backend->waitForResult(&handle, kResultWaitMs))
            self->q->dispatchResult(handle);
    }
    return 0;
}

void FlowControllerPrivate::dispatch(const CommandResult& result) {
    switch (result.command().type) {
    case CommandType::AgentStatus: onAgentStatus(resultAs<UpdateProgressResult>(result)); break;
    case CommandType::InstallTicket: onInstallTicketResult(resultAs<InstallResult>(result)); break;
    case CommandType::InstallSetup: onInstallSetupResult(resultAs<InstallResult>(result)); break;
    case CommandType::InstallLanguages: onInstallLanguagesResult(resultAs<InstallResult>(result)); break;
    case CommandType::InstallFolder: onInstallFolderResult(resultAs<InstallResult>(result)); break;
    case CommandType::InstallProgress:
    case CommandType::UpdateProgress: onProgressResult(resultAs<UpdateProgressResult>(result)); break;
    case CommandType::CancelInstallProgress:
        onCancelInstallProgress(resultAs<CancelInstallProgressResult>(result));
        break;
    case CommandType::CancelUpdateProgress: onCancelUpdateProgress(resultAs<CancelUpdateProgressResult>(result)); break;
    case CommandType::LauncherInfo: onLauncherInfoResult(resultAs<URLResult>(result)); break;
    case CommandType::InstallBlobURL: onInstallBlobURLResult(resultAs<URLResult>(result)); break;
    case CommandType::GamePresent: onGamePresentResult(resultAs<GamePresentResult>(result)); break;
    case CommandType::ConfigAgent: onConfigAgentResult(resultAs<ConfigAgentResult>(result)); break;
    case CommandType::Uninstall: onUninstallResult(resultAs<RemoveResult>(result)); break;
    case CommandType::Update: onUpdateResult(resultAs<UpdateResult>(result)); break;
    case CommandType::Launch: onLaunchResult(resultAs<LaunchResult>(result)); break;
    case CommandType::ResolveInstallConflict: onInstallConflictResolved(resultAs<CancelResult>(result)); break;
    case CommandType::ResolveLaunchConflict: onLaunchConflictResolved(resultAs<CancelResult>(result)); break;
    case CommandType::CancelInstall:
    case CommandType::CancelUpdate:
    case CommandType::CancelLauncherUpdate: onCancelResult(resultAs<CancelResult>(result)); break;
    case CommandType::ConnectionInfo: onConnectionInfoResult(resultAs<ConnectionInfoResult>(result)); break;
    case CommandType::GetOptions: onDownloaderPreferencesResult(resultAs<GetOptionsResult>(result)); break;
    case CommandType::LauncherUpdate: onLauncherUpdateResult(result); break;
    case CommandType::LauncherUpdateProgress:
        onLauncherUpdateProgress(resultAs<CorvanaUpdateProgressResult>(result));
        break;
    case CommandType::WaitForQueue: onExitReady(resultAs<WaitForQueueResult>(result)); break;
    default:
        // SetOptions is only checked; other types are dropped.
        break;
    }
}

// ---- FlowController ----

FlowController::FlowController() : QObject(nullptr), d(nullptr), m_backend(nullptr) {
    construct();
    m_backend = new Backend();
    d = new FlowControllerPrivate(this, m_backend);
}

FlowController::FlowController(BackendInterface* backend) : QObject(nullptr), d(nullptr), m_backend(backend) {
    construct();
    d = new FlowControllerPrivate(this, m_backend);
}

void FlowController::construct() {
    registerProgressMetaTypes();
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<CorvanaRequirementMap>("std::map<std::string,std::string>");
    bool ret = static_cast<bool>(connect(this, &FlowController::fsmStart, this, &FlowController::onFSMStart));
    VESTRANE_ASSERT_AT(ret, "ret", "", __FILE__, __LINE__);
    ret = static_cast<bool>(connect(this, &FlowController::fsmExit, this, &FlowController::onFSMExit));
    VESTRANE_ASSERT_AT(ret, "ret", "", __FILE__, __LINE__);
    ret = QCoreApplication::instance() != nullptr &&
          static_cast<bool>(connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                                    &FlowController::onFSMExit));
    VESTRANE_ASSERT_AT(ret, "ret", "", __FILE__, __LINE__);
    // The agent client's log records replies with the agent's token in them:
    // it is written only when asked for.
    Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionDisabled,
                                  !CommandLine::hasSwitch("restlog"));
}

FlowController::~FlowController() {
    delete d;
    d = nullptr;
    GameRegistry::destroyInstance();
    LauncherInfo::destroyInstance();
    delete m_backend;
    m_backend = nullptr;
}

void FlowController::start() {
    d->runThread = true;
    if (!FlowControllerPrivate::createThread(&FlowControllerPrivate::messageLoop, d, &d->thread, kMessageThreadName,
                                             0, 0)) {
        // Without the thread no result would ever be dispatched: say so
        // rather than wait for ever. The machine is not started (nothing
        // would answer its requests); the exit the error leads to ends the
        // event loop with a failure.
        d->runThread = false;
        d->thread = nullptr;
        d->withoutMessageThread = true;
        Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                             "[FlowController] The message thread could not be started.\n");
        emit fatalErrorOccurred(
            tr("An internal error occurred, please restart.  If problems persist contact customer support."));
        return;
    }
    emit fsmStart(kFirstAction);
}

void FlowController::setApplicationMode(int mode) {
    d->applicationMode = mode;
}

int FlowController::applicationMode() const {
    return d->applicationMode.load();
}

void FlowController::configureAgent(const Game& game) {
    if (!game.gamePath.empty())
        m_backend->configureAgent(game);
    else
        d->performModeAction();
}

void FlowController::configureAgent() {
    Game copy;
    GameRegistry* registry = GameRegistry::instance();
    registry->copyOf(registry->currentGame(), &copy);
    configureAgent(copy);
}

void FlowController::dispatchResult(ResultHandle& handle) {
    EngineException failure;
    try {
        d->dispatch(checkedResult(handle));
        return;
    } catch (const EngineException& exception) {
        failure = exception;
    } catch (const std::exception& exception) {
        failure = EngineException(EngineException::TransportFailure, exception.what());
    }
    Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(), "EngineException (%d)\n%s\n",
                         failure.code(), failure.message().c_str());
    const QString text =
        failure.code() == EngineException::HttpError
            ? tr("An internal error occurred, please restart.  If problems persist contact customer support.")
            : tr("A communication error occurred, please restart.  If problems persist contact customer support.");
    emit fatalErrorOccurred(text);
}

Vestrane::CoreString FlowController::currentStateName() {
    return d->machine.CurrentStateName();
}

void FlowController::performAction(FSMAction action) {
    d->machine.PerformAction(action);
}

void FlowController::onFSMStart(FSMAction action) {
    d->machine.Start(&d->init);
    d->machine.PerformAction(action);
}

void FlowController::onFSMExit() {
    d->runThread = false;
    m_backend->wakeResultWait();
}

} // namespace Corvana
