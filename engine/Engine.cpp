#include "Engine.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "AgentClient.h"
#include "CommandResult.h"
#include "CorvanaCommon.h"
#include "EngineException.h"
#include "Game.h"
#include "system/log/Log.h"
#include "system/thread/Thread.h"

namespace Corvana {

namespace {

constexpr int kEngineLogClass = 4;
const char kEngineLog[] = "Logs/engine.log";
const char kTrackerThreadName[] = "Corvana::Engine::Internal::Tracker Thread";
constexpr int kRetries = 5;

// The agent client as the engine runs it in the launcher: it starts the
// agent with the current game's locale and logs to the launcher log.
std::unique_ptr<AgentInterface> makeAgentClient() {
    AgentClientSettings settings;
    settings.launcherLogPath = CorvanaCommon::logFilePath();
    // The engine is made on the interface's thread before any window shows:
    // the agent is looked for by the first command, on the command thread.
    settings.connectAtConstruction = false;
    GameRegistry* registry = GameRegistry::instance();
    {
        Vestrane::Lock::AutoLock lock(registry->mutex());
        const Game* game = registry->find(registry->currentGame());
        if (game != nullptr && !game->gameLocale.empty())
            settings.locale = game->gameLocale;
    }
    return std::unique_ptr<AgentInterface>(new AgentClient(settings));
}

} // namespace

const char Engine::k_NoAgentStartParam[] = "agentStart";

struct Engine::Tracker {
    Engine* engine;
    int commandType;              // the command that started it (information only)
    std::string uid;
    Vestrane::Thread::ThreadRecord* thread = nullptr;
    // Under trackerLock:
    bool stop = false;
    int kind;
    bool noAgentStart;            // its polls must not bring up an agent
    // The tracker's own thread only:
    int pollsWithoutResult = 0;
    // Set by the thread as its last step; the engine joins and frees it.
    std::atomic<bool> finished{false};
};

bool commandHasResult(int type) {
    switch (type) {
    case CommandType::None:
    case CommandType::AgentPresent:
    case CommandType::EnsureAgent:
    case CommandType::StopAgent:
    case CommandType::UninstallProgress:
    case CommandType::Cancel:
        return false;
    default:
        return type > CommandType::None && type <= CommandType::WaitForQueue;
    }
}

bool Engine::mayStartAgent(const Command& command) {
    if (command.type == CommandType::StopAgent)
        return false;
    auto found = command.params.find(k_NoAgentStartParam);
    return found == command.params.end() || found->second != "never";
}

int Engine::pollTypeOf(int kind) {
    switch (kind) {
    case InstallProgress: return CommandType::InstallProgress;
    case AgentStatus: return CommandType::AgentStatus;
    case UpdateProgress: return CommandType::UpdateProgress;
    case Uninstall: return CommandType::UninstallProgress;
    case CancelInstall: return CommandType::CancelInstallProgress;
    case CancelUpdate: return CommandType::CancelUpdateProgress;
    case LauncherUpdate: return CommandType::LauncherUpdateProgress;
    default: return CommandType::None;
    }
}

Engine::Engine(int pollIntervalMs) : Engine(makeAgentClient(), pollIntervalMs) {}

Engine::Engine(std::unique_ptr<AgentInterface> agent, int pollIntervalMs)
    : m_agent(std::move(agent)), m_pollIntervalMs(pollIntervalMs) {
    m_trackerLock.Init();
}

void Engine::stop() {
    m_stopping = true;
    m_running = false;
    m_resultEvent.Set();
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
    }
    m_sleepWake.notify_all();
}

Engine::~Engine() {
    stop();
    // Every tracker thread is joined, so nothing polls through the agent
    // client or pushes results once they are destroyed. A tracker may start
    // another while it ends (a retarget of a uid that lost its entry); such
    // a tracker sees the engine stopped and ends at once.
    for (;;) {
        std::vector<Tracker*> trackers;
        {
            Vestrane::Lock::AutoLock lock(m_trackerLock);
            trackers.swap(m_allTrackers);
        }
        if (trackers.empty())
            break;
        for (Tracker* tracker : trackers) {
            Vestrane::Thread::Join(tracker->thread);
            Vestrane::Thread::Release(tracker->thread);
            delete tracker;
        }
    }
    m_trackers.clear();
    m_agent.reset();
    m_trackerLock.Destroy();
}

void Engine::dispatch(Command& command) {
    // Trackers that have ended are joined here too, not only when the next
    // one starts: their threads do not linger for the rest of the run.
    std::vector<Tracker*> finished;
    {
        Vestrane::Lock::AutoLock lock(m_trackerLock);
        reapFinishedTrackersLocked(finished);
    }
    joinTrackers(finished);
    switch (command.type) {
    case CommandType::AgentStatus:
        startTracker(command.type, command.uid, AgentStatus);
        break;
    case CommandType::WaitForQueue:
        postWaitForQueueResult(command);
        break;
    default:
        execute(command);
        break;
    }
}

bool Engine::execute(Command& command) {
    return run(command, nullptr);
}

bool Engine::run(Command& command, Tracker* tracker) {
    int retries = kRetries;
    for (;;) {
        if (command.type == CommandType::None)
            return false;
        EngineException failure;
        try {
            ResultHandle handle;
            if (command.type == CommandType::Cancel)
                translateCancel(command);
            if (command.type == CommandType::None)
                return false;
            if (!m_agent->execute(command, handle)) {
                if (!commandHasResult(command.type))
                    return false;
                // Nobody would ever hear of a command that got no result:
                // the command thread's commands report it at once; a tracker
                // lets an agent restart or answer slowly for a while.
                if (tracker == nullptr)
                    throw EngineException(EngineException::BadReply, "The agent's reply could not be read");
                if (++tracker->pollsWithoutResult < k_MaxPollsWithoutResult)
                    return false;
                tracker->pollsWithoutResult = 0;
                throw EngineException(EngineException::NoResult, "The agent gave no progress");
            }
            if (tracker != nullptr)
                tracker->pollsWithoutResult = 0;
            // A tracker the command starts begins after the command's own
            // result is queued, so the flow hears of the command first.
            TrackerStart start = bookkeeping(command, handle);
            queueResult(handle, true);
            if (start.kind >= 0)
                startTracker(start.commandType, start.uid, start.kind);
            return true;
        } catch (const EngineException& exception) {
            failure = exception;
        } catch (const std::exception& exception) {
            failure = EngineException(EngineException::TransportFailure, exception.what());
        }

        Vestrane::Log::Write(kEngineLogClass, kEngineLog, "EngineException (%d)\n%s\n", failure.code(),
                             failure.message().c_str());
        if (failure.code() == EngineException::CannotConnect) {
            // Once the engine stops (at exit) nothing is tried again, and
            // above all no agent is started; nobody waits for the result.
            if (m_stopping.load())
                return false;
            if (!mayStartAgent(command)) {
                // Nothing runs that could be stopped or cancelled.
                if (tracker != nullptr) {
                    Vestrane::Lock::AutoLock lock(m_trackerLock);
                    tracker->stop = true;
                }
                return false;
            }
            if (retries > 0) {
                if (retries == kRetries) {
                    Command ensure;
                    ensure.type = CommandType::EnsureAgent;
                    ResultHandle ignored;
                    try {
                        m_agent->execute(ensure, ignored);
                    } catch (const std::exception&) {
                    }
                    if (m_stopping.load())
                        return false;
                }
                Vestrane::Log::Write(kEngineLogClass, kEngineLog, "%d more retries\n", retries);
                --retries;
                continue;
            }
        }
        m_running = false;
        queueError(command, failure.code(), failure.message());
        return false;
    }
}

Engine::TrackerStart Engine::bookkeeping(const Command& command, const ResultHandle& handle) {
    TrackerStart start;
    switch (command.type) {
    case CommandType::InstallTicket:
    case CommandType::InstallSetup:
    case CommandType::InstallLanguages:
    case CommandType::InstallFolder:
        if (readResult<InstallResult>(handle).accepted())
            start = TrackerStart{command.type, command.uid, InstallProgress};
        break;
    case CommandType::InstallProgress:
        if (readResult<UpdateProgressResult>(handle).gamePresent())
            retargetTracker(command, UpdateProgress);
        // fall through
    case CommandType::AgentStatus:
    case CommandType::UpdateProgress:
    case CommandType::CancelInstallProgress:
    case CommandType::CancelUpdateProgress:
    case CommandType::UninstallProgress:
    case CommandType::LauncherUpdateProgress: {
        const ProgressResult& progress = readResult<ProgressResult>(handle);
        if (progress.done() || progress.stateFailed())
            finishTracker(command);
        break;
    }
    case CommandType::Uninstall:
        checkedResult(handle);
        start = TrackerStart{CommandType::Uninstall, command.uid, Uninstall};
        break;
    case CommandType::Update:
        checkedResult(handle);
        start = TrackerStart{CommandType::Update, command.uid, UpdateProgress};
        break;
    case CommandType::CancelInstall:
        if (checkedResult(handle).done())
            finishTracker(command);
        break;
    case CommandType::LauncherUpdate:
        // A refused launcher update (a server error the agent passed on) is
        // the flow's to report; there is nothing to follow.
        if (checkedResult(handle).errorCode() < 500)
            start = TrackerStart{CommandType::LauncherUpdate, "client", LauncherUpdate};
        break;
    default:
        break;
    }
    return start;
}

void Engine::queueResult(ResultHandle& handle, bool setEvent) {
    m_results.push(std::move(handle));
    if (setEvent)
        m_resultEvent.Set();
}

void Engine::queueError(Command& command, int code, const std::string& message) {
    command.failed = true;
    ResultHandle handle;
    ErrorResult* error = makeResult<ErrorResult>(command, handle);
    error->setException(EngineException(code, message));
    queueResult(handle, true);
}

void Engine::postWaitForQueueResult(const Command& command) {
    ResultHandle handle;
    makeResult<WaitForQueueResult>(command, handle);
    // It wakes the consumer like any result: the exit that waits for it
    // goes on at once instead of at the end of the consumer's wait.
    queueResult(handle, true);
}

// ---- Trackers ----

void Engine::startTracker(int commandType, const std::string& uid, int kind) {
    std::vector<Tracker*> finished;
    {
        Vestrane::Lock::AutoLock lock(m_trackerLock);
        startTrackerLocked(commandType, uid, kind, false);
        reapFinishedTrackersLocked(finished);
    }
    joinTrackers(finished);
}

void Engine::joinTrackers(std::vector<Tracker*>& trackers) {
    for (Tracker* tracker : trackers) {
        Vestrane::Thread::Join(tracker->thread);
        Vestrane::Thread::Release(tracker->thread);
        delete tracker;
    }
    trackers.clear();
}

Engine::Tracker* Engine::startTrackerLocked(int commandType, const std::string& uid, int kind,
                                            bool noAgentStart) {
    auto found = m_trackers.find(uid);
    if (found != m_trackers.end())
        found->second->stop = true;
    Tracker* tracker = new Tracker;
    tracker->engine = this;
    tracker->commandType = commandType;
    tracker->uid = uid;
    tracker->kind = kind;
    tracker->noAgentStart = noAgentStart;
    // Counted before its thread exists, so the destruction never misses it.
    ++m_trackerCount;
    if (!Vestrane::Thread::Create(&Engine::trackerMain, tracker, &tracker->thread, kTrackerThreadName)) {
        --m_trackerCount;
        delete tracker;
        return nullptr;
    }
    m_trackers[uid] = tracker;
    m_allTrackers.push_back(tracker);
    return tracker;
}

void Engine::reapFinishedTrackersLocked(std::vector<Tracker*>& finished) {
    for (auto it = m_allTrackers.begin(); it != m_allTrackers.end();) {
        if ((*it)->finished.load()) {
            finished.push_back(*it);
            it = m_allTrackers.erase(it);
        } else {
            ++it;
        }
    }
}

void Engine::retargetTracker(const Command& command, int kind) {
    Vestrane::Lock::AutoLock lock(m_trackerLock);
    auto found = m_trackers.find(command.uid);
    if (found != m_trackers.end()) {
        found->second->kind = kind;
        found->second->stop = false;
        found->second->noAgentStart = !mayStartAgent(command);
        return;
    }
    startTrackerLocked(command.type, command.uid, kind, !mayStartAgent(command));
}

void Engine::finishTracker(const Command& command) {
    Vestrane::Lock::AutoLock lock(m_trackerLock);
    auto found = m_trackers.find(command.uid);
    if (found != m_trackers.end())
        found->second->stop = true;
}

void Engine::translateCancel(Command& command) {
    Vestrane::Lock::AutoLock lock(m_trackerLock);
    auto found = m_trackers.find(command.uid);
    const int kind = found != m_trackers.end() ? found->second->kind : -1;
    int cancelKind;
    if (kind == -1 || kind == InstallProgress) {
        command.type = CommandType::CancelInstall;
        cancelKind = CancelInstall;
    } else if (kind == UpdateProgress) {
        command.type = CommandType::CancelUpdate;
        cancelKind = CancelUpdate;
    } else {
        command.type = CommandType::None;
        return;
    }
    // The trackerLock is recursive: the retarget is part of this one step.
    retargetTracker(command, cancelKind);
}

int Engine::trackerKindOf(const std::string& uid) {
    Vestrane::Lock::AutoLock lock(m_trackerLock);
    auto found = m_trackers.find(uid);
    return found != m_trackers.end() ? found->second->kind : -1;
}

int Engine::trackerMain(void* argument) {
    Tracker* tracker = static_cast<Tracker*>(argument);
    tracker->engine->trackerLoop(tracker);
    return 0;
}

void Engine::trackerLoop(Tracker* tracker) {
    for (;;) {
        Command poll;
        {
            // Deciding to leave and leaving the map are one step, so a
            // retarget either revives this tracker before it decides or
            // finds no entry and starts a new one.
            Vestrane::Lock::AutoLock lock(m_trackerLock);
            if (tracker->stop || !m_running) {
                auto found = m_trackers.find(tracker->uid);
                if (found != m_trackers.end() && found->second == tracker)
                    m_trackers.erase(found);
                break;
            }
            poll.type = pollTypeOf(tracker->kind);
            poll.uid = tracker->uid;
            if (tracker->noAgentStart)
                poll.params[k_NoAgentStartParam] = "never";
        }
        run(poll, tracker);
        sleepBetweenPolls();
    }
    --m_trackerCount;
    tracker->finished = true;
}

bool Engine::sleepBetweenPolls() {
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    return !m_sleepWake.wait_for(lock, std::chrono::milliseconds(m_pollIntervalMs),
                                 [this] { return !m_running.load(); });
}

} // namespace Corvana
